// The interposition layer, exercised on a small module of the tests' own
// (hookdll.dll) whose calls go through its import table.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "host/handle_probe.h"
#include "host/syscall_hooks.h"
#include "hookdll/hookdll.h"

namespace {

using farhost::Family;

// Upper bound in milliseconds for every wait in these tests: on helper threads, on child processes
// and on the polling loops for pid files and console records.
constexpr DWORD kWaitMs = 30000;

DWORD WINAPI FakeProcessId() { return 4242; }

// Any attributes at all count as existing, so a file that is still being deleted but not yet gone
// also reads as present.
bool FileExists(const std::string& path) {
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// GetHandleInformation fails on a closed or invalid handle, so this tells whether a close the
// module made actually reached the system.
bool IsOpen(HANDLE h) {
  DWORD flags = 0;
  return ::GetHandleInformation(h, &flags) != FALSE;
}

// Thread entry for RunOnOtherThread and the pusher thread: it takes ownership of a heap
// std::function, runs it once and deletes it, so the creator must not touch the object after
// CreateThread succeeds.
DWORD WINAPI RunTask(LPVOID p) {
  auto* task = static_cast<std::function<void()>*>(p);
  (*task)();
  delete task;
  return 0;
}

// With the four threads started below, the counters must end at 4 * 300 = 1200 for each counted
// name.
constexpr int kCallsPerThread = 300;

// Has the module call GetCurrentProcess kCallsPerThread times.
DWORD WINAPI CallManyTimes(LPVOID p) {
  // The argument is the address of the fixture's call_ field; the pointer is copied out once, and
  // the fixture outlives the threads because the test waits for all of them before returning.
  auto call = *static_cast<HookDllCallFn*>(p);
  for (int i = 0; i < kCallsPerThread; ++i) {
    // Each call gets a freshly zeroed record, so no result or out field from the previous round
    // can leak into the next one.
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
  // The body moves to the heap because the thread may outlive this frame when the wait times out;
  // RunTask frees it when it finishes.
  auto* task = new std::function<void()>(std::move(body));
  HANDLE thread = ::CreateThread(nullptr, 0, RunTask, task, 0, nullptr);
  // When CreateThread fails, RunTask never runs, so ownership never passed and the body is freed
  // here instead.
  if (thread == nullptr) {
    delete task;
    return false;
  }
  // Closing the handle afterwards does not stop the thread; on a timeout it keeps running and
  // still owns its std::function.
  const bool ended = ::WaitForSingleObject(thread, kWaitMs) == WAIT_OBJECT_0;
  ::CloseHandle(thread);
  return ended;
}

// GetTempFileNameA with a unique value of 0 creates an empty file under a fresh name; an empty
// string is returned when either the temp folder or the name cannot be obtained.
std::string NewTempFile() {
  char dir[MAX_PATH];
  char name[MAX_PATH];
  if (::GetTempPathA(sizeof dir, dir) == 0 || ::GetTempFileNameA(dir, "hkt", 0, name) == 0)
    return std::string();
  return name;
}

// Fixture that loads hookdll, resolves its two exports and installs the interposers into that
// module alone; TearDown puts every piece of global hook state back, so tests do not depend on one
// another's order.
class HookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Failure here stops SetUp before any hook is installed; the error code is printed so a
    // missing DLL can be told apart from other load failures.
    module_ = ::LoadLibraryA(HOOKDLL_FILE_NAME);
    ASSERT_NE(module_, nullptr) << "error " << ::GetLastError();
    call_ = reinterpret_cast<HookDllCallFn>(
        reinterpret_cast<void*>(::GetProcAddress(module_, "hookdll_call")));
    unhooked_ = reinterpret_cast<HookDllUnhookedFn>(
        reinterpret_cast<void*>(::GetProcAddress(module_, "hookdll_unhooked")));
    ASSERT_NE(call_, nullptr);
    ASSERT_NE(unhooked_, nullptr);
    // Installation is scoped to module_: calls this test program makes directly do not pass
    // through the interposers, only calls made via call_ do.
    ASSERT_TRUE(farhost::InstallSyscallHooks(module_));
    // Counts start at zero for every test, so no call from SetUp or from an earlier test enters
    // any CallCount check.
    farhost::ResetCallCounts();
  }

  void TearDown() override {
    // Faults, logging and family are reset before the hooks come out, so the next test starts on
    // NT with no armed faults and logging off.
    farhost::ClearFaults();
    farhost::SetCallLogging(false);
    farhost::SetFamily(Family::NT);
    farhost::RemoveSyscallHooks();
    // Runs after RemoveSyscallHooks; these deletes are made directly by the test program and
    // ignore files that are already gone.
    for (const std::string& path : cleanup_) ::DeleteFileA(path.c_str());
    // The module is freed last because RemoveSyscallHooks restores slots inside its import table,
    // which must still be mapped at that point.
    if (module_ != nullptr) ::FreeLibrary(module_);
  }

  // Has the module call `name`.
  HookDllCall Call(const char* name, uintptr_t arg = 0, const char* text = "",
                   std::initializer_list<uintptr_t> in = {}, DWORD preset = 0) {
    // The record is zeroed, then filled in: preset is the last-error value the module sets before
    // making the call (the call log shows a SetLastError only when it is nonzero), and the values
    // in `in` are copied to the front of c.in.
    HookDllCall c;
    std::memset(&c, 0, sizeof c);
    c.name = name;
    c.preset = preset;
    c.arg = arg;
    c.text = text;
    std::copy(in.begin(), in.end(), c.in);
    // EXPECT rather than ASSERT, so a call the module rejects still hands back its record to the
    // caller instead of leaving the helper early.
    EXPECT_TRUE(call_(&c)) << name;
    return c;
  }

  HANDLE ModuleCreateFile(const std::string& path, DWORD access, DWORD share, DWORD creation,
                          DWORD flags, DWORD* error = nullptr, DWORD preset = 0) {
    // The flags go in arg, the path in text, and access, share and creation fill in[0], in[1] and
    // in[2]; result carries the handle, which is INVALID_HANDLE_VALUE on failure.
    HookDllCall c = Call("CreateFileA", flags, path.c_str(), {access, share, creation}, preset);
    if (error != nullptr) *error = c.error;
    return reinterpret_cast<HANDLE>(c.result);
  }

  BOOL ModuleClose(HANDLE h, DWORD* error = nullptr, DWORD preset = 0) {
    // The handle travels in arg; result is the BOOL from CloseHandle, and error is the last-error
    // value the module read back afterwards.
    HookDllCall c = Call("CloseHandle", reinterpret_cast<uintptr_t>(h), "", {}, preset);
    if (error != nullptr) *error = c.error;
    return static_cast<BOOL>(c.result);
  }

  // Every path is queued for TearDown even when a test deletes the file itself; a delete of a file
  // that is already gone just fails there.
  std::string TempFile() {
    std::string path = NewTempFile();
    EXPECT_FALSE(path.empty());
    cleanup_.push_back(path);
    return path;
  }

  // Handle of the loaded hookdll; it stays null when LoadLibraryA fails, and TearDown only frees
  // it when set.
  HMODULE module_ = nullptr;
  // Entry that performs one named call from inside the module, so the call goes through the
  // module's import table and thus through any interposer.
  HookDllCallFn call_ = nullptr;
  // Export that calls GetCurrentProcessId from the module directly, used to see which pointer its
  // import slot currently holds.
  HookDllUnhookedFn unhooked_ = nullptr;
  // Paths TearDown deletes, whether they were created by TempFile or registered by StopTest.
  std::vector<std::string> cleanup_;
};

// ---- import patching ----

TEST_F(HookTest, PatchImportSwapsOneSlotAndReportsThePreviousPointer) {
  // Compared with what PatchImport reports as the slot's previous value, this shows the slot still
  // held the real kernel32 export, so InstallSyscallHooks does not cover GetCurrentProcessId.
  void* real = reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "GetCurrentProcessId"));
  // The DLL name is spelled in a different case here and in the restore call below, so DLL names
  // match regardless of case while function names must match exactly.
  void* previous = farhost::PatchImport(module_, "kernel32.DLL", "GetCurrentProcessId",
                                        reinterpret_cast<void*>(&FakeProcessId));
  EXPECT_EQ(previous, real);
  EXPECT_EQ(unhooked_(), 4242u);
  // Patching back with the saved pointer returns the fake, so PatchImport reports whatever the
  // slot held just before the write.
  EXPECT_EQ(farhost::PatchImport(module_, "KERNEL32.dll", "GetCurrentProcessId", previous),
            reinterpret_cast<void*>(&FakeProcessId));
  EXPECT_EQ(unhooked_(), ::GetCurrentProcessId());
}

