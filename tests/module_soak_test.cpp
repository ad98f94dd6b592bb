// The module under load: a long series of runs in one loaded module, with
// what it holds measured before and after (open handles, temporary files,
// standard handles, heap blocks, threads), runs stopped with Esc among them,
// and commands that would keep a careless
// run waiting for ever, each run bounded in time.
#include <malloc.h>

#include <cstdlib>

#include "module_fixture.h"

namespace vtest {
namespace {

// ---- the module's heap, through its msvcrt imports

void* g_prevMalloc;
void* g_prevRealloc;
void* g_prevFree;
void* g_prevCalloc;
volatile LONG g_blocks;  // blocks the module holds, counted from its loading
volatile LONG g_bytes;

void Count(void* block, LONG sign) {
  DWORD error = GetLastError();
  InterlockedExchangeAdd(&g_blocks, sign);
  InterlockedExchangeAdd(&g_bytes, sign * (LONG)_msize(block));
  SetLastError(error);
}

void* __cdecl TrackedMalloc(size_t size) {
  void* block = reinterpret_cast<void*(__cdecl*)(size_t)>(g_prevMalloc)(size);
  if (block) Count(block, +1);
  return block;
}

void* __cdecl TrackedCalloc(size_t count, size_t size) {
  void* block = reinterpret_cast<void*(__cdecl*)(size_t, size_t)>(g_prevCalloc)(count, size);
  if (block) Count(block, +1);
  return block;
}

void __cdecl TrackedFree(void* block) {
  if (block) Count(block, -1);
  reinterpret_cast<void(__cdecl*)(void*)>(g_prevFree)(block);
}

void* __cdecl TrackedRealloc(void* block, size_t size) {
  LONG old = block ? (LONG)_msize(block) : 0;
  void* moved = reinterpret_cast<void*(__cdecl*)(void*, size_t)>(g_prevRealloc)(block, size);
  DWORD error = GetLastError();
  if (!block) {
    if (moved) Count(moved, +1);
  } else if (moved) {
    InterlockedExchangeAdd(&g_bytes, (LONG)_msize(moved) - old);
  } else if (size == 0) {  // freed
    InterlockedExchangeAdd(&g_blocks, -1);
    InterlockedExchangeAdd(&g_bytes, -old);
  }
  SetLastError(error);
  return moved;
}

// ---- the soak

enum class Kind { Stream, Column, FeedAll, Insert, Failure, NoProgram, Stopped, Crowded };

struct SoakRun {
  Kind kind;
  const char* text;
  const char* command;  // vfilter arguments, or a command line of its own
  int checkBox;
  const char* result;                // the text afterwards
  std::vector<std::string> box;      // the one box shown, or none
};

const SoakRun kSoakRuns[] = {
    // A command that floods its error output in small writes. (Processes
    // left behind flooding are in module_flood_test.cpp: how much of their
    // output a run takes depends on timing, and so would the reader's
    // buffer that the census here compares.)
    {Kind::Failure, "alpha\r\nbravo charlie\r\ndelta\r\necho",
     "etrickle 2000 e\\r\\n exit 5", 0,
     "alpha\r\nbravo charlie\r\ndelta\r\necho",
     {"Vantrel", "Exit code: 5", "", "e", "e", "e", "e", "e", "e", "e", "e", ". . . . . . . . .",
      "OK"}},
    // The block ends before the text's last line: its lines come back
    // upper-cased, and the line after it stays as it was.
    {Kind::Stream, "alpha\r\nbravo charlie\r\ndelta\r\necho", "upper", 0,
     "alpha\r\nbravo CHARLIE\r\nDELta\r\necho", {}},
    {Kind::Column, "abcd\r\nefgh\r\nijkl", "upper", 0, "aBCd\r\neFGh\r\niJKl", {}},
    {Kind::FeedAll, "one\r\ntwo", "cat", 1, "one\r\ntwo\r\none\r\ntwo", {}},
    {Kind::Insert, "one\r\ntwo", "print \"x\\r\\ny\"", 0, "x\r\ny\r\none\r\ntwo", {}},
    {Kind::Failure, "alpha\r\nbravo charlie\r\ndelta\r\necho", "eprint \"e1\\r\\ne2\" exit 7", 0,
     "alpha\r\nbravo charlie\r\ndelta\r\necho",
     {"Vantrel", "Exit code: 7", "", "e1", "e2", "OK"}},
    {Kind::NoProgram, "one\r\ntwo", nullptr, 0, "one\r\ntwo",
     {"Vantrel", "Cannot start: no-such-program-soak", "File not found.", "OK"}},
    // A status code, and the standard output shown for an empty error output.
    {Kind::Failure, "alpha\r\nbravo charlie\r\ndelta\r\necho", "print \"usage\" exit 0xC0000135", 0,
     "alpha\r\nbravo charlie\r\ndelta\r\necho",
     {"Vantrel", "Exit code: 3221225781", StatusLine(0xC0000135), "", "Standard output:", "usage",
      "OK"}},
    // Esc, pressed before the run, stops a command that would not end for
    // minutes: the text stays as it was.
    {Kind::Stopped, "alpha\r\nbravo charlie\r\ndelta\r\necho", "sleep 120000", 0,
     "alpha\r\nbravo charlie\r\ndelta\r\necho", {}},
    // The same behind 300 queued mouse moves, which the watch may drop.
    {Kind::Crowded, "alpha\r\nbravo charlie\r\ndelta\r\necho", "sleep 120000", 0,
     "alpha\r\nbravo charlie\r\ndelta\r\necho", {}},
};

// What one loaded module holds between runs.
struct Holdings {
  std::vector<HANDLE> handles;
  std::vector<std::string> tempFiles;
  HANDLE std[3];
  LONG blocks, bytes;
  int threads;
};

// Each run's output file is closed on a thread of its own after the run:
// the census waits, with a bound, for the last run's file to go, and after
// the runs (`before` given) for that thread to end. The files are those
// found before and any new ones.
Holdings Measure(const Holdings* before = nullptr) {
  Holdings h;
  h.tempFiles = NewTempFiles(before ? before->tempFiles : std::vector<std::string>());
  if (before) {
    h.tempFiles.insert(h.tempFiles.end(), before->tempFiles.begin(), before->tempFiles.end());
    ThreadCountOnceAtMost(before->threads);
  }
  h.handles = farhost::OpenHandles();
  h.std[0] = GetStdHandle(STD_INPUT_HANDLE);
  h.std[1] = GetStdHandle(STD_OUTPUT_HANDLE);
  h.std[2] = GetStdHandle(STD_ERROR_HANDLE);
  h.blocks = g_blocks;
  h.bytes = g_bytes;
  h.threads = ThreadCount();
  return h;
}

int SoakRuns() {
  const char* value = getenv("VANTREL_SOAK_RUNS");
  int runs = value ? atoi(value) : 0;
  return runs > 0 ? runs : 1000;
}

class SoakTest : public ModuleTest {
 protected:
  void LoadTracked(Family family) {
    LoadModule(family);
    g_blocks = g_bytes = 0;
    struct {
      const char* name;
      void* tracker;
      void** prev;
    } imports[] = {{"malloc", reinterpret_cast<void*>(&TrackedMalloc), &g_prevMalloc},
                   {"realloc", reinterpret_cast<void*>(&TrackedRealloc), &g_prevRealloc},
                   {"free", reinterpret_cast<void*>(&TrackedFree), &g_prevFree},
                   {"calloc", reinterpret_cast<void*>(&TrackedCalloc), &g_prevCalloc}};
    for (auto& i : imports) {
      *i.prev = farhost::PatchImport(host.module(), "msvcrt.dll", i.name, i.tracker);
      ASSERT_NE(*i.prev, nullptr) << i.name;
    }
    host.editor.record = false;
  }

