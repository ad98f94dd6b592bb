/*
 * Carries out, for a test, one system or C-runtime call described by a HookDllCall record, from
 * inside this module so that the call goes through the module's own import table. Dispatch
 * compares the record's name with each known function in turn. It takes the inputs from arg, in,
 * text and buf, makes the call, and copies what came back through pointers into out or buf. It
 * then stores the raw return value and the last-error code read right after the call. A nonzero
 * preset is set as the last-error code first. hookdll_call is the export that reaches Dispatch;
 * hookdll_unhooked only returns the process id.
 */
#include "hookdll.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Thread procedure for the CreateThread branch: it returns 0 at once, so the new thread ends
// straight away.
DWORD WINAPI QuickThread(LPVOID) { return 0; }

// Found at run time, as a module that must load where KERNEL32 lacks it.
template <class F>
F Kernel32Function(const char* name) {
  // GetProcAddress is used instead of a direct import. A null module or a name KERNEL32 does not
  // export yields nullptr, and each caller reports that as out[0] = 0.
  HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  return kernel ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(kernel, name)))
                : nullptr;
}

// As many INPUT_RECORDs as fit in HookDllCall::buf, since console records are copied to and from
// there: MAX_PATH is 260 and an INPUT_RECORD is 20 bytes, so 13 records.
constexpr DWORD kMaxRecords = MAX_PATH / sizeof(INPUT_RECORD);

