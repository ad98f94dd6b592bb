// The stand-in editor: text in and out, the editor-control commands, the block
// marks following their lines, and the cost of many edits in one place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/editor.h"

using farhost::Editor;
using farhost::EditorLine;

namespace {

// Names each end-of-line for the dumps. An EOL other than the three standard ones is spelt byte by
// byte, so "\n\r" shows as "lfcr", and an empty EOL shows as nothing.
std::string EolName(const std::string& eol) {
  if (eol == "\r\n") return "crlf";
  if (eol == "\n") return "lf";
  if (eol == "\r") return "cr";
  std::string out;
  for (char c : eol) out += c == '\r' ? "cr" : c == '\n' ? "lf" : std::string(1, c);
  return out;
}

// What `show` makes of each line, blank-separated.
template <typename Show>
std::string EachLine(const Editor& e, Show show) {
  std::string out;
  for (int i = 0; i < e.LineCount(); ++i) {
    if (i) out += ' ';
    out += show(e.Line(i));
  }
  return out;
}

// "text{eol}" for each line.
std::string Dump(const Editor& e) {
  // Each line is its text followed by its EOL name in braces. A last line with no EOL shows as
  // "x{}", and an empty line ending in CR LF shows as "{crlf}".
  return EachLine(e, [](const EditorLine& l) { return l.text + "{" + EolName(l.eol) + "}"; });
}

// "(s,e)" for each line.
std::string DumpMarks(const Editor& e) {
  // An unmarked line shows as (-1,-1). An end of -1 means the mark runs to the line's end, as the
  // stream cases show.
  return EachLine(e, [](const EditorLine& l) {
    return "(" + std::to_string(l.selStart) + "," + std::to_string(l.selEnd) + ")";
  });
}

Editor Make(const std::string& text) {
  Editor e;
  // The text is split at every CR, LF or CR LF, as the round-trip cases check.
  e.SetTextFromString(text);
  return e;
}

EditorInfo Info(Editor& e) {
  EditorInfo ei;
  // Filled with a byte pattern first, so any field GETINFO leaves unwritten fails the field
  // checks.
  std::memset(&ei, 0x5A, sizeof ei);
  EXPECT_EQ(1, e.Control(ECTL_GETINFO, &ei));
  return ei;
}

int SetString(Editor& e, int n, const std::string& text, const char* eol) {
  // The length is passed explicitly, so text may hold NUL bytes.
  EditorSetString ss{n, text.data(), eol, static_cast<int>(text.size())};
  return e.Control(ECTL_SETSTRING, &ss);
}

// n letters, different for each seed.
std::string Pattern(size_t n, int seed) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (seed + i * 7) % 26);
  return s;
}

EditorGetString Get(Editor& e, int n) {
  // Only StringNumber is given; aggregate initialization zeroes every other field.
  EditorGetString gs{n};
  EXPECT_EQ(1, e.Control(ECTL_GETSTRING, &gs));
  return gs;
}

const size_t kMB = 1 << 20;

void SetCursor(Editor& e, int line, int pos) {
  // A -1 in the last four fields leaves tab position, top line, left position and overtype as they
  // were.
  EditorSetPosition sp{line, pos, -1, -1, -1, -1};
  ASSERT_EQ(1, e.Control(ECTL_SETPOSITION, &sp));
}

// ---- text in and out

struct RoundTripCase {
  const char* name;
  std::string text;
  std::string dump;
};

class TextRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(TextRoundTrip, SplitsKeepingEachEolAndJoinsBack) {
  // Splitting and then joining must give the text back byte for byte, NUL and high bytes included.
  Editor e = Make(GetParam().text);
  EXPECT_EQ(GetParam().dump, Dump(e));
  EXPECT_EQ(GetParam().text, e.Joined());
}

// "\r\r\n\n" splits into CR, CR LF and LF, because a CR right before an LF is taken together with
// it. A text that ends in a break also gets an empty last line with no EOL.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextRoundTrip,
    testing::Values(RoundTripCase{"Empty", "", "{}"},
                    RoundTripCase{"OneLine", "abc", "abc{}"},
                    RoundTripCase{"MixedEols", "a\r\nb\nc\rd", "a{crlf} b{lf} c{cr} d{}"},
                    RoundTripCase{"EndsInBreak", "a\n", "a{lf} {}"},
                    RoundTripCase{"CrBeforeCrLf", "\r\r\n\n", "{cr} {crlf} {lf} {}"},
                    RoundTripCase{"NulAndHighBytes", std::string("x\0y\xff\r\nz", 7),
                                  std::string("x\0y\xff{crlf} z{}", 14)}),
    [](const testing::TestParamInfo<RoundTripCase>& p) { return std::string(p.param.name); });

TEST(EditorText, JoinedWritesCrLfAfterAnInnerLineWithoutEol) {
  Editor e;
  // An inner line with an empty EOL still needs a break when joined, so it gets CR LF. The last
  // line adds no break. SetText with no lines still leaves one empty line.
  e.SetText({{"a", ""}, {"b", "\n"}, {"c", ""}});
  EXPECT_EQ("a\r\nb\nc", e.Joined());
  e.SetText({});
  EXPECT_EQ(1, e.LineCount());
  EXPECT_EQ("", e.Joined());
}

