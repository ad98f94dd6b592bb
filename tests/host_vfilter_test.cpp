// vfilter.exe run as the plugin runs a filter: input from a pipe, output to
// a file, error into a pipe.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWaitMs = 60000;  // bound on every wait; never reached when all is well

// Looks for vfilter.exe beside the running test executable: the module path is cut after its last
// slash or backslash and the name is appended, e.g. C:\bin\tests.exe gives C:\bin\vfilter.exe.
std::string VfilterPath() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  return s.substr(0, s.find_last_of("\\/") + 1) + "vfilter.exe";
}

// With unique number 0, GetTempFileNameA also creates the empty file, so the name is reserved;
// callers overwrite it with CREATE_ALWAYS, reuse it, or delete it first when they need a missing
// file.
std::string TempPath(const char* prefix) {
  char dir[MAX_PATH], file[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  GetTempFileNameA(dir, prefix, 0, file);
  return file;
}

// Reads in 64 KiB chunks until a read returns zero bytes. A file that cannot be opened reads as an
// empty string, so a caller comparing with "" cannot tell it from an empty file. Sharing write and
// delete lets it read a file a child still holds open.
std::string ReadFileBytes(const std::string& path) {
  std::string data;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return data;
  char buf[65536];
  DWORD got;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) data.append(buf, got);
  CloseHandle(h);
  return data;
}

// Lines of 60 'x' and CR LF, cut at `size` bytes.
std::string BulkText(size_t size) {
  std::string s;
  while (s.size() < size) s += std::string(60, 'x') + "\r\n";
  // Cuts the last line short, e.g. 130 bytes is two full 62-byte lines plus six 'x' and no line
  // break.
  s.resize(size);
  return s;
}

// The i/251 term shifts the i*7 pattern every 251 bytes, so the sequence does not just repeat
// every 256 bytes. For example, i=1 gives 7 and i=251 gives 1758 & 0xFF = 222. Since 7 is odd, the
// bytes include NUL, CR, LF and 0x1A.
std::string Binary(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

DWORD WINAPI ThreadEntry(LPVOID p) {
  // Takes ownership of the heap closure StartThread passed, so the closure is freed once it
  // returns.
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(p));
  (*fn)();
  return 0;
}

// A Win32 thread that owns its closure, so that waits on it can be bounded.
HANDLE StartThread(std::function<void()> fn) {
  auto* box = new std::function<void()>(std::move(fn));
  HANDLE h = CreateThread(nullptr, 0, ThreadEntry, box, 0, nullptr);
  // If no thread was created, nothing else would free the closure, so it is deleted here and a
  // null handle is returned.
  if (!h) delete box;
  return h;
}

// The reader thread appends and the test thread copies through Get; the mutex guards both.
struct PipeText {
  std::mutex lock;
  std::string data;
  std::string Get() {
    std::lock_guard<std::mutex> g(lock);
    return data;
  }
};

// File sends standard output to a temporary file that Out reads back. ClosedPipe gives a pipe
// whose read end is already closed, so output writes fail.
enum class OutTo { File, ClosedPipe };

