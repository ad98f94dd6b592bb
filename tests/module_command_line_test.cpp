// The edited file's name in the command line: !.!, !\, !: and !! are put in
// before the start, on both families; the dialog and its history keep what
// was typed; a line grown past what the system starts is refused with a box.
#include "module_fixture.h"
#include "code_pages.h"

namespace vtest {
namespace {

// Records the command lines the module starts. With `refuse` the start
// fails as for a program that is not there, so no process is made.
struct StartRecorder {
  static inline void* prev = nullptr;
  static inline std::vector<std::string> lines;
  static inline bool refuse = true;

  static bool Install(HMODULE module, bool refuseStarts) {
    lines.clear();
    refuse = refuseStarts;
    prev = farhost::PatchImport(module, "KERNEL32.dll", "CreateProcessA",
                                reinterpret_cast<void*>(&Start));
    return prev != nullptr;
  }

  static BOOL WINAPI Start(LPCSTR app, LPSTR cmd, LPSECURITY_ATTRIBUTES psa,
                           LPSECURITY_ATTRIBUTES tsa, BOOL inherit, DWORD flags, LPVOID env,
                           LPCSTR dir, LPSTARTUPINFOA si, LPPROCESS_INFORMATION pi) {
    lines.push_back(cmd ? cmd : "");
    if (refuse) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    return reinterpret_cast<decltype(&CreateProcessA)>(prev)(app, cmd, psa, tsa, inherit, flags,
                                                             env, dir, si, pi);
  }
};

// Cyrillic in the OEM code page 866, as FAR hands it out and the dialog holds it.
#define DOCUMENTS "\x84\xAE\xAA\xE3\xAC\xA5\xAD\xE2\xEB"  // Документы
#define REPORT "\xAE\xE2\xE7\xF1\xE2"                     // отчёт
#define FORMAT "\xE4\xAE\xE0\xAC\xA0\xE2"                 // формат

// The command line as the system reads it: OEM converted to ANSI, as the
// module converts it before the start.
std::string AnsiOf(const std::string& oem) {
  if (oem.empty()) return oem;
  std::wstring wide(oem.size(), L'\0');
  int n = MultiByteToWideChar(CP_OEMCP, 0, oem.data(), (int)oem.size(), &wide[0], (int)wide.size());
  wide.resize(n);
  int m = WideCharToMultiByte(CP_ACP, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string ansi(m, '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), n, &ansi[0], m, nullptr, nullptr);
  return ansi;
}

struct Replacement {
  const char* name;
  const char* fileName;
  const char* typed;
  const char* started;  // in OEM, as typed
  // What a program gets under the Russian locale (ANSI 1251), where set.
  const char* russianAnsi = nullptr;
};

const Replacement kReplacements[] = {
    {"PathWithSpacesInQuotes", "C:\\My Documents\\notes.txt", "fmt \"!\\!.!\"",
     "fmt \"C:\\My Documents\\notes.txt\""},
    {"NameWithoutExtension", "C:\\src\\Makefile", "fmt --name=!.! --in=!\\",
     "fmt --name=Makefile --in=C:\\src\\"},
    {"NameWithTwoDots", "D:\\web\\app.test.js", "prettier --stdin-filepath !\\!.!",
     "prettier --stdin-filepath D:\\web\\app.test.js"},
    {"FileAtTheDrivesRoot", "C:\\boot.ini", "fmt !\\ !: !.!", "fmt C:\\ C: boot.ini"},
    {"DriveOfAFolder", "e:\\deep\\er\\x.c", "cd !:", "cd e:"},
    {"BangsNextToTheName", "C:\\a\\b.txt", "echo !!!.! !.!!! !!.! !!!!", "echo !b.txt b.txt! !.! !!"},
    {"LoneBangAtTheEnd", "C:\\a\\b.txt", "echo hi!", "echo hi!"},
    {"OtherBangsStay", "C:\\a\\b.txt", "echo !x !. !.x !", "echo !x !. !.x !"},
    {"NoSequenceStartsAsTyped", "C:\\a\\b.txt", "sort /r \"C:\\x y\\z\"", "sort /r \"C:\\x y\\z\""},
    {"NetworkShare", "\\\\srv\\share\\dir\\f.txt", "fmt !: !\\!.!",
     "fmt \\\\srv\\share \\\\srv\\share\\dir\\f.txt"},
    {"CyrillicName", "C:\\" DOCUMENTS "\\" REPORT ".txt", FORMAT " \"!\\!.!\" !.!",
     FORMAT " \"C:\\" DOCUMENTS "\\" REPORT ".txt\" " REPORT ".txt",
     "\xF4\xEE\xF0\xEC\xE0\xF2 \"C:\\\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB\\\xEE\xF2\xF7\xB8\xF2.txt\" "
     "\xEE\xF2\xF7\xB8\xF2.txt"},
};

class CommandLineTest
    : public ModuleTest,
      public ::testing::WithParamInterface<std::tuple<Family, Replacement>> {};

TEST_P(CommandLineTest, SequencesAreReplacedAndTheDialogKeepsThem) {
  const Replacement& r = std::get<1>(GetParam());
  LoadModule(std::get<0>(GetParam()));
  ASSERT_TRUE(StartRecorder::Install(host.module(), true));
  host.editor.SetTextFromString("one\r\ntwo");
  host.editor.fileName = r.fileName;
  Run(r.typed);
  Run(r.typed);

  // The replacement comes first, then the whole line is converted to ANSI.
  ASSERT_EQ(StartRecorder::lines.size(), 2u);
  EXPECT_EQ(StartRecorder::lines[0], AnsiOf(r.started));
  EXPECT_EQ(StartRecorder::lines[1], AnsiOf(r.started));
  if (RussianRun() && r.russianAnsi) EXPECT_EQ(StartRecorder::lines[0], r.russianAnsi);
  // The dialog and the history hold the sequences, for the next file.
  ASSERT_EQ(host.dialogs.size(), 2u);
  EXPECT_STREQ(host.dialogs[1].items[2].Data, r.typed);
  EXPECT_EQ(host.histories["Vantrel"].front(), r.typed);
  EXPECT_EQ(host.editor.Joined(), "one\r\ntwo");
}

std::string ReplacementName(
    const ::testing::TestParamInfo<std::tuple<Family, Replacement>>& info) {
  return std::string(FamilyName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineTest,
                         ::testing::Combine(::testing::Values(Family::NT, Family::Win9x),
                                            ::testing::ValuesIn(kReplacements)),
                         ReplacementName);

// ---- a name with no folder: the current folder, in OEM characters

class CurrentFolderTest : public ModuleTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::string saved_, folder_;
  void SetUp() override {
    char cwd[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, cwd);
    saved_ = cwd;
    // A folder name beyond ASCII, whose bytes differ between the ANSI and
    // the OEM code page.
    folder_ = temp.folder() + "cur\xE9\xE0";
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
  }
  void TearDown() override {
    SetFileApisToANSI();
    SetCurrentDirectoryA(saved_.c_str());
    RemoveDirectoryA(folder_.c_str());
    ModuleTest::TearDown();
  }
};

// FAR sets the file functions to OEM: the folder then comes in OEM already
// and must not be converted twice.
TEST_P(CurrentFolderTest, FolderAndDriveOfANameWithoutFolder) {
  const bool oemFileApis = GetParam();
  std::string oem(folder_.size() + 1, '\0');
  CharToOemBuffA(folder_.c_str(), &oem[0], (DWORD)folder_.size());
  oem.resize(folder_.size());

  LoadModule(Family::NT);
  ASSERT_TRUE(StartRecorder::Install(host.module(), true));
  host.editor.fileName = "notes.txt";
  if (oemFileApis) SetFileApisToOEM();
  Run("fmt \"!\\!.!\" !:");
  SetFileApisToANSI();
  ASSERT_EQ(StartRecorder::lines.size(), 1u);
  EXPECT_EQ(StartRecorder::lines[0], AnsiOf("fmt \"" + oem + "\\notes.txt\" " + oem.substr(0, 2)));
  // Made OEM once, and back to ANSI for the start: the folder as it is.
  EXPECT_EQ(StartRecorder::lines[0], "fmt \"" + folder_ + "\\notes.txt\" " + folder_.substr(0, 2));
}

INSTANTIATE_TEST_SUITE_P(FileApis, CurrentFolderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Oem" : "Ansi");
                         });

// The current folder cannot be had: a box with the system's words, and
// nothing is started. Without a sequence that needs it, it is not asked for.
class CommandLineFailureTest : public ModuleTest {};

TEST_F(CommandLineFailureTest, NoCurrentFolderStartsNothing) {
  LoadModule(Family::NT);
  ASSERT_TRUE(StartRecorder::Install(host.module(), true));
  host.editor.fileName = "notes.txt";
  farhost::FailCall("GetCurrentDirectoryA", 1, ERROR_ACCESS_DENIED);
  Run("fmt !\\!.!");
  EXPECT_TRUE(StartRecorder::lines.empty());
  ASSERT_EQ(host.messages.size(), 1u);
  ExpectProperBox(host.messages[0]);
  EXPECT_EQ(host.messages[0].items[1], SystemText(ERROR_ACCESS_DENIED));

  host.messages.clear();
  farhost::ResetCallCounts();
  Run("fmt !.!");
  EXPECT_EQ(farhost::CallCount("GetCurrentDirectoryA"), 0);
  EXPECT_EQ(StartRecorder::lines, std::vector<std::string>{"fmt notes.txt"});
}

// ---- too long for the system

struct TooLong {
  const char* name;
  Family family;
  size_t limit;  // the longest line that still starts
};

class TooLongTest : public ModuleTest, public ::testing::WithParamInterface<TooLong> {};

TEST_P(TooLongTest, ALineOverTheLimitStartsNothingAndSaysSo) {
  const TooLong& c = GetParam();
  LoadModule(c.family);
  ASSERT_TRUE(StartRecorder::Install(host.module(), true));
  host.editor.SetTextFromString("keep\r\nme");
  host.editor.MarkStream(0, 0, 1, 0);
  // "fmt " and the name repeated: the name long enough that 40 of them pass
  // the limit by far, and a single one lands exactly on it or one past it.
  const std::string typed = "fmt !.!";
  std::string name = std::string(c.limit - 4, 'n');
  host.editor.fileName = "C:\\dir\\" + name;
  Run(typed);
  ASSERT_EQ(StartRecorder::lines.size(), 1u);
  EXPECT_EQ(StartRecorder::lines[0].size(), c.limit);

  host.messages.clear();
  host.editor.fileName += "n";
  Run(typed);
  host.editor.fileName = "C:\\dir\\" + std::string(c.limit / 8, 'm');
  std::string many;
  for (int i = 0; i < 40; i++) many += " !.!";
  Run("fmt" + many);
  EXPECT_EQ(StartRecorder::lines.size(), 1u) << "a line over the limit was started";
  ASSERT_EQ(host.messages.size(), 2u);
  for (const auto& box : host.messages) {
    ExpectProperBox(box);
    EXPECT_EQ(box.items[1], "The command line is too long to start.");
  }
  EXPECT_EQ(host.editor.Joined(), "keep\r\nme");
  // The history keeps the line as typed.
  EXPECT_EQ(host.histories["Vantrel"].back(), "fmt" + many);
}

INSTANTIATE_TEST_SUITE_P(Families, TooLongTest,
                         ::testing::Values(TooLong{"NT", Family::NT, 32767},
                                           TooLong{"Win9x", Family::Win9x, 1023}),
                         [](const ::testing::TestParamInfo<TooLong>& info) {
                           return std::string(info.param.name);
                         });

// ---- with real programs

class CommandLineRealTest : public FamilyTest {};

// Wine's cmd echoes the file's full path, and the run inserts it at the cursor.
TEST_P(CommandLineRealTest, CmdEchoInsertsTheFullPath) {
  host.editor.SetTextFromString("first\r\nlast");
  host.editor.curLine = 1;
  host.editor.fileName = "C:\\Work Files\\report.v2.txt";
  RunBounded("cmd /c echo !\\!.!", 30000);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(LineTexts(), (std::vector<std::string>{"first", "C:\\Work Files\\report.v2.txt", "last"}));
}

// A program that is not there is named as it was after the replacement.
TEST_P(CommandLineRealTest, CannotStartNamesTheReplacedProgram) {
  host.editor.SetTextFromString("text");
  host.editor.fileName = TempFolder() + "no-such-folder\\notes.txt";
  RunBounded("!\\fmt.exe !.!", 30000);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].items[1],
            BoxLine("Cannot start:", TempFolder() + "no-such-folder\\fmt.exe"));
  EXPECT_EQ(host.editor.Joined(), "text");
}

INSTANTIATE_TEST_SUITE_P(Families, CommandLineRealTest,
                         ::testing::Values(Family::NT, Family::Win9x), FamilyParamName);

}  // namespace
}  // namespace vtest
