// The command's output in the editor, through the real DLL: the line
// reader's edge table in both of its modes and with the data arriving in
// reads of many sizes, the merge's worked cases, and the failure report.
#include "module_fixture.h"

namespace vtest {
namespace {

using farhost::FailCall;

// ---- interposers of the tests' own, chained in front of the hooks

void* g_prevReadFile;
DWORD g_readCap;  // 0: reads as asked

BOOL WINAPI CappedReadFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED ov) {
  if (g_readCap && size > g_readCap) size = g_readCap;
  return reinterpret_cast<decltype(&ReadFile)>(g_prevReadFile)(h, buffer, size, got, ov);
}

void* g_prevMalloc;
DWORD g_testThread;
std::vector<size_t> g_bigAllocations;  // sizes of 1024 bytes or more, on the test's thread

void* __cdecl RecordingMalloc(size_t size) {
  if (GetCurrentThreadId() == g_testThread && size >= 1024) g_bigAllocations.push_back(size);
  return reinterpret_cast<void*(__cdecl*)(size_t)>(g_prevMalloc)(size);
}

class OutputTest : public ModuleTest {
 protected:
  void LoadWithInterposers(Family family = Family::NT) {
    LoadModule(family);
    g_readCap = 0;
    g_prevReadFile = farhost::PatchImport(host.module(), "KERNEL32.dll", "ReadFile",
                                          reinterpret_cast<void*>(&CappedReadFile));
    ASSERT_NE(g_prevReadFile, nullptr);
    g_testThread = GetCurrentThreadId();
    g_bigAllocations.clear();
    g_prevMalloc = farhost::PatchImport(host.module(), "msvcrt.dll", "malloc",
                                        reinterpret_cast<void*>(&RecordingMalloc));
    ASSERT_NE(g_prevMalloc, nullptr);
  }

  // Lines "L0" .. "L<count-1>", CR LF between them.
  void NumberedText(int count) {
    std::string text;
    for (int i = 0; i < count; i++) text += "L" + std::to_string(i) + (i + 1 < count ? "\r\n" : "");
    host.editor.SetTextFromString(text);
  }

  static std::vector<std::string> Numbered(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; i++) out.push_back("L" + std::to_string(i));
    return out;
  }
};

// ---- the line reader

struct ReaderCase {
  const char* name;
  std::string data;                 // as vfilter's TEXT escapes, after `xs` bytes 'x'
  int xs;
  std::vector<std::string> lines;   // what the reader gives, in order
  size_t grownTo;                   // buffer size after the run (1024: as first made)
};

const ReaderCase kReaderCases[] = {
    {"NoBytes", "", 0, {}, 1024},
    {"OneLine", "a", 0, {"a"}, 1024},
    {"Lf", "a\\n", 0, {"a"}, 1024},
    {"CrLf", "a\\r\\n", 0, {"a"}, 1024},
    {"CrLfBetween", "a\\r\\nb", 0, {"a", "b"}, 1024},
    {"LfBetween", "a\\nb", 0, {"a", "b"}, 1024},
    {"LfAfterEach", "a\\nb\\n", 0, {"a", "b"}, 1024},
    {"CrAlone", "a\\rb", 0, {"a", "b"}, 1024},
    {"LfLf", "a\\n\\nb", 0, {"a", "", "b"}, 1024},
    {"LfCrIsTwoBreaks", "a\\n\\rb", 0, {"a", "", "b"}, 1024},
    {"CrCrAtTheEnd", "a\\r\\r", 0, {"a", ""}, 1024},
    {"OnlyCr", "\\r", 0, {""}, 1024},
    {"OnlyLf", "\\n", 0, {""}, 1024},
    {"OnlyCrLf", "\\r\\n", 0, {""}, 1024},
    {"CrCrLf", "\\r\\r\\n", 0, {"", ""}, 1024},
    {"NulSplitsTheLine", "a\\0b", 0, {"a", "b"}, 1024},
    {"NulThenLf", "a\\0b\\n", 0, {"a", "b"}, 1024},
    {"NulThenTwoLines", "a\\0b\\nc\\n", 0, {"a", "b", "c"}, 1024},
    {"NulBeforeLf", "a\\0\\nb\\n", 0, {"a", "", "b"}, 1024},
    {"TwoNulsBeforeLf", "a\\0\\0\\nb", 0, {"a", "", "", "b"}, 1024},
    {"NulAfterCrLf", "a\\r\\n\\0b\\r\\n", 0, {"a", "", "b"}, 1024},
    {"NulAfterLf", "a\\n\\0b\\n", 0, {"a", "", "b"}, 1024},
    {"NulAfterCr", "a\\r\\0b\\r\\n", 0, {"a", "", "b"}, 1024},
    {"OnlyNul", "\\0", 0, {""}, 1024},
    {"CrLfSplitAcrossTheFirstRead", "\\r\\nz", 1023, {std::string(1023, 'x'), "z"}, 2048},
    {"CrLfFillsTheFirstBuffer", "\\r\\n", 1021, {std::string(1021, 'x')}, 1024},
    {"LfAsTheLastHeldByte", "\\n", 1022, {std::string(1022, 'x')}, 2048},
    {"LongLineGrowsTheBuffer", "\\ny\\n", 3000, {std::string(3000, 'x'), "y"}, 3072},
};

