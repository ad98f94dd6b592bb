// Code pages: the command line reaches the program as typed, and with ANSI
// or UTF-8 chosen the command reads and writes the text in that code page.
// Every case here also runs under the Russian locale (OEM 866, ANSI 1251):
// the test command runs this program a second time with LC_ALL=ru_RU.UTF-8
// and VANTREL_RUSSIAN_RUN=1.
#include "module_fixture.h"
#include "code_pages.h"

#include <map>

namespace vtest {
namespace {

using farhost::CallCount;
using farhost::FailCall;

enum { AsIs = 0, Ansi = 1, Utf8 = 2 };

// A word beyond ASCII that both the OEM and the ANSI code page hold: Russian
// under the Russian locale, else one that 437 and 1252 share.
std::wstring Word() { return GetOEMCP() == 866 ? L"Привет" : L"Caf\u00e9"; }
std::wstring FolderWord() { return GetOEMCP() == 866 ? L"Инструменты" : L"Outils\u00e9t\u00e9"; }

std::string Oem(const std::wstring& w) { return Narrow(w, CP_OEMCP); }

// Vfilter's path with the command line typed as in FAR's dialog, in OEM.
std::string OemVfilter(const std::string& args) { return Oem(Wide(Vfilter(args), CP_ACP)); }

class CodePageTest : public ModuleTest, public ::testing::WithParamInterface<Family> {
 protected:
  void SetUp() override { LoadModule(GetParam()); }

  void RunWith(const std::string& command, int codePage, int checkBox = -1) {
    Answer(command, checkBox, codePage);
    EXPECT_EQ(host.OpenPlugin(OPEN_EDITOR, 0), -1);
    EXPECT_EQ(host.unexpectedDialogs, 0);
  }

