// The failure boxes' additions, through the real DLL: the program that
// cannot be started is named above the system's words; an exit code that is
// a Windows status code gets a line with its meaning; a failing command that
// wrote nothing to its error output has its standard output shown. A run
// that meets none of these shows the box it always did.
#include <cstring>

#include "module_fixture.h"

namespace vtest {
namespace {

using farhost::CallCount;
using farhost::FailCall;

const std::string kText = "alpha\r\nbravo charlie\r\ndelta\r\necho";

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

// A run with a block marked, on both families; the text and the block must
// come out of every failure as they went in.
class BoxFixture : public ModuleTest {
 protected:
  std::string before;
  ProcessState state;

  void Prepare(Family family) {
    LoadModule(family);
    host.editor.SetTextFromString(kText);
    host.editor.MarkStream(1, 6, 2, 3);
    before = host.editor.Joined();
    state = CaptureState();
  }

  // The one box of a run of `command` on the test's thread, where faults
  // armed by the test reach it; the text, the block and the process are
  // checked to be as they were.
  farhost::MessageShowing OneBox(const std::string& command) {
    Run(command);
    EXPECT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.editor.Joined(), before);
    EXPECT_EQ(host.editor.blockType(), BTYPE_STREAM);
    ExpectStateRestored(state);
    if (host.messages.empty()) return farhost::MessageShowing{};
    ExpectProperBox(host.messages[0]);
    return host.messages[0];
  }
};

class FailureBoxTest : public BoxFixture, public ::testing::WithParamInterface<Family> {
 protected:
  void SetUp() override { Prepare(GetParam()); }
};

// ---- 1. the program that cannot be started

struct StartCase {
  const char* name;
  // The command line; {T} stands for the run's temporary folder (with its
  // final backslash), where "not a program.exe" is a text file.
  std::string command;
  DWORD error;       // the system's code for the failed start
  // The line that names the program, {T} as above, before it is cut to 64
  // bytes (the last three of them dots) where it is longer.
  std::string line;
};

const std::string k50(50, 'n'), k300(300, 'v');

const StartCase kStartCases[] = {
    {"MissingProgram", "nosuchprog --flag /x", ERROR_FILE_NOT_FOUND, "Cannot start: nosuchprog"},
    {"LeadingBlanksSkipped", " \t  nosuchprog\targ", ERROR_FILE_NOT_FOUND,
     "Cannot start: nosuchprog"},
    {"QuotedPathWithSpacesShownWithoutQuotes",
     "  \"C:\\no such folder\\no such program.exe\" arg \"x y\"", ERROR_FILE_NOT_FOUND,
     "Cannot start: C:\\no such folder\\no such program.exe"},
    {"LongQuotedPathCutWithDots",
     "\"C:\\a folder with a rather long name\\and another one\\no such program.exe\" arg",
     ERROR_FILE_NOT_FOUND, "Cannot start: C:\\a folder with a rather long name\\and another..."},
    {"UnclosedQuoteRunsToTheEnd", "\"no such program", ERROR_FILE_NOT_FOUND,
     "Cannot start: no such program"},
    // "Cannot start: " is 14 bytes: a name of 50 fills the line exactly.
    {"NameOf50BytesFillsTheLine", k50 + " arg", ERROR_FILE_NOT_FOUND, "Cannot start: " + k50},
    {"NameOf51BytesIsCut", k50 + "n arg", ERROR_FILE_NOT_FOUND,
     "Cannot start: " + k50.substr(0, 47) + "..."},
    {"NameOf300BytesIsCut", k300, ERROR_FILE_NOT_FOUND,
     "Cannot start: " + k300.substr(0, 47) + "..."},
    // No conversion in the name is ever expanded.
    {"PercentSignsAsTheyStand", "no%s%n%d%%prog%1 x", ERROR_FILE_NOT_FOUND,
     "Cannot start: no%s%n%d%%prog%1"},
    // The system's words for error 193 hold an insert, shown as it stands.
    {"NotAWindowsProgram", "\"{T}not a program.exe\" arguments", ERROR_BAD_EXE_FORMAT,
     "Cannot start: {T}not a program.exe"},
    // A folder given as the program: the system refuses it with error 5.
    {"FolderIsAccessDenied", "\"{T}sub folder\" x", ERROR_ACCESS_DENIED,
     "Cannot start: {T}sub folder"},
};

// The system's words for `code`, "%1" in them replaced by `name`.
std::string FilledSystemText(DWORD code, const std::string& name) {
  std::string text = SystemText(code);
  for (size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + name.size()))
    text.replace(at, 2, name);
  return text;
}

