// Starting the command, feeding it, waiting for it and cleaning up, through
// the real DLL with the project's filter program as the command.
#include "module_fixture.h"

namespace vtest {
namespace {

using farhost::CallCount;
using farhost::FailCall;

enum class Setup { Stream, Column, FeedAll, Insert };

struct FeedCase {
  const char* name;
  std::string text;
  Setup setup;
  int a, b, c, d;  // MarkStream(a,b,c,d) or MarkColumn(a,b,c,d)
  std::string fed;
};

using FeedTest = CaseFamilyTest<FeedCase>;

TEST_P(FeedTest, CommandReadsExactlyTheSelectedText) {
  const FeedCase& c = std::get<0>(GetParam());
  host.editor.SetTextFromString(c.text);
  if (c.setup == Setup::Stream) host.editor.MarkStream(c.a, c.b, c.c, c.d);
  if (c.setup == Setup::Column) host.editor.MarkColumn(c.a, c.b, c.c, c.d);
  std::string fed = ScratchFile("fed");
  ProcessState state = CaptureState();

  Run(Vfilter("record \"" + fed + "\""), c.setup == Setup::FeedAll ? 1 : 0);

  EXPECT_EQ(ReadBytes(fed), c.fed);
  EXPECT_TRUE(host.messages.empty());
  // The first write goes out as soon as the command has started: no wait.
  farhost::SetCallLogging(false);
  EXPECT_EQ(CallCount("Sleep"), 0);
  ExpectStateRestored(state);
  DeleteFileA(fed.c_str());
}

const std::string kFourLines = "alpha\r\nbravo charlie\r\ndelta\r\necho";

INSTANTIATE_TEST_SUITE_P(
    Cases, FeedTest,
    ::testing::Combine(
        ::testing::Values(
            FeedCase{"StreamBlockEndingBeforeTheText", kFourLines, Setup::Stream, 1, 6, 2, 3,
                     "charlie\r\ndel\r\n"},
            FeedCase{"StreamBlockReachingTheLastLine", "alpha\r\nbravo charlie\r\ndelta",
                     Setup::Stream, 1, 6, 2, 3, "charlie\r\ndel\r\n"},
            FeedCase{"StreamBlockEndingAtColumnZero", "one\ntwo\nthree\nfour", Setup::Stream, 0,
                     0, 2, 0, "one\r\ntwo\r\n"},
            FeedCase{"WholeLinesReachingATextThatEndsWithABreak", "one\ntwo\n", Setup::Stream,
                     0, 0, 2, 0, "one\r\ntwo\r\n"},
            FeedCase{"ColumnBlockReachingTheLastLine", "abc\r\nabc", Setup::Column, 0, 1, 1,
                     2, "b\r\nb\r\n"},
            FeedCase{"ColumnBlockOverAShortLine", "abcdefgh\r\nab\r\nabcdef\r\nxyz",
                     Setup::Column, 0, 2, 3, 6, "def\r\n\r\ndef\r\n"},
            FeedCase{"ColumnBlockWithReversedMarksFeedsNothingOfThoseLines",
                     "abcdefgh\r\nabcdefgh\r\nz", Setup::Column, 0, 1, 5, 2, "\r\n\r\n"},
            FeedCase{"OwnLineEndsAreNeverFed", "a\nb\rc\r\nd", Setup::Stream, 0, 0, 3, 1,
                     "a\r\nb\r\nc\r\nd\r\n"},
            FeedCase{"FeedAllJoinsLinesWithCrLf", "one\r\ntwo\r\n\r\nthree", Setup::FeedAll, 0,
                     0, 0, 0, "one\r\ntwo\r\n\r\nthree"},
            FeedCase{"FeedAllWithAnEmptyLastLine", "one\n", Setup::FeedAll, 0, 0, 0, 0,
                     "one\r\n"},
            FeedCase{"FeedAllOfOneEmptyLine", "", Setup::FeedAll, 0, 0, 0, 0, ""},
            FeedCase{"InsertModeFeedsNothing", kFourLines, Setup::Insert, 0, 0, 0, 0, ""}),
        ::testing::Values(Family::NT, Family::Win9x)),
    CaseFamilyName());

// ---- the temporary output file

std::vector<std::string> g_created;
// The module's opens and attribute settings, in order: "open NAME as
// CREATION", "attributes NAME ATTRIBUTES".
std::vector<std::string> g_fileCalls;
void* g_realCreateFileA;
void* g_realSetFileAttributesA;

BOOL WINAPI RecordingSetFileAttributesA(LPCSTR name, DWORD attributes) {
  g_fileCalls.push_back("attributes " + std::string(name) + " " + std::to_string(attributes));
  auto real = reinterpret_cast<decltype(&SetFileAttributesA)>(g_realSetFileAttributesA);
  return real(name, attributes);
}

HANDLE WINAPI RecordingCreateFileA(LPCSTR name, DWORD access, DWORD share,
                                   LPSECURITY_ATTRIBUTES sa, DWORD creation, DWORD flags,
                                   HANDLE tmpl) {
  g_created.push_back(name);
  g_fileCalls.push_back("open " + std::string(name) + " as " + std::to_string(creation));
  auto real = reinterpret_cast<decltype(&CreateFileA)>(g_realCreateFileA);
  return real(name, access, share, sa, creation, flags, tmpl);
}

class LaunchTest : public FamilyTest {
 protected:
  void SetUp() override {
    FamilyTest::SetUp();
    host.editor.SetTextFromString(kFourLines);
  }
};

TEST_P(LaunchTest, OutputGoesThroughATemporaryFileThatIsGoneAfterTheRun) {
  g_created.clear();
  g_fileCalls.clear();
  g_realCreateFileA = farhost::PatchImport(host.module(), "KERNEL32.dll", "CreateFileA",
                                           reinterpret_cast<void*>(&RecordingCreateFileA));
  ASSERT_NE(g_realCreateFileA, nullptr);
  g_realSetFileAttributesA =
      farhost::PatchImport(host.module(), "KERNEL32.dll", "SetFileAttributesA",
                           reinterpret_cast<void*>(&RecordingSetFileAttributesA));
  ASSERT_NE(g_realSetFileAttributesA, nullptr);
  ProcessState state = CaptureState();

  Run(Vfilter("print \"out\""));

  ASSERT_EQ(g_created.size(), 2u);  // the command's writing handle, then the reading open
  EXPECT_EQ(g_created[0], g_created[1]);
  // The file the system made for the name is marked temporary, then opened
  // as it stands, never made again (truncated).
  const std::string open = "open " + g_created[0] + " as " + std::to_string(OPEN_EXISTING);
  EXPECT_EQ(g_fileCalls,
            (std::vector<std::string>{
                "attributes " + g_created[0] + " " + std::to_string(FILE_ATTRIBUTE_TEMPORARY),
                open, open}));
  std::string folder = TempFolder();
  std::string name = g_created[0];
  EXPECT_EQ(name.substr(0, folder.size()), folder);
  EXPECT_EQ(name.substr(folder.size(), 3), "~VN");
  EXPECT_EQ(LineTexts()[0], "out");
  ExpectStateRestored(state);
  EXPECT_EQ(GetFileAttributesA(name.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_P(LaunchTest, CommandThatNamesNoProgramShowsOneBoxAndChangesNothing) {
  std::string before = host.editor.Joined();
  ProcessState state = CaptureState();

  Run("no-such-program-anywhere --flag");

  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].items,
            (std::vector<std::string>{"Vantrel", "Cannot start: no-such-program-anywhere",
                                      "File not found.", "OK"}));
  EXPECT_EQ(host.editor.Joined(), before);
  ExpectStateRestored(state);
}

TEST_P(LaunchTest, EmptyCommandLineIsNotRefusedButFailsToStart) {
  std::string before = host.editor.Joined();
  ProcessState state = CaptureState();
  Run("");
  EXPECT_EQ(CallCount("CreateProcessA"), 1);
  EXPECT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.editor.Joined(), before);
  ExpectStateRestored(state);
}

TEST_P(LaunchTest, ExitCodeZeroMergesAndAnyOtherReports) {
  host.editor.MarkStream(1, 0, 2, 0);
  Run(Vfilter("print \"new\" exit 0"));
  EXPECT_EQ(LineTexts(), (std::vector<std::string>{"alpha", "new", "delta", "echo"}));
  EXPECT_TRUE(host.messages.empty());

  host.editor.MarkStream(1, 0, 2, 0);
  std::string before = host.editor.Joined();
  Run(Vfilter("print \"ignored\" exit 1"));
  EXPECT_EQ(host.editor.Joined(), before);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].items[1], "Exit code: 1");
}