// One vfilter.exe process (and whatever it spawns, through a job) with
// its standard handles redirected.
class FilterRun {
 public:
  explicit FilterRun(const std::string& args, OutTo outTo = OutTo::File) {
    // Handles made with these attributes are inheritable, so the child receives its ends of the
    // pipes and the output file.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE inRead = nullptr, errWrite = nullptr, outWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite_, &sa, 0) || !CreatePipe(&errRead_, &errWrite, &sa, 0)) {
      ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
      return;
    }
    // Only the child's ends may be inherited: if the child, or a process it spawns, held the write
    // end of its own input, that input would never reach end of file.
    SetHandleInformation(inWrite_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead_, HANDLE_FLAG_INHERIT, 0);
    if (outTo == OutTo::File) {
      // On the ClosedPipe path outPath_ stays empty, so Out returns "" and the destructor deletes
      // nothing.
      outPath_ = TempPath("vfo");
      outWrite = CreateFileA(outPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    } else {
      HANDLE outRead = nullptr;
      CreatePipe(&outRead, &outWrite, &sa, 0);
      CloseHandle(outRead);  // every write to output fails
    }

    // Kill-on-close means that closing job_ in the destructor ends vfilter and anything it
    // spawned, and TerminateJobObject in Kill stops them all at once.
    job_ = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit = {};
    limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job_) SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limit, sizeof limit);

    std::string cmd = "\"" + VfilterPath() + "\"" + (args.empty() ? "" : " " + args);
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi = {};
    // The process starts suspended so it is in the job before it can run any code or spawn
    // anything.
    BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                  nullptr, &si, &pi);
    // The error is saved before the CloseHandle calls below, which could overwrite it.
    DWORD startError = GetLastError();
    // The parent's copies of the child's ends are closed either way. While the test held errWrite,
    // the error pipe would never reach end of file and WaitErrorEnd would time out.
    CloseHandle(inRead);
    CloseHandle(errWrite);
    if (outWrite && outWrite != INVALID_HANDLE_VALUE) CloseHandle(outWrite);
    if (!started) {
      ADD_FAILURE() << "cannot start " << cmd << ": error " << startError;
      return;
    }
    if (job_) AssignProcessToJobObject(job_, pi.hProcess);
    process_ = pi.hProcess;
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);

    // Standard error is drained all the time, so a child writing a lot there, e.g. ebulk 200000,
    // never blocks on a full pipe. The thread ends when every holder of the write end has closed
    // it.
    errText_ = std::make_shared<PipeText>();
    auto text = errText_;
    HANDLE errRead = errRead_;
    // The lambda captures a shared_ptr copy and the raw handle, not this, so it only depends on
    // the handle staying open. The destructor waits for the thread before closing that handle.
    errReader_ = StartThread([text, errRead] {
      char buf[65536];
      DWORD got;
      while (ReadFile(errRead, buf, sizeof buf, &got, nullptr) && got) {
        std::lock_guard<std::mutex> g(text->lock);
        text->data.append(buf, got);
      }
    });
  }

  // Kill comes first: ending every process in the job releases the pipes, so both helper threads
  // can finish before the handles they use are closed.
  ~FilterRun() {
    Kill();
    if (inWriter_) WaitForSingleObject(inWriter_, kWaitMs), CloseHandle(inWriter_);
    if (inWrite_) CloseHandle(inWrite_);
    if (errReader_) WaitForSingleObject(errReader_, kWaitMs), CloseHandle(errReader_);
    if (errRead_) CloseHandle(errRead_);
    if (process_) CloseHandle(process_);
    if (job_) CloseHandle(job_);
    if (!outPath_.empty()) DeleteFileA(outPath_.c_str());
  }

  bool started() const { return process_ != nullptr; }
  DWORD pid() const { return process_ ? GetProcessId(process_) : 0; }

  // Writes `input` to the standard input in the background, then closes it.
  void Feed(std::string input) {
    // The handle moves to the writer thread, which always closes it. inWrite_ is cleared so
    // neither CloseInput nor the destructor closes it a second time.
    HANDLE h = inWrite_;
    inWrite_ = nullptr;
    inWriter_ = StartThread([h, input] {
      DWORD done;
      for (size_t at = 0; at < input.size(); at += done) {
        // Each write is at most 64 KiB. A failed or zero-byte write stops feeding, as when the
        // child exits without reading everything (readn 2 print ok), and the handle is still
        // closed below.
        DWORD part = static_cast<DWORD>(std::min<size_t>(input.size() - at, 65536));
        if (!WriteFile(h, input.data() + at, part, &done, nullptr) || !done) break;
      }
      CloseHandle(h);
    });
  }

  // Gives the child end of file at once without sending any bytes. Tests that drive a FilterRun
  // themselves rather than through Feed use it.
  void CloseInput() {
    if (inWrite_) CloseHandle(inWrite_);
    inWrite_ = nullptr;
  }

  // Waits for the process (not its children) to end; false on timeout.
  bool WaitExit(DWORD* code) {
    if (!process_ || WaitForSingleObject(process_, kWaitMs) != WAIT_OBJECT_0) return false;
    return GetExitCodeProcess(process_, code) != 0;
  }

  // Waits until every writer of the error pipe has closed it; false on timeout.
  bool WaitErrorEnd() { return errReader_ && WaitForSingleObject(errReader_, kWaitMs) == WAIT_OBJECT_0; }

  // Polls until the error pipe has carried `text` (bounded).
  bool WaitErrorText(const std::string& text) {
    // Polls every 10 ms. The unsigned tick difference stays correct across GetTickCount wrapping.
    for (DWORD start = GetTickCount(); GetTickCount() - start < kWaitMs; Sleep(10))
      if (Err().find(text) != std::string::npos) return true;
    return false;
  }

  // Returns an empty string when the process never started, since no reader was made.
  std::string Err() const { return errText_ ? errText_->Get() : std::string(); }
  std::string Out() const { return ReadFileBytes(outPath_); }

  // Both paths use exit code 9999. The process is also ended directly in case the job could not be
  // created or assigned.
  void Kill() {
    if (job_) TerminateJobObject(job_, 9999);
    if (process_) TerminateProcess(process_, 9999);
  }

 private:
  HANDLE inWrite_ = nullptr, errRead_ = nullptr, process_ = nullptr, job_ = nullptr;
  HANDLE inWriter_ = nullptr, errReader_ = nullptr;
  std::shared_ptr<PipeText> errText_;
  std::string outPath_;
};

