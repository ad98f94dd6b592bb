// The interposition layer, exercised on a small module of the tests' own
// (hookdll.dll) whose calls go through its import table.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "host/handle_probe.h"
#include "host/syscall_hooks.h"
#include "hookdll/hookdll.h"

namespace {

using farhost::Family;

constexpr DWORD kWaitMs = 30000;

DWORD WINAPI FakeTick() { return 4242; }

bool FileExists(const std::string& path) {
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsOpen(HANDLE h) {
  DWORD flags = 0;
  return ::GetHandleInformation(h, &flags) != FALSE;
}

DWORD WINAPI RunTask(LPVOID p) {
  auto* task = static_cast<std::function<void()>*>(p);
  (*task)();
  delete task;
  return 0;
}

constexpr int kCallsPerThread = 300;

// Has the module call GetCurrentProcess kCallsPerThread times.
DWORD WINAPI CallManyTimes(LPVOID p) {
  auto call = *static_cast<HookDllCallFn*>(p);
  for (int i = 0; i < kCallsPerThread; ++i) {
    HookDllCall c;
    std::memset(&c, 0, sizeof c);
    c.name = "GetCurrentProcess";
    call(&c);
  }
  return 0;
}

// Runs `body` on a thread of its own; false when it has not ended in time
// (the thread is then left behind).
bool RunOnOtherThread(std::function<void()> body) {
  auto* task = new std::function<void()>(std::move(body));
  HANDLE thread = ::CreateThread(nullptr, 0, RunTask, task, 0, nullptr);
  if (thread == nullptr) {
    delete task;
    return false;
  }
  const bool ended = ::WaitForSingleObject(thread, kWaitMs) == WAIT_OBJECT_0;
  ::CloseHandle(thread);
  return ended;
}

std::string NewTempFile() {
  char dir[MAX_PATH];
  char name[MAX_PATH];
  if (::GetTempPathA(sizeof dir, dir) == 0 || ::GetTempFileNameA(dir, "hkt", 0, name) == 0)
    return std::string();
  return name;
}

class HookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = ::LoadLibraryA(HOOKDLL_FILE_NAME);
    ASSERT_NE(module_, nullptr) << "error " << ::GetLastError();
    call_ = reinterpret_cast<HookDllCallFn>(
        reinterpret_cast<void*>(::GetProcAddress(module_, "hookdll_call")));
    tick_ = reinterpret_cast<HookDllTickFn>(
        reinterpret_cast<void*>(::GetProcAddress(module_, "hookdll_tick")));
    ASSERT_NE(call_, nullptr);
    ASSERT_NE(tick_, nullptr);
    ASSERT_TRUE(farhost::InstallSyscallHooks(module_));
    farhost::ResetCallCounts();
  }

  void TearDown() override {
    farhost::ClearFaults();
    farhost::SetCallLogging(false);
    farhost::SetFamily(Family::NT);
    farhost::RemoveSyscallHooks();
    for (const std::string& path : cleanup_) ::DeleteFileA(path.c_str());
    if (module_ != nullptr) ::FreeLibrary(module_);
  }

  // Has the module call `name`.
  HookDllCall Call(const char* name, uintptr_t arg = 0, const char* text = "",
                   std::initializer_list<uintptr_t> in = {}, DWORD preset = 0) {
    HookDllCall c;
    std::memset(&c, 0, sizeof c);
    c.name = name;
    c.preset = preset;
    c.arg = arg;
    c.text = text;
    std::copy(in.begin(), in.end(), c.in);
    EXPECT_TRUE(call_(&c)) << name;
    return c;
  }

  HANDLE ModuleCreateFile(const std::string& path, DWORD access, DWORD share, DWORD creation,
                          DWORD flags, DWORD* error = nullptr, DWORD preset = 0) {
    HookDllCall c = Call("CreateFileA", flags, path.c_str(), {access, share, creation}, preset);
    if (error != nullptr) *error = c.error;
    return reinterpret_cast<HANDLE>(c.result);
  }