TEST(EditorText, SetTextIgnoresGivenMarksAndClearsTheBlock) {
  Editor e = Make("a\nb\nc");
  // Marks given with the lines are dropped; only the block commands mark lines.
  e.MarkStream(0, 0, 2, 1);
  e.SetText({{"x", "\n", 0, -1}, {"y", "", 0, 1}});
  EXPECT_EQ(BTYPE_NONE, e.blockType());
  EXPECT_EQ("(-1,-1) (-1,-1)", DumpMarks(e));
}

// ---- ECTL_GETSTRING / ECTL_SETSTRING

struct GetStringCase {
  int stringNumber;
  int result;
  std::string text;  // when result is 1
};

TEST(EditorGetString, ReadsByNumberOrCursorAndLeavesTheRecordAloneOutOfRange) {
  const GetStringCase cases[] = {
      {-1, 1, "two"}, {0, 1, "one"}, {2, 1, ""}, {3, 0, ""}, {-2, 0, ""}, {1000, 0, ""},
  };
  Editor e = Make("one\ntwo\r\n");
  e.curLine = 1;
  for (const GetStringCase& c : cases) {
    SCOPED_TRACE(c.stringNumber);
    EditorGetString gs;
    // Filled with a pattern so that the memcmp below shows a failed read writes nothing at all.
    std::memset(&gs, 0x5A, sizeof gs);
    gs.StringNumber = c.stringNumber;
    EditorGetString before = gs;
    ASSERT_EQ(c.result, e.Control(ECTL_GETSTRING, &gs));
    if (!c.result) {
      EXPECT_EQ(0, std::memcmp(&before, &gs, sizeof gs));
      continue;
    }
    EXPECT_EQ(c.text, std::string(gs.StringText, gs.StringLength));
    // No block is marked, so every line reads (-1,-1).
    EXPECT_EQ(-1, gs.SelStart);
    EXPECT_EQ(-1, gs.SelEnd);
  }
  EditorGetString gs{1};
  ASSERT_EQ(1, e.Control(ECTL_GETSTRING, &gs));
  EXPECT_STREQ("\r\n", gs.StringEOL);
  gs.StringNumber = 2;
  ASSERT_EQ(1, e.Control(ECTL_GETSTRING, &gs));
  EXPECT_STREQ("", gs.StringEOL);
}

TEST(EditorSetString, ReplacesTextAndEolKeepingMarks) {
  Editor e = Make("aaaa\nbbbb\ncccc");
  // SETSTRING changes only the text and the EOL. The stream marks from (0,2) to (2,1) stay with
  // their lines, as the mark dump below shows.
  e.MarkStream(0, 2, 2, 1);
  e.curLine = 2;
  const std::string withNul("x\0y", 3);
  EXPECT_EQ(1, SetString(e, 1, withNul, "\r"));
  EXPECT_EQ(1, SetString(e, -1, "z", nullptr));  // cursor line; eol kept
  EXPECT_EQ(1, SetString(e, 0, "", "\r\n"));
  EXPECT_EQ("{crlf} " + withNul + "{cr} z{}", Dump(e));
  EXPECT_EQ("(2,-1) (0,-1) (0,1)", DumpMarks(e));

  EditorGetString gs{1};
  ASSERT_EQ(1, e.Control(ECTL_GETSTRING, &gs));
  EXPECT_EQ(withNul, std::string(gs.StringText, gs.StringLength));
  EXPECT_EQ(0, gs.SelStart);
  EXPECT_EQ(-1, gs.SelEnd);

  EXPECT_EQ(0, SetString(e, 3, "out", "\n"));
  EXPECT_EQ(0, SetString(e, -2, "out", "\n"));
  EXPECT_EQ("{crlf} " + withNul + "{cr} z{}", Dump(e));
}

// ---- ECTL_INSERTSTRING

struct InsertCase {
  const char* text;
  int line, pos;
  const char* dump;  // after the insert
};

TEST(EditorInsertString, SplitsAtTheCursorOrOpensALineAboveAtColumnZero) {
  // The line keeps the text before the column, with CR LF if it had no EOL, and the rest moves to
  // a new line below with the old EOL. At column 0, an empty line opens above with that kept EOL
  // instead. In every case the cursor moves to column 0 of the next line.
  const InsertCase cases[] = {
      {"abcdef\nxyz", 0, 2, "ab{lf} cdef{lf} xyz{}"},
      {"abc", 0, 1, "a{crlf} bc{}"},                  // no eol: the kept part gets CR LF
      {"abc\nd", 0, 10, "abc{lf} {lf} d{}"},         // the position is clamped to the length
      {"a\rb", 1, 1, "a{cr} b{crlf} {}"},
      {"abc\r\n", 0, 0, "{crlf} abc{crlf} {}"},     // column 0: a new empty line above
      {"abc", 0, 0, "{crlf} abc{}"},
      {"x\ny\rz", 2, 0, "x{lf} y{cr} {crlf} z{}"},
      {"x\ny\rz", 1, 0, "x{lf} {cr} y{cr} z{}"},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.line) + "," + std::to_string(c.pos));
    Editor e = Make(c.text);
    e.curLine = c.line;
    e.curPos = c.pos;
    e.curTabPos = c.pos;
    int param = 0;
    EXPECT_EQ(1, e.Control(ECTL_INSERTSTRING, &param));
    EXPECT_EQ(c.dump, Dump(e));
    EXPECT_EQ(c.line + 1, e.curLine);
    EXPECT_EQ(0, e.curPos);
    EXPECT_EQ(0, e.curTabPos);
  }
}