struct Result {
  // ended is true only if the process exited and its error pipe closed within the bound.
  bool ended = false;
  DWORD code = 0;
  std::string out, err;
};

// Input is fed in the background while the process runs. The function waits for the process to
// exit and then for the error pipe to close, so err holds everything the process and its children
// wrote. On a timeout everything is killed before output is read.
Result RunToEnd(const std::string& args, const std::string& input, OutTo outTo = OutTo::File) {
  Result r;
  FilterRun run(args, outTo);
  if (!run.started()) return r;
  run.Feed(input);
  r.ended = run.WaitExit(&r.code) && run.WaitErrorEnd();
  if (!r.ended) run.Kill();
  r.out = run.Out();
  r.err = run.Err();
  return r;
}

// ---- table of verb sequences ---------------------------------------------

enum class ErrCheck { Exact, Report };  // Report: non-empty, nothing on output

// code is the expected exit code. With ErrCheck::Report only a non-empty error ending in CR LF is
// required, not its exact wording.
struct Case {
  const char* name;
  std::string args;
  std::string input;
  std::string out;
  std::string err;
  DWORD code;
  ErrCheck errCheck = ErrCheck::Exact;
};

// The explicit length keeps embedded NUL bytes. S("a\r\nb\0c\x1a\xff\r", 9) keeps all 9 bytes,
// where a plain const char* would stop after 4.
std::string S(const char* s, size_t n) { return std::string(s, n); }

std::string Numbered(int lines) {
  std::string s;
  for (int i = 1; i <= lines; ++i) {
    std::string n = std::to_string(i);
    s += std::string(6 - n.size(), ' ') + n + "\tL" + n + "\r\n";
  }
  return s;
}

// Odd lines end in LF and even lines in CR LF, so number must accept both breaks. Two lines give
// "L1\nL2\r\n".
std::string NumberInput(int lines) {
  std::string s;
  for (int i = 1; i <= lines; ++i) s += "L" + std::to_string(i) + (i % 2 ? "\n" : "\r\n");
  return s;
}

