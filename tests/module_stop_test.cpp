// Esc stops a running command: the notice while it runs, the key taken from
// the console's input and no other, the command (and on the NT family what
// it started) ended, and the run leaving everything as it was before it.
// Every run goes on a thread of its own with a bound on its time; keys are
// pressed into the stand-in console from the test's thread.
#include "module_fixture.h"

namespace vtest {
namespace {

using farhost::ClearFaults;
using farhost::FailCallOnAnyThread;

const char kText[] = "alpha\r\nbravo charlie\r\ndelta\r\necho";

// A never-ending command long past every bound here that still ends by
// itself, should a test fail to stop it.
const char kForever[] = "sleep 120000";

// The text after `sleep ... print x` has run on the block of kText.
const std::vector<std::string> kRanToEnd = {"alpha", "bravo x", "ta", "echo"};

// What a run that shows no result must leave as it found it.
struct EditorView {
  std::string text;
  std::vector<std::pair<int, int>> marks;
  int blockType, blockStartLine, curLine, curPos, topScreenLine, leftPos;
};

EditorView ViewOf(const farhost::Editor& e) {
  EditorView v;
  v.text = e.Joined();
  for (const farhost::EditorLine& l : e.Lines()) v.marks.push_back({l.selStart, l.selEnd});
  v.blockType = e.blockType();
  v.blockStartLine = e.blockStartLine();
  v.curLine = e.curLine;
  v.curPos = e.curPos;
  v.topScreenLine = e.topScreenLine;
  v.leftPos = e.leftPos;
  return v;
}

void ExpectSameView(const EditorView& a, const EditorView& b) {
  EXPECT_EQ(a.text, b.text);
  EXPECT_EQ(a.marks, b.marks);
  EXPECT_EQ(a.blockType, b.blockType);
  EXPECT_EQ(a.blockStartLine, b.blockStartLine);
  EXPECT_EQ(a.curLine, b.curLine);
  EXPECT_EQ(a.curPos, b.curPos);
  EXPECT_EQ(a.topScreenLine, b.topScreenLine);
  EXPECT_EQ(a.leftPos, b.leftPos);
}

std::vector<std::string> KeysLeft() {
  std::vector<std::string> keys;
  for (const INPUT_RECORD& r : farhost::ConsoleInput()) {
    if (r.EventType != KEY_EVENT) continue;
    keys.push_back(std::to_string(r.Event.KeyEvent.wVirtualKeyCode) +
                   (r.Event.KeyEvent.bKeyDown ? "v" : "^"));
  }
  return keys;
}

// The seconds a notice says the command has run; -1 when it says no such thing.
int SecondsShown(const farhost::MessageShowing& notice) {
  const std::string label = "Seconds running: ";
  if (notice.items.size() < 3 || notice.items[2].compare(0, label.size(), label) != 0) return -1;
  std::string number = notice.items[2].substr(label.size());
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return -1;
  return atoi(number.c_str());
}

// The system takes a few handles of its own (registry keys) the first time a
// job ends a process in a program, and keeps them. One stopped run on the NT
// family before any test, so that no census takes them for a run's.
class FirstStop : public ::testing::Environment {
 public:
  void SetUp() override {
    PrivateTempFolder temp("warm");
    ConsoleStandIn console;
    farhost::Host host;
    farhost::RemoveSyscallHooks();
    farhost::SetFamily(Family::NT);
    host.beforeStartup = [](HMODULE m) { farhost::InstallSyscallHooks(m); };
    if (!host.Load(farhost::Host::DefaultDllPath())) return;
    host.editor.SetTextFromString("x");
    ConsoleStandIn::PressEscape();
    farhost::DialogAnswer answer;
    answer.command = Vfilter("sleep 3000");  // ends by itself, should the stop fail
    host.answers.push_back(answer);
    host.OpenPlugin(OPEN_EDITOR, 0);
    host.Unload();
    farhost::RemoveSyscallHooks();
  }
};

const ::testing::Environment* const kFirstStop =
    ::testing::AddGlobalTestEnvironment(new FirstStop);

class StopTest : public FamilyTest {
 protected:
  ConsoleStandIn console;
  std::string pidFile = ScratchFile("pid");