TEST(EditorInsertString, MarksStayWithTheirLinesAndTheBlockStartFollows) {
  Editor e = Make("l0\nl1\nl2\nl3\nl4");
  e.MarkStream(1, 1, 3, 2);
  // A split inside the block: the cursor line keeps its marks, the new line has none.
  e.curLine = 2;
  e.curPos = 1;
  e.Control(ECTL_INSERTSTRING, nullptr);
  EXPECT_EQ("l0{lf} l1{lf} l{lf} 2{lf} l3{lf} l4{}", Dump(e));
  // The new line "2" sits inside the block but is unmarked, so an insert can leave an unmarked
  // line between marked ones.
  EXPECT_EQ("(-1,-1) (1,-1) (0,-1) (-1,-1) (0,2) (-1,-1)", DumpMarks(e));
  EXPECT_EQ(1, e.blockStartLine());
  // A split of the block's first line: inserted after it, the start stays.
  e.curLine = 1;
  e.curPos = 1;
  e.Control(ECTL_INSERTSTRING, nullptr);
  EXPECT_EQ(1, e.blockStartLine());
  EXPECT_EQ("(-1,-1) (1,-1) (-1,-1) (0,-1) (-1,-1) (0,2) (-1,-1)", DumpMarks(e));
  // Column 0 of the block's first line: the line moves down, and so does the start.
  e.curLine = 1;
  e.curPos = 0;
  e.Control(ECTL_INSERTSTRING, nullptr);
  EXPECT_EQ(2, e.blockStartLine());
  EXPECT_EQ("(-1,-1) (-1,-1) (1,-1) (-1,-1) (0,-1) (-1,-1) (0,2) (-1,-1)", DumpMarks(e));
  // GETINFO reports the same moved start.
  EXPECT_EQ(2, Info(e).BlockStartLine);
  // Below the block: nothing about it changes.
  e.curLine = 7;
  e.curPos = 0;
  e.Control(ECTL_INSERTSTRING, nullptr);
  EXPECT_EQ(2, e.blockStartLine());
  EXPECT_EQ("(-1,-1) (-1,-1) (1,-1) (-1,-1) (0,-1) (-1,-1) (0,2) (-1,-1) (-1,-1)", DumpMarks(e));
}

// ---- ECTL_DELETESTRING

struct DeleteCase {
  const char* text;
  int line;
  const char* dump;
  int cursorAfter;
};

TEST(EditorDeleteString, RemovesTheCursorLine) {
  const DeleteCase cases[] = {
      {"a\nb\nc", 1, "a{lf} c{}", 1},
      {"a\nb\nc", 0, "b{lf} c{}", 0},
      {"a\nb\nc", 2, "a{lf} b{lf}", 1},  // the last: the cursor goes to the new last line
      {"a\r\n", 1, "a{crlf}", 0},
      {"only", 0, "{}", 0},               // the only line: one empty line is left
  };
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " line " + std::to_string(c.line));
    Editor e = Make(c.text);
    e.curLine = c.line;
    EXPECT_EQ(1, e.Control(ECTL_DELETESTRING, nullptr));
    EXPECT_EQ(c.dump, Dump(e));
    EXPECT_EQ(c.cursorAfter, e.curLine);
  }
}

TEST(EditorDeleteString, MarksMoveUpWithTheirLinesAndTheBlockStartFollows) {
  Editor e = Make("l0\nl1\nl2\nl3\nl4\nl5");
  e.MarkColumn(2, 4, 1, 3);
  e.curLine = 0;
  e.Control(ECTL_DELETESTRING, nullptr);
  EXPECT_EQ(1, e.blockStartLine());
  EXPECT_EQ("(-1,-1) (1,3) (1,3) (1,3) (-1,-1)", DumpMarks(e));
  e.curLine = 4;  // after the block
  e.Control(ECTL_DELETESTRING, nullptr);
  EXPECT_EQ(1, e.blockStartLine());
  EXPECT_EQ("(-1,-1) (1,3) (1,3) (1,3)", DumpMarks(e));
  e.curLine = 1;  // the block's first line
  e.Control(ECTL_DELETESTRING, nullptr);
  // Deleting the block's first line leaves the start at 1, where the next marked line has moved
  // up.
  EXPECT_EQ(1, e.blockStartLine());
  // l0, l5 and l2 were deleted in that order.
  EXPECT_EQ("l1{lf} l3{lf} l4{lf}", Dump(e));
  EXPECT_EQ("(-1,-1) (1,3) (1,3)", DumpMarks(e));
}

// ---- ECTL_SETPOSITION / ECTL_GETINFO

TEST(EditorPosition, MinusOneLeavesAFieldAndTheLineIsClamped) {
  Editor e = Make("a\nb\nc");
  EditorSetPosition all{1, 5, 6, 7, 8, 1};
  ASSERT_EQ(1, e.Control(ECTL_SETPOSITION, &all));
  EditorInfo ei = Info(e);
  EXPECT_EQ(1, ei.CurLine);
  EXPECT_EQ(5, ei.CurPos);
  EXPECT_EQ(6, ei.CurTabPos);
  EXPECT_EQ(7, ei.TopScreenLine);
  EXPECT_EQ(8, ei.LeftPos);
  EXPECT_EQ(1, ei.Overtype);

  // A -1 in every field keeps all six values set by the call above.
  EditorSetPosition none{-1, -1, -1, -1, -1, -1};
  ASSERT_EQ(1, e.Control(ECTL_SETPOSITION, &none));
  ei = Info(e);
  EXPECT_EQ(1, ei.CurLine);
  EXPECT_EQ(5, ei.CurPos);
  EXPECT_EQ(6, ei.CurTabPos);
  EXPECT_EQ(7, ei.TopScreenLine);
  EXPECT_EQ(8, ei.LeftPos);
  EXPECT_EQ(1, ei.Overtype);

  // With three lines the line is clamped to 0 through 2: 99 and 3 give 2, and -5 gives 0.
  const std::pair<int, int> clamps[] = {{99, 2}, {3, 2}, {-5, 0}, {0, 0}, {2, 2}};
  for (auto [given, stored] : clamps) {
    EditorSetPosition sp{given, -1, -1, -1, -1, -1};
    ASSERT_EQ(1, e.Control(ECTL_SETPOSITION, &sp));
    EXPECT_EQ(stored, e.curLine) << given;
  }
}