  std::string BoxText(size_t i = 0) {
    std::string text;
    if (i < host.messages.size())
      for (const std::string& item : host.messages[i].items) text += item + "|";
    return text;
  }
};

TEST(CodePageLocale, RussianRunHasTheRussianCodePages) {
  if (!RussianRun()) GTEST_SKIP() << "the default locale's run";
  EXPECT_EQ(GetOEMCP(), 866u);
  EXPECT_EQ(GetACP(), 1251u);
}

// ---- the command line

TEST_P(CodePageTest, ProgramInAFolderNamedBeyondAsciiStarts) {
  std::wstring folder = Wide(temp.folder(), CP_ACP) + FolderWord();
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  std::wstring exe = folder + L"\\vfilter.exe";
  ASSERT_TRUE(CopyFileW(Wide(ExeFolder() + "\\vfilter.exe", CP_ACP).c_str(), exe.c_str(), FALSE));
  host.editor.SetTextFromString("a\r\nb");
  host.editor.curLine = 1;
  RunWith("\"" + Oem(exe) + "\" print ok", AsIs);
  EXPECT_EQ(host.editor.Joined(), "a\r\nok\r\nb") << BoxText();
  EXPECT_TRUE(host.messages.empty()) << BoxText();
  DeleteFileW(exe.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST_P(CodePageTest, ProgramReadsItsArgumentsAsTyped) {
  host.editor.SetTextFromString("a\r\nb");
  host.editor.curLine = 1;
  std::string command = OemVfilter("args ") + Oem(Word());
  RunWith(command, Utf8);
  std::string text = host.editor.Joined();
  // The program writes back its command line as it read it, in UTF-8;
  // the module brings it back to OEM.
  EXPECT_NE(text.find(command), std::string::npos) << text << "\n" << BoxText() << "\n" << command;
  EXPECT_TRUE(host.messages.empty()) << BoxText();
}

TEST_P(CodePageTest, CannotStartNamesTheProgramAsTyped) {
  std::string program = Oem(Word() + L".exe");
  host.editor.SetTextFromString("a");
  RunWith(program + " x", AsIs);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].items[1], "Cannot start: " + program);
}

// ---- every OEM byte through an identity filter

std::string EveryHighByteText() {
  std::string text;
  for (int b = 0x80; b <= 0xFF; b++) {
    text += (char)b;
    text += (b % 16 == 15 && b != 0xFF) ? "\r\n" : "";
  }
  return text;
}

TEST_P(CodePageTest, EveryOemByteComesBackThroughUtf8) {
  const std::string text = EveryHighByteText();
  host.editor.SetTextFromString(text);
  host.editor.MarkStream(0, 0, 7, 16);
  std::string seen = ScratchFile("seen");
  RunWith(Vfilter("record \"" + seen + "\" file \"" + seen + "\""), Utf8);
  EXPECT_EQ(host.editor.Joined(), text) << BoxText();
  EXPECT_TRUE(host.messages.empty()) << BoxText();
  // The command read the text in UTF-8, every line ended by CR LF.
  std::string expected;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    expected += Narrow(Wide(text.substr(at, end - at), CP_OEMCP), CP_UTF8) + "\r\n";
    at = end + 2;
  }
  EXPECT_EQ(ReadBytes(seen), expected);
  DeleteFileA(seen.c_str());
}

// Three-byte characters (box drawing, 0xB0-0xDF in 437 and 866) fill the
// feed's 256 KB buffer up to where the next one no longer fits: each goes
// whole into one write or the next.
TEST_P(CodePageTest, FeedSplitsNoCharacterAcrossItsWrites) {
  std::string line(100, '\xC4');
  for (size_t i = 0; i < line.size(); i += 3) line[i] = '\xB3';
  std::string text;
  for (int i = 0; i < 1000; i++) text += line + "\r\n";
  host.editor.SetTextFromString(text);
  host.editor.MarkStream(0, 0, 1000, 0);
  std::string seen = ScratchFile("seen");
  RunWith(Vfilter("record \"" + seen + "\" file \"" + seen + "\""), Utf8);
  EXPECT_EQ(host.editor.Joined(), text) << BoxText();
  EXPECT_TRUE(host.messages.empty()) << BoxText();
  std::string expected = Narrow(Wide(line, CP_OEMCP), CP_UTF8) + "\r\n";
  ASSERT_EQ(expected.size(), 302u);
  std::string read = ReadBytes(seen);
  ASSERT_EQ(read.size(), 1000 * expected.size());
  for (int i = 0; i < 1000; i++)
    ASSERT_EQ(read.compare(i * expected.size(), expected.size(), expected), 0) << "line " << i;
  DeleteFileA(seen.c_str());
}

TEST_P(CodePageTest, OemBytesThatAnsiHoldsComeBackAndOthersAreRefused) {
  for (int b = 0x80; b <= 0xFF; b++) {
    SCOPED_TRACE(b);
    std::wstring w = Wide(std::string(1, (char)b), CP_OEMCP);
    BOOL usedDefault = FALSE;
    std::string ansi;
    ansi.resize(4);
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), 1, &ansi[0], 4, nullptr,
                                &usedDefault);
    bool held = n == 1 && !usedDefault && Wide(ansi.substr(0, 1), CP_ACP) == w;
    const std::string text = std::string("x") + (char)b + "y\r\nz";
    host.editor.SetTextFromString(text);
    host.editor.MarkStream(0, 0, 1, 0);
    host.messages.clear();
    farhost::ResetCallCounts();
    RunWith(Vfilter("cat"), Ansi);
    EXPECT_EQ(host.editor.Joined(), text);
    if (held) {
      EXPECT_TRUE(host.messages.empty()) << BoxText();
      EXPECT_EQ(CallCount("CreateProcessA"), 1);
    } else {
      ASSERT_EQ(host.messages.size(), 1u);
      EXPECT_EQ(host.messages[0].helpTopic, "CodePages");
      EXPECT_EQ(host.messages[0].items[2], "First such line: 1");
      EXPECT_EQ(CallCount("CreateProcessA"), 0);
    }
  }
}

// ---- real programs

TEST_P(CodePageTest, CmdEchoInsertsTheWordWithAnsiChosen) {
  host.editor.SetTextFromString("a\r\nb");
  host.editor.curLine = 1;
  // cmd with no console writes to a pipe in ANSI.
  RunWith("cmd /c echo " + Oem(Word()), Ansi);
  EXPECT_EQ(host.editor.Joined(), "a\r\n" + Oem(Word()) + "\r\nb") << BoxText();
  EXPECT_TRUE(host.messages.empty()) << BoxText();
}

