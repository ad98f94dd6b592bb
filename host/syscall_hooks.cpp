/*
 * Routes a fixed list of Windows and C runtime functions through interposers by rewriting one
 * module's import table, so every call the module makes to them is counted, optionally logged and
 * optionally made to fail. InstallSyscallHooks resolves each real function into g_real before
 * writing the interposer into the slot; each interposer then calls Enter, which decides from the
 * armed Fault whether to return an error value or call the real function through REAL. SetFamily
 * switches on extra behaviour for the 9x family: a faked GetVersionExA, delete-on-close done by
 * the hooks through handle tracking, and job-object functions hidden from GetProcAddress.
 * EmulateConsole makes one handle value act as a console whose input is an in-memory queue. All
 * mutable state except g_family and g_real sits behind the single exclusive lock g_lock, and
 * RemoveSyscallHooks writes the remembered original slot values back.
 */
#include "syscall_hooks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>

namespace farhost {
namespace {

// Every interposed function: owning DLL, name, whether it can be made to fail.
#define FARHOST_HOOKED_FUNCTIONS(X)                \
  X(KERNEL32, GetVersionExA, true)                 \
  X(KERNEL32, GetStdHandle, true)                  \
  X(KERNEL32, SetStdHandle, true)                  \
  X(KERNEL32, CreatePipe, true)                    \
  X(KERNEL32, DuplicateHandle, true)               \
  X(KERNEL32, GetCurrentProcess, false)            \
  X(KERNEL32, CloseHandle, true)                   \
  X(KERNEL32, GetTempPathA, true)                  \
  X(KERNEL32, GetTempFileNameA, true)              \
  X(KERNEL32, CreateFileA, true)                   \
  X(KERNEL32, DeleteFileA, true)                   \
  X(KERNEL32, SetFileAttributesA, true)            \
  X(KERNEL32, CreateProcessA, true)                \
  X(KERNEL32, WaitForSingleObject, true)           \
  X(KERNEL32, GetExitCodeProcess, true)            \
  X(KERNEL32, WriteFile, true)                     \
  X(KERNEL32, Sleep, false)                        \
  X(KERNEL32, ReadFile, true)                      \
  X(KERNEL32, SetFilePointer, true)                \
  X(KERNEL32, PeekNamedPipe, true)                 \
  X(KERNEL32, SetLastError, false)                 \
  X(KERNEL32, GetLastError, false)                 \
  X(KERNEL32, FormatMessageA, true)                \
  X(KERNEL32, LocalFree, true)                     \
  X(KERNEL32, CreateThread, true)                  \
  X(KERNEL32, CreateEventA, true)                  \
  X(KERNEL32, CreateFileMappingA, true)            \
  X(KERNEL32, MapViewOfFile, true)                 \
  X(KERNEL32, UnmapViewOfFile, true)               \
  X(KERNEL32, SetEvent, true)                      \
  X(KERNEL32, HeapAlloc, true)                     \
  X(KERNEL32, HeapReAlloc, true)                   \
  X(KERNEL32, HeapFree, false)                     \
  X(KERNEL32, GetProcessHeap, true)                \
  X(KERNEL32, GetModuleHandleA, true)              \
  X(KERNEL32, GetProcAddress, true)                \
  X(KERNEL32, TerminateProcess, true)              \
  X(KERNEL32, ResumeThread, true)                  \
  X(KERNEL32, GetTickCount, false)                 \
  X(KERNEL32, GetConsoleMode, true)                \
  X(KERNEL32, GetNumberOfConsoleInputEvents, true) \
  X(KERNEL32, PeekConsoleInputA, true)             \
  X(KERNEL32, ReadConsoleInputA, true)             \
  X(KERNEL32, WriteConsoleInputA, true)            \
  X(KERNEL32, CreateJobObjectA, true)              \
  X(KERNEL32, AssignProcessToJobObject, true)      \
  X(KERNEL32, TerminateJobObject, true)            \
  X(KERNEL32, IsProcessorFeaturePresent, true)     \
  X(KERNEL32, MultiByteToWideChar, true)           \
  X(KERNEL32, WideCharToMultiByte, true)           \
  X(KERNEL32, GetCurrentDirectoryA, true)          \
  X(KERNEL32, AreFileApisANSI, false)              \
  X(USER32, CharToOemA, true)                      \
  X(USER32, wsprintfA, true)                       \
  X(MSVCRT, malloc, true)                          \
  X(MSVCRT, realloc, true)                         \
  X(MSVCRT, free, false)                           \
  X(MSVCRT, calloc, true)

// One constant per list entry, in list order, so an Fn indexes kFns, kHooks, g_real, g_counts and
// g_faults alike; F_Count is the length of each.
enum Fn {
#define X(dll, name, canFail) F_##name,
  FARHOST_HOOKED_FUNCTIONS(X)
#undef X
  F_Count
};

// Indexed by DllIndex below, so the two must keep the same order.
const char* const kDllNames[] = {"KERNEL32.dll", "USER32.dll", "msvcrt.dll"};
enum DllIndex { KERNEL32, USER32, MSVCRT };

// One row of the function list: which DLL's import descriptor to search, the exported name to look
// for, and whether Enter may turn a call into a failure.
struct FnInfo {
  DllIndex dll;
  const char* name;
  bool canFail;
};

// Built from the same list as Fn, so kFns[F_malloc].name is "malloc".
const FnInfo kFns[F_Count] = {
#define X(dll, name, canFail) {dll, #name, canFail},
    FARHOST_HOOKED_FUNCTIONS(X)
#undef X
};

// Linear search over the list; an unknown name throws, which is how FailCall, FailCallOnAnyThread
// and CallCount reject names that have no interposer.
Fn FnByName(const std::string& name) {
  for (int i = 0; i < F_Count; ++i)
    if (name == kFns[i].name) return static_cast<Fn>(i);
  throw std::invalid_argument("no interposer for " + name);
}

// Reached by the module through GetProcAddress only, not through its imports.
const Fn kLookedUp[] = {F_CreateJobObjectA, F_AssignProcessToJobObject, F_TerminateJobObject,
                        F_IsProcessorFeaturePresent};

// Keeps the caller's last-error code across bookkeeping.
class ErrorKeeper {
 public:
  // Reads the code on construction and writes it back on destruction, so a scope that makes system
  // calls after the real call still leaves the caller with the real call's last-error code.
  ErrorKeeper() : saved_(::GetLastError()) {}
  ~ErrorKeeper() { ::SetLastError(saved_); }
  // Copying is deleted so the saved code is restored exactly once.
  ErrorKeeper(const ErrorKeeper&) = delete;
  ErrorKeeper& operator=(const ErrorKeeper&) = delete;

