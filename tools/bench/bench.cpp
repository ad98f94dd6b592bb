// vantrel-bench: what one filter run costs, next to the floor for the same work.
//
// For each case, at half and at full size, child processes of this program:
//   a  the real Vantrel.dll in the stand-in host (editor.record off): the time
//      of OpenPlugin, of which the host's EditorControl took controlSeconds,
//      and the threads the module made meanwhile (shown as the cases go);
//   m  the same run again for its memory: the working set sampled during the
//      run, and the module's own heap peak (its malloc/realloc/calloc/free
//      imports counted through _msize); apart, since both cost time;
//   b  the floor: the same command with the same redirections (input pipe,
//      temporary output file, 64 KB error pipe), the same bytes written to its
//      input in 1 MB writes, then its output file read back in 1 MB reads.
// The table puts them side by side. The module's part is a minus the host's
// share; the ratio divides it by b, which waits for nothing before its first
// write. The goal is 1.15 for every case, the tiny ones included.
//
// After the table, how quickly Esc stops a run (stop_timing.cpp) and when the
// notice first shows while the feed waits in a write (notice_timing.cpp);
// "stop" and "notice" are their names for --only.
//
//   vantrel-bench [--reps N] [--only NAME[,NAME...]] [--scale F]
//   vantrel-bench --child a|m|b CASE SIZE RESULTFILE    (internal)
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/far_host.h"
#include "host/syscall_hooks.h"
#include "tools/bench/bench_util.h"

bool StopTimingTable(int reps);
bool NoticeTimingTable(int reps);

namespace {

// ---- the cases

enum class Kind { Stream, FeedAll, LongLine, LongThenShort, Column };

struct Case {
  const char* name;
  Kind kind;
  long long full;  // lines; for LongLine the line's bytes
  const char* what;
  // The dialog's code page (0 as is, 2 UTF-8). With UTF-8 the text is
  // Cyrillic in OEM 866 (scripts/bench.sh runs under the Russian locale),
  // and the floor's command is fed the same text already in UTF-8.
  int codePage = 0;
  double goal = 1.15;  // for the ratio
};

const Case kCases[] = {
    {"stream-cat", Kind::Stream, 1000000, "a stream block of 60-byte lines (60 MB) through cat"},
    {"feed-all", Kind::FeedAll, 1000000, "the whole text, the same lines, through cat"},
    {"longline", Kind::LongLine, 16777216, "one 16 MB output line, insert mode"},
    {"long+short", Kind::LongThenShort, 1000000, "a 1 MB line, then 62-byte lines, insert mode"},
    {"column", Kind::Column, 100000, "a column block [10,40) of 60-byte lines through cat"},
    {"stream-utf8", Kind::Stream, 1000000,
     "stream-cat's block in Cyrillic (OEM 866), UTF-8 chosen; the floor is fed UTF-8", 2, 1.3},
    {"tiny", Kind::Stream, 6, "a 6-line stream block through cat: what a run itself costs"},
    {"insert", Kind::LongLine, 16, "insert mode, no input, one 16-byte output line"},
};

const Case* FindCase(const std::string& name) {
  for (const Case& c : kCases)
    if (name == c.name) return &c;
  return nullptr;
}

// The 1 MB long line of LongThenShort scales with the case.
long long LongPart(long long lines) { return lines * 1048576 / 1000000; }

std::string Command(const Case& c, long long size) {
  std::string vf = "\"" + ExeFolder() + "\\vfilter.exe\" ";
  switch (c.kind) {
    case Kind::LongLine:
      return vf + "longline " + std::to_string(size);
    case Kind::LongThenShort:
      return vf + "longline " + std::to_string(LongPart(size)) + " print \\r\\n bulk " +
             std::to_string(size * 62);
    default:
      return vf + "cat";
  }
}

// Line i of the text: its number, then letters; `width` bytes. Cyrillic
// words are OEM 866's letters 0x80-0xAF (A to YA, a to p), a space after each
// seven.
void AppendTextLine(std::string& out, long long i, int width, bool cyrillic = false) {
  char head[16];
  int n = snprintf(head, sizeof head, "%07lld ", i);
  out.append(head, n);
  for (int j = n; j < width; j++)
    out += cyrillic ? (j % 8 == 7 ? ' ' : static_cast<char>(0x80 + (i * 7 + j) % 48))
                    : static_cast<char>('a' + (i * 7 + j) % 26);
}

// OEM bytes as UTF-8, through the system's tables, as the floor feeds them.
std::string OemToUtf8(const std::string& oem) {
  std::string out;
  const size_t kPart = 1 << 20;
  std::vector<WCHAR> wide(kPart);
  for (size_t at = 0; at < oem.size(); at += kPart) {
    int n = static_cast<int>(std::min(kPart, oem.size() - at));
    int w = MultiByteToWideChar(CP_OEMCP, 0, oem.data() + at, n, wide.data(), n);
    int u = WideCharToMultiByte(CP_UTF8, 0, wide.data(), w, nullptr, 0, nullptr, nullptr);
    size_t old = out.size();
    out.resize(old + u);
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), w, &out[old], u, nullptr, nullptr);
  }
  return out;
}

