// Processes that flood the error output: the command and what it started
// writing without pause, the command ending while what it started goes on,
// and one endless error line. Esc must be taken, the run must end, and the
// box's memory must stay bounded, on both families. Every run is bounded.
#include "module_fixture.h"

namespace vtest {
namespace {

// Longer than any bound here, in small writes, so the pipe is never found
// empty; the writers end once the run has let go of the error pipe, since
// their writes then fail.
const char kFlood[] = "etrickle 2000000000 flood\\r\\n";

class FloodTest : public FamilyTest {
 protected:
  ConsoleStandIn console;
  std::vector<std::string> pidFiles;

  void SetUp() override {
    FamilyTest::SetUp();
    host.editor.SetTextFromString("alpha\r\nbravo\r\ncharlie");
    host.editor.MarkStream(0, 0, 2, 0);
  }
  void TearDown() override {
    for (const std::string& f : pidFiles) {
      DWORD pid = WaitForPid(f, 0);
      if (pid) EndProcess(pid);
      DeleteFileA(f.c_str());
    }
    FamilyTest::TearDown();
  }

  // A vfilter command line that first writes its process id into a file of
  // the test's own.
  std::string Tracked(const std::string& args) {
    pidFiles.push_back(ScratchFile("flood"));
    return Vfilter("pid \"" + pidFiles.back() + "\" " + args);
  }
  // vfilter arguments that start `args` as a process of its own.
  std::string Spawned(const std::string& args) { return "spawn \"" + Tracked(args) + "\" "; }

  DWORD Pid(size_t i) { return WaitForPid(pidFiles[i], 30000); }