 private:
  DWORD saved_;
};

// One exclusive lock for all the bookkeeping below; SRW locks are not recursive, so code holding
// it must not call Enter or any helper that takes it again, and the interposers release it before
// calling the real function.
SRWLOCK g_lock = SRWLOCK_INIT;

// Holds g_lock exclusively for the lifetime of the object.
class Locked {
 public:
  Locked() { ::AcquireSRWLockExclusive(&g_lock); }
  ~Locked() { ::ReleaseSRWLockExclusive(&g_lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// nth == 0 fails every matching call while armed; nth > 0 fails only the nth matching call and
// then disarms. With nth = 2, the first call makes seen 1 and passes, and the second makes seen 2,
// fails with `error` and clears armed.
struct Fault {
  bool armed = false;
  bool anyThread = false;
  DWORD thread = 0;
  int nth = 0;
  int seen = 0;
  DWORD error = 0;
};

// Guarded by g_lock.
int g_counts[F_Count];
// One fault slot per function; arming a function replaces its previous fault.
Fault g_faults[F_Count];
// Only calls made on g_logThread are appended to g_log while this is set.
bool g_logging = false;
DWORD g_logThread = 0;
// Function ids in call order, turned into names by CallLog.
std::vector<Fn> g_log;

// module is the one whose import table holds slot; original is the value the slot held before its
// first patch.
struct PatchRecord {
  HMODULE module;
  void** slot;
  void* original;
};
// At most one record per slot, in patch order; WriteSlot adds only when the slot is not yet
// listed.
std::vector<PatchRecord> g_patches;

// 9x delete-on-close emulation: file key (full long path, lower case) -> file.
struct TrackedFile {
  // The spelling handed to DeleteFileA once the last handle goes.
  std::string path;
  // Open handle values of this process that refer to the file.
  std::set<HANDLE> handles;
};
// Entries are created only by a delete-on-close open and erased once their handle set is empty, so
// its size is the number of such files still open.
std::map<std::string, TrackedFile> g_tracked;
// Reverse index of g_tracked: each handle value belongs to at most one file key.
std::map<HANDLE, std::string> g_trackedHandles;

// The console stand-in: the emulated handle (null: off) and its input buffer.
HANDLE g_console = nullptr;
// FIFO queue filled by PushConsoleInput and WriteConsoleInputA on the emulated handle, drained by
// ReadConsoleInputA and left alone by peeks.
std::deque<INPUT_RECORD> g_consoleInput;

// Read without g_lock; under the default NT family the interposers only count, log and fail.
std::atomic<Family> g_family{Family::NT};

// The real functions, resolved when hooks are installed.
std::atomic<void*> g_real[F_Count];

// The stored pointer is written before the interposer is placed in a slot, so any interposer
// reached through a patched slot finds its real function set.
template <class F>
F Real(Fn id) {
  return reinterpret_cast<F>(g_real[id].load(std::memory_order_acquire));
}
// Uses the declared type of the system function, so the arguments are checked against its real
// signature.
#define REAL(name) Real<decltype(&::name)>(F_##name)

// fail tells the interposer to skip the real call; error is the last-error code to report.
struct Decision {
  bool fail;
  DWORD error;
};

// Declared here because the GetProcAddress interposer needs interposer addresses, and kHooks can
// only be built after every interposer is defined.
void* HookAddress(Fn id);

// Bookkeeping at the start of every interposer: count, log, fault check.
Decision Enter(Fn id) noexcept {
  // Constructed before the lock so it is destroyed after the lock is released, restoring whatever
  // last-error code the steps below changed.
  ErrorKeeper keep;
  const DWORD tid = ::GetCurrentThreadId();
  Decision d{false, 0};
  Locked lock;
  ++g_counts[id];
  // A failed push_back is swallowed because Enter is noexcept; the count is still kept.
  if (g_logging && tid == g_logThread) {
    try {
      g_log.push_back(id);
    } catch (...) {
    }
  }
  Fault& f = g_faults[id];
  // Functions listed with canFail false are still counted and logged, but their armed fault is
  // never consulted and its seen count never moves.
  if (f.armed && (f.anyThread || f.thread == tid) && kFns[id].canFail) {
    ++f.seen;
    // seen counts only calls that match the thread rule, so calls on other threads do not bring
    // the nth call closer.
    if (f.nth == 0 || f.seen == f.nth) d = Decision{true, f.error};
    if (f.nth != 0 && f.seen >= f.nth) f.armed = false;
  }
  return d;
}

// Sets the last-error code and hands back the failure value the interposer chose, so one return
// statement does both.
template <class T>
T Fail(const Decision& d, T value) {
  ::SetLastError(d.error);
  return value;
}

// Compares the pseudo-handle first, then falls back to process ids so a real handle to this
// process also counts.
bool IsCurrentProcess(HANDLE process) {
  return process == ::GetCurrentProcess() ||
         ::GetProcessId(process) == ::GetCurrentProcessId();
}

// Full long path in lower case, as a key for the file; empty when unknown.
bool FileKey(const char* name, std::string* key, std::string* path) {
  // GetFullPathNameA returns the required size when the buffer is too small, so n >= sizeof full
  // means the result was cut off and no key is produced.
  char full[MAX_PATH * 2];
  DWORD n = ::GetFullPathNameA(name, sizeof full, full, nullptr);
  if (n == 0 || n >= sizeof full) return false;
  char longer[MAX_PATH * 2];
  // Expands short-name components so two spellings of one file map to the same key; when the
  // expansion fails or does not fit, the full path is used as it is.
  n = ::GetLongPathNameA(full, longer, sizeof longer);
  *path = (n != 0 && n < sizeof longer) ? longer : full;
  *key = *path;
  // Lower-cased in place, so C:\Temp\A.TMP and c:\temp\a.tmp give one key.
  if (!key->empty()) ::CharLowerBuffA(&(*key)[0], static_cast<DWORD>(key->size()));
  return true;
}

// Drops a handle value from tracking, under g_lock. Returns the file's path
// when that was its last tracked handle (the caller deletes it).
std::string ForgetHandleLocked(HANDLE h) {
  // Returns an empty string when the handle is not tracked or the file still has other handles, so
  // the caller deletes only on the last close.
  auto it = g_trackedHandles.find(h);
  if (it == g_trackedHandles.end()) return std::string();
  // The reverse entry is dropped even when the file entry is already gone.
  auto file = g_tracked.find(it->second);
  g_trackedHandles.erase(it);
  if (file == g_tracked.end()) return std::string();
  file->second.handles.erase(h);
  if (!file->second.handles.empty()) return std::string();
  std::string path = file->second.path;
  g_tracked.erase(file);
  return path;
}

// Caller holds g_lock and passes a key that either exists already or has just had its path set.
void AddHandleLocked(const std::string& key, HANDLE h) {
  // A value still listed belongs to a handle closed behind the module's back.
  auto old = g_trackedHandles.find(h);
  // If that stale file loses its last handle here, its entry is dropped without deleting the file.
  if (old != g_trackedHandles.end()) {
    auto file = g_tracked.find(old->second);
    if (file != g_tracked.end()) {
      file->second.handles.erase(h);
      if (file->second.handles.empty()) g_tracked.erase(file);
    }
    g_trackedHandles.erase(old);
  }
  // operator[] creates the file entry when the key is new.
  g_tracked[key].handles.insert(h);
  g_trackedHandles[h] = key;
}

// A handle the module got from CreateFileA in 9x mode.
void TrackOpen(const char* name, HANDLE h, bool deleteOnClose) {
  {
    // Cheap check before FileKey's path calls: with nothing tracked, a plain open can never join a
    // file.
    Locked lock;
    if (!deleteOnClose && g_tracked.empty()) return;
  }
  std::string key, path;
  // A name that yields no key leaves the handle untracked, so closing it deletes nothing.
  if (!FileKey(name, &key, &path)) return;
  // Checked again because the maps may have changed between the two lock scopes.
  Locked lock;
  // A plain open of a file already tracked joins its handle set, so the file is deleted only after
  // this handle is closed as well.
  if (!deleteOnClose && g_tracked.find(key) == g_tracked.end()) return;
  // Each delete-on-close open sets the path to the latest spelling.
  if (deleteOnClose) g_tracked[key].path = path;
  AddHandleLocked(key, h);
}

// A handle of the current process the module closed (or had closed).
void HandleClosed(HANDLE h) {
  // Called after a successful close; an untracked handle makes this a no-op.
  std::string path;
  {
    Locked lock;
    // Fast exit while no delete-on-close file is open.
    if (g_trackedHandles.empty()) return;
    path = ForgetHandleLocked(h);
  }
  // Deletion happens outside the lock; its result is not checked.
  if (!path.empty()) ::DeleteFileA(path.c_str());
}

// ---- interposers ----

BOOL WINAPI Hook_GetVersionExA(LPOSVERSIONINFOA info) {
  Decision d = Enter(F_GetVersionExA);
  if (d.fail) return Fail(d, FALSE);
  // Outside 9x mode the real function answers.
  if (g_family.load() != Family::Win9x) return REAL(GetVersionExA)(info);
  if (info == nullptr) {
    ::SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  const DWORD size = info->dwOSVersionInfoSize;
  // Only the two structure sizes are accepted, matched by their size field.
  if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Clears everything after dwOSVersionInfoSize, so the extended fields come back zero when the
  // larger structure is passed.
  std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
  info->dwMajorVersion = 4;
  info->dwMinorVersion = 10;
  // The 9x family keeps the version in the high word and the build in the low word.
  info->dwBuildNumber = MAKELONG(2222, MAKEWORD(10, 4));
  info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
  std::strcpy(info->szCSDVersion, " A");
  return TRUE;
}

// Pass-through shape shared by most interposers below: Enter, a failure value with the armed
// error, otherwise the real call with the arguments unchanged.
HANDLE WINAPI Hook_GetStdHandle(DWORD which) {
  Decision d = Enter(F_GetStdHandle);
  if (d.fail) return Fail(d, INVALID_HANDLE_VALUE);
  return REAL(GetStdHandle)(which);
}

BOOL WINAPI Hook_SetStdHandle(DWORD which, HANDLE h) {
  Decision d = Enter(F_SetStdHandle);
  if (d.fail) return Fail(d, FALSE);
  return REAL(SetStdHandle)(which, h);
}

BOOL WINAPI Hook_CreatePipe(PHANDLE read, PHANDLE write, LPSECURITY_ATTRIBUTES sa, DWORD size) {
  Decision d = Enter(F_CreatePipe);
  if (d.fail) return Fail(d, FALSE);
  return REAL(CreatePipe)(read, write, sa, size);
}

BOOL WINAPI Hook_DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess,
                                 LPHANDLE target, DWORD access, BOOL inherit, DWORD options) {
  Decision d = Enter(F_DuplicateHandle);
  if (d.fail) return Fail(d, FALSE);
  // The real duplication runs first; tracking is then updated from its outcome.
  BOOL ok = REAL(DuplicateHandle)(sourceProcess, source, targetProcess, target, access, inherit,
                                  options);
  // Keeps DuplicateHandle's last-error code across the lock and map work.
  ErrorKeeper keep;
  std::string toDelete;
  {
    Locked lock;
    if (g_trackedHandles.empty()) return ok;
    auto it = g_trackedHandles.find(source);
    // Only duplicates of a tracked handle taken from this process affect tracking.
    if (it == g_trackedHandles.end() || !IsCurrentProcess(sourceProcess)) return ok;
    const std::string key = it->second;
    // A copy counts only when it succeeded and lives in this process, where the module can later
    // close it.
    const bool copied = ok && target != nullptr && IsCurrentProcess(targetProcess);
    // The source is closed whatever the outcome; its value may come back as the copy's.
    if (options & DUPLICATE_CLOSE_SOURCE) {
      // With a copy, the source is removed without a delete because the copy keeps the file;
      // without one, losing the source may be the last handle.
      if (copied) {
        g_trackedHandles.erase(source);
        auto file = g_tracked.find(key);
        if (file != g_tracked.end()) file->second.handles.erase(source);
      } else {
        toDelete = ForgetHandleLocked(source);
      }
    }
    // Runs after the source was removed, so when the copy gets the source's value back it stays
    // tracked.
    if (copied) AddHandleLocked(key, *target);
  }
  if (!toDelete.empty()) ::DeleteFileA(toDelete.c_str());
  return ok;
}

HANDLE WINAPI Hook_GetCurrentProcess() {
  // Counted and logged only: its list entry forbids failure.
  Enter(F_GetCurrentProcess);
  return REAL(GetCurrentProcess)();
}

BOOL WINAPI Hook_CloseHandle(HANDLE h) {
  Decision d = Enter(F_CloseHandle);
  if (d.fail) return Fail(d, FALSE);
  BOOL ok = REAL(CloseHandle)(h);
  // Only a close that really happened updates tracking and may delete the file.
  if (ok) {
    ErrorKeeper keep;
    HandleClosed(h);
  }
  return ok;
}

DWORD WINAPI Hook_GetTempPathA(DWORD size, LPSTR buffer) {
  Decision d = Enter(F_GetTempPathA);
  if (d.fail) return Fail(d, DWORD(0));
  return REAL(GetTempPathA)(size, buffer);
}

DWORD WINAPI Hook_GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  Decision d = Enter(F_GetCurrentDirectoryA);
  if (d.fail) return Fail(d, DWORD(0));
  return REAL(GetCurrentDirectoryA)(size, buffer);
}

BOOL WINAPI Hook_AreFileApisANSI() {
  Enter(F_AreFileApisANSI);
  return REAL(AreFileApisANSI)();
}

UINT WINAPI Hook_GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR name) {
  Decision d = Enter(F_GetTempFileNameA);
  if (d.fail) return Fail(d, UINT(0));
  return REAL(GetTempFileNameA)(path, prefix, unique, name);
}

HANDLE WINAPI Hook_CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                               DWORD disposition, DWORD flags, HANDLE templ) {
  Decision d = Enter(F_CreateFileA);
  if (d.fail) return Fail(d, INVALID_HANDLE_VALUE);
  const bool win9x = g_family.load() == Family::Win9x;
  // Only 9x mode takes over FILE_FLAG_DELETE_ON_CLOSE; otherwise the flag reaches the system
  // unchanged.
  const bool deleteOnClose = win9x && (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  if (deleteOnClose) {
    // Stood in for by CloseHandle; the file stays open to others meanwhile.
    flags &= ~DWORD(FILE_FLAG_DELETE_ON_CLOSE);
    share |= FILE_SHARE_DELETE;
  }
  HANDLE h = REAL(CreateFileA)(name, access, share, sa, disposition, flags, templ);
  // Every successful open in 9x mode is offered to tracking, so a second open of a delete-on-close
  // file keeps it alive.
  if (win9x && h != INVALID_HANDLE_VALUE && name != nullptr) {
    ErrorKeeper keep;
    TrackOpen(name, h, deleteOnClose);
  }
  return h;
}

BOOL WINAPI Hook_DeleteFileA(LPCSTR name) {
  Decision d = Enter(F_DeleteFileA);
  if (d.fail) return Fail(d, FALSE);
  return REAL(DeleteFileA)(name);
}

BOOL WINAPI Hook_SetFileAttributesA(LPCSTR name, DWORD attributes) {
  Decision d = Enter(F_SetFileAttributesA);
  if (d.fail) return Fail(d, FALSE);
  return REAL(SetFileAttributesA)(name, attributes);
}

BOOL WINAPI Hook_CreateProcessA(LPCSTR app, LPSTR cmd, LPSECURITY_ATTRIBUTES psa,
                                LPSECURITY_ATTRIBUTES tsa, BOOL inherit, DWORD flags, LPVOID env,
                                LPCSTR dir, LPSTARTUPINFOA si, LPPROCESS_INFORMATION pi) {
  Decision d = Enter(F_CreateProcessA);
  if (d.fail) return Fail(d, FALSE);
  return REAL(CreateProcessA)(app, cmd, psa, tsa, inherit, flags, env, dir, si, pi);
}

bool EmulatedLocked(HANDLE h);
bool EmulatedInputWaits(HANDLE h, bool* emulated);

DWORD WINAPI Hook_WaitForSingleObject(HANDLE h, DWORD ms) {
  Decision d = Enter(F_WaitForSingleObject);
  if (d.fail) return Fail(d, DWORD(WAIT_FAILED));
  // The emulated console's handle is signalled while input waits in it, as
  // a console input handle is.
  const DWORD start = ::GetTickCount();
  // Polls every 5 ms while the handle is the emulated console and its queue is empty; any other
  // handle falls through to the real wait.
  for (bool emulated = false;;) {
    if (EmulatedInputWaits(h, &emulated)) return WAIT_OBJECT_0;
    if (!emulated) break;
    // Unsigned subtraction keeps the elapsed time correct across a GetTickCount wrap; with ms == 0
    // and no input the first pass returns WAIT_TIMEOUT.
    if (ms != INFINITE && ::GetTickCount() - start >= ms) return WAIT_TIMEOUT;
    ::Sleep(5);
  }
  return REAL(WaitForSingleObject)(h, ms);
}

BOOL WINAPI Hook_GetExitCodeProcess(HANDLE process, LPDWORD code) {
  Decision d = Enter(F_GetExitCodeProcess);
  if (d.fail) return Fail(d, FALSE);
  return REAL(GetExitCodeProcess)(process, code);
}

BOOL WINAPI Hook_WriteFile(HANDLE h, LPCVOID data, DWORD size, LPDWORD written,
                           LPOVERLAPPED overlapped) {
  Decision d = Enter(F_WriteFile);
  if (d.fail) {
    if (written != nullptr) *written = 0;  // as the system does before anything else
    return Fail(d, FALSE);
  }
  return REAL(WriteFile)(h, data, size, written, overlapped);
}

VOID WINAPI Hook_Sleep(DWORD ms) {
  Enter(F_Sleep);
  REAL(Sleep)(ms);
}

BOOL WINAPI Hook_ReadFile(HANDLE h, LPVOID data, DWORD size, LPDWORD read,
                          LPOVERLAPPED overlapped) {
  Decision d = Enter(F_ReadFile);
  if (d.fail) {
    if (read != nullptr) *read = 0;  // as the system does before anything else
    return Fail(d, FALSE);
  }
  return REAL(ReadFile)(h, data, size, read, overlapped);
}

DWORD WINAPI Hook_SetFilePointer(HANDLE h, LONG low, PLONG high, DWORD method) {
  Decision d = Enter(F_SetFilePointer);
  // The value the system returns for a failed SetFilePointer.
  if (d.fail) return Fail(d, DWORD(INVALID_SET_FILE_POINTER));
  return REAL(SetFilePointer)(h, low, high, method);
}

BOOL WINAPI Hook_PeekNamedPipe(HANDLE h, LPVOID data, DWORD size, LPDWORD read, LPDWORD avail,
                               LPDWORD left) {
  Decision d = Enter(F_PeekNamedPipe);
  if (d.fail) return Fail(d, FALSE);
  return REAL(PeekNamedPipe)(h, data, size, read, avail, left);
}

VOID WINAPI Hook_SetLastError(DWORD code) {
  Enter(F_SetLastError);
  REAL(SetLastError)(code);
}

DWORD WINAPI Hook_GetLastError() {
  Enter(F_GetLastError);
  return REAL(GetLastError)();
}

DWORD WINAPI Hook_FormatMessageA(DWORD flags, LPCVOID source, DWORD id, DWORD language,
                                 LPSTR buffer, DWORD size, va_list* args) {
  Decision d = Enter(F_FormatMessageA);
  if (d.fail) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
    // so the pointer it holds is cleared.
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) && buffer != nullptr)
      *reinterpret_cast<LPSTR*>(buffer) = nullptr;  // as the system does on failure
    return Fail(d, DWORD(0));
  }
  return REAL(FormatMessageA)(flags, source, id, language, buffer, size, args);
}