const int kStreamWidth = 58, kColumnWidth = 60, kColumnStart = 10, kColumnEnd = 40;

// The editor's text before the run.
std::string InitialText(const Case& c, long long size) {
  std::string text;
  switch (c.kind) {
    case Kind::Stream:
    case Kind::FeedAll:
      text.reserve(size * (kStreamWidth + 2) + 8);
      for (long long i = 0; i < size; i++) {
        AppendTextLine(text, i, kStreamWidth, c.codePage != 0);
        text += "\r\n";
      }
      text += "tail";
      break;
    case Kind::Column:
      text.reserve(size * (kColumnWidth + 2));
      for (long long i = 0; i < size; i++) {
        if (i) text += "\r\n";
        AppendTextLine(text, i, kColumnWidth);
      }
      break;
    default:
      text = "top\r\nbottom";
  }
  return text;
}

// The bytes the module writes to the command: lines joined by CR LF.
std::string FedBytes(const Case& c, long long size) {
  std::string fed;
  switch (c.kind) {
    case Kind::Stream:  // the block ends at column 0 of the last line: a final CR LF
      fed = InitialText(c, size);
      fed.resize(fed.size() - 4);
      break;
    case Kind::FeedAll:
      fed = InitialText(c, size);
      break;
    case Kind::Column: {
      std::string line;
      fed.reserve(size * (kColumnEnd - kColumnStart + 2));
      for (long long i = 0; i < size; i++) {
        line.clear();
        AppendTextLine(line, i, kColumnWidth);
        if (i) fed += "\r\n";
        fed.append(line, kColumnStart, kColumnEnd - kColumnStart);
      }
      break;
    }
    default:
      break;
  }
  return c.codePage == 2 ? OemToUtf8(fed) : fed;
}

long long OutputBytes(const Case& c, long long size) {
  switch (c.kind) {
    case Kind::LongLine:
      return size;
    case Kind::LongThenShort:
      return LongPart(size) + 2 + size * 62;
    default:
      return static_cast<long long>(FedBytes(c, size).size());
  }
}

// ---- memory

PROCESS_MEMORY_COUNTERS Memory() {
  PROCESS_MEMORY_COUNTERS pmc;
  memset(&pmc, 0, sizeof pmc);
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  return pmc;
}

// Samples the working set every millisecond while a run goes on. Under Wine
// PeakWorkingSetSize cannot be reset after the text is built, and
// PeakPagefileUsage is the current figure, so the run's own peak is sampled.
struct Sampler {
  volatile LONG stop = 0;
  SIZE_T peak = 0;
  HANDLE thread = nullptr;
  static DWORD WINAPI Main(void* p) {
    Sampler* s = static_cast<Sampler*>(p);
    while (!s->stop) {
      SIZE_T ws = Memory().WorkingSetSize;
      if (ws > s->peak) s->peak = ws;
      Sleep(1);
    }
    return 0;
  }
  void Start() {
    peak = Memory().WorkingSetSize;
    thread = CreateThread(nullptr, 0, &Main, this, 0, nullptr);
  }
  void Finish() {
    InterlockedExchange(&stop, 1);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    SIZE_T ws = Memory().WorkingSetSize;
    if (ws > peak) peak = ws;
  }
};