std::string Repeat(const char* verb, int xs) {
  return xs ? std::string(verb) + " " + std::to_string(xs) + " x " : std::string();
}

// A case of the table, with the largest read the module may get (0: as
// much as it asks for).
class ReaderTest : public OutputTest,
                   public ::testing::WithParamInterface<std::tuple<ReaderCase, DWORD>> {
 protected:
  void SetUp() override { LoadWithInterposers(); }
};

// File mode: the merge reads the output file; with no block the lines are
// inserted in front of the cursor line, one editor line per line read.
using FileModeReaderTest = ReaderTest;

TEST_P(FileModeReaderTest, LinesDoNotDependOnHowTheDataArrives) {
  const ReaderCase& c = std::get<0>(GetParam());
  g_readCap = std::get<1>(GetParam());
  host.editor.SetTextFromString("top\r\nbottom");
  host.editor.curLine = 1;

  Run(Vfilter(Repeat("repeat", c.xs) + "print \"" + c.data + "\""));

  std::vector<std::string> expected{"top"};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  expected.push_back("bottom");
  EXPECT_EQ(Brief(LineTexts()), Brief(expected));
  EXPECT_TRUE(host.messages.empty());
  if (g_readCap == 0) {
    // The buffer starts at 1024 bytes; before the lines are placed it is
    // made large enough for the longest, in one step, and never grows
    // while they are placed.
    std::vector<size_t> sizes{1024};
    if (c.grownTo > 1024) sizes.push_back(c.grownTo);
    EXPECT_EQ(g_bigAllocations, sizes);
  }
}

std::string ReaderCaseName(const ::testing::TestParamInfo<std::tuple<ReaderCase, DWORD>>& info) {
  DWORD cap = std::get<1>(info.param);
  return std::string(std::get<0>(info.param).name) + "_" +
         (cap ? "reads_of_" + std::to_string(cap) : std::string("whole_reads"));
}

INSTANTIATE_TEST_SUITE_P(Table, FileModeReaderTest,
                         ::testing::Combine(::testing::ValuesIn(kReaderCases),
                                            ::testing::Values(0u, 1u, 2u, 3u, 7u, 1000u)),
                         ReaderCaseName);

// Pipe mode: the failure report reads the error pipe; the lines stand
// between the blank line and the button.
using PipeModeReaderTest = ReaderTest;

TEST_P(PipeModeReaderTest, LinesDoNotDependOnHowTheDataArrives) {
  const ReaderCase& c = std::get<0>(GetParam());
  g_readCap = std::get<1>(GetParam());
  host.editor.SetTextFromString("text");

  Run(Vfilter(Repeat("erepeat", c.xs) + "eprint \"" + c.data + "\" exit 1"));

  ASSERT_EQ(host.messages.size(), 1u);
  std::vector<std::string> expected{"Vantrel", "Exit code: 1", ""};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  expected.push_back("OK");
  EXPECT_EQ(Brief(host.messages[0].items), Brief(expected));
}