TEST_F(HookTest, PatchImportFindsNothingToPatch) {
  struct Case {
    HMODULE module;
    const char* dll;
    const char* func;
  };
  // Each row must return null and leave the slot untouched; the last row passes a null module.
  const Case cases[] = {
      {module_, "KERNEL32.dll", "Beep"},          // not imported
      {module_, "KERNEL32.dll", "getcurrentprocessid"},  // names of functions are exact
      {module_, "ADVAPI32.dll", "RegCloseKey"},          // DLL not imported
      {nullptr, "KERNEL32.dll", "GetCurrentProcessId"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(farhost::PatchImport(c.module, c.dll, c.func,
                                   reinterpret_cast<void*>(&FakeProcessId)),
              nullptr)
        << c.dll << "!" << c.func;
  // Shows that none of the rows above wrote the slot.
  EXPECT_EQ(unhooked_(), ::GetCurrentProcessId());
}

TEST_F(HookTest, InstallRefusesWhatIsNotALoadedImage) {
  // A zeroed 4096-byte block has no image headers, so installation must refuse it rather than walk
  // an import table that isn't there.
  std::vector<char> block(4096);
  EXPECT_FALSE(farhost::InstallSyscallHooks(nullptr));
  EXPECT_FALSE(farhost::InstallSyscallHooks(reinterpret_cast<HMODULE>(block.data())));
}

TEST_F(HookTest, RemoveRestoresEverySlotAndInstallIsIdempotent) {
  HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  // A second install on the same module must not wrap an interposer around an interposer; the
  // single count of 1 below proves SetEvent went through exactly one layer.
  ASSERT_TRUE(farhost::InstallSyscallHooks(module_));  // again: one interposer, not two
  farhost::PatchImport(module_, "KERNEL32.dll", "GetCurrentProcessId",
                       reinterpret_cast<void*>(&FakeProcessId));
  Call("SetEvent", reinterpret_cast<uintptr_t>(event));
  EXPECT_EQ(farhost::CallCount("SetEvent"), 1);

  // After removal a fault, the 9x family and a call are all set up, and none takes effect:
  // SetEvent passes, its count stays 1, the process id is real again, and GetVersionExA still
  // answers NT.
  farhost::RemoveSyscallHooks();
  farhost::FailCall("SetEvent", 0, ERROR_ACCESS_DENIED);
  farhost::SetFamily(Family::Win9x);
  EXPECT_TRUE(Call("SetEvent", reinterpret_cast<uintptr_t>(event)).result);
  EXPECT_EQ(farhost::CallCount("SetEvent"), 1);
  EXPECT_EQ(unhooked_(), ::GetCurrentProcessId());
  HookDllCall version = Call("GetVersionExA", 0, "", {sizeof(OSVERSIONINFOA)});
  EXPECT_EQ(reinterpret_cast<OSVERSIONINFOA*>(version.buf)->dwPlatformId,
            DWORD(VER_PLATFORM_WIN32_NT));

  // Reinstalling brings back the fault that was armed while unhooked, so faults outlive a remove
  // and install pair; the count moves to 2 only because this call went through the interposer.
  ASSERT_TRUE(farhost::InstallSyscallHooks(module_));
  HookDllCall again = Call("SetEvent", reinterpret_cast<uintptr_t>(event));
  EXPECT_FALSE(again.result);
  EXPECT_EQ(again.error, DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(farhost::CallCount("SetEvent"), 2);
  ::CloseHandle(event);
}

// ---- fault injection ----

TEST_F(HookTest, InjectedFaultGivesTheFailureValueAndTheExactCode) {
  // Real heap and LocalAlloc values, so that if a fault were not honoured the system would receive
  // valid arguments.
  const uintptr_t heap = reinterpret_cast<uintptr_t>(::GetProcessHeap());
  // Several functions below report failure with INVALID_HANDLE_VALUE, held as an integer so it
  // compares directly with result.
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
      {"GetCurrentDirectoryA", 0, {}, 0},
      {"CreateFileA", 0, {GENERIC_READ, 0, OPEN_EXISTING}, kNone},
      {"DeleteFileA", 0, {}, FALSE},
      {"SetFileAttributesA", 0, {FILE_ATTRIBUTE_TEMPORARY}, FALSE},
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
      {"CreateFileMappingA", 0, {}, 0},
      {"MapViewOfFile", 0, {}, 0},
      {"UnmapViewOfFile", 0, {}, FALSE},
      {"HeapAlloc", heap, {}, 0},
      {"HeapReAlloc", heap, {0}, 0},
      {"GetProcessHeap", 0, {}, 0},
      {"CharToOemA", 0, {}, FALSE},
      {"wsprintfA", 7, {}, 0},
      {"malloc", 0, {}, 0},
      {"realloc", 0, {0}, 0},
      {"calloc", 0, {}, 0},
      {"GetModuleHandleA", 0, {}, 0},
      {"GetProcAddress", 0, {}, 0},
      {"TerminateProcess", 0, {}, FALSE},
      {"ResumeThread", 0, {}, static_cast<DWORD>(-1)},
      {"GetConsoleMode", 0, {}, FALSE},
      {"GetNumberOfConsoleInputEvents", 0, {}, FALSE},
      {"PeekConsoleInputA", 0, {1}, FALSE},
      {"ReadConsoleInputA", 0, {1}, FALSE},
      {"WriteConsoleInputA", 0, {1}, FALSE},
      {"CreateJobObjectA", 0, {}, 0},
      {"AssignProcessToJobObject", 0, {}, FALSE},
      {"TerminateJobObject", 0, {}, FALSE},
      {"IsProcessorFeaturePresent", 0, {PF_XMMI64_INSTRUCTIONS_AVAILABLE}, FALSE},
      {"MultiByteToWideChar", 0, {}, 0},
      {"WideCharToMultiByte", 0, {}, 0},
  };
  // Names that got a row, checked afterwards against every hooked name.
  std::set<std::string> covered;
  // Pre-incremented per row (the first row uses 0x20001001), so each row expects a code of its own
  // and a code left over from an earlier row cannot pass.
  DWORD code = 0x20001000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    covered.insert(c.name);
    // Reset per row, so the count of 1 below shows that a failed call is still counted, and
    // counted only once.
    farhost::ResetCallCounts();
    // nth = 1 fails only the first call made after arming.
    farhost::FailCall(c.name, 1, ++code);
    HookDllCall made;
    std::memset(&made, 0, sizeof made);
    made.name = c.name;
    made.arg = c.arg;
    // A path that does not exist, so any row taking a file or program name would fail harmlessly
    // if the system were reached.
    made.text = "C:\\hk-no-such-dir\\hk-no-such-program.exe";
    std::copy(c.in.begin(), c.in.end(), made.in);
    ASSERT_TRUE(call_(&made));
    EXPECT_EQ(made.result, c.failure);
    EXPECT_EQ(made.error, code);
    EXPECT_EQ(farhost::CallCount(c.name), 1);
    // What the system hands back through pointers on failure.
    for (const char* zeroed : {"WriteFile", "ReadFile", "FormatMessageA", "PeekConsoleInputA",
                               "ReadConsoleInputA", "WriteConsoleInputA"})
      if (std::strcmp(c.name, zeroed) == 0) {
        EXPECT_EQ(made.out[0], 0u);
      }
    // wsprintfA's output buffer must hold an empty string after the injected failure.
    if (std::strcmp(c.name, "wsprintfA") == 0) {
      EXPECT_STREQ(made.buf, "");
    }
  }
  ::LocalFree(local);

  // Each interposer that can fail has a row above.
  for (const std::string& name : farhost::HookedFunctionNames()) {
    // These faults stay armed for the rest of the test, which makes no further module calls;
    // TearDown clears them.
    farhost::FailCall(name, 0, 1);  // accepted for every name
    const bool neverFails = name == "SetLastError" || name == "GetLastError" || name == "Sleep" ||
                            name == "GetCurrentProcess" || name == "GetTickCount" ||
                            name == "free" || name == "HeapFree" || name == "AreFileApisANSI";
    EXPECT_NE(covered.count(name) != 0, neverFails) << name;
  }
}

TEST_F(HookTest, FunctionsThatNeverFailIgnoreFaults) {
  const DWORD code = 0x20002000;
  for (const char* name : {"SetLastError", "GetLastError", "Sleep", "GetCurrentProcess",
                           "GetTickCount", "free", "HeapFree", "AreFileApisANSI"}) {
    // Both the thread-scoped and the any-thread fault are armed with nth = 0, which would fail
    // every call if these functions honoured faults at all.
    farhost::FailCall(name, 0, code);
    farhost::FailCallOnAnyThread(name, 0, code);
  }
  void* block = ::HeapAlloc(::GetProcessHeap(), 0, 8);
  ASSERT_NE(block, nullptr);

  // The call sets the error to 77 rather than the armed code.
  EXPECT_EQ(Call("SetLastError", 77).error, 77u);
  // The preset 78 is set by the module just before the call, and GetLastError returns exactly it.
  EXPECT_EQ(Call("GetLastError", 0, "", {}, 78).result, 78u);
  EXPECT_NE(Call("Sleep").error, code);
  EXPECT_EQ(Call("GetCurrentProcess").result, reinterpret_cast<uintptr_t>(::GetCurrentProcess()));
  EXPECT_EQ(Call("AreFileApisANSI").result, static_cast<uintptr_t>(::AreFileApisANSI()));
  const DWORD before = ::GetTickCount();
  HookDllCall tick = Call("GetTickCount", 0, "", {}, 80);
  // Unsigned subtraction keeps this right across a tick counter wrap; error still holding the
  // preset 80 shows the interposer leaves the last error alone.
  EXPECT_LT(static_cast<DWORD>(tick.result) - before, 60000u);
  EXPECT_EQ(tick.error, 80u);
  EXPECT_TRUE(Call("HeapFree", reinterpret_cast<uintptr_t>(::GetProcessHeap()), "",
                   {reinterpret_cast<uintptr_t>(block)})
                  .result);
  // malloc here is this program's own call, not routed through the module; freeing that block
  // through the module passes, keeps the preset 79 and counts once.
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
  // This call fails in the system but comes before arming, so it does not count towards the third
  // call below.
  Call("CloseHandle", 0);  // before arming: not counted towards the fault
  farhost::FailCall("CloseHandle", 3, ERROR_ACCESS_DENIED);
  for (int i = 0; i < 4; ++i) {
    DWORD error = 0;
    BOOL closed = ModuleClose(events[i], &error);
    // Counting starts at arming, so only the third close (i == 2) fails.
    EXPECT_EQ(closed != FALSE, i != 2) << "call " << i + 1;
    // The failed close never reached the system, so the handle is still open and is closed
    // directly afterwards.
    EXPECT_EQ(IsOpen(events[i]), i == 2) << "call " << i + 1;  // the system was not asked
    if (i == 2) {
      EXPECT_EQ(error, DWORD(ERROR_ACCESS_DENIED));
    }
  }
  ::CloseHandle(events[2]);

  // nth = 0 fails every CreateEventA call, while nth = 2 fails only the second CreatePipe.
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
    // On success the module returns the read end in out[0] and the write end in out[1]; both are
    // closed here so they don't outlive the test.
    if (made.result) {
      ::CloseHandle(reinterpret_cast<HANDLE>(made.out[0]));
      ::CloseHandle(reinterpret_cast<HANDLE>(made.out[1]));
    }
  }

  // Arming a name again replaces its fault; clearing lets everything through.
  farhost::FailCall("CreateEventA", 2, ERROR_INVALID_PARAMETER);
  // Re-arming restarts the count, so the first call after it passes and the second fails with the
  // new code.
  HookDllCall first = Call("CreateEventA");
  EXPECT_NE(first.result, 0u);
  ::CloseHandle(reinterpret_cast<HANDLE>(first.result));
  EXPECT_EQ(Call("CreateEventA").error, DWORD(ERROR_INVALID_PARAMETER));
  // Even an nth = 0 fault is removed by ClearFaults.
  farhost::FailCall("CreateEventA", 0, ERROR_INVALID_PARAMETER);
  farhost::ClearFaults();
  HookDllCall cleared = Call("CreateEventA");
  EXPECT_NE(cleared.result, 0u);
  ::CloseHandle(reinterpret_cast<HANDLE>(cleared.result));

  // Names that are not hooked throw std::invalid_argument from both FailCall and CallCount.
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
  // Each expected error is the one the system itself sets for that call, and it must survive
  // unchanged under both families, so the 9x bookkeeping does not overwrite it.
  const Case cases[] = {
      {"CloseHandle", bad, "", {}, ERROR_INVALID_HANDLE},
      {"WaitForSingleObject", bad, "", {0}, ERROR_INVALID_HANDLE},
      {"CreateFileA", 0, "C:\\hk-no-such-dir\\x", {GENERIC_READ, 0, OPEN_EXISTING},
       ERROR_PATH_NOT_FOUND},
      {"CreateProcessA", 0, "hk-no-such-program-anywhere.exe", {}, ERROR_FILE_NOT_FOUND},
      {"FormatMessageA", 0x2000FFFF, "", {}, ERROR_MR_MID_NOT_FOUND},
  };
  // The same table is run once per family; SetFamily only changes what the interposers do, not
  // which calls reach the system.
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
  // In the 9x family the interposers track delete-on-close files themselves instead of leaving
  // them to the system.
  farhost::SetFamily(Family::Win9x);
  // TempFile has already created the file, so CREATE_ALWAYS replaces it and the system reports
  // ERROR_ALREADY_EXISTS even though the open succeeds.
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
  // Made directly by this program, so no interposer is involved and the answer is the system's
  // own.
  HANDLE probe = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  const DWORD systemAnswer = ::GetLastError();
  ASSERT_NE(probe, INVALID_HANDLE_VALUE);
  ::CloseHandle(probe);
  HANDLE read = ModuleCreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 OPEN_EXISTING, 0, &error, preset);
  ASSERT_NE(read, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, systemAnswer);
  // A passing close must not touch the last error, so the preset comes back unchanged.
  EXPECT_TRUE(ModuleClose(read, &error, preset + 1));
  EXPECT_EQ(error, preset + 1);
  // The file is gone before its last handle: the interposer's own delete fails,
  // and the module must not see that.
  ASSERT_TRUE(::DeleteFileA(path.c_str()));
  EXPECT_TRUE(ModuleClose(write, &error, preset + 2));
  EXPECT_EQ(error, preset + 2);
  // The entry is dropped even though that delete failed.
  EXPECT_EQ(farhost::TrackedDeleteOnCloseFiles(), 0);
}

