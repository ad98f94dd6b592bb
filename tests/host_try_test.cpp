// vantrel-try.exe run as a user runs it: a child process on a small file,
// its standard output and error read back through pipes.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "try_run.h"
#include "code_pages.h"

namespace {

using namespace trytest;
using vtest::Narrow;
using vtest::RussianRun;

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
    {"BadCodePage", "abc", "--code-page koi8-r --command x {F}", 1, "",
     {"--code-page wants as-is, ansi or utf-8, not \"koi8-r\"\r\n"}, "="},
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

// ---- code pages: the dialog's choice, an editor in ANSI mode, and the command
// line taken in ANSI as a terminal gives it. These also run under the Russian
// locale (OEM 866, ANSI 1251): the test command runs them a second time with
// LC_ALL=ru_RU.UTF-8 and VANTREL_RUSSIAN_RUN=1.

// A word beyond ASCII that both the OEM and the ANSI code page hold, in two
// different bytes: Russian under the Russian locale, else one of 437 and 1252.
std::wstring Word() { return GetOEMCP() == 866 ? L"\u041F\u0440\u0438\u0432\u0435\u0442" : L"Caf\u00e9"; }
std::wstring FolderWord() {
  return GetOEMCP() == 866 ? L"\u0418\u043D\u0441\u0442\u0440\u0443\u043C\u0435\u043D\u0442\u044B"
                           : L"Outils\u00e9t\u00e9";
}

// The file's path for one case, made unique per run.
std::string CaseFile(const std::string& name) {
  return TempFolder() + "vtry_" + std::to_string(GetCurrentProcessId()) + "_" + name + ".txt";
}

std::string QuotedVfilter() { return "\\\"" + BinFolder() + "vfilter.exe\\\""; }

TEST(TryHostCodePage, RussianRunHasTheRussianCodePages) {
  if (!RussianRun()) GTEST_SKIP() << "the default locale's run";
  EXPECT_EQ(GetOEMCP(), 866u);
  EXPECT_EQ(GetACP(), 1251u);
}

struct FeedCase {
  const char* name;
  const char* options;
  UINT fileCodePage;  // the code page FILE is written in, as the editor shows it
  UINT fedCodePage;   // the code page the command must read
};

std::ostream& operator<<(std::ostream& os, const FeedCase& c) { return os << c.name; }

const FeedCase kFeedCases[] = {
    {"AsIsByDefault", "", CP_OEMCP, CP_OEMCP},
    {"AsIs", "--code-page as-is", CP_OEMCP, CP_OEMCP},
    {"Ansi", "--code-page ansi", CP_OEMCP, CP_ACP},
    {"Utf8", "--code-page UTF-8", CP_OEMCP, CP_UTF8},
    {"EditorAnsiAsIs", "--editor-ansi", CP_ACP, CP_ACP},
    {"EditorAnsiUtf8", "--editor-ansi --code-page utf-8", CP_ACP, CP_UTF8},
};

class TryHostCodePageFeed : public ::testing::TestWithParam<FeedCase> {};

// The command records what it reads and gives it back: it must read the text
// in the chosen code page, and the text must come back unchanged.
TEST_P(TryHostCodePageFeed, CommandReadsTheChosenCodePageAndTheTextComesBack) {
  const FeedCase& c = GetParam();
  const std::string file = CaseFile(std::string("cp_") + c.name);
  const std::string seen = file + ".seen";
  const std::wstring lines = Word() + L" 1\r\n" + Word() + L" 2\r\n";
  const std::string text = Narrow(lines + L"z", c.fileCodePage);
  ASSERT_TRUE(WriteFileBytes(file, text));
  ChildRun run = RunTry(std::string(c.options) + " --stream 1:1-3:1 --command \"" + QuotedVfilter() +
                        " record \\\"" + seen + "\\\" file \\\"" + seen + "\\\"\" \"" + file + "\"");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFileBytes(seen), Narrow(lines, c.fedCodePage));
  EXPECT_EQ(run.out, text);
  DeleteFileA(seen.c_str());
  DeleteFileA(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, TryHostCodePageFeed, ::testing::ValuesIn(kFeedCases),
                         [](const ::testing::TestParamInfo<FeedCase>& info) { return info.param.name; });

// The terminal gives the command line in ANSI; the program reads it, as wide
// characters, as it was typed, and its UTF-8 output lands in the editor's OEM.
TEST(TryHostCodePage, ProgramReadsItsArgumentsAsTyped) {
  const std::string file = CaseFile("cp_args");
  ASSERT_TRUE(WriteFileBytes(file, "a"));
  ChildRun run = RunTry("--code-page utf-8 --command \"" + QuotedVfilter() + " args " +
                        Narrow(Word(), CP_ACP) + "\" \"" + file + "\"");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_NE(run.out.find("args " + Narrow(Word(), CP_OEMCP) + "\r\na"), std::string::npos) << run.out;
  DeleteFileA(file.c_str());
}

// A program in a folder whose name is beyond ASCII, typed in a terminal, starts.
TEST(TryHostCodePage, ProgramInAFolderNamedBeyondAsciiStarts) {
  const std::wstring folder =
      std::wstring(L"") + std::to_wstring(GetCurrentProcessId()) + L"_" + FolderWord();
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string ansiFolder = temp + Narrow(folder, CP_ACP);
  ASSERT_TRUE(CreateDirectoryA(ansiFolder.c_str(), nullptr)) << GetLastError();
  const std::string exe = ansiFolder + "\\vfilter.exe";
  ASSERT_TRUE(CopyFileA((BinFolder() + "vfilter.exe").c_str(), exe.c_str(), FALSE)) << GetLastError();
  const std::string file = CaseFile("cp_folder");
  ASSERT_TRUE(WriteFileBytes(file, "a\r\nb"));
  ChildRun run = RunTry("--cursor 2 --command \"\\\"" + exe + "\\\" print ok\" \"" + file + "\"");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "a\r\nok\r\nb");
  DeleteFileA(exe.c_str());
  RemoveDirectoryA(ansiFolder.c_str());
  DeleteFileA(file.c_str());
}

