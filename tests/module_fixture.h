// Shared set-up for tests that drive the real Vantrel.dll through the
// stand-in host: loading it with the system calls interposed, the family it
// is to see, the project's filter program, and a census of what a run may
// leave behind (standard handles, open handles, temporary files).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host/far_host.h"
#include "host/handle_probe.h"
#include "host/syscall_hooks.h"

namespace vtest {

using farhost::Family;

inline std::string ExeFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path);
  return s.substr(0, s.find_last_of("\\/"));
}

// A command line that runs the project's filter program with `args`.
inline std::string Vfilter(const std::string& args) {
  return "\"" + ExeFolder() + "\\vfilter.exe\" " + args;
}

inline std::string TempFolder() {
  char path[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, path);
  return path;
}

// A fresh file name in the temporary folder for a filter to write into.
inline std::string ScratchFile(const std::string& tag) {
  static int counter = 0;
  std::string path = TempFolder() + "vtest_" + tag + "_" + std::to_string(GetCurrentProcessId()) +
                     "_" + std::to_string(++counter) + ".bin";
  DeleteFileA(path.c_str());
  return path;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The run's temporary files go to a folder of the test's own, so that the
// census sees no other program's files.
class PrivateTempFolder {
 public:
  explicit PrivateTempFolder(const std::string& tag) {
    savedTmp_ = Env("TMP");
    savedTemp_ = Env("TEMP");
    folder_ = TempFolder() + "vtest_" + tag + "_" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(folder_.c_str(), nullptr);
    SetEnvironmentVariableA("TMP", folder_.c_str());
    SetEnvironmentVariableA("TEMP", folder_.c_str());
  }
  ~PrivateTempFolder() {
    for (const std::string& f : farhost::TempFilesWithPrefix(""))
      DeleteFileA((folder_ + f).c_str());
    SetEnvironmentVariableA("TMP", savedTmp_.empty() ? nullptr : savedTmp_.c_str());
    SetEnvironmentVariableA("TEMP", savedTemp_.empty() ? nullptr : savedTemp_.c_str());
    RemoveDirectoryA(folder_.c_str());
  }
  const std::string& folder() const { return folder_; }

 private:
  static std::string Env(const char* name) {
    char value[MAX_PATH * 2] = {};
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n && n < sizeof value ? value : "";
  }
  std::string savedTmp_, savedTemp_, folder_;
};

// What a run must leave as it found it.
struct ProcessState {
  HANDLE stdIn, stdOut, stdErr;
  std::vector<HANDLE> handles;
  std::vector<std::string> tempFiles;
};

inline ProcessState CaptureState() {
  ProcessState s;
  s.stdIn = GetStdHandle(STD_INPUT_HANDLE);
  s.stdOut = GetStdHandle(STD_OUTPUT_HANDLE);
  s.stdErr = GetStdHandle(STD_ERROR_HANDLE);
  s.handles = farhost::OpenHandles();
  s.tempFiles = farhost::TempFilesWithPrefix("~VN");
  return s;
}

// The run's temporary files that are not in `before`, once there are none
// or `limitMs` has passed, looking every 10 ms. The last handle on the
// output file is closed on a thread of its own after the run has returned,
// and a process the command left running may hold the file for longer:
// the file goes when it lets go, so a census waits for it, with a bound.
inline std::vector<std::string> NewTempFiles(const std::vector<std::string>& before,
                                             DWORD limitMs = 5000) {
  for (DWORD start = GetTickCount();;) {
    std::vector<std::string> added;
    for (const std::string& f : farhost::TempFilesWithPrefix("~VN"))
      if (std::find(before.begin(), before.end(), f) == before.end()) added.push_back(f);
    if (added.empty() || GetTickCount() - start >= limitMs) return added;
    Sleep(10);
  }
}

inline void ExpectStateRestored(const ProcessState& before, DWORD limitMs = 5000) {
  // Files first: the handles are all closed once the file has gone.
  std::vector<std::string> added = NewTempFiles(before.tempFiles, limitMs);
  EXPECT_TRUE(added.empty()) << added.size() << " temporary file(s) left, first "
                             << (added.empty() ? "" : added[0]);
  EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), before.stdIn);
  EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), before.stdOut);
  EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), before.stdErr);
  std::vector<HANDLE> leaked = farhost::NewHandles(before.handles);
  EXPECT_TRUE(leaked.empty()) << leaked.size() << " handle(s) left open, first "
                              << (leaked.empty() ? nullptr : leaked[0]);
}