  BOOL ModuleClose(HANDLE h, DWORD* error = nullptr, DWORD preset = 0) {
    HookDllCall c = Call("CloseHandle", reinterpret_cast<uintptr_t>(h), "", {}, preset);
    if (error != nullptr) *error = c.error;
    return static_cast<BOOL>(c.result);
  }

  std::string TempFile() {
    std::string path = NewTempFile();
    EXPECT_FALSE(path.empty());
    cleanup_.push_back(path);
    return path;
  }

  HMODULE module_ = nullptr;
  HookDllCallFn call_ = nullptr;
  HookDllTickFn tick_ = nullptr;
  std::vector<std::string> cleanup_;
};

// ---- import patching ----

TEST_F(HookTest, PatchImportSwapsOneSlotAndReportsThePreviousPointer) {
  void* real = reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "GetTickCount"));
  void* previous = farhost::PatchImport(module_, "kernel32.DLL", "GetTickCount",
                                        reinterpret_cast<void*>(&FakeTick));
  EXPECT_EQ(previous, real);
  EXPECT_EQ(tick_(), 4242u);
  EXPECT_EQ(farhost::PatchImport(module_, "KERNEL32.dll", "GetTickCount", previous),
            reinterpret_cast<void*>(&FakeTick));
  EXPECT_NE(tick_(), 4242u);
}