TEST(EditorInfoRecord, FillsEveryField) {
  Editor e = Make("a\nb\nc\nd");
  e.curLine = 2;
  e.curPos = 3;
  e.curTabPos = 4;
  e.topScreenLine = 1;
  e.leftPos = 2;
  e.overtype = 1;
  // With no block, BlockStartLine reports this field instead of a real start.
  e.noBlockStartLine = 3;
  EditorInfo ei = Info(e);
  EXPECT_EQ(1, ei.EditorID);
  EXPECT_STREQ("sample.txt", ei.FileName);
  EXPECT_EQ(80, ei.WindowSizeX);
  EXPECT_EQ(25, ei.WindowSizeY);
  EXPECT_EQ(4, ei.TotalLines);
  EXPECT_EQ(2, ei.CurLine);
  EXPECT_EQ(3, ei.CurPos);
  EXPECT_EQ(4, ei.CurTabPos);
  EXPECT_EQ(1, ei.TopScreenLine);
  EXPECT_EQ(2, ei.LeftPos);
  EXPECT_EQ(1, ei.Overtype);
  EXPECT_EQ(BTYPE_NONE, ei.BlockType);
  EXPECT_EQ(3, ei.BlockStartLine);
  EXPECT_EQ(0, ei.AnsiMode);
  EXPECT_EQ(-1, ei.TableNum);
  EXPECT_EQ(0u, ei.Options);
  EXPECT_EQ(8, ei.TabSize);
  for (DWORD r : ei.Reserved) EXPECT_EQ(0u, r);

  e.MarkColumn(1, 2, 0, 1);
  ei = Info(e);
  EXPECT_EQ(BTYPE_COLUMN, ei.BlockType);
  EXPECT_EQ(1, ei.BlockStartLine);
}

// ---- blocks

struct StreamCase {
  int startLine, startPos, endLine, endPos;
  const char* marks;
};

TEST(EditorBlock, StreamMarksPerLine) {
  const StreamCase cases[] = {
      {1, 2, 3, 1, "(-1,-1) (2,-1) (0,-1) (0,1) (-1,-1)"},
      {0, 0, 2, 0, "(0,-1) (0,-1) (0,0) (-1,-1) (-1,-1)"},  // ends at column 0 of line 2
      {2, 1, 2, 3, "(-1,-1) (-1,-1) (1,3) (-1,-1) (-1,-1)"},
      {3, 1, 9, 2, "(-1,-1) (-1,-1) (-1,-1) (1,-1) (0,-1)"},  // runs past the text
  };
  for (const StreamCase& c : cases) {
    Editor e = Make("aaaa\nbbbb\ncccc\ndddd\neeee");
    e.MarkStream(c.startLine, c.startPos, c.endLine, c.endPos);
    EXPECT_EQ(c.marks, DumpMarks(e));
    EXPECT_EQ(BTYPE_STREAM, e.blockType());
    EXPECT_EQ(c.startLine, e.blockStartLine());
    EditorGetString gs{c.endLine < 5 ? c.endLine : 4};
    ASSERT_EQ(1, e.Control(ECTL_GETSTRING, &gs));
    EditorLine l = e.Line(gs.StringNumber);
    EXPECT_EQ(l.selStart, gs.SelStart);
    EXPECT_EQ(l.selEnd, gs.SelEnd);
  }
}

TEST(EditorBlock, ColumnMarksMayReachPastTheLine) {
  Editor e = Make("a\nbbbbbbbb\n\ncc");
  e.MarkColumn(1, 3, 2, 6);
  // A column block puts the same pair on each of its lines, even on the empty line and on "cc",
  // which are shorter than the columns.
  EXPECT_EQ("(-1,-1) (2,6) (2,6) (2,6)", DumpMarks(e));
  EXPECT_EQ(BTYPE_COLUMN, e.blockType());
}

TEST(EditorBlock, ANewBlockReplacesTheOld) {
  Editor e = Make("a\nb\nc\nd");
  e.MarkStream(0, 0, 3, 1);
  e.MarkColumn(2, 2, 0, 1);
  EXPECT_EQ("(-1,-1) (-1,-1) (0,1) (-1,-1)", DumpMarks(e));
}

struct SelectCase {
  EditorSelect sel;
  int result;
  int type;
  const char* marks;
};