INSTANTIATE_TEST_SUITE_P(Table, PipeModeReaderTest,
                         ::testing::Combine(::testing::ValuesIn(kReaderCases),
                                            ::testing::Values(0u, 1u, 7u)),
                         ReaderCaseName);

// The buffer keeps the size it reached: a later run does not start small.
TEST_F(OutputTest, ReaderBufferKeepsItsSizeFromRunToRun) {
  LoadWithInterposers();
  host.editor.SetTextFromString("top");
  Run(Vfilter("longline 5000"));
  size_t grown = g_bigAllocations.size();
  EXPECT_GT(grown, 1u);
  Run(Vfilter("longline 5000"));
  EXPECT_EQ(g_bigAllocations.size(), grown);
  EXPECT_EQ(host.editor.LineCount(), 3);
}

// ---- the merge's worked cases

struct MergeView {
  int curLine, curPos, top, left;
};

class MergeTest : public OutputTest, public ::testing::WithParamInterface<Family> {
 protected:
  void SetUp() override {
    LoadWithInterposers(GetParam());
    NumberedText(15);
    host.editor.topScreenLine = 4;
    host.editor.leftPos = 2;
  }

  void MarkWholeLines(int from, int to) {
    host.editor.MarkLines(BTYPE_STREAM, from,
                          std::vector<std::pair<int, int>>(to - from + 1, {0, -1}));
  }

  void ExpectViewRestored(int line) {
    EXPECT_EQ(host.editor.curLine, line);
    EXPECT_EQ(host.editor.curPos, 0);
    EXPECT_EQ(host.editor.topScreenLine, 4);
    EXPECT_EQ(host.editor.leftPos, 2);
    EXPECT_EQ(host.editor.blockType(), BTYPE_NONE);
  }

  std::vector<std::string> Expect(std::vector<std::string> middle, int from, int to) {
    std::vector<std::string> out = Numbered(0, 9);
    out.insert(out.end(), middle.begin(), middle.end());
    std::vector<std::string> rest = Numbered(from, to);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }
};

TEST_P(MergeTest, FewerOutputLinesThanBlockLines) {
  MarkWholeLines(10, 12);
  Run(Vfilter("print \"x\\r\\ny\""));
  EXPECT_EQ(LineTexts(), Expect({"x", "y"}, 13, 14));
  EXPECT_EQ(host.editor.Line(10).eol, "");
  ExpectViewRestored(10);
}

TEST_P(MergeTest, MoreOutputLinesThanBlockLines) {
  MarkWholeLines(10, 12);
  Run(Vfilter("print \"x1\\r\\nx2\\r\\nx3\\r\\nx4\\r\\nx5\""));
  EXPECT_EQ(LineTexts(), Expect({"x1", "x2", "x3", "x4", "x5"}, 13, 14));
  ExpectViewRestored(10);
}

TEST_P(MergeTest, NoOutputRemovesTheBlock) {
  MarkWholeLines(10, 12);
  Run(Vfilter("drain"));
  EXPECT_EQ(LineTexts(), Expect({}, 13, 14));
  ExpectViewRestored(10);
}

// The break after the last output line ends that line: no empty line
// follows, and the block line it would have met goes.
TEST_P(MergeTest, OutputEndingWithALineBreakEndsItsLastLine) {
  MarkWholeLines(10, 12);
  Run(Vfilter("print \"x\\r\\ny\\r\\n\""));
  EXPECT_EQ(LineTexts(), Expect({"x", "y"}, 13, 14));
}

// The line at whose start a stream block ends holds none of it: it keeps its
// text and line end, and output beyond the block goes in front of it.
TEST_P(MergeTest, BlockEndingAtTheStartOfALine) {
  host.editor.MarkStream(10, 0, 13, 0);
  Run(Vfilter("print \"x\\r\\ny\\r\\nz\\r\\n\""));
  EXPECT_EQ(LineTexts(), Expect({"x", "y", "z"}, 13, 14));
  EXPECT_EQ(host.editor.Line(13).eol, "\r\n");
  for (const auto& call : host.editor.calls)
    if (call.command == ECTL_SETSTRING) EXPECT_NE(call.stringNumber, 13);

  NumberedText(15);
  host.editor.MarkStream(10, 0, 13, 0);
  Run(Vfilter("print \"x\\r\\ny\\r\\nz\\r\\nw\""));
  EXPECT_EQ(LineTexts(), Expect({"x", "y", "z", "w"}, 13, 14));
  EXPECT_EQ(host.editor.Line(14).eol, "\r\n");

  // Fewer output lines: the leftover step stops at that line too.
  NumberedText(15);
  host.editor.MarkStream(10, 0, 13, 0);
  Run(Vfilter("print x"));
  EXPECT_EQ(LineTexts(), Expect({"x"}, 13, 14));
  EXPECT_EQ(host.editor.Line(11).eol, "\r\n");
}