// The module's heap: its allocation imports, counted.
CRITICAL_SECTION g_heapLock;
long long g_heapLive, g_heapPeak;
void*(__cdecl* g_malloc)(size_t);
void(__cdecl* g_free)(void*);
void*(__cdecl* g_realloc)(void*, size_t);
void*(__cdecl* g_calloc)(size_t, size_t);
size_t(__cdecl* g_msize)(void*);

void HeapChange(long long delta) {
  EnterCriticalSection(&g_heapLock);
  g_heapLive += delta;
  if (g_heapLive > g_heapPeak) g_heapPeak = g_heapLive;
  LeaveCriticalSection(&g_heapLock);
}

void* __cdecl CountedMalloc(size_t n) {
  void* p = g_malloc(n);
  if (p) HeapChange(static_cast<long long>(g_msize(p)));
  return p;
}
void __cdecl CountedFree(void* p) {
  if (p) HeapChange(-static_cast<long long>(g_msize(p)));
  g_free(p);
}
void* __cdecl CountedRealloc(void* p, size_t n) {
  long long old = p ? static_cast<long long>(g_msize(p)) : 0;
  void* q = g_realloc(p, n);
  if (q)
    HeapChange(static_cast<long long>(g_msize(q)) - old);
  else if (p && n == 0)
    HeapChange(-old);
  return q;
}
void* __cdecl CountedCalloc(size_t n, size_t s) {
  void* p = g_calloc(n, s);
  if (p) HeapChange(static_cast<long long>(g_msize(p)));
  return p;
}

template <typename F>
void Interpose(HMODULE m, const char* name, F* previous, void* replacement) {
  void* old = farhost::PatchImport(m, "msvcrt.dll", name, replacement);
  if (old) *previous = reinterpret_cast<F>(old);
}

void CountModuleHeap(HMODULE m) {
  InitializeCriticalSection(&g_heapLock);
  HMODULE crt = GetModuleHandleA("msvcrt.dll");
  g_msize = reinterpret_cast<size_t(__cdecl*)(void*)>(
      reinterpret_cast<void*>(GetProcAddress(crt, "_msize")));
  Interpose(m, "malloc", &g_malloc, reinterpret_cast<void*>(&CountedMalloc));
  Interpose(m, "free", &g_free, reinterpret_cast<void*>(&CountedFree));
  Interpose(m, "realloc", &g_realloc, reinterpret_cast<void*>(&CountedRealloc));
  Interpose(m, "calloc", &g_calloc, reinterpret_cast<void*>(&CountedCalloc));
}

const double MB = 1048576.0;

void Appendf(std::string* out, const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  *out += buf;
}

// ---- the merge's first pass, timed in child a: from the module's first read
// of a handle to its setting that handle back to the start (the pass ends
// so, before the pass that places the lines), or to its mapping a view of the
// output file (an output of one long line). Other handles (the error pipe, on
// the drain's thread) are read meanwhile, but never set back.

decltype(&ReadFile) g_readFile;
decltype(&SetFilePointer) g_setFilePointer;
CRITICAL_SECTION g_passLock;
HANDLE g_readHandles[8];
double g_firstReads[8];
int g_readHandleCount;
double g_passSeconds;  // 0 until the pass has ended

BOOL WINAPI TimedReadFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED ov) {
  if (g_passSeconds == 0) {
    EnterCriticalSection(&g_passLock);
    bool known = false;
    for (int i = 0; i < g_readHandleCount; i++) known = known || g_readHandles[i] == h;
    if (!known && g_readHandleCount < 8) {
      g_readHandles[g_readHandleCount] = h;
      g_firstReads[g_readHandleCount++] = Now();
    }
    LeaveCriticalSection(&g_passLock);
  }
  return g_readFile(h, buffer, size, got, ov);
}

DWORD WINAPI TimedSetFilePointer(HANDLE h, LONG distance, PLONG high, DWORD method) {
  if (g_passSeconds == 0 && distance == 0 && (!high || *high == 0) && method == FILE_BEGIN) {
    EnterCriticalSection(&g_passLock);
    for (int i = 0; i < g_readHandleCount; i++)
      if (g_readHandles[i] == h) g_passSeconds = Now() - g_firstReads[i];
    LeaveCriticalSection(&g_passLock);
  }
  return g_setFilePointer(h, distance, high, method);
}

// The threads the module makes during the timed run: each costs about half
// a millisecond under Wine, a good part of a short run.
decltype(&CreateThread) g_createThread;
volatile LONG g_threadsMade;

