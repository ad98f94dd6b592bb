// The plugin shell through the real DLL: menu information, where the module
// may be opened from, the command dialog and its memory, and the error box.
#include <cstring>

#include "module_fixture.h"

namespace vtest {
namespace {

using farhost::CallCount;
using farhost::FailCall;

class ShellTest : public ModuleTest {
 protected:
  void SetUp() override {
    LoadModule();
    host.editor.SetTextFromString("alpha\r\nbravo charlie\r\ndelta\r\necho");
  }
};

// Two calls each ask for message 0, the menu text, and nothing else; the same pointer comes back
// both times, so the menu text is reread into the module's storage on each call.
TEST_F(ShellTest, PluginInfoAsksForTheMenuTextEveryCallAndWritesOnlyItsFields) {
  PluginInfo first = host.GetPluginInfo();
  PluginInfo second = host.GetPluginInfo();
  EXPECT_EQ(std::count(host.msgRequests.begin(), host.msgRequests.end(), 0), 2);
  EXPECT_EQ(host.msgRequests.size(), 2u);

  for (const PluginInfo& info : {first, second}) {
    // The module writes 44 into StructSize and sets only the editor and disable-panels flags.
    EXPECT_EQ(info.StructSize, 44);
    EXPECT_EQ(info.Flags, (DWORD)(PF_EDITOR | PF_DISABLEPANELS));
    ASSERT_EQ(info.PluginMenuStringsNumber, 1);
    EXPECT_STREQ(info.PluginMenuStrings[0], "Vantrel filter");
    // Fields the module must not write keep the host's fill byte.
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&info);
    // The four bytes at the start of each of these fields are checked against 0xCD, the host's
    // fill byte, so a stray write of zero or null would be caught.
    for (size_t off : {offsetof(PluginInfo, DiskMenuStrings), offsetof(PluginInfo, DiskMenuNumbers),
                       offsetof(PluginInfo, DiskMenuStringsNumber),
                       offsetof(PluginInfo, PluginConfigStrings),
                       offsetof(PluginInfo, PluginConfigStringsNumber),
                       offsetof(PluginInfo, CommandPrefix), offsetof(PluginInfo, Reserved)})
      for (size_t i = 0; i < 4; i++) EXPECT_EQ(raw[off + i], 0xCD) << "offset " << off + i;
  }
  EXPECT_EQ(first.PluginMenuStrings, second.PluginMenuStrings);
}

// The host loads the messages again when its language changes; a menu text
// kept from before would be the old language's, or freed memory.
TEST_F(ShellTest, MenuTextFollowsTheHostsLanguage) {
  EXPECT_STREQ(host.GetPluginInfo().PluginMenuStrings[0], "Vantrel filter");
  // The language is switched without reloading the module, so the module must look the text up
  // again on each call rather than keep the first answer.
  host.language = "Russian";
  // "Фильтр Vantrel" in the OEM code page 866.
  EXPECT_STREQ(host.GetPluginInfo().PluginMenuStrings[0],
               "\x94\xA8\xAB\xEC\xE2\xE0 Vantrel");
  // Switching back shows that the module does not just latch onto the last language it saw.
  host.language = "English";
  EXPECT_STREQ(host.GetPluginInfo().PluginMenuStrings[0], "Vantrel filter");
}

TEST_F(ShellTest, OpenedFromAnywhereButTheEditorDoesNothing) {
  // Every origin except OPEN_EDITOR is tried, and each must return -1 without showing a dialog,
  // showing a message box, touching the editor or starting a process.
  for (int from : {OPEN_DISKMENU, OPEN_PLUGINSMENU, OPEN_FINDLIST, OPEN_SHORTCUT,
                   OPEN_COMMANDLINE, OPEN_VIEWER}) {
    EXPECT_EQ(host.OpenPlugin(from, 0), -1) << from;
  }
  EXPECT_TRUE(host.dialogs.empty());
  EXPECT_TRUE(host.messages.empty());
  EXPECT_TRUE(host.editor.calls.empty());
  EXPECT_EQ(CallCount("CreateProcessA"), 0);
}

TEST_F(ShellTest, CancelLeavesEverythingUntouched) {
  // MarkStream sets up a stream block, and the test then checks that the cancelled run leaves both
  // the block and the text as they were.
  host.editor.MarkStream(1, 6, 2, 3);
  std::string before = host.editor.Joined();
  ProcessState state = CaptureState();
  // This queued answer ends the dialog without a command, so no pipe, temporary file or process
  // may follow.
  host.answers.push_back(farhost::DialogAnswer{true});

  EXPECT_EQ(host.OpenPlugin(OPEN_EDITOR, 0), -1);

  // The only editor call is the ECTL_GETINFO made before the dialog, which tells the module
  // whether a block is marked.
  ASSERT_EQ(host.editor.calls.size(), 1u);
  EXPECT_EQ(host.editor.calls[0].command, ECTL_GETINFO);
  EXPECT_EQ(host.dialogs.size(), 1u);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(host.editor.Joined(), before);
  EXPECT_EQ(host.editor.blockType(), BTYPE_STREAM);
  for (const char* call : {"CreatePipe", "CreateFileA", "CreateProcessA", "GetTempFileNameA"})
    EXPECT_EQ(CallCount(call), 0) << call;
  ExpectStateRestored(state);
}

// dialogHeight and boxBottom differ by two rows between modes, the separator and the check box
// that exist only when no block is marked; items is 8 in that mode and 6 otherwise.
struct DialogShapeCase {
  const char* name;
  int blockType;
  int dialogHeight;
  int boxBottom;
  size_t items;
};

class DialogShapeTest : public ShellTest, public ::testing::WithParamInterface<DialogShapeCase> {};

TEST_P(DialogShapeTest, DialogIsShapedByWhetherABlockIsMarked) {
  const DialogShapeCase& c = GetParam();
  if (c.blockType == BTYPE_STREAM) host.editor.MarkStream(1, 0, 3, 0);
  if (c.blockType == BTYPE_COLUMN) host.editor.MarkColumn(0, 2, 1, 3);
  host.answers.push_back(farhost::DialogAnswer{true});
  host.OpenPlugin(OPEN_EDITOR, 0);

  ASSERT_EQ(host.dialogs.size(), 1u);
  const farhost::DialogShowing& d = host.dialogs[0];
  EXPECT_EQ(d.x1, -1);
  EXPECT_EQ(d.y1, -1);
  // The dialog is centred (-1, -1) and is 74 wide; only its height depends on the mode.
  EXPECT_EQ(d.x2, 74);
  EXPECT_EQ(d.y2, c.dialogHeight);
  EXPECT_EQ(d.helpTopic, "Contents");
  ASSERT_EQ(d.items.size(), c.items);

  EXPECT_EQ(d.items[0].Type, DI_DOUBLEBOX);
  EXPECT_EQ(d.items[0].X1, 3);
  EXPECT_EQ(d.items[0].Y1, 1);
  EXPECT_EQ(d.items[0].X2, 70);
  EXPECT_EQ(d.items[0].Y2, c.boxBottom);
  EXPECT_STREQ(d.items[0].Data, "");

  EXPECT_EQ(d.items[1].Type, DI_TEXT);
  EXPECT_EQ(d.items[1].X1, 5);
  EXPECT_EQ(d.items[1].Y1, 2);
  EXPECT_STREQ(d.items[1].Data, "Enter filtering command:");

  EXPECT_EQ(d.items[2].Type, DI_EDIT);
  EXPECT_EQ(d.items[2].X1, 5);
  EXPECT_EQ(d.items[2].Y1, 3);
  EXPECT_EQ(d.items[2].X2, 68);
  EXPECT_EQ(d.items[2].Focus, 1);
  EXPECT_EQ(d.items[2].Flags, (DWORD)DIF_HISTORY);
  // The edit line is the default control and keeps its history under the key "Vantrel", which the
  // carry-over test reads back.
  EXPECT_EQ(d.items[2].DefaultButton, 1);
  ASSERT_NE(d.items[2].History, nullptr);
  EXPECT_STREQ(d.items[2].History, "Vantrel");
  EXPECT_STREQ(d.items[2].Data, "");

  // The code page row, in every mode: As is chosen at first.
  const char* radioLabels[] = {"As &is", "A&NSI", "&UTF-8"};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(d.items[3 + i].Type, DI_RADIOBUTTON);
    EXPECT_EQ(d.items[3 + i].Y1, 4);
    EXPECT_EQ(d.items[3 + i].Selected, i == 0 ? 1 : 0);
    // Only the first radio button starts a group, so the three buttons form a single group.
    EXPECT_EQ(d.items[3 + i].Flags & DIF_GROUP, i == 0 ? (DWORD)DIF_GROUP : 0u);
    EXPECT_STREQ(d.items[3 + i].Data, radioLabels[i]);
  }
  // The separator and the "Feed all text" check box come only when no block is marked, so the
  // block cases stop after the radio row.
  if (c.items == 8) {
    EXPECT_EQ(d.items[6].Type, DI_TEXT);
    EXPECT_EQ(d.items[6].Y1, 5);
    EXPECT_EQ(d.items[6].Flags, (DWORD)DIF_SEPARATOR);
    EXPECT_EQ(d.items[7].Type, DI_CHECKBOX);
    EXPECT_EQ(d.items[7].X1, 5);
    EXPECT_EQ(d.items[7].Y1, 6);
    EXPECT_EQ(d.items[7].Selected, 0);
    EXPECT_STREQ(d.items[7].Data, "Feed &all text to the filter");
  }
  // The labels are asked for on every showing, prompt first.
  std::vector<int> asked(host.msgRequests.begin(), host.msgRequests.end());
  // The order is the prompt (4), the three radio labels (12 to 14) and the check box label (5). It
  // is the same in every mode, so the check box label is fetched even when the box is not shown.
  EXPECT_EQ(asked, (std::vector<int>{4, 12, 13, 14, 5}));
}