TEST_P(MergeTest, BlockStartingInMidLine) {
  host.editor.SetTextFromString(
      "L0\r\nL1\r\nL2\r\nL3\r\nL4\r\nL5\r\nL6\r\nL7\r\nL8\r\nL9\r\n0123456789\r\nmiddle\r\n"
      "abcdefg\nL13\r\nL14");
  host.editor.MarkLines(BTYPE_STREAM, 10, {{5, -1}, {0, -1}, {0, 3}});
  Run(Vfilter("print x"));
  EXPECT_EQ(LineTexts(), Expect({"01234x", "defg"}, 13, 14));
  EXPECT_EQ(host.editor.Line(11).eol, "\n");  // cut lines keep their own line end

  host.editor.SetTextFromString(
      "L0\r\nL1\r\nL2\r\nL3\r\nL4\r\nL5\r\nL6\r\nL7\r\nL8\r\nL9\r\n0123456789\r\nmiddle\r\n"
      "abcdefg\nL13\r\nL14");
  host.editor.MarkLines(BTYPE_STREAM, 10, {{5, -1}, {0, -1}, {0, 3}});
  Run(Vfilter("drain"));
  EXPECT_EQ(LineTexts(), Expect({"01234", "defg"}, 13, 14));
  EXPECT_EQ(host.editor.Line(10).eol, "\r\n");
}

TEST_P(MergeTest, ColumnBlock) {
  host.editor.SetTextFromString("L0\r\nL1\r\nL2\r\nL3\r\nabcdefg\r\na\r\nabcd\r\nL7");
  host.editor.MarkColumn(4, 6, 2, 5);
  Run(Vfilter("print \"XY\\r\\nZ\\r\\nW\""));
  EXPECT_EQ(LineTexts(),
            (std::vector<std::string>{"L0", "L1", "L2", "L3", "abXYfg", "a Z", "abW", "L7"}));

  host.editor.SetTextFromString("L0\r\nL1\r\nL2\r\nL3\r\nabcdefg\r\na\r\nabcd\r\nL7");
  host.editor.MarkColumn(4, 6, 2, 5);
  Run(Vfilter("print XY"));
  EXPECT_EQ(LineTexts(),
            (std::vector<std::string>{"L0", "L1", "L2", "L3", "abXYfg", "a", "ab", "L7"}));
}

TEST_P(MergeTest, InsertModeInsertsInFrontOfTheCursorLine) {
  host.editor.curLine = 7;
  host.editor.noBlockStartLine = 3;
  Run(Vfilter("print \"a\\r\\nb\""));
  std::vector<std::string> expected = Numbered(0, 6);
  expected.push_back("a");
  expected.push_back("b");
  for (const auto& l : Numbered(7, 14)) expected.push_back(l);
  EXPECT_EQ(LineTexts(), expected);
  // The cursor goes to the line the snapshot's BlockStartLine names.
  ExpectViewRestored(3);
}

TEST_P(MergeTest, FeedAllInsertsWithoutReplacing) {
  host.editor.curLine = 2;
  Run(Vfilter("upper"), 1);
  EXPECT_EQ(host.editor.LineCount(), 30);
  EXPECT_EQ(host.editor.Line(2).text, "L0");
  EXPECT_EQ(host.editor.Line(3).text, "L1");
  EXPECT_EQ(host.editor.Line(16).text, "L14");
  EXPECT_EQ(host.editor.Line(17).text, "L2");
}