HANDLE WINAPI CountedCreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stack,
                                  LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags,
                                  LPDWORD id) {
  InterlockedIncrement(&g_threadsMade);
  return g_createThread(sa, stack, start, param, flags, id);
}

decltype(&MapViewOfFile) g_mapViewOfFile;

LPVOID WINAPI TimedMapViewOfFile(HANDLE mapping, DWORD access, DWORD high, DWORD low, SIZE_T bytes) {
  if (g_passSeconds == 0) {
    EnterCriticalSection(&g_passLock);
    // The output file is the one handle read that is a file on disk.
    for (int i = 0; i < g_readHandleCount; i++)
      if (GetFileType(g_readHandles[i]) == FILE_TYPE_DISK) g_passSeconds = Now() - g_firstReads[i];
    LeaveCriticalSection(&g_passLock);
  }
  return g_mapViewOfFile(mapping, access, high, low, bytes);
}

void WatchTimedRun(HMODULE m) {
  g_createThread = reinterpret_cast<decltype(&CreateThread)>(farhost::PatchImport(
      m, "KERNEL32.dll", "CreateThread", reinterpret_cast<void*>(&CountedCreateThread)));
  InitializeCriticalSection(&g_passLock);
  g_readFile = reinterpret_cast<decltype(&ReadFile)>(
      farhost::PatchImport(m, "KERNEL32.dll", "ReadFile", reinterpret_cast<void*>(&TimedReadFile)));
  g_setFilePointer = reinterpret_cast<decltype(&SetFilePointer)>(farhost::PatchImport(
      m, "KERNEL32.dll", "SetFilePointer", reinterpret_cast<void*>(&TimedSetFilePointer)));
  g_mapViewOfFile = reinterpret_cast<decltype(&MapViewOfFile)>(farhost::PatchImport(
      m, "KERNEL32.dll", "MapViewOfFile", reinterpret_cast<void*>(&TimedMapViewOfFile)));
}

// ---- child a: the module in the stand-in host

// The editor's text after the run, line by line; false at the first difference.
bool CheckResult(const farhost::Editor& ed, const Case& c, long long size, std::string* why) {
  auto expect = [&](int i, const std::string& text) {
    std::string got = ed.Line(i).text;
    if (got == text) return true;
    *why = "line " + std::to_string(i) + " differs (" + std::to_string(got.size()) + " bytes, want " +
           std::to_string(text.size()) + ")";
    return false;
  };
  auto expectCount = [&](long long n) {
    if (ed.LineCount() == n) return true;
    *why = std::to_string(ed.LineCount()) + " lines, want " + std::to_string(n);
    return false;
  };
  std::string line;
  switch (c.kind) {
    case Kind::Stream:
    case Kind::FeedAll: {
      int copies = c.kind == Kind::FeedAll ? 2 : 1;
      if (!expectCount((size + 1) * copies)) return false;
      for (int k = 0; k < copies; k++) {
        int base = static_cast<int>(k * (size + 1));
        for (long long i = 0; i < size; i++) {
          line.clear();
          AppendTextLine(line, i, kStreamWidth, c.codePage != 0);
          if (!expect(base + static_cast<int>(i), line)) return false;
        }
        if (!expect(base + static_cast<int>(size), "tail")) return false;
      }
      return true;
    }
    case Kind::Column:
      if (!expectCount(size)) return false;
      for (long long i = 0; i < size; i++) {
        line.clear();
        AppendTextLine(line, i, kColumnWidth);
        if (!expect(static_cast<int>(i), line)) return false;
      }
      return true;
    case Kind::LongLine:
      return expectCount(3) && expect(0, "top") && expect(1, std::string(size, 'y')) &&
             expect(2, "bottom");
    case Kind::LongThenShort: {
      // The output's final line break ends its last line: no empty line follows.
      if (!expectCount(size + 3)) return false;
      if (!expect(0, "top") || !expect(1, std::string(LongPart(size), 'y'))) return false;
      std::string xs(60, 'x');
      for (long long i = 0; i < size; i++)
        if (!expect(2 + static_cast<int>(i), xs)) return false;
      return expect(static_cast<int>(size) + 2, "bottom");
    }
  }
  return false;
}