TEST_P(CodePageTest, FindMatchesTheWordWithAnsiChosen) {
  std::string word = Oem(Word());
  host.editor.SetTextFromString("one\r\n" + word + " two\r\nthree\r\n");
  host.editor.curLine = 3;
  RunWith("find \"" + word + "\"", Ansi, 1);
  EXPECT_EQ(host.editor.Joined(), "one\r\n" + word + " two\r\nthree\r\n" + word + " two\r\n")
      << BoxText();
}

TEST_P(CodePageTest, AnsiEditorTextThroughUtf8IsUnchanged) {
  host.editor.ansiMode = true;
  const std::string text = Narrow(Word() + L" 1\r\n" + Word() + L" 2", CP_ACP);
  host.editor.SetTextFromString(text);
  host.editor.MarkStream(0, 0, 2, 0);
  std::string seen = ScratchFile("seen");
  RunWith(Vfilter("record \"" + seen + "\" file \"" + seen + "\""), Utf8);
  EXPECT_EQ(host.editor.Joined(), text) << BoxText();
  EXPECT_EQ(ReadBytes(seen), Narrow(Word() + L" 1\r\n" + Word() + L" 2\r\n", CP_UTF8));
  DeleteFileA(seen.c_str());
}

TEST_P(CodePageTest, UserTableTextGoesThroughTheHostsConversion) {
  // A table of the user's: the upper half reversed against OEM.
  host.editor.tableNum = 1;
  for (int b = 0; b < 256; b++)
    host.editor.tableToOem[b] = (unsigned char)(b < 0x80 ? b : 0x80 + (0xFF - b));
  std::string oemWord = Oem(Word());
  std::string tableWord;
  for (char c : oemWord)
    tableWord += (char)((unsigned char)c < 0x80 ? c : 0x80 + (0xFF - (unsigned char)c));
  host.editor.SetTextFromString(tableWord + "\r\nz");
  host.editor.MarkStream(0, 0, 1, 0);
  std::string seen = ScratchFile("seen");
  RunWith(Vfilter("record \"" + seen + "\" file \"" + seen + "\""), Utf8);
  EXPECT_EQ(host.editor.Joined(), tableWord + "\r\nz") << BoxText();
  EXPECT_EQ(ReadBytes(seen), Narrow(Word(), CP_UTF8) + "\r\n");
  DeleteFileA(seen.c_str());
}

// ---- the output

struct OutputCase {
  const char* name;
  const char* printed;  // vfilter escapes
  int codePage;
  const char* expectedLine;  // "" when the text must stay
  std::vector<std::string> box;  // items between the title and the button
};

class CodePageOutputTest : public CodePageTest {};