TEST(EditorSelectCommand, MarksOrRemovesTheBlock) {
  const SelectCase cases[] = {
      {{BTYPE_COLUMN, 1, 1, 2, 2}, 1, BTYPE_COLUMN, "(-1,-1) (1,3) (1,3) (-1,-1)"},
      {{BTYPE_STREAM, 1, 1, 2, 3}, 1, BTYPE_STREAM, "(-1,-1) (1,-1) (0,-1) (0,2)"},
      {{BTYPE_STREAM, 0, 1, 0, 2}, 1, BTYPE_STREAM, "(1,-1) (0,0) (-1,-1) (-1,-1)"},
      {{BTYPE_STREAM, 2, 1, 3, 1}, 1, BTYPE_STREAM, "(-1,-1) (-1,-1) (1,3) (-1,-1)"},
      {{BTYPE_NONE, 0, 0, 0, 0}, 1, BTYPE_NONE, "(-1,-1) (-1,-1) (-1,-1) (-1,-1)"},
      {{BTYPE_STREAM, 4, 0, 1, 1}, 0, BTYPE_STREAM, "(0,-1) (0,-1) (0,-1) (0,1)"},
      {{BTYPE_COLUMN, 1, 0, 1, 0}, 0, BTYPE_STREAM, "(0,-1) (0,-1) (0,-1) (0,1)"},
      {{7, 1, 0, 1, 1}, 0, BTYPE_STREAM, "(0,-1) (0,-1) (0,-1) (0,1)"},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.sel.BlockType) + " " + std::to_string(c.sel.BlockStartLine));
    Editor e = Make("aaaa\nbbbb\ncccc\ndddd");
    e.MarkStream(0, 0, 3, 1);
    EditorSelect sel = c.sel;
    EXPECT_EQ(c.result, e.Control(ECTL_SELECT, &sel));
    EXPECT_EQ(c.type, e.blockType());
    EXPECT_EQ(c.marks, DumpMarks(e));
    if (c.result && c.type != BTYPE_NONE) {
      EXPECT_EQ(c.sel.BlockStartLine, e.blockStartLine());
    }
  }
}

TEST(EditorSelectCommand, RemovingTheBlockUnmarksEveryLineAndLaterBlocksStartClean) {
  Editor e = Make("a\nb\nc\nd\ne");
  e.MarkColumn(0, 4, 0, 1);
  EditorSelect none{BTYPE_NONE};
  ASSERT_EQ(1, e.Control(ECTL_SELECT, &none));
  EXPECT_EQ("(-1,-1) (-1,-1) (-1,-1) (-1,-1) (-1,-1)", DumpMarks(e));
  for (int i = 0; i < e.LineCount(); ++i) {
    EditorGetString gs{i};
    ASSERT_EQ(1, e.Control(ECTL_GETSTRING, &gs));
    EXPECT_EQ(-1, gs.SelStart);
    EXPECT_EQ(-1, gs.SelEnd);
  }
  // A later block marks only its own line; nothing from the removed block comes back.
  e.MarkStream(3, 0, 3, 1);
  EXPECT_EQ("(-1,-1) (-1,-1) (-1,-1) (0,1) (-1,-1)", DumpMarks(e));
}

// ---- other commands and the call record

TEST(EditorControl, OtherCommandsFailAndEveryCallIsRecorded) {
  Editor e = Make("one\ntwo");
  int dummy = 0;
  // DELETECHAR, INSERTTEXT and an unknown command number return 0, and GETINFO with a null record
  // fails too. All of them are still recorded.
  EXPECT_EQ(0, e.Control(ECTL_DELETECHAR, nullptr));
  EXPECT_EQ(0, e.Control(ECTL_INSERTTEXT, &dummy));
  EXPECT_EQ(0, e.Control(99, nullptr));
  EXPECT_EQ(0, e.Control(ECTL_GETINFO, nullptr));
  EditorGetString gs{1};
  e.Control(ECTL_GETSTRING, &gs);
  SetString(e, 0, "new", nullptr);
  SetString(e, 1, "x", "\n");
  EditorSetPosition sp{1, 2, 3, 4, 5, 0};
  e.Control(ECTL_SETPOSITION, &sp);
  EditorSelect sel{BTYPE_COLUMN, 0, 1, 1, 2};
  e.Control(ECTL_SELECT, &sel);

  // Nine records: the four failed calls count as well as the five that worked.
  ASSERT_EQ(9u, e.calls.size());
  EXPECT_EQ(ECTL_DELETECHAR, e.calls[0].command);
  EXPECT_EQ(0, e.calls[0].result);
  EXPECT_EQ(99, e.calls[2].command);
  EXPECT_TRUE(e.calls[3].paramNull);
  EXPECT_EQ(ECTL_GETSTRING, e.calls[4].command);
  EXPECT_EQ(1, e.calls[4].stringNumber);
  EXPECT_EQ(1, e.calls[4].result);
  EXPECT_EQ("new", e.calls[5].text);
  EXPECT_TRUE(e.calls[5].eolNull);
  EXPECT_EQ(0, e.calls[5].stringNumber);
  EXPECT_EQ("\n", e.calls[6].eol);
  EXPECT_FALSE(e.calls[6].eolNull);
  EXPECT_EQ(0, std::memcmp(&sp, &e.calls[7].pos, sizeof sp));
  // A call with no string number records -2, and a call other than SELECT records blockType -1.
  EXPECT_EQ(-2, e.calls[7].stringNumber);
  EXPECT_EQ(BTYPE_COLUMN, e.calls[8].blockType);
  EXPECT_EQ(2, e.calls[8].select.BlockHeight);
  EXPECT_EQ(-1, e.calls[4].blockType);

  // With recording off the call list stops growing, but callCount still counts each command.
  e.record = false;
  e.Control(ECTL_GETSTRING, &gs);
  e.Control(ECTL_INSERTSTRING, nullptr);
  EXPECT_EQ(9u, e.calls.size());
  EXPECT_EQ(2, e.callCount[ECTL_GETSTRING]);
  EXPECT_EQ(2, e.callCount[ECTL_SETSTRING]);
  EXPECT_EQ(1, e.callCount[ECTL_INSERTSTRING]);
  EXPECT_EQ(1, e.callCount[ECTL_DELETECHAR]);
  EXPECT_EQ(1, e.callCount[ECTL_GETINFO]);
}