TEST_P(MergeTest, OutputLongerThanTheText) {
  NumberedText(13);
  MarkWholeLines(10, 12);
  Run(Vfilter("print \"x1\\r\\nx2\\r\\nx3\\r\\nx4\\r\\nx5\""));
  EXPECT_EQ(LineTexts(), Expect({"x1", "x2", "x3", "x4", "x5"}, 13, 12));
  ExpectViewRestored(10);
}

// The merge places every output line or none: each read of the output, in
// reads of four bytes, failing in turn. A read of the first pass fails the
// merge before its first edit; one of the second is made again.
TEST_P(MergeTest, AnyReadFailingLeavesTheTextWholeOrChangesNothing) {
  int untouched = 0, whole = 0;
  for (int nth = 1; nth <= 12; nth++) {
    SCOPED_TRACE("ReadFile #" + std::to_string(nth));
    SetUp();
    MarkWholeLines(10, 12);
    host.messages.clear();
    const std::vector<std::string> before = LineTexts();
    g_readCap = 4;
    FailCall("ReadFile", nth, ERROR_ACCESS_DENIED);
    Run(Vfilter("print \"x1\\r\\nx2\\r\\nx3\\r\\nx4\""));
    farhost::ClearFaults();
    if (LineTexts() == before) {
      untouched++;
      ASSERT_EQ(host.messages.size(), 1u);
      EXPECT_EQ(host.messages[0].items[1], "Access denied.");
      // Nothing was touched: the block is still marked.
      EXPECT_EQ(host.editor.blockType(), BTYPE_STREAM);
    } else {
      whole++;
      EXPECT_EQ(LineTexts(), Expect({"x1", "x2", "x3", "x4"}, 13, 14));
      EXPECT_TRUE(host.messages.empty());
      ExpectViewRestored(10);
    }
  }
  // Both passes were reached.
  EXPECT_GT(untouched, 0);
  EXPECT_GT(whole, 0);
}

TEST_P(MergeTest, LineThatCannotBeReadShowsTheInternalError) {
  host.editor.curLine = 20;  // past the text, so neither line n nor n-1 exists
  std::string before = host.editor.Joined();
  Run(Vfilter("print \"a\\r\\nb\""));
  EXPECT_EQ(host.editor.Joined(), before);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].items,
            (std::vector<std::string>{"Vantrel", "Internal Error: GETSTRING", "OK"}));
}

// With no allocation at all the reader has no buffer; with only the second
// failing, the reader has its buffer and the first rebuilt line fails.
// Either way every line of the block keeps its text.
TEST_P(MergeTest, FailedAllocationLosesNoText) {
  for (int nth : {0, 2}) {
    SCOPED_TRACE(nth);
    NumberedText(15);
    host.messages.clear();
    LoadWithInterposers(GetParam());
    MarkWholeLines(10, 12);
    std::string before = host.editor.Joined();
    FailCall("malloc", nth, ERROR_NOT_ENOUGH_MEMORY);
    Run(Vfilter("print \"x\\r\\ny\""));
    farhost::ClearFaults();
    EXPECT_EQ(host.editor.Joined(), before);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].items[1], "Not enough memory.");
  }
}

INSTANTIATE_TEST_SUITE_P(Families, MergeTest, ::testing::Values(Family::NT, Family::Win9x),
                         FamilyParamName);

// ---- the merge's first pass: the output read in large pieces and measured
// in place, UTF-8 checked across the pieces' edges

enum { Utf8Choice = 2 };  // the dialog's third radio button
const char kNotUtf8[] = "The command's output is not UTF-8: the text stays as it was.";
const char kLacking3[] = "Characters of the output the editor cannot hold: 3";

struct FirstPassCase {
  const char* name;
  std::string printed;           // vfilter TEXT escapes, after `xs` bytes 'x'
  int xs;
  std::string inserted;          // what lands between "a" and "b"; "" when the text stays
  std::vector<std::string> box;  // between the title and the button
};

void PrintTo(const FirstPassCase& c, std::ostream* os) { *os << c.name; }

std::string FirstLine(int n) { return "First such line of the output: " + std::to_string(n); }