TEST_P(CodePageOutputTest, OutputLandsOrIsRefusedWithOneBox) {
  const std::vector<OutputCase> cases = {
      {"ByteOrderMarkDropped", "\\xEF\\xBB\\xBFok\\r\\n", Utf8, "ok", {}},
      {"MarkOnlyAtTheStart", "a\\r\\n\\xEF\\xBB\\xBFb\\r\\n", Utf8, "a\r\n?b",
       {"Characters of the output the editor cannot hold: 1", "First such line: 3"}},
      {"NotUtf8", "good\\r\\n\\xC3\\x28\\r\\n", Utf8, "",
       {"The command's output is not UTF-8: the text stays as it was.",
        "First such line of the output: 2"}},
      {"Overlong", "\\xC0\\xAF\\r\\n", Utf8, "",
       {"The command's output is not UTF-8: the text stays as it was.",
        "First such line of the output: 1"}},
      {"Ellipsis", "x\\xE2\\x80\\xA6y\\r\\n", Utf8, "x?y",
       {"Characters of the output the editor cannot hold: 1", "First such line: 2"}},
      {"EmojiCountsOnce", "\\xF0\\x9F\\x98\\x80\\xE2\\x80\\x9Cq\\r\\n", Utf8, "??q",
       {"Characters of the output the editor cannot hold: 2", "First such line: 2"}},
      // ASCII goes four bytes at a time, two-byte characters by a table:
      // lines that end or break off between and inside those steps.
      {"AsciiOnlyOddLength", "abcdefghi\\r\\n", Utf8, "abcdefghi", {}},
      {"LineEndsInsideASequence", "abcdefg\\xD0\\r\\n", Utf8, "",
       {"The command's output is not UTF-8: the text stays as it was.",
        "First such line of the output: 1"}},
      {"LeadThenAsciiAfterAFullRun", "abcd\\xD0xyzw\\r\\n", Utf8, "",
       {"The command's output is not UTF-8: the text stays as it was.",
        "First such line of the output: 1"}},
      {"OverlongTwoBytesAfterARun", "abcd\\xC1\\xBF\\r\\n", Utf8, "",
       {"The command's output is not UTF-8: the text stays as it was.",
        "First such line of the output: 1"}},
      {"TwoByteCharactersTheEditorLacks", "abcd\\xC2\\xA9efgh\\xC2\\xA9i\\r\\n", Utf8,
       "abcd?efgh?i",
       {"Characters of the output the editor cannot hold: 2", "First such line: 2"}},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoadModule(GetParam());
    host.messages.clear();
    host.editor.SetTextFromString("a\r\nb");
    host.editor.curLine = 1;
    RunWith(Vfilter(std::string("print \"") + c.printed + "\""), c.codePage);
    std::string expected = *c.expectedLine ? std::string("a\r\n") + c.expectedLine + "\r\nb"
                                           : "a\r\nb";
    EXPECT_EQ(host.editor.Joined(), expected);
    if (c.box.empty()) {
      EXPECT_TRUE(host.messages.empty()) << BoxText();
    } else {
      ASSERT_EQ(host.messages.size(), 1u) << BoxText(1);
      std::vector<std::string> expectedBox{"Vantrel"};
      expectedBox.insert(expectedBox.end(), c.box.begin(), c.box.end());
      expectedBox.push_back("OK");
      EXPECT_EQ(host.messages[0].items, expectedBox);
      EXPECT_EQ(host.messages[0].helpTopic, "CodePages");
    }
  }
}

TEST_P(CodePageTest, WordBetweenAsciiRunsComesBackFromUtf8) {
  host.editor.SetTextFromString("a\r\nb");
  host.editor.curLine = 1;
  std::string escaped;
  for (unsigned char c : "abcdefg" + Narrow(Word(), CP_UTF8) + "hijklmnop" + Narrow(Word(), CP_UTF8)) {
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02X", c);
    escaped += hex;
  }
  RunWith(Vfilter("print \"" + escaped + "\\r\\n\""), Utf8);
  EXPECT_EQ(host.editor.Joined(), "a\r\nabcdefg" + Oem(Word()) + "hijklmnop" + Oem(Word()) + "\r\nb")
      << BoxText();
  EXPECT_TRUE(host.messages.empty()) << BoxText();
}

TEST_P(CodePageTest, OutputCharactersTheOemCodePageLacksFromAnsi) {
  // 0x85 is the ellipsis in 1251 and 1252; no OEM code page holds it.
  host.editor.SetTextFromString("a\r\nb");
  host.editor.curLine = 1;
  RunWith(Vfilter("print \"x\\x85\\r\\n\""), Ansi);
  EXPECT_EQ(host.editor.Joined(), "a\r\nx?\r\nb");
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].items[1], "Characters of the output the editor cannot hold: 1");
}

TEST_P(CodePageTest, FailureBoxShowsTheErrorOutputInOem) {
  host.editor.SetTextFromString("a\r\nb");
  std::string utf8 = Narrow(Word(), CP_UTF8);
  std::string escaped;
  for (unsigned char c : utf8) {
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02X", c);
    escaped += hex;
  }
  RunWith(Vfilter("eprint \"" + escaped + "\\r\\n\" exit 2"), Utf8);
  EXPECT_EQ(host.editor.Joined(), "a\r\nb");
  ASSERT_EQ(host.messages.size(), 1u);
  ASSERT_GE(host.messages[0].items.size(), 5u);
  EXPECT_EQ(host.messages[0].items[3], Oem(Word()));
}

TEST_P(CodePageTest, ChoiceCarriesOverToTheNextRun) {
  host.editor.SetTextFromString("a");
  RunWith("no-such-program", Utf8);
  RunWith("no-such-program", -1);
  ASSERT_EQ(host.dialogs.size(), 2u);
  EXPECT_EQ(host.dialogs[1].items[5].Selected, 1);
  EXPECT_EQ(host.dialogs[1].items[3].Selected, 0);
}