// ---- the line store against a plain model

TEST(EditorLineStore, RandomEditsAgreeWithAPlainList) {
  // A fixed seed, so a failing step comes back the same on every run.
  std::mt19937 rng(12345);
  std::vector<std::pair<std::string, std::string>> model;  // text, eol
  std::string text;
  for (int i = 0; i < 50; ++i) text += "line" + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
  Editor e = Make(text);
  for (int i = 0; i < e.LineCount(); ++i) model.emplace_back(e.Line(i).text, e.Line(i).eol);
  e.record = false;

  int spot = 25;
  for (int step = 0; step < 20000; ++step) {
    int n = static_cast<int>(model.size());
    // Mostly near one spot, sometimes anywhere: the gap moves both ways.
    if (rng() % 50 == 0) spot = rng() % n;
    int line = (std::max)(0, (std::min)(n - 1, spot + static_cast<int>(rng() % 5) - 2));
    // op 0 to 3 inserts and 4 to 6 deletes. 7 to 9 set text: 7 with LF, 8 with a null EOL that
    // keeps the line's own, 9 with an empty EOL.
    int op = rng() % 10;
    e.curLine = line;
    if (op < 4) {
      int len = static_cast<int>(model[line].first.size());
      // pos may reach len+1, past the line's end. The editor clamps it, and so does the model
      // through p.
      int pos = rng() % (len + 2);
      e.curPos = pos;
      ASSERT_EQ(1, e.Control(ECTL_INSERTSTRING, nullptr));
      auto& cur = model[line];
      // The model follows the insert rule: the kept part takes CR LF when it had no EOL.
      std::string kept = cur.second.empty() ? "\r\n" : cur.second;
      int p = (std::min)(pos, len);
      if (p == 0) {
        // At column 0 the model gets an empty line above with the kept EOL, and the old line moves
        // down.
        model.insert(model.begin() + line, {"", kept});
      } else {
        std::pair<std::string, std::string> tail{cur.first.substr(p), cur.second};
        cur.first.resize(p);
        cur.second = kept;
        model.insert(model.begin() + line + 1, tail);
      }
      // After an insert the cursor is on the line below, so the spot follows it.
      spot = line + 1;
    } else if (op < 7) {
      ASSERT_EQ(1, e.Control(ECTL_DELETESTRING, nullptr));
      // Deleting the only line leaves one empty line with no EOL.
      if (n == 1)
        model[0] = {"", ""};
      else
        model.erase(model.begin() + line);
    } else {
      // Mostly short texts, some longer, now and then one past a quarter
      // chunk, and pieces of the line's own text as GETSTRING handed it out.
      const char* eol = op == 7 ? "\n" : op == 8 ? nullptr : "";
      int kind = rng() % 100;
      std::string t;
      if (kind < 15 && !model[line].first.empty()) {
        EditorGetString gs{line};
        ASSERT_EQ(1, e.Control(ECTL_GETSTRING, &gs));
        int off = rng() % gs.StringLength;
        int len = rng() % (gs.StringLength - off + 1);
        t = model[line].first.substr(off, len);
        // The source points into the very line being replaced, so SETSTRING must read it before
        // writing. The model's slice was taken before the call.
        EditorSetString ss{line, gs.StringText + off, eol, len};
        ASSERT_EQ(1, e.Control(ECTL_SETSTRING, &ss));
      } else {
        if (kind < 35)
          t = Pattern(rng() % 3000, static_cast<char>(step));
        else if (kind == 99 && rng() % 4 == 0)
          t = Pattern(262144 + rng() % 4096, static_cast<char>(step));
        else
          t = "s" + std::to_string(step);
        ASSERT_EQ(1, SetString(e, line, t, eol));
      }
      model[line].first = t;
      // A null EOL leaves the model's EOL as it was.
      if (eol) model[line].second = eol;
    }
    if (step % 997 == 0 || step == 19999) {
      ASSERT_EQ(static_cast<int>(model.size()), e.LineCount()) << step;
      for (int i = 0; i < e.LineCount(); ++i) {
        EditorGetString gs{i};
        ASSERT_EQ(1, e.Control(ECTL_GETSTRING, &gs));
        ASSERT_EQ(model[i].first, std::string(gs.StringText, gs.StringLength)) << step << " " << i;
        // Each text handed out has a NUL right after its length.
        ASSERT_EQ('\0', gs.StringText[gs.StringLength]) << step << " " << i;
        ASSERT_EQ(model[i].second, gs.StringEOL) << step << " " << i;
      }
    }
  }
}

// ---- the line store: texts in shared chunks, long ones in blocks of their own

TEST(EditorLineStore, ALineTakesTextsOfAnySizeInTurn) {
  // Longer, shorter, empty, past a quarter chunk, a little shorter (kept in
  // its block), short again, past a whole chunk, and back.
  const size_t sizes[] = {10, 100, 5, 0, 7, 300000, 200000, 60, 3 * kMB, 0, kMB, 12};
  Editor e = Make("top\nmiddle\nbottom");
  int seed = 0;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string t = Pattern(size, seed++);
    ASSERT_EQ(1, SetString(e, 1, t, nullptr));
    EditorGetString gs = Get(e, 1);
    ASSERT_EQ(t, std::string(gs.StringText, gs.StringLength));
    EXPECT_EQ('\0', gs.StringText[gs.StringLength]);
    EXPECT_EQ("top\n" + t + "\nbottom", e.Joined());
    // What earlier texts took is given back: at most this one and a chunk.
    EXPECT_LT(e.HeldBytes(), size + 2 * kMB);
  }
}

