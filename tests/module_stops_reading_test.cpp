// A command that reads none, some or all of its input and then ends: the
// feed ends quietly and the exit code alone decides the outcome, whatever
// the timing of the exit against the feed's writes, on both families, with
// or without threads of the run's own.
#include "module_fixture.h"

namespace vtest {
namespace {

// "строка" in the OEM code page 866: the fed text is Cyrillic.
const std::string kLineWord = "\xE1\xE2\xE0\xAE\xAA\xA0";

// A stream block of whole lines, `lines` of 24 bytes each with their CR LF,
// and one line after it that stays.
std::string BlockText(int lines) {
  std::string text;
  char number[16];
  for (int i = 0; i < lines; i++) {
    snprintf(number, sizeof number, " %05d x ", i);
    text += kLineWord + number + "end\r\n";
  }
  return text + "after";
}

struct Reader {
  const char* name;
  std::string args;  // vfilter verbs before the output and the exit
  int exitCode;
};

// Every command writes "Hello" and exits with its code; they differ in how
// much they read and when they end against the feed's first writes (at
// once, or after 20, 60 or 150 ms).
const Reader kReaders[] = {
    {"ReadsNothing", "", 0},
    {"ReadsNothingEndsAfter20ms", "sleep 20", 3},
    {"ReadsOneLineEndsAfter60ms", "readn 24 sleep 60", 0},
    {"ReadsOneLine", "readn 24", 3},
    {"ReadsPart", "readn 3000", 0},
    {"ReadsPartEndsAfter150ms", "readn 3000 sleep 150", 3},
    {"ReadsAll", "drain", 0},
    {"ReadsAllFails", "drain", 3},
};

// Small: two lines. Large: more than the input pipe holds (4 KB).
const int kSizes[] = {2, 2000};

class StopsReadingTest
    : public ModuleTest,
      public ::testing::WithParamInterface<std::tuple<Reader, int, Family>> {
 protected:
  void SetUp() override { LoadModule(std::get<2>(GetParam())); }
};

TEST_P(StopsReadingTest, EveryRepetitionGivesTheSameOutcome) {
  const Reader& r = std::get<0>(GetParam());
  const int lines = std::get<1>(GetParam());
  const std::string text = BlockText(lines);
  const std::string command =
      Vfilter(r.args + " print Hello exit " + std::to_string(r.exitCode));
  const std::string expected = r.exitCode == 0 ? "Hello\r\nafter" : text;
  // Taken after the first run: the process's first run opens handles of
  // the system's own that stay.
  ProcessState state;

  std::vector<std::string> firstBox;
  for (int rep = 0; rep < 20; rep++) {
    if (rep == 1) state = CaptureState();
    SCOPED_TRACE("repetition " + std::to_string(rep));
    host.editor.SetTextFromString(text);
    host.editor.MarkStream(0, 0, lines, 0);
    host.messages.clear();
    RunBounded(command, 30000);
    ASSERT_EQ(host.editor.Joined(), expected);
    if (r.exitCode == 0) {
      ASSERT_TRUE(host.messages.empty()) << host.messages[0].items[1];
      continue;
    }
    ASSERT_EQ(host.messages.size(), 1u);
    if (rep == 0) {
      firstBox = host.messages[0].items;
      ASSERT_GE(firstBox.size(), 2u);
      EXPECT_EQ(firstBox[1], "Exit code: 3");
    }
    ASSERT_EQ(host.messages[0].items, firstBox);
  }
  ExpectStateRestored(state);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopsReadingTest,
    ::testing::Combine(::testing::ValuesIn(kReaders), ::testing::ValuesIn(kSizes),
                       ::testing::Values(Family::NT, Family::Win9x)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             (std::get<1>(info.param) > 100 ? "Large" : "Small") + "_" +
             FamilyName(std::get<2>(info.param));
    });

// ---- real programs that nobody here wrote

using RealProgramTest = FamilyTest;

// Wine's cmd reads none of its input: the block becomes its line every time.
TEST_P(RealProgramTest, EchoReplacesTheBlockEveryTime) {
  struct Size {
    int lines, reps;
  };
  for (Size size : {Size{5, 10}, Size{100000, 4}}) {
    const std::string text = BlockText(size.lines);
    for (int rep = 0; rep < size.reps; rep++) {
      SCOPED_TRACE(std::to_string(size.lines) + " lines, repetition " + std::to_string(rep));
      host.editor.record = false;
      host.editor.SetTextFromString(text);
      host.editor.MarkStream(0, 0, size.lines, 0);
      host.messages.clear();
      RunBounded("cmd /c echo Hello", 60000);
      ASSERT_TRUE(host.messages.empty()) << host.messages[0].items[1];
      ASSERT_EQ(host.editor.Joined(), "Hello\r\nafter");
    }
  }
}

// Wine's find reads all of its input and keeps the lines that hold the text.
TEST_P(RealProgramTest, FindKeepsTheLinesThatHoldTheText) {
  std::string text = kLineWord + " one\r\n" + kLineWord + " x two\r\n" + kLineWord +
                     " three\r\nx four " + kLineWord + "\r\nafter x";
  for (int rep = 0; rep < 5; rep++) {
    SCOPED_TRACE("repetition " + std::to_string(rep));
    host.editor.SetTextFromString(text);
    host.editor.MarkStream(0, 0, 4, 0);
    host.messages.clear();
    RunBounded("find \"x\"", 60000);
    ASSERT_TRUE(host.messages.empty()) << host.messages[0].items[1];
    ASSERT_EQ(host.editor.Joined(),
              kLineWord + " x two\r\nx four " + kLineWord + "\r\nafter x");
  }
}

INSTANTIATE_TEST_SUITE_P(Families, RealProgramTest, ::testing::Values(Family::NT, Family::Win9x),
                         FamilyParamName);

// ---- without threads of the run's own

// Which of the run's threads cannot be had: none of them (the host's thread
// makes the writes itself), or only the error drain, which a write that has
// waited asks for (the writer waits in the write, and the run gives up its
// copy of the input's reading end instead). Either way a command that stops
// reading and ends later must still end the run: its input breaks when it
// ends, and the rest of the text is not fed.
struct ThreadFault {
  const char* name;
  int nth;  // the CreateThread call that fails, counted on every thread; 0: every one
};

class ThreadlessTest : public CaseFamilyTest<ThreadFault> {
 protected:
  void FailThreads() {
    farhost::FailCallOnAnyThread("CreateThread", std::get<0>(GetParam()).nth,
                                 ERROR_NOT_ENOUGH_MEMORY);
  }
};

TEST_P(ThreadlessTest, ACommandThatStopsReadingStillEndsTheRun) {
  BigBlock(2);
  ProcessState state = CaptureState();
  FailThreads();
  RunBounded(Vfilter("readn 10 sleep 1500 print done exit 0"), 30000);
  farhost::ClearFaults();
  // Both threads were asked for: the writer first, then the drain, when the
  // write had waited (or at once, when the writer could not be had).
  EXPECT_EQ(farhost::CallCount("CreateThread"), 2);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(LineTexts(), (std::vector<std::string>{"done", "tail"}));
  ExpectStateRestored(state);
}

// The same with a failing command: its box, and the text as it was.
TEST_P(ThreadlessTest, AFailingCommandThatStopsReading) {
  BigBlock(2);
  std::vector<std::string> before = LineTexts();
  FailThreads();
  RunBounded(Vfilter("readn 10 sleep 300 eprint \"no more\" exit 3"), 30000);
  farhost::ClearFaults();
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].items,
            (std::vector<std::string>{"Vantrel", "Exit code: 3", "", "no more", "OK"}));
  EXPECT_EQ(LineTexts(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ThreadlessTest,
    ::testing::Combine(::testing::Values(ThreadFault{"NoThreads", 0},
                                         ThreadFault{"WriterWithoutDrain", 2}),
                       ::testing::Values(Family::NT, Family::Win9x)),
    CaseFamilyName());

}  // namespace
}  // namespace vtest