// ---- the conversion services failing

TEST_P(CodePageTest, ConversionServiceFailingGivesOneBoxAndLeavesNothing) {
  for (const char* call : {"MultiByteToWideChar", "WideCharToMultiByte"}) {
    for (int codePage : {Ansi, Utf8}) {
      for (int nth = 1; nth <= 4; nth++) {
        SCOPED_TRACE(std::string(call) + " #" + std::to_string(nth) + " code page " +
                     std::to_string(codePage));
        LoadModule(GetParam());
        host.messages.clear();
        host.editor.SetTextFromString("a\r\nb\r\nc");
        host.editor.MarkStream(0, 0, 2, 0);
        ProcessState state = CaptureState();
        FailCall(call, nth, ERROR_ACCESS_DENIED);
        RunWith(Vfilter("upper"), codePage);
        farhost::ClearFaults();
        EXPECT_LE(host.messages.size(), 1u);
        if (!host.messages.empty()) {
          EXPECT_EQ(host.editor.Joined(), "a\r\nb\r\nc");
          EXPECT_EQ(host.messages[0].items[1], SystemText(ERROR_ACCESS_DENIED));
        } else {
          EXPECT_EQ(host.editor.Joined(), "A\r\nB\r\nc");
        }
        ExpectStateRestored(state);
      }
    }
  }
}

// ---- UTF-8 output at the edges of the sixteen-byte steps, on every way

// NT with SSE2 and SSSE3 as the system reports them, NT told there is no
// SSSE3, NT told there is neither, and the 9x family, which has no way to ask.
enum class Way { Ssse3, Sse2, Plain, Win9x };

const char* WayName(const ::testing::TestParamInfo<Way>& info) {
  switch (info.param) {
    case Way::Ssse3: return "Ssse3";
    case Way::Sse2: return "Sse2";
    case Way::Plain: return "Plain";
    default: return "Win9x";
  }
}

// A two-byte character that the OEM code page holds, as UTF-8 and in OEM.
std::string TwoByteUtf8() { return Narrow(GetOEMCP() == 866 ? L"\u043f" : L"\u00e9", CP_UTF8); }
std::string TwoByteOem() { return Oem(GetOEMCP() == 866 ? L"\u043f" : L"\u00e9"); }

// k bytes before the sequence: two-byte characters, and an ASCII letter
// where k is odd.
std::string Lead(int k, bool utf8) {
  std::string text = k % 2 ? "x" : "";
  for (int i = 0; i < k / 2; i++) text += utf8 ? TwoByteUtf8() : TwoByteOem();
  return text;
}

class Utf8EdgeTest : public ModuleTest, public ::testing::WithParamInterface<Way> {
 protected:
  // The module asks for SSE2, then SSSE3, once, when it is loaded: the
  // answers refused are refused then.
  void SetUp() override {
    host.Unload();
    farhost::RemoveSyscallHooks();
    farhost::SetFamily(GetParam() == Way::Win9x ? Family::Win9x : Family::NT);
    farhost::ClearFaults();
    farhost::ResetCallCounts();
    host.beforeStartup = [](HMODULE m) {
      ASSERT_TRUE(farhost::InstallSyscallHooks(m));
      if (GetParam() == Way::Plain) FailCall("IsProcessorFeaturePresent", 0, ERROR_NOT_SUPPORTED);
      if (GetParam() == Way::Sse2) FailCall("IsProcessorFeaturePresent", 2, ERROR_NOT_SUPPORTED);
    };
    ASSERT_TRUE(host.Load(farhost::Host::DefaultDllPath())) << host.lastError;
    farhost::ClearFaults();
    const int asked[] = {2, 2, 1, 0};
    EXPECT_EQ(CallCount("IsProcessorFeaturePresent"), asked[static_cast<int>(GetParam())]);
  }