// Two-, three- and four-byte characters that no OEM code page here holds:
// each lands as one '?', whatever the locale.
const FirstPassCase kFirstPassCases[] = {
    {"EveryLengthOfSequence", "ab\\xC2\\xA9cd\\xE2\\x82\\xACef\\xF0\\x9F\\x98\\x80\\r\\nz", 0,
     "ab?cd?ef?\r\nz", {kLacking3, "First such line: 2"}},
    {"TruncatedAtTheEnd", "ok\\r\\nab\\xE2\\x82", 0, "", {kNotUtf8, FirstLine(2)}},
    {"LeadBeforeABreak", "ok\\r\\nab\\xC2\\r\\ncd", 0, "", {kNotUtf8, FirstLine(2)}},
    {"LoneContinuationLast", "ok\\r\\nok\\r\\n\\x80", 0, "", {kNotUtf8, FirstLine(3)}},
    {"ThreeBytesCutByAscii", "ab\\xE2\\x82A\\r\\n", 0, "", {kNotUtf8, FirstLine(1)}},
};

// The first pass asks for 4 KB, then for twice as much while its reads come
// back full, up to 512 KB less the 4 bytes kept for an unfinished sequence:
// its pieces end at 4 KB, 12 KB, 28 KB, ... 508 KB, then every 512 KB less 4
// bytes. A character across a piece's edge, a lead byte as a piece's last,
// four bytes cut after three, and a bad line after a line longer than a piece.
const FirstPassCase kPieceEdgeCases[] = {
    {"CharacterAcrossTheFirstPiece", "\\xC2\\xA9\\xE2\\x82\\xAC\\xF0\\x9F\\x98\\x80", 4095,
     std::string(4095, 'x') + "???", {kLacking3, "First such line: 2"}},
    {"LeadAtAPiecesEnd", "\\xC2\\r\\n", 12287, "", {kNotUtf8, FirstLine(1)}},
    {"FourBytesCutAfterThree", "\\xF0\\x9F\\x98\\x80", 28669,
     std::string(28669, 'x') + "?", {"Characters of the output the editor cannot hold: 1",
                                     "First such line: 2"}},
    {"CharacterAcrossAFullPiece", "\\xE2\\x82\\xAC", 1044475, std::string(1044475, 'x') + "?",
     {"Characters of the output the editor cannot hold: 1", "First such line: 2"}},
    {"BadLineAfterALongOne", "\\r\\nok\\r\\n\\xC3\\x28", 600000, "", {kNotUtf8, FirstLine(3)}},
};

class FirstPassTest
    : public OutputTest,
      public ::testing::WithParamInterface<std::tuple<FirstPassCase, Family, DWORD>> {
 protected:
  void SetUp() override { LoadWithInterposers(std::get<1>(GetParam())); }
};

TEST_P(FirstPassTest, Utf8IsCheckedWhateverSizeTheReadsCome) {
  const FirstPassCase& c = std::get<0>(GetParam());
  g_readCap = std::get<2>(GetParam());
  host.editor.SetTextFromString("a\r\nb");
  host.editor.curLine = 1;
  Answer(Vfilter(Repeat("repeat", c.xs) + "print \"" + c.printed + "\""), -1, Utf8Choice);
  EXPECT_EQ(host.OpenPlugin(OPEN_EDITOR, 0), -1);

  std::string expected = c.inserted.empty() ? "a\r\nb" : "a\r\n" + c.inserted + "\r\nb";
  EXPECT_TRUE(host.editor.Joined() == expected) << c.name;
  ASSERT_EQ(host.messages.size(), 1u);
  std::vector<std::string> box{"Vantrel"};
  box.insert(box.end(), c.box.begin(), c.box.end());
  box.push_back("OK");
  EXPECT_EQ(host.messages[0].items, box);
}

std::string FirstPassName(
    const ::testing::TestParamInfo<std::tuple<FirstPassCase, Family, DWORD>>& info) {
  DWORD cap = std::get<2>(info.param);
  return std::string(std::get<0>(info.param).name) + "_" +
         (std::get<1>(info.param) == Family::NT ? "NT" : "Win9x") + "_" +
         (cap ? "reads_of_" + std::to_string(cap) : std::string("whole_reads"));
}