// ---- counts, threads and the log ----

TEST_F(HookTest, FaultsStayOnTheArmingThreadWhileCountsSpanAllThreads) {
  // FailCall arms the fault for the calling thread only, while CallCount sums calls from every
  // thread.
  farhost::FailCall("CreateEventA", 0, ERROR_NOT_ENOUGH_MEMORY);
  HookDllCall other;
  // The lambda captures by reference; RunOnOtherThread waits for it, so `other` is filled in
  // before it is read.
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
    // All four threads read the same call_ field; none writes it.
    HANDLE h = ::CreateThread(nullptr, 0, CallManyTimes, &call_, 0, nullptr);
    ASSERT_NE(h, nullptr);
    threads.push_back(h);
  }
  // bWaitAll = TRUE, so WAIT_OBJECT_0 means all four threads have finished.
  EXPECT_EQ(::WaitForMultipleObjects(kThreads, threads.data(), TRUE, kWaitMs), WAIT_OBJECT_0);
  for (HANDLE h : threads) ::CloseHandle(h);
  // 4 * 300 = 1200; no increment may be lost when the same interposer is hit from several threads
  // at once.
  EXPECT_EQ(farhost::CallCount("GetCurrentProcess"), kThreads * kCallsPerThread);
  // The module reads the last error after every call it makes, so GetLastError is counted exactly
  // as often as GetCurrentProcess.
  EXPECT_EQ(farhost::CallCount("GetLastError"), kThreads * kCallsPerThread);
}

