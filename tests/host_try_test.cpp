// vantrel-try.exe run as a user runs it: a child process on a small file,
// its standard output and error read back through pipes.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "try_run.h"

namespace {

using namespace trytest;

struct TryCase {
  const char* name;
  std::string text;  // FILE's content before the run
  // {F} the file, {D} the temporary folder (with its final backslash),
  // {V} vfilter.exe, quoted for use inside a quoted --command.
  std::string args;
  DWORD exitCode;
  std::string out;                  // standard output, exactly
  std::vector<std::string> errHas;  // standard error holds each; empty ones when exit code 0
  std::string fileAfter;            // FILE after the run; "=" the same as before
  bool outIsPrefix = false;         // `out` is only how standard output starts
};

std::ostream& operator<<(std::ostream& os, const TryCase& c) { return os << c.name; }

const char kExitBox[] =
    "+== Vantrel ===+\r\n"
    "| Exit code: 3 |\r\n"
    "|              |\r\n"
    "| bad thing    |\r\n"
    "+--------------+\r\n"
    "|    [ OK ]    |\r\n"
    "+==============+\r\n";

const TryCase kCases[] = {
    // Stream blocks: 1-based columns, end exclusive; untouched lines keep their
    // own eol, rewritten lines get CR LF.
    {"StreamPartLines", "zero\rone\ntwo\r\nthree\nfour", R"(--stream 3:2-5:3 --command "{V} upper" {F})", 0,
     "zero\rone\ntWO\r\nTHREE\r\nFOur", {}, "="},
    {"StreamWholeLines", "a\rb\nc\r\nd\n", R"(--stream 2:1-5:1 --command "{V} upper" {F})", 0,
     "a\rB\r\nC\r\nD\r\n", {}, "="},
    // Column blocks: lines and columns inclusive.
    {"Column", "abcdef\r\nghijkl\nmnopqr", R"(--column 2-3:2-3 --command "{V} upper" {F})", 0,
     "abcdef\r\ngHIjkl\r\nmNOpqr", {}, "="},
    // No block: the check box decides whether the text is fed; the output
    // goes in front of the cursor line.
    {"FeedAll", "b\r\na", R"(--cursor 2 --feed-all --command "{V} cat" {F})", 0, "b\r\nb\r\na\r\na", {}, "="},
    {"InsertFeedsNothing", "b\r\na", R"(--cursor 2 --command "{V} cat" {F})", 0, "b\r\na", {}, "="},
    {"InsertAtCursor", "x\ny", R"(--cursor 2 --command "{V} print new" {F})", 0, "x\nnew\r\ny", {}, "="},
    {"InsertAtFirstLine", "x\ny", R"(--command "{V} print new" {F})", 0, "new\r\nx\ny", {}, "="},
    {"Write", "p\nq", R"(--write --stream 1:1-2:2 --command "{V} upper" {F})", 0, "", {}, "P\r\nQ"},
    // A failing command: the text stays, the box goes to standard error.
    {"FailureBox", "keep\r\n", R"(--stream 1:1-2:1 --command "{V} eprint \"bad thing\" exit 3" {F})", 2,
     "keep\r\n", {kExitBox}, "="},
    {"Help", "", "--help", 0, "usage: vantrel-try [OPTION]... --command CMDLINE FILE\r\n", {}, "=", true},
    // Usage and file errors: exit code 1, one line, nothing else done.
    {"MissingFile", "", R"(--command x "{D}vtry_nosuch.txt")", 1, "", {"vantrel-try: cannot read "}, "="},
    {"LineBeyondText", "a\r\nb", "--stream 1:1-3:1 --command x {F}", 1, "",
     {"line 3 is beyond the last line of the text (2)\r\n"}, "="},
    {"ColumnZero", "abc", "--column 1-1:0-2 --command x {F}", 1, "", {"columns count from 1\r\n"}, "="},
    {"StartAfterEnd", "a\r\nb", "--stream 2:1-1:1 --command x {F}", 1, "", {"the start comes after the end\r\n"},
     "="},
    {"CursorBeyondText", "a", "--cursor 2 --command x {F}", 1, "", {"--cursor 2: the text has lines 1 to 1\r\n"},
     "="},
    {"MalformedBlock", "abc", "--stream 1-2 --command x {F}", 1, "", {"--stream wants L1:C1-L2:C2"}, "="},
    {"MissingCommand", "abc", "--stream 1:1-1:2 {F}", 1, "", {"no --command given"}, "="},
    {"UnknownOption", "abc", "--frobnicate --command x {F}", 1, "", {"unknown option --frobnicate"}, "="},
    {"MissingValue", "abc", "{F} --command", 1, "", {"--command needs a value"}, "="},
    {"PluginNotLoaded", "abc", R"(--plugin "{D}vtry_nosuch.dll" --command x {F})", 1, "",
     {"cannot load the plugin "}, "="},
};

class TryHost : public ::testing::TestWithParam<TryCase> {};

