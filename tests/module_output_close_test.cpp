// The last close of the temporary output file, which deletes it, is made on
// a thread whose start routine is the module's CloseHandle import when the
// output is large: the run returns without waiting for the deletion, the
// file still goes, also when the module is unloaded meanwhile, and without
// a thread the file is closed before the run returns. A small output's file
// is closed before the run returns, with no thread.
#include <atomic>

#include "module_fixture.h"

namespace vtest {
namespace {

const char kText[] = "one\r\ntwo\r\nthree\r\nfour";

// Output past the size from which the deletion is left to a thread of its
// own (8 MB): 9,000,000 bytes of 62-byte lines after the block's.
const char kLarge[] = " bulk 9000000";
const int kLargeLines = (9000000 + 61) / 62;

// The text after `upper kLarge` over the block: the block upper-cased, the
// large output's lines after it, then the last line.
bool UpperThenLarge(const farhost::Editor& editor) {
  if (editor.LineCount() != 4 + kLargeLines) return false;
  if (editor.Line(0).text != "one" || editor.Line(1).text != "TWO" ||
      editor.Line(2).text != "THREE" || editor.Line(3 + kLargeLines).text != "four")
    return false;
  return editor.Line(3).text == std::string(60, 'x');
}

// Interposers of the test's own, in front of the hooks: they note the
// thread started on the close, can refuse it, and hold its close until the
// gate opens.
struct CloserWatch {
  static inline void* prevClose = nullptr;
  static inline void* prevCreateThread = nullptr;
  static inline HANDLE gate = nullptr;  // not set: the closing thread's close waits
  static inline bool refuseThread = false;
  static inline std::atomic<int> closers{0};         // threads asked for to close
  static inline std::atomic<bool> idGiven{true};     // each asked for with a place for its id
  static inline std::atomic<HANDLE> handedOver{nullptr};  // the handle given to that thread
  static inline std::atomic<DWORD> closedOn{0};      // the thread that closed it
  static inline std::atomic<DWORD> handedOverOn{0};  // the thread that handed it over
  static inline std::atomic<int> laterFileCloses{0};  // files closed there after that

  static void Install(HMODULE module, HANDLE gateEvent) {
    gate = gateEvent;
    refuseThread = false;
    closers = 0;
    idGiven = true;
    handedOver = nullptr;
    closedOn = 0;
    handedOverOn = 0;
    laterFileCloses = 0;
    prevClose = farhost::PatchImport(module, "KERNEL32.dll", "CloseHandle",
                                     reinterpret_cast<void*>(&Close));
    prevCreateThread = farhost::PatchImport(module, "KERNEL32.dll", "CreateThread",
                                            reinterpret_cast<void*>(&Start));
  }

  static BOOL WINAPI Close(HANDLE h) {
    if (GetCurrentThreadId() == handedOverOn.load()) {
      DWORD error = GetLastError();
      if (GetFileType(h) == FILE_TYPE_DISK) laterFileCloses++;
      SetLastError(error);
    }
    if (h != nullptr && h == handedOver.load()) {
      handedOver = nullptr;
      WaitForSingleObject(gate, 20000);
      closedOn = GetCurrentThreadId();
    }
    return reinterpret_cast<decltype(&CloseHandle)>(prevClose)(h);
  }

  // A thread whose start routine is what the module's CloseHandle import
  // holds, this test's Close, is the closing one.
  static HANDLE WINAPI Start(LPSECURITY_ATTRIBUTES sa, SIZE_T stack,
                             LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags,
                             LPDWORD id) {
    if (reinterpret_cast<void*>(start) == reinterpret_cast<void*>(&Close)) {
      closers++;
      if (id == nullptr) idGiven = false;
      if (refuseThread) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      handedOver = static_cast<HANDLE>(param);
      handedOverOn = GetCurrentThreadId();
    }
    return reinterpret_cast<decltype(&CreateThread)>(prevCreateThread)(sa, stack, start, param,
                                                                       flags, id);
  }
};

class OutputCloseTest : public FamilyTest {
 protected:
  HANDLE gate = nullptr;

  void SetUp() override {
    FamilyTest::SetUp();
    gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(gate, nullptr);
    CloserWatch::Install(host.module(), gate);
    ASSERT_NE(CloserWatch::prevClose, nullptr);
    ASSERT_NE(CloserWatch::prevCreateThread, nullptr);
    host.editor.SetTextFromString(kText);
    host.editor.MarkStream(1, 0, 3, 0);
  }

  void TearDown() override {
    if (gate) SetEvent(gate);
    // The closing thread's close, when held, ends before the census of
    // the next test.
    NewTempFiles({});
    FamilyTest::TearDown();
    if (gate) CloseHandle(gate);
  }