TEST_F(HookTest, CallLogKeepsTheLoggingThreadsCallsInOrder) {
  // Calls made while logging is off must not appear in the log, neither before nor after.
  Call("Sleep");  // before logging
  farhost::SetCallLogging(true);
  HookDllCall pipe = Call("CreatePipe");
  ASSERT_TRUE(pipe.result);
  // Made on another thread, so it must not appear in the logging thread's log.
  ASSERT_TRUE(RunOnOtherThread([&] { Call("GetTempPathA"); }));
  ModuleClose(reinterpret_cast<HANDLE>(pipe.out[0]));
  // The preset 5 makes the module call SetLastError before this close; the first close, with no
  // preset, shows no SetLastError.
  ModuleClose(reinterpret_cast<HANDLE>(pipe.out[1]), nullptr, 5);
  farhost::SetCallLogging(false);
  Call("Sleep");  // after logging
  // Each call is followed by the module's GetLastError, and the preset close adds the SetLastError
  // ahead of it.
  const std::vector<std::string> expected = {"CreatePipe",   "GetLastError", "CloseHandle",
                                             "GetLastError", "SetLastError", "CloseHandle",
                                             "GetLastError"};
  EXPECT_EQ(farhost::CallLog(), expected);
  // Turning logging on again starts with an empty log.
  farhost::SetCallLogging(true);
  EXPECT_TRUE(farhost::CallLog().empty());
}

// ---- the 9x family ----

