// vfilter: a small console filter for tests and examples.
//
// The command line is a sequence of verbs run left to right; see kUsage.
// All I/O goes through the Win32 standard handles, byte for byte.
// The whole command line is checked before the first verb runs, so a
// malformed one does nothing but report.

#include <windows.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char kUsage[] =
    "usage: vfilter VERB [ARG...] [VERB [ARG...]]...\r\n"
    "  cat                copy input to output\r\n"
    "  upper              copy input to output, ASCII letters upper-cased\r\n"
    "  sort               sort input lines bytewise, write them with CR LF\r\n"
    "  number             prefix input lines with \"%6u\\t\", end them with CR LF\r\n"
    "  record FILE        write all input to FILE\r\n"
    "  drain              read input to its end\r\n"
    "  readn N            read and drop N bytes of input\r\n"
    "  print TEXT         write TEXT to output\r\n"
    "  eprint TEXT        write TEXT to error\r\n"
    "  repeat N TEXT      write TEXT N times to output\r\n"
    "  erepeat N TEXT     write TEXT N times to error\r\n"
    "  etrickle N TEXT    write TEXT N times to error, one write each\r\n"
    "  bulk N             write N bytes of 60-'x' lines to output\r\n"
    "  ebulk N            write N bytes of 60-'x' lines to error\r\n"
    "  file PATH          copy the bytes of file PATH to output\r\n"
    "  efile PATH         copy the bytes of file PATH to error\r\n"
    "  longline N         write N 'y' bytes without a line break\r\n"
    "  sleep MS           pause MS milliseconds\r\n"
    "  spawn CMDLINE      start CMDLINE with the same handles, do not wait\r\n"
    "  pid PATH           write this program's process id in decimal to PATH\r\n"
    "  exit N             exit now with code N\r\n"
    "  crash              exit now with code 0xC0000005\r\n"
    "  args WORD          write this program's command line, read as wide\r\n"
    "                     characters, to output in UTF-8 with CR LF\r\n"
    "TEXT takes the escapes \\r \\n \\t \\0 \\\\ \\xHH.\r\n";

// Size of every read buffer and the cap on any single WriteFile in WriteAll, so the cast to DWORD
// there is always in range; Repeat also sizes its batches from it.
constexpr DWORD kChunk = 64 * 1024;

// One value per kVerbs entry; Run maps each to its action.
enum class Verb {
  Cat, Upper, Sort, Number, Record, Drain, ReadN, Print, EPrint, Repeat,
  ERepeat, ETrickle, Bulk, EBulk, File, EFile, LongLine, Sleep, Spawn, Pid, Exit, Crash, Args
};

// One parsed verb; n stays 0 for verbs without N, and text stays empty for verbs without a string
// argument.
struct Step {
  Verb verb = Verb::Cat;
  uint64_t n = 0;
  std::string text;  // TEXT (escapes expanded), FILE, PATH or CMDLINE
};

// Raised by any failing verb; main reports it and exits 1.
struct Failure {
  std::string message;
};

// Fills buf from its end backwards, so no reversal is needed; 24 bytes hold the 20 digits of the
// largest uint64_t. Example: 305 stores '5', '0', '3' at buf[23], buf[22], buf[21], leaving i = 21
// and returning "305". The do-while runs at least once, so 0 gives "0".
std::string Decimal(uint64_t v) {
  char buf[24];
  int i = sizeof buf;
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  return std::string(buf + i, sizeof buf - i);
}

// Appends the Windows error code in decimal, e.g. "cannot create out.txt (error N)", and unwinds
// to main, which prints it and exits with 1.
[[noreturn]] void Fail(std::string message, DWORD error) {
  message += " (error " + Decimal(error) + ")";
  throw Failure{message};
}

// ---- standard handles ----------------------------------------------------

