// Input the module does not expect: odd bytes in the command's output and
// error output, huge lines, command lines at and past the dialog's limit,
// programs that cannot run, and a language file whose exit-code format is
// broken. Each gives what the behaviour says or a clear box; a failure
// never changes the text.
#include <cstring>

#include "module_fixture.h"

namespace vtest {
namespace {

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

std::string Range(int from, int to, const std::string& except = "") {
  std::string s;
  for (int b = from; b <= to; b++)
    if (except.find((char)b) == std::string::npos) s += (char)b;
  return s;
}

class BadInputBase : public ModuleTest {
 protected:
  void Start(Family family) { LoadModule(family); }

  // A file in the private folder holding `bytes`, for the file and efile verbs.
  std::string DataFile(const std::string& bytes) {
    std::string path = temp.folder() + "data.bin";
    WriteBytes(path, bytes);
    return path;
  }
};

class BadInputTest : public BadInputBase, public ::testing::WithParamInterface<Family> {
 protected:
  void SetUp() override { Start(GetParam()); }
};

// ---- bytes of every kind, as output and as error output

struct BytesCase {
  const char* name;
  std::string data;
  std::vector<std::string> lines;
};

const BytesCase kBytesCases[] = {
    {"HighBytes", Range(0x80, 0xFF) + "\r\n" + Range(0x01, 0x7F, "\r\n"),
     {Range(0x80, 0xFF), Range(0x01, 0x7F, "\r\n")}},
    {"CrAlone", "one\rtwo\rthree", {"one", "two", "three"}},
    {"LfCrIsTwoBreaks", "one\n\rtwo", {"one", "", "two"}},
    {"NulEndsTheLineAndTheRestFollows", std::string("ab\0cd\r\nef", 9), {"ab", "cd", "ef"}},
    {"NulAsTheLastByte", std::string("ab\0", 3), {"ab"}},
    {"HighBytesAroundBreaks", "\xff\r\xfe\n\x80\r\n\x81", {"\xff", "\xfe", "\x80", "\x81"}},
};

class BytesTest : public BadInputBase,
                  public ::testing::WithParamInterface<std::tuple<BytesCase, Family>> {
 protected:
  void SetUp() override { Start(std::get<1>(GetParam())); }
};

TEST_P(BytesTest, OutputLandsInTheLinesByteForByte) {
  const BytesCase& c = std::get<0>(GetParam());
  host.editor.SetTextFromString("top\r\nbottom");
  host.editor.curLine = 1;
  ProcessState state = CaptureState();

  RunBounded(Vfilter("file \"" + DataFile(c.data) + "\""), 60000);

  std::vector<std::string> expected{"top"};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  expected.push_back("bottom");
  EXPECT_EQ(LineTexts(), expected);
  EXPECT_TRUE(host.messages.empty());
  ExpectStateRestored(state);
}

TEST_P(BytesTest, ErrorOutputLandsInTheBoxByteForByte) {
  const BytesCase& c = std::get<0>(GetParam());
  host.editor.SetTextFromString("top\r\nbottom");
  host.editor.MarkStream(0, 0, 1, 3);
  std::string before = host.editor.Joined();
  ProcessState state = CaptureState();

  RunBounded(Vfilter("efile \"" + DataFile(c.data) + "\" exit 2"), 60000);

  ASSERT_EQ(host.messages.size(), 1u);
  std::vector<std::string> expected{"Vantrel", "Exit code: 2", ""};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  expected.push_back("OK");
  EXPECT_EQ(host.messages[0].items, expected);
  EXPECT_EQ(host.editor.Joined(), before);
  EXPECT_EQ(host.editor.blockType(), BTYPE_STREAM);
  ExpectStateRestored(state);
}

INSTANTIATE_TEST_SUITE_P(Cases, BytesTest,
                         ::testing::Combine(::testing::ValuesIn(kBytesCases),
                                            ::testing::Values(Family::NT, Family::Win9x)),
                         CaseFamilyName());

// ---- huge lines

TEST_P(BadInputTest, TwentyMegabyteOutputLineArrivesWhole) {
  host.editor.record = false;
  host.editor.SetTextFromString("top\r\nbottom");
  host.editor.curLine = 1;
  RunBounded(Vfilter("longline 20971520 print \"\\r\\nnext\""), 300000);
  ASSERT_EQ(host.editor.LineCount(), 4);
  EXPECT_EQ(Brief({host.editor.Line(1).text}), Brief({std::string(20971520, 'y')}));
  EXPECT_EQ(host.editor.Line(2).text, "next");
  EXPECT_EQ(host.editor.Line(3).text, "bottom");
  EXPECT_TRUE(host.messages.empty());
}

// An editor line of more than a megabyte, with every byte value but the
// line breaks, is fed exactly, whole and as part of a block.
TEST_P(BadInputTest, MegabyteEditorLineIsFedExactly) {
  std::string pattern = Range(0x00, 0xFF, "\r\n");
  std::string longLine;
  while (longLine.size() < 1536 * 1024) longLine += pattern;
  std::vector<farhost::EditorLine> lines(3);
  lines[0].text = "first";
  lines[1].text = longLine;
  lines[2].text = "last";
  for (auto& l : lines) l.eol = "\r\n";
  lines[2].eol = "";
  std::string fed = ScratchFile("fed");

  host.editor.SetText(lines);
  RunBounded(Vfilter("record \"" + fed + "\""), 120000, 1);
  EXPECT_TRUE(ReadBytes(fed) == "first\r\n" + longLine + "\r\nlast") << ReadBytes(fed).size();

  host.editor.SetText(lines);
  host.editor.MarkStream(1, 1000, 2, 2);
  RunBounded(Vfilter("record \"" + fed + "\""), 120000);
  EXPECT_TRUE(ReadBytes(fed) == longLine.substr(1000) + "\r\nla\r\n") << ReadBytes(fed).size();
  EXPECT_TRUE(host.messages.empty());
  DeleteFileA(fed.c_str());
}

// ---- blocks at the edges

TEST_P(BadInputTest, EmptyOutputRemovesTheBlock) {
  host.editor.SetTextFromString("alpha\r\nbravo charlie\r\ndelta\r\necho");
  host.editor.MarkStream(1, 6, 3, 0);
  RunBounded(Vfilter("drain"), 60000);
  EXPECT_EQ(LineTexts(), (std::vector<std::string>{"alpha", "bravo ", "echo"}));

  host.editor.SetTextFromString("abcdef\r\nab\r\nabcdef");
  host.editor.MarkColumn(0, 2, 1, 4);
  RunBounded(Vfilter("drain"), 60000);
  EXPECT_EQ(LineTexts(), (std::vector<std::string>{"aef", "a", "aef"}));
  EXPECT_TRUE(host.messages.empty());
}

TEST_P(BadInputTest, BlockReachingTheTextsLastLine) {
  host.editor.SetTextFromString("alpha\r\nbravo charlie\r\ndelta");
  host.editor.MarkStream(1, 6, 2, 3);
  RunBounded(Vfilter("upper"), 60000);
  EXPECT_EQ(LineTexts(), (std::vector<std::string>{"alpha", "bravo CHARLIE", "DELta"}));

  // Output that runs past the text's end is appended after its last line.
  host.editor.SetTextFromString("alpha\r\nbravo charlie\r\ndelta");
  host.editor.MarkStream(1, 6, 2, 3);
  RunBounded(Vfilter("drain print \"X\\r\\nY\\r\\nZ\""), 60000);
  EXPECT_EQ(LineTexts(), (std::vector<std::string>{"alpha", "bravo X", "Yta", "Z"}));
  EXPECT_TRUE(host.messages.empty());
}

// ---- command lines

// The command field holds 511 bytes: a command line of exactly that length
// runs whole, and a longer answer is cut to it by the host.
TEST_P(BadInputTest, CommandLineOfTheFieldsFullLength) {
  host.editor.SetTextFromString("top");
  std::string prefix = Vfilter("print ");
  ASSERT_LT(prefix.size(), 400u);
  std::string text(511 - prefix.size(), 'z');
  RunBounded(prefix + text, 60000);
  EXPECT_EQ(LineTexts(), (std::vector<std::string>{text, "top"}));

  host.editor.SetTextFromString("top");
  RunBounded(prefix + text + "tail that does not fit", 60000);
  EXPECT_EQ(LineTexts(), (std::vector<std::string>{text, "top"}));
  EXPECT_TRUE(host.messages.empty());
}

struct UnstartableCase {
  const char* name;
  std::string command;  // "<bad>" stands for the text file named bad.exe
  DWORD error;          // the system's code for the failed start
  std::string program;  // the program the box names; "" none ("<bad>": bad.exe)
};

class UnstartableTest : public BadInputBase,
                        public ::testing::WithParamInterface<std::tuple<UnstartableCase, Family>> {
 protected:
  void SetUp() override { Start(std::get<1>(GetParam())); }
};

// A command that cannot be started: one proper box with the system's words
// under the line that names the program, if there is one, the text and the
// block as they were, nothing left behind.
TEST_P(UnstartableTest, OneBoxAndNothingChanged) {
  const UnstartableCase& c = std::get<0>(GetParam());
  std::string command = c.command;
  std::string program = c.program;
  if (command == "<bad>") {
    std::string bad = temp.folder() + "bad.exe";
    WriteBytes(bad, "this is a text file, not a program\r\n");
    command = "\"" + bad + "\" arguments";
    program = bad;
  }
  host.editor.SetTextFromString("alpha\r\nbravo charlie\r\ndelta");
  host.editor.MarkStream(1, 6, 2, 3);
  std::string before = host.editor.Joined();
  ProcessState state = CaptureState();

  RunBounded(command, 60000);

  ASSERT_EQ(host.messages.size(), 1u);
  const farhost::MessageShowing& box = host.messages[0];
  ExpectProperBox(box);
  EXPECT_EQ(box.helpTopic, "Errors");
  std::vector<std::string> expected{"Vantrel"};
  std::string words = SystemText(c.error);
  if (!program.empty()) {
    expected.push_back(BoxLine("Cannot start:", program));
    // The name stands where the system's words hold "%1".
    const std::string name = BoxLine("", program);
    for (size_t at = words.find("%1"); at != std::string::npos; at = words.find("%1", at + name.size()))
      words.replace(at, 2, name);
  }
  expected.push_back(words);
  expected.push_back("OK");
  EXPECT_EQ(box.items, expected);
  EXPECT_EQ(host.editor.Joined(), before);
  EXPECT_EQ(host.editor.blockType(), BTYPE_STREAM);
  ExpectStateRestored(state);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UnstartableTest,
    ::testing::Combine(
        ::testing::Values(UnstartableCase{"EmptyCommandLine", "", ERROR_FILE_NOT_FOUND, ""},
                          UnstartableCase{"OnlySpaces", "   ", ERROR_FILE_NOT_FOUND, ""},
                          UnstartableCase{"NotAWindowsProgram", "<bad>", ERROR_BAD_EXE_FORMAT,
                                          "<bad>"},
                          UnstartableCase{"UnclosedQuote", "\"no-such-program",
                                          ERROR_FILE_NOT_FOUND, "no-such-program"}),
        ::testing::Values(Family::NT, Family::Win9x)),
    CaseFamilyName());

INSTANTIATE_TEST_SUITE_P(Families, BadInputTest, ::testing::Values(Family::NT, Family::Win9x),
                         FamilyParamName);

// ---- the exit-code format from the language file

struct FormatCase {
  const char* name;
  const char* format;    // message 6 as the language file holds it
  std::string line;      // the exit-code line for exit code 3
};

// A module loaded from a folder of its own, beside a language file whose
// message 6 is the case's.
class ExitCodeFormatTest : public ModuleTest, public ::testing::WithParamInterface<FormatCase> {
 protected:
  std::string folder;