// A box's lines of text joined again where the box wrapped them at a space.
std::string JoinWithSpaces(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += (text.empty() ? "" : " ") + l;
  return text;
}

std::string WithFolder(std::string text, const std::string& folder) {
  for (size_t at; (at = text.find("{T}")) != std::string::npos;) text.replace(at, 3, folder);
  return text;
}

using CannotStartTest = FailureBoxTest;

std::vector<std::string> StartBox(const std::string& program, DWORD error) {
  return {"Vantrel", BoxLine("Cannot start:", program), SystemText(error), "OK"};
}

class StartCaseTest : public BoxFixture,
                      public ::testing::WithParamInterface<std::tuple<StartCase, Family>> {
 protected:
  void SetUp() override {
    WriteBytes(temp.folder() + "not a program.exe", "this is a text file, not a program\r\n");
    CreateDirectoryA((temp.folder() + "sub folder").c_str(), nullptr);
    Prepare(std::get<1>(GetParam()));
  }
  void TearDown() override {
    DeleteFileA((temp.folder() + "not a program.exe").c_str());
    RemoveDirectoryA((temp.folder() + "sub folder").c_str());
    BoxFixture::TearDown();
  }
};

// The program is named above the system's words, in a line of at most 64
// bytes; the text and the block stay as they were.
TEST_P(StartCaseTest, ProgramIsNamedAboveTheSystemsWords) {
  const StartCase& c = std::get<0>(GetParam());
  farhost::MessageShowing box = OneBox(WithFolder(c.command, temp.folder()));
  const std::string whole = WithFolder(c.line, temp.folder());
  std::string line = whole;
  if (line.size() > 64) line = line.substr(0, 61) + "...";
  // Where the system's words hold "%1", the program's name stands in it, cut
  // only where the name alone is over 64 bytes; a line over 64 bytes is
  // wrapped once at a space.
  const std::string words = FilledSystemText(c.error, BoxLine("", whole.substr(14)));
  ASSERT_GE(box.items.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(box.items.begin(), box.items.begin() + 2),
            (std::vector<std::string>{"Vantrel", line}));
  EXPECT_EQ(JoinWithSpaces(std::vector<std::string>(box.items.begin() + 2, box.items.end() - 1)), words);
  EXPECT_EQ(box.items.back(), "OK");
  EXPECT_LE(line.size(), 64u);
  EXPECT_EQ(box.itemsNumber, words.size() > 64 ? 5 : 4);
  EXPECT_EQ(box.flags, (DWORD)FMSG_WARNING);
  EXPECT_EQ(box.helpTopic, "Errors");
}

INSTANTIATE_TEST_SUITE_P(Commands, StartCaseTest,
                         ::testing::Combine(::testing::ValuesIn(kStartCases),
                                            ::testing::Values(Family::NT, Family::Win9x)),
                         CaseFamilyName());

