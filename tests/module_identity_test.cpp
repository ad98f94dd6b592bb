// What a user sees after a run: a filter that copies its input must leave
// the text's lines as they were, whatever the block's shape, both with the
// project's own filter and with a program nobody here wrote (Wine's
// `cmd /c more`, which ends its output with a line break). And filters that
// change the lines put exactly their lines in place of the marked ones.
#include "module_fixture.h"

namespace vtest {
namespace {

enum class Shape { Stream, Column, Lines, FeedAll, Insert };

struct IdentityCase {
  const char* name;
  std::string text;
  Shape shape;
  int a, b, c, d;  // MarkStream(a,b,c,d), MarkColumn(a,b,c,d); the cursor line for FeedAll/Insert
  // Lines after the run; empty: the lines before it.
  std::vector<std::string> after;
};

const std::string kTwelve =
    "Notes for Saturday\r\nthe bakery closes at noon\r\n\r\nShopping list:\r\nmilk\r\nbread\r\n"
    "tomatoes\r\napples\r\ncoffee\r\nbutter\r\n\r\nthe end";

const IdentityCase kIdentityCases[] = {
    {"WholeLinesInMidText", kTwelve, Shape::Stream, 4, 0, 8, 0, {}},
    {"WholeLinesToTheEndOfATextEndingWithABreak", "one\r\ntwo\r\nthree\r\n", Shape::Stream, 1,
     0, 3, 0, {}},
    {"WholeLinesToTheEndOfATextWithoutABreak", "one\r\ntwo\r\nthree", Shape::Stream, 1, 0, 2, 5,
     {}},
    {"WholeLinesMarkedToTheirEnds", "one\r\ntwo\r\nthree", Shape::Lines, 1, 0, 0, 0, {}},
    {"MidLineToMidLine", kTwelve, Shape::Stream, 1, 4, 3, 8, {}},
    {"PartOfASingleLine", kTwelve, Shape::Stream, 1, 4, 1, 10, {}},
    {"ColumnBlockWithARowShorterThanItsLeftEdge", "abcdefgh\r\nab\r\n\r\nabcdefgh\r\nend",
     Shape::Column, 0, 3, 3, 6, {}},
    {"ColumnBlockReachingTheLastLine", "abcdefgh\r\nabcdefgh", Shape::Column, 0, 1, 2, 4, {}},
    {"FeedAllGivesTheLinesTwiceAndTheFinalEmptyLineOnce", "one\r\ntwo\r\n", Shape::FeedAll, 0,
     0, 0, 0, {"one", "two", "one", "two", ""}},
    {"InsertAddsExactlyTheOneLinePrinted", "one\r\ntwo\r\nthree", Shape::Insert, 1, 0, 0, 0,
     {"one", "Hello", "two", "three"}},
};

enum class Program { Vfilter, CmdMore };

std::string Command(Program program, Shape shape) {
  if (shape == Shape::Insert)
    return program == Program::Vfilter ? Vfilter("print \"Hello\\r\\n\"") : "cmd /c echo Hello";
  return program == Program::Vfilter ? Vfilter("cat") : "cmd /c more";
}

class IdentityTest
    : public ModuleTest,
      public ::testing::WithParamInterface<std::tuple<IdentityCase, Program, Family>> {
 protected:
  void SetUp() override { LoadModule(std::get<2>(GetParam())); }
};

TEST_P(IdentityTest, LinesComeBackAsTheyWere) {
  const IdentityCase& c = std::get<0>(GetParam());
  Program program = std::get<1>(GetParam());
  host.editor.SetTextFromString(c.text);
  std::vector<std::string> before = LineTexts();
  switch (c.shape) {
    case Shape::Stream: host.editor.MarkStream(c.a, c.b, c.c, c.d); break;
    case Shape::Column: host.editor.MarkColumn(c.a, c.b, c.c, c.d); break;
    case Shape::Lines:
      host.editor.MarkLines(BTYPE_STREAM, c.a,
                            std::vector<std::pair<int, int>>(before.size() - c.a, {0, -1}));
      break;
    case Shape::FeedAll:
    case Shape::Insert: host.editor.curLine = c.a; break;
  }
  ProcessState state = CaptureState();

  RunBounded(Command(program, c.shape), 60000, c.shape == Shape::FeedAll ? 1 : -1);

  EXPECT_TRUE(host.messages.empty()) << (host.messages.empty() ? "" : host.messages[0].items[1]);
  EXPECT_EQ(LineTexts(), c.after.empty() ? before : c.after);
  ExpectStateRestored(state);
}

std::string IdentityCaseName(
    const ::testing::TestParamInfo<std::tuple<IdentityCase, Program, Family>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" +
         (std::get<1>(info.param) == Program::Vfilter ? "vfilter" : "cmd") + "_" +
         FamilyName(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Shapes, IdentityTest,
                         ::testing::Combine(::testing::ValuesIn(kIdentityCases),
                                            ::testing::Values(Program::Vfilter, Program::CmdMore),
                                            ::testing::Values(Family::NT, Family::Win9x)),
                         IdentityCaseName);

// ---- filters that change the lines, over whole lines in mid-text

class ChangingFilterTest : public FamilyTest {
 protected:
  void SetUp() override {
    FamilyTest::SetUp();
    host.editor.SetTextFromString(kTwelve);
    before = LineTexts();
    // bread, tomatoes, apples: from the start of line 5 to the start of line 8.
    host.editor.MarkStream(5, 0, 8, 0);
  }

  // The lines before the block, `middle`, then the block's following lines.
  std::vector<std::string> Around(const std::vector<std::string>& middle) const {
    std::vector<std::string> out(before.begin(), before.begin() + 5);
    out.insert(out.end(), middle.begin(), middle.end());
    out.insert(out.end(), before.begin() + 8, before.end());
    return out;
  }

  std::vector<std::string> before;
};

TEST_P(ChangingFilterTest, SortGivesExactlyTheMarkedLinesSorted) {
  RunBounded(Vfilter("sort"), 60000);
  EXPECT_EQ(LineTexts(), Around({"apples", "bread", "tomatoes"}));
  EXPECT_EQ(host.editor.Line(8).eol, "\r\n");  // coffee, untouched
  EXPECT_TRUE(host.messages.empty());
}

TEST_P(ChangingFilterTest, MoreLinesOutThanIn) {
  RunBounded(Vfilter("drain print \"1\\r\\n2\\r\\n3\\r\\n4\\r\\n5\\r\\n\""), 60000);
  EXPECT_EQ(LineTexts(), Around({"1", "2", "3", "4", "5"}));
  EXPECT_EQ(host.editor.Line(10).eol, "\r\n");
}

TEST_P(ChangingFilterTest, FewerLinesOutThanIn) {
  RunBounded(Vfilter("drain print \"only\\r\\n\""), 60000);
  EXPECT_EQ(LineTexts(), Around({"only"}));
  EXPECT_EQ(host.editor.Line(6).eol, "\r\n");
}

TEST_P(ChangingFilterTest, RealProgramThatPicksLines) {
  // Wine's find prints the lines that hold the text, each with a line break.
  RunBounded("find \"o\"", 60000);
  EXPECT_EQ(LineTexts(), Around({"tomatoes"}));
  EXPECT_TRUE(host.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Families, ChangingFilterTest,
                         ::testing::Values(Family::NT, Family::Win9x), FamilyParamName);

}  // namespace
}  // namespace vtest