// Writes everything; false on failure (error in *error).
bool WriteAll(HANDLE h, const char* data, size_t size, DWORD* error) {
  // WriteFile may take fewer bytes than asked, so the loop advances by what was written. A write
  // that reports success but takes nothing is turned into ERROR_WRITE_FAULT; otherwise the loop
  // would spin forever.
  while (size) {
    DWORD part = size > kChunk ? kChunk : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!WriteFile(h, data, part, &done, nullptr)) {
      *error = GetLastError();
      return false;
    }
    if (done == 0) {
      *error = ERROR_WRITE_FAULT;
      return false;
    }
    data += done;
    size -= done;
  }
  return true;
}

// The handle is looked up on every call, so a failure raises Failure from whichever verb was
// writing.
void WriteOut(std::string_view s) {
  DWORD error = 0;
  if (!WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), s.size(), &error))
    Fail("cannot write standard output", error);
}

void WriteErr(std::string_view s) {
  DWORD error = 0;
  if (!WriteAll(GetStdHandle(STD_ERROR_HANDLE), s.data(), s.size(), &error))
    Fail("cannot write standard error", error);
}

void WriteTo(bool toError, std::string_view s) {
  if (toError)
    WriteErr(s);
  else
    WriteOut(s);
}

// Reads up to `size` bytes of standard input; 0 means end of input.
DWORD ReadIn(char* buf, DWORD size) {
  // A broken pipe means the writer closed its end; like ERROR_HANDLE_EOF it counts as end of
  // input, not as a failure.
  DWORD got = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, size, &got, nullptr)) {
    DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    Fail("cannot read standard input", error);
  }
  return got;
}

// Holds the whole input in memory; sort needs all lines before it can write any.
std::string ReadAllIn() {
  std::string all;
  std::vector<char> buf(kChunk);
  for (DWORD got; (got = ReadIn(buf.data(), kChunk)) != 0;)
    all.append(buf.data(), got);
  return all;
}

// ---- verbs ---------------------------------------------------------------

std::string WideCommandLineUtf8() {
  // The first call, given a null buffer and length -1, returns the byte count including the
  // terminating NUL. A result of 1 or less means an empty line or a failed conversion. The final
  // resize drops that NUL.
  const wchar_t* line = GetCommandLineW();
  int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "";
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, line, -1, &out[0], n, nullptr, nullptr);
  out.resize(n - 1);
  return out;
}

// Each chunk is written as soon as it is read, so output keeps pace with input. Only bytes 'a' to
// 'z' change; other bytes, including those of multi-byte characters, pass through unchanged.
void CopyInput(bool upper) {
  std::vector<char> buf(kChunk);
  for (DWORD got; (got = ReadIn(buf.data(), kChunk)) != 0;) {
    if (upper)
      for (DWORD i = 0; i < got; ++i)
        if (buf[i] >= 'a' && buf[i] <= 'z') buf[i] = static_cast<char>(buf[i] - 'a' + 'A');
    WriteOut(std::string_view(buf.data(), got));
  }
}