// Long lines made short for failure messages: a run of one byte reads as
// "x*1023", anything else long as its start and its length.
inline std::vector<std::string> Brief(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.size() <= 40) {
      out.push_back(l);
    } else if (l.find_first_not_of(l[0]) == std::string::npos) {
      out.push_back(std::string(1, l[0]) + "*" + std::to_string(l.size()));
    } else {
      out.push_back(l.substr(0, 20) + "...(" + std::to_string(l.size()) + " bytes)");
    }
  }
  return out;
}

// A box the host can draw: the title, no missing item, one button at the end.
inline void ExpectProperBox(const farhost::MessageShowing& box) {
  EXPECT_FALSE(box.nullItem);
  EXPECT_EQ(box.itemsNumber, (int)box.items.size());
  EXPECT_EQ(box.buttonsNumber, 1);
  ASSERT_GE(box.items.size(), 3u);
  EXPECT_EQ(box.items.front(), "Vantrel");
  EXPECT_EQ(box.items.back(), "OK");
}

// ---- the lines of the boxes, as the module composes them

// label, a space and text, cut to 64 bytes with "..." as the last three at
// a cut; no space when either is empty.
inline std::string BoxLine(const std::string& label, const std::string& text) {
  std::string line = label.empty() || text.empty() ? label + text : label + " " + text;
  if (line.size() > 64) line = line.substr(0, 61) + "...";
  return line;
}

// The first line of the system's text for error `code`, as the error box
// shows it.
inline std::string SystemText(DWORD code) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<char*>(&text), 0, nullptr);
  if (!text) return "";
  CharToOemA(text, text);
  std::string line(text);
  LocalFree(text);
  return line.substr(0, line.find_first_of("\r\n"));
}

// "0x" and eight hexadecimal digits.
inline std::string HexCode(DWORD code) {
  char text[16];
  snprintf(text, sizeof text, "0x%08lX", code);
  return text;
}

// A text's lines on one line: each run of line ends between two lines
// becomes one space (none next to a space), those at either end go.
inline std::string JoinedLines(const std::string& text) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      gap = true;
      continue;
    }
    if (gap && !out.empty() && out.back() != ' ' && c != ' ') out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

// The system's words for status `code` from ntdll's message table, in OEM
// characters; "" when it has none (Wine's ntdll has no message table).
inline std::string NtdllText(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS |
                               FORMAT_MESSAGE_ALLOCATE_BUFFER,
                           GetModuleHandleA("ntdll.dll"), code, 0,
                           reinterpret_cast<char*>(&text), 0, nullptr);
  if (!n || !text) return "";
  CharToOemA(text, text);
  std::string words(text);
  LocalFree(text);
  return words;
}

// The failure report's line for a status code (0xC0000000 and up), given
// the system's words for it.
inline std::string StatusLine(DWORD code, const std::string& words) {
  return BoxLine(HexCode(code), JoinedLines(words));
}
inline std::string StatusLine(DWORD code) { return StatusLine(code, NtdllText(code)); }

// ntdll's message table as Windows has it, for the module: its
// FormatMessageA asked for a code of ntdll's that `texts` holds hands out
// that text (in a LocalAlloc'd buffer, as the system does), whatever the
// system has. Every call goes on to the import it replaces first, so faults
// armed on FormatMessageA still fail it; a call for a code not in `texts`
// gets what that gave.
struct NtdllTextStandIn {
  static inline void* prev = nullptr;
  static inline std::map<DWORD, std::string> texts;
  // The module's calls for ntdll's table, and the buffers handed out.
  static inline int calls = 0;
  static inline DWORD flags = 0;
  static inline std::vector<HLOCAL> handedOut;

  static bool Install(HMODULE module) {
    calls = 0;
    flags = 0;
    handedOut.clear();
    prev = farhost::PatchImport(module, "KERNEL32.dll", "FormatMessageA",
                                reinterpret_cast<void*>(&Format));
    return prev != nullptr;
  }