const Case kCases[] = {
    // Copying input.
    {"CatBinary", "cat", S("a\r\nb\0c\x1a\xff\r", 9), S("a\r\nb\0c\x1a\xff\r", 9), "", 0},
    {"CatEmpty", "cat", "", "", "", 0},
    {"CatLarge", "cat", Binary(300001), Binary(300001), "", 0},
    {"CatTwiceSeesEndAgain", "cat cat", "abc", "abc", "", 0},
    {"UpperAsciiOnly", "upper", "Hello, w\xc3\xb6rld_09 az{}\r\n", "HELLO, W\xc3\xb6RLD_09 AZ{}\r\n", "", 0},
    // Line verbs.
    {"SortMixedBreaks", "sort", "pear\nApple\r\napple\n\nzeta", "\r\nApple\r\napple\r\npear\r\nzeta\r\n", "", 0},
    {"SortBytesUnsigned", "sort", "\xe4\r\nz\r\n\x01\n", "\x01\r\nz\r\n\xe4\r\n", "", 0},
    {"SortLoneCrStaysInLine", "sort", "b\rx\na\n", "a\r\nb\rx\r\n", "", 0},
    {"SortKeepsEmptyLines", "sort", "b\n\n", "\r\nb\r\n", "", 0},
    {"SortEmpty", "sort", "", "", "", 0},
    {"NumberLines", "number", "one\ntwo\r\n\nthree", "     1\tone\r\n     2\ttwo\r\n     3\t\r\n     4\tthree\r\n", "",
     0},
    {"NumberWidth", "number", NumberInput(12), Numbered(12), "", 0},
    {"NumberEmpty", "number", "", "", "", 0},
    {"NumberLinesAcrossReads", "number", std::string(70000, 'a') + "\r\nb", "     1\t" + std::string(70000, 'a') +
     "\r\n     2\tb\r\n", "", 0},
    // Partial and skipped input.
    {"ReadnThenCat", "readn 3 cat", "abcdef", "def", "", 0},
    {"ReadnPastEnd", "readn 10 cat", "abc", "", "", 0},
    {"ReadnZero", "readn 0 cat", "abc", "abc", "", 0},
    {"ReadnLeavesRestUnread", "readn 2 print ok", Binary(200000), "ok", "", 0},
    {"DrainThenPrint", "drain print done", Binary(200000), "done", "", 0},
    // Writing.
    {"PrintEscapes", R"(print "a\tb\r\n\x41\x7f\0z\\\\")", "", S("a\tb\r\nA\x7f\0z\\", 10), "", 0},
    {"PrintQuoting", R"(print "a b" print "" print q\"uote print x\\y)", "", "a bq\"uotex\\y", "", 0},
    {"PrintAndEprintInterleave", "print a eprint b print c", "", "ac", "b", 0},
    {"RepeatText", R"(repeat 3 "ab\n")", "", "ab\nab\nab\n", "", 0},
    {"RepeatZero", "repeat 0 x", "", "", "", 0},
    {"RepeatMany", "repeat 100000 0123456789", "", [] {
       // The expected output of repeat 100000: the ten digits 100000 times, 1,000,000 bytes.
       std::string s;
       for (int i = 0; i < 100000; ++i) s += "0123456789";
       return s;
     }(), "", 0},
    {"ErepeatText", "erepeat 2 e", "", "", "ee", 0},
    {"BulkShortLastLine", "bulk 130", "", BulkText(130), "", 0},
    {"BulkLarge", "bulk 1000000", "", BulkText(1000000), "", 0},
    {"EbulkLarge", "ebulk 200000", "", "", BulkText(200000), 0},
    {"LongLine", "longline 100000", "", std::string(100000, 'y'), "", 0},
    // Files copied byte for byte: the program's own image holds every byte value.
    {"FileCopiesEveryByte", "file \"" + VfilterPath() + "\" print end", "",
     ReadFileBytes(VfilterPath()) + "end", "", 0},
    {"EfileCopiesEveryByte", "efile \"" + VfilterPath() + "\" eprint end", "", "",
     ReadFileBytes(VfilterPath()) + "end", 0},
    {"FileMissing", "print a file no-such-file-9c1e.bin", "", "a", "", 1, ErrCheck::Report},
    {"SleepThenPrint", "sleep 10 print z", "", "z", "", 0},
    {"PidUncreatableFile", "pid C:\\vf-no-such-dir-9c1e\\p.txt print a", "", "", "", 1, ErrCheck::Report},
    // Exit codes.
    {"ExitWithMessage", R"(eprint "bad input\r\n" exit 2)", "", "", "bad input\r\n", 2},
    {"ExitStillActiveCode", "exit 259", "", "", "", 259},
    {"ExitLargest", "exit 4294967295", "", "", "", 0xFFFFFFFFu},
    {"ExitHex", "exit 0x80000001", "", "", "", 0x80000001u},
    {"ExitStopsAtOnce", "print a exit 7 print b", "", "a", "", 7},
    {"Crash", "print before crash print after", "", "before", "", 0xC0000005u},
    // Malformed command lines run nothing.
    {"NoArgumentsShowsUsage", "", "", "", "", 1, ErrCheck::Report},
    {"UnknownVerb", "print a frobnicate", "", "", "", 1, ErrCheck::Report},
    {"MissingNumber", "print a repeat", "", "", "", 1, ErrCheck::Report},
    {"BadNumber", "repeat x y", "", "", "", 1, ErrCheck::Report},
    {"NegativeNumber", "readn -1", "", "", "", 1, ErrCheck::Report},
    {"ExitCodeTooLarge", "exit 4294967296", "", "", "", 1, ErrCheck::Report},
    {"MissingText", "print", "", "", "", 1, ErrCheck::Report},
    {"UnknownEscape", R"(print \q)", "", "", "", 1, ErrCheck::Report},
    {"ShortHexEscape", R"(print \x4)", "", "", "", 1, ErrCheck::Report},
    {"TrailingBackslash", R"(print a\)", "", "", "", 1, ErrCheck::Report},
    {"MissingExitCode", "print a exit", "", "", "", 1, ErrCheck::Report},
};

