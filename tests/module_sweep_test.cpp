// Every system call the module makes on the host's thread, made to fail at
// each of its call sites in turn: the call sequence of a clean run is
// recorded, then the run is repeated once per position of that sequence
// with that call failing there. Each such run must end, show only proper
// boxes, leave no handle, temporary file or standard handle behind, and
// leave the text either as it was or as the clean run left it: never with
// part of the output applied.
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "module_fixture.h"

namespace vtest {
namespace {

const DWORD kInjected = ERROR_ACCESS_DENIED;

// Calls that cannot fail, or whose failure the interposer does not inject.
bool CanFail(const std::string& name) {
  static const std::set<std::string> never{"SetLastError", "GetLastError", "Sleep",
                                           "GetCurrentProcess", "free", "AreFileApisANSI"};
  return never.count(name) == 0;
}

// ---- interposers of the sweep's own, in front of the hooks

DWORD g_worker;  // the thread the run is on

// A release the sweep refused on the run's thread leaves what it would have
// released: it is remembered, so that the sweep can release it for the
// module. Returns the call's result, with its last-error code.
template <typename T>
BOOL RememberRefusal(BOOL ok, T what, std::vector<T>* refused) {
  if (!ok && GetCurrentThreadId() == g_worker && GetLastError() == kInjected) {
    refused->push_back(what);
    SetLastError(kInjected);
  }
  return ok;
}

// A refused close leaves its handle open: the sweep closes it for the module
// (through the hooks, so the 9x delete-on-close stand-in sees it) and keeps
// it out of the leak census.
void* g_prevCloseHandle;
std::vector<HANDLE> g_refusedCloses;

BOOL WINAPI RecordingCloseHandle(HANDLE h) {
  return RememberRefusal(reinterpret_cast<decltype(&CloseHandle)>(g_prevCloseHandle)(h), h,
                         &g_refusedCloses);
}

// A refused unmapping leaves the view, and with it the output file: the
// sweep unmaps it for the module before the census.
void* g_prevUnmapViewOfFile;
std::vector<LPCVOID> g_refusedUnmaps;

BOOL WINAPI RecordingUnmapViewOfFile(LPCVOID view) {
  return RememberRefusal(
      reinterpret_cast<decltype(&UnmapViewOfFile)>(g_prevUnmapViewOfFile)(view), view,
      &g_refusedUnmaps);
}

// The command's process, kept so the sweep can wait for it to be gone (a
// failed wait lets the run end while the command still runs).
void* g_prevCreateProcessA;
HANDLE g_child;

BOOL WINAPI RecordingCreateProcessA(LPCSTR app, LPSTR cmd, LPSECURITY_ATTRIBUTES psa,
                                    LPSECURITY_ATTRIBUTES tsa, BOOL inherit, DWORD flags,
                                    LPVOID env, LPCSTR dir, LPSTARTUPINFOA si,
                                    LPPROCESS_INFORMATION pi) {
  BOOL ok = reinterpret_cast<decltype(&CreateProcessA)>(g_prevCreateProcessA)(
      app, cmd, psa, tsa, inherit, flags, env, dir, si, pi);
  if (ok && GetCurrentThreadId() == g_worker) {
    DWORD error = GetLastError();
    HANDLE self = GetCurrentProcess();
    DuplicateHandle(self, pi->hProcess, self, &g_child, 0, FALSE, DUPLICATE_SAME_ACCESS);
    SetLastError(error);
  }
  return ok;
}

// The threads the module starts on the run's thread, kept so the sweep can
// see them end (a failed wait for one lets the run end while it still runs).
void* g_prevCreateThread;
std::vector<HANDLE> g_threads;

HANDLE WINAPI RecordingCreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stack,
                                    LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags,
                                    LPDWORD id) {
  HANDLE thread = reinterpret_cast<decltype(&CreateThread)>(g_prevCreateThread)(
      sa, stack, start, param, flags, id);
  if (thread && GetCurrentThreadId() == g_worker) {
    DWORD error = GetLastError();
    HANDLE self = GetCurrentProcess(), copy = nullptr;
    if (DuplicateHandle(self, thread, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
      g_threads.push_back(copy);
    SetLastError(error);
  }
  return thread;
}

// ---- scenarios

struct Scenario {
  const char* name;
  std::string text;
  std::function<void(farhost::Editor&)> setup;
  // vfilter arguments. None reads its input to its end: a refused close can
  // leave a writing end of the input pipe open, and the command would then
  // wait for ever. Those fed read exactly what is fed, so they are still
  // running when the feed asks whether they have ended, and every run takes
  // the same path.
  std::string command;
  int checkBox;
  // Texts the output would make with part of it applied: not empty for a
  // run whose output is meant for the text (none may be left).
  std::vector<std::string> partial;
  // The failing command's box in the clean run (partial is empty then).
  std::vector<std::string> box;
  int codePage = -1;  // the dialog's code page row: -1 as is, 1 ANSI, 2 UTF-8
  // No thread of the run's own can be had: the host's thread writes the
  // feed itself and the run gives up its copy of the input's reading end.
  bool noThreads = false;
};

void WholeLines(farhost::Editor& e) {
  e.MarkLines(BTYPE_STREAM, 1, {{0, -1}, {0, -1}, {0, -1}});
}

// The current folder's drive, as the module puts it in for "!:" when the
// file's name holds no folder.
std::string CurrentDrive() {
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, folder);
  return std::string(folder, 2);
}

const Scenario kScenarios[] = {
    {"Block", "L0\r\nL1\r\nL2\r\nL3\r\nL4", WholeLines, "readn 12 print \"P\\r\\nQ\"", 0,
     {"L0\r\nP\r\nL2\r\nL3\r\nL4", "L0\r\nP\r\nQ\r\nL3\r\nL4"}},
    {"BlockWithoutThreads", "L0\r\nL1\r\nL2\r\nL3\r\nL4", WholeLines,
     "readn 12 print \"P\\r\\nQ\"", 0, {"L0\r\nP\r\nL2\r\nL3\r\nL4", "L0\r\nP\r\nQ\r\nL3\r\nL4"},
     {}, -1, true},
    {"FeedAll", "a\r\nb\r\nc", [](farhost::Editor& e) { e.curLine = 1; },
     "readn 7 print \"X\\r\\nY\"", 1, {"a\r\nX\r\nb\r\nc"}},
    {"Insert", "a\r\nb", [](farhost::Editor& e) { e.curLine = 1; }, "print \"X\\r\\nY\"", 0,
     {"a\r\nX\r\nb"}},
    // A line longer than the reader's file pieces: measured in the file,
    // then read again into a buffer that holds it whole.
    {"LongLine", "a\r\nb", [](farhost::Editor& e) { e.curLine = 1; },
     "longline 150000 print \"\\r\\nZ\"", 0, {"a\r\n" + std::string(150000, 'y') + "\r\nb"}},
    // One line of more than a megabyte and nothing more: placed from a view
    // of the output file.
    {"OneLongLine", "a\r\nb", [](farhost::Editor& e) { e.curLine = 1; },
     "longline 1100000 print \"\\r\\n\"", 0, {"a\r\n" + std::string(1100000, 'y') + "\r\nb"}},
    // The text converted to UTF-8 and back, and to ANSI and back.
    {"BlockInUtf8", "L0\r\nL1\r\nL2\r\nL3\r\nL4", WholeLines, "readn 12 print \"P\\r\\nQ\"", 0,
     {"L0\r\nP\r\nL2\r\nL3\r\nL4", "L0\r\nP\r\nQ\r\nL3\r\nL4"}, {}, 2},
    {"FeedAllInAnsi", "a\r\nb\r\nc", [](farhost::Editor& e) { e.curLine = 1; },
     "readn 7 print \"X\\r\\nY\"", 1, {"a\r\nX\r\nb\r\nc"}, {}, 1},
    // The file's name put into the command line, its drive from the current
    // folder.
    {"FileName", "a\r\nb",
     [](farhost::Editor& e) {
       e.curLine = 1;
       e.fileName = "list.txt";
     },
     "print \"!:!.!\\r\\nY\"", 0, {"a\r\n" + CurrentDrive() + "list.txt\r\nb"}},
    {"FailingCommand", "L0\r\nL1\r\nL2\r\nL3\r\nL4", WholeLines,
     "readn 12 eprint \"bad\\r\\n\" exit 3", 0, {},
     {"Vantrel", "Exit code: 3", "", "bad", "OK"}},
    // A status code, whose words come from ntdll's message table (the
    // stand-in's, since Wine's has none), and nothing on the error output:
    // the box shows the standard output, read from the output file.
    {"FailingCommandWithoutErrorOutput", "L0\r\nL1\r\nL2\r\nL3\r\nL4", WholeLines,
     "readn 12 print \"usage\\r\\nline 2\" exit 0xC0000135", 0, {},
     {"Vantrel", "Exit code: 3221225781", StatusLine(0xC0000135, kDllNotFoundText), "",
      "Standard output:", "usage", "line 2", "OK"}},
    // No output and a complaint on the error output, exit code 0: the
    // failure box, and the text stays.
    {"ComplaintWithoutOutput", "L0\r\nL1\r\nL2\r\nL3\r\nL4", WholeLines,
     "readn 12 eprint \"bad\\r\\n\"", 0, {}, {"Vantrel", "Exit code: 0", "", "bad", "OK"}},
};

struct Outcome {
  std::string text;
  std::vector<farhost::MessageShowing> boxes;
  std::vector<std::string> log;
  bool helped = false;  // the run waited on a handle whose close was refused
  int result = 0;
  int unexpectedDialogs = 0;
  bool started = true;
};

// The host's standard output is the null device while the sweep runs: a
// command whose output file failed writes there instead.
class FaultSweep : public ModuleTest, public ::testing::WithParamInterface<Family> {
 protected:
  static int totalCases;
  HANDLE savedStdOut = nullptr, nul = INVALID_HANDLE_VALUE;

  void SetUp() override {
    ASSERT_EQ(TempFolder(), temp.folder());
    savedStdOut = GetStdHandle(STD_OUTPUT_HANDLE);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    SetStdHandle(STD_OUTPUT_HANDLE, nul);
  }

  void TearDown() override {
    ModuleTest::TearDown();
    SetStdHandle(STD_OUTPUT_HANDLE, savedStdOut);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  }

  static void TearDownTestSuite() {
    printf("fault sweep: %d failing-call cases tried (per case: U text untouched, C the clean "
           "run's text, P part of the output applied; then the number of boxes; H: the run "
           "waited on a handle whose close was refused)\n",
           totalCases);
  }

  void Prepare(const Scenario& s) {
    LoadModule(GetParam());
    g_prevCloseHandle = farhost::PatchImport(host.module(), "KERNEL32.dll", "CloseHandle",
                                             reinterpret_cast<void*>(&RecordingCloseHandle));
    ASSERT_NE(g_prevCloseHandle, nullptr);
    g_prevCreateProcessA =
        farhost::PatchImport(host.module(), "KERNEL32.dll", "CreateProcessA",
                             reinterpret_cast<void*>(&RecordingCreateProcessA));
    ASSERT_NE(g_prevCreateProcessA, nullptr);
    g_prevCreateThread = farhost::PatchImport(host.module(), "KERNEL32.dll", "CreateThread",
                                              reinterpret_cast<void*>(&RecordingCreateThread));
    ASSERT_NE(g_prevCreateThread, nullptr);
    g_prevUnmapViewOfFile =
        farhost::PatchImport(host.module(), "KERNEL32.dll", "UnmapViewOfFile",
                             reinterpret_cast<void*>(&RecordingUnmapViewOfFile));
    ASSERT_NE(g_prevUnmapViewOfFile, nullptr);
    NtdllTextStandIn::texts = {{0xC0000135, kDllNotFoundText}};
    ASSERT_TRUE(NtdllTextStandIn::Install(host.module()));
    host.editor.SetTextFromString(s.text);
    s.setup(host.editor);
    host.messages.clear();
    g_refusedCloses.clear();
    g_refusedUnmaps.clear();
    g_child = nullptr;
    g_threads.clear();
  }

  // One run on a thread of its own, which arms the fault and logs the
  // calls. A close the module was refused leaves a pipe end open, and the
  // run may wait for that pipe to end: a run still going after half a second is
  // helped along by closing those handles for it. One that still does not
  // end fails the whole program, since a run cannot be stopped from outside.
  Outcome RunOnce(const Scenario& s, const std::string& fault, int nth) {
    farhost::DialogAnswer answer;
    answer.command = Vfilter(s.command);
    answer.checkBox = s.checkBox;
    answer.radio = s.codePage;
    host.answers.push_back(answer);
    struct Job {
      farhost::Host* host;
      std::string fault;
      int nth;
      bool noThreads;
      int result = 0;
      static DWORD WINAPI Main(void* p) {
        Job* job = static_cast<Job*>(p);
        g_worker = GetCurrentThreadId();
        farhost::SetCallLogging(true);
        if (job->noThreads) farhost::FailCall("CreateThread", 0, ERROR_NOT_ENOUGH_MEMORY);
        if (!job->fault.empty()) farhost::FailCall(job->fault, job->nth, kInjected);
        job->result = job->host->OpenPlugin(OPEN_EDITOR, 0);
        farhost::SetCallLogging(false);
        farhost::ClearFaults();
        return 0;
      }
    } job{&host, fault, nth, s.noThreads};
    Outcome out;
    HANDLE thread = CreateThread(nullptr, 0, &Job::Main, &job, 0, nullptr);
    out.started = thread != nullptr;
    if (WaitForSingleObject(thread, 500) != WAIT_OBJECT_0 && !g_refusedCloses.empty()) {
      for (HANDLE h : g_refusedCloses)
        reinterpret_cast<decltype(&CloseHandle)>(g_prevCloseHandle)(h);
      g_refusedCloses.clear();
      out.helped = true;
    }
    if (WaitForSingleObject(thread, 120000) != WAIT_OBJECT_0) {
      fprintf(stderr, "run with %s#%d failing did not end\n", fault.c_str(), nth);
      fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 3);
    }
    CloseHandle(thread);
    out.result = job.result;
    out.unexpectedDialogs = host.unexpectedDialogs;
    out.text = host.editor.Joined();
    out.boxes = host.messages;
    out.log = farhost::CallLog();
    return out;
  }

  // Puts right what a refused call left: handles the module could not
  // close, the command still running, a standard handle not put back, a
  // file not deleted. Returns what had to be put right, for the checks.
  struct Leftovers {
    bool stdHandle[3] = {false, false, false};
    std::vector<std::string> tempFiles;
    std::vector<HANDLE> handles;  // taken before any check can make handles of its own
    bool commandRunning = false;
    bool threadRunning = false;  // a thread of the run still going after five seconds
  };

  // Nothing is checked before the census here: a failed check makes
  // handles and a thread of the test framework's own.
  Leftovers Settle(const ProcessState& before) {
    for (LPCVOID view : g_refusedUnmaps)
      reinterpret_cast<decltype(&UnmapViewOfFile)>(g_prevUnmapViewOfFile)(view);
    g_refusedUnmaps.clear();
    for (HANDLE h : g_refusedCloses)
      reinterpret_cast<decltype(&CloseHandle)>(g_prevCloseHandle)(h);
    g_refusedCloses.clear();
    Leftovers left;
    if (g_child) {
      left.commandRunning = WaitForSingleObject(g_child, 30000) != WAIT_OBJECT_0;
      CloseHandle(g_child);
      g_child = nullptr;
    }
    for (HANDLE thread : g_threads) {
      if (WaitForSingleObject(thread, 5000) != WAIT_OBJECT_0) left.threadRunning = true;
      CloseHandle(thread);
    }
    g_threads.clear();
    left.handles = farhost::NewHandles(before.handles);
    const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    const HANDLE saved[3] = {before.stdIn, before.stdOut, before.stdErr};
    for (int i = 0; i < 3; i++) {
      if (GetStdHandle(ids[i]) != saved[i]) {
        left.stdHandle[i] = true;
        SetStdHandle(ids[i], saved[i]);
      }
    }
    left.tempFiles = NewTempFiles(before.tempFiles);
    for (const std::string& f : left.tempFiles) DeleteFileA((TempFolder() + f).c_str());
    return left;
  }
};

int FaultSweep::totalCases = 0;

// Every box the module shows is one the host can draw, and an error box
// names the failure.
void ExpectBoxOfTheSweep(const farhost::MessageShowing& box) {
  ExpectProperBox(box);
  if (box.items.size() < 3) return;
  if (box.helpTopic == "Errors") {
    // The error box names the failure: the injected code, the module's own
    // out-of-memory code, or the code itself when the system text failed;
    // under the program's name when the program could not be started.
    // Or under the temporary folder that no file could be made in.
    bool named = (box.items[1].compare(0, 14, "Cannot start: ") == 0 ||
                  box.items[1].compare(0, 34, "Cannot create a temporary file in ") == 0) &&
                 box.items.size() > 3;
    const std::string& line = box.items[named ? 2 : 1];
    EXPECT_TRUE(line == "Access denied." || line == "Not enough memory." ||
                line == "Error 5 (0x00000005)")
        << line;
  } else if (box.helpTopic != "CodePages") {
    EXPECT_EQ(box.helpTopic, "Vantrel");  // the failure report
  }
}

// Calls whose failure keeps the command from starting: one error box, and
// the text stays as it was. Without the output file the command's output
// would have nowhere to go.
bool StopsTheStart(const std::string& call, int occurrence) {
  if (call == "GetStdHandle" || call == "CreatePipe" || call == "CreateProcessA" ||
      call == "GetTempPathA" || call == "GetTempFileNameA" || call == "CreateFileA" ||
      call == "MultiByteToWideChar" || call == "WideCharToMultiByte")
    return true;
  // The first three of each: the input pipe, the output file's reading
  // handle or the command's output, and the error pipe.
  return (call == "SetStdHandle" || call == "DuplicateHandle") && occurrence <= 3;
}

// Calls whose failure keeps the text from being fed whole: one error box
// more than the clean run, and the text stays as it was.
bool SpoilsTheOutput(const std::string& call, int occurrence) {
  (void)occurrence;
  return call == "WriteFile";
}

TEST_P(FaultSweep, EveryFailingCallLeavesAConsistentState) {
  int cases = 0;
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    Prepare(s);
    const std::string untouched = host.editor.Joined();
    ProcessState state = CaptureState();
    Outcome clean = RunOnce(s, "", 0);
    Leftovers cleanLeft = Settle(state);
    ASSERT_TRUE(clean.started);
    EXPECT_EQ(clean.result, -1);
    EXPECT_EQ(clean.unexpectedDialogs, 0);
    EXPECT_FALSE(cleanLeft.threadRunning);
    EXPECT_TRUE(cleanLeft.handles.empty());
    EXPECT_TRUE(cleanLeft.tempFiles.empty());
    EXPECT_FALSE(cleanLeft.commandRunning);
    for (bool replaced : cleanLeft.stdHandle) EXPECT_FALSE(replaced);
    ASSERT_EQ(clean.boxes.size(), s.partial.empty() ? 1u : 0u);
    if (s.partial.empty()) {
      EXPECT_EQ(clean.boxes[0].items, s.box);
    } else {
      ASSERT_NE(clean.text, untouched);
    }
    const size_t start =
        std::find(clean.log.begin(), clean.log.end(), "CreateProcessA") - clean.log.begin();
    ASSERT_LT(start, clean.log.size());

    std::map<std::string, int> seen;
    std::ostringstream summary;
    for (size_t k = 0; k < clean.log.size(); k++) {
      const std::string& call = clean.log[k];
      int occurrence = ++seen[call];
      if (!CanFail(call)) continue;
      // Failing already, at every call.
      if (s.noThreads && call == "CreateThread") continue;
      std::string tag = call + "#" + std::to_string(occurrence);
      SCOPED_TRACE(tag);
      cases++;

      Prepare(s);
      ProcessState before = CaptureState();
      Outcome got = RunOnce(s, call, occurrence);
      Leftovers left = Settle(before);
      ASSERT_TRUE(got.started);
      EXPECT_EQ(got.result, -1);
      EXPECT_EQ(got.unexpectedDialogs, 0);

      // The run took the same path up to the failing call.
      ASSERT_GT(got.log.size(), k);
      EXPECT_TRUE(std::equal(clean.log.begin(), clean.log.begin() + k + 1, got.log.begin()));

      EXPECT_LE(got.boxes.size(), clean.boxes.size() + 1);
      for (const auto& box : got.boxes) ExpectBoxOfTheSweep(box);

      char kind;
      if (got.text == untouched) {
        kind = 'U';
      } else if (got.text == clean.text) {
        kind = 'C';
      } else {
        // The merge reads the whole output, and takes its room, before its
        // first edit: no failure leaves part of the output applied.
        kind = 'P';
        ADD_FAILURE() << "part of the output applied; text after the run:\n" << got.text;
      }
      // A failure the module got round is not reported; one it could not
      // (the read that would have found the end of the output) is.
      if (kind == 'C' && got.boxes.size() > clean.boxes.size()) {
        EXPECT_EQ(call, "ReadFile") << "the text came out whole, yet a box was shown";
      }
      summary << " " << tag << ":" << kind << got.boxes.size() << (got.helped ? "H" : "");
      if (StopsTheStart(call, occurrence)) {
        EXPECT_EQ(kind, 'U');
        ASSERT_EQ(got.boxes.size(), 1u);
        EXPECT_EQ(got.boxes[0].helpTopic, "Errors");
      }
      if (SpoilsTheOutput(call, occurrence)) {
        EXPECT_EQ(kind, 'U');
        // A feed that failed keeps the output out of the text, and with it
        // the complaint that looking at the output of an exit code 0 gives:
        // the write's box comes in its place.
        bool complaintSkipped = call == "WriteFile" && s.box.size() > 1 && s.box[1] == "Exit code: 0";
        EXPECT_EQ(got.boxes.size(), clean.boxes.size() + (complaintSkipped ? 0 : 1));
        if (complaintSkipped && !got.boxes.empty()) EXPECT_EQ(got.boxes[0].helpTopic, "Errors");
      }
      // Output that was meant for the text and is not there is never lost
      // without a word.
      if (!s.partial.empty() && kind != 'C') {
        EXPECT_GE(got.boxes.size(), 1u);
      }

      // A standard handle may stay replaced only when putting it back was
      // the call refused: the puts-back after the start are the fourth to
      // sixth calls, in the order input, output, error.
      for (int i = 0; i < 3; i++) {
        bool refusedPutBack = call == "SetStdHandle" && k > start && occurrence == 4 + i;
        if (!left.stdHandle[i] || refusedPutBack) continue;
        ADD_FAILURE() << "standard handle " << i << " not put back";
      }
      // A temporary file may stay only when its deletion was refused, or a
      // handle or a view on it could not be closed.
      if (call != "DeleteFileA" && call != "CloseHandle" && call != "UnmapViewOfFile") {
        EXPECT_TRUE(left.tempFiles.empty())
            << left.tempFiles.size() << " temporary file(s) left: " << left.tempFiles[0];
      }
      EXPECT_TRUE(left.handles.empty()) << left.handles.size() << " handle(s) left open";
      EXPECT_FALSE(left.commandRunning) << "the command never ended";
      EXPECT_FALSE(left.threadRunning) << "a thread of the run is still going";
    }
    printf("%s %s:%s\n", FamilyName(GetParam()), s.name, summary.str().c_str());
  }
  totalCases += cases;
}

INSTANTIATE_TEST_SUITE_P(Families, FaultSweep, ::testing::Values(Family::NT, Family::Win9x),
                         FamilyParamName);

}  // namespace
}  // namespace vtest