  int OpenBounded() { return OpenPluginBounded(60000, "a soak run"); }

  // One run of the given kind; a mismatch is noted, not reported at once,
  // since a report makes handles of its own in the test program.
  void RunKind(const SoakRun& r, std::vector<std::string>* mismatches) {
    host.editor.SetTextFromString(r.text);
    host.editor.curLine = 0;
    if (r.kind == Kind::Stream || r.kind == Kind::Failure || r.kind == Kind::Stopped ||
        r.kind == Kind::Crowded)
      host.editor.MarkStream(1, 6, 2, 3);
    if (r.kind == Kind::Crowded) {
      for (int i = 0; i < 300; i++) {
        INPUT_RECORD record = {};
        record.EventType = MOUSE_EVENT;
        record.Event.MouseEvent.dwMousePosition = {(SHORT)(i % 80), 5};
        record.Event.MouseEvent.dwEventFlags = MOUSE_MOVED;
        farhost::PushConsoleInput(record);
      }
    }
    if (r.kind == Kind::Stopped || r.kind == Kind::Crowded) ConsoleStandIn::PressEscape();
    if (r.kind == Kind::Column) host.editor.MarkColumn(0, 2, 1, 3);
    host.messages.clear();
    host.dialogs.clear();
    host.histories.clear();
    farhost::DialogAnswer answer;
    answer.command = r.command ? Vfilter(r.command) : "no-such-program-soak";
    answer.checkBox = r.checkBox;
    host.answers.push_back(answer);
    int result = OpenBounded();

    std::string got = host.editor.Joined();
    std::vector<std::string> box = host.messages.size() == 1 ? host.messages[0].items
                                                            : std::vector<std::string>();
    if (result != -1 || got != r.result || host.messages.size() != (r.box.empty() ? 0u : 1u) ||
        box != r.box || host.unexpectedDialogs != 0 || !farhost::ConsoleInput().empty())
      mismatches->push_back("run of kind " + std::to_string((int)r.kind) + " gave:\n" + got);
  }