// The run waits in steps of at most a second on both families, so that its
// thread can show the notice; it goes on only once the command has ended.
// A command that ends within the first step is waited for once, and its
// run makes no thread: the error drain comes only once a wait runs out.
TEST_P(LaunchTest, WaitGoesOnUntilTheCommandHasEnded) {
  farhost::SetCallLogging(true);
  Run(Vfilter("sleep 3300 print \"late\""));
  farhost::SetCallLogging(false);
  std::vector<std::string> log = farhost::CallLog();
  long waits = std::count(log.begin(), log.end(), "WaitForSingleObject");
  // One more wait joins the run's drain thread once the command has ended.
  EXPECT_GE(waits, 4 + 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "CreateThread"), 1);
  EXPECT_EQ(LineTexts()[0], "late");

  farhost::SetCallLogging(true);
  Run(Vfilter("print \"soon\""));
  farhost::SetCallLogging(false);
  log = farhost::CallLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "WaitForSingleObject"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "CreateThread"), 0);
  EXPECT_EQ(LineTexts()[0], "soon");
}

// A temporary folder where no file can be made: the command's output would
// have nowhere to go, so the command is not started; the box names the
// folder (in the host's characters: Cyrillic, where the system's code page
// has it) over the system's words, and the text stays as it was.
TEST_P(LaunchTest, NoTemporaryFileShowsTheFolderAndStartsNothing) {
  // A folder whose name is beyond ASCII in the system's code page.
  std::wstring wide = L"vtest_\x0432\x0440\x0435\x043C\x0435\x043D\x043D\x0430\x044F";
  BOOL lossy = FALSE;
  char probe[MAX_PATH];
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, probe, MAX_PATH, nullptr, &lossy);
  if (lossy) wide = L"vtest_caf\x00E9";
  wchar_t tempW[MAX_PATH];
  GetTempPathW(MAX_PATH, tempW);
  std::wstring folderW = std::wstring(tempW) + wide + L"\\";
  ASSERT_TRUE(CreateDirectoryW(folderW.c_str(), nullptr) ||
              GetLastError() == ERROR_ALREADY_EXISTS);
  wchar_t savedTmp[MAX_PATH * 2] = {}, savedTemp[MAX_PATH * 2] = {};
  GetEnvironmentVariableW(L"TMP", savedTmp, MAX_PATH * 2);
  GetEnvironmentVariableW(L"TEMP", savedTemp, MAX_PATH * 2);
  SetEnvironmentVariableW(L"TMP", folderW.c_str());
  SetEnvironmentVariableW(L"TEMP", folderW.c_str());
  char folderA[MAX_PATH];
  GetTempPathA(MAX_PATH, folderA);
  char folderOem[MAX_PATH];
  CharToOemA(folderA, folderOem);
  EXPECT_NE(std::string(folderA), std::string(folderOem)) << "the name is ASCII";

  host.editor.MarkStream(1, 6, 2, 3);
  std::string before = host.editor.Joined();
  std::string fed = ScratchFile("fed");
  ProcessState state = CaptureState();
  FailCall("GetTempFileNameA", 1, ERROR_ACCESS_DENIED);

  Run(Vfilter("record \"" + fed + "\" print \"replaced\""));

  SetEnvironmentVariableW(L"TMP", savedTmp);
  SetEnvironmentVariableW(L"TEMP", savedTemp);
  RemoveDirectoryW(folderW.c_str());
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].items,
            (std::vector<std::string>{"Vantrel",
                                      BoxLine("Cannot create a temporary file in", folderOem),
                                      "Access denied.", "OK"}));
  EXPECT_EQ(GetFileAttributesA(fed.c_str()), INVALID_FILE_ATTRIBUTES) << "the command ran";
  EXPECT_EQ(host.editor.Joined(), before);
  EXPECT_EQ(host.editor.blockType(), BTYPE_STREAM);
  ExpectStateRestored(state);
}