// Splits at LF, drops a CR before the LF; the empty piece after a final
// line break is not a line.
std::vector<std::string_view> SplitLines(std::string_view all) {
  // The pieces are views into `all`, which must outlive them. Example: "a\r\nb\n\nc" gives "a",
  // "b", "", "c", while "a\n" gives only "a" because the loop stops when start reaches the size.
  // The check end > start keeps the CR test from looking before the line.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < all.size()) {
    size_t lf = all.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(all.substr(start));
      break;
    }
    size_t end = lf;
    if (end > start && all[end - 1] == '\r') --end;
    lines.push_back(all.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

void SortInput() {
  // `all` stays alive until WriteOut, because the sorted views point into it.
  std::string all = ReadAllIn();
  std::vector<std::string_view> lines = SplitLines(all);
  // string_view compares through char_traits<char>, i.e. as unsigned bytes.
  std::sort(lines.begin(), lines.end());
  std::string out;
  // Each line gains at most two bytes, so this covers input whose lines end in a bare LF or have
  // no break at all. Empty input gives no lines, and the write of zero bytes does nothing.
  out.reserve(all.size() + lines.size() * 2);
  for (std::string_view line : lines) {
    out.append(line.data(), line.size());
    out += "\r\n";
  }
  WriteOut(out);
}

// Pads the number on the left to six columns, as "%6u" would; longer numbers are not cut. Example:
// 42 gives "    42\t". The CR is stripped here because callers cut lines at LF only.
void AppendNumbered(std::string& out, uint64_t number, std::string_view line) {
  std::string digits = Decimal(number);
  if (digits.size() < 6) out.append(6 - digits.size(), ' ');
  out += digits;
  out += '\t';
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  out.append(line.data(), line.size());
  out += "\r\n";
}

// Lines may cross read boundaries, so an unfinished line is carried in `pending`. Output is
// flushed once per read, so numbered lines appear as their input arrives.
void NumberInput() {
  std::vector<char> buf(kChunk);
  std::string pending;  // start of a line not yet ended
  std::string out;
  uint64_t number = 0;
  for (DWORD got; (got = ReadIn(buf.data(), kChunk)) != 0;) {
    std::string_view chunk(buf.data(), got);
    size_t start = 0;
    for (size_t lf; (lf = chunk.find('\n', start)) != std::string_view::npos; start = lf + 1) {
      // With nothing pending, the line lies wholly in this chunk and is numbered straight from the
      // buffer without a copy. Example: reads "ab" then "c\nd" leave "ab" pending, then number
      // "abc" as 1, and "d" is numbered 2 at the end.
      if (pending.empty()) {
        AppendNumbered(out, ++number, chunk.substr(start, lf - start));
      } else {
        pending.append(chunk.data() + start, lf - start);
        AppendNumbered(out, ++number, pending);
        pending.clear();
      }
    }
    pending.append(chunk.data() + start, chunk.size() - start);
    WriteOut(out);
    out.clear();
  }
  // Anything still pending means the input did not end with a line break; empty input writes
  // nothing.
  if (!pending.empty()) {
    // The last line has no line break, so a CR at its end is its own.
    std::string digits = Decimal(++number);
    if (digits.size() < 6) out.append(6 - digits.size(), ' ');
    out += digits;
    out += '\t';
    out += pending;
    out += "\r\n";
    WriteOut(out);
  }
}

// Creates file `path` and fills it through `write`, which returns false with
// the error in *error when a write fails; any failure ends the program.
void WriteToFile(const std::string& path, const std::function<bool(HANDLE, DWORD*)>& write) {
  // CREATE_ALWAYS replaces an existing file. FILE_SHARE_READ lets others read it while it is being
  // written.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("cannot create " + path, GetLastError());
  DWORD error = 0;
  bool ok;
  // `write` can raise Failure, for example from ReadIn, so the handle is closed before the
  // exception goes on.
  try {
    ok = write(file, &error);
  } catch (...) {
    CloseHandle(file);
    throw;
  }
  // A close error is reported only when every write succeeded, so the first error is the one that
  // is shown.
  if (!CloseHandle(file) && ok) {
    ok = false;
    error = GetLastError();
  }
  if (!ok) Fail("cannot write " + path, error);
}

void RecordInput(const std::string& path) {
  WriteToFile(path, [](HANDLE file, DWORD* error) {
    std::vector<char> buf(kChunk);
    bool ok = true;
    // Stops at the first failed write. Read errors leave through Fail and are handled by
    // WriteToFile's catch.
    for (DWORD got; ok && (got = ReadIn(buf.data(), kChunk)) != 0;)
      ok = WriteAll(file, buf.data(), got, error);
    return ok;
  });
}

// Ends early at end of input, so drain can pass UINT64_MAX. No request is larger than kChunk.
void ReadAndDrop(uint64_t limit) {
  std::vector<char> buf(kChunk);
  while (limit) {
    DWORD want = limit > kChunk ? kChunk : static_cast<DWORD>(limit);
    DWORD got = ReadIn(buf.data(), want);
    if (got == 0) break;
    limit -= got;
  }
}

void Repeat(bool toError, uint64_t count, const std::string& text) {
  if (text.empty() || count == 0) return;
  // Batch copies so that a short TEXT still goes out in large writes.
  uint64_t perBatch = std::max<uint64_t>(1, kChunk / text.size());
  std::string batch;
  // The batch is never built larger than count copies. Its prefixes are always whole copies, which
  // the final partial write relies on.
  for (uint64_t i = 0; i < std::min(perBatch, count); ++i) batch += text;
  while (count >= perBatch) {
    WriteTo(toError, batch);
    count -= perBatch;
  }
  if (count) WriteTo(toError, std::string_view(batch.data(), count * text.size()));
}

void Bulk(bool toError, uint64_t size) {
  // 1057 whole 62-byte lines: every full chunk starts at a line start.
  const size_t kLine = 62, kLines = 1057;
  std::string chunk;
  chunk.reserve(kLine * kLines);
  for (size_t i = 0; i < kLines; ++i) {
    // 62 * 1057 = 65534 bytes, which fits in kChunk.
    chunk.append(60, 'x');
    chunk += "\r\n";
  }
  while (size) {
    // The last write may end in the middle of a line. Example: size 100 writes one 62-byte line,
    // then 38 'x' bytes with no line break.
    size_t part = size > chunk.size() ? chunk.size() : static_cast<size_t>(size);
    WriteTo(toError, std::string_view(chunk.data(), part));
    size -= part;
  }
}

// Copies a file's bytes, for data longer than a command line can carry.
void CopyFileBytes(bool toError, const std::string& path) {
  // The share flags let the file be read while another process still writes, renames or deletes
  // it.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("cannot open " + path, GetLastError());
  std::vector<char> buf(kChunk);
  // A read failure throws from Fail inside the try, so the handle is closed on every path. A
  // failure of the final close is not reported.
  try {
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(file, buf.data(), kChunk, &got, nullptr))
        Fail("cannot read " + path, GetLastError());
      if (got == 0) break;
      WriteTo(toError, std::string_view(buf.data(), got));
    }
  } catch (...) {
    CloseHandle(file);
    throw;
  }
  CloseHandle(file);
}