  // Runs `runs` runs in one loaded module, after a warm-up, and checks that
  // it holds no more afterwards than before.
  void Soak(Family family, int runs) {
    LoadTracked(family);
    ConsoleStandIn console;
    std::vector<std::string> mismatches;
    for (int i = 0; i < 2; i++)
      for (const SoakRun& r : kSoakRuns) RunKind(r, &mismatches);
    Holdings before = Measure();
    DWORD start = GetTickCount();
    const size_t kinds = sizeof kSoakRuns / sizeof kSoakRuns[0];
    for (int i = 0; i < runs; i++) RunKind(kSoakRuns[i % kinds], &mismatches);
    DWORD elapsed = GetTickCount() - start;
    Holdings after = Measure(&before);

    std::vector<HANDLE> added = farhost::NewHandles(before.handles);
    printf("soak %s: %d runs in %lu ms; open handles %d -> %d (%d new), temporary files "
           "%d -> %d, standard handles %s, module heap %ld blocks / %ld bytes -> %ld / %ld, "
           "threads %d -> %d\n",
           FamilyName(family), runs, elapsed, (int)before.handles.size(),
           (int)after.handles.size(), (int)added.size(), (int)before.tempFiles.size(),
           (int)after.tempFiles.size(),
           std::equal(before.std, before.std + 3, after.std) ? "unchanged" : "CHANGED",
           before.blocks, before.bytes, after.blocks, after.bytes, before.threads, after.threads);

    // The tracker sees the module's heap: the line reader's buffer at least
    // is held between runs.
    EXPECT_GT(before.blocks, 0);
    EXPECT_TRUE(added.empty()) << added.size() << " handle(s) more, first " << added[0];
    EXPECT_EQ(after.tempFiles, before.tempFiles);
    EXPECT_TRUE(std::equal(before.std, before.std + 3, after.std));
    EXPECT_LE(after.blocks, before.blocks);
    EXPECT_LE(after.bytes, before.bytes);
    EXPECT_LE(after.threads, before.threads);
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " run(s) went wrong, first: "
                                    << mismatches[0];
  }
};

TEST_F(SoakTest, ThousandRunsHoldNothingMoreThanOne) {
  int runs = SoakRuns();
  Soak(Family::NT, runs / 2);
  Soak(Family::Win9x, runs - runs / 2);
}

// ---- runs that must end however the command behaves

DWORD g_longestRun;

// Runs through RunBounded, each timed; the longest is printed after each
// group.
class BoundedTest : public ModuleTest {
 protected:
  void Start(Family family) { LoadModule(family); }
  static void TearDownTestSuite() {
    printf("longest bounded run so far: %lu ms\n", g_longestRun);
  }

