// Every example that the user's documents give, run as a user would run it
// through vantrel-try: the filter commands of both help files, the README and
// the ReadMe, and the vantrel-try command lines of the README and of
// vantrel-try's own --help.
//
// How a filter example is found (writers of the documents follow this):
// - A list of examples starts at a line that, without its markup (#, *, a
//   trailing colon, blanks), reads "Examples" or, in the Russian help file,
//   "Примеры". It ends at the first blank line after its first example.
// - Each line of the list that is not indented deeper than the list's first
//   line is one example: the command is the text in #...# (help file), in
//   `...` (README, after an optional "- "), or in plain text up to the first
//   two blanks. The rest of the line, and the deeper indented lines after
//   it, are its description.
// - A description holding "(Windows" marks an example that needs a program
//   Wine does not have (sort, findstr, cscript, perl): it is read and not
//   run. Every other example needs a row in kOutcomes below, which says what
//   text it is run on and what text it must leave; an example without a row
//   fails, and so does a row that no document uses.
// A vantrel-try command line is a line of a README code block, or of --help,
// that starts with "wine vantrel-try.exe" or "vantrel-try": it is run with a
// copy of samples/sample.txt as its FILE (the last word) and must end with no
// box. One that holds "sleep" shows how Esc stops a command and is not run.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "try_run.h"

namespace {

using namespace trytest;

struct Example {
  std::string document;
  int line = 0;  // 1-based, for messages
  std::string command;
  std::string description;
  bool needsWindows = false;
};

std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string l = bytes.substr(start, end - start);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
    start = end + 1;
  }
  return lines;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

size_t Indent(const std::string& s) {
  size_t n = s.find_first_not_of(" \t");
  return n == std::string::npos ? s.size() : n;
}

// "Примеры" in code page 866, as the Russian help file holds it.
const char kRussianExamples[] = "\x8f\xe0\xa8\xac\xa5\xe0\xeb";

bool IsExamplesHeading(const std::string& line) {
  std::string bare;
  for (char c : line)
    if (c != '#' && c != '*' && c != ':') bare += c;
  bare = Trim(bare);
  return bare == "Examples" || bare == kRussianExamples;
}

// The command at the start of an example line (its indentation gone) and
// the description after it.
void SplitExample(std::string text, std::string* command, std::string* rest) {
  if (text.compare(0, 2, "- ") == 0) text = Trim(text.substr(2));
  char open = text.empty() ? 0 : text[0];
  if (open == '#' || open == '`') {
    // In a help file "##" stands for one '#'.
    size_t close = 1;
    command->clear();
    for (; close < text.size(); ++close) {
      if (text[close] != open) {
        *command += text[close];
      } else if (open == '#' && close + 1 < text.size() && text[close + 1] == '#') {
        *command += '#';
        ++close;
      } else {
        break;
      }
    }
    *rest = close < text.size() ? text.substr(close + 1) : "";
  } else {
    size_t gap = text.find("  ");
    *command = text.substr(0, gap);
    *rest = gap == std::string::npos ? "" : text.substr(gap);
  }
  *rest = Trim(*rest);
  if (!rest->empty() && (*rest)[0] == ':') *rest = Trim(rest->substr(1));
}

std::vector<Example> FindExamples(const std::string& document, const std::string& bytes) {
  std::vector<Example> examples;
  std::vector<std::string> lines = Lines(bytes);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!IsExamplesHeading(lines[i])) continue;
    size_t j = i + 1;
    while (j < lines.size() && Trim(lines[j]).empty()) ++j;
    if (j == lines.size()) break;
    const size_t listIndent = Indent(lines[j]);
    for (; j < lines.size() && !Trim(lines[j]).empty(); ++j) {
      if (Indent(lines[j]) > listIndent && !examples.empty()) {
        examples.back().description += " " + Trim(lines[j]);
      } else {
        Example e;
        e.document = document;
        e.line = static_cast<int>(j + 1);
        SplitExample(Trim(lines[j]), &e.command, &e.description);
        examples.push_back(e);
      }
    }
    i = j;
  }
  for (Example& e : examples) e.needsWindows = e.description.find("(Windows") != std::string::npos;
  return examples;
}

std::string DocsFolder() { return BinFolder() + "docs\\"; }
std::string PluginFolder() { return BinFolder() + "Vantrel\\"; }

struct Document {
  std::string name, path;
};