// When a case fails, gtest shows its name and command line instead of a byte dump of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name << ": vfilter " << c.args; }

class VfilterVerbs : public testing::TestWithParam<Case> {};

TEST_P(VfilterVerbs, OutputErrorAndExitCode) {
  const Case& c = GetParam();
  Result r = RunToEnd(c.args, c.input);
  ASSERT_TRUE(r.ended) << "vfilter " << c.args << " did not end";
  EXPECT_EQ(r.code, c.code);
  EXPECT_EQ(r.out, c.out);
  // Exact compares the whole error stream. Report checks only that something was reported and that
  // it ends in CR LF.
  if (c.errCheck == ErrCheck::Exact) {
    EXPECT_EQ(r.err, c.err);
  } else {
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.substr(r.err.size() - 2), "\r\n");
  }
}

// Each case is named by its name field, so a failure points straight at its table row.
INSTANTIATE_TEST_SUITE_P(Table, VfilterVerbs, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Vfilter, UsageNamesVerbs) {
  Result r = RunToEnd("", "");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code, 1u);
  EXPECT_NE(r.err.find("usage"), std::string::npos);
  EXPECT_NE(r.err.find("spawn"), std::string::npos);
  EXPECT_NE(r.err.find("efile PATH"), std::string::npos);
  EXPECT_NE(r.err.find("pid PATH"), std::string::npos);
}

// ---- pid ---------------------------------------------------------------------

TEST(VfilterPid, WritesItsOwnProcessIdAndGoesOn) {
  // A new file, and a longer one it replaces.
  for (const std::string& before : {std::string(), std::string(40, '9')}) {
    // TempPath creates the file. In the new-file pass it is deleted, so pid must create it. In the
    // other pass it is filled with 40 '9' first, so matching a shorter process id proves pid
    // truncates the file.
    std::string path = TempPath("vfp");
    if (!before.empty()) {
      HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      DWORD wrote = 0;
      ASSERT_TRUE(WriteFile(h, before.data(), static_cast<DWORD>(before.size()), &wrote, nullptr));
      CloseHandle(h);
    } else {
      DeleteFileA(path.c_str());
    }
    FilterRun run("pid \"" + path + "\" print ok");
    ASSERT_TRUE(run.started());
    // No input is sent; the case only needs pid and print to run.
    run.CloseInput();
    DWORD code = 0;
    ASSERT_TRUE(run.WaitExit(&code));
    EXPECT_EQ(code, 0u) << run.Err();
    // The expected id comes from the test's own handle to the process, compared as bare decimal
    // text with no line break.
    EXPECT_EQ(ReadFileBytes(path), std::to_string(run.pid()));
    EXPECT_EQ(run.Out(), "ok");
    DeleteFileA(path.c_str());
  }
}