// The same box in the host's language.
TEST_P(LaunchTest, NoTemporaryFileBoxInRussian) {
  LoadModule(GetParam());
  host.language = "Russian";
  host.editor.SetTextFromString(kFourLines);
  FailCall("CreateFileA", 1, ERROR_ACCESS_DENIED);
  Run(Vfilter("print \"replaced\""));
  ASSERT_EQ(host.messages.size(), 1u);
  ASSERT_GE(host.messages[0].items.size(), 3u);
  // "Не удаётся создать временный файл в" in the OEM code page 866.
  std::wstring label = L"\x041D\x0435 \x0443\x0434\x0430\x0451\x0442\x0441\x044F "
                       L"\x0441\x043E\x0437\x0434\x0430\x0442\x044C "
                       L"\x0432\x0440\x0435\x043C\x0435\x043D\x043D\x044B\x0439 "
                       L"\x0444\x0430\x0439\x043B \x0432";
  char oem[128];
  WideCharToMultiByte(866, 0, label.c_str(), -1, oem, sizeof oem, nullptr, nullptr);
  char folderA[MAX_PATH], folderOem[MAX_PATH];
  GetTempPathA(MAX_PATH, folderA);
  CharToOemA(folderA, folderOem);
  EXPECT_EQ(host.messages[0].items[1], BoxLine(oem, folderOem));
  EXPECT_EQ(host.editor.Joined(), kFourLines);
}