TEST_P(TryHost, Run) {
  const TryCase& c = GetParam();
  std::string file = TempFolder() + "vtry_" + std::to_string(GetCurrentProcessId()) + "_" + c.name + ".txt";
  ASSERT_TRUE(WriteFileBytes(file, c.text));
  auto expand = [&](std::string s) {
    Replace(&s, "{F}", "\"" + file + "\"");
    Replace(&s, "{D}", TempFolder());
    Replace(&s, "{V}", "\\\"" + BinFolder() + "vfilter.exe\\\"");
    return s;
  };
  const std::string args = expand(c.args);
  ChildRun run = RunTry(args);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  EXPECT_EQ(c.outIsPrefix ? run.out.substr(0, c.out.size()) : run.out, c.out);
  if (c.exitCode == 0) EXPECT_EQ(run.err, "");
  for (const std::string& e : c.errHas) EXPECT_NE(run.err.find(e), std::string::npos) << run.err;
  if (c.exitCode == 1) EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  EXPECT_EQ(ReadFileBytes(file), c.fileAfter == "=" ? c.text : c.fileAfter);
  DeleteFileA(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, TryHost, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TryCase>& info) { return info.param.name; });

// The module is given FILE's full path as the edited file's name, or the
// name of --file-name; Wine's cmd echoes it into the text.
TEST(TryHostFileName, FullPathOfFileOrTheOneGiven) {
  const std::string name = "vtry_" + std::to_string(GetCurrentProcessId()) + "_name.txt";
  const std::string file = TempFolder() + name;
  struct Case {
    std::string options, echoed;
  } cases[] = {
      {"", file},
      {"--file-name \"C:\\Other Place\\b.c\" ", "C:\\Other Place\\b.c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_TRUE(WriteFileBytes(file, "text"));
    // A roundabout path: the name is the full one all the same.
    ChildRun run = RunTry(c.options + "--command \"cmd /c echo !\\!.!\" \"" + TempFolder() +
                          "sub\\..\\" + name + "\"");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.out, c.echoed + "\r\ntext");
  }
  DeleteFileA(file.c_str());
}

// --show: the text before the run, the dialog as answered, the text after.
TEST(TryHostShow, DrawsDialogAndBothTexts) {
  std::string file = TempFolder() + "vtry_" + std::to_string(GetCurrentProcessId()) + "_show.txt";
  ASSERT_TRUE(WriteFileBytes(file, "one\r\ntwo"));
  ChildRun run = RunTry("--show --feed-all --cursor 2 --command \"vfilter.exe print x\" \"" + file + "\"");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.out,
            "==== before: " + file + ", no block, cursor on line 2 ====\r\n"
            "one\r\ntwo\r\n"
            "==== dialog ====\r\n"
            "+==================================================================+\r\n"
            "| Enter filtering command:                                         |\r\n"
            "| vfilter.exe print x_____________________________________________ |\r\n"
            "| (*) As is           ( ) ANSI            ( ) UTF-8                |\r\n"
            "+------------------------------------------------------------------+\r\n"
            "| [x] Feed all text to the filter                                  |\r\n"
            "+==================================================================+\r\n"
            "==== after ====\r\n"
            "one\r\nx\r\ntwo\r\n");
  DeleteFileA(file.c_str());
}

// Notices from a stand-in module (tests/tryplugin) whose steps are the command.
struct NoticeCase {
  const char* name;
  std::string steps;  // {E}: the name of an event the test sets once `trigger` is on standard error
  std::string trigger;
  DWORD exitCode;
  std::string err;  // standard error, exactly
};

std::ostream& operator<<(std::ostream& os, const NoticeCase& c) { return os << c.name; }

const char kNoticeFirst[] =
    "+= Try =+\r\n"
    "| first |\r\n"
    "+=======+\r\n";
const char kNoticeSecond[] =
    "+= Try ==+\r\n"
    "| second |\r\n"
    "+========+\r\n";
const char kFailedBox[] =
    "+= Try ==+\r\n"
    "| failed |\r\n"
    "+--------+\r\n"
    "| [ OK ] |\r\n"
    "+========+\r\n";

const NoticeCase kNoticeCases[] = {
    // The module goes on only once the first notice is on the screen.
    {"DrawnWhileTheRunGoesOn", "notice first; wait {E}; notice second", kNoticeFirst, 0,
     std::string(kNoticeFirst) + kNoticeSecond},
    {"NoticeThenBox", "notice first; box failed", "", 2, std::string(kNoticeFirst) + kFailedBox},
    {"BoxOnly", "box failed", "", 2, kFailedBox},
};

class TryHostNotice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(TryHostNotice, DrawnOnStandardErrorAsShownAndNotCountedAsABox) {
  const NoticeCase& c = GetParam();
  const std::string tag = std::to_string(GetCurrentProcessId()) + "_" + c.name;
  const std::string eventName = "vtry_notice_" + tag;
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
  ASSERT_NE(event, nullptr);
  std::string file = TempFolder() + "vtry_" + tag + ".txt";
  ASSERT_TRUE(WriteFileBytes(file, "text\r\n"));
  std::string steps = c.steps;
  Replace(&steps, "{E}", eventName);
  ChildRun run = RunTry("--plugin \"" + BinFolder() + "tryplugin\\tryplugin.dll\" --command \"" + steps +
                            "\" \"" + file + "\"",
                        c.trigger, c.trigger.empty() ? nullptr : event);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.out, "text\r\n");
  CloseHandle(event);
  DeleteFileA(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, TryHostNotice, ::testing::ValuesIn(kNoticeCases),
                         [](const ::testing::TestParamInfo<NoticeCase>& info) { return info.param.name; });

}  // namespace
