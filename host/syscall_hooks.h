// System-call interposition for a module loaded into the test process.
//
// The module's import address table is patched in memory so that its calls to
// a fixed set of KERNEL32, USER32 and msvcrt functions go through interposers
// living in this process. The interposers count and log calls, fail chosen
// calls on demand, and can make the module see the Windows 9x family.
//
// Every interposer leaves the last-error code exactly as the real call left it
// (or as the injected fault set it); its own bookkeeping does not disturb it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace farhost {

// Patches `module`'s import table so that its calls to the functions named by
// HookedFunctionNames() go through interposers; functions the module does not
// import are skipped. Returns false when the table cannot be patched (not a
// loaded image, or the table cannot be written). Idempotent.
bool InstallSyscallHooks(HMODULE module);

// Puts back every import slot changed by InstallSyscallHooks or PatchImport
// (slots of modules unloaded since are left alone) and forgets the files
// tracked by the 9x delete-on-close emulation without deleting them.
// Faults, counts, log and family are kept.
void RemoveSyscallHooks();

// Replaces `module`'s import of `dll`!`func` with `replacement` (`dll` is
// compared without regard to case, `func` exactly). Returns the previous
// pointer, or null when the module has no such import or the slot cannot be
// written. The first value seen in each slot is remembered for
// RemoveSyscallHooks.
void* PatchImport(HMODULE module, const char* dll, const char* func, void* replacement);

// Win9x: GetVersionExA reports platform 1 (VER_PLATFORM_WIN32_WINDOWS), version
// 4.10, build number 0x040A08AE (the 9x family's form: build 2222 in the low
// word, the version in the high word) and " A", for record sizes 148 and 156.
// CreateFileA with FILE_FLAG_DELETE_ON_CLOSE opens without that flag (and with
// FILE_SHARE_DELETE added), and the file is deleted when the last handle the
// module holds on it (its CreateFileA opens of the same file and its
// DuplicateHandle copies within this process) is closed through CloseHandle.
// NT: every call passes straight through.
enum class Family { NT, Win9x };
void SetFamily(Family f);  // default NT
Family CurrentFamily();

// Job objects: the module finds CreateJobObjectA, AssignProcessToJobObject
// and TerminateJobObject at run time, and IsProcessorFeaturePresent too.
// GetProcAddress asked for one of them hands out its interposer in place of
// the system's function (when the system's lookup finds that function), so
// these four are counted, logged and failed like the rest. In Win9x mode the
// lookup of these names fails with ERROR_PROC_NOT_FOUND instead: the 9x
// kernel has no job objects, and the module takes it for one that cannot
// say what the processor offers.

// Fault injection. The nth call (1-based, counted from this FailCall) made by
// the module to `name` on the thread that called FailCall fails: the system is
// not called, the last-error code is set to `error`, and the function's failure
// value is returned. nth = 0: every such call fails. One fault per name; arming
// a name again replaces its fault. A fault on a function that never fails
// (SetLastError, GetLastError, Sleep, GetCurrentProcess, GetTickCount, free,
// HeapFree, AreFileApisANSI) has no effect. Throws std::invalid_argument for a name without an
// interposer.
// As the system does on failure, a failed ReadFile/WriteFile sets its byte
// count to 0, a failed FormatMessageA with FORMAT_MESSAGE_ALLOCATE_BUFFER sets
// the buffer pointer to null, a failed wsprintfA leaves an empty string, a
// failed malloc/realloc/calloc also sets errno to ENOMEM, and a failed
// PeekConsoleInputA/ReadConsoleInputA/WriteConsoleInputA sets its record count
// to 0. Failure values: null for handles, modules, addresses and memory (but
// INVALID_HANDLE_VALUE for GetStdHandle and CreateFileA), FALSE for BOOL,
// (DWORD)-1 for ResumeThread.
void FailCall(const std::string& name, int nth, DWORD error);
// As FailCall, but calls made on any thread count towards the nth and fail:
// for calls the module makes on threads of its own.
void FailCallOnAnyThread(const std::string& name, int nth, DWORD error);
void ClearFaults();  // both kinds

// Calls the module made to `name`, on any thread, since ResetCallCounts.
// Throws std::invalid_argument for a name without an interposer.
int CallCount(const std::string& name);
void ResetCallCounts();

// SetCallLogging(true) empties the log and records, in order, the names of the
// calls the module makes on the thread that turned logging on; false stops
// recording and keeps the log for reading.
std::vector<std::string> CallLog();
void SetCallLogging(bool on);

// Every function name that has an interposer.
std::vector<std::string> HookedFunctionNames();

// Console stand-in. While on, the module's console-input calls on `handle`
// (GetConsoleMode, GetNumberOfConsoleInputEvents, PeekConsoleInputA,
// ReadConsoleInputA, WriteConsoleInputA) work on an in-memory input buffer
// instead of a console; calls on any other handle go to the system. On the
// emulated handle GetConsoleMode gives ENABLE_PROCESSED_INPUT |
// ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT; Peek copies up to N records from the
// front and leaves them; Read takes up to N from the front and never waits (an
// empty buffer reads 0 records); Write appends at the end; WaitForSingleObject
// on the handle is satisfied while the buffer holds records. Faults apply as to
// any other call. Safe to use from any thread while the module runs. The
// buffer is kept when the handle changes and emptied only by
// EmulateConsole(nullptr).
void EmulateConsole(HANDLE handle);  // nullptr: off (and the buffer emptied)
void PushConsoleInput(const INPUT_RECORD& r);
void PushKey(WORD virtualKey, char ch, bool down);  // a KEY_EVENT record, repeat 1
std::vector<INPUT_RECORD> ConsoleInput();           // the records left, in order

// Files currently tracked by the 9x delete-on-close emulation: opened with
// FILE_FLAG_DELETE_ON_CLOSE in Win9x mode and with a tracked handle still open.
int TrackedDeleteOnCloseFiles();

}  // namespace farhost