std::vector<Document> Documents() {
  return {{"README.md", DocsFolder() + "README.md"},
          {"ReadMe.txt", DocsFolder() + "ReadMe.txt"},
          {"VantrelEng.hlf", PluginFolder() + "VantrelEng.hlf"},
          {"VantrelRus.hlf", PluginFolder() + "VantrelRus.hlf"}};
}

std::vector<Example> AllExamples() {
  std::vector<Example> all;
  for (const Document& d : Documents()) {
    std::string bytes = ReadFileBytes(d.path);
    EXPECT_FALSE(bytes.empty()) << d.path;
    std::vector<Example> found = FindExamples(d.name, bytes);
    EXPECT_FALSE(found.empty()) << d.name << " gives no examples";
    all.insert(all.end(), found.begin(), found.end());
  }
  return all;
}

// ---- what each runnable example must do

struct Outcome {
  const char* name;
  std::string command;
  // The run's options before FILE, as for vantrel-try: a block, or a cursor.
  std::string marks;
  std::string before, after;  // the file's text; Cyrillic in code page 866
  DWORD exitCode = 0;         // vantrel-try's: 2 when the module showed a box
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) { return os << o.name; }

// "купить молоко", "хлеб", "диск", "первая", "вторая" in code page 866.
const std::string kMilk = "\xaa\xe3\xaf\xa8\xe2\xec \xac\xae\xab\xae\xaa\xae";
const std::string kBread = "\xe5\xab\xa5\xa1";
const std::string kDisk = "\xa4\xa8\xe1\xaa";
const std::string kFirst = "\xaf\xa5\xe0\xa2\xa0\xef";
const std::string kSecond = "\xa2\xe2\xae\xe0\xa0\xef";

const Outcome kOutcomes[] = {
    // Wine's find: lines that hold the text, the others gone; the line after
    // the block stays.
    {"FindKeepsMatchingLines", "find \"TODO\"", "--stream 1:1-4:1",
     "TODO: " + kMilk + "\r\n" + kBread + "\r\nTODO: call\r\nend\r\n",
     "TODO: " + kMilk + "\r\nTODO: call\r\nend\r\n"},
    // No line holds it: find ends with 1, the text stays and the box says so.
    {"FindWithNoMatchKeepsTheText", "find \"TODO\"", "--stream 1:1-3:1", kMilk + "\r\n" + kBread + "\r\nend",
     kMilk + "\r\n" + kBread + "\r\nend", 2},
    // A pipe, through cmd.
    {"PipeThroughCmd", "cmd /c find \"ERROR\" | find \"disk\"", "--stream 1:1-4:1",
     "ERROR: disk full, " + kDisk + " C:\r\nERROR: network\r\nwarning: disk\r\nend\r\n",
     "ERROR: disk full, " + kDisk + " C:\r\nend\r\n"},
    // cmd's echo in insert mode: a line in front of the cursor line.
    {"EchoInsertsALine", "cmd /c echo ---- cut here ----", "--cursor 2", kFirst + "\r\n" + kSecond,
     kFirst + "\r\n---- cut here ----\r\n" + kSecond},
};

class ExampleOutcome : public ::testing::TestWithParam<Outcome> {};

TEST_P(ExampleOutcome, LeavesTheTextItPromises) {
  const Outcome& o = GetParam();
  std::string file = TempFolder() + "vexample_" + std::to_string(GetCurrentProcessId()) + "_" + o.name + ".txt";
  ASSERT_TRUE(WriteFileBytes(file, o.before));
  std::string command = o.command;
  Replace(&command, "\"", "\\\"");
  ChildRun run = RunTry(o.marks + " --command \"" + command + "\" \"" + file + "\"");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, o.exitCode) << run.err;
  if (o.exitCode == 0)
    EXPECT_EQ(run.err, "");
  else
    EXPECT_NE(run.err.find("Exit code: 1"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, o.after);
  DeleteFileA(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<Outcome>& info) { return info.param.name; });

// ---- the documents' lists against the table

TEST(DocumentExamples, EveryRunnableExampleHasAnOutcomeAndEveryOutcomeAnExample) {
  std::set<std::string> known, used;
  for (const Outcome& o : kOutcomes) known.insert(o.command);
  int runnable = 0, windowsOnly = 0;
  for (const Example& e : AllExamples()) {
    if (e.needsWindows) {
      ++windowsOnly;
      continue;
    }
    ++runnable;
    used.insert(e.command);
    EXPECT_TRUE(known.count(e.command))
        << e.document << ":" << e.line << ": the example `" << e.command
        << "` has no row in kOutcomes; give it one, or mark it (Windows) if Wine cannot run it";
  }
  for (const std::string& c : known) EXPECT_TRUE(used.count(c)) << "no document gives `" << c << "`";
  EXPECT_GT(runnable, 0);
  EXPECT_GT(windowsOnly, 0);
}