int ChildModule(const Case& c, long long size, bool memory, std::string* out) {
  farhost::Host host;
  if (!host.Load(farhost::Host::DefaultDllPath())) {
    Appendf(out, "error=%s\n", host.lastError.c_str());
    return 1;
  }
  if (memory)
    CountModuleHeap(host.module());
  else
    WatchTimedRun(host.module());

  farhost::Editor& ed = host.editor;
  ed.record = false;
  long long textBytes;
  {
    std::string text = InitialText(c, size);
    textBytes = static_cast<long long>(text.size());
    ed.SetTextFromString(text);
  }
  int checkBox = 0;
  switch (c.kind) {
    case Kind::Stream:
      ed.MarkStream(0, 0, static_cast<int>(size), 0);
      break;
    case Kind::Column:
      ed.MarkColumn(0, static_cast<int>(size) - 1, kColumnStart, kColumnEnd);
      break;
    case Kind::FeedAll:
      ed.curLine = 0;
      checkBox = 1;
      break;
    default:
      ed.curLine = 1;
  }
  farhost::DialogAnswer answer;
  answer.command = Command(c, size);
  answer.checkBox = checkBox;
  answer.radio = c.codePage;
  host.answers.push_back(answer);
  ed.controlSeconds = 0;

  size_t heldBefore = ed.HeldBytes();
  SIZE_T base = Memory().WorkingSetSize;
  Sampler sampler;
  if (memory) sampler.Start();
  double t0 = Now();
  int result = host.OpenPlugin(OPEN_EDITOR, 0);
  double t1 = Now();
  if (memory) sampler.Finish();

  std::string why;
  bool ok = result == -1 && host.messages.empty() && host.unexpectedDialogs == 0;
  if (!ok) why = "the run showed a message or a dialog went unanswered";
  if (ok) ok = CheckResult(ed, c, size, &why);
  long long longest = c.kind == Kind::LongLine        ? size
                      : c.kind == Kind::LongThenShort ? LongPart(size)
                      : c.kind == Kind::Column        ? kColumnEnd - kColumnStart
                                                      : kStreamWidth;
  Appendf(out,
          "seconds=%.6f host=%.6f pass=%.6f base=%.3f peak=%.3f heap=%.3f text=%.3f longest=%.3f "
          "held0=%.3f held1=%.3f oemcp=%u threads=%ld ok=%d\n",
          t1 - t0, ed.controlSeconds, g_passSeconds, base / MB, sampler.peak / MB, g_heapPeak / MB,
          textBytes / MB, longest / MB, heldBefore / MB, ed.HeldBytes() / MB, GetOEMCP(),
          g_threadsMade, ok ? 1 : 0);
  if (!ok) Appendf(out, "why=%s\n", why.c_str());
  // The run's bounds on the performance counter's clock, for a profiler.
  Appendf(out, "from=%.6f to=%.6f\n", t0, t1);
  return ok ? 0 : 1;
}

// ---- child b: the floor