// The third lambda names each instance after its case, for example DialogShapeTest/NoBlock.
INSTANTIATE_TEST_SUITE_P(Modes, DialogShapeTest,
                         ::testing::Values(DialogShapeCase{"NoBlock", BTYPE_NONE, 9, 7, 8},
                                           DialogShapeCase{"StreamBlock", BTYPE_STREAM, 7, 5, 6},
                                           DialogShapeCase{"ColumnBlock", BTYPE_COLUMN, 7, 5, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellTest, LabelsComeFromTheHostsLanguage) {
  // The language is set before LoadModule, so the labels come from the Russian messages from the
  // first showing onward.
  host.language = "Russian";
  LoadModule();
  host.answers.push_back(farhost::DialogAnswer{true});
  host.OpenPlugin(OPEN_EDITOR, 0);
  ASSERT_EQ(host.dialogs.size(), 1u);
  // Each label must equal the host's message at the same index: 4 is the prompt, 5 the check box
  // and 12 to 14 the radio buttons.
  EXPECT_EQ(std::string(host.dialogs[0].items[1].Data), host.Messages()[4]);
  EXPECT_EQ(std::string(host.dialogs[0].items[7].Data), host.Messages()[5]);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(std::string(host.dialogs[0].items[3 + i].Data), host.Messages()[12 + i]);
  EXPECT_NE(host.Messages()[4], "Enter filtering command:");
}

TEST_F(ShellTest, CommandLineAndCheckBoxCarryOverBetweenRuns) {
  // Run 1, no block: the command fails to start, which is enough to end the run.
  Run("no-such-program-1", 1);
  // Run 2, with a block: the check box is not handed over and keeps its state.
  host.editor.MarkStream(0, 0, 1, 0);
  Run("no-such-program-2");
  // Run 3, no block again.
  host.editor.ClearBlock();
  Run("no-such-program-3");

  ASSERT_EQ(host.dialogs.size(), 3u);
  EXPECT_STREQ(host.dialogs[0].items[2].Data, "");
  EXPECT_EQ(host.dialogs[0].items[7].Selected, 0);
  EXPECT_STREQ(host.dialogs[1].items[2].Data, "no-such-program-1");
  // The second dialog has a block and therefore only six items; the tick from run one still
  // appears in the third dialog.
  EXPECT_EQ(host.dialogs[1].items.size(), 6u);
  EXPECT_STREQ(host.dialogs[2].items[2].Data, "no-such-program-2");
  EXPECT_EQ(host.dialogs[2].items[7].Selected, 1);
  // Each command, including those that failed to start, is added to the "Vantrel" history in the
  // order it was run.
  EXPECT_EQ(host.histories["Vantrel"],
            (std::vector<std::string>{"no-such-program-1", "no-such-program-2",
                                      "no-such-program-3"}));
}

// A ticked check box with a block marked still runs in block mode: only the
// block is fed.
TEST_F(ShellTest, BlockModeWinsOverATickedCheckBox) {
  std::string fed = ScratchFile("fed");
  Run("no-such-program", 1);
  host.editor.MarkStream(1, 6, 2, 3);
  Run(Vfilter("record \"" + fed + "\""));
  // ReadBytes reads back what the record command wrote to `fed`; this shows that the block alone
  // was fed even though the check box was ticked.
  EXPECT_EQ(ReadBytes(fed), "charlie\r\ndel\r\n");
  DeleteFileA(fed.c_str());
}

// ---- the error box

// FormatMessageA stand-in: hands out `Text` in a LocalAlloc'd buffer, as the
// system does with FORMAT_MESSAGE_ALLOCATE_BUFFER.
std::string g_systemText;
// When set, the fake fails as if the system had no text for the code.
bool g_noSystemText;
DWORD g_formatFlags;
// g_handedOut holds the block last given out, and g_freed holds every handle passed to LocalFree,
// in order, so a test can check that exactly that block was freed once.
HLOCAL g_handedOut;
std::vector<HLOCAL> g_freed;

DWORD WINAPI FakeFormatMessageA(DWORD flags, LPCVOID, DWORD, DWORD, LPSTR buffer, DWORD,
                                va_list*) {
  g_formatFlags = flags;
  if (g_noSystemText) {
    // Failing with 0 and a last error mimics a system that has no message for the code.
    SetLastError(317);
    return 0;
  }
  // LMEM_FIXED makes the handle a usable pointer, so the text can be copied straight into it.
  HLOCAL block = LocalAlloc(LMEM_FIXED, g_systemText.size() + 1);
  memcpy(block, g_systemText.c_str(), g_systemText.size() + 1);
  *reinterpret_cast<HLOCAL*>(buffer) = block;
  g_handedOut = block;
  return (DWORD)g_systemText.size();
}

HLOCAL WINAPI FakeLocalFree(HLOCAL block) {
  g_freed.push_back(block);
  // The call is recorded first and then passed on, so the memory is still freed.
  return LocalFree(block);
}

struct ErrorBoxCase {
  const char* name;
  std::string text;                 // the system's text for the failure
  std::vector<std::string> lines;   // the lines shown between title and button
};

class ErrorBoxTest : public ShellTest, public ::testing::WithParamInterface<ErrorBoxCase> {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    g_noSystemText = false;
    g_freed.clear();
    g_handedOut = nullptr;
    // PatchImport rewrites the loaded module's import of each function; a null result means the
    // import was not found, and the test stops.
    ASSERT_NE(farhost::PatchImport(host.module(), "KERNEL32.dll", "FormatMessageA",
                                   reinterpret_cast<void*>(&FakeFormatMessageA)),
              nullptr);
    ASSERT_NE(farhost::PatchImport(host.module(), "KERNEL32.dll", "LocalFree",
                                   reinterpret_cast<void*>(&FakeLocalFree)),
              nullptr);
  }

  // Makes the run's first pipe fail with `code` and returns the box shown.
  farhost::MessageShowing FailRunWith(DWORD code) {
    // Only the first CreatePipe call fails, with `code`, so the run stops at that point and shows
    // the error box.
    FailCall("CreatePipe", 1, code);
    Run(Vfilter("cat"));
    EXPECT_EQ(host.messages.size(), 1u);
    // If no box was shown, an empty showing is returned so the caller's checks fail without
    // indexing past the end.
    return host.messages.empty() ? farhost::MessageShowing{} : host.messages[0];
  }
};

TEST_P(ErrorBoxTest, SystemTextIsWrappedAndSplitIntoAtMostTwoLines) {
  const ErrorBoxCase& c = GetParam();
  g_systemText = c.text;
  farhost::MessageShowing box = FailRunWith(ERROR_ACCESS_DENIED);

  // The box holds the title "Vantrel", then the wrapped system lines, then the single OK button.
  std::vector<std::string> expected{"Vantrel"};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  expected.push_back("OK");
  EXPECT_EQ(box.items, expected);
  EXPECT_EQ(box.itemsNumber, (int)expected.size());
  EXPECT_EQ(box.buttonsNumber, 1);
  EXPECT_EQ(box.flags, (DWORD)FMSG_WARNING);
  EXPECT_EQ(box.helpTopic, "Errors");
  EXPECT_FALSE(box.nullItem);
  // The system's buffer is released once, after the box.
  EXPECT_EQ(g_freed, std::vector<HLOCAL>{g_handedOut});
  // Inserts such as %1 are never expanded from arguments that do not exist.
  EXPECT_TRUE(g_formatFlags & FORMAT_MESSAGE_IGNORE_INSERTS);
  EXPECT_TRUE(g_formatFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER);
}

// The string is ten digits, five groups of a space and nine digits, and then " 123", which makes
// 64 bytes, the longest line kept whole.
const std::string k64 = "0123456789 123456789 123456789 123456789 123456789 123456789 123";

// These cases show the rules. A line over 64 bytes, counting its CR LF, is broken at the first
// space at or after its middle; for 65 bytes the middle is 32, so a space at offset 32 qualifies.
// Tabs, and spaces only before the middle, leave the line whole. At most two lines are shown,
// blank lines are skipped, and text with no line at all shows one empty line.
INSTANTIATE_TEST_SUITE_P(
    Texts, ErrorBoxTest,
    ::testing::Values(
        ErrorBoxCase{"Exactly64BytesStaysOnOneLine", k64, {k64}},
        ErrorBoxCase{"SixtyFiveBytesBreakAtFirstSpaceFromTheMiddle",
                     std::string(32, 'a') + " " + std::string(15, 'b') + " " + std::string(16, 'c'),
                     {std::string(32, 'a'), std::string(15, 'b') + " " + std::string(16, 'c')}},
        ErrorBoxCase{"SixtyFiveBytesWithSpacesOnlyBeforeTheMiddle",
                     std::string(10, 'a') + " " + std::string(54, 'b'),
                     {std::string(10, 'a') + " " + std::string(54, 'b')}},
        ErrorBoxCase{"TabsDoNotCountAsSpaces",
                     std::string(40, 'a') + "\t" + std::string(30, 'b'),
                     {std::string(40, 'a') + "\t" + std::string(30, 'b')}},
        ErrorBoxCase{"OneLineWithCrLf", "Access is denied, says the system, kindly.\r\n",
                     {"Access is denied, says the system, kindly."}},
        ErrorBoxCase{"CrLfCountsTowardsTheLimit",
                     std::string(32, 'x') + " " + std::string(30, 'y') + "\r\n",
                     {std::string(32, 'x'), std::string(30, 'y')}},
        ErrorBoxCase{"ThirdLineIsNotShown", "one\r\ntwo\r\nthree\r\n", {"one", "two"}},
        ErrorBoxCase{"LeadingAndBlankLinesAreSkipped", "\r\n\r\nfirst\r\n\r\nsecond",
                     {"first", "second"}},
        ErrorBoxCase{"WrapInsideTheSecondLineHidesItsTail",
                     "short\r\n" + std::string(40, 'q') + " " + std::string(30, 'r'),
                     {"short", std::string(40, 'q')}},
        ErrorBoxCase{"NoLineAtAllShowsABlankLine", "\r\n\r\n", {""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ErrorBoxTest, TopTwoBitsOfTheCodeAreCleared) {
  g_systemText = "text\r\n";
  DWORD seen = 0;
  // Capture::Format is a plain function that cannot capture locals, so it reaches `seen` through
  // this static pointer.
  static DWORD* s_seen;
  s_seen = &seen;
  struct Capture {
    static DWORD WINAPI Format(DWORD flags, LPCVOID src, DWORD code, DWORD lang, LPSTR buf,
                               DWORD size, va_list* args) {
      *s_seen = code;
      return FakeFormatMessageA(flags, src, code, lang, buf, size, args);
    }
  };
  // This replaces the fake installed in SetUp; Capture forwards to it, so buffer handling and
  // freeing work as before.
  farhost::PatchImport(host.module(), "KERNEL32.dll", "FormatMessageA",
                       reinterpret_cast<void*>(&Capture::Format));
  FailRunWith(0xE0000005);
  // 0xE0000005 with bits 31 and 30 cleared is 0x20000005, and that is the code the module looks
  // up.
  EXPECT_EQ(seen, 0x20000005u);
}

TEST_F(ErrorBoxTest, CodeWithoutSystemTextShowsTheCodeAndFreesNothing) {
  g_noSystemText = true;
  farhost::MessageShowing box = FailRunWith(0x20001234);
  // 0x20001234 is 536875572 in decimal, and the box shows both forms.
  EXPECT_EQ(box.items, (std::vector<std::string>{"Vantrel", "Error 536875572 (0x20001234)", "OK"}));
  // No buffer was handed out, so LocalFree must not be called.
  EXPECT_TRUE(g_freed.empty());
}

// The real system text of error 193 holds an insert; the query reads no
// arguments for it, and the program's name, as named above, stands in it.
TEST_F(ShellTest, ErrorWithInsertSequenceGetsTheProgramsName) {
  // The real FormatMessageA runs here, because ShellTest does not patch it; only the
  // CreateProcessA failure is faked.
  FailCall("CreateProcessA", 1, ERROR_BAD_EXE_FORMAT);
  Run(Vfilter("cat"));
  ASSERT_EQ(host.messages.size(), 1u);
  ASSERT_GE(host.messages[0].items.size(), 4u);
  EXPECT_EQ(host.messages[0].items[1].substr(0, 14), "Cannot start: ");
  std::string words = SystemText(ERROR_BAD_EXE_FORMAT);
  ASSERT_NE(words.find("%1"), std::string::npos);
  // items[1] is "Cannot start: " followed by the program name; putting that name in place of %1
  // must give exactly the second line.
  words.replace(words.find("%1"), 2, host.messages[0].items[1].substr(14));
  EXPECT_EQ(host.messages[0].items[2], words);
  // The real system buffer is freed exactly once.
  EXPECT_EQ(CallCount("LocalFree"), 1);
}

}  // namespace
}  // namespace vtest
