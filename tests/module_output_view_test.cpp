// An output that is one long line, placed from a view of the output file:
// the text comes out as it does when the line is read, whatever ends the
// output, in each way the output is placed; output of more than one line,
// or with a NUL, goes the usual way; a view that cannot be had changes
// nothing the user sees.
#include "module_fixture.h"

namespace vtest {
namespace {

const int kLong = 1200000;  // beyond the length from which a view is taken

struct ViewCase {
  const char* name;
  std::string before, after;  // vfilter verbs around `longline kLong`
  std::vector<std::string> lines;  // the output's lines; a "Y" stands for the kLong y's
  bool viewed;
};

// "стр" in the OEM code page 866: the editor's own bytes beyond ASCII.
const std::string kCyrillic = "\xE1\xE2\xE0";

const ViewCase kViewCases[] = {
    {"NoBreak", "", "", {"Y"}, true},
    {"CrLf", "", "print \"\\r\\n\"", {"Y"}, true},
    {"Lf", "", "print \"\\n\"", {"Y"}, true},
    {"Cr", "", "print \"\\r\"", {"Y"}, true},
    // Bytes beyond ASCII go as they are: no code page is converted.
    {"Cyrillic", "print \"\\xE1\\xE2\\xE0\"", "print \"\\xE1\\r\\n\"",
     {kCyrillic + "Y\xE1"}, true},
    // The usual way: a NUL ends a line as a break does; another line after
    // or before the long one.
    {"NulAfter", "", "print \"\\0\"", {"Y"}, false},
    {"CrLfThenNul", "", "print \"\\r\\n\\0\"", {"Y", ""}, false},
    {"LineAfter", "", "print \"\\r\\nz\"", {"Y", "z"}, false},
    {"LineBefore", "print \"a\\r\\n\"", "", {"a", "Y"}, false},
};

enum class Placing { Insert, StreamBlock, ColumnBlock };
const char* const kPlacingNames[] = {"Insert", "StreamBlock", "ColumnBlock"};

class OutputViewTest
    : public ModuleTest,
      public ::testing::WithParamInterface<std::tuple<ViewCase, Placing, Family>> {
 protected:
  void SetUp() override { LoadModule(std::get<2>(GetParam())); }
};

TEST_P(OutputViewTest, TextIsAsWhenTheLineIsRead) {
  const ViewCase& c = std::get<0>(GetParam());
  const Placing placing = std::get<1>(GetParam());
  const std::string y(kLong, 'y');
  std::vector<std::string> out;
  for (std::string line : c.lines) {
    size_t at = line.find('Y');
    if (at != std::string::npos) line.replace(at, 1, y);
    out.push_back(line);
  }

  host.editor.record = false;
  host.editor.SetTextFromString("top\r\nabL1cd\r\nabL2cd\r\nbottom");
  std::vector<std::string> expected{"top"};
  switch (placing) {
    case Placing::Insert:
      // In front of the cursor line.
      host.editor.curLine = 3;
      expected.push_back("abL1cd");
      expected.push_back("abL2cd");
      expected.insert(expected.end(), out.begin(), out.end());
      break;
    case Placing::StreamBlock:
      // Both whole lines: the output's lines in their place.
      host.editor.MarkStream(1, 0, 3, 0);
      expected.insert(expected.end(), out.begin(), out.end());
      break;
    case Placing::ColumnBlock:
      // Columns 2 and 3: each output line between the parts kept; a block
      // line that no output line meets loses its marked part.
      host.editor.MarkColumn(1, 2, 2, 4);
      for (size_t i = 0; i < 2; i++) expected.push_back("ab" + (i < out.size() ? out[i] : "") + "cd");
      break;
  }
  expected.push_back("bottom");
  ProcessState state = CaptureState();

  RunBounded(Vfilter(c.before + " longline " + std::to_string(kLong) + " " + c.after), 60000);

  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(farhost::CallCount("MapViewOfFile"), c.viewed ? 1 : 0);
  std::vector<std::string> got = LineTexts();
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); i++) EXPECT_TRUE(got[i] == expected[i]) << "line " << i;
  ExpectStateRestored(state);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputViewTest,
    ::testing::Combine(::testing::ValuesIn(kViewCases),
                       ::testing::Values(Placing::Insert, Placing::StreamBlock,
                                         Placing::ColumnBlock),
                       ::testing::Values(Family::NT, Family::Win9x)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             kPlacingNames[static_cast<int>(std::get<1>(info.param))] + "_" +
             FamilyName(std::get<2>(info.param));
    });

// A real program's output: Wine's cmd types a file of one long line, with
// Cyrillic in it, as it stands.
using OutputViewRealProgramTest = FamilyTest;

TEST_P(OutputViewRealProgramTest, CmdTypeOfALongLine) {
  const std::string line = kCyrillic + std::string(kLong, 'y') + kCyrillic;
  const std::string path = ScratchFile("longline");
  {
    std::ofstream out(path, std::ios::binary);
    out << line << "\r\n";
  }
  host.editor.record = false;
  host.editor.SetTextFromString("top\r\nbottom");
  host.editor.curLine = 1;
  RunBounded("cmd /c type \"" + path + "\"", 60000);
  DeleteFileA(path.c_str());
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(farhost::CallCount("MapViewOfFile"), 1);
  ASSERT_EQ(host.editor.LineCount(), 3);
  EXPECT_TRUE(host.editor.Line(1).text == line);
  EXPECT_EQ(host.editor.Line(2).text, "bottom");
}

INSTANTIATE_TEST_SUITE_P(Families, OutputViewRealProgramTest,
                         ::testing::Values(Family::NT, Family::Win9x), FamilyParamName);

// The view cannot be had, or its mapping: the line is read as any other,
// with no box.
struct ViewFault {
  const char* name;
  const char* call;
};

using OutputViewFaultTest = CaseFamilyTest<ViewFault>;

TEST_P(OutputViewFaultTest, LineIsReadInstead) {
  host.editor.record = false;
  host.editor.SetTextFromString("top\r\nbottom");
  host.editor.curLine = 1;
  ProcessState state = CaptureState();
  farhost::FailCall(std::get<0>(GetParam()).call, 1, ERROR_NOT_ENOUGH_MEMORY);
  RunBounded(Vfilter("longline " + std::to_string(kLong) + " print \"\\r\\n\""), 60000);
  farhost::ClearFaults();
  EXPECT_TRUE(host.messages.empty());
  ASSERT_EQ(host.editor.LineCount(), 3);
  EXPECT_TRUE(host.editor.Line(1).text == std::string(kLong, 'y'));
  EXPECT_EQ(host.editor.Line(2).text, "bottom");
  ExpectStateRestored(state);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OutputViewFaultTest,
    ::testing::Combine(::testing::Values(ViewFault{"Mapping", "CreateFileMappingA"},
                                         ViewFault{"View", "MapViewOfFile"}),
                       ::testing::Values(Family::NT, Family::Win9x)),
    CaseFamilyName());

}  // namespace
}  // namespace vtest