  void SetUp() override {
    folder = TempFolder() + "vtest_lng_" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileA(farhost::Host::DefaultDllPath().c_str(), (folder + "Vantrel.dll").c_str(),
                          FALSE));
    std::string lng = ReadBytes(ExeFolder() + "\\Vantrel\\VantrelEng.lng");
    size_t last = lng.rfind("\"Exit code");
    ASSERT_NE(last, std::string::npos);
    lng = lng.substr(0, last) + "\"" + GetParam().format + "\"\r\n";
    std::ofstream(folder + "VantrelEng.lng", std::ios::binary) << lng;

    farhost::RemoveSyscallHooks();
    host.beforeStartup = [](HMODULE m) { ASSERT_TRUE(farhost::InstallSyscallHooks(m)); };
    ASSERT_TRUE(host.Load(folder + "Vantrel.dll")) << host.lastError;
    ASSERT_EQ(host.Messages().size(), 7u);
    ASSERT_EQ(host.Messages()[6], GetParam().format);
  }

  void TearDown() override {
    ModuleTest::TearDown();
    DeleteFileA((folder + "Vantrel.dll").c_str());
    DeleteFileA((folder + "VantrelEng.lng").c_str());
    RemoveDirectoryA(folder.c_str());
  }
};

TEST_P(ExitCodeFormatTest, BoxHoldsASafeLineOfAtMost39Characters) {
  host.editor.SetTextFromString("text");
  RunBounded(Vfilter("eprint oops exit 3"), 60000);
  ASSERT_EQ(host.messages.size(), 1u);
  const farhost::MessageShowing& box = host.messages[0];
  EXPECT_FALSE(box.nullItem);
  EXPECT_EQ(box.items, (std::vector<std::string>{"Vantrel", GetParam().line, "", "oops", "OK"}));
  EXPECT_LE(box.items[1].size(), 39u);
  EXPECT_EQ(host.editor.Joined(), "text");
}

const std::string kFallback = "Exit code 3";

INSTANTIATE_TEST_SUITE_P(
    Formats, ExitCodeFormatTest,
    ::testing::Values(
        FormatCase{"Usual", "Exit code: %lu", "Exit code: 3"},
        FormatCase{"Hexadecimal", "Code 0x%08lX", "Code 0x00000003"},
        FormatCase{"SignedAndPercent", "%d%% of nothing", "3% of nothing"},
        FormatCase{"StringConversion", "Exit code: %s", kFallback},
        FormatCase{"TwoConversions", "%lu and %lu", kFallback},
        FormatCase{"NoConversionWouldHideTheCode", "Failed", kFallback},
        FormatCase{"UnfinishedConversion", "Exit code %", kFallback},
        FormatCase{"UnknownConversion", "Exit code %q", kFallback},
        FormatCase{"CharacterConversion", "Exit code %c", kFallback},
        FormatCase{"WidthTooLarge", "%1000lu", kFallback},
        FormatCase{"WideLineIsCut", "%-60lu|", "3" + std::string(38, ' ')},
        FormatCase{"LongTextIsCut", "The filter command ended with exit code %lu",
                   std::string("The filter command ended with exit code 3").substr(0, 39)}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vtest