// The temporary file goes with its last handle: a process the command left
// running still holds the output, and the file goes when that process ends.
TEST_P(LaunchTest, TemporaryFileGoesWhenALeftoverProcessLetsGoOfIt) {
  ProcessState state = CaptureState();
  std::string leftPid = ScratchFile("left");
  RunBounded(Vfilter("spawn \"" + Vfilter("pid \"" + leftPid + "\" sleep 1500") + "\" print out"),
             60000);
  DWORD left = WaitForPid(leftPid, 30000);
  ASSERT_NE(left, 0u);
  EXPECT_EQ(LineTexts()[0], "out");
  EXPECT_TRUE(ProcessEnds(left, 20000));
  ExpectStateRestored(state, 10000);
  DeleteFileA(leftPid.c_str());
}

INSTANTIATE_TEST_SUITE_P(Families, LaunchTest, ::testing::Values(Family::NT, Family::Win9x),
                         FamilyParamName);

// Another program (a scanner, an indexer) opens the temporary file during
// the run without sharing deletion and holds it past the run's end: the
// file still goes once that program lets go. The 9x family's rules are the
// stand-in's, which knows only the module's own handles: NT family only.
TEST_F(ModuleTest, TemporaryFileGoesWhileAnotherProgramHoldsIt) {
  LoadModule(Family::NT);
  host.editor.SetTextFromString(kFourLines);
  ProcessState state = CaptureState();
  Answer(Vfilter("sleep 1000 print out"));
  StartRun();
  std::vector<std::string> files;
  for (int i = 0; i < 300 && files.empty(); i++) {
    for (const std::string& f : farhost::TempFilesWithPrefix("~VN"))
      if (std::find(state.tempFiles.begin(), state.tempFiles.end(), f) == state.tempFiles.end())
        files.push_back(f);
    if (files.empty()) Sleep(10);
  }
  ASSERT_EQ(files.size(), 1u);
  HANDLE scanner = CreateFileA((TempFolder() + files[0]).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
  FinishRun(60000, "a run whose file another program holds");
  EXPECT_EQ(LineTexts()[0], "out");
  if (scanner != INVALID_HANDLE_VALUE) CloseHandle(scanner);
  ExpectStateRestored(state);
}

// ---- failing system calls

struct FaultCase {
  const char* name;
  const char* call;
  int nth;
  const char* fed;  // what the command read; null: it was never started
};

class FaultTest : public CaseFamilyTest<FaultCase> {
 protected:
  void SetUp() override {
    CaseFamilyTest::SetUp();
    host.editor.SetTextFromString(kFourLines);
    host.editor.MarkStream(1, 6, 2, 3);
  }
};

TEST_P(FaultTest, FailingStepShowsTheSystemMessageAndLeavesNothingBehind) {
  const FaultCase& c = std::get<0>(GetParam());
  std::string before = host.editor.Joined();
  std::string fed = ScratchFile("fed");
  // The system's words, in the user's language: asked before the census, so
  // that what the system opens to find them is open already.
  const std::string denied = SystemText(ERROR_ACCESS_DENIED);
  ProcessState state = CaptureState();
  // On any thread: the feed's writes are made by a thread of the run's own.
  farhost::FailCallOnAnyThread(c.call, c.nth, ERROR_ACCESS_DENIED);

  Run(Vfilter("record \"" + fed + "\" print \"replaced\""));

  ASSERT_EQ(host.messages.size(), 1u);
  // Only a failed CreateProcessA names the program.
  std::vector<std::string> expected{"Vantrel", denied, "OK"};
  if (std::string(c.call) == "CreateProcessA")
    expected.insert(expected.begin() + 1, BoxLine("Cannot start:", ExeFolder() + "\\vfilter.exe"));
  // Failing to make the temporary file names the folder tried; the system
  // names none when asked for it fails.
  const std::string call = c.call;
  if (call == "GetTempFileNameA" || call == "CreateFileA" ||
      (call == "DuplicateHandle" && c.nth == 2))
    expected.insert(expected.begin() + 1,
                    BoxLine("Cannot create a temporary file in", TempFolder()));
  EXPECT_EQ(host.messages[0].items, expected);
  EXPECT_EQ(host.editor.Joined(), before);
  EXPECT_EQ(host.editor.blockType(), BTYPE_STREAM);
  if (c.fed)
    EXPECT_EQ(ReadBytes(fed), c.fed);
  else
    EXPECT_EQ(GetFileAttributesA(fed.c_str()), INVALID_FILE_ATTRIBUTES);
  ExpectStateRestored(state);
  DeleteFileA(fed.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FaultTest,
    ::testing::Combine(
        ::testing::Values(FaultCase{"InputPipe", "CreatePipe", 1, nullptr},
                          FaultCase{"InputAsStandardInput", "SetStdHandle", 1, nullptr},
                          FaultCase{"InputDuplicate", "DuplicateHandle", 1, nullptr},
                          FaultCase{"ErrorPipe", "CreatePipe", 2, nullptr},
                          FaultCase{"ErrorAsStandardError", "SetStdHandle", 3, nullptr},
                          FaultCase{"ErrorDuplicate", "DuplicateHandle", 3, nullptr},
                          FaultCase{"ProcessStart", "CreateProcessA", 1, nullptr},
                          FaultCase{"TempFolder", "GetTempPathA", 1, nullptr},
                          FaultCase{"TempName", "GetTempFileNameA", 1, nullptr},
                          FaultCase{"TempWriteOpen", "CreateFileA", 1, nullptr},
                          FaultCase{"TempReadOpen", "CreateFileA", 2, nullptr},
                          FaultCase{"TempReadDuplicate", "DuplicateHandle", 2, nullptr},
                          FaultCase{"TempAsStandardOutput", "SetStdHandle", 2, nullptr},
                          FaultCase{"FeedWrite", "WriteFile", 1, ""}),
        ::testing::Values(Family::NT, Family::Win9x)),
    CaseFamilyName());

// The feed's writer cannot be had, or the error drain that a write which
// has waited asks for, or the writer's wake-ups are lost: the block still
// goes to the command whole, through a full pipe, with no box.
struct WriterFault {
  const char* name;
  const char* call;
  int nth;  // counted on every thread; 0: every call
};

using WriterFaultTest = CaseFamilyTest<WriterFault>;

TEST_P(WriterFaultTest, BlockStillGoesWhole) {
  const WriterFault& f = std::get<0>(GetParam());
  std::string text;
  for (int i = 0; i < 400; i++) text += "line " + std::to_string(i) + " of a block\r\n";
  text += "after";
  host.editor.SetTextFromString(text);
  host.editor.MarkStream(0, 0, 400, 0);
  std::vector<std::string> before = LineTexts();
  ProcessState state = CaptureState();

  farhost::FailCallOnAnyThread(f.call, f.nth, ERROR_NOT_ENOUGH_MEMORY);
  RunBounded(Vfilter("sleep 200 cat"), 60000);
  farhost::ClearFaults();

  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(LineTexts(), before);
  ExpectStateRestored(state);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WriterFaultTest,
    ::testing::Combine(::testing::Values(WriterFault{"FirstEvent", "CreateEventA", 1},
                                         WriterFault{"SecondEvent", "CreateEventA", 2},
                                         WriterFault{"WriterThread", "CreateThread", 1},
                                         WriterFault{"DrainThread", "CreateThread", 2},
                                         WriterFault{"EveryWakeUpLost", "SetEvent", 0}),
                       ::testing::Values(Family::NT, Family::Win9x)),
    CaseFamilyName());

// ---- runs that must end however the command behaves

using HangTest = FamilyTest;

TEST_P(HangTest, ExitCode259IsTakenAsEnded) {
  host.editor.SetTextFromString(kFourLines);
  RunBounded(Vfilter("exit 259"), 60000);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].items[1], "Exit code: 259");
}