  static DWORD WINAPI Format(DWORD f, LPCVOID source, DWORD code, DWORD language, LPSTR buffer,
                             DWORD size, va_list* args) {
    DWORD result = reinterpret_cast<decltype(&::FormatMessageA)>(prev)(f, source, code, language,
                                                                       buffer, size, args);
    DWORD error = GetLastError();
    bool ntdll = (f & FORMAT_MESSAGE_FROM_HMODULE) && source == GetModuleHandleA("ntdll.dll");
    if (ntdll) {
      calls++;
      flags = f;
    }
    auto text = texts.find(code);
    // The system's own answers: a text, none for the code, none at all in
    // the module; anything else was a fault.
    bool answered = result != 0 || error == ERROR_MR_MID_NOT_FOUND ||
                    error == ERROR_RESOURCE_TYPE_NOT_FOUND ||
                    error == ERROR_RESOURCE_DATA_NOT_FOUND ||
                    error == ERROR_RESOURCE_LANG_NOT_FOUND;
    if (!ntdll || !(f & FORMAT_MESSAGE_ALLOCATE_BUFFER) || text == texts.end() || !answered) {
      SetLastError(error);
      return result;
    }
    if (result) LocalFree(*reinterpret_cast<HLOCAL*>(buffer));
    HLOCAL block = LocalAlloc(LMEM_FIXED, text->second.size() + 1);
    memcpy(block, text->second.c_str(), text->second.size() + 1);
    *reinterpret_cast<HLOCAL*>(buffer) = block;
    handedOut.push_back(block);
    SetLastError(NO_ERROR);
    return (DWORD)text->second.size();
  }
};

// Windows's words for two status codes, as its ntdll holds them.
const char kAccessViolationText[] =
    "The instruction at 0x%p referenced memory at 0x%p. The memory could not be %s.\r\n";
const char kDllNotFoundText[] =
    "{Unable To Locate Component}\r\nThis application has failed to start because %hs was not "
    "found. Re-installing the application may fix this problem.\r\n";

inline const char* FamilyName(Family f) { return f == Family::NT ? "NT" : "Win9x"; }

// A console the module can read keys from, for tests that run without one:
// a handle of the test's own is the standard input while it lives, and the
// stand-in's input buffer answers the console calls made on it. With
// `emulate` false the handle is no console at all.
class ConsoleStandIn {
 public:
  explicit ConsoleStandIn(bool emulate = true) {
    handle_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    saved_ = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, handle_);
    if (emulate) farhost::EmulateConsole(handle_);
  }
  ~ConsoleStandIn() {
    farhost::EmulateConsole(nullptr);
    SetStdHandle(STD_INPUT_HANDLE, saved_);
    CloseHandle(handle_);
  }
  ConsoleStandIn(const ConsoleStandIn&) = delete;
  ConsoleStandIn& operator=(const ConsoleStandIn&) = delete;

  // A key pressed and released.
  static void Press(WORD virtualKey, char ch = 0) {
    farhost::PushKey(virtualKey, ch, true);
    farhost::PushKey(virtualKey, ch, false);
  }
  static void PressEscape() { Press(VK_ESCAPE, 27); }
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_, saved_;
};

// Threads of this process, by a system snapshot.
inline int ThreadCount() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) count++;
  CloseHandle(snap);
  return count;
}

// The threads of this process once there are at most `atMost` or `limitMs`
// has passed, looking every 10 ms: the thread that closes the output file
// ends on its own, just after the file has gone.
inline int ThreadCountOnceAtMost(int atMost, DWORD limitMs = 5000) {
  for (DWORD start = GetTickCount();;) {
    int count = ThreadCount();
    if (count <= atMost || GetTickCount() - start >= limitMs) return count;
    Sleep(10);
  }
}

// The process id that vfilter's pid verb wrote into `path`, once it has;
// 0 when it has not within `limitMs`.
inline DWORD WaitForPid(const std::string& path, DWORD limitMs) {
  for (DWORD waited = 0;; waited += 20) {
    std::string text = ReadBytes(path);
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
      return strtoul(text.c_str(), nullptr, 10);
    if (waited >= limitMs) return 0;
    Sleep(20);
  }
}

// True when process `pid` is gone within `limitMs`.
inline bool ProcessEnds(DWORD pid, DWORD limitMs) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return true;
  bool ended = WaitForSingleObject(process, limitMs) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// Ends process `pid`, if it still runs, and waits for it to be gone.
inline void EndProcess(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
  if (!process) return;
  TerminateProcess(process, 9);
  WaitForSingleObject(process, 10000);
  CloseHandle(process);
}

// One loaded module per test: its static state (the dialog's memory, the
// line reader's buffer) starts fresh.
class ModuleTest : public ::testing::Test {
 protected:
  PrivateTempFolder temp{"run"};
  farhost::Host host;

  void LoadModule(Family family = Family::NT) {
    // A module loaded again may come back at the same address with a fresh
    // import table: forget the old patches first.
    host.Unload();
    farhost::RemoveSyscallHooks();
    farhost::SetFamily(family);
    farhost::ClearFaults();
    host.beforeStartup = [](HMODULE m) { ASSERT_TRUE(farhost::InstallSyscallHooks(m)); };
    ASSERT_TRUE(host.Load(farhost::Host::DefaultDllPath())) << host.lastError;
    farhost::ResetCallCounts();
  }