// ---- record ----------------------------------------------------------------

TEST(VfilterRecord, WritesExactInputBytes) {
  std::string all256;
  for (int i = 0; i < 256; ++i) all256 += static_cast<char>(i);
  // Covers empty input, CR LF, every byte value, and 500,000 bytes, more than one 64 KiB write.
  const std::string inputs[] = {"", "x\r\ny", all256, Binary(500000)};
  for (const std::string& input : inputs) {
    std::string path = TempPath("vfr");
    Result r = RunToEnd("record \"" + path + "\" print ok", input);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_EQ(r.out, "ok");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ReadFileBytes(path) == input) << "recorded " << input.size() << " bytes wrongly";
    DeleteFileA(path.c_str());
  }
}

TEST(VfilterRecord, OverwritesLongerFile) {
  std::string path = TempPath("vfr");
  ASSERT_TRUE(RunToEnd("record \"" + path + "\"", Binary(10000)).ended);
  Result r = RunToEnd("record \"" + path + "\"", "short");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(ReadFileBytes(path), "short");
  DeleteFileA(path.c_str());
}

TEST(VfilterRecord, UncreatableFileFails) {
  std::string path = TempPath("vfr");
  // With the temporary file deleted, a path below it names folders that do not exist, so record
  // cannot create its file.
  DeleteFileA(path.c_str());
  Result r = RunToEnd("record \"" + path + "\\no\\such.bin\" print ok", "data");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code, 1u);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());
}

// ---- failing output --------------------------------------------------------

TEST(VfilterOutput, ClosedOutputPipeReportsAndExitsOne) {
  // Each argument set writes to output: one print, a million bytes of bulk, and cat copying
  // "input". Each must exit 1 with a message that mentions output.
  for (const char* args : {"print x", "bulk 1000000", "cat"}) {
    Result r = RunToEnd(args, "input", OutTo::ClosedPipe);
    ASSERT_TRUE(r.ended) << args;
    EXPECT_EQ(r.code, 1u) << args;
    EXPECT_NE(r.err.find("output"), std::string::npos) << args << ": " << r.err;
  }
}

// ---- spawn -----------------------------------------------------------------

// The spawned child inherits the standard handles and keeps them after its
// parent has ended: it waits for the end of input, then writes to both.
TEST(VfilterSpawn, ChildKeepsInheritedHandlesAfterParentExits) {
  // The parent prints "parent" and exits 0 at once. The spawned child stays blocked in drain until
  // input ends.
  FilterRun run(R"(spawn "vfilter.exe drain print child-out eprint child-err" eprint parent exit 0)");
  ASSERT_TRUE(run.started());
  DWORD code = 1;
  ASSERT_TRUE(run.WaitExit(&code));
  EXPECT_EQ(code, 0u);
  // Exit alone does not prove the reader thread has appended yet, so the text is polled for.
  ASSERT_TRUE(run.WaitErrorText("parent"));
  // The child still holds the input open (blocked in drain) and the error pipe.
  EXPECT_EQ(run.Err(), "parent");
  // Closing input ends the child's drain. Only then does it write, and its exit closes the last
  // writer of the error pipe.
  run.CloseInput();
  ASSERT_TRUE(run.WaitErrorEnd()) << "the error pipe did not end";
  EXPECT_EQ(run.Err(), "parentchild-err");
  EXPECT_EQ(run.Out(), "child-out");
}

TEST(VfilterSpawn, UnstartableProgramFails) {
  // A spawn target that cannot start must stop the run before print, with exit code 1 and a
  // report.
  Result r = RunToEnd(R"(spawn "no-such-program-7f3a.exe" print ok)", "");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code, 1u);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());
}

}  // namespace