// The euro sign is in ANSI (1252 and 1251) but not in OEM (437 and 866): it
// could not have been typed into FAR's dialog, and nothing is run.
TEST(TryHostCodePage, CommandWithACharacterOemLacksIsRefused) {
  const std::string file = CaseFile("cp_euro");
  ASSERT_TRUE(WriteFileBytes(file, "a"));
  ChildRun run = RunTry("--command \"" + QuotedVfilter() + " print " + Narrow(L"5\u20AC", CP_ACP) +
                        "\" \"" + file + "\"");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_EQ(run.err, "vantrel-try: --command holds a character that the OEM code page lacks\r\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFileBytes(file), "a");
  DeleteFileA(file.c_str());
}

TEST(TryHostCodePage, HelpListsTheOptions) {
  ChildRun run = RunTry("--help");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0u);
  for (const char* part : {"--code-page CP", "as-is (default", "ansi or utf-8", "--editor-ansi",
                           "ANSI code page, as a terminal gives it"})
    EXPECT_NE(run.out.find(part), std::string::npos) << part;
}

// --show draws the dialog with the code page chosen.
TEST(TryHostCodePage, ShowDrawsTheChosenCodePage) {
  const std::string file = CaseFile("cp_show");
  ASSERT_TRUE(WriteFileBytes(file, "a"));
  ChildRun run = RunTry("--show --code-page ansi --command x \"" + file + "\"");
  ASSERT_TRUE(run.ended);
  EXPECT_NE(run.out.find("| ( ) As is           (*) ANSI            ( ) UTF-8                |\r\n"),
            std::string::npos)
      << run.out;
  DeleteFileA(file.c_str());
}

}  // namespace