HLOCAL WINAPI Hook_LocalFree(HLOCAL mem) {
  Decision d = Enter(F_LocalFree);
  // LocalFree reports failure by returning the memory it was given instead of null.
  if (d.fail) return Fail(d, mem);
  return REAL(LocalFree)(mem);
}

HANDLE WINAPI Hook_CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stack,
                                LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags,
                                LPDWORD id) {
  Decision d = Enter(F_CreateThread);
  if (d.fail) return Fail(d, HANDLE(nullptr));
  return REAL(CreateThread)(sa, stack, start, param, flags, id);
}

HANDLE WINAPI Hook_CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manual, BOOL initial, LPCSTR name) {
  Decision d = Enter(F_CreateEventA);
  if (d.fail) return Fail(d, HANDLE(nullptr));
  return REAL(CreateEventA)(sa, manual, initial, name);
}

HANDLE WINAPI Hook_CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect,
                                      DWORD sizeHigh, DWORD sizeLow, LPCSTR name) {
  Decision d = Enter(F_CreateFileMappingA);
  if (d.fail) return Fail(d, HANDLE(nullptr));
  return REAL(CreateFileMappingA)(file, sa, protect, sizeHigh, sizeLow, name);
}

LPVOID WINAPI Hook_MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                                 SIZE_T bytes) {
  Decision d = Enter(F_MapViewOfFile);
  if (d.fail) return Fail(d, LPVOID(nullptr));
  return REAL(MapViewOfFile)(mapping, access, offsetHigh, offsetLow, bytes);
}