struct OwnTextCase {
  const char* name;
  size_t before;  // the line's size
  size_t before2; // then this size, from the same text, so room is left over
  size_t off, len;
};

TEST(EditorLineStore, ALineSetFromItsOwnTextReadsItBeforeWriting) {
  const OwnTextCase cases[] = {
      {"Prefix", 50, 50, 0, 20},
      {"Suffix", 50, 50, 30, 20},
      {"Middle", 50, 50, 10, 30},
      {"Whole", 50, 50, 0, 50},
      {"InSlack", 90, 50, 5, 40},
      {"LongSuffixInPlace", 400000, 400000, 100000, 300000},
      {"LongToShort", 400000, 400000, 123, 77},
  };
  for (const OwnTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    Editor e = Make("a\nb\nc");
    const std::string full = Pattern(c.before, 3);
    ASSERT_EQ(1, SetString(e, 1, full, nullptr));
    const std::string text = full.substr(0, c.before2);
    ASSERT_EQ(1, SetString(e, 1, text, nullptr));
    EditorGetString gs = Get(e, 1);
    // The source is a slice of the line's own current text. In InSlack the line was first 90 bytes
    // and then cut to 50, so room is left after the text.
    EditorSetString ss{1, gs.StringText + c.off, nullptr, static_cast<int>(c.len)};
    ASSERT_EQ(1, e.Control(ECTL_SETSTRING, &ss));
    gs = Get(e, 1);
    EXPECT_EQ(text.substr(c.off, c.len), std::string(gs.StringText, gs.StringLength));
    EXPECT_EQ('\0', gs.StringText[gs.StringLength]);
    EXPECT_EQ("a\n" + text.substr(c.off, c.len) + "\nc", e.Joined());
  }
}

TEST(EditorLineStore, SplitsOfALongLineKeepBothParts) {
  const size_t kLong = 400000;
  // Position kLong splits at the very end, which leaves the second part empty.
  const size_t positions[] = {1, 10, kLong / 2, kLong - 10, kLong};
  const std::string line = Pattern(kLong, 5);
  for (size_t pos : positions) {
    SCOPED_TRACE(pos);
    Editor e = Make("x\n" + line + "\ny");
    SetCursor(e, 1, static_cast<int>(pos));
    ASSERT_EQ(1, e.Control(ECTL_INSERTSTRING, nullptr));
    ASSERT_EQ(4, e.LineCount());
    for (int i : {1, 2}) {
      EditorGetString gs = Get(e, i);
      EXPECT_EQ(i == 1 ? line.substr(0, pos) : line.substr(pos),
                std::string(gs.StringText, gs.StringLength));
      EXPECT_EQ('\0', gs.StringText[gs.StringLength]);
    }
    EXPECT_EQ("x\n" + line.substr(0, pos) + "\n" + line.substr(pos) + "\ny", e.Joined());
    // The long line's room is not held twice: the store stays under the line's size plus 2 MB.
    EXPECT_LT(e.HeldBytes(), kLong + 2 * kMB);
  }
}

TEST(EditorLineStore, UntouchedLinesStayPutWhileAllOthersAreReplacedAgainAndAgain) {
  const int kLines = 100000, kKept = 1000;
  std::string text;
  for (int i = 0; i < kLines; ++i) text += Pattern(40, i) + "\n";
  Editor e = Make(text);
  e.record = false;
  // The first 1000 lines are never written. Their addresses and bytes are taken here and checked
  // after 99000 other lines have been rewritten eight times.
  std::vector<const char*> where;
  std::vector<std::string> what;
  for (int i = 0; i < kKept; ++i) {
    EditorGetString gs = Get(e, i);
    where.push_back(gs.StringText);
    what.emplace_back(gs.StringText, gs.StringLength);
  }
  // Each longer size moves every replaced line to new chunks, so the old
  // ones empty; the shorter ones are written in place.
  const size_t sizes[] = {20, 50, 80, 110, 140, 30, 170, 60};
  const size_t rows = (kLines + 1) * 24;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    for (int i = kKept; i < kLines; ++i) ASSERT_EQ(1, SetString(e, i, Pattern(size, i), "\n"));
    for (int i : {kKept, kLines / 2, kLines - 1}) {
      EditorGetString gs = Get(e, i);
      ASSERT_EQ(Pattern(size, i), std::string(gs.StringText, gs.StringLength));
    }
    // The text now, the longest text before it, a chunk being filled and one
    // kept for the untouched lines.
    EXPECT_LE(e.HeldBytes(), kLines * (170 + 1) + kLines * (size + 1) + 2 * kMB + 2 * rows);
  }
  for (int i = 0; i < kKept; ++i) {
    MEMORY_BASIC_INFORMATION info{};
    // VirtualQuery shows that the page under each kept text is still committed, so its chunk was
    // not released while the others emptied.
    ASSERT_NE(0u, VirtualQuery(where[i], &info, sizeof info)) << i;
    ASSERT_EQ(static_cast<DWORD>(MEM_COMMIT), info.State) << i;
    EditorGetString gs = Get(e, i);
    ASSERT_EQ(where[i], gs.StringText) << i;
    ASSERT_EQ(what[i], std::string(where[i], what[i].size())) << i;
  }
  // A new text gives back everything the old one held.
  e.SetTextFromString("small");
  // After the text is replaced, less than 1 MB plus a page is held.
  EXPECT_LT(e.HeldBytes(), kMB + 4096);
}