  // Files of the run's own: there right after the run, until they go.
  static size_t FilesNow(const ProcessState& state) {
    return NewTempFiles(state.tempFiles, 0).size();
  }
};

// The run returns while the last close is held: the file is still there,
// so its deletion was not on the run's path; the run closed no handle on
// the file after handing that one over. Once the close is let go, the file
// goes, and nothing of the run stays. The hooks, and so the 9x family's
// stand-in, see that close.
TEST_P(OutputCloseTest, LastCloseIsMadeOnAThreadOfItsOwnAfterTheRunReturns) {
  ProcessState state = CaptureState();
  int threads = ThreadCount();
  RunBounded(Vfilter(std::string("upper") + kLarge), 60000);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_TRUE(UpperThenLarge(host.editor));
  EXPECT_EQ(CloserWatch::closers.load(), 1);
  EXPECT_TRUE(CloserWatch::idGiven.load());
  EXPECT_EQ(CloserWatch::laterFileCloses.load(), 0);
  EXPECT_EQ(FilesNow(state), 1u);
  EXPECT_EQ(CloserWatch::closedOn.load(), 0u);

  SetEvent(gate);
  ExpectStateRestored(state);
  EXPECT_NE(CloserWatch::closedOn.load(), 0u);
  EXPECT_NE(CloserWatch::closedOn.load(), GetCurrentThreadId());
  EXPECT_EQ(ThreadCountOnceAtMost(threads), threads);
}

// The host unloads the module right after the run, before the last close:
// no code of the module runs on the closing thread, which closes the file
// and ends all the same.
TEST_P(OutputCloseTest, FileGoesAlthoughTheModuleIsUnloadedRightAfterTheRun) {
  BigBlock(4);
  ProcessState state = CaptureState();
  int threads = ThreadCount();
  RunBounded(Vfilter(std::string("cat") + kLarge), 120000);
  host.Unload();
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(FilesNow(state), 1u);

  SetEvent(gate);
  ExpectStateRestored(state);
  EXPECT_NE(CloserWatch::closedOn.load(), 0u);
  EXPECT_EQ(ThreadCountOnceAtMost(threads), threads);
}

// The host loads the module again at once, while the last run's close is
// still held, and runs it through Wine's own `cmd /c more`: the new run
// comes out right, and both files go.
TEST_P(OutputCloseTest, ModuleLoadedAgainAtOnceRunsAgain) {
  ProcessState state = CaptureState();
  RunBounded(Vfilter(std::string("upper") + kLarge), 60000);
  EXPECT_TRUE(UpperThenLarge(host.editor));
  host.Unload();
  ASSERT_TRUE(host.Load(farhost::Host::DefaultDllPath())) << host.lastError;

  host.editor.SetTextFromString("alpha\r\nbravo\r\ncharlie\r\ndelta");
  host.editor.MarkStream(1, 0, 3, 0);
  RunBounded("cmd /c more", 60000);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(host.editor.Joined(), "alpha\r\nbravo\r\ncharlie\r\ndelta");
  EXPECT_EQ(CloserWatch::closers.load(), 1);  // the new module's close is not watched

  SetEvent(gate);
  ExpectStateRestored(state);
  EXPECT_NE(CloserWatch::closedOn.load(), 0u);
}

// No thread can be had for the close: the run closes the file itself, so
// it has gone when the run returns.
TEST_P(OutputCloseTest, WithoutAThreadTheFileIsClosedBeforeTheRunReturns) {
  CloserWatch::refuseThread = true;
  ProcessState state = CaptureState();
  RunBounded(Vfilter(std::string("upper") + kLarge), 60000);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_TRUE(UpperThenLarge(host.editor));
  EXPECT_EQ(CloserWatch::closers.load(), 1);
  EXPECT_EQ(FilesNow(state), 0u);
  ExpectStateRestored(state, 0);
}

// A small output's file costs less to delete than a thread to start: it
// is closed before the run returns, with no thread asked for.
TEST_P(OutputCloseTest, SmallOutputIsClosedBeforeTheRunReturns) {
  ProcessState state = CaptureState();
  int threads = ThreadCount();
  RunBounded(Vfilter("upper"), 60000);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(host.editor.Joined(), "one\r\nTWO\r\nTHREE\r\nfour");
  EXPECT_EQ(CloserWatch::closers.load(), 0);
  EXPECT_EQ(FilesNow(state), 0u);
  ExpectStateRestored(state, 0);
  EXPECT_EQ(ThreadCountOnceAtMost(threads), threads);
}

// Output the merge did not read, a failing command's, has no known size:
// its file goes on a thread of its own.
TEST_P(OutputCloseTest, OutputOfAFailingCommandIsClosedOnAThread) {
  ProcessState state = CaptureState();
  RunBounded(Vfilter("print out exit 3"), 60000);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.editor.Joined(), kText);
  EXPECT_EQ(CloserWatch::closers.load(), 1);
  SetEvent(gate);
  ExpectStateRestored(state);
}

INSTANTIATE_TEST_SUITE_P(Families, OutputCloseTest,
                         ::testing::Values(Family::NT, Family::Win9x), FamilyParamName);

}  // namespace
}  // namespace vtest