BOOL WINAPI Hook_UnmapViewOfFile(LPCVOID view) {
  Decision d = Enter(F_UnmapViewOfFile);
  if (d.fail) return Fail(d, FALSE);
  return REAL(UnmapViewOfFile)(view);
}

BOOL WINAPI Hook_SetEvent(HANDLE h) {
  Decision d = Enter(F_SetEvent);
  if (d.fail) return Fail(d, FALSE);
  return REAL(SetEvent)(h);
}

LPVOID WINAPI Hook_HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  Decision d = Enter(F_HeapAlloc);
  if (d.fail) return Fail(d, LPVOID(nullptr));
  return REAL(HeapAlloc)(heap, flags, size);
}

LPVOID WINAPI Hook_HeapReAlloc(HANDLE heap, DWORD flags, LPVOID mem, SIZE_T size) {
  Decision d = Enter(F_HeapReAlloc);
  if (d.fail) return Fail(d, LPVOID(nullptr));
  return REAL(HeapReAlloc)(heap, flags, mem, size);
}

BOOL WINAPI Hook_HeapFree(HANDLE heap, DWORD flags, LPVOID mem) {
  Enter(F_HeapFree);
  return REAL(HeapFree)(heap, flags, mem);
}

HANDLE WINAPI Hook_GetProcessHeap() {
  Decision d = Enter(F_GetProcessHeap);
  if (d.fail) return Fail(d, HANDLE(nullptr));
  return REAL(GetProcessHeap)();
}