  // The run's one box: the exit code, and one error line of 'y', cut to the
  // 64 KB that a row keeps.
  void ExpectOneLineOfYs(const std::string& exitCode) {
    ASSERT_EQ(host.messages.size(), 1u);
    const farhost::MessageShowing& box = host.messages[0];
    EXPECT_EQ(box.items[1], exitCode);
    ASSERT_EQ(box.items.size(), 5u);
    EXPECT_EQ(box.items[3], std::string(65536, 'y'));
  }
};

// The command and two processes it started flood the error output: Esc is
// still taken, and the run ends leaving the text as it was.
TEST_P(FloodTest, EscIsTakenWhileThreeProcessesFlood) {
  std::string before = host.editor.Joined();
  Answer(Tracked(Spawned(kFlood) + Spawned(kFlood) + kFlood));
  StartRun();
  for (size_t i = 0; i < 3; i++) ASSERT_NE(Pid(i), 0u) << "process " << i << " did not start";
  Sleep(500);  // the pipe is full by now

  ConsoleStandIn::PressEscape();
  FinishRun(20000, "a run flooded by three processes");

  EXPECT_TRUE(farhost::ConsoleInput().empty());
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(host.editor.Joined(), before);
  // What the stop did not end (on the 9x family, which has no jobs) goes
  // once the run has let go of the pipe.
  for (size_t i = 0; i < 3; i++) EXPECT_TRUE(ProcessEnds(Pid(i), 10000)) << "process " << i;
}

// The command ends and leaves two processes flooding: the run takes what
// the pipe holds and returns, and the box shows the first lines.
TEST_P(FloodTest, CommandThatEndsLeavingTwoFloodersDoesNotHoldTheRun) {
  std::string before = host.editor.Joined();
  ProcessState state = CaptureState();
  Answer(Tracked(Spawned(kFlood) + Spawned(kFlood) + "sleep 800 exit 3"));
  StartRun();
  FinishRun(20000, "a run whose command left two flooders");

  ASSERT_EQ(host.messages.size(), 1u);
  const farhost::MessageShowing& box = host.messages[0];
  ExpectProperBox(box);
  EXPECT_EQ(box.items[1], "Exit code: 3");
  EXPECT_EQ(box.items.size(), 13u);
  EXPECT_EQ(box.items[box.items.size() - 2], ". . . . . . . . .");
  EXPECT_EQ(host.editor.Joined(), before);
  for (size_t i = 0; i < 3; i++) EXPECT_TRUE(ProcessEnds(Pid(i), 10000)) << "process " << i;
  ExpectStateRestored(state, 10000);
}

// A process left behind writes one endless line with no break: the box
// keeps 64 KB of it and drops the rest, and the run ends.
TEST_P(FloodTest, EndlessErrorLineIsCutTo64Kilobytes) {
  Answer(Tracked(Spawned("erepeat 2000000000 y") + "sleep 300 exit 1"));
  StartRun();
  FinishRun(30000, "a run with an endless error line");

  ExpectOneLineOfYs("Exit code: 1");
  for (size_t i = 0; i < 2; i++) EXPECT_TRUE(ProcessEnds(Pid(i), 10000)) << "process " << i;
}

// A small block, which the run feeds without a writer, and a command that
// writes far more error output than the pipe holds before it ends: the run
// empties the pipe once its first wait for the command runs out, and the
// box shows the complaint's first line, cut to 64 KB.
TEST_P(FloodTest, ErrorOutputBeyondThePipeOverASmallBlockStillEnds) {
  std::string before = host.editor.Joined();
  ProcessState state = CaptureState();
  Answer(Vfilter("erepeat 1000000 y exit 2"));
  StartRun();
  FinishRun(30000, "a run whose command wrote 1 MB of error output");

  ExpectOneLineOfYs("Exit code: 2");
  EXPECT_EQ(host.editor.Joined(), before);
  ExpectStateRestored(state);
}

INSTANTIATE_TEST_SUITE_P(Families, FloodTest, ::testing::Values(Family::NT, Family::Win9x),
                         FamilyParamName);

// ---- an error pipe that is never found empty, through interposers of the
// test's own in front of the hooks: whatever the machine's speed, every look
// at the pipe finds more, as under writers that never pause.

void* g_prevPeek;
void* g_prevRead;
HANDLE volatile g_floodedPipe;  // the first handle the module peeks at: its error pipe
volatile LONG g_flooding;
volatile LONG g_floodOffset;
const char kFloodLine[] = "flood\r\n";

BOOL WINAPI EndlessPeek(HANDLE h, LPVOID buffer, DWORD size, LPDWORD read, LPDWORD available,
                        LPDWORD left) {
  if (g_flooding) {
    InterlockedCompareExchangePointer(const_cast<PVOID volatile*>(&g_floodedPipe), h, nullptr);
    if (h == g_floodedPipe) {
      if (read) *read = 0;
      if (available) *available = 4096;
      if (left) *left = 0;
      return TRUE;
    }
  }
  return reinterpret_cast<decltype(&PeekNamedPipe)>(g_prevPeek)(h, buffer, size, read, available,
                                                               left);
}

BOOL WINAPI EndlessRead(HANDLE h, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED ov) {
  if (g_flooding && h == g_floodedPipe) {
    LONG at = InterlockedExchangeAdd(&g_floodOffset, (LONG)size);
    char* out = static_cast<char*>(buffer);
    for (DWORD i = 0; i < size; i++) out[i] = kFloodLine[(at + i) % (sizeof(kFloodLine) - 1)];
    *got = size;
    return TRUE;
  }
  return reinterpret_cast<decltype(&ReadFile)>(g_prevRead)(h, buffer, size, got, ov);
}

class EndlessErrorPipeTest : public FloodTest {
 protected:
  void SetUp() override {
    FloodTest::SetUp();
    g_floodedPipe = nullptr;
    g_floodOffset = 0;
    g_prevPeek = farhost::PatchImport(host.module(), "KERNEL32.dll", "PeekNamedPipe",
                                      reinterpret_cast<void*>(&EndlessPeek));
    ASSERT_NE(g_prevPeek, nullptr);
    g_prevRead = farhost::PatchImport(host.module(), "KERNEL32.dll", "ReadFile",
                                      reinterpret_cast<void*>(&EndlessRead));
    ASSERT_NE(g_prevRead, nullptr);
    g_flooding = 1;
  }
  void TearDown() override {
    g_flooding = 0;
    FloodTest::TearDown();
  }
};

// Esc is taken although the drain never finds the pipe empty.
TEST_P(EndlessErrorPipeTest, EscIsTaken) {
  std::string before = host.editor.Joined();
  Answer(Vfilter("sleep 60000"));
  StartRun();
  Sleep(300);
  ConsoleStandIn::PressEscape();
  FinishRun(20000, "a run whose error pipe is never empty, stopped with Esc");
  EXPECT_NE(g_floodedPipe, nullptr);
  EXPECT_TRUE(farhost::ConsoleInput().empty());
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(host.editor.Joined(), before);
}

// The command ends: the run takes a bounded part of what keeps coming and
// returns with the box.
TEST_P(EndlessErrorPipeTest, EndedCommandDoesNotHoldTheRun) {
  std::string before = host.editor.Joined();
  Answer(Vfilter("exit 3"));
  StartRun();
  FinishRun(20000, "a run whose error pipe is never empty, after its command ended");
  ASSERT_EQ(host.messages.size(), 1u);
  const farhost::MessageShowing& box = host.messages[0];
  EXPECT_EQ(box.items[1], "Exit code: 3");
  EXPECT_EQ(box.items[3], "flood");
  EXPECT_EQ(box.items[box.items.size() - 2], ". . . . . . . . .");
  EXPECT_EQ(host.editor.Joined(), before);
}

INSTANTIATE_TEST_SUITE_P(Families, EndlessErrorPipeTest,
                         ::testing::Values(Family::NT, Family::Win9x), FamilyParamName);

}  // namespace
}  // namespace vtest