int ChildFloor(const Case& c, long long size, std::string* out) {
  std::string fed = FedBytes(c, size);
  std::string command = Command(c, size);
  std::vector<char> cmdline(command.begin(), command.end());
  cmdline.push_back('\0');
  const DWORD kBlock = 1 << 20;
  std::vector<char> buffer(kBlock);

  double t0 = Now();
  HANDLE self = GetCurrentProcess();
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE savedIn = GetStdHandle(STD_INPUT_HANDLE), savedOut = GetStdHandle(STD_OUTPUT_HANDLE),
         savedErr = GetStdHandle(STD_ERROR_HANDLE);

  HANDLE inRead, spare, inWrite;
  CreatePipe(&inRead, &spare, &inherit, 0);
  DuplicateHandle(self, spare, self, &inWrite, 0, FALSE, DUPLICATE_SAME_ACCESS);
  CloseHandle(spare);

  char folder[MAX_PATH], name[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  GetTempFileNameA(folder, "~VB", 0, name);
  HANDLE outWrite = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  HANDLE outRead = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY, nullptr);

  HANDLE errRead, errWrite;
  CreatePipe(&spare, &errWrite, &inherit, 64 * 1024);
  DuplicateHandle(self, spare, self, &errRead, 0, FALSE, DUPLICATE_SAME_ACCESS);
  CloseHandle(spare);

  SetStdHandle(STD_INPUT_HANDLE, inRead);
  SetStdHandle(STD_OUTPUT_HANDLE, outWrite);
  SetStdHandle(STD_ERROR_HANDLE, errWrite);
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  BOOL started =
      CreateProcessA(nullptr, cmdline.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  SetStdHandle(STD_INPUT_HANDLE, savedIn);
  SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
  SetStdHandle(STD_ERROR_HANDLE, savedErr);
  if (!started) {
    Appendf(out, "error=cannot start %s (%lu)\n", command.c_str(), GetLastError());
    return 1;
  }

  for (size_t at = 0; at < fed.size();) {
    DWORD part = static_cast<DWORD>(std::min<size_t>(kBlock, fed.size() - at)), done = 0;
    if (!WriteFile(inWrite, fed.data() + at, part, &done, nullptr)) break;
    at += done;
  }
  CloseHandle(inWrite);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);

  long long got = 0;
  DWORD n;
  while (ReadFile(outRead, buffer.data(), kBlock, &n, nullptr) && n) got += n;

  for (HANDLE h : {pi.hProcess, pi.hThread, outRead, outWrite, inRead, errRead, errWrite})
    CloseHandle(h);
  DeleteFileA(name);
  double t1 = Now();

  bool ok = code == 0 && got == OutputBytes(c, size);
  Appendf(out, "seconds=%.6f out=%lld oemcp=%u ok=%d\n", t1 - t0, got, GetOEMCP(), ok ? 1 : 0);
  if (!ok) Appendf(out, "why=exit code %lu, %lld output bytes\n", code, got);
  return ok ? 0 : 1;
}

// ---- the parent

struct Figures {
  bool ok = false;
  std::string why;
  double seconds = 0, host = 0, pass = 0, base = 0, peak = 0, heap = 0, text = 0, longest = 0;
  double held0 = 0, held1 = 0;  // what the editor holds for the text, before and after
  int threads = 0;               // made by the module during the run
};

double Field(const std::string& s, const char* key) {
  std::string k = std::string(" ") + key + "=";
  size_t at = (" " + s).find(k);
  return at == std::string::npos ? 0 : atof(s.c_str() + at + k.size() - 1);
}