int WINAPI Hook_MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH bytes, int count,
                                    LPWSTR wide, int room) {
  Decision d = Enter(F_MultiByteToWideChar);
  if (d.fail) return Fail(d, 0);
  return REAL(MultiByteToWideChar)(codePage, flags, bytes, count, wide, room);
}

int WINAPI Hook_WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int count,
                                    LPSTR bytes, int room, LPCCH defaultChar,
                                    LPBOOL usedDefault) {
  Decision d = Enter(F_WideCharToMultiByte);
  if (d.fail) return Fail(d, 0);
  return REAL(WideCharToMultiByte)(codePage, flags, wide, count, bytes, room, defaultChar,
                                   usedDefault);
}

BOOL WINAPI Hook_CharToOemA(LPCSTR source, LPSTR dest) {
  Decision d = Enter(F_CharToOemA);
  if (d.fail) return Fail(d, FALSE);
  return REAL(CharToOemA)(source, dest);
}

// Variadic arguments cannot be passed on to another variadic function, so the call goes to
// wvsprintfA with a va_list instead of through REAL.
int WINAPIV Hook_wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  Decision d = Enter(F_wsprintfA);
  if (d.fail) {
    if (buffer != nullptr) buffer[0] = '\0';
    return Fail(d, 0);
  }
  va_list args;
  va_start(args, format);
  int n = ::wvsprintfA(buffer, format, args);
  va_end(args);
  return n;
}

void* __cdecl Hook_malloc(size_t size) {
  Decision d = Enter(F_malloc);
  if (d.fail) {
    // Sets errno as well as the last-error code, since allocation failures are reported through
    // errno.
    errno = ENOMEM;
    return Fail(d, static_cast<void*>(nullptr));
  }
  return REAL(malloc)(size);
}