  void SetUp() override {
    FamilyTest::SetUp();
    host.editor.SetTextFromString(kText);
    host.editor.MarkStream(1, 6, 2, 3);
    host.editor.curLine = 3;
    host.editor.curPos = 2;
    host.editor.topScreenLine = 1;
    host.editor.leftPos = 4;
  }
  void TearDown() override {
    ClearFaults();
    DeleteFileA(pidFile.c_str());
    FamilyTest::TearDown();
  }

  // Starts `args` through vfilter, which first writes its process id; the
  // id once the command runs.
  DWORD StartCommand(const std::string& args) {
    Answer(Vfilter("pid \"" + pidFile + "\" " + args));
    StartRun();
    DWORD pid = WaitForPid(pidFile, 30000);
    EXPECT_NE(pid, 0u) << "the command did not start";
    return pid;
  }
};

// Esc while the run waits for a command that never ends: the command is
// gone, the text, the block, the cursor and the view are as they were, no
// box, nothing of the run is left; the next run works and its dialog still
// holds the stopped command.
TEST_P(StopTest, EscDuringTheWaitEndsTheRunAndLeavesEverythingAsItWas) {
  EditorView before = ViewOf(host.editor);
  ProcessState state = CaptureState();
  int threads = ThreadCount();

  DWORD pid = StartCommand(kForever);
  Sleep(200);
  ConsoleStandIn::PressEscape();
  EXPECT_EQ(FinishRun(30000, "a run stopped in its wait"), -1);

  EXPECT_TRUE(ProcessEnds(pid, 10000));
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(host.wrongThreadCalls.load(), 0);
  EXPECT_TRUE(KeysLeft().empty()) << "the Esc presses stayed in the console's input";
  ExpectSameView(ViewOf(host.editor), before);
  ExpectStateRestored(state);
  EXPECT_EQ(ThreadCount(), threads);

  std::string stopped = Vfilter("pid \"" + pidFile + "\" " + kForever);
  Run(Vfilter("upper"));
  ASSERT_EQ(host.dialogs.size(), 2u);
  EXPECT_EQ(std::string(host.dialogs[1].items[2].Data), stopped);
  EXPECT_EQ(host.histories["Vantrel"].front(), stopped);
  EXPECT_EQ(LineTexts(), (std::vector<std::string>{"alpha", "bravo CHARLIE", "DELta", "echo"}));
}

// A 50 MB block into a command that never reads and never ends: the feed
// waits in a write when Esc comes, and the run still ends at once.
TEST_P(StopTest, EscDuringABlockedFeedEndsTheRun) {
  BigBlock(50);
  int lines = host.editor.LineCount();
  ProcessState state = CaptureState();

  DWORD pid = StartCommand(kForever);
  Sleep(500);  // the pipe is full by now
  DWORD pressed = GetTickCount();
  ConsoleStandIn::PressEscape();
  FinishRun(60000, "a run stopped in its feed");
  printf("blocked feed (%s): run ended %lu ms after Esc\n", FamilyName(GetParam()),
         GetTickCount() - pressed);

  EXPECT_TRUE(ProcessEnds(pid, 10000));
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(host.editor.LineCount(), lines);
  EXPECT_EQ(host.editor.blockType(), BTYPE_STREAM);
  ExpectStateRestored(state);
}

// What the command started: ended with it on the NT family (a job); on the
// 9x family, which has no jobs, the command alone ends, and the run with it.
TEST_P(StopTest, EscEndsWhatTheCommandStartedWhereThereAreJobs) {
  ProcessState state = CaptureState();
  std::string grandchildPid = ScratchFile("grandchild");

  DWORD pid = StartCommand("spawn \"" + Vfilter("pid \"" + grandchildPid + "\" " + kForever) +
                           "\" " + kForever);
  DWORD grandchild = WaitForPid(grandchildPid, 30000);
  ASSERT_NE(grandchild, 0u);
  ConsoleStandIn::PressEscape();
  FinishRun(30000, "a run whose command started another");

  EXPECT_TRUE(ProcessEnds(pid, 10000));
  if (GetParam() == Family::NT) {
    EXPECT_TRUE(ProcessEnds(grandchild, 10000));
  } else {
    EXPECT_FALSE(ProcessEnds(grandchild, 0));
    EndProcess(grandchild);
  }
  EXPECT_TRUE(host.messages.empty());
  // The leftover held the output file open until it went.
  ExpectStateRestored(state, 10000);
  DeleteFileA(grandchildPid.c_str());
}

// A run that is not stopped ends nothing: a program the command left
// running on purpose goes on.
TEST_P(StopTest, ARunNotStoppedEndsNothingTheCommandLeftRunning) {
  std::string leftPid = ScratchFile("left");
  Answer(Vfilter("spawn \"" + Vfilter("pid \"" + leftPid + "\" sleep 5000") + "\" print x"));
  StartRun();
  FinishRun(30000, "a run leaving a program behind");
  DWORD left = WaitForPid(leftPid, 30000);
  ASSERT_NE(left, 0u);
  EXPECT_FALSE(ProcessEnds(left, 0));
  EndProcess(left);
  EXPECT_EQ(LineTexts(), kRanToEnd);
  DeleteFileA(leftPid.c_str());
}

// Only Esc is taken: keys pressed before and after it stay, in order, for
// the host; without Esc every key stays and the run goes as usual.
TEST_P(StopTest, OnlyEscIsTakenFromTheConsole) {
  ConsoleStandIn::Press('A', 'a');
  ConsoleStandIn::PressEscape();
  ConsoleStandIn::Press('B', 'b');
  EditorView before = ViewOf(host.editor);
  Answer(Vfilter(kForever));
  StartRun();
  FinishRun(30000, "a run with Esc among other keys");
  ExpectSameView(ViewOf(host.editor), before);
  EXPECT_EQ(KeysLeft(), (std::vector<std::string>{"65v", "65^", "66v", "66^"}));

  ConsoleStandIn::Press(VK_RETURN, '\r');
  Run(Vfilter("upper"));
  EXPECT_EQ(LineTexts(), (std::vector<std::string>{"alpha", "bravo CHARLIE", "DELta", "echo"}));
  EXPECT_EQ(KeysLeft(), (std::vector<std::string>{"65v", "65^", "66v", "66^", "13v", "13^"}));
}

// Esc behind many records: 150 key presses typed during the run, or 300
// mouse moves over the window. Esc is still taken and the command stopped;
// the keys stay for the host in their order (mouse records may go).
struct QueuedRecords {
  const char* name;
  bool keys;  // key presses; else mouse moves
};

class QueuedRecordsTest : public CaseFamilyTest<QueuedRecords> {
 protected:
  ConsoleStandIn console;
  void SetUp() override {
    CaseFamilyTest::SetUp();
    host.editor.SetTextFromString(kText);
    host.editor.MarkStream(1, 6, 2, 3);
  }
};

TEST_P(QueuedRecordsTest, EscBehindThemIsTaken) {
  const QueuedRecords c = std::get<0>(GetParam());
  EditorView before = ViewOf(host.editor);
  std::vector<std::string> keys;
  for (int i = 0; i < 150; i++) {
    if (c.keys) {
      // Cyrillic letters as the console hands them in the OEM code page.
      char ch = (char)(0xA0 + i % 32);
      ConsoleStandIn::Press((WORD)('A' + i % 26), ch);
      keys.push_back(std::to_string('A' + i % 26) + "v");
      keys.push_back(std::to_string('A' + i % 26) + "^");
    } else {
      for (int k = 0; k < 2; k++) {
        INPUT_RECORD r = {};
        r.EventType = MOUSE_EVENT;
        r.Event.MouseEvent.dwMousePosition = {(SHORT)(i % 80), (SHORT)k};
        r.Event.MouseEvent.dwEventFlags = MOUSE_MOVED;
        farhost::PushConsoleInput(r);
      }
    }
  }
  ConsoleStandIn::PressEscape();
  Answer(Vfilter(kForever));
  StartRun();
  FinishRun(30000, std::string("a run with Esc behind 300 records: ") + c.name);

  ExpectSameView(ViewOf(host.editor), before);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(KeysLeft(), keys);
  if (c.keys) {
    std::vector<INPUT_RECORD> left = farhost::ConsoleInput();
    ASSERT_EQ(left.size(), 300u);
    EXPECT_EQ((unsigned char)left[0].Event.KeyEvent.uChar.AsciiChar, 0xA0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, QueuedRecordsTest,
    ::testing::Combine(::testing::Values(QueuedRecords{"KeyPresses", true},
                                         QueuedRecords{"MouseMoves", false}),
                       ::testing::Values(Family::NT, Family::Win9x)),
    CaseFamilyName());

// The notice: none for a run under a second, nor for one stopped within
// it; then once a second, with the command line and the time it has run,
// and the line about Esc. Esc pressed once it shows stops the command.
TEST_P(StopTest, NoticeShowsOnlyOnceTheCommandHasRunForASecond) {
  Run(Vfilter("print x"));
  EXPECT_TRUE(host.notices.empty());

  host.editor.SetTextFromString(kText);
  ConsoleStandIn::PressEscape();
  Answer(Vfilter(kForever));
  StartRun();
  FinishRun(30000, "a run stopped at once");
  EXPECT_TRUE(host.notices.empty());

  EditorView before = ViewOf(host.editor);
  host.onNotice = [](const farhost::MessageShowing&) { ConsoleStandIn::PressEscape(); };
  std::string command = Vfilter(kForever);
  Answer(command);
  StartRun();
  DWORD elapsed = 0;
  FinishRun(30000, "a run stopped after its notice", &elapsed);
  host.onNotice = nullptr;

  ASSERT_GE(host.notices.size(), 1u);
  const farhost::MessageShowing& notice = host.notices[0];
  EXPECT_EQ(notice.buttonsNumber, 0);
  EXPECT_EQ(notice.flags & ~(DWORD)FMSG_KEEPBACKGROUND, 0u);
  std::string running = "Running: " + command;
  if (running.size() > 64) running = running.substr(0, 61) + "...";
  ASSERT_EQ(notice.items.size(), 4u);
  EXPECT_EQ(notice.items[0], "Vantrel");
  EXPECT_EQ(notice.items[1], running);
  EXPECT_GE(SecondsShown(notice), 1);
  EXPECT_EQ(notice.items[3], "Press Esc to stop the command");
  EXPECT_GE(elapsed, 1000u);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(host.wrongThreadCalls.load(), 0);
  ExpectSameView(ViewOf(host.editor), before);
}

// Later notices are drawn over the first, each second, while the command
// runs; the run of a command that ends by itself then merges as usual.
TEST_P(StopTest, NoticeIsRefreshedEverySecond) {
  Run(Vfilter("sleep 2600 print x"));
  ASSERT_GE(host.notices.size(), 2u);
  EXPECT_GE(SecondsShown(host.notices[0]), 1);
  EXPECT_GT(SecondsShown(host.notices[1]), SecondsShown(host.notices[0]));
  EXPECT_EQ(host.notices[1].flags, (DWORD)FMSG_KEEPBACKGROUND);
  EXPECT_EQ(LineTexts(), kRanToEnd);
  EXPECT_TRUE(host.messages.empty());
}

// A command that works a while before it reads: once the block is larger
// than the pipe holds, the feed waits in a write, and the notice still comes
// a second after the start and every second after, from the host's thread.
// The command then reads the block whole.
class NoticeDuringTheFeedTest : public CaseFamilyTest<int> {
 protected:
  ConsoleStandIn console;
};

TEST_P(NoticeDuringTheFeedTest, NoticeComesEverySecondWhateverTheFeedIsDoing) {
  const int lines = std::get<0>(GetParam());
  std::string text;
  for (int i = 0; i < lines; i++) text += "line " + std::to_string(i) + " of the block\r\n";
  text += "after";
  host.editor.record = false;
  host.editor.SetTextFromString(text);
  host.editor.MarkStream(0, 0, lines, 0);
  const std::vector<std::string> before = LineTexts();

  DWORD firstNotice = 0;
  host.onNotice = [&firstNotice](const farhost::MessageShowing&) {
    if (!firstNotice) firstNotice = GetTickCount();
  };
  Answer(Vfilter("sleep 3000 cat"));
  StartRun();
  DWORD started = running.started;
  FinishRun(60000, "a run whose command reads late");
  host.onNotice = nullptr;
  printf("%d lines (%s): first notice %lu ms after the start, %u notices\n", lines,
         FamilyName(std::get<1>(GetParam())), firstNotice ? firstNotice - started : 0,
         (unsigned)host.notices.size());

  ASSERT_GE(host.notices.size(), 2u);
  EXPECT_GE(SecondsShown(host.notices[0]), 1);
  EXPECT_LE(SecondsShown(host.notices[0]), 2);
  EXPECT_GT(SecondsShown(host.notices[1]), SecondsShown(host.notices[0]));
  EXPECT_EQ(host.wrongThreadCalls.load(), 0);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(LineTexts(), before);
}

INSTANTIATE_TEST_SUITE_P(Blocks, NoticeDuringTheFeedTest,
                         ::testing::Combine(::testing::Values(60, 200, 20000),
                                            ::testing::Values(Family::NT, Family::Win9x)),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) + "_lines_" +
                                  FamilyName(std::get<1>(info.param));
                         });

// The console's own wait failing, through an interposer of the test's in
// front of the hooks: a fault on WaitForSingleObject cannot be aimed at one
// handle. `g_consoleWaitFailures` failures to come; -1: every one.
HANDLE g_consoleHandle;
void* g_prevWait;
volatile LONG g_consoleWaitFailures;

DWORD WINAPI FailingConsoleWait(HANDLE h, DWORD ms) {
  if (h == g_consoleHandle && g_consoleWaitFailures != 0) {
    if (g_consoleWaitFailures > 0) InterlockedDecrement(&g_consoleWaitFailures);
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return reinterpret_cast<decltype(&WaitForSingleObject)>(g_prevWait)(h, ms);
}

// A look that fails once is made again and Esc still stops the command; a
// console that can never be waited on is never read, and the command runs
// to its end with Esc left in the input.
TEST_P(StopTest, AConsoleThatCannotBeWaitedOnIsLookedAtAgain) {
  g_consoleHandle = console.handle();
  g_prevWait = farhost::PatchImport(host.module(), "KERNEL32.dll", "WaitForSingleObject",
                                    reinterpret_cast<void*>(&FailingConsoleWait));
  ASSERT_NE(g_prevWait, nullptr);
  EditorView before = ViewOf(host.editor);

  g_consoleWaitFailures = 1;
  ConsoleStandIn::PressEscape();
  Answer(Vfilter("sleep 3000 print x"));
  StartRun();
  FinishRun(30000, "a stop after a failed look at the console");
  ExpectSameView(ViewOf(host.editor), before);
  EXPECT_TRUE(KeysLeft().empty());

  g_consoleWaitFailures = -1;
  ConsoleStandIn::PressEscape();
  Answer(Vfilter("sleep 1500 print x"));
  StartRun();
  FinishRun(30000, "a run whose console cannot be waited on");
  g_consoleWaitFailures = 0;
  EXPECT_EQ(LineTexts(), kRanToEnd);
  EXPECT_EQ(KeysLeft(), (std::vector<std::string>{"27v", "27^"}));
  EXPECT_TRUE(host.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Families, StopTest, ::testing::Values(Family::NT, Family::Win9x),
                         FamilyParamName);

// With no console at hand the run is as it always was, with the notice but
// without its line about Esc, and no key is looked for.
TEST_F(ModuleTest, WithoutAConsoleTheNoticeDoesNotOfferEsc) {
  LoadModule(Family::NT);
  ConsoleStandIn notAConsole(false);
  host.editor.SetTextFromString("one\r\ntwo");
  host.editor.curLine = 1;
  Run(Vfilter("sleep 1300 print x"));
  ASSERT_GE(host.notices.size(), 1u);
  EXPECT_EQ(host.notices[0].items.size(), 3u);
  EXPECT_EQ(farhost::CallCount("PeekConsoleInputA"), 0);
  EXPECT_EQ(LineTexts(), (std::vector<std::string>{"one", "x", "two"}));
}

// ---- failing system calls on the way to a stop

enum class Outcome {
  Stopped,     // the text as it was, no box
  RanToEnd,    // the key was never seen: the command's output is merged
  StopFailed,  // one box; the command ran to its end, and the text stays
  NotStarted,  // one box; the command never ran
};

struct StopFault {
  const char* call;
  const char* alsoFailing;  // a second call failing every time, or null
  int nth;                  // 0: every call
  DWORD error;
  Outcome nt, win9x;
};

// The command prints x and ends after 3 s unless stopped; Esc is pressed
// before the run, after a key that must stay.
const StopFault kStopFaults[] = {
    // The key watch: a look that fails once is made again; one that always
    // fails sees nothing, and the command runs to its end.
    {"GetNumberOfConsoleInputEvents", nullptr, 1, ERROR_INVALID_HANDLE, Outcome::Stopped,
     Outcome::Stopped},
    {"GetNumberOfConsoleInputEvents", nullptr, 0, ERROR_INVALID_HANDLE, Outcome::RanToEnd,
     Outcome::RanToEnd},
    {"PeekConsoleInputA", nullptr, 1, ERROR_INVALID_HANDLE, Outcome::Stopped, Outcome::Stopped},
    {"PeekConsoleInputA", nullptr, 0, ERROR_INVALID_HANDLE, Outcome::RanToEnd, Outcome::RanToEnd},
    {"ReadConsoleInputA", nullptr, 1, ERROR_INVALID_HANDLE, Outcome::Stopped, Outcome::Stopped},
    {"ReadConsoleInputA", nullptr, 0, ERROR_INVALID_HANDLE, Outcome::RanToEnd, Outcome::RanToEnd},
    // A key that cannot be put back is lost; the stop goes on.
    {"WriteConsoleInputA", nullptr, 0, ERROR_INVALID_HANDLE, Outcome::Stopped, Outcome::Stopped},
    // Not a console after all: no watch.
    {"GetConsoleMode", nullptr, 0, ERROR_INVALID_HANDLE, Outcome::RanToEnd, Outcome::RanToEnd},
    // Ending the command: the job, else the command alone; when neither can
    // be ended the box says so and the run ends with the command.
    {"TerminateJobObject", nullptr, 0, ERROR_ACCESS_DENIED, Outcome::Stopped, Outcome::Stopped},
    {"TerminateProcess", nullptr, 0, ERROR_ACCESS_DENIED, Outcome::Stopped, Outcome::StopFailed},
    {"TerminateJobObject", "TerminateProcess", 0, ERROR_ACCESS_DENIED, Outcome::StopFailed,
     Outcome::StopFailed},
    // No job to be had: the command alone is stopped.
    {"GetModuleHandleA", nullptr, 0, ERROR_MOD_NOT_FOUND, Outcome::Stopped, Outcome::Stopped},
    {"GetProcAddress", nullptr, 0, ERROR_PROC_NOT_FOUND, Outcome::Stopped, Outcome::Stopped},
    {"CreateJobObjectA", nullptr, 0, ERROR_ACCESS_DENIED, Outcome::Stopped, Outcome::Stopped},
    {"AssignProcessToJobObject", nullptr, 0, ERROR_ACCESS_DENIED, Outcome::Stopped,
     Outcome::Stopped},
    // The command, made suspended to join its job, cannot be let go: it
    // never runs, and the box says why. (No job on the 9x family.)
    {"ResumeThread", nullptr, 0, ERROR_ACCESS_DENIED, Outcome::NotStarted, Outcome::Stopped},
    // ... nor be ended alone: its job ends it.
    {"ResumeThread", "TerminateProcess", 0, ERROR_ACCESS_DENIED, Outcome::NotStarted,
     Outcome::StopFailed},
    // No drain thread: the host's thread watches the keys in its waits.
    {"CreateThread", nullptr, 0, ERROR_NOT_ENOUGH_MEMORY, Outcome::Stopped, Outcome::Stopped},
};

class StopFaultTest : public CaseFamilyTest<StopFault> {
 protected:
  void TearDown() override {
    ClearFaults();
    ModuleTest::TearDown();
  }
};

TEST_P(StopFaultTest, RunEndsLeavesNothingBehindAndShowsAtMostTheBox) {
  const StopFault& f = std::get<0>(GetParam());
  const Outcome outcome = std::get<1>(GetParam()) == Family::NT ? f.nt : f.win9x;
  ConsoleStandIn console;
  host.editor.SetTextFromString(kText);
  host.editor.MarkStream(1, 6, 2, 3);
  const std::string before = host.editor.Joined();
  // The system's words, in the user's language: asked before the census, so
  // that what the system opens to find them is open already.
  const std::string denied = SystemText(ERROR_ACCESS_DENIED);
  ProcessState state = CaptureState();

  ConsoleStandIn::Press('A', 'a');
  ConsoleStandIn::PressEscape();
  FailCallOnAnyThread(f.call, f.nth, f.error);
  if (f.alsoFailing) FailCallOnAnyThread(f.alsoFailing, 0, f.error);
  Answer(Vfilter("sleep 3000 print x"));
  StartRun();
  FinishRun(60000, std::string("a stop with ") + f.call + " failing");
  ClearFaults();

  if (outcome == Outcome::RanToEnd)
    EXPECT_EQ(LineTexts(), kRanToEnd);
  else
    EXPECT_EQ(host.editor.Joined(), before);
  if (outcome == Outcome::StopFailed || outcome == Outcome::NotStarted) {
    ASSERT_EQ(host.messages.size(), 1u);
    ExpectProperBox(host.messages[0]);
    EXPECT_EQ(host.messages[0].items[1], denied);
  } else {
    EXPECT_TRUE(host.messages.empty());
  }
  // The key in front of Esc stays, but where it could not be put back;
  // Esc stays when it was not taken.
  std::vector<std::string> keys = KeysLeft();
  std::vector<std::string> expected;
  if (std::string(f.call) != "WriteConsoleInputA") expected = {"65v", "65^"};
  if (outcome == Outcome::RanToEnd || outcome == Outcome::NotStarted) {
    expected.push_back("27v");
    expected.push_back("27^");
  }
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(host.wrongThreadCalls.load(), 0);
  ExpectStateRestored(state);
}

std::string StopFaultName(const ::testing::TestParamInfo<std::tuple<StopFault, Family>>& info) {
  const StopFault& f = std::get<0>(info.param);
  return std::string(f.call) + (f.alsoFailing ? std::string("And") + f.alsoFailing : "") +
         (f.nth ? "_Once_" : "_Always_") + FamilyName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Faults, StopFaultTest,
                         ::testing::Combine(::testing::ValuesIn(kStopFaults),
                                            ::testing::Values(Family::NT, Family::Win9x)),
                         StopFaultName);

}  // namespace
}  // namespace vtest