TEST_F(HookTest, PatchImportFindsNothingToPatch) {
  struct Case {
    HMODULE module;
    const char* dll;
    const char* func;
  };
  const Case cases[] = {
      {module_, "KERNEL32.dll", "Beep"},          // not imported
      {module_, "KERNEL32.dll", "gettickcount"},  // names of functions are exact
      {module_, "ADVAPI32.dll", "RegCloseKey"},   // DLL not imported
      {nullptr, "KERNEL32.dll", "GetTickCount"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(farhost::PatchImport(c.module, c.dll, c.func, reinterpret_cast<void*>(&FakeTick)),
              nullptr)
        << c.dll << "!" << c.func;
  EXPECT_NE(tick_(), 4242u);
}

TEST_F(HookTest, InstallRefusesWhatIsNotALoadedImage) {
  std::vector<char> block(4096);
  EXPECT_FALSE(farhost::InstallSyscallHooks(nullptr));
  EXPECT_FALSE(farhost::InstallSyscallHooks(reinterpret_cast<HMODULE>(block.data())));
}

TEST_F(HookTest, RemoveRestoresEverySlotAndInstallIsIdempotent) {
  HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(farhost::InstallSyscallHooks(module_));  // again: one interposer, not two
  farhost::PatchImport(module_, "KERNEL32.dll", "GetTickCount", reinterpret_cast<void*>(&FakeTick));
  Call("SetEvent", reinterpret_cast<uintptr_t>(event));
  EXPECT_EQ(farhost::CallCount("SetEvent"), 1);

  farhost::RemoveSyscallHooks();
  farhost::FailCall("SetEvent", 0, ERROR_ACCESS_DENIED);
  farhost::SetFamily(Family::Win9x);
  EXPECT_TRUE(Call("SetEvent", reinterpret_cast<uintptr_t>(event)).result);
  EXPECT_EQ(farhost::CallCount("SetEvent"), 1);
  EXPECT_NE(tick_(), 4242u);
  HookDllCall version = Call("GetVersionExA", 0, "", {sizeof(OSVERSIONINFOA)});
  EXPECT_EQ(reinterpret_cast<OSVERSIONINFOA*>(version.buf)->dwPlatformId,
            DWORD(VER_PLATFORM_WIN32_NT));

  ASSERT_TRUE(farhost::InstallSyscallHooks(module_));
  HookDllCall again = Call("SetEvent", reinterpret_cast<uintptr_t>(event));
  EXPECT_FALSE(again.result);
  EXPECT_EQ(again.error, DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(farhost::CallCount("SetEvent"), 2);
  ::CloseHandle(event);
}

// ---- fault injection ----

TEST_F(HookTest, InjectedFaultGivesTheFailureValueAndTheExactCode) {
  const uintptr_t heap = reinterpret_cast<uintptr_t>(::GetProcessHeap());
  const uintptr_t kNone = reinterpret_cast<uintptr_t>(INVALID_HANDLE_VALUE);
  HLOCAL local = ::LocalAlloc(LMEM_FIXED, 8);
  ASSERT_NE(local, nullptr);
  struct Case {
    const char* name;
    uintptr_t arg;
    std::vector<uintptr_t> in;
    uintptr_t failure;
  };
  // Arguments are harmless ones should the system be reached after all.
  const Case cases[] = {
      {"GetVersionExA", 0, {sizeof(OSVERSIONINFOA)}, FALSE},
      {"GetStdHandle", 0, {STD_INPUT_HANDLE}, kNone},
      {"SetStdHandle", 0, {0}, FALSE},
      {"CreatePipe", 0, {}, FALSE},
      {"DuplicateHandle", 0, {0}, FALSE},
      {"CloseHandle", 0, {}, FALSE},
      {"GetTempPathA", 0, {}, 0},
      {"GetTempFileNameA", 0, {}, 0},
      {"CreateFileA", 0, {GENERIC_READ, 0, OPEN_EXISTING}, kNone},
      {"DeleteFileA", 0, {}, FALSE},
      {"CreateProcessA", 0, {}, FALSE},
      {"WaitForSingleObject", 0, {0}, WAIT_FAILED},
      {"GetExitCodeProcess", 0, {}, FALSE},
      {"WriteFile", 0, {}, FALSE},
      {"ReadFile", 0, {}, FALSE},
      {"SetFilePointer", 0, {}, INVALID_SET_FILE_POINTER},
      {"PeekNamedPipe", 0, {}, FALSE},
      {"FormatMessageA", ERROR_FILE_NOT_FOUND, {}, 0},
      {"LocalFree", reinterpret_cast<uintptr_t>(local), {}, reinterpret_cast<uintptr_t>(local)},
      {"CreateThread", 0, {}, 0},
      {"CreateEventA", 0, {}, 0},
      {"SetEvent", 0, {}, FALSE},
      {"HeapAlloc", heap, {}, 0},
      {"HeapReAlloc", heap, {0}, 0},
      {"GetProcessHeap", 0, {}, 0},
      {"CharToOemA", 0, {}, FALSE},
      {"wsprintfA", 7, {}, 0},
      {"malloc", 0, {}, 0},
      {"realloc", 0, {0}, 0},
      {"calloc", 0, {}, 0},
  };
  std::set<std::string> covered;
  DWORD code = 0x20001000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    covered.insert(c.name);
    farhost::ResetCallCounts();
    farhost::FailCall(c.name, 1, ++code);
    HookDllCall made;
    std::memset(&made, 0, sizeof made);
    made.name = c.name;
    made.arg = c.arg;
    made.text = "C:\\hk-no-such-dir\\hk-no-such-program.exe";
    std::copy(c.in.begin(), c.in.end(), made.in);
    ASSERT_TRUE(call_(&made));
    EXPECT_EQ(made.result, c.failure);
    EXPECT_EQ(made.error, code);
    EXPECT_EQ(farhost::CallCount(c.name), 1);
    // What the system hands back through pointers on failure.
    if (std::strcmp(c.name, "WriteFile") == 0 || std::strcmp(c.name, "ReadFile") == 0 ||
        std::strcmp(c.name, "FormatMessageA") == 0) {
      EXPECT_EQ(made.out[0], 0u);
    }
    if (std::strcmp(c.name, "wsprintfA") == 0) {
      EXPECT_STREQ(made.buf, "");
    }
  }
  ::LocalFree(local);

  // Each interposer that can fail has a row above.
  for (const std::string& name : farhost::HookedFunctionNames()) {
    farhost::FailCall(name, 0, 1);  // accepted for every name
    const bool neverFails = name == "SetLastError" || name == "GetLastError" || name == "Sleep" ||
                            name == "GetCurrentProcess" || name == "free" || name == "HeapFree";
    EXPECT_NE(covered.count(name) != 0, neverFails) << name;
  }
}

TEST_F(HookTest, FunctionsThatNeverFailIgnoreFaults) {
  const DWORD code = 0x20002000;
  for (const char* name : {"SetLastError", "GetLastError", "Sleep", "GetCurrentProcess",
                                  "free", "HeapFree"})
    farhost::FailCall(name, 0, code);
  void* block = ::HeapAlloc(::GetProcessHeap(), 0, 8);
  ASSERT_NE(block, nullptr);

  EXPECT_EQ(Call("SetLastError", 77).error, 77u);
  EXPECT_EQ(Call("GetLastError", 0, "", {}, 78).result, 78u);
  EXPECT_NE(Call("Sleep").error, code);
  EXPECT_EQ(Call("GetCurrentProcess").result, reinterpret_cast<uintptr_t>(::GetCurrentProcess()));
  EXPECT_TRUE(Call("HeapFree", reinterpret_cast<uintptr_t>(::GetProcessHeap()), "",
                   {reinterpret_cast<uintptr_t>(block)})
                  .result);
  HookDllCall freed = Call("free", 0, "", {reinterpret_cast<uintptr_t>(::malloc(8))}, 79);
  EXPECT_EQ(freed.error, 79u);
  EXPECT_EQ(farhost::CallCount("free"), 1);
}

TEST_F(HookTest, OnlyTheNthCallFailsAndZeroFailsEveryCall) {
  HANDLE events[4];
  for (HANDLE& e : events) {
    e = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(e, nullptr);
  }
  Call("CloseHandle", 0);  // before arming: not counted towards the fault
  farhost::FailCall("CloseHandle", 3, ERROR_ACCESS_DENIED);
  for (int i = 0; i < 4; ++i) {
    DWORD error = 0;
    BOOL closed = ModuleClose(events[i], &error);
    EXPECT_EQ(closed != FALSE, i != 2) << "call " << i + 1;
    EXPECT_EQ(IsOpen(events[i]), i == 2) << "call " << i + 1;  // the system was not asked
    if (i == 2) {
      EXPECT_EQ(error, DWORD(ERROR_ACCESS_DENIED));
    }
  }
  ::CloseHandle(events[2]);

  farhost::FailCall("CreateEventA", 0, ERROR_NOT_ENOUGH_MEMORY);
  farhost::FailCall("CreatePipe", 2, ERROR_BROKEN_PIPE);
  for (int i = 0; i < 3; ++i) {
    HookDllCall made = Call("CreateEventA");
    EXPECT_EQ(made.result, 0u);
    EXPECT_EQ(made.error, DWORD(ERROR_NOT_ENOUGH_MEMORY));
  }
  const bool pipeMade[] = {true, false, true};
  for (bool expected : pipeMade) {
    HookDllCall made = Call("CreatePipe");
    EXPECT_EQ(made.result != 0, expected);
    if (!expected) {
      EXPECT_EQ(made.error, DWORD(ERROR_BROKEN_PIPE));
    }
    if (made.result) {
      ::CloseHandle(reinterpret_cast<HANDLE>(made.out[0]));
      ::CloseHandle(reinterpret_cast<HANDLE>(made.out[1]));
    }
  }

  // Arming a name again replaces its fault; clearing lets everything through.
  farhost::FailCall("CreateEventA", 2, ERROR_INVALID_PARAMETER);
  HookDllCall first = Call("CreateEventA");
  EXPECT_NE(first.result, 0u);
  ::CloseHandle(reinterpret_cast<HANDLE>(first.result));
  EXPECT_EQ(Call("CreateEventA").error, DWORD(ERROR_INVALID_PARAMETER));
  farhost::FailCall("CreateEventA", 0, ERROR_INVALID_PARAMETER);
  farhost::ClearFaults();
  HookDllCall cleared = Call("CreateEventA");
  EXPECT_NE(cleared.result, 0u);
  ::CloseHandle(reinterpret_cast<HANDLE>(cleared.result));

  EXPECT_THROW(farhost::FailCall("CreateEventW", 1, 1), std::invalid_argument);
  EXPECT_THROW(farhost::CallCount("CreateEventW"), std::invalid_argument);
}

// ---- last-error code ----

TEST_F(HookTest, RealCallsKeepTheirOwnErrorCodes) {
  struct Case {
    const char* name;
    uintptr_t arg;
    const char* text;
    std::vector<uintptr_t> in;
    DWORD error;
  };
  const uintptr_t bad = 0xFFF0;  // not a handle
  const Case cases[] = {
      {"CloseHandle", bad, "", {}, ERROR_INVALID_HANDLE},
      {"WaitForSingleObject", bad, "", {0}, ERROR_INVALID_HANDLE},
      {"CreateFileA", 0, "C:\\hk-no-such-dir\\x", {GENERIC_READ, 0, OPEN_EXISTING},
       ERROR_PATH_NOT_FOUND},
      {"CreateProcessA", 0, "hk-no-such-program-anywhere.exe", {}, ERROR_FILE_NOT_FOUND},
      {"FormatMessageA", 0x2000FFFF, "", {}, ERROR_MR_MID_NOT_FOUND},
  };
  for (Family family : {Family::NT, Family::Win9x}) {
    farhost::SetFamily(family);
    for (const Case& c : cases) {
      HookDllCall made;
      std::memset(&made, 0, sizeof made);
      made.name = c.name;
      made.arg = c.arg;
      made.text = c.text;
      std::copy(c.in.begin(), c.in.end(), made.in);
      ASSERT_TRUE(call_(&made));
      EXPECT_EQ(made.error, c.error) << c.name;
    }
  }
}

TEST_F(HookTest, BookkeepingAfterAPassingCallLeavesTheErrorCodeAlone) {
  farhost::SetFamily(Family::Win9x);
  const std::string path = TempFile();
  const DWORD preset = 0x20003000;
  // A passing open that replaces a file reports that the file existed.
  DWORD error = 0;
  HANDLE write = ModuleCreateFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, &error);
  ASSERT_NE(write, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, DWORD(ERROR_ALREADY_EXISTS));
  // A passing open of a tracked file gives the system's own answer.
  ::SetLastError(preset);
  HANDLE probe = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  const DWORD systemAnswer = ::GetLastError();
  ASSERT_NE(probe, INVALID_HANDLE_VALUE);
  ::CloseHandle(probe);
  HANDLE read = ModuleCreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 OPEN_EXISTING, 0, &error, preset);
  ASSERT_NE(read, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, systemAnswer);
  EXPECT_TRUE(ModuleClose(read, &error, preset + 1));
  EXPECT_EQ(error, preset + 1);
  // The file is gone before its last handle: the interposer's own delete fails,
  // and the module must not see that.
  ASSERT_TRUE(::DeleteFileA(path.c_str()));
  EXPECT_TRUE(ModuleClose(write, &error, preset + 2));
  EXPECT_EQ(error, preset + 2);
  EXPECT_EQ(farhost::TrackedDeleteOnCloseFiles(), 0);
}