void* __cdecl Hook_realloc(void* mem, size_t size) {
  Decision d = Enter(F_realloc);
  if (d.fail) {
    errno = ENOMEM;
    return Fail(d, static_cast<void*>(nullptr));
  }
  return REAL(realloc)(mem, size);
}

void __cdecl Hook_free(void* mem) {
  Enter(F_free);
  REAL(free)(mem);
}

void* __cdecl Hook_calloc(size_t count, size_t size) {
  Decision d = Enter(F_calloc);
  if (d.fail) {
    errno = ENOMEM;
    return Fail(d, static_cast<void*>(nullptr));
  }
  return REAL(calloc)(count, size);
}

HMODULE WINAPI Hook_GetModuleHandleA(LPCSTR name) {
  Decision d = Enter(F_GetModuleHandleA);
  if (d.fail) return Fail(d, HMODULE(nullptr));
  return REAL(GetModuleHandleA)(name);
}

FARPROC WINAPI Hook_GetProcAddress(HMODULE module, LPCSTR name) {
  Decision d = Enter(F_GetProcAddress);
  if (d.fail) return Fail(d, FARPROC(nullptr));
  FARPROC found = REAL(GetProcAddress)(module, name);
  // Lookups by ordinal and failed lookups are returned unchanged.
  if (found == nullptr || IS_INTRESOURCE(name)) return found;
  for (Fn id : kLookedUp) {
    // Matches both the resolved real address and the requested name, so only the functions in
    // kLookedUp are redirected.
    if (reinterpret_cast<void*>(found) != g_real[id].load(std::memory_order_acquire)) continue;
    if (std::strcmp(name, kFns[id].name) != 0) continue;
    // In 9x mode these functions look like missing exports.
    if (g_family.load() == Family::Win9x) {
      ::SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    // Otherwise the caller gets the interposer, so its calls are counted and can fail.
    return reinterpret_cast<FARPROC>(HookAddress(id));
  }
  return found;
}

BOOL WINAPI Hook_TerminateProcess(HANDLE process, UINT code) {
  Decision d = Enter(F_TerminateProcess);
  if (d.fail) return Fail(d, FALSE);
  return REAL(TerminateProcess)(process, code);
}

DWORD WINAPI Hook_ResumeThread(HANDLE thread) {
  Decision d = Enter(F_ResumeThread);
  // ResumeThread reports failure as (DWORD)-1.
  if (d.fail) return Fail(d, DWORD(-1));
  return REAL(ResumeThread)(thread);
}

DWORD WINAPI Hook_GetTickCount() {
  Enter(F_GetTickCount);
  return REAL(GetTickCount)();
}

// ---- the console stand-in

const DWORD kEmulatedConsoleMode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;

// Under g_lock.
bool EmulatedLocked(HANDLE h) { return g_console != nullptr && h == g_console; }

// Whether `h` is the emulated console (in *emulated) and input waits in it.
bool EmulatedInputWaits(HANDLE h, bool* emulated) {
  Locked lock;
  *emulated = EmulatedLocked(h);
  return *emulated && !g_consoleInput.empty();
}

BOOL WINAPI Hook_GetConsoleMode(HANDLE h, LPDWORD mode) {
  Decision d = Enter(F_GetConsoleMode);
  if (d.fail) return Fail(d, FALSE);
  {
    Locked lock;
    if (EmulatedLocked(h)) {
      // A null output pointer on the emulated handle fails with ERROR_NOACCESS, as a bad pointer
      // would.
      if (mode == nullptr) return Fail(Decision{true, ERROR_NOACCESS}, FALSE);
      *mode = kEmulatedConsoleMode;
      return TRUE;
    }
  }
  return REAL(GetConsoleMode)(h, mode);
}

BOOL WINAPI Hook_GetNumberOfConsoleInputEvents(HANDLE h, LPDWORD count) {
  Decision d = Enter(F_GetNumberOfConsoleInputEvents);
  if (d.fail) return Fail(d, FALSE);
  {
    Locked lock;
    if (EmulatedLocked(h)) {
      if (count == nullptr) return Fail(Decision{true, ERROR_NOACCESS}, FALSE);
      *count = static_cast<DWORD>(g_consoleInput.size());
      return TRUE;
    }
  }
  return REAL(GetNumberOfConsoleInputEvents)(h, count);
}

// Peek (take = false) or read (take = true) on the emulated buffer, under
// g_lock. False with the last-error code set for a bad pointer.
BOOL TakeInputLocked(PINPUT_RECORD records, DWORD length, LPDWORD read, bool take) {
  // A null records pointer is allowed only when nothing is asked for.
  if (read == nullptr || (records == nullptr && length != 0))
    return Fail(Decision{true, ERROR_NOACCESS}, FALSE);
  // Copies at most `length` records: with three queued and length 2, two are copied, *read is 2,
  // and a read leaves one queued.
  const DWORD n = static_cast<DWORD>((std::min<size_t>)(length, g_consoleInput.size()));
  std::copy(g_consoleInput.begin(), g_consoleInput.begin() + n, records);
  // Only a read removes the records it returned; a peek leaves the queue as it was.
  if (take) g_consoleInput.erase(g_consoleInput.begin(), g_consoleInput.begin() + n);
  *read = n;
  return TRUE;
}

BOOL WINAPI Hook_PeekConsoleInputA(HANDLE h, PINPUT_RECORD records, DWORD length, LPDWORD read) {
  Decision d = Enter(F_PeekConsoleInputA);
  if (d.fail) {
    if (read != nullptr) *read = 0;
    return Fail(d, FALSE);
  }
  {
    Locked lock;
    if (EmulatedLocked(h)) return TakeInputLocked(records, length, read, false);
  }
  return REAL(PeekConsoleInputA)(h, records, length, read);
}

BOOL WINAPI Hook_ReadConsoleInputA(HANDLE h, PINPUT_RECORD records, DWORD length, LPDWORD read) {
  Decision d = Enter(F_ReadConsoleInputA);
  if (d.fail) {
    if (read != nullptr) *read = 0;
    return Fail(d, FALSE);
  }
  {
    Locked lock;
    if (EmulatedLocked(h)) return TakeInputLocked(records, length, read, true);
  }
  return REAL(ReadConsoleInputA)(h, records, length, read);
}

BOOL WINAPI Hook_WriteConsoleInputA(HANDLE h, const INPUT_RECORD* records, DWORD length,
                                    LPDWORD written) {
  Decision d = Enter(F_WriteConsoleInputA);
  if (d.fail) {
    if (written != nullptr) *written = 0;
    return Fail(d, FALSE);
  }
  {
    Locked lock;
    if (EmulatedLocked(h)) {
      if (written == nullptr || (records == nullptr && length != 0))
        return Fail(Decision{true, ERROR_NOACCESS}, FALSE);
      try {
        // Appending at the end of a deque either inserts all records or, when it throws, none.
        g_consoleInput.insert(g_consoleInput.end(), records, records + length);
      } catch (...) {
        *written = 0;
        return Fail(Decision{true, ERROR_NOT_ENOUGH_MEMORY}, FALSE);
      }
      *written = length;
      return TRUE;
    }
  }
  return REAL(WriteConsoleInputA)(h, records, length, written);
}

// ---- job objects, reached through GetProcAddress

HANDLE WINAPI Hook_CreateJobObjectA(LPSECURITY_ATTRIBUTES sa, LPCSTR name) {
  Decision d = Enter(F_CreateJobObjectA);
  if (d.fail) return Fail(d, HANDLE(nullptr));
  return REAL(CreateJobObjectA)(sa, name);
}

BOOL WINAPI Hook_AssignProcessToJobObject(HANDLE job, HANDLE process) {
  Decision d = Enter(F_AssignProcessToJobObject);
  if (d.fail) return Fail(d, FALSE);
  return REAL(AssignProcessToJobObject)(job, process);
}

BOOL WINAPI Hook_TerminateJobObject(HANDLE job, UINT code) {
  Decision d = Enter(F_TerminateJobObject);
  if (d.fail) return Fail(d, FALSE);
  return REAL(TerminateJobObject)(job, code);
}

// Failing it reads as a processor that lacks the feature.
BOOL WINAPI Hook_IsProcessorFeaturePresent(DWORD feature) {
  Decision d = Enter(F_IsProcessorFeaturePresent);
  if (d.fail) return Fail(d, FALSE);
  return REAL(IsProcessorFeaturePresent)(feature);
}

// Same order as Fn, so kHooks[id] is the interposer for kFns[id].
void* const kHooks[F_Count] = {
#define X(dll, name, canFail) reinterpret_cast<void*>(&Hook_##name),
    FARHOST_HOOKED_FUNCTIONS(X)
#undef X
};

void* HookAddress(Fn id) { return kHooks[id]; }

// Linear search, used to avoid taking an interposer already in a slot for the real function.
bool IsHook(void* p) {
  return std::find(std::begin(kHooks), std::end(kHooks), p) != std::end(kHooks);
}

// ---- import table ----

bool IsLoadedModule(HMODULE module) {
  if (module == nullptr) return false;
  HMODULE owner = nullptr;
  if (!::GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(module), &owner))
    return false;
  return owner == module;
}