TEST_F(HookTest, Win9xVersionAnswer) {
  // NT is the family in force before any SetFamily call.
  EXPECT_EQ(farhost::CurrentFamily(), Family::NT);
  HookDllCall nt = Call("GetVersionExA", 0, "", {sizeof(OSVERSIONINFOA)});
  EXPECT_EQ(reinterpret_cast<OSVERSIONINFOA*>(nt.buf)->dwPlatformId,
            DWORD(VER_PLATFORM_WIN32_NT));

  farhost::SetFamily(Family::Win9x);
  // Both record sizes are accepted, and each must be filled up to its own size.
  for (DWORD size : {sizeof(OSVERSIONINFOA), sizeof(OSVERSIONINFOEXA)}) {
    SCOPED_TRACE(size);
    HookDllCall made;
    std::memset(&made, 0, sizeof made);
    // Filled with 0x5A so that a zero in the last byte shows the record was written to its end,
    // and an untouched byte right after it shows nothing was written past it.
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
  // A size matching neither record is refused with ERROR_INSUFFICIENT_BUFFER.
  HookDllCall wrongSize = Call("GetVersionExA", 0, "", {100});
  EXPECT_FALSE(wrongSize.result);
  EXPECT_EQ(wrongSize.error, DWORD(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(HookTest, Win9xDeleteOnCloseLastsUntilTheLastTrackedHandle) {
  farhost::SetFamily(Family::Win9x);
  const std::string path = TempFile();
  // In the 9x family the open with delete-on-close is tracked, so the count of tracked files
  // becomes 1.
  HANDLE write = ModuleCreateFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(write, INVALID_HANDLE_VALUE);
  EXPECT_EQ(farhost::TrackedDeleteOnCloseFiles(), 1);
  // The module writes the text "abc" to the handle in arg.
  HookDllCall wrote = Call("WriteFile", reinterpret_cast<uintptr_t>(write), "abc");
  EXPECT_TRUE(wrote.result);

  // A second open, by another spelling of the name, works as on 9x.
  std::string upper = path;
  ::CharUpperA(&upper[0]);
  HANDLE read = ModuleCreateFile(upper, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY);
  ASSERT_NE(read, INVALID_HANDLE_VALUE);
  // The duplicate of a tracked handle is tracked too, so closing the original leaves the file in
  // place.
  HookDllCall dup = Call("DuplicateHandle", reinterpret_cast<uintptr_t>(read), "", {0});
  ASSERT_TRUE(dup.result);
  HANDLE copy = reinterpret_cast<HANDLE>(dup.out[0]);
  EXPECT_TRUE(ModuleClose(read));
  EXPECT_TRUE(FileExists(path));

  // The copy shares the read handle's file position, which is still at the start, so it reads back
  // the three bytes written; out[0] is the number of bytes read into buf.
  HookDllCall got = Call("ReadFile", reinterpret_cast<uintptr_t>(copy));
  EXPECT_TRUE(got.result);
  EXPECT_EQ(std::string(got.buf, got.out[0]), "abc");

  // Closing the handle that asked for delete-on-close still leaves the file while the copy is
  // open, and the file stays tracked.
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
  // DUPLICATE_CLOSE_SOURCE closes the writer, and the tracking moves to the new handle, so the
  // file stays until that handle is closed.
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
  // On NT the interposers leave delete-on-close to the system, so nothing is tracked.
  HANDLE write = ModuleCreateFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(write, INVALID_HANDLE_VALUE);
  EXPECT_EQ(farhost::TrackedDeleteOnCloseFiles(), 0);
  DWORD error = 0;
  // This open lacks FILE_SHARE_DELETE while the first handle holds the file for delete-on-close,
  // so the system answers with a sharing violation.
  HANDLE read = ModuleCreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 OPEN_EXISTING, 0, &error);
  EXPECT_EQ(read, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, DWORD(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(ModuleClose(write));
  EXPECT_FALSE(FileExists(path));
}

// ---- the console stand-in ----

// A record as the tests tell it apart: "a+" is 'a' down, "a-" 'a' up, "m" a
// mouse event, "#N" a key whose control-key state is N.
std::string Describe(const INPUT_RECORD& r) {
  // Mouse records are told apart only by their event type.
  if (r.EventType == MOUSE_EVENT) return "m";
  if (r.EventType != KEY_EVENT) return "?";
  const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
  // A nonzero control-key state is printed as its number; the ordering test uses that field to
  // carry a sequence number.
  if (k.dwControlKeyState != 0) return "#" + std::to_string(k.dwControlKeyState);
  // Escape prints as "esc" because its character is not printable.
  std::string s = k.wVirtualKeyCode == VK_ESCAPE ? "esc" : std::string(1, k.uChar.AsciiChar);
  return s + (k.bKeyDown ? "+" : "-");
}

std::string Describe(const std::vector<INPUT_RECORD>& records) {
  std::string s;
  // Descriptions are joined by single spaces, with no leading space.
  for (const INPUT_RECORD& r : records) s += (s.empty() ? "" : " ") + Describe(r);
  return s;
}

// A mouse record with every other field zero, used wherever the buffer needs a record that is not
// a key event.
INPUT_RECORD MouseRecord() {
  INPUT_RECORD r;
  std::memset(&r, 0, sizeof r);
  r.EventType = MOUSE_EVENT;
  r.Event.MouseEvent.dwMousePosition.X = 3;
  return r;
}

// Records handed back by a Peek or Read the module made.
std::vector<INPUT_RECORD> RecordsOf(const HookDllCall& c) {
  // The count comes from out[0] only when the call passed, and is capped so the copy stays within
  // MAX_PATH bytes of buf: with a 20-byte INPUT_RECORD that is 260 / 20 = 13 records.
  std::vector<INPUT_RECORD> records(c.result && c.out[0] <= MAX_PATH / sizeof(INPUT_RECORD) ? c.out[0] : 0);
  if (!records.empty()) std::memcpy(records.data(), c.buf, records.size() * sizeof(INPUT_RECORD));
  return records;
}

class ConsoleTest : public HookTest {
 protected:
  void SetUp() override {
    HookTest::SetUp();
    // When the base SetUp has failed fatally, no console emulation is set up.
    if (HasFatalFailure()) return;
    // Any handle that is no console will do.
    console_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(console_, nullptr);
    // From here on, console calls the module makes on this handle are answered from the emulated
    // input buffer.
    farhost::EmulateConsole(console_);
  }

  void TearDown() override {
    // Emulation is turned off, which also empties the buffer, before the handle is closed and the
    // hooks come out.
    farhost::EmulateConsole(nullptr);
    if (console_ != nullptr) ::CloseHandle(console_);
    HookTest::TearDown();
  }

  // Has the module make a console call on `h`: `count` records at most for
  // Peek and Read, `records` for Write.
  HookDllCall ConsoleCall(const char* name, HANDLE h, DWORD count = 0,
                          const std::vector<INPUT_RECORD>& records = {}) {
    HookDllCall c;
    std::memset(&c, 0, sizeof c);
    c.name = name;
    c.arg = reinterpret_cast<uintptr_t>(h);
    c.text = "";
    // in[0] is the largest count to return for Peek and Read, or the number of records being
    // written for Write, whose records go into buf.
    c.in[0] = records.empty() ? count : records.size();
    if (!records.empty()) std::memcpy(c.buf, records.data(), records.size() * sizeof(INPUT_RECORD));
    EXPECT_TRUE(call_(&c)) << name;
    return c;
  }

  // Peek and Read ask for up to `count` records and describe what came back; Count reads the
  // number of pending records from out[0].
  std::string Peek(DWORD count) { return Describe(RecordsOf(ConsoleCall("PeekConsoleInputA", console_, count))); }
  std::string Read(DWORD count) { return Describe(RecordsOf(ConsoleCall("ReadConsoleInputA", console_, count))); }
  uintptr_t Count() { return ConsoleCall("GetNumberOfConsoleInputEvents", console_).out[0]; }

  HANDLE console_ = nullptr;
};

TEST_F(ConsoleTest, BehavesAsAConsoleInputBuffer) {
  HookDllCall mode = ConsoleCall("GetConsoleMode", console_);
  EXPECT_TRUE(mode.result);
  // The emulated console reports this fixed mode.
  EXPECT_EQ(mode.out[0], DWORD(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));

  // Empty: nothing to count, and a read returns at once with nothing.
  EXPECT_EQ(Count(), 0u);
  // Unlike a real console, a read on an empty buffer returns at once with success and a count of
  // zero.
  HookDllCall empty = ConsoleCall("ReadConsoleInputA", console_, 5);
  EXPECT_TRUE(empty.result);
  EXPECT_EQ(empty.out[0], 0u);

  farhost::PushKey('A', 'a', true);
  farhost::PushKey('B', 'b', true);
  farhost::PushKey(VK_ESCAPE, 27, true);
  farhost::PushConsoleInput(MouseRecord());
  EXPECT_EQ(Count(), 4u);

  // Peek leaves the records; Read takes them from the front.
  EXPECT_EQ(Peek(2), "a+ b+");
  // A peek for zero records returns nothing and leaves the buffer as it was.
  EXPECT_EQ(Peek(0), "");
  EXPECT_EQ(Count(), 4u);
  // Read takes records from the front of the buffer.
  HookDllCall read = ConsoleCall("ReadConsoleInputA", console_, 1);
  EXPECT_EQ(Describe(RecordsOf(read)), "a+");
  EXPECT_EQ(Describe(farhost::ConsoleInput()), "b+ esc+ m");

  // A record put back goes to the end.
  HookDllCall written = ConsoleCall("WriteConsoleInputA", console_, 0, RecordsOf(read));
  EXPECT_TRUE(written.result);
  EXPECT_EQ(written.out[0], 1u);
  EXPECT_EQ(Describe(farhost::ConsoleInput()), "b+ esc+ m a+");
  EXPECT_EQ(Count(), 4u);

  // A read for 10 takes only the four records there are.
  EXPECT_EQ(Read(10), "b+ esc+ m a+");
  EXPECT_EQ(Count(), 0u);
  EXPECT_TRUE(farhost::ConsoleInput().empty());
}

TEST_F(ConsoleTest, PushKeyMakesAKeyEventRecord) {
  struct Case {
    WORD vk;
    char ch;
    bool down;
  };
  const Case cases[] = {{VK_ESCAPE, 27, true}, {VK_ESCAPE, 27, false}, {'Q', 'q', true}, {VK_RETURN, '\r', true}};
  for (const Case& c : cases) farhost::PushKey(c.vk, c.ch, c.down);
  const std::vector<INPUT_RECORD> records = farhost::ConsoleInput();
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    ASSERT_EQ(records[i].EventType, KEY_EVENT);
    const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
    EXPECT_EQ(k.bKeyDown != FALSE, c.down);
    EXPECT_EQ(k.wRepeatCount, 1u);
    EXPECT_EQ(k.wVirtualKeyCode, c.vk);
    // The scan code is derived from the virtual key with MapVirtualKeyA.
    EXPECT_EQ(k.wVirtualScanCode, ::MapVirtualKeyA(c.vk, MAPVK_VK_TO_VSC));
    EXPECT_EQ(k.uChar.AsciiChar, c.ch);
    EXPECT_EQ(k.dwControlKeyState, 0u);
  }
  EXPECT_EQ(records[0].Event.KeyEvent.wVirtualScanCode, 1u);  // Esc
}

// Switching emulation to a new handle keeps the buffer; the old handle then goes to the system,
// which refuses it as not a console.
TEST_F(ConsoleTest, TheBufferStaysWithANewHandleAndGoesWhenOff) {
  farhost::PushKey('A', 'a', true);
  HANDLE other = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(other, nullptr);
  farhost::EmulateConsole(other);
  EXPECT_EQ(ConsoleCall("GetNumberOfConsoleInputEvents", other).out[0], 1u);
  EXPECT_FALSE(ConsoleCall("GetNumberOfConsoleInputEvents", console_).result);  // the system's now
  // Turning emulation off empties the buffer, and the last handle goes back to the system too.
  farhost::EmulateConsole(nullptr);
  EXPECT_TRUE(farhost::ConsoleInput().empty());
  EXPECT_FALSE(ConsoleCall("GetNumberOfConsoleInputEvents", other).result);
  ::CloseHandle(other);
}

TEST_F(ConsoleTest, OtherHandlesGoToTheSystem) {
  HANDLE pipeRead = nullptr, pipeWrite = nullptr;
  ASSERT_TRUE(::CreatePipe(&pipeRead, &pipeWrite, nullptr, 0));
  HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  farhost::PushKey('A', 'a', true);
  // A pipe, an event, null and a bogus value: none of them is the emulated handle.
  const HANDLE handles[] = {pipeRead, event, nullptr, reinterpret_cast<HANDLE>(0xFFF0)};
  // The system's own answer for each call, made by this program directly.
  auto direct = [](const std::string& name, HANDLE h, BOOL* result, DWORD* error) {
    INPUT_RECORD r = MouseRecord();
    DWORD n = 0;
    ::SetLastError(0);
    if (name == "GetConsoleMode") *result = ::GetConsoleMode(h, &n);
    if (name == "GetNumberOfConsoleInputEvents") *result = ::GetNumberOfConsoleInputEvents(h, &n);
    if (name == "PeekConsoleInputA") *result = ::PeekConsoleInputA(h, &r, 1, &n);
    if (name == "ReadConsoleInputA") *result = ::ReadConsoleInputA(h, &r, 1, &n);
    if (name == "WriteConsoleInputA") *result = ::WriteConsoleInputA(h, &r, 1, &n);
    *error = ::GetLastError();
  };
  // The first pass runs with console_ emulated and the second with emulation off; the answers for
  // these other handles must be the system's in both.
  for (bool on : {true, false}) {
    if (!on) farhost::EmulateConsole(nullptr);
    for (HANDLE h : handles) {
      for (const char* name : {"GetConsoleMode", "GetNumberOfConsoleInputEvents", "PeekConsoleInputA",
                               "ReadConsoleInputA", "WriteConsoleInputA"}) {
        SCOPED_TRACE(std::string(name) + (on ? " (on)" : " (off)") + " on handle " +
                     std::to_string(reinterpret_cast<uintptr_t>(h)));
        BOOL expected = TRUE;
        DWORD expectedError = 0;
        HookDllCall made;
        // A read on something that is a console after all would wait: bounded.
        ASSERT_TRUE(RunOnOtherThread([&] {
          // The direct call and the module's call run on the same helper thread, one after the
          // other, so a wait in either stays within the bound.
          direct(name, h, &expected, &expectedError);
          made = ConsoleCall(name, h, 1, std::strcmp(name, "WriteConsoleInputA") == 0
                                             ? std::vector<INPUT_RECORD>{MouseRecord()}
                                             : std::vector<INPUT_RECORD>{});
        }));
        EXPECT_EQ(made.result != 0, expected != FALSE);
        EXPECT_EQ(made.error, expectedError);
      }
    }
  }
  EXPECT_EQ(farhost::ConsoleInput().size(), 0u);  // emptied when turned off
  ::CloseHandle(pipeRead);
  ::CloseHandle(pipeWrite);
  ::CloseHandle(event);
}

TEST_F(ConsoleTest, AFaultFailsTheCallAndLeavesTheBufferAlone) {
  struct Case {
    const char* name;
    bool zeroesCount;
    std::string after;  // the buffer after the next, passing call
  };
  // The "after" column shows what the next passing call does: Read with a count of 2 takes both
  // records, and Write appends the mouse record.
  const Case cases[] = {{"GetConsoleMode", false, "a+ b-"},
                        {"GetNumberOfConsoleInputEvents", false, "a+ b-"},
                        {"PeekConsoleInputA", true, "a+ b-"},
                        {"ReadConsoleInputA", true, ""},
                        {"WriteConsoleInputA", true, "a+ b- m"}};
  DWORD code = 0x20004000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Off then on again gives every row an empty buffer, refilled with the same two keys.
    farhost::EmulateConsole(nullptr);
    farhost::EmulateConsole(console_);
    farhost::PushKey('A', 'a', true);
    farhost::PushKey('B', 'b', false);
    const std::vector<INPUT_RECORD> toWrite = std::strcmp(c.name, "WriteConsoleInputA") == 0
                                                  ? std::vector<INPUT_RECORD>{MouseRecord()}
                                                  : std::vector<INPUT_RECORD>{};
    // nth = 1 fails only the next call on this thread.
    farhost::FailCall(c.name, 1, ++code);
    HookDllCall failed = ConsoleCall(c.name, console_, 2, toWrite);
    EXPECT_FALSE(failed.result);
    EXPECT_EQ(failed.error, code);
    // The three record calls must zero their count on failure; for the other two the test expects
    // 0xDEAD rather than zero.
    EXPECT_EQ(failed.out[0], c.zeroesCount ? 0u : 0xDEADu);
    // A failed call leaves the buffer exactly as it was, even for Read.
    EXPECT_EQ(Describe(farhost::ConsoleInput()), "a+ b-");
    // The fault is spent: the next call works on the buffer.
    EXPECT_TRUE(ConsoleCall(c.name, console_, 2, toWrite).result);
    EXPECT_EQ(Describe(farhost::ConsoleInput()), c.after);
  }
}

TEST_F(ConsoleTest, AFaultOnAnyThreadCountsAndFailsCallsFromEveryThread) {
  farhost::PushKey('A', 'a', true);
  const DWORD code = 0x20005000;
  // Each call runs on a fresh thread, so a fault that holds only on the arming thread would not be
  // seen here.
  auto peekApart = [&] {
    HookDllCall made;
    EXPECT_TRUE(RunOnOtherThread([&] { made = ConsoleCall("PeekConsoleInputA", console_, 1); }));
    return made;
  };

  // The second call, wherever it is made, fails; the third passes.
  farhost::FailCallOnAnyThread("PeekConsoleInputA", 2, code);
  EXPECT_TRUE(peekApart().result);
  HookDllCall second = peekApart();
  EXPECT_FALSE(second.result);
  EXPECT_EQ(second.error, code);
  EXPECT_EQ(second.out[0], 0u);
  // The third call passes even on the arming thread, since nth = 2 has already been spent.
  EXPECT_TRUE(ConsoleCall("PeekConsoleInputA", console_, 1).result);

  // nth = 0 fails every call, here and apart, until cleared.
  farhost::FailCallOnAnyThread("PeekConsoleInputA", 0, code + 1);
  EXPECT_EQ(peekApart().error, code + 1);
  EXPECT_EQ(ConsoleCall("PeekConsoleInputA", console_, 1).error, code + 1);
  farhost::ClearFaults();
  EXPECT_TRUE(peekApart().result);

  // FailCall on the same name replaces it, and holds to its own thread again.
  farhost::FailCallOnAnyThread("PeekConsoleInputA", 1, code + 2);
  // FailCall replaces the any-thread fault and holds to this thread only, so the call on another
  // thread passes.
  farhost::FailCall("PeekConsoleInputA", 1, code + 3);
  EXPECT_TRUE(peekApart().result);
  EXPECT_EQ(ConsoleCall("PeekConsoleInputA", console_, 1).error, code + 3);
  // Counts were not reset during the test: 3 + 2 + 1 + 2 = 8 calls to PeekConsoleInputA, failed
  // ones included.
  EXPECT_EQ(farhost::CallCount("PeekConsoleInputA"), 8);
  EXPECT_THROW(farhost::FailCallOnAnyThread("PeekConsoleInputW", 1, 1), std::invalid_argument);
  // A negative nth is rejected, just as an unhooked name is.
  EXPECT_THROW(farhost::FailCallOnAnyThread("PeekConsoleInputA", -1, 1), std::invalid_argument);
}

TEST_F(ConsoleTest, RecordsPushedWhileTheModuleReadsComeInOrder) {
  // Records carry the numbers 1 to 3000 in dwControlKeyState, so their order and any gaps or
  // duplicates can be checked at the end.
  constexpr DWORD kRecords = 3000;
  HANDLE pusher = nullptr;
  // The lambda captures nothing; RunTask deletes it when the thread ends.
  auto* push = new std::function<void()>([] {
    for (DWORD i = 1; i <= kRecords; ++i) {
      INPUT_RECORD r;
      std::memset(&r, 0, sizeof r);
      r.EventType = KEY_EVENT;
      r.Event.KeyEvent.dwControlKeyState = i;
      farhost::PushConsoleInput(r);
    }
  });
  pusher = ::CreateThread(nullptr, 0, RunTask, push, 0, nullptr);
  ASSERT_NE(pusher, nullptr);
  std::vector<DWORD> seen;
  const DWORD start = ::GetTickCount();
  // The loop ends once all records are seen or the bound has passed; the unsigned tick difference
  // stays right across a counter wrap.
  while (seen.size() < kRecords && ::GetTickCount() - start < kWaitMs) {
    // Peek first and read what was seen, as the module does.
    HookDllCall peeked = ConsoleCall("PeekConsoleInputA", console_, 13);
    if (!peeked.result || peeked.out[0] == 0) {
      ::Sleep(0);
      continue;
    }
    // The pusher only appends, so the records at the front are exactly those peeked, and a read
    // for that count must return the same count.
    HookDllCall read = ConsoleCall("ReadConsoleInputA", console_, static_cast<DWORD>(peeked.out[0]));
    ASSERT_TRUE(read.result);
    ASSERT_EQ(read.out[0], peeked.out[0]);
    for (const INPUT_RECORD& r : RecordsOf(read)) seen.push_back(r.Event.KeyEvent.dwControlKeyState);
  }
  EXPECT_EQ(::WaitForSingleObject(pusher, kWaitMs), WAIT_OBJECT_0);
  ::CloseHandle(pusher);
  ASSERT_EQ(seen.size(), kRecords);
  // The records must arrive strictly in push order, none lost and none repeated.
  for (DWORD i = 0; i < kRecords; ++i) ASSERT_EQ(seen[i], i + 1) << "record " << i;
}

// ---- job objects and the processor's features, found through GetProcAddress ----

const char* const kLookedUpFunctions[] = {"CreateJobObjectA", "AssignProcessToJobObject",
                                          "TerminateJobObject", "IsProcessorFeaturePresent"};

TEST_F(HookTest, GetProcAddressHandsOutTheJobInterposersOnNtOnly) {
  HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  const uintptr_t kernelArg = reinterpret_cast<uintptr_t>(kernel);
  for (Family family : {Family::NT, Family::Win9x}) {
    farhost::SetFamily(family);
    SCOPED_TRACE(family == Family::NT ? "NT" : "Win9x");
    for (const char* name : kLookedUpFunctions) {
      SCOPED_TRACE(name);
      HookDllCall found = Call("GetProcAddress", kernelArg, name);
      if (family == Family::NT) {
        // The interposer handed out must differ from the real export address.
        const uintptr_t real = reinterpret_cast<uintptr_t>(::GetProcAddress(kernel, name));
        ASSERT_NE(found.result, 0u);
        EXPECT_NE(found.result, real);
        // The interposer lives in this program, beside the others.
        HMODULE owner = nullptr;
        // FROM_ADDRESS finds the module containing the given address; UNCHANGED_REFCOUNT leaves
        // that module's reference count as it was.
        EXPECT_TRUE(::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                         reinterpret_cast<LPCSTR>(found.result), &owner));
        EXPECT_EQ(owner, ::GetModuleHandleA(nullptr));
      } else {
        // In the 9x family these four names are reported as not found.
        EXPECT_EQ(found.result, 0u);
        EXPECT_EQ(found.error, DWORD(ERROR_PROC_NOT_FOUND));
      }
    }
    // Any other name, or another module, gets the system's answer.
    EXPECT_EQ(Call("GetProcAddress", kernelArg, "GetTickCount").result,
              reinterpret_cast<uintptr_t>(::GetProcAddress(kernel, "GetTickCount")));
    HookDllCall missing = Call("GetProcAddress", kernelArg, "hk_no_such_function");
    EXPECT_EQ(missing.result, 0u);
    EXPECT_EQ(missing.error, DWORD(ERROR_PROC_NOT_FOUND));
    // The interposers are only handed out for kernel32's handle; module_ does not export this
    // name, so the system's not-found answer stands.
    HookDllCall elsewhere = Call("GetProcAddress", reinterpret_cast<uintptr_t>(module_), "CreateJobObjectA");
    EXPECT_EQ(elsewhere.result, 0u);
    EXPECT_EQ(elsewhere.error, DWORD(ERROR_PROC_NOT_FOUND));
  }
}

TEST_F(HookTest, JobFunctionsFoundAtRunTimeAreCountedAndLogged) {
  farhost::SetCallLogging(true);
  // The module finds CreateJobObjectA at run time: the log shows its GetModuleHandleA and
  // GetProcAddress, then the interposer, then the error read.
  HookDllCall created = Call("CreateJobObjectA");
  farhost::SetCallLogging(false);
  ASSERT_NE(created.result, 0u);
  HANDLE job = reinterpret_cast<HANDLE>(created.result);
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info;
  EXPECT_TRUE(::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                          nullptr));  // a real job
  EXPECT_EQ(farhost::CallLog(),
            (std::vector<std::string>{"GetModuleHandleA", "GetProcAddress", "CreateJobObjectA", "GetLastError"}));
  // in[0] is the exit code; TerminateJobObject is also looked up first, so GetProcAddress is
  // counted twice overall.
  EXPECT_TRUE(Call("TerminateJobObject", created.result, "", {5}).result);
  EXPECT_EQ(farhost::CallCount("CreateJobObjectA"), 1);
  EXPECT_EQ(farhost::CallCount("TerminateJobObject"), 1);
  EXPECT_EQ(farhost::CallCount("GetProcAddress"), 2);
  ::CloseHandle(job);

  // On the 9x family the module finds none of them, and none is called.
  farhost::SetFamily(Family::Win9x);
  farhost::ResetCallCounts();
  for (const char* name : kLookedUpFunctions) {
    SCOPED_TRACE(name);
    HookDllCall made = Call(name);
    // out[0] holds the address the module looked up; zero means it was not found, so the function
    // is never called and its count stays 0.
    EXPECT_EQ(made.out[0], 0u);  // not found
    EXPECT_EQ(made.result, 0u);
    EXPECT_EQ(made.error, DWORD(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(farhost::CallCount(name), 0);
  }
}

std::string BinFolder() {
  char path[MAX_PATH];
  DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  // The result keeps its trailing separator; with no separator npos + 1 wraps to 0 and the result
  // is empty.
  return s.substr(0, s.find_last_of("\\/") + 1);
}

// The process id a vfilter "pid PATH" wrote; 0 when none came in time.
DWORD WaitForPidFile(const std::string& path) {
  // Polls every 10 ms; the file is opened with every share mode so the writing process is never
  // blocked.
  for (DWORD start = ::GetTickCount(); ::GetTickCount() - start < kWaitMs; ::Sleep(10)) {
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    // One byte stays zero, so strtoul always meets a terminator.
    char buf[16] = {};
    DWORD got = 0;
    ::ReadFile(h, buf, sizeof buf - 1, &got, nullptr);
    ::CloseHandle(h);
    // A file that has been created but not yet written reads 0 bytes and is polled again.
    if (got != 0) return std::strtoul(buf, nullptr, 10);
  }
  return 0;
}

// A process handle that ends its process when the test is done with it.
struct ProcessGuard {
  HANDLE h = nullptr;
  // Terminates, waits and closes even when the process has already ended; TerminateProcess just
  // fails then.
  ~ProcessGuard() {
    if (h == nullptr) return;
    ::TerminateProcess(h, 1);
    ::WaitForSingleObject(h, kWaitMs);
    ::CloseHandle(h);
  }
};

struct StopCase {
  const char* name;
  bool job;  // stop by the job, or by TerminateProcess on the child
};

// Lets test output print a case by its name.
std::ostream& operator<<(std::ostream& os, const StopCase& c) { return os << c.name; }

class StopTest : public HookTest, public ::testing::WithParamInterface<StopCase> {};

// A child started suspended, put in a job and resumed, starts a grandchild;
// ending the job ends both, ending the child leaves the grandchild.
TEST_P(StopTest, EndsTheChildAndWithAJobItsChildren) {
  const bool useJob = GetParam().job;
  // Both files are deleted right away, so a file appearing later can only be the one a vfilter
  // wrote.
  const std::string child = NewTempFile(), grand = NewTempFile();
  ASSERT_FALSE(child.empty());
  ASSERT_FALSE(grand.empty());
  cleanup_.push_back(child);
  cleanup_.push_back(grand);
  ::DeleteFileA(child.c_str());
  ::DeleteFileA(grand.c_str());
  const std::string vfilter = BinFolder() + "vfilter.exe";
  // The child writes its pid to `child`, spawns a second vfilter given as one quoted argument with
  // its inner quotes escaped as \", and then sleeps; the grandchild writes to `grand` and sleeps.
  const std::string cmd = "\"" + vfilter + "\" pid \"" + child + "\" spawn \"\\\"" + vfilter + "\\\" pid \\\"" +
                          grand + "\\\" sleep 4294967295\" sleep 4294967295";

  HANDLE job = nullptr;
  if (useJob) {
    // Created through the module, so the job calls are counted.
    job = reinterpret_cast<HANDLE>(Call("CreateJobObjectA").result);
    ASSERT_NE(job, nullptr);
  }
  // CREATE_SUSPENDED goes in in[0]; on success out[0] is the process handle and out[1] the thread
  // handle.
  HookDllCall made = Call("CreateProcessA", 0, cmd.c_str(), {CREATE_SUSPENDED});
  ASSERT_TRUE(made.result) << "error " << made.error;
  ProcessGuard process{reinterpret_cast<HANDLE>(made.out[0])};
  HANDLE thread = reinterpret_cast<HANDLE>(made.out[1]);
  EXPECT_FALSE(FileExists(child));  // suspended
  // The child is assigned while still suspended, so the grandchild it starts after resuming also
  // belongs to the job.
  if (useJob) {
    EXPECT_TRUE(Call("AssignProcessToJobObject", reinterpret_cast<uintptr_t>(job), "",
                     {reinterpret_cast<uintptr_t>(process.h)})
                    .result);
  }
  // ResumeThread returns the prior suspend count, which is 1 for a thread created suspended.
  EXPECT_EQ(Call("ResumeThread", reinterpret_cast<uintptr_t>(thread)).result, 1u);
  ::CloseHandle(thread);

  // The pid written by the child must match the handle the module got back.
  EXPECT_EQ(WaitForPidFile(child), ::GetProcessId(process.h));
  const DWORD grandPid = WaitForPidFile(grand);
  ASSERT_NE(grandPid, 0u);
  // Opened with just the rights needed to wait on, end and query the grandchild; its guard ends it
  // at scope exit when it is still running.
  ProcessGuard grandchild{::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, grandPid)};
  ASSERT_NE(grandchild.h, nullptr);

  // Exit code 77, checked on the child and, in the job case, on the grandchild.
  HookDllCall stopped = useJob ? Call("TerminateJobObject", reinterpret_cast<uintptr_t>(job), "", {77})
                               : Call("TerminateProcess", reinterpret_cast<uintptr_t>(process.h), "", {77});
  EXPECT_TRUE(stopped.result) << "error " << stopped.error;
  ASSERT_EQ(::WaitForSingleObject(process.h, kWaitMs), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(::GetExitCodeProcess(process.h, &code));
  EXPECT_EQ(code, 77u);
  if (useJob) {
    ASSERT_EQ(::WaitForSingleObject(grandchild.h, kWaitMs), WAIT_OBJECT_0);
    EXPECT_TRUE(::GetExitCodeProcess(grandchild.h, &code));
    EXPECT_EQ(code, 77u);
  } else {
    // Without a job the grandchild survives; its guard ends it at scope exit.
    EXPECT_EQ(::WaitForSingleObject(grandchild.h, 0), DWORD(WAIT_TIMEOUT));
  }
  // The counts show only the chosen path went through the interposers.
  EXPECT_EQ(farhost::CallCount("CreateJobObjectA"), useJob ? 1 : 0);
  EXPECT_EQ(farhost::CallCount("AssignProcessToJobObject"), useJob ? 1 : 0);
  EXPECT_EQ(farhost::CallCount("TerminateJobObject"), useJob ? 1 : 0);
  EXPECT_EQ(farhost::CallCount("TerminateProcess"), useJob ? 0 : 1);
  EXPECT_EQ(farhost::CallCount("ResumeThread"), 1);
  if (job != nullptr) ::CloseHandle(job);
}

// The name generator yields the suffixes Job and Process.
INSTANTIATE_TEST_SUITE_P(Stop, StopTest, ::testing::Values(StopCase{"Job", true}, StopCase{"Process", false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// ---- handle and temporary-file census ----

TEST(HookProbe, NewHandlesListsExactlyTheHandlesOpenedSince) {
  // No fixture here, so no hooks are installed.
  const std::vector<HANDLE> before = farhost::OpenHandles();
  EXPECT_FALSE(before.empty());
  HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
  std::vector<HANDLE> expected = {event, read, write};
  std::sort(expected.begin(), expected.end());
  // NewHandles returns the handles open now that were absent from `before`, in ascending order,
  // matching the sorted expectation.
  EXPECT_EQ(farhost::NewHandles(before), expected);
  for (HANDLE h : expected) ::CloseHandle(h);
  EXPECT_TRUE(farhost::NewHandles(before).empty());
}

TEST(HookProbe, TempFilesWithPrefixMatchesTheStartOfTheNameOnly) {
  char dir[MAX_PATH];
  ASSERT_NE(::GetTempPathA(sizeof dir, dir), 0u);
  // The process id keeps these names apart from those of other runs sharing the temp folder.
  const std::string tag = "HkProbe" + std::to_string(::GetCurrentProcessId()) + "_";
  // The third name contains the tag, but not at its start, so it must not match.
  const std::vector<std::string> names = {tag + "a.tmp", tag + "b.tmp", "x" + tag + "c.tmp"};
  for (const std::string& name : names) {
    HANDLE h = ::CreateFileA((dir + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                             nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::CloseHandle(h);
  }
  // The lowered tag still matches, so prefix matching ignores case.
  std::string lower = tag;
  ::CharLowerA(&lower[0]);
  const std::vector<std::string> expected = {names[0], names[1]};
  // Bare file names come back, not full paths, in the order a then b.
  EXPECT_EQ(farhost::TempFilesWithPrefix(lower), expected);
  for (const std::string& name : names) ::DeleteFileA((dir + name).c_str());
  // Once the files are deleted nothing matches.
  EXPECT_TRUE(farhost::TempFilesWithPrefix(tag).empty());
}

}  // namespace