Figures RunChild(char part, const Case& c, long long size) {
  Figures f;
  char folder[MAX_PATH], result[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  GetTempFileNameA(folder, "~VR", 0, result);
  char exe[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string line = std::string("\"") + exe + "\" --child " + part + " " + c.name + " " +
                     std::to_string(size) + " \"" + result + "\"";
  std::vector<char> cmd(line.begin(), line.end());
  cmd.push_back('\0');
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    f.why = "cannot start the child";
    return f;
  }
  if (WaitForSingleObject(pi.hProcess, 300000) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 3);
    WaitForSingleObject(pi.hProcess, INFINITE);
    f.why = "the child did not end within 300 s";
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  std::string text;
  if (FILE* in = fopen(result, "rb")) {
    char buf[512];
    while (fgets(buf, sizeof buf, in)) text += buf;
    fclose(in);
  }
  DeleteFileA(result);
  if (!f.why.empty()) return f;
  f.seconds = Field(text, "seconds");
  f.host = Field(text, "host");
  f.pass = Field(text, "pass");
  f.threads = static_cast<int>(Field(text, "threads"));
  f.base = Field(text, "base");
  f.peak = Field(text, "peak");
  f.heap = Field(text, "heap");
  f.text = Field(text, "text");
  f.longest = Field(text, "longest");
  f.held0 = Field(text, "held0");
  f.held1 = Field(text, "held1");
  f.ok = text.find("ok=1") != std::string::npos;
  if (f.ok && c.codePage && Field(text, "oemcp") != 866) {
    f.ok = false;
    f.why = "why=not under the Russian locale (OEM code page " + std::to_string(int(Field(text, "oemcp"))) +
            "; LC_ALL=ru_RU.UTF-8)";
    return f;
  }
  size_t why = text.find("why=");
  if (why == std::string::npos) why = text.find("error=");
  if (why != std::string::npos) f.why = text.substr(why, text.find('\n', why) - why);
  if (!f.ok && f.why.empty()) f.why = "no result";
  return f;
}

struct Row {
  const Case* c;
  long long size;
  Figures a, m, b;  // timed run, memory run, floor
  double own() const { return a.seconds - a.host; }
  double ratio() const { return own() / b.seconds; }
};

// Keeps the better of two figures of one part: the one that failed, else
// the one with the least time; for a run through the module, the least time
// outside the host, which is what its ratio measures (the host's own time
// moves with the machine as much as the rest).
void KeepBest(Figures* best, const Figures& f, bool first) {
  if (first || !f.ok || (best->ok && f.seconds - f.host < best->seconds - best->host)) *best = f;
}

int Table(int reps, const std::string& only, double scale);

// The run's own cost: at most this much more than the floor, in every case.

std::string SizeText(const Case& c, long long size) {
  char buf[32];
  if (c.kind == Kind::LongLine && size < MB)
    snprintf(buf, sizeof buf, "%lld B", size);
  else if (c.kind == Kind::LongLine)
    snprintf(buf, sizeof buf, "%.0f MB", size / MB);
  else if (size < 1000)
    snprintf(buf, sizeof buf, "%lld ln", size);
  else
    snprintf(buf, sizeof buf, "%lldk ln", size / 1000);
  return buf;
}

int Parent(int reps, const std::string& only, double scale) {
  // The runs' temporary files go to a folder of their own: tests that count
  // the module's temporary files may run beside the benchmark.
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string folder = std::string(temp) + "vantrel-bench-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  SetEnvironmentVariableA("TMP", folder.c_str());
  SetEnvironmentVariableA("TEMP", folder.c_str());
  int rc = 0;
  auto named = [&only](const char* name) {
    return ("," + only + ",").find("," + std::string(name) + ",") != std::string::npos;
  };
  // The main table, unless only the timing tables are asked for.
  std::string cases = "," + only + ",";
  for (const char* timing : {",stop,", ",notice,"})
    for (size_t at; (at = cases.find(timing)) != std::string::npos;) cases.erase(at, strlen(timing) - 1);
  if (only.empty() || cases != ",") rc = Table(reps, only, scale);
  if (only.empty() || named("stop")) StopTimingTable(std::min(reps, 5));
  if (only.empty() || named("notice")) NoticeTimingTable(std::min(reps, 3));
  RemoveDirectoryA(folder.c_str());
  return rc;
}

int Table(int reps, const std::string& only, double scale) {
  std::vector<Row> rows;
  printf("vantrel-bench: one filter run through Vantrel.dll in the stand-in host (a), and the\n"
         "same command with the same redirections and bytes, no editor (b); best of %d each.\n",
         reps);
  for (const Case& c : kCases) printf("  %-10s %s\n", c.name, c.what);
  fflush(stdout);
  // A first small run warms the file cache.
  RunChild('a', kCases[0], 1000);
  RunChild('b', kCases[0], 1000);
  for (const Case& c : kCases) {
    if (!only.empty() && ("," + only + ",").find(std::string(",") + c.name + ",") == std::string::npos)
      continue;
    for (int half = 1; half >= 0; half--) {
      Row r;
      r.c = &c;
      r.size = static_cast<long long>(c.full * scale) / (half ? 2 : 1);
      // a and b take turns, so that both meet the machine in the same moods.
      for (int k = 0; k < reps; k++) {
        KeepBest(&r.a, RunChild('a', c, r.size), k == 0);
        KeepBest(&r.b, RunChild('b', c, r.size), k == 0);
        if (!r.a.ok || !r.b.ok) break;
      }
      r.m = RunChild('m', c, r.size);
      fprintf(stderr, "  %-10s %-9s a %.3f s  b %.3f s  threads %d\n", c.name,
              SizeText(c, r.size).c_str(), r.a.seconds, r.b.seconds, r.a.threads);
      rows.push_back(r);
    }
  }

  printf("\n%-10s %-9s %7s %7s %7s %6s %6s | %6s %6s %6s %6s %6s %6s %6s %6s %6s | %6s %6s | %s\n",
         "case", "size", "a s", "host s", "b s", "ratio", "pass%", "out MB", "long", "ed", "base",
         "peak", "+run", "+ed", "other", "mod", "grow a", "a-host", "missed");
  bool allMet = true;
  for (size_t i = 0; i < rows.size(); i++) {
    const Row& r = rows[i];
    if (!r.a.ok || !r.b.ok || !r.m.ok) {
      printf("%-10s %-9s FAILED: %s %s %s\n", r.c->name, SizeText(*r.c, r.size).c_str(),
             r.a.why.c_str(), r.b.why.c_str(), r.m.why.c_str());
      allMet = false;
      continue;
    }
    std::string missed;
    if (r.ratio() > r.c->goal) missed += " ratio";
    // The merge's first pass, on the cases of much text in the editor's own
    // bytes: at most 5 % of the run.
    double pass = 100 * r.a.pass / r.a.seconds;
    bool manyLines = r.c->kind != Kind::LongLine && r.size >= 100000;
    if (r.c->codePage == 0 && manyLines && pass > 5) missed += " pass";
    // The host holds the text; the module may hold the longest line and a
    // few MB more.
    if (r.m.heap > r.m.longest + 4) missed += " memory";
    // Beyond what the editor took on for the text, the run may hold the
    // longest line and a few MB more, the command's own memory included.
    double edGrowth = std::max(0.0, r.m.held1 - r.m.held0);
    double other = r.m.peak - r.m.base - edGrowth;
    if (other > r.m.longest + 4) missed += " peak";
    char growA[16] = "", growOwn[16] = "";
    if (i > 0 && rows[i - 1].c == r.c && rows[i - 1].a.ok) {
      const Row& h = rows[i - 1];
      snprintf(growA, sizeof growA, "%.2f", r.a.seconds / h.a.seconds);
      snprintf(growOwn, sizeof growOwn, "%.2f", r.own() / h.own());
      if (r.own() / h.own() > 2.3) missed += " growth";
    }
    allMet = allMet && missed.empty();
    printf("%-10s %-9s %7.3f %7.3f %7.3f %6.2f %6.1f | %6.1f %6.1f %6.1f %6.1f %6.1f %6.1f %6.1f "
           "%6.1f %6.2f | %6s %6s |%s\n",
           r.c->name, SizeText(*r.c, r.size).c_str(), r.a.seconds, r.a.host, r.b.seconds,
           r.ratio(), pass, OutputBytes(*r.c, r.size) / MB, r.m.longest, r.m.held1, r.m.base, r.m.peak,
           r.m.peak - r.m.base, edGrowth, other, r.m.heap, growA, growOwn, missed.c_str());
  }
  printf(
      "\na = the run through the module, host = its time inside EditorControl, b = the floor;\n"
      "ratio = (a - host) / b, goal <= 1.15 for every case but stream-utf8 (<= 1.3);\n"
      "b writes at once, with no wait.\n"
      "pass%% = the merge's first pass (the output read to its end and measured before the first\n"
      "edit), in %% of a; goal <= 5 on the cases of 100k lines or more in the editor's own bytes.\n"
      "out = output bytes, long = longest output line, ed = what the host's editor holds for the\n"
      "text after the run (its bytes and rows); base/peak = working set before and during the run\n"
      "(sampled each ms), +run = peak - base, +ed = what the editor took on during the run,\n"
      "other = +run - +ed: the rest of the run, the command's own included, goal <= longest + 4;\n"
      "mod = the module's own heap peak, goal <= longest line + 4. All in MB.\n"
      "grow = full size / half size, of a and of a - host; goal for a - host <= 2.3 (linear).\n");
  printf("%s\n", allMet ? "all goals met" : "some goals missed (MISS)");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  if (argc == 6 && strcmp(argv[1], "--child") == 0) {
    const Case* c = FindCase(argv[3]);
    if (!c) return 2;
    long long size = atoll(argv[4]);
    std::string out;
    char part = argv[2][0];
    int rc = part == 'b' ? ChildFloor(*c, size, &out) : ChildModule(*c, size, part == 'm', &out);
    // Written only now: the command inherits no handle of it.
    FILE* file = fopen(argv[5], "wb");
    if (!file) return 2;
    fputs(out.c_str(), file);
    fclose(file);
    return rc;
  }
  int reps = 15;  // best of: the machine's noise is one-sided, and short cases move most
  std::string only;
  double scale = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--reps") == 0) reps = std::max(1, atoi(argv[i + 1]));
    if (strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (strcmp(argv[i], "--scale") == 0) scale = atof(argv[i + 1]);
  }
  return Parent(reps, only, scale);
}