TEST_P(CannotStartTest, AnyFailedStartIsNamed) {
  FailCall("CreateProcessA", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(OneBox(Vfilter("cat")).items,
            StartBox(ExeFolder() + "\\vfilter.exe", ERROR_ACCESS_DENIED));
}

// The name is shown byte for byte: no conversion in it is ever expanded.
TEST_P(CannotStartTest, PercentSignsAreShownAsTheyStand) {
  EXPECT_EQ(OneBox("no%s%n%d%%prog%1 x").items[1], "Cannot start: no%s%n%d%%prog%1");
}

// With no program to name, the box is the one it always was.
TEST_P(CannotStartTest, NoProgramToNameKeepsTheBoxAsItWas) {
  for (const char* command : {"", "   ", "\t"}) {
    SCOPED_TRACE(command);
    state = CaptureState();  // after the trace, which makes handles of its own at first
    host.messages.clear();
    EXPECT_EQ(OneBox(command).items,
              (std::vector<std::string>{"Vantrel", SystemText(ERROR_FILE_NOT_FOUND), "OK"}));
  }
  // Empty quotes: whatever the system says of them, under no name.
  host.messages.clear();
  farhost::MessageShowing box = OneBox("\"\" x");
  ASSERT_EQ(box.items.size(), 3u);
  EXPECT_NE(box.items[1].substr(0, 13), "Cannot start:");
}

// Other steps of the start keep their box: no name.
TEST_P(CannotStartTest, OtherStepsOfTheStartNameNoProgram) {
  FailCall("CreatePipe", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(OneBox(Vfilter("cat")).items,
            (std::vector<std::string>{"Vantrel", "Access denied.", "OK"}));
  if (GetParam() == Family::NT) {
    // The command is started suspended into its job, then let go.
    host.messages.clear();
    FailCall("ResumeThread", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(OneBox(Vfilter("cat")).items,
              (std::vector<std::string>{"Vantrel", "Access denied.", "OK"}));
  }
}

TEST_P(CannotStartTest, LabelComesFromTheHostsLanguage) {
  host.language = "Russian";
  LoadModule(GetParam());
  state = CaptureState();
  farhost::MessageShowing box = OneBox("nosuchprog");
  ASSERT_EQ(box.items.size(), 4u);
  EXPECT_EQ(box.items[1], host.Messages()[10] + " nosuchprog");
  EXPECT_NE(host.Messages()[10], "Cannot start:");
}

INSTANTIATE_TEST_SUITE_P(Families, CannotStartTest, ::testing::Values(Family::NT, Family::Win9x),
                         FamilyParamName);

// The system's words wrapped over two lines stay so under the name: a box
// of five items. FormatMessageA for the system's table hands out `g_text`.
std::string g_text;

DWORD WINAPI LongSystemText(DWORD, LPCVOID, DWORD, DWORD, LPSTR buffer, DWORD, va_list*) {
  HLOCAL block = LocalAlloc(LMEM_FIXED, g_text.size() + 1);
  memcpy(block, g_text.c_str(), g_text.size() + 1);
  *reinterpret_cast<HLOCAL*>(buffer) = block;
  return (DWORD)g_text.size();
}

TEST_F(ModuleTest, SystemWordsOnTwoLinesStayUnderTheName) {
  LoadModule();
  host.editor.SetTextFromString(kText);
  ASSERT_NE(farhost::PatchImport(host.module(), "KERNEL32.dll", "FormatMessageA",
                                 reinterpret_cast<void*>(&LongSystemText)),
            nullptr);
  g_text = std::string(40, 'a') + " " + std::string(30, 'b') + "\r\n";
  RunBounded("nosuchprog", 60000);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].items,
            (std::vector<std::string>{"Vantrel", "Cannot start: nosuchprog", std::string(40, 'a'),
                                      std::string(30, 'b'), "OK"}));
  EXPECT_EQ(host.messages[0].itemsNumber, 5);
}

// The system's words hold "%1" where the program's name belongs (the words
// for error 193, a file that is not a Windows program): the name as typed
// stands there, as in the box Windows itself shows. A text file named as a
// program, found in the current folder, on both families.
struct NotProgramCase {
  const char* name;
  std::string file;  // made in the current folder; the command line is its name and an argument
};

const NotProgramCase kNotProgramCases[] = {
    {"Latin", "x.exe"},
    // "тест.exe" in code page 866, as the dialog hands it over; run where
    // the system's code pages hold Cyrillic (the Russian run takes the
    // tests named *CodePage*).
    {"CyrillicInTheOemCodePage", "\xe2\xa5\xe1\xe2.exe"},
    {"NameWithPercentSigns", "a%1b%%c.exe"},
};

class NotProgramTest : public BoxFixture,
                       public ::testing::WithParamInterface<std::tuple<NotProgramCase, Family>> {
 protected:
  char savedFolder[MAX_PATH] = {};
  // The name as the system reads it: the command line goes to it in ANSI.
  std::string ansiName;
  void SetUp() override {
    GetCurrentDirectoryA(MAX_PATH, savedFolder);
    const std::string& file = std::get<0>(GetParam()).file;
    std::vector<char> ansi(file.size() + 1);
    OemToCharA(file.c_str(), ansi.data());
    ansiName = ansi.data();
    WriteBytes(temp.folder() + ansiName, "not a program\r\n");
    ASSERT_TRUE(SetCurrentDirectoryA(temp.folder().c_str()));
    Prepare(std::get<1>(GetParam()));
  }
  void TearDown() override {
    SetCurrentDirectoryA(savedFolder);
    DeleteFileA((temp.folder() + ansiName).c_str());
    BoxFixture::TearDown();
  }
};

TEST_P(NotProgramTest, SystemsInsertHoldsTheProgramsName) {
  const std::string& file = std::get<0>(GetParam()).file;
  std::vector<char> back(ansiName.size() + 1);
  CharToOemA(ansiName.c_str(), back.data());
  if (file != back.data()) GTEST_SKIP() << "the ANSI code page here lacks the name's letters";
  ASSERT_NE(SystemText(ERROR_BAD_EXE_FORMAT).find("%1"), std::string::npos)
      << "the system's words for error 193 hold no insert here";
  farhost::MessageShowing box = OneBox(file + " --arg");
  const std::string words = FilledSystemText(ERROR_BAD_EXE_FORMAT, file);
  ASSERT_LE(words.size(), 64u);
  EXPECT_EQ(box.items, (std::vector<std::string>{"Vantrel", "Cannot start: " + file, words, "OK"}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotProgramTest,
    ::testing::Combine(::testing::ValuesIn(kNotProgramCases), ::testing::Values(Family::NT, Family::Win9x)),
    CaseFamilyName());

// How the name goes into the system's words, whatever they hold: the stand-in
// FormatMessageA above hands out `words`.
struct InsertCase {
  const char* name;
  std::string command;
  std::string words;                  // the system's text, CR LF ended
  std::vector<std::string> expected;  // the box's lines between the name and the button
};

const std::string k80(80, 'p');

const InsertCase kInsertCases[] = {
    {"Windows", "x.exe a b", "%1 is not a valid Win32 application.\r\n",
     {"x.exe is not a valid Win32 application."}},
    {"EveryInsert", "x.exe", "%1: %1.\r\n", {"x.exe: x.exe."}},
    {"FormatAfterTheInsert", "x.exe", "%1!s! is bad.\r\n", {"x.exe is bad."}},
    {"OtherInsertsAndEscapesStay", "x.exe", "%2 %10 %%1 100%%\r\n", {"%2 %10 %%1 100%%"}},
    {"InsertAtTheEnd", "x.exe", "bad: %1", {"bad: x.exe"}},
    {"QuotedNameWithoutQuotes", "\"C:\\my tools\\x.exe\" a", "Bad EXE format for %1.\r\n",
     {"Bad EXE format for C:\\my tools\\x.exe."}},
    {"NameNeverExpandedAgain", "%1%s.exe", "Bad %1.\r\n", {"Bad %1%s.exe."}},
    // The name is cut to a box line; the words are wrapped as any others,
    // at the first space from their middle on, and here there is none.
    {"LongNameCut", k80 + ".exe", "Bad EXE format for %1.\r\n",
     {"Bad EXE format for " + k80.substr(0, 61) + "...."}},
    {"LongNameCutAndWrapped", k80 + ".exe", "%1 is not a valid Win32 application.\r\n",
     {k80.substr(0, 61) + "...", "is not a valid Win32 application."}},
};

class InsertTest : public BoxFixture, public ::testing::WithParamInterface<InsertCase> {
 protected:
  void SetUp() override { Prepare(Family::NT); }
};

TEST_P(InsertTest, NameStandsForTheFirstInsert) {
  const InsertCase& c = GetParam();
  ASSERT_NE(farhost::PatchImport(host.module(), "KERNEL32.dll", "FormatMessageA",
                                 reinterpret_cast<void*>(&LongSystemText)),
            nullptr);
  g_text = c.words;
  farhost::MessageShowing box = OneBox(c.command);
  ASSERT_GE(box.items.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(box.items.begin() + 2, box.items.end() - 1), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Words, InsertTest, ::testing::ValuesIn(kInsertCases),
                         [](const ::testing::TestParamInfo<InsertCase>& info) { return info.param.name; });

// A language file whose label holds conversions: shown as it stands.
class LabelFileTest : public ModuleTest {
 protected:
  std::string folder;

  void TearDown() override {
    ModuleTest::TearDown();
    DeleteFileA((folder + "Vantrel.dll").c_str());
    DeleteFileA((folder + "VantrelEng.lng").c_str());
    RemoveDirectoryA(folder.c_str());
  }
};

TEST_F(LabelFileTest, LabelIsNeverTakenAsAFormat) {
  folder = TempFolder() + "vtest_label_" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  ASSERT_TRUE(
      CopyFileA(farhost::Host::DefaultDllPath().c_str(), (folder + "Vantrel.dll").c_str(), FALSE));
  std::string lng = ReadBytes(ExeFolder() + "\\Vantrel\\VantrelEng.lng");
  size_t label = lng.find("\"Cannot start:\"");
  ASSERT_NE(label, std::string::npos);
  lng.replace(label, 15, "\"Can%s%n%d not %1 start:\"");
  std::ofstream(folder + "VantrelEng.lng", std::ios::binary) << lng;
  farhost::RemoveSyscallHooks();
  host.beforeStartup = [](HMODULE m) { ASSERT_TRUE(farhost::InstallSyscallHooks(m)); };
  ASSERT_TRUE(host.Load(folder + "Vantrel.dll")) << host.lastError;
  host.editor.SetTextFromString(kText);

  RunBounded("nosuchprog", 60000);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].items,
            (std::vector<std::string>{"Vantrel", "Can%s%n%d not %1 start: nosuchprog",
                                      "File not found.", "OK"}));
}

// ---- 2. exit codes that are Windows status codes

using StatusCodeTest = FailureBoxTest;

std::string ExitLine(DWORD code) { return "Exit code: " + std::to_string(code); }

// The box of a command that ends with `code` having written "oops" to its
// error output, with the status line when there is one.
std::vector<std::string> OopsBox(DWORD code, const std::string& status) {
  std::vector<std::string> items{"Vantrel", ExitLine(code)};
  if (!status.empty()) items.push_back(status);
  for (const char* rest : {"", "oops", "OK"}) items.push_back(rest);
  return items;
}

std::string OopsCommand(DWORD code) { return Vfilter("eprint oops exit " + HexCode(code)); }

// The real system's words, whatever they are (Wine's ntdll has none: the
// code alone).
TEST_P(StatusCodeTest, AccessViolationAndMissingDllGetTheSystemsWords) {
  for (DWORD code : {0xC0000005u, 0xC0000135u}) {
    SCOPED_TRACE(HexCode(code));
    state = CaptureState();  // after the trace, which makes handles of its own at first
    host.messages.clear();
    farhost::MessageShowing box = OneBox(OopsCommand(code));
    EXPECT_EQ(box.items, OopsBox(code, StatusLine(code)));
    EXPECT_EQ(box.items[2].substr(0, 10), HexCode(code));
    EXPECT_EQ(box.flags, (DWORD)(FMSG_WARNING | FMSG_LEFTALIGN));
    EXPECT_EQ(box.helpTopic, "Vantrel");
    printf("%s: \"%s\"\n", HexCode(code).c_str(), box.items[2].c_str());
  }
}

// Windows's words, through the stand-in for ntdll's message table: the code,
// a space and the words on one line, inserts as they stand, cut to 64 bytes.
TEST_P(StatusCodeTest, LineShowsTheCodeAndTheWordsOnOneLineCutToTheBox) {
  ASSERT_TRUE(NtdllTextStandIn::Install(host.module()));
  NtdllTextStandIn::texts = {{0xC0000005, kAccessViolationText},
                             {0xC0000135, kDllNotFoundText},
                             {0xC0000001, "Short one.\r\n"},
                             {0xC0000002, "\r\nFirst\r\n\r\nsecond \r\nthird\r\n"}};
  const std::vector<std::pair<DWORD, std::string>> lines{
      {0xC0000005, "0xC0000005 The instruction at 0x%p referenced memory at 0x%p...."},
      {0xC0000135, "0xC0000135 {Unable To Locate Component} This application has ..."},
      {0xC0000001, "0xC0000001 Short one."},
      {0xC0000002, "0xC0000002 First second third"}};
  for (const auto& line : lines) {
    SCOPED_TRACE(line.second);
    state = CaptureState();  // after the trace, which makes handles of its own at first
    host.messages.clear();
    NtdllTextStandIn::handedOut.clear();
    farhost::MessageShowing box = OneBox(OopsCommand(line.first));
    EXPECT_EQ(box.items, OopsBox(line.first, line.second));
    EXPECT_EQ(line.second, StatusLine(line.first, NtdllTextStandIn::texts[line.first]));
    EXPECT_EQ(NtdllTextStandIn::handedOut.size(), 1u);
  }
  // ntdll's table alone, inserts never expanded, the text in a buffer of
  // the system's.
  EXPECT_EQ(NtdllTextStandIn::flags, (DWORD)(FORMAT_MESSAGE_FROM_HMODULE |
                                             FORMAT_MESSAGE_IGNORE_INSERTS |
                                             FORMAT_MESSAGE_ALLOCATE_BUFFER));
  EXPECT_EQ(CallCount("LocalFree"), 4);
  // ntdll is looked up, never loaded.
  EXPECT_EQ(CallCount("GetModuleHandleA"), GetParam() == Family::NT ? 8 : 4);
}

// The words are turned into the OEM code page, as all the box's text.
TEST_P(StatusCodeTest, WordsAreShownInTheOemCodePage) {
  ASSERT_TRUE(NtdllTextStandIn::Install(host.module()));
  std::string ansi = "Caf\xe9 \xc0 la cr\xe8me.";
  NtdllTextStandIn::texts = {{0xC0000003, ansi}};
  std::string oem = ansi;
  CharToOemA(&oem[0], &oem[0]);
  EXPECT_EQ(OneBox(OopsCommand(0xC0000003)).items,
            OopsBox(0xC0000003, "0xC0000003 " + oem));
}

TEST_P(StatusCodeTest, CodeWithNoWordsShowsTheCodeAlone) {
  EXPECT_EQ(OneBox(OopsCommand(0xC0FFEE01)).items, OopsBox(0xC0FFEE01, "0xC0FFEE01"));
}

TEST_P(StatusCodeTest, FirstAndLastCodesOfTheRangeGetTheLine) {
  for (DWORD code : {0xC0000000u, 0xFFFFFFFFu}) {
    host.messages.clear();
    EXPECT_EQ(OneBox(OopsCommand(code)).items, OopsBox(code, StatusLine(code)));
  }
}

// Below 0xC0000000 the box is the one it always was, and ntdll is not asked.
TEST_P(StatusCodeTest, CodeJustBelowTheRangeGetsNoLine) {
  ASSERT_TRUE(NtdllTextStandIn::Install(host.module()));
  NtdllTextStandIn::texts = {{0xBFFFFFFF, "Not to be shown.\r\n"}};
  for (DWORD code : {0xBFFFFFFFu, 0x80000003u, 1u}) {
    host.messages.clear();
    EXPECT_EQ(OneBox(OopsCommand(code)).items, OopsBox(code, ""));
  }
  EXPECT_EQ(NtdllTextStandIn::calls, 0);
  EXPECT_EQ(CallCount("FormatMessageA"), 0);
}

// The line is one item more: the eight error rows and the dots stay.
TEST_P(StatusCodeTest, ErrorRowsAndDotsStayBelowTheLine) {
  farhost::MessageShowing box =
      OneBox(Vfilter("eprint \"e1\\r\\ne2\\r\\ne3\\r\\ne4\\r\\ne5\\r\\ne6\\r\\ne7\\r\\ne8\\r\\ne9\\r\\ne10\" "
                     "exit 0xC0000409"));
  EXPECT_EQ(box.items, (std::vector<std::string>{"Vantrel", ExitLine(0xC0000409),
                                                 StatusLine(0xC0000409), "", "e1", "e2", "e3",
                                                 "e4", "e5", "e6", "e7", "e8",
                                                 ". . . . . . . . .", "OK"}));
  EXPECT_EQ(box.itemsNumber, 14);
}

// The decimal line comes from the language file as before.
TEST_P(StatusCodeTest, ExitCodeLineStaysInTheHostsLanguage) {
  host.language = "Russian";
  LoadModule(GetParam());
  state = CaptureState();
  farhost::MessageShowing box = OneBox(OopsCommand(0xC0FFEE01));
  ASSERT_EQ(box.items.size(), 6u);
  EXPECT_NE(box.items[1], ExitLine(0xC0FFEE01));
  EXPECT_NE(box.items[1].find(std::to_string(0xC0FFEE01u)), std::string::npos) << box.items[1];
  EXPECT_EQ(box.items[2], "0xC0FFEE01");
}

// ntdll not found, or no words from it: the code alone, one box, the
// system's buffer never asked for.
TEST_P(StatusCodeTest, FailingLookupShowsTheCodeAlone) {
  ASSERT_TRUE(NtdllTextStandIn::Install(host.module()));
  NtdllTextStandIn::texts = {{0xC0000135, kDllNotFoundText}};
  // On the NT family the job's lookup of KERNEL32 comes first.
  FailCall("GetModuleHandleA", GetParam() == Family::NT ? 2 : 1, ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(OneBox(OopsCommand(0xC0000135)).items, OopsBox(0xC0000135, "0xC0000135"));
  EXPECT_EQ(NtdllTextStandIn::calls, 0);
  EXPECT_EQ(CallCount("LocalFree"), 0);
}

TEST_P(StatusCodeTest, FailingFormatMessageShowsTheCodeAlone) {
  ASSERT_TRUE(NtdllTextStandIn::Install(host.module()));
  NtdllTextStandIn::texts = {{0xC0000135, kDllNotFoundText}};
  FailCall("FormatMessageA", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(OneBox(OopsCommand(0xC0000135)).items, OopsBox(0xC0000135, "0xC0000135"));
  EXPECT_EQ(NtdllTextStandIn::calls, 1);
  EXPECT_TRUE(NtdllTextStandIn::handedOut.empty());
  EXPECT_EQ(CallCount("LocalFree"), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, StatusCodeTest, ::testing::Values(Family::NT, Family::Win9x),
                         FamilyParamName);

// ---- 3. the standard output of a command that wrote no error output

using OutputShownTest = FailureBoxTest;

std::vector<std::string> Box(std::vector<std::string> middle) {
  middle.insert(middle.begin(), "Vantrel");
  middle.push_back("OK");
  return middle;
}

// "s1\r\ns2...\r\nsN", no break after the last.
std::string NumberedLines(int n) {
  std::string text;
  for (int i = 1; i <= n; i++) text += (i > 1 ? "\\r\\n" : "") + std::string("s") + std::to_string(i);
  return text;
}

TEST_P(OutputShownTest, ShownUnderItsLabelWhenTheErrorOutputIsEmpty) {
  EXPECT_EQ(OneBox(Vfilter("drain print \"Invalid switch - /q\\r\\nUsage: tool [/a]\" exit 1")).items,
            Box({"Exit code: 1", "", "Standard output:", "Invalid switch - /q", "Usage: tool [/a]"}));
}

TEST_P(OutputShownTest, NotShownWhenTheErrorOutputHasLines) {
  EXPECT_EQ(OneBox(Vfilter("print \"out 1\\r\\nout 2\" eprint \"err\" exit 2")).items,
            Box({"Exit code: 2", "", "err"}));
  // Error output of nothing but a line break is error output too.
  host.messages.clear();
  farhost::MessageShowing box = OneBox(Vfilter("print out eprint \"\\r\\n\" exit 2"));
  ASSERT_GE(box.items.size(), 5u);
  EXPECT_EQ(box.items[3], "");
  EXPECT_EQ(std::count(box.items.begin(), box.items.end(), "Standard output:"), 0);
  EXPECT_EQ(std::count(box.items.begin(), box.items.end(), "out"), 0);
}

TEST_P(OutputShownTest, NothingToShowAtAll) {
  EXPECT_EQ(OneBox(Vfilter("exit 1")).items, Box({"Exit code: 1", ""}));
}

// No output and an error pipe that cannot be looked at: there may be a
// complaint in it, so the empty output does not take the block's place.
TEST_P(OutputShownTest, ErrorPipeThatCannotBeLookedAtKeepsTheText) {
  FailCall("PeekNamedPipe", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(OneBox(Vfilter("exit 0")).items, Box({"Exit code: 0", ""}));
  // Looked at, it holds the complaint, which is shown.
  host.messages.clear();
  FailCall("PeekNamedPipe", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(OneBox(Vfilter("eprint \"bad input\" exit 0")).items,
            Box({"Exit code: 0", "", "bad input"}));
}

TEST_P(OutputShownTest, EightLinesAtMostThenTheDots) {
  EXPECT_EQ(OneBox(Vfilter("print \"" + NumberedLines(8) + "\" exit 3")).items,
            Box({"Exit code: 3", "", "Standard output:", "s1", "s2", "s3", "s4", "s5", "s6", "s7",
                 "s8"}));
  for (int n : {9, 12}) {
    host.messages.clear();
    farhost::MessageShowing box = OneBox(Vfilter("print \"" + NumberedLines(n) + "\" exit 3"));
    EXPECT_EQ(box.items, Box({"Exit code: 3", "", "Standard output:", "s1", "s2", "s3", "s4", "s5",
                              "s6", "s7", "s8", ". . . . . . . . ."}));
    EXPECT_EQ(box.itemsNumber, 14);
  }
}

// Lines with every break there is, and a huge one: a row keeps its first
// 511 bytes.
TEST_P(OutputShownTest, RowsAreTheReadersLinesCutTo511Bytes) {
  EXPECT_EQ(OneBox(Vfilter("print \"a\\rb\\nc\\r\\nd\" exit 1")).items,
            Box({"Exit code: 1", "", "Standard output:", "a", "b", "c", "d"}));
  host.messages.clear();
  EXPECT_EQ(Brief(OneBox(Vfilter("longline 200000 print \"\\r\\nnext\" exit 1")).items),
            Brief(Box({"Exit code: 1", "", "Standard output:", std::string(511, 'y'), "next"})));
}

TEST_P(OutputShownTest, TogetherWithAStatusCode) {
  EXPECT_EQ(OneBox(Vfilter("print usage exit 0xC0000135")).items,
            Box({ExitLine(0xC0000135), StatusLine(0xC0000135), "", "Standard output:", "usage"}));
}

// No output file: the command would write to the host's own output (the
// null device here), so it is not started and there is no report.
TEST_P(OutputShownTest, NoReportWithoutTheOutputFile) {
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  SetStdHandle(STD_OUTPUT_HANDLE, nul);
  state = CaptureState();
  FailCall("GetTempFileNameA", 1, ERROR_ACCESS_DENIED);
  Run(Vfilter("print usage exit 1"));
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(nul);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].items,
            Box({BoxLine("Cannot create a temporary file in", TempFolder()), "Access denied."}));
  EXPECT_EQ(host.editor.Joined(), before);
}

// A read of the output file that fails: no box for it, and the rows read
// before it are shown.
TEST_P(OutputShownTest, FirstReadFailingShowsNoRows) {
  FailCall("ReadFile", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(OneBox(Vfilter("print usage exit 1")).items, Box({"Exit code: 1", ""}));
  EXPECT_GE(CallCount("ReadFile"), 1);
}

// The first read brings the first 64 KB of the output file: two lines and
// the start of a third that needs the second read, which fails.
TEST_P(OutputShownTest, LaterReadFailingShowsTheRowsReadBeforeIt) {
  FailCall("ReadFile", 2, ERROR_ACCESS_DENIED);
  EXPECT_EQ(OneBox(Vfilter("print \"a\\r\\nb\\r\\n\" longline 100000 print \"\\r\\nc\" exit 1")).items,
            Box({"Exit code: 1", "", "Standard output:", "a", "b"}));
  EXPECT_GE(CallCount("ReadFile"), 2);
}

INSTANTIATE_TEST_SUITE_P(Families, OutputShownTest, ::testing::Values(Family::NT, Family::Win9x),
                         FamilyParamName);

}  // namespace
}  // namespace vtest

namespace vtest {
namespace {

// A command that exits with 0, writes nothing to its standard output and
// complains on its error output has failed: the text stays and the box
// shows the complaint. With no error output either, the block goes (a
// search with no match).
struct ComplaintCase {
  const char* name;
  std::string command;               // a vfilter command, or a real program's when real
  bool real;
  std::vector<std::string> between;  // the box's rows; empty: no box, the block removed
};

const ComplaintCase kComplaintCases[] = {
    {"Vfilter", "readn 12 eprint \"cannot parse input\\r\\n\"", false, {"cannot parse input"}},
    // "Не разобрать" in the OEM code page 866.
    {"Cyrillic", "readn 12 eprint \"\\x8D\\xA5 \\xE0\\xA0\\xA7\\xAE\\xA1\\xE0\\xA0\\xE2\\xEC\"",
     false, {"\x8D\xA5 \xE0\xA0\xA7\xAE\xA1\xE0\xA0\xE2\xEC"}},
    {"CmdEcho", "cmd /c echo oops 1>&2", true, {"oops "}},
    {"NoComplaint", "readn 12", false, {}},
};

using ComplaintTest = CaseFamilyTest<ComplaintCase>;

TEST_P(ComplaintTest, NoOutputButErrorOutputShowsTheBox) {
  const ComplaintCase& c = std::get<0>(GetParam());
  host.editor.SetTextFromString("alpha\r\nbravo\r\ncharlie");
  host.editor.MarkStream(0, 0, 2, 0);
  std::string before = host.editor.Joined();
  ProcessState state = CaptureState();
  RunBounded(c.real ? c.command : Vfilter(c.command), 60000);
  if (c.between.empty()) {
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.editor.Joined(), "charlie");
  } else {
    ASSERT_EQ(host.messages.size(), 1u);
    std::vector<std::string> expected{"Vantrel", "Exit code: 0", ""};
    expected.insert(expected.end(), c.between.begin(), c.between.end());
    expected.push_back("OK");
    EXPECT_EQ(host.messages[0].items, expected);
    EXPECT_EQ(host.editor.Joined(), before);
    EXPECT_EQ(host.editor.blockType(), BTYPE_STREAM);
  }
  ExpectStateRestored(state);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComplaintTest,
    ::testing::Combine(::testing::ValuesIn(kComplaintCases),
                       ::testing::Values(Family::NT, Family::Win9x)),
    CaseFamilyName());

}  // namespace
}  // namespace vtest