TEST_P(HangTest, ExitCode259WhileTheTextIsStillBeingFed) {
  BigBlock(8);
  RunBounded(Vfilter("readn 1000 exit 259"), 120000);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].items[1], "Exit code: 259");
  EXPECT_EQ(host.editor.LineCount(), 8 * 1024 * 1024 / 60 + 1);
}

TEST_P(HangTest, FloodOfErrorOutputBeforeReadingTheInput) {
  BigBlock(4);
  ProcessState state = CaptureState();
  RunBounded(Vfilter("ebulk 10000000 drain exit 1"), 120000);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].itemsNumber, 13);
  EXPECT_EQ(host.messages[0].items[3].substr(0, 10), "xxxxxxxxxx");
  EXPECT_EQ(host.messages[0].items[11], ". . . . . . . . .");
  ExpectStateRestored(state);
}

TEST_P(HangTest, FloodOfErrorOutputAfterTheInput) {
  BigBlock(1);
  RunBounded(Vfilter("drain ebulk 10000000 exit 1"), 120000);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].itemsNumber, 13);
}

TEST_P(HangTest, CommandThatEndsWithoutReadingABigBlock) {
  BigBlock(16);
  ProcessState state = CaptureState();
  RunBounded(Vfilter("exit 4"), 300000);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].items[1], "Exit code: 4");
  ExpectStateRestored(state);
}