// Both help files give the same examples, in the same order, with the same
// marks: the two languages say the same things.
TEST(DocumentExamples, BothHelpFilesGiveTheSameExamples) {
  auto commands = [](const std::string& name) {
    std::vector<std::string> list;
    for (const Example& e : FindExamples(name, ReadFileBytes(PluginFolder() + name)))
      list.push_back(e.command + (e.needsWindows ? " (Windows)" : ""));
    return list;
  };
  std::vector<std::string> english = commands("VantrelEng.hlf");
  EXPECT_FALSE(english.empty());
  EXPECT_EQ(commands("VantrelRus.hlf"), english);
}

// The reading of the mark itself, on the shapes each document uses.
TEST(DocumentExamples, ListsAreReadAsDocumented) {
  const std::string text =
      "intro\r\n"
      "   #Examples#\r\n"
      "\r\n"
      "   #find \"x\"#           keep lines\r\n"
      "                        with x\r\n"
      "   #a ## b#\r\n"
      "                        long one (Windows)\r\n"
      "\r\n"
      "   #not an example#     after the blank line\r\n"
      "**Examples**\r\n"
      "- `cmd /c echo hi`: says hi\r\n"
      "  on a second line\r\n"
      "\r\n"
      "Examples:\r\n"
      "    sort               sort them (Windows)\r\n";
  std::vector<Example> found = FindExamples("t", text);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].command, "find \"x\"");
  EXPECT_EQ(found[0].description, "keep lines with x");
  EXPECT_FALSE(found[0].needsWindows);
  EXPECT_EQ(found[1].command, "a # b");
  EXPECT_TRUE(found[1].needsWindows);
  EXPECT_EQ(found[2].command, "cmd /c echo hi");
  EXPECT_EQ(found[2].description, "says hi on a second line");
  EXPECT_EQ(found[3].command, "sort");
  EXPECT_TRUE(found[3].needsWindows);
  EXPECT_EQ(found[3].line, 15);
}

// ---- vantrel-try command lines

struct TryLine {
  std::string source;
  std::string args;  // after the program's name
};

std::vector<TryLine> TryLines(const std::string& source, const std::string& bytes) {
  std::vector<TryLine> found;
  for (const std::string& l : Lines(bytes)) {
    std::string t = Trim(l);
    for (const char* start : {"wine vantrel-try.exe ", "vantrel-try "})
      if (t.compare(0, strlen(start), start) == 0 && t.find(" --") != std::string::npos)
        found.push_back({source, t.substr(strlen(start))});
  }
  return found;
}

TEST(DocumentExamples, TryCommandLinesRunOnTheSampleText) {
  std::string sample = ReadFileBytes(BinFolder() + "docs\\sample.txt");
  ASSERT_FALSE(sample.empty());
  std::vector<TryLine> lines = TryLines("README.md", ReadFileBytes(DocsFolder() + "README.md"));
  ChildRun help = RunTry("--help");
  ASSERT_TRUE(help.ended);
  std::vector<TryLine> fromHelp = TryLines("vantrel-try --help", help.out);
  EXPECT_FALSE(fromHelp.empty());
  lines.insert(lines.end(), fromHelp.begin(), fromHelp.end());
  int ran = 0;
  for (const TryLine& t : lines) {
    if (t.args.find("sleep") != std::string::npos) continue;
    SCOPED_TRACE(t.source + ": " + t.args);
    std::string file = TempFolder() + "vexample_" + std::to_string(GetCurrentProcessId()) + "_try.txt";
    ASSERT_TRUE(WriteFileBytes(file, sample));
    size_t last = t.args.find_last_of(' ');
    ASSERT_NE(last, std::string::npos);
    ChildRun run = RunTry(t.args.substr(0, last) + " \"" + file + "\"");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.err, "");
    // The run changed the text: on standard output, or in the file.
    const bool written = t.args.find("--write") != std::string::npos;
    EXPECT_NE(written ? ReadFileBytes(file) : run.out, sample);
    if (written) EXPECT_EQ(run.out, "");
    DeleteFileA(file.c_str());
    ++ran;
  }
  EXPECT_GE(ran, 5);
}

}  // namespace