void LongLine(uint64_t size) {
  std::string chunk(kChunk, 'y');
  while (size) {
    size_t part = size > chunk.size() ? chunk.size() : static_cast<size_t>(size);
    WriteOut(std::string_view(chunk.data(), part));
    size -= part;
  }
}

void Spawn(const std::string& cmdline) {
  // CreateProcessA may modify the command-line buffer, so it gets a writable, NUL-terminated copy.
  std::vector<char> line(cmdline.begin(), cmdline.end());
  line.push_back('\0');
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // Passes TRUE for handle inheritance and a zeroed STARTUPINFOA. Both returned handles are closed
  // at once, so the child runs on its own and nothing waits for it.
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    Fail("cannot start " + cmdline, GetLastError());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

// Tells who this process is: for tests that must find or stop it.
void WritePid(const std::string& path) {
  // The file holds just the digits, with no line break.
  const std::string digits = Decimal(GetCurrentProcessId());
  WriteToFile(path, [&digits](HANDLE file, DWORD* error) {
    return WriteAll(file, digits.data(), digits.size(), error);
  });
}

void Run(const Step& s) {
  switch (s.verb) {
    case Verb::Cat: CopyInput(false); break;
    case Verb::Upper: CopyInput(true); break;
    case Verb::Sort: SortInput(); break;
    case Verb::Number: NumberInput(); break;
    case Verb::Record: RecordInput(s.text); break;
    case Verb::Drain: ReadAndDrop(UINT64_MAX); break;
    case Verb::ReadN: ReadAndDrop(s.n); break;
    case Verb::Print: WriteOut(s.text); break;
    case Verb::Args: WriteOut(WideCommandLineUtf8() + "\r\n"); break;
    case Verb::EPrint: WriteErr(s.text); break;
    case Verb::Repeat: Repeat(false, s.n, s.text); break;
    case Verb::ERepeat: Repeat(true, s.n, s.text); break;
    // One write per copy, unlike repeat and erepeat, which batch their writes.
    case Verb::ETrickle:
      for (uint64_t i = 0; i < s.n; ++i) WriteTo(true, s.text);
      break;
    case Verb::Bulk: Bulk(false, s.n); break;
    case Verb::EBulk: Bulk(true, s.n); break;
    case Verb::File: CopyFileBytes(false, s.text); break;
    case Verb::EFile: CopyFileBytes(true, s.text); break;
    case Verb::LongLine: LongLine(s.n); break;
    // The parser caps N at 0xFFFFFFFF, so the casts for sleep and exit lose nothing.
    case Verb::Sleep: Sleep(static_cast<DWORD>(s.n)); break;
    case Verb::Spawn: Spawn(s.text); break;
    case Verb::Pid: WritePid(s.text); break;
    // ExitProcess does not return, so no break is needed, and any later steps never run.
    case Verb::Exit: ExitProcess(static_cast<UINT>(s.n));
    case Verb::Crash: ExitProcess(0xC0000005u);
  }
}

// ---- command line --------------------------------------------------------

// Splits the raw command line the way the Microsoft C runtime does; the
// program name (first word) is dropped.
std::vector<std::string> SplitCommandLine(const char* p) {
  std::vector<std::string> args;
  // Program name: a quoted one ends at the next quote, no escapes.
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    std::string arg;
    bool quoted = false;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '\\') {
        size_t n = 0;
        while (*p == '\\') ++n, ++p;
        // When n is even, p is left on the quote, so the next pass of the loop handles it as a
        // quote toggle.
        if (*p == '"') {
          arg.append(n / 2, '\\');
          if (n % 2) {
            arg += '"';
            ++p;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (*p == '"') {
        if (quoted && p[1] == '"') {  // "" inside quotes is a quote
          arg += '"';
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
      } else {
        arg += *p++;
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fails on a trailing lone backslash, on an unknown escape, or on \x without two hex digits.
// Example: `a\x41\n` gives "aA" plus LF. \0 puts a real zero byte into the string.
bool ExpandEscapes(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      *out += in[i];
      continue;
    }
    if (++i == in.size()) return false;
    switch (in[i]) {
      case 'r': *out += '\r'; break;
      case 'n': *out += '\n'; break;
      case 't': *out += '\t'; break;
      case '0': *out += '\0'; break;
      case '\\': *out += '\\'; break;
      case 'x': {
        int hi = i + 1 < in.size() ? HexDigit(in[i + 1]) : -1;
        int lo = i + 2 < in.size() ? HexDigit(in[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi * 16 + lo);
        // Skips the two hex digits; the loop's ++i then moves past the second one.
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

// Decimal, or hexadecimal with 0x; at most `max`.
bool ParseNumber(const std::string& s, uint64_t max, uint64_t* value) {
  unsigned base = 10;
  size_t i = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i == s.size()) return false;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    int d = HexDigit(s[i]);
    if (d < 0 || static_cast<unsigned>(d) >= base) return false;
    // Rejects before v * base + d could exceed max. Example: max 0xFFFFFFFF with "4294967296"
    // reaches v = 429496729 and d = 6; (4294967295 - 6) / 10 = 429496728, so the number is
    // refused.
    if (v > (max - d) / base) return false;
    v = v * base + d;
  }
  *value = v;
  return true;
}

// arg says how the string argument is read: Text expands escapes and may be empty, Raw is used as
// given and must be non-empty. max bounds N.
struct VerbInfo {
  const char* name;
  Verb verb;
  bool number;  // takes N
  enum { None, Text, Raw } arg;
  uint64_t max;
};

// Searched one entry at a time by ParseSteps. Each name appears once, so at most one entry
// matches.
const VerbInfo kVerbs[] = {
    {"cat", Verb::Cat, false, VerbInfo::None, 0},
    {"upper", Verb::Upper, false, VerbInfo::None, 0},
    {"sort", Verb::Sort, false, VerbInfo::None, 0},
    {"number", Verb::Number, false, VerbInfo::None, 0},
    {"record", Verb::Record, false, VerbInfo::Raw, 0},
    {"drain", Verb::Drain, false, VerbInfo::None, 0},
    {"readn", Verb::ReadN, true, VerbInfo::None, UINT64_MAX},
    {"print", Verb::Print, false, VerbInfo::Text, 0},
    {"eprint", Verb::EPrint, false, VerbInfo::Text, 0},
    {"repeat", Verb::Repeat, true, VerbInfo::Text, UINT64_MAX},
    {"erepeat", Verb::ERepeat, true, VerbInfo::Text, UINT64_MAX},
    {"etrickle", Verb::ETrickle, true, VerbInfo::Text, UINT64_MAX},
    {"bulk", Verb::Bulk, true, VerbInfo::None, UINT64_MAX},
    {"ebulk", Verb::EBulk, true, VerbInfo::None, UINT64_MAX},
    {"file", Verb::File, false, VerbInfo::Raw, 0},
    {"efile", Verb::EFile, false, VerbInfo::Raw, 0},
    {"longline", Verb::LongLine, true, VerbInfo::None, UINT64_MAX},
    {"sleep", Verb::Sleep, true, VerbInfo::None, 0xFFFFFFFFu},
    {"spawn", Verb::Spawn, false, VerbInfo::Raw, 0},
    {"pid", Verb::Pid, false, VerbInfo::Raw, 0},
    {"exit", Verb::Exit, true, VerbInfo::None, 0xFFFFFFFFu},
    {"crash", Verb::Crash, false, VerbInfo::None, 0},
    {"args", Verb::Args, false, VerbInfo::Raw, 0},
};

// N is taken before the string argument, so `repeat 3 ab` gives n = 3 and text "ab".
std::vector<Step> ParseSteps(const std::vector<std::string>& args) {
  std::vector<Step> steps;
  for (size_t i = 0; i < args.size();) {
    const std::string& name = args[i++];
    const VerbInfo* info = nullptr;
    for (const VerbInfo& v : kVerbs)
      if (name == v.name) info = &v;
    if (!info) throw Failure{"unknown verb '" + name + "'"};
    Step step;
    step.verb = info->verb;
    if (info->number) {
      if (i == args.size()) throw Failure{"'" + name + "' needs a number"};
      if (!ParseNumber(args[i], info->max, &step.n))
        throw Failure{"'" + name + "': bad number '" + args[i] + "'"};
      ++i;
    }
    if (info->arg != VerbInfo::None) {
      if (i == args.size()) throw Failure{"'" + name + "' needs an argument"};
      if (info->arg == VerbInfo::Raw) {
        step.text = args[i];
        if (step.text.empty()) throw Failure{"'" + name + "' needs a non-empty argument"};
      } else if (!ExpandEscapes(args[i], &step.text)) {
        throw Failure{"'" + name + "': bad escape in '" + args[i] + "'"};
      }
      ++i;
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// The result is ignored because the program is already exiting with 1 and has nowhere else to
// report.
void ReportToError(const std::string& text) {
  DWORD error = 0;
  WriteAll(GetStdHandle(STD_ERROR_HANDLE), text.data(), text.size(), &error);
}

}  // namespace

int main() {
  // With these flags, errors end the process without system message boxes waiting for a user.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  std::vector<std::string> args = SplitCommandLine(GetCommandLineA());
  // Only the program name was given: print the usage and exit with 1.
  if (args.empty()) {
    ReportToError(kUsage);
    ExitProcess(1);
  }
  try {
    for (const Step& step : ParseSteps(args)) Run(step);
  } catch (const Failure& f) {
    ReportToError("vfilter: " + f.message + "\r\n");
    ExitProcess(1);
  }
  // ExitProcess ends the process directly, with the same exit code path as the error cases above.
  ExitProcess(0);
}