// ---- counts, threads and the log ----

TEST_F(HookTest, FaultsStayOnTheArmingThreadWhileCountsSpanAllThreads) {
  farhost::FailCall("CreateEventA", 0, ERROR_NOT_ENOUGH_MEMORY);
  HookDllCall other;
  ASSERT_TRUE(RunOnOtherThread([&] { other = Call("CreateEventA"); }));
  EXPECT_NE(other.result, 0u);
  ::CloseHandle(reinterpret_cast<HANDLE>(other.result));
  HookDllCall here = Call("CreateEventA");
  EXPECT_EQ(here.result, 0u);
  EXPECT_EQ(here.error, DWORD(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(farhost::CallCount("CreateEventA"), 2);

  // Counting holds up under calls from several threads at once.
  farhost::ResetCallCounts();
  constexpr int kThreads = 4;
  std::vector<HANDLE> threads;
  for (int t = 0; t < kThreads; ++t) {
    HANDLE h = ::CreateThread(nullptr, 0, CallManyTimes, &call_, 0, nullptr);
    ASSERT_NE(h, nullptr);
    threads.push_back(h);
  }
  EXPECT_EQ(::WaitForMultipleObjects(kThreads, threads.data(), TRUE, kWaitMs), WAIT_OBJECT_0);
  for (HANDLE h : threads) ::CloseHandle(h);
  EXPECT_EQ(farhost::CallCount("GetCurrentProcess"), kThreads * kCallsPerThread);
  EXPECT_EQ(farhost::CallCount("GetLastError"), kThreads * kCallsPerThread);
}

TEST_F(HookTest, CallLogKeepsTheLoggingThreadsCallsInOrder) {
  Call("Sleep");  // before logging
  farhost::SetCallLogging(true);
  HookDllCall pipe = Call("CreatePipe");
  ASSERT_TRUE(pipe.result);
  ASSERT_TRUE(RunOnOtherThread([&] { Call("GetTempPathA"); }));
  ModuleClose(reinterpret_cast<HANDLE>(pipe.out[0]));
  ModuleClose(reinterpret_cast<HANDLE>(pipe.out[1]), nullptr, 5);
  farhost::SetCallLogging(false);
  Call("Sleep");  // after logging
  const std::vector<std::string> expected = {"CreatePipe",   "GetLastError", "CloseHandle",
                                             "GetLastError", "SetLastError", "CloseHandle",
                                             "GetLastError"};
  EXPECT_EQ(farhost::CallLog(), expected);
  farhost::SetCallLogging(true);
  EXPECT_TRUE(farhost::CallLog().empty());
}

// ---- the 9x family ----

TEST_F(HookTest, Win9xVersionAnswer) {
  EXPECT_EQ(farhost::CurrentFamily(), Family::NT);
  HookDllCall nt = Call("GetVersionExA", 0, "", {sizeof(OSVERSIONINFOA)});
  EXPECT_EQ(reinterpret_cast<OSVERSIONINFOA*>(nt.buf)->dwPlatformId,
            DWORD(VER_PLATFORM_WIN32_NT));

  farhost::SetFamily(Family::Win9x);
  for (DWORD size : {sizeof(OSVERSIONINFOA), sizeof(OSVERSIONINFOEXA)}) {
    SCOPED_TRACE(size);
    HookDllCall made;
    std::memset(&made, 0, sizeof made);
    std::memset(made.buf, 0x5A, sizeof made.buf);  // the record must be written in full
    made.name = "GetVersionExA";
    made.in[0] = size;
    ASSERT_TRUE(call_(&made));
    const auto* info = reinterpret_cast<const OSVERSIONINFOEXA*>(made.buf);
    EXPECT_TRUE(made.result);
    EXPECT_EQ(info->dwOSVersionInfoSize, size);
    EXPECT_EQ(info->dwPlatformId, DWORD(VER_PLATFORM_WIN32_WINDOWS));
    EXPECT_EQ(info->dwMajorVersion, 4u);
    EXPECT_EQ(info->dwMinorVersion, 10u);
    EXPECT_EQ(LOWORD(info->dwBuildNumber), 2222u);
    EXPECT_EQ(HIWORD(info->dwBuildNumber), 0x040Au);
    EXPECT_STREQ(info->szCSDVersion, " A");
    EXPECT_EQ(static_cast<unsigned char>(made.buf[size - 1]), 0u);
    EXPECT_EQ(static_cast<unsigned char>(made.buf[size]), 0x5Au);
  }
  HookDllCall wrongSize = Call("GetVersionExA", 0, "", {100});
  EXPECT_FALSE(wrongSize.result);
  EXPECT_EQ(wrongSize.error, DWORD(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(HookTest, Win9xDeleteOnCloseLastsUntilTheLastTrackedHandle) {
  farhost::SetFamily(Family::Win9x);
  const std::string path = TempFile();
  HANDLE write = ModuleCreateFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(write, INVALID_HANDLE_VALUE);
  EXPECT_EQ(farhost::TrackedDeleteOnCloseFiles(), 1);
  HookDllCall wrote = Call("WriteFile", reinterpret_cast<uintptr_t>(write), "abc");
  EXPECT_TRUE(wrote.result);

  // A second open, by another spelling of the name, works as on 9x.
  std::string upper = path;
  ::CharUpperA(&upper[0]);
  HANDLE read = ModuleCreateFile(upper, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY);
  ASSERT_NE(read, INVALID_HANDLE_VALUE);
  HookDllCall dup = Call("DuplicateHandle", reinterpret_cast<uintptr_t>(read), "", {0});
  ASSERT_TRUE(dup.result);
  HANDLE copy = reinterpret_cast<HANDLE>(dup.out[0]);
  EXPECT_TRUE(ModuleClose(read));
  EXPECT_TRUE(FileExists(path));

  HookDllCall got = Call("ReadFile", reinterpret_cast<uintptr_t>(copy));
  EXPECT_TRUE(got.result);
  EXPECT_EQ(std::string(got.buf, got.out[0]), "abc");

  EXPECT_TRUE(ModuleClose(write));
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(farhost::TrackedDeleteOnCloseFiles(), 1);
  // A close that fails keeps the handle tracked.
  farhost::FailCall("CloseHandle", 1, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ModuleClose(copy));
  EXPECT_TRUE(FileExists(path));
  EXPECT_TRUE(ModuleClose(copy));
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(farhost::TrackedDeleteOnCloseFiles(), 0);
}

TEST_F(HookTest, Win9xDuplicateThatClosesItsSourceCarriesTheTracking) {
  farhost::SetFamily(Family::Win9x);
  const std::string path = TempFile();
  HANDLE write = ModuleCreateFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                                  FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(write, INVALID_HANDLE_VALUE);
  HookDllCall dup =
      Call("DuplicateHandle", reinterpret_cast<uintptr_t>(write), "", {DUPLICATE_CLOSE_SOURCE});
  ASSERT_TRUE(dup.result);
  EXPECT_TRUE(FileExists(path));
  EXPECT_TRUE(ModuleClose(reinterpret_cast<HANDLE>(dup.out[0])));
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(farhost::TrackedDeleteOnCloseFiles(), 0);
}

TEST_F(HookTest, NtFamilyKeepsTheSystemsDeleteOnCloseRules) {
  const std::string path = TempFile();
  HANDLE write = ModuleCreateFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(write, INVALID_HANDLE_VALUE);
  EXPECT_EQ(farhost::TrackedDeleteOnCloseFiles(), 0);
  DWORD error = 0;
  HANDLE read = ModuleCreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 OPEN_EXISTING, 0, &error);
  EXPECT_EQ(read, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, DWORD(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(ModuleClose(write));
  EXPECT_FALSE(FileExists(path));
}

// ---- handle and temporary-file census ----

TEST(HookProbe, NewHandlesListsExactlyTheHandlesOpenedSince) {
  const std::vector<HANDLE> before = farhost::OpenHandles();
  EXPECT_FALSE(before.empty());
  HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
  std::vector<HANDLE> expected = {event, read, write};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(farhost::NewHandles(before), expected);
  for (HANDLE h : expected) ::CloseHandle(h);
  EXPECT_TRUE(farhost::NewHandles(before).empty());
}

TEST(HookProbe, TempFilesWithPrefixMatchesTheStartOfTheNameOnly) {
  char dir[MAX_PATH];
  ASSERT_NE(::GetTempPathA(sizeof dir, dir), 0u);
  const std::string tag = "HkProbe" + std::to_string(::GetCurrentProcessId()) + "_";
  const std::vector<std::string> names = {tag + "a.tmp", tag + "b.tmp", "x" + tag + "c.tmp"};
  for (const std::string& name : names) {
    HANDLE h = ::CreateFileA((dir + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                             nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::CloseHandle(h);
  }
  std::string lower = tag;
  ::CharLowerA(&lower[0]);
  const std::vector<std::string> expected = {names[0], names[1]};
  EXPECT_EQ(farhost::TempFilesWithPrefix(lower), expected);
  for (const std::string& name : names) ::DeleteFileA((dir + name).c_str());
  EXPECT_TRUE(farhost::TempFilesWithPrefix(tag).empty());
}

}  // namespace