const IMAGE_IMPORT_DESCRIPTOR* ImportDirectory(HMODULE module) {
  auto base = reinterpret_cast<const BYTE*>(module);
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  // IMAGE_NT_OPTIONAL_HDR_MAGIC matches the bitness of this build, so a module of the other
  // bitness yields no directory.
  if (nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC ||
      nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
    return nullptr;
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // Null when the module imports nothing.
  if (dir.VirtualAddress == 0 || dir.Size == 0) return nullptr;
  return reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
}

void** FindImportSlot(HMODULE module, const char* dll, const char* func) {
  auto base = reinterpret_cast<BYTE*>(module);
  const IMAGE_IMPORT_DESCRIPTOR* imp = ImportDirectory(module);
  if (imp == nullptr) return nullptr;
  // The descriptor array ends with an entry whose Name is zero.
  for (; imp->Name != 0; ++imp) {
    // DLL names are compared without regard to case.
    if (::lstrcmpiA(reinterpret_cast<const char*>(base + imp->Name), dll) != 0) continue;
    auto slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    // Without a name table the slots hold only bound addresses, so the function's current export
    // address is compared against each slot.
    if (imp->OriginalFirstThunk == 0) {
      // No name table: find the slot by the address the loader put there.
      HMODULE target = ::GetModuleHandleA(dll);
      void* address = target ? reinterpret_cast<void*>(::GetProcAddress(target, func)) : nullptr;
      // Moves on to the next descriptor, since another one may import from the same DLL.
      if (address == nullptr) continue;
      for (; slots->u1.Function != 0; ++slots)
        if (reinterpret_cast<void*>(slots->u1.Function) == address)
          return reinterpret_cast<void**>(&slots->u1.Function);
      continue;
    }
    auto names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
    // Walks the name table and the address table in step; entry i of one describes slot i of the
    // other.
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // Imports by ordinal are skipped, so such a function is never found by name.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), func) == 0)
        return reinterpret_cast<void**>(&slots->u1.Function);
    }
  }
  return nullptr;
}

// Writes a slot, remembering the first value it held. Null on failure.
void* WriteSlot(HMODULE module, void** slot, void* value, bool remember) {
  DWORD old = 0;
  // Makes the slot's page writable; on failure nothing is written and null is returned.
  if (!::VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old)) return nullptr;
  // Atomic exchange, so a thread calling through the slot sees either the old or the new pointer.
  void* previous = ::InterlockedExchangePointer(slot, value);
  DWORD ignored = 0;
  ::VirtualProtect(slot, sizeof(void*), old, &ignored);
  if (remember) {
    Locked lock;
    auto same = [slot](const PatchRecord& r) { return r.slot == slot; };
    // Only the first write of a slot is recorded, so `original` stays the value before any
    // patching.
    if (std::find_if(g_patches.begin(), g_patches.end(), same) == g_patches.end())
      g_patches.push_back(PatchRecord{module, slot, previous});
  }
  return previous;
}

}  // namespace

// Returns the slot's previous value, or null when the module, the import or the write fails; the
// patch is undone by RemoveSyscallHooks like any other.
void* PatchImport(HMODULE module, const char* dll, const char* func, void* replacement) {
  if (!IsLoadedModule(module) || dll == nullptr || func == nullptr) return nullptr;
  void** slot = FindImportSlot(module, dll, func);
  if (slot == nullptr) return nullptr;
  return WriteSlot(module, slot, replacement, true);
}