INSTANTIATE_TEST_SUITE_P(Table, FirstPassTest,
                         ::testing::Combine(::testing::ValuesIn(kFirstPassCases),
                                            ::testing::Values(Family::NT, Family::Win9x),
                                            ::testing::Values(0u, 1u, 2u, 3u, 5u)),
                         FirstPassName);
INSTANTIATE_TEST_SUITE_P(PieceEdges, FirstPassTest,
                         ::testing::Combine(::testing::ValuesIn(kPieceEdgeCases),
                                            ::testing::Values(Family::NT, Family::Win9x),
                                            ::testing::Values(0u)),
                         FirstPassName);

// Every allocation of a run failing in turn, over a column block whose
// lines keep parts of different widths around an output line longer than
// a piece of the first pass: the text is the whole result or as it was,
// never half placed. The room for the rebuilt lines is taken before the
// first edit, from the longest output line and the widest kept part; a
// block too large for the pipe, with a command that reads none of it, has
// that part found by a walk of the merge's own, else the feed notes it.
class AllocationSweepTest : public OutputTest,
                            public ::testing::WithParamInterface<std::tuple<Family, int>> {};

TEST_P(AllocationSweepTest, AnyAllocationFailingLeavesTheTextWholeOrChangesNothing) {
  int blockLines = std::get<1>(GetParam());
  auto setUp = [&] {
    LoadWithInterposers(std::get<0>(GetParam()));
    std::string text;
    for (int i = 0; i < blockLines + 2; i++) {
      std::string line = "line " + std::to_string(i) + " ";
      line.resize(i == 3 ? 5000 : 40, i == 3 ? 't' : '.');
      text += line + (i + 1 < blockLines + 2 ? "\r\n" : "");
    }
    host.editor.SetTextFromString(text);
    host.editor.MarkColumn(1, blockLines, 8, 20);
    host.messages.clear();
  };
  const std::string command = Vfilter("repeat 70000 y print \"\\r\\nshort\"");

  setUp();
  const std::string before = host.editor.Joined();
  Run(command);
  ASSERT_TRUE(host.messages.empty());
  const std::string after = host.editor.Joined();
  ASSERT_NE(after, before);
  // Line 1 takes the long output line between its kept parts.
  EXPECT_EQ(host.editor.Line(1).text.size(), 8u + 70000 + 20);

  int untouched = 0, whole = 0;
  for (int nth = 1; nth <= 12; nth++) {
    SCOPED_TRACE("malloc #" + std::to_string(nth));
    setUp();
    FailCall("malloc", nth, ERROR_NOT_ENOUGH_MEMORY);
    Run(command);
    farhost::ClearFaults();
    if (host.editor.Joined() == before) {
      untouched++;
      ASSERT_EQ(host.messages.size(), 1u);
      EXPECT_EQ(host.messages[0].items[1], "Not enough memory.");
    } else {
      whole++;
      EXPECT_TRUE(host.editor.Joined() == after);
      EXPECT_TRUE(host.messages.empty());
    }
  }
  EXPECT_GT(untouched, 0);
  EXPECT_GT(whole, 0);
}

INSTANTIATE_TEST_SUITE_P(Families, AllocationSweepTest,
                         ::testing::Combine(::testing::Values(Family::NT, Family::Win9x),
                                            ::testing::Values(6, 20000)));

// ---- the failure report

struct ReportCase {
  const char* name;
  std::string errorOutput;           // TEXT escapes
  int items;
  std::vector<std::string> between;  // between the blank line and the button
};

std::string Lines(int count, bool breakAfterLast) {
  std::string s;
  for (int i = 1; i <= count; i++)
    s += "e" + std::to_string(i) + (i < count || breakAfterLast ? "\\r\\n" : "");
  return s;
}

std::vector<std::string> Shown(int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; i++) out.push_back("e" + std::to_string(i));
  return out;
}

std::vector<std::string> Plus(std::vector<std::string> v, const std::string& s) {
  v.push_back(s);
  return v;
}