  void TearDown() override {
    farhost::ClearFaults();
    host.Unload();
    farhost::RemoveSyscallHooks();
    farhost::SetFamily(Family::NT);
  }

  // The answer of the next dialog: `command`, and the check box unless -1.
  void Answer(const std::string& command, int checkBox = -1, int radio = -1) {
    farhost::DialogAnswer answer;
    answer.command = command;
    answer.checkBox = checkBox;
    answer.radio = radio;
    host.answers.push_back(answer);
  }

  // One run from the editor with the dialog answered by `command`.
  void Run(const std::string& command, int checkBox = -1) {
    Answer(command, checkBox);
    EXPECT_EQ(host.OpenPlugin(OPEN_EDITOR, 0), -1);
    EXPECT_EQ(host.unexpectedDialogs, 0);
  }

  // OpenPlugin from the editor on a thread of its own, started by StartRun
  // and ended by FinishRun: a run still going after `limitMs` fails the whole
  // test program, since a run cannot be stopped from outside. Faults armed on
  // the test's thread do not reach it.
  struct RunningPlugin {
    farhost::Host* host = nullptr;
    int result = 0;
    HANDLE thread = nullptr;
    DWORD started = 0;
    static DWORD WINAPI Main(void* p) {
      RunningPlugin* run = static_cast<RunningPlugin*>(p);
      run->result = run->host->OpenPlugin(OPEN_EDITOR, 0);
      return 0;
    }
  } running;

  void StartRun() {
    running.host = &host;
    running.result = 0;
    running.started = GetTickCount();
    running.thread = CreateThread(nullptr, 0, &RunningPlugin::Main, &running, 0, nullptr);
  }

  // The run's result; `*elapsedMs`, when asked for, the time from StartRun.
  int FinishRun(DWORD limitMs, const std::string& what, DWORD* elapsedMs = nullptr) {
    if (!running.thread || WaitForSingleObject(running.thread, limitMs) != WAIT_OBJECT_0) {
      fprintf(stderr, "run of %s did not end within %lu ms\n", what.c_str(), limitMs);
      fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 3);
    }
    if (elapsedMs) *elapsedMs = GetTickCount() - running.started;
    CloseHandle(running.thread);
    running.thread = nullptr;
    return running.result;
  }

  int OpenPluginBounded(DWORD limitMs, const std::string& what) {
    StartRun();
    return FinishRun(limitMs, what);
  }

  // A run with the dialog answered by `command` that must end in bounded time.
  void RunBounded(const std::string& command, DWORD limitMs, int checkBox = -1) {
    Answer(command, checkBox);
    EXPECT_EQ(OpenPluginBounded(limitMs, command), -1);
  }

  // A stream block of about `megabytes` MB in 60-byte lines, and one line
  // after it; the editor stops recording its calls.
  void BigBlock(int megabytes) {
    std::string line(58, 'v');
    std::string text;
    int lines = megabytes * 1024 * 1024 / 60;
    text.reserve((size_t)lines * 60 + 16);
    for (int i = 0; i < lines; i++) text += line + "\r\n";
    text += "tail";
    host.editor.record = false;
    host.editor.SetTextFromString(text);
    host.editor.MarkStream(0, 0, lines, 0);
  }

  std::vector<std::string> LineTexts() const {
    std::vector<std::string> out;
    for (const auto& l : host.editor.Lines()) out.push_back(l.text);
    return out;
  }
};

// The same tests on both families of the system.
class FamilyTest : public ModuleTest, public ::testing::WithParamInterface<Family> {
 protected:
  void SetUp() override { LoadModule(GetParam()); }
};

inline std::string FamilyParamName(const ::testing::TestParamInfo<Family>& info) {
  return FamilyName(info.param);
}

// A table of cases, each run on both families: the module is loaded for the
// family before each test.
template <typename Case>
class CaseFamilyTest : public ModuleTest,
                       public ::testing::WithParamInterface<std::tuple<Case, Family>> {
 protected:
  void SetUp() override { LoadModule(std::get<1>(this->GetParam())); }
};

// A test's name in such a table: the case's name, then the family's.
struct CaseFamilyName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<std::tuple<Case, Family>>& info) const {
    return std::string(std::get<0>(info.param).name) + "_" + FamilyName(std::get<1>(info.param));
  }
};

}  // namespace vtest