// Every known branch sets r, so the common tail always has a value to store. Only the unknown-name
// branch returns early, before error and result are written.
BOOL Dispatch(HookDllCall* c) {
  const char* n = c->name;
  HANDLE h = reinterpret_cast<HANDLE>(c->arg);
  // An exact, case-sensitive match on the whole name.
  auto is = [n](const char* name) { return std::strcmp(n, name) == 0; };
  uintptr_t r;
  // Set before the branch is chosen, so it happens even for a name that turns out to be unknown.
  // Zero leaves the code as earlier calls left it.
  if (c->preset != 0) SetLastError(c->preset);
  if (is("GetVersionExA")) {
    // `buf` holds the record; its size field comes from in[0].
    auto info = reinterpret_cast<OSVERSIONINFOA*>(c->buf);
    // GetVersionExA reads this size field to decide which record layout to fill, so the test picks
    // the layout through in[0].
    info->dwOSVersionInfoSize = static_cast<DWORD>(c->in[0]);
    r = GetVersionExA(info);
  } else if (is("GetStdHandle")) {
    r = reinterpret_cast<uintptr_t>(GetStdHandle(static_cast<DWORD>(c->in[0])));
  } else if (is("SetStdHandle")) {
    r = SetStdHandle(static_cast<DWORD>(c->in[0]), h);
  } else if (is("CreatePipe")) {
    HANDLE rd = nullptr, wr = nullptr;
    // No security attributes and the default buffer size. The read end goes back in out[0] and the
    // write end in out[1].
    r = CreatePipe(&rd, &wr, nullptr, 0);
    c->out[0] = reinterpret_cast<uintptr_t>(rd);
    c->out[1] = reinterpret_cast<uintptr_t>(wr);
  } else if (is("DuplicateHandle")) {
    // in[0] is the option set (DUPLICATE_CLOSE_SOURCE or not).
    HANDLE copy = nullptr;
    // Source and target are both this process, with the same access. With DUPLICATE_CLOSE_SOURCE
    // in in[0], the handle in arg is closed by the call whatever its result.
    r = DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS | static_cast<DWORD>(c->in[0]));
    c->out[0] = reinterpret_cast<uintptr_t>(copy);
  } else if (is("GetCurrentProcess")) {
    r = reinterpret_cast<uintptr_t>(GetCurrentProcess());
  } else if (is("CloseHandle")) {
    r = CloseHandle(h);
  } else if (is("GetTempPathA")) {
    // buf is MAX_PATH bytes. A longer path makes the call return the size it needs instead of
    // filling buf.
    r = GetTempPathA(sizeof c->buf, c->buf);
  } else if (is("GetCurrentDirectoryA")) {
    r = GetCurrentDirectoryA(sizeof c->buf, c->buf);
  } else if (is("AreFileApisANSI")) {
    r = AreFileApisANSI();
  } else if (is("GetTempFileNameA")) {
    // text is the directory. A unique value of 0 makes the system choose the name and create the
    // file, and the full path lands in buf.
    r = GetTempFileNameA(c->text, "hkd", 0, c->buf);
  } else if (is("CreateFileA")) {
    // in: access, sharing, creation; arg: flags and attributes.
    r = reinterpret_cast<uintptr_t>(CreateFileA(
        c->text, static_cast<DWORD>(c->in[0]), static_cast<DWORD>(c->in[1]), nullptr,
        static_cast<DWORD>(c->in[2]), static_cast<DWORD>(c->arg), nullptr));
  } else if (is("DeleteFileA")) {
    r = DeleteFileA(c->text);
  } else if (is("SetFileAttributesA")) {
    // in[0]: the attributes.
    r = SetFileAttributesA(c->text, static_cast<DWORD>(c->in[0]));
  } else if (is("CreateProcessA")) {
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::memset(&pi, 0, sizeof pi);
    // in[0]: the creation flags.
    std::vector<char> line(c->text, c->text + std::strlen(c->text) + 1);
    // Handles are not inherited, and the child gets this process's environment and directory. The
    // command line is passed as a writable copy with its NUL, because the parameter is not const.
    r = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, static_cast<DWORD>(c->in[0]),
                       nullptr, nullptr, &si, &pi);
    // pi was zeroed, so on failure both outs are null. On success nothing here closes the two
    // handles.
    c->out[0] = reinterpret_cast<uintptr_t>(pi.hProcess);
    c->out[1] = reinterpret_cast<uintptr_t>(pi.hThread);
  } else if (is("WaitForSingleObject")) {
    r = WaitForSingleObject(h, static_cast<DWORD>(c->in[0]));
  } else if (is("GetExitCodeProcess")) {
    DWORD code = 0xDEADu;
    // out[0] gets `code` whatever the call did, so a call that does not write it hands back the
    // value set above. The same holds for each local given that value before its call.
    r = GetExitCodeProcess(h, &code);
    c->out[0] = code;
  } else if (is("WriteFile")) {
    DWORD written = 0xDEADu;
    // Writes the bytes of text without its terminating NUL, with no overlapped structure.
    r = WriteFile(h, c->text, static_cast<DWORD>(std::strlen(c->text)), &written, nullptr);
    c->out[0] = written;
  } else if (is("Sleep")) {
    // Sleep returns nothing, so r is set to 0.
    Sleep(0);
    r = 0;
  } else if (is("ReadFile")) {
    DWORD read = 0xDEADu;
    // One byte of buf is left unused, and no NUL is written after the bytes read.
    r = ReadFile(h, c->buf, sizeof c->buf - 1, &read, nullptr);
    c->out[0] = read;
  } else if (is("SetFilePointer")) {
    LONG high = 0;
    // A zero move from FILE_CURRENT only reports the position. Its high part stays in `high` and
    // is not handed back.
    r = SetFilePointer(h, 0, &high, FILE_CURRENT);
  } else if (is("PeekNamedPipe")) {
    DWORD avail = 0xDEADu;
    // Only the count of bytes waiting is asked for, so no data is taken from the pipe.
    r = PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr);
    c->out[0] = avail;
  } else if (is("SetLastError")) {
    // arg goes straight in, and the tail then reads the code back into error.
    SetLastError(static_cast<DWORD>(c->arg));
    r = 0;
  } else if (is("GetLastError")) {
    r = GetLastError();
  } else if (is("FormatMessageA")) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the message text and writes its
    // address into `text`. It is freed through the LocalFree branch with that address in arg.
    char* text = reinterpret_cast<char*>(uintptr_t(0xDEAD));
    r = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(c->arg), 0, reinterpret_cast<LPSTR>(&text), 0,
                       nullptr);
    c->out[0] = reinterpret_cast<uintptr_t>(text);
  } else if (is("LocalFree")) {
    // LocalFree returns null on success and the handle it was given on failure.
    r = reinterpret_cast<uintptr_t>(LocalFree(reinterpret_cast<HLOCAL>(c->arg)));
  } else if (is("CreateThread")) {
    r = reinterpret_cast<uintptr_t>(CreateThread(nullptr, 0, QuickThread, nullptr, 0, nullptr));
  } else if (is("CreateEventA")) {
    // Manual-reset, initially unsignalled and unnamed.
    r = reinterpret_cast<uintptr_t>(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  } else if (is("SetEvent")) {
    r = SetEvent(h);
  } else if (is("CreateFileMappingA")) {
    // arg: the file; a read-only mapping of all of it.
    r = reinterpret_cast<uintptr_t>(CreateFileMappingA(h, nullptr, PAGE_READONLY, 0, 0, nullptr));
  } else if (is("MapViewOfFile")) {
    // arg: the mapping; a view of all of it.
    r = reinterpret_cast<uintptr_t>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
  } else if (is("UnmapViewOfFile")) {
    r = UnmapViewOfFile(reinterpret_cast<void*>(c->arg));
  } else if (is("HeapAlloc")) {
    // 16 bytes from the heap in arg. HeapReAlloc grows the block in in[0] to 64 bytes, and
    // HeapFree releases it.
    r = reinterpret_cast<uintptr_t>(HeapAlloc(h, 0, 16));
  } else if (is("HeapReAlloc")) {
    r = reinterpret_cast<uintptr_t>(HeapReAlloc(h, 0, reinterpret_cast<void*>(c->in[0]), 64));
  } else if (is("HeapFree")) {
    r = HeapFree(h, 0, reinterpret_cast<void*>(c->in[0]));
  } else if (is("GetProcessHeap")) {
    r = reinterpret_cast<uintptr_t>(GetProcessHeap());
  } else if (is("MultiByteToWideChar")) {
    WCHAR wide[8];
    // Fixed input, so only whether the conversion works is seen: r is the count of characters
    // written, 2 on success.
    r = static_cast<uintptr_t>(MultiByteToWideChar(CP_ACP, 0, "ab", 2, wide, 8));
  } else if (is("WideCharToMultiByte")) {
    // The source length of 2 excludes a terminator, so only two bytes are written to buf and no
    // NUL follows them.
    r = static_cast<uintptr_t>(WideCharToMultiByte(CP_ACP, 0, L"ab", 2, c->buf, 8, nullptr, nullptr));
  } else if (is("CharToOemA")) {
    // CharToOemA takes no buffer size, so text must fit in buf's MAX_PATH bytes.
    r = CharToOemA(c->text, c->buf);
  } else if (is("wsprintfA")) {
    // buf is filled first, so a call that writes nothing leaves this text in place. r is the count
    // of characters written.
    std::strcpy(c->buf, "untouched");
    r = static_cast<uintptr_t>(wsprintfA(c->buf, "%d:%s", static_cast<int>(c->arg), c->text));
  } else if (is("malloc")) {
    // malloc, realloc and free follow the heap branches on the C runtime's heap: 16 bytes, grown
    // to 64 from in[0], then freed. calloc gives four zeroed 4-byte items.
    r = reinterpret_cast<uintptr_t>(std::malloc(16));
  } else if (is("realloc")) {
    r = reinterpret_cast<uintptr_t>(std::realloc(reinterpret_cast<void*>(c->in[0]), 64));
  } else if (is("free")) {
    std::free(reinterpret_cast<void*>(c->in[0]));
    r = 0;
  } else if (is("calloc")) {
    r = reinterpret_cast<uintptr_t>(std::calloc(4, 4));
  } else if (is("GetModuleHandleA")) {
    r = reinterpret_cast<uintptr_t>(GetModuleHandleA(c->text));
  } else if (is("GetProcAddress")) {
    r = reinterpret_cast<uintptr_t>(GetProcAddress(reinterpret_cast<HMODULE>(h), c->text));
  } else if (is("TerminateProcess")) {
    r = TerminateProcess(h, static_cast<UINT>(c->in[0]));
  } else if (is("ResumeThread")) {
    // Returns the thread's previous suspend count, or (DWORD)-1 on failure.
    r = ResumeThread(h);
  } else if (is("GetTickCount")) {
    r = GetTickCount();
  } else if (is("GetConsoleMode")) {
    DWORD mode = 0xDEADu;
    r = GetConsoleMode(h, &mode);
    c->out[0] = mode;
  } else if (is("GetNumberOfConsoleInputEvents")) {
    DWORD count = 0xDEADu;
    r = GetNumberOfConsoleInputEvents(h, &count);
    c->out[0] = count;
  } else if (is("PeekConsoleInputA") || is("ReadConsoleInputA")) {
    // in[0] records at most; they land in `buf`.
    INPUT_RECORD records[kMaxRecords];
    // in[0] is clamped to kMaxRecords, so the records fit both the local array and buf.
    const DWORD length = static_cast<DWORD>(c->in[0]) < kMaxRecords ? static_cast<DWORD>(c->in[0]) : kMaxRecords;
    DWORD count = 0xDEADu;
    r = is("PeekConsoleInputA") ? PeekConsoleInputA(h, records, length, &count)
                                : ReadConsoleInputA(h, records, length, &count);
    c->out[0] = count;
    // Records are copied out only when the call worked and the reported count fits the array.
    if (r && count <= length) std::memcpy(c->buf, records, count * sizeof(INPUT_RECORD));
  } else if (is("WriteConsoleInputA")) {
    // in[0] records, taken from `buf`.
    INPUT_RECORD records[kMaxRecords];
    const DWORD length = static_cast<DWORD>(c->in[0]) < kMaxRecords ? static_cast<DWORD>(c->in[0]) : kMaxRecords;
    // The same clamp applies here. buf is read for `length` records whether or not the test filled
    // them all.
    std::memcpy(records, c->buf, length * sizeof(INPUT_RECORD));
    DWORD written = 0xDEADu;
    r = WriteConsoleInputA(h, records, length, &written);
    c->out[0] = written;
  } else if (is("CreateJobObjectA")) {
    // out[0]: whether the function was found.
    auto create = Kernel32Function<HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPCSTR)>("CreateJobObjectA");
    // Unnamed, with default security. When the function is missing, r and out[0] are both 0.
    r = create ? reinterpret_cast<uintptr_t>(create(nullptr, nullptr)) : 0;
    c->out[0] = create != nullptr;
  } else if (is("AssignProcessToJobObject")) {
    // arg: the job; in[0]: the process.
    auto assign = Kernel32Function<BOOL(WINAPI*)(HANDLE, HANDLE)>("AssignProcessToJobObject");
    r = assign ? assign(h, reinterpret_cast<HANDLE>(c->in[0])) : FALSE;
    c->out[0] = assign != nullptr;
  } else if (is("TerminateJobObject")) {
    // arg: the job; in[0]: the exit code.
    auto terminate = Kernel32Function<BOOL(WINAPI*)(HANDLE, UINT)>("TerminateJobObject");
    r = terminate ? terminate(h, static_cast<UINT>(c->in[0])) : FALSE;
    c->out[0] = terminate != nullptr;
  } else if (is("IsProcessorFeaturePresent")) {
    // in[0]: the feature.
    auto present = Kernel32Function<BOOL(WINAPI*)(DWORD)>("IsProcessorFeaturePresent");
    r = present ? present(static_cast<DWORD>(c->in[0])) : FALSE;
    c->out[0] = present != nullptr;
  } else {
    // For an unknown name, result and error keep what the caller put there.
    return FALSE;
  }
  // Read right after the call, before anything else here can change it.
  c->error = GetLastError();
  c->result = r;
  return TRUE;
}

}  // namespace

// C linkage and export, so the function can be looked up by this undecorated name.
extern "C" __declspec(dllexport) BOOL hookdll_call(HookDllCall* call) { return Dispatch(call); }

// The only export that makes no call through Dispatch; it returns the id of this process.
extern "C" __declspec(dllexport) DWORD hookdll_unhooked() { return GetCurrentProcessId(); }