  // One run writing `output` into an empty line of "a", "b", on the way of
  // the parameter.
  void Run(const std::string& output) {
    std::string path = ScratchFile("utf8");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(output.data(), 1, output.size(), f), output.size());
    fclose(f);
    host.messages.clear();
    host.editor.SetTextFromString("a\r\nb");
    host.editor.curLine = 1;
    Answer(Vfilter("file \"" + path + "\""), -1, Utf8);
    EXPECT_EQ(host.OpenPlugin(OPEN_EDITOR, 0), -1);
    DeleteFileA(path.c_str());
    EXPECT_EQ(host.unexpectedDialogs, 0);
  }

  std::string BoxText() {
    std::string text;
    for (const auto& m : host.messages)
      for (const std::string& item : m.items) text += item + "|";
    return text;
  }
};

// Each sequence after 0 to 33 bytes of two-byte characters, so that it starts
// at every place within and across a step and ends at a line's end; lines
// joined by CR LF. Sequences the editor lacks count once each.
TEST_P(Utf8EdgeTest, ValidSequencesAtEveryOffsetComeBackExactly) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string editor;  // "" for the default character, counted
  };
  const std::vector<Case> cases = {
      {"TwoByte", TwoByteUtf8(), TwoByteOem()},
      {"Ascii", "q", "q"},
      {"LowestTwoByte", "\xC2\x80", ""},
      {"HighestTwoByte", "\xDF\xBF", ""},
      {"LowestThreeByte", "\xE0\xA0\x80", ""},
      {"BelowSurrogates", "\xED\x9F\xBF", ""},
      {"HighestThreeByte", "\xEF\xBF\xBF", ""},
      {"LowestFourByte", "\xF0\x90\x80\x80", ""},
      {"HighestFourByte", "\xF4\x8F\xBF\xBF", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output, expected = "a\r\n";
    for (int k = 0; k <= 33; k++) {
      output += Lead(k, true) + c.utf8 + "\r\n";
      expected += Lead(k, false) + (c.editor.empty() ? "?" : c.editor) + "\r\n";
    }
    Run(output);
    EXPECT_EQ(host.editor.Joined(), expected + "b");
    if (!c.editor.empty()) {
      EXPECT_TRUE(host.messages.empty()) << BoxText();
    } else {
      ASSERT_EQ(host.messages.size(), 1u) << BoxText();
      EXPECT_EQ(host.messages[0].items[1], "Characters of the output the editor cannot hold: 34");
      EXPECT_EQ(host.messages[0].items[2], "First such line: 2");
    }
  }
}

// A bad sequence after k bytes on the output's third line: the text stays
// and the box names that line, wherever the sequence falls.
TEST_P(Utf8EdgeTest, BadSequencesAreFoundAtEveryEdge) {
  struct Case {
    const char* name;
    std::string bytes;  // put after the lead
    bool atLineEnd;     // else more characters follow, over more steps
  };
  const std::vector<Case> cases = {
      {"OverlongTwoByte", "\xC0\xAF", false},
      {"OverlongTwoByteHigh", "\xC1\xBF", false},
      {"LeadThenAscii", "\xD0y", false},
      {"LeadThenLead", "\xD0\xD0\xBF", false},
      {"LoneContinuation", "\x80", false},
      {"LoneHighContinuation", "\xBF", false},
      {"OverlongThreeByte", "\xE0\x9F\xBF", false},
      {"Surrogate", "\xED\xA0\x80", false},
      {"OverlongFourByte", "\xF0\x8F\xBF\xBF", false},
      {"AboveTheLast", "\xF4\x90\x80\x80", false},
      {"LeadF5", "\xF5\x80\x80\x80", false},
      {"ByteFF", "\xFF", false},
      {"LeadAtTheLineEnd", "\xD0", true},
      {"FourByteCutByTheLineEnd", "\xF0\x9F\x98", true},
  };
  // Sixteen bytes a line: the third starts at a step's start both in the
  // output and in its line.
  const std::string good = Lead(14, true) + "\r\n";
  for (const Case& c : cases) {
    for (int k : {0, 1, 2, 13, 14, 15, 16, 17, 31, 32}) {
      SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(k));
      Run(good + good + Lead(k, true) + c.bytes + (c.atLineEnd ? "" : Lead(41, true)) + "\r\n" +
          good);
      EXPECT_EQ(host.editor.Joined(), "a\r\nb");
      ASSERT_EQ(host.messages.size(), 1u) << BoxText();
      EXPECT_EQ(host.messages[0].items[2], "First such line of the output: 3");
    }
  }
}