  void TimedRun(const std::string& command, DWORD limitMs) {
    DWORD start = GetTickCount();
    RunBounded(command, limitMs);
    DWORD elapsed = GetTickCount() - start;
    if (elapsed > g_longestRun) g_longestRun = elapsed;
  }

};

struct HangCase {
  const char* name;
  int blockMegabytes;
  std::string command;            // vfilter arguments
  std::vector<std::string> text;  // the text afterwards; empty: as it was
  std::string exitLine;           // the failure report's exit-code line; empty: no box
};

class HangCaseTest : public BoundedTest,
                     public ::testing::WithParamInterface<std::tuple<HangCase, Family>> {
 protected:
  void SetUp() override { Start(std::get<1>(GetParam())); }
};

TEST_P(HangCaseTest, RunEndsAndLeavesNothingBehind) {
  const HangCase& c = std::get<0>(GetParam());
  BigBlock(c.blockMegabytes);
  int linesBefore = host.editor.LineCount();
  ProcessState state = CaptureState();

  TimedRun(Vfilter(c.command), 600000);

  if (c.exitLine.empty()) {
    EXPECT_TRUE(host.messages.empty());
  } else {
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].items[1], c.exitLine);
  }
  if (c.text.empty())
    EXPECT_EQ(host.editor.LineCount(), linesBefore);
  else
    EXPECT_EQ(Brief(LineTexts()), c.text);
  ExpectStateRestored(state);
}

const HangCase kHangCases[] = {
    // Error output far beyond any pipe, while the text is still being fed
    // and after it has all been read.
    {"ErrorFloodDuringTheFeed", 4, "readn 100000 ebulk 10485760 drain exit 1", {}, "Exit code: 1"},
    {"ErrorFloodAfterTheFeedOfASuccess", 1, "drain ebulk 10485760 print done exit 0",
     {"done", "tail"}, ""},
    // A command that never reads a large block: on exit code 0 its empty
    // output replaces the block.
    {"NeverReadsTheBlockAndEndsLater", 50, "sleep 500 exit 0", {"tail"}, ""},
    {"NeverReadsTheBlockAndEndsAtOnce", 50, "exit 0", {"tail"}, ""},
    {"NeverReadsTheBlockAndEndsWith259", 50, "exit 259", {}, "Exit code: 259"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HangCaseTest,
                         ::testing::Combine(::testing::ValuesIn(kHangCases),
                                            ::testing::Values(Family::NT, Family::Win9x)),
                         CaseFamilyName());

class BoundedFamilyTest : public BoundedTest, public ::testing::WithParamInterface<Family> {
 protected:
  void SetUp() override { Start(GetParam()); }
};

// A process the command leaves behind keeps every inherited handle open
// for seconds: the run ends with the command, the output written before the
// command ended is merged, and nothing stays once the leftover has gone.
TEST_P(BoundedFamilyTest, RunEndsWithTheCommandNotWithWhatItLeftBehind) {
  host.editor.SetTextFromString("alpha\r\nbravo\r\ncharlie");
  host.editor.MarkStream(1, 0, 2, 0);
  ProcessState state = CaptureState();
  std::string leftover = Vfilter("drain sleep 3000 print late eprint late");

  TimedRun(Vfilter("readn 7 spawn \"" + leftover + "\" print early exit 0"), 60000);

  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(LineTexts(), (std::vector<std::string>{"alpha", "early", "charlie"}));
  ExpectStateRestored(state, 10000);
}

// 100 MB of output in insert mode: every line of it arrives.
TEST_P(BoundedFamilyTest, HundredMegabytesOfOutputArriveWhole) {
  host.editor.record = false;
  host.editor.SetTextFromString("top");
  ProcessState state = CaptureState();

  TimedRun(Vfilter("bulk 104857600"), 600000);

  // 1691251 lines of 60 bytes and CR LF, then 38 bytes without a break.
  const int full = 104857600 / 62;
  EXPECT_TRUE(host.messages.empty());
  ASSERT_EQ(host.editor.LineCount(), full + 2);
  EXPECT_EQ(host.editor.Line(0).text, std::string(60, 'x'));
  EXPECT_EQ(host.editor.Line(full - 1).text, std::string(60, 'x'));
  EXPECT_EQ(host.editor.Line(full).text, std::string(104857600 - full * 62, 'x'));
  EXPECT_EQ(host.editor.Line(full + 1).text, "top");
  ExpectStateRestored(state);
}

INSTANTIATE_TEST_SUITE_P(Families, BoundedFamilyTest,
                         ::testing::Values(Family::NT, Family::Win9x), FamilyParamName);

}  // namespace
}  // namespace vtest
