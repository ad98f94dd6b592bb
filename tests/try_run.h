// vantrel-try.exe run as a user runs it, for the tests that drive it: a
// child process on a file, its standard output and error read back through
// pipes, every wait bounded.
#ifndef VANTREL_TESTS_TRY_RUN_H
#define VANTREL_TESTS_TRY_RUN_H

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trytest {

constexpr DWORD kWaitMs = 60000;  // bound on every wait; never reached when all is well

inline std::string BinFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  return s.substr(0, s.find_last_of("\\/") + 1);
}

inline std::string TempFolder() {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  return dir;
}

inline std::string ReadFileBytes(const std::string& path) {
  std::string data;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return data;
  char buf[4096];
  DWORD got;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) data.append(buf, got);
  CloseHandle(h);
  return data;
}

inline bool WriteFileBytes(const std::string& path, const std::string& data) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  bool ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &wrote, nullptr) &&
            wrote == data.size();
  CloseHandle(h);
  return ok;
}

inline void Replace(std::string* s, const std::string& from, const std::string& to) {
  for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size()))
    s->replace(at, from.size(), to);
}

// Empties one pipe on a thread of its own. Heap-held, so that a reader still
// blocked after the bound can be left behind without a dangling buffer.
// When `event` is given, it is set once the data read holds `trigger`.
struct PipeReader {
  HANDLE pipe;
  std::string data;
  std::string trigger;
  HANDLE event = nullptr;
  static DWORD WINAPI Main(void* p) {
    auto* r = static_cast<PipeReader*>(p);
    char buf[4096];
    DWORD got;
    while (ReadFile(r->pipe, buf, sizeof buf, &got, nullptr) && got) {
      r->data.append(buf, got);
      if (r->event && r->data.find(r->trigger) != std::string::npos) {
        SetEvent(r->event);
        r->event = nullptr;
      }
    }
    return 0;
  }
};

struct ChildRun {
  bool ended = false;
  DWORD exitCode = 0;
  std::string out, err;
};

// Starts vantrel-try.exe with `args`, waits a bounded time (then kills it)
// and returns what it wrote. `event`, when given, is set as soon as standard
// error has carried `trigger`.
inline ChildRun RunTry(const std::string& args, const std::string& trigger = "", HANDLE event = nullptr) {
  ChildRun run;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &sa, 0)) return run;
  if (!CreatePipe(&errRead, &errWrite, &sa, 0)) return run;
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                           nullptr);

  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi = {};
  std::string exe = BinFolder() + "vantrel-try.exe";
  std::string cmd = "\"" + exe + "\" " + args;
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back('\0');
  BOOL started = CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) {
    CloseHandle(outRead);
    CloseHandle(errRead);
    ADD_FAILURE() << "cannot start " << exe << ", error " << GetLastError();
    return run;
  }

  auto* outReader = new PipeReader{outRead, {}};
  auto* errReader = new PipeReader{errRead, {}, trigger, event};
  HANDLE threads[2] = {CreateThread(nullptr, 0, PipeReader::Main, outReader, 0, nullptr),
                       CreateThread(nullptr, 0, PipeReader::Main, errReader, 0, nullptr)};
  if (WaitForSingleObject(pi.hProcess, kWaitMs) == WAIT_OBJECT_0) {
    run.ended = true;
    GetExitCodeProcess(pi.hProcess, &run.exitCode);
  } else {
    TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, kWaitMs);
    ADD_FAILURE() << "vantrel-try " << args << " did not end; killed";
  }
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  bool drained = threads[0] && threads[1] &&
                 WaitForMultipleObjects(2, threads, TRUE, kWaitMs) == WAIT_OBJECT_0;
  for (HANDLE t : threads)
    if (t) CloseHandle(t);
  if (!drained) {
    ADD_FAILURE() << "output pipes of vantrel-try " << args << " still open";
    return run;  // the readers are left running, and their buffers with them
  }
  run.out = outReader->data;
  run.err = errReader->data;
  CloseHandle(outRead);
  CloseHandle(errRead);
  delete outReader;
  delete errReader;
  return run;
}

}  // namespace trytest

#endif