bool InstallSyscallHooks(HMODULE module) {
  ErrorKeeper keep;
  // A module with no import directory is refused outright.
  if (!IsLoadedModule(module) || ImportDirectory(module) == nullptr) return false;
  bool ok = true;
  for (int i = 0; i < F_Count; ++i) {
    const FnInfo& fn = kFns[i];
    void** slot = FindImportSlot(module, kDllNames[fn.dll], fn.name);
    // Functions the module does not import are skipped without counting as failure.
    if (slot == nullptr) continue;
    // Resolved once for the process; installing into another module reuses the stored function.
    if (g_real[i].load() == nullptr) {
      HMODULE owner = ::GetModuleHandleA(kDllNames[fn.dll]);
      void* real = owner ? reinterpret_cast<void*>(::GetProcAddress(owner, fn.name)) : nullptr;
      // Falls back to the slot's current value when the export lookup fails, unless that value is
      // one of the interposers.
      if (real == nullptr && !IsHook(*slot)) real = *slot;
      if (real == nullptr) {
        ok = false;
        continue;
      }
      g_real[i].store(real, std::memory_order_release);
    }
    // Already pointing at the interposer, so nothing is written or recorded.
    if (*slot == kHooks[i]) continue;
    if (WriteSlot(module, slot, kHooks[i], true) == nullptr) ok = false;
  }
  // Not in any import table: GetProcAddress hands out their interposers.
  for (Fn id : kLookedUp) {
    // These are resolved only, never patched; Hook_GetProcAddress needs their real addresses to
    // recognise them.
    if (g_real[id].load() != nullptr) continue;
    HMODULE owner = ::GetModuleHandleA(kDllNames[kFns[id].dll]);
    void* real = owner ? reinterpret_cast<void*>(::GetProcAddress(owner, kFns[id].name)) : nullptr;
    if (real != nullptr) g_real[id].store(real, std::memory_order_release);
  }
  return ok;
}

void RemoveSyscallHooks() {
  ErrorKeeper keep;
  std::vector<PatchRecord> patches;
  {
    Locked lock;
    // Takes the records out under the lock and restores them after releasing it. Tracked files are
    // forgotten without being deleted, and g_real is left set.
    patches.swap(g_patches);
    g_tracked.clear();
    g_trackedHandles.clear();
  }
  // Latest first, so a slot patched twice ends with its first value.
  for (auto it = patches.rbegin(); it != patches.rend(); ++it)
    if (IsLoadedModule(it->module)) WriteSlot(it->module, it->slot, it->original, false);
}

// Takes effect from the next call of each interposer; tracking already under way is kept.
void SetFamily(Family f) { g_family.store(f); }

Family CurrentFamily() { return g_family.load(); }

namespace {

// Arms the fault on `name`, for calls on the calling thread or on any.
void Arm(const std::string& name, int nth, DWORD error, bool anyThread) {
  // Zero means every call; a negative count is rejected before anything changes.
  if (nth < 0) throw std::invalid_argument("nth must not be negative");
  Fn id = FnByName(name);
  Fault f;
  f.armed = true;
  f.anyThread = anyThread;
  // The calling thread is stored even for any-thread faults, where it is ignored.
  f.thread = ::GetCurrentThreadId();
  f.nth = nth;
  f.error = error;
  Locked lock;
  // Replaces the function's previous fault wholesale, so seen starts again from zero.
  g_faults[id] = f;
}

}  // namespace

// Only calls on the thread that arms the fault are affected.
void FailCall(const std::string& name, int nth, DWORD error) { Arm(name, nth, error, false); }

void FailCallOnAnyThread(const std::string& name, int nth, DWORD error) {
  Arm(name, nth, error, true);
}

// Disarms every function and resets its seen count; call counts are left alone.
void ClearFaults() {
  Locked lock;
  for (Fault& f : g_faults) f = Fault();
}

// Every entry into the interposer is counted, including calls that were made to fail.
int CallCount(const std::string& name) {
  Fn id = FnByName(name);
  Locked lock;
  return g_counts[id];
}

// Fault state is left alone, so an armed nth keeps counting from where it was.
void ResetCallCounts() {
  Locked lock;
  std::fill(std::begin(g_counts), std::end(g_counts), 0);
}

// The ids are copied under the lock and turned into names after it is released.
std::vector<std::string> CallLog() {
  std::vector<Fn> ids;
  {
    Locked lock;
    ids = g_log;
  }
  std::vector<std::string> names;
  names.reserve(ids.size());
  for (Fn id : ids) names.emplace_back(kFns[id].name);
  return names;
}

// Turning logging on clears the log and binds it to the calling thread; turning it off keeps the
// log for CallLog.
void SetCallLogging(bool on) {
  Locked lock;
  if (on) {
    g_log.clear();
    g_logThread = ::GetCurrentThreadId();
  }
  g_logging = on;
}

// In list order, including functions the module may not import.
std::vector<std::string> HookedFunctionNames() {
  std::vector<std::string> names;
  for (const FnInfo& fn : kFns) names.emplace_back(fn.name);
  return names;
}

// A null handle turns the emulation off and drops queued input; switching to another handle keeps
// the queue.
void EmulateConsole(HANDLE handle) {
  Locked lock;
  g_console = handle;
  if (handle == nullptr) g_consoleInput.clear();
}

void PushConsoleInput(const INPUT_RECORD& r) {
  Locked lock;
  g_consoleInput.push_back(r);
}

// Builds a single key event with a repeat count of 1; the scan code comes from MapVirtualKeyA for
// the given virtual key.
void PushKey(WORD virtualKey, char ch, bool down) {
  INPUT_RECORD r;
  std::memset(&r, 0, sizeof r);
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  r.Event.KeyEvent.wRepeatCount = 1;
  r.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  r.Event.KeyEvent.wVirtualScanCode = static_cast<WORD>(::MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC));
  r.Event.KeyEvent.uChar.AsciiChar = ch;
  PushConsoleInput(r);
}

// A copy, so reading it leaves the queue unchanged.
std::vector<INPUT_RECORD> ConsoleInput() {
  Locked lock;
  return std::vector<INPUT_RECORD>(g_consoleInput.begin(), g_consoleInput.end());
}

// Number of delete-on-close files that still have a tracked open handle.
int TrackedDeleteOnCloseFiles() {
  Locked lock;
  return static_cast<int>(g_tracked.size());
}

}  // namespace farhost