// Output of many lines, the last one cut inside a character: every part of
// it before is taken as UTF-8, the cut alone refused; whole, it comes back.
TEST_P(Utf8EdgeTest, LongOutputComesBackWholeOrIsRefusedAtItsLastLine) {
  std::string output, expected = "a\r\n";
  for (int i = 0; i < 3000; i++) {
    output += Lead(i % 37, true) + " " + std::to_string(i) + "\r\n";
    expected += Lead(i % 37, false) + " " + std::to_string(i) + "\r\n";
  }
  Run(output);
  EXPECT_EQ(host.editor.Joined(), expected + "b");
  EXPECT_TRUE(host.messages.empty()) << BoxText();

  Run(output + Lead(30, true) + TwoByteUtf8().substr(0, 1));
  EXPECT_EQ(host.editor.Joined(), "a\r\nb");
  ASSERT_EQ(host.messages.size(), 1u) << BoxText();
  EXPECT_EQ(host.messages[0].items[2], "First such line of the output: 3001");
}

// Lines of characters drawn at random from scripts of several lead bytes,
// three- and four-byte characters, and the default character itself, come
// back as a model of the editor's code page makes them: each character the
// OEM code page holds as its byte (the first byte that reads as it), any
// other as "?", counted.
TEST_P(Utf8EdgeTest, RandomLinesComeBackAsTheModelSays) {
  std::map<wchar_t, char> toOem;
  for (int b = 255; b >= 0; b--) {
    char byte = static_cast<char>(b);
    wchar_t wide = 0;
    ASSERT_EQ(MultiByteToWideChar(CP_OEMCP, 0, &byte, 1, &wide, 1), 1);
    toOem[wide] = byte;
  }
  const std::vector<std::wstring> pool = {
      L"a",      L" ",      L"7",      L"?",      L"\u0430", L"\u043f", L"\u0440", L"\u044f",
      L"\u0401", L"\u0451", L"\u0410", L"\u042f", L"\u0400", L"\u045f", L"\u00e9", L"\u00b0",
      L"\u00a0", L"\u0080", L"\u03b1", L"\u05d0", L"\u07ff", L"\u2500", L"\u2026", L"\U0001F600"};
  unsigned seed = 12345;
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 4; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string output, expected = "a\r\n";
    int lacking = 0, firstLacking = -1;
    for (int line = 0; line < 400; line++) {
      // Mostly one script to a line, as text is; sometimes any character.
      unsigned script = next(3);
      int count = static_cast<int>(next(round == 0 ? 20 : 90));
      for (int k = 0; k < count; k++) {
        unsigned pick = next(8) == 0 ? next(static_cast<unsigned>(pool.size()))
                                     : (script == 0 ? next(4) : 4 + next(script == 1 ? 4 : 10));
        const std::wstring& c = pool[pick];
        output += Narrow(c, CP_UTF8);
        auto found = c.size() == 1 ? toOem.find(c[0]) : toOem.end();
        if (found != toOem.end()) {
          expected += found->second;
        } else {
          expected += '?';
          lacking++;
          if (firstLacking < 0) firstLacking = line;
        }
      }
      output += "\r\n";
      expected += "\r\n";
    }
    Run(output);
    ASSERT_EQ(host.editor.Joined(), expected + "b");
    if (lacking == 0) {
      EXPECT_TRUE(host.messages.empty()) << BoxText();
      continue;
    }
    ASSERT_EQ(host.messages.size(), 1u) << BoxText();
    EXPECT_EQ(host.messages[0].items[1],
              "Characters of the output the editor cannot hold: " + std::to_string(lacking));
    EXPECT_EQ(host.messages[0].items[2], "First such line: " + std::to_string(firstLacking + 2));
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, Utf8EdgeTest,
                         ::testing::Values(Way::Ssse3, Way::Sse2, Way::Plain, Way::Win9x), WayName);

INSTANTIATE_TEST_SUITE_P(Families, CodePageTest, ::testing::Values(Family::NT, Family::Win9x),
                         FamilyParamName);
INSTANTIATE_TEST_SUITE_P(Families, CodePageOutputTest,
                         ::testing::Values(Family::NT, Family::Win9x), FamilyParamName);

}  // namespace
}  // namespace vtest