TEST_P(HangTest, CommandThatStopsReadingHalfWay) {
  BigBlock(8);
  RunBounded(Vfilter("readn 100000 sleep 200 exit 5"), 300000);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].items[1], "Exit code: 5");
}

// A process the command leaves behind keeps the inherited handles open for
// a while: the run ends with the command, and nothing stays behind once the
// leftover process has gone too.
TEST_P(HangTest, LeftoverProcessHoldingTheInheritedHandles) {
  BigBlock(4);
  ProcessState state = CaptureState();
  RunBounded(Vfilter("spawn \"" + Vfilter("sleep 2000 eprint late") + "\" exit 6"), 120000);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].items[1], "Exit code: 6");
  ExpectStateRestored(state, 10000);
}

// On the NT family the feed stops once the command has ended; the 9x family
// cannot tell and feeds the rest into the drained pipe.
TEST_P(HangTest, FeedStopsWhenTheCommandHasEndedOnTheNtFamilyOnly) {
  BigBlock(4);
  RunBounded(Vfilter("exit 0"), 120000);
  // The text is fed in writes of at most a megabyte.
  int writes = farhost::CallCount("WriteFile");
  if (GetParam() == Family::NT)
    EXPECT_LE(writes, 2);
  else
    EXPECT_GE(writes, 4);
  // Empty output with exit code 0: the block goes, as for any such command.
  EXPECT_EQ(host.editor.LineCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Families, HangTest, ::testing::Values(Family::NT, Family::Win9x),
                         FamilyParamName);

}  // namespace
}  // namespace vtest