const ReportCase kReportCases[] = {
    // No error output: the standard output is shown in its place.
    {"NoErrorOutput", "", 6, {"Standard output:", "output is not used"}},
    {"OneLine", "oops", 5, {"oops"}},
    {"OneLineWithBreak", "oops\\r\\n", 5, {"oops"}},
    {"TwoLines", "one\\r\\ntwo", 6, {"one", "two"}},
    {"SevenLinesWithBreaks", Lines(7, true), 11, Shown(7)},
    {"EightLinesWithBreaks", Lines(8, true), 12, Shown(8)},
    {"EightLinesLastWithoutBreak", Lines(8, false), 12, Shown(8)},
    {"NineLines", Lines(9, false), 13, Plus(Shown(8), ". . . . . . . . .")},
    {"NineLinesWithBreaks", Lines(9, true), 13, Plus(Shown(8), ". . . . . . . . .")},
    {"BreakOnlyAtTheEnd", "\\n", 5, {""}},
    {"FiftyLines", Lines(50, true), 13, Plus(Shown(8), ". . . . . . . . .")},
};

class ReportTest : public OutputTest,
                   public ::testing::WithParamInterface<std::tuple<ReportCase, Family>> {
 protected:
  void SetUp() override {
    LoadWithInterposers(std::get<1>(GetParam()));
    NumberedText(6);
    host.editor.MarkStream(1, 1, 3, 1);
  }
};

TEST_P(ReportTest, BoxShowsTheExitCodeAndTheFirstErrorLines) {
  const ReportCase& c = std::get<0>(GetParam());
  std::string before = host.editor.Joined();
  std::vector<farhost::EditorLine> marksBefore = host.editor.Lines();
  ProcessState state = CaptureState();

  Run(Vfilter("print \"output is not used\" eprint \"" + c.errorOutput + "\" exit 3"));

  ASSERT_EQ(host.messages.size(), 1u);
  const farhost::MessageShowing& box = host.messages[0];
  std::vector<std::string> expected{"Vantrel", "Exit code: 3", ""};
  expected.insert(expected.end(), c.between.begin(), c.between.end());
  expected.push_back("OK");
  EXPECT_EQ(box.items, expected);
  EXPECT_EQ(box.itemsNumber, c.items);
  EXPECT_EQ(box.flags, (DWORD)(FMSG_WARNING | FMSG_LEFTALIGN));
  EXPECT_EQ(box.helpTopic, "Vantrel");
  EXPECT_EQ(box.buttonsNumber, 1);
  // Nothing in the editor changed, and the block is still marked.
  EXPECT_EQ(host.editor.Joined(), before);
  EXPECT_EQ(host.editor.blockType(), BTYPE_STREAM);
  std::vector<farhost::EditorLine> marksAfter = host.editor.Lines();
  for (size_t i = 0; i < marksBefore.size(); i++) {
    EXPECT_EQ(marksAfter[i].selStart, marksBefore[i].selStart) << i;
    EXPECT_EQ(marksAfter[i].selEnd, marksBefore[i].selEnd) << i;
  }
  for (const auto& call : host.editor.calls)
    EXPECT_TRUE(call.command == ECTL_GETINFO || call.command == ECTL_GETSTRING) << call.command;
  ExpectStateRestored(state);
}

INSTANTIATE_TEST_SUITE_P(Table, ReportTest,
                         ::testing::Combine(::testing::ValuesIn(kReportCases),
                                            ::testing::Values(Family::NT, Family::Win9x)),
                         CaseFamilyName());

TEST_F(OutputTest, ExitCodeWithTheTopBitSetIsShownAsThirtyTwoBits) {
  LoadWithInterposers();
  host.editor.SetTextFromString("text");
  Run(Vfilter("crash"));
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].items[1], "Exit code: 3221225477");
}

TEST_F(OutputTest, ErrorOutputWithNulBytesNeverOverrunsTheCopy) {
  LoadWithInterposers();
  host.editor.SetTextFromString("text");
  // Eight NULs make eight lines out of eight bytes.
  Run(Vfilter("eprint \"\\0\\0\\0\\0\\0\\0\\0\\0\" exit 1"));
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_LE(host.messages[0].itemsNumber, 13);
  for (size_t i = 3; i + 1 < host.messages[0].items.size(); i++)
    EXPECT_TRUE(host.messages[0].items[i] == "" || host.messages[0].items[i][0] == '.');
}

}  // namespace
}  // namespace vtest