TEST(EditorLineStore, RoomOfLinesShrunkFarIsGivenBackWhenTheyMove) {
  // Eight lines of 200000 bytes fill two chunks; shrunk to 10 bytes they keep
  // only part of their room; grown again they move, and the chunk left empty goes.
  const int kLines = 8;
  std::string text;
  for (int i = 0; i < kLines; ++i) text += Pattern(200000, i) + "\n";
  Editor e = Make(text);
  for (size_t size : {10, 100000}) {
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(1, SetString(e, i, Pattern(size, i), "\n"));
  }
  for (int i = 0; i < kLines; ++i) {
    EditorGetString gs = Get(e, i);
    ASSERT_EQ(Pattern(100000, i), std::string(gs.StringText, gs.StringLength));
  }
  // Eight lines of 100000 bytes make 800000 bytes of text. The bound leaves room for up to two
  // chunks and 1024 bytes more, but no more.
  EXPECT_LE(e.HeldBytes(), 2 * kMB + 1024);
}

TEST(EditorCopies, ACopyHoldsItsOwnLinesAndMarks) {
  Editor a = Make("one\ntwo\r\nthree");
  ASSERT_EQ(1, SetString(a, 2, Pattern(300000, 1), nullptr));
  a.MarkStream(0, 1, 1, 2);
  const std::string text = a.Joined(), marks = DumpMarks(a);

  // Copy construction, copy assignment and move construction each give an editor with lines of its
  // own. Its text sits at different addresses, and edits to it leave `a` as it was.
  Editor b(a);
  Editor c;
  c = b;
  Editor d(std::move(c));
  for (Editor* x : {&b, &d}) {
    EXPECT_EQ(text, x->Joined());
    EXPECT_EQ(marks, DumpMarks(*x));
    EXPECT_NE(Get(a, 0).StringText, Get(*x, 0).StringText);
    ASSERT_EQ(1, SetString(*x, 0, "changed", nullptr));
    ASSERT_EQ(1, SetString(*x, 2, "short", nullptr));
    x->curLine = 1;
    ASSERT_EQ(1, x->Control(ECTL_DELETESTRING, nullptr));
  }
  EXPECT_EQ(text, a.Joined());
  EXPECT_EQ(marks, DumpMarks(a));
  // Assignment onto an editor that already holds lines replaces them with `a`'s.
  b = a;  // over lines of its own
  EXPECT_EQ(text, b.Joined());
}

// ---- scale: a million lines, a million inserts and sets in one place

TEST(EditorScale, AMillionEditsInOnePlaceOfAMillionLines) {
  const int kLines = 1000000;
  std::string text;
  text.reserve(kLines * 10);
  // A million lines "L<i>" with CR LF; the final break adds an empty last line.
  for (int i = 0; i < kLines; ++i) text += "L" + std::to_string(i) + "\r\n";
  Editor e = Make(text);  // kLines lines and a last empty one
  ASSERT_EQ(kLines + 1, e.LineCount());
  e.record = false;

  const int at = kLines / 2;
  // With the cursor at column 0, each insert opens an empty line above and moves the cursor down
  // one, so curLine - 1 is always the newest line.
  SetCursor(e, at, 0);
  for (int i = 0; i < kLines; ++i) {
    // A new empty line opens above the cursor line; the cursor stays on the old line.
    ASSERT_EQ(1, e.Control(ECTL_INSERTSTRING, nullptr));
    std::string t = "N" + std::to_string(i);
    ASSERT_EQ(1, SetString(e, e.curLine - 1, t, "\n"));
  }
  ASSERT_EQ(2 * kLines + 1, e.LineCount());
  EXPECT_EQ(at + kLines, e.curLine);
  for (int i : {0, 1, 12345, kLines - 1}) {
    EditorGetString gs{at + i};
    ASSERT_EQ(1, e.Control(ECTL_GETSTRING, &gs));
    EXPECT_EQ("N" + std::to_string(i), std::string(gs.StringText, gs.StringLength));
    EXPECT_STREQ("\n", gs.StringEOL);
  }
  // The lines around the inserts are the old ones: "L499999" right above them and "L500000" right
  // below.
  EXPECT_EQ("L" + std::to_string(at - 1), e.Line(at - 1).text);
  EXPECT_EQ("L" + std::to_string(at), e.Line(at + kLines).text);

  // And all of them deleted again from the same place.
  SetCursor(e, at, 0);
  // Each delete removes the cursor line, and the next inserted line moves up into its place. After
  // a million deletes the text is back byte for byte.
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(1, e.Control(ECTL_DELETESTRING, nullptr));
  EXPECT_EQ(text, e.Joined());
  EXPECT_EQ(kLines, e.callCount[ECTL_INSERTSTRING]);
  EXPECT_EQ(kLines, e.callCount[ECTL_SETSTRING]);
  EXPECT_EQ(kLines, e.callCount[ECTL_DELETESTRING]);
  // The time is only printed for reading by eye; no limit is checked.
  std::printf("[ scale    ] %d inserts, sets and deletes: %.3f s inside EditorControl\n", kLines,
              e.controlSeconds);
}

}  // namespace
