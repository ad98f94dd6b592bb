// The stand-in host's services: language files, GetMsg, Dialog, Message and
// EditorControl as the module reaches them, and loading a DLL.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/far_host.h"

using farhost::DialogAnswer;
using farhost::Host;

namespace {

// A fresh folder under the temporary folder, removed with its files.
class TempFolder {
 public:
  // The folder name joins the temporary path, the process id and a counter shared by every
  // TempFolder in the process, so two folders in one run, or two runs at once, get different
  // names.
  TempFolder() {
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    static int serial = 0;
    path_ = std::string(tmp) + "farhost_" + std::to_string(GetCurrentProcessId()) + "_" +
            std::to_string(++serial);
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  // Only files made through Write are deleted, and RemoveDirectoryA fails on a folder that still
  // holds anything, so a file put there another way leaves the folder behind.
  ~TempFolder() {
    for (const std::string& f : files_) DeleteFileA(f.c_str());
    RemoveDirectoryA(path_.c_str());
  }
  // Writes in binary mode so "\r\n" and bare "\n" reach the file exactly as given, which the
  // language-file tests depend on.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string full = path_ + "\\" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(full, std::ios::binary) << bytes;
    files_.push_back(full);
    return full;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Only the part of the language line before the comma comes back as the name, so these bytes are
// never compared.
const std::string kRussianName = "\x90\xe3\xe1\xe1\xaa\xa8\xa9";  // in code page 866
// Expected back byte for byte as message 3, from the reader and from GetMsg.
const std::string kRawOem = "\x8f\xe0\xa8\xa2\xa5\xe2";

// Mixes CRLF and bare LF endings, a comment line, a blank line, blanks around quotes, inner
// quotes, an unquoted label line, an empty string and a last line with no ending; kRussianMsgs
// shows that only quoted lines count, losing their outer quotes and the blanks outside them.
const std::string kRussianFile =
    ".Language=Russian,Russian (" + kRussianName + ")\r\n"
    "// a comment \"not a message\"\r\n"
    "\r\n"
    "\"first\"\r\n"
    "   \"  blanks kept inside  \"  \r\n"
    "\t\"say \"hi\" now\"\r\n"
    "\"" + kRawOem + "\"\n"
    "MLabel \"not a message either\"\r\n"
    "\"\"\r\n"
    "\"last\"";

// Ids 0 to 5, with id 3 the raw bytes and id 4 the empty string, so id 6 is the first out of
// range.
const std::vector<std::string> kRussianMsgs = {
    "first", "  blanks kept inside  ", "say \"hi\" now", kRawOem, "", "last"};

const std::string kEnglishFile = ".Language=English,English\r\n\"one\"\r\n\"two\"\r\n";

// ---- language files

TEST(LanguageFile, ReadsTheNameAndTheQuotedLinesInOrder) {
  TempFolder dir;
  std::string path = dir.Write("x.lng", kRussianFile);
  std::string name;
  std::vector<std::string> msgs;
  // The name is the first field of the .Language line, "Russian", not the text in parentheses.
  ASSERT_TRUE(farhost::ReadLanguageFile(path, &name, &msgs));
  EXPECT_EQ("Russian", name);
  EXPECT_EQ(kRussianMsgs, msgs);
}

TEST(LanguageFile, RejectsAFileWithoutALanguageLineOrNoFileAtAll) {
  TempFolder dir;
  std::string name;
  std::vector<std::string> msgs;
  // A quoted line alone is refused without a .Language line, and so is a path with no file.
  EXPECT_FALSE(farhost::ReadLanguageFile(dir.Write("bad.lng", "\"one\"\r\n"), &name, &msgs));
  EXPECT_FALSE(farhost::ReadLanguageFile(dir.path() + "\\missing.lng", &name, &msgs));
}

TEST(LanguageFile, PicksByLanguageNameAndFallsBackToEnglish) {
  TempFolder dir;
  std::string eng = dir.Write("a_eng.lng", kEnglishFile);
  std::string rus = dir.Write("b_rus.lng", kRussianFile);
  dir.Write("c_ger.txt", ".Language=German,Deutsch\r\n\"eins\"\r\n");
  dir.Write("d_bad.lng", "\"no language line\"\r\n");
  // "russian" shows the match ignores case; German sits only in a .txt file and French nowhere, so
  // both fall back to English, and d_bad.lng is never chosen.
  const std::pair<const char*, std::string> cases[] = {
      {"Russian", rus}, {"russian", rus}, {"English", eng}, {"German", eng}, {"French", eng},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, farhost::PickLanguageFile(dir.path(), c.first)) << c.first;

  TempFolder noEnglish;
  noEnglish.Write("rus.lng", kRussianFile);
  // With no English file to fall back on, or no such folder, the result is an empty path.
  EXPECT_EQ("", farhost::PickLanguageFile(noEnglish.path(), "French"));
  EXPECT_EQ("", farhost::PickLanguageFile(noEnglish.path() + "\\none", "English"));
}

// ---- GetMsg

TEST(HostGetMsg, ServesTheLanguageFileAndRecordsEveryRequest) {
  TempFolder dir;
  dir.Write("eng.lng", kEnglishFile);
  dir.Write("rus.lng", kRussianFile);
  Host host;
  // The language is set before LoadLanguage picks the file from it; Activate then makes this host
  // the one the free service functions reach.
  host.language = "Russian";
  ASSERT_TRUE(host.LoadLanguage(dir.path()));
  host.Activate();

  // Kept to show that a repeated id returns the same pointer and that its text survives a language
  // change.
  const char* first = farhost::GetMsgService(farhost::kModuleNumber, 0);
  EXPECT_STREQ("first", first);
  EXPECT_EQ(kRawOem, farhost::GetMsgService(farhost::kModuleNumber, 3));
  // Ids 6 and -1 lie outside 0..5, so they yield an empty string and land in badMsgIds.
  EXPECT_STREQ("", farhost::GetMsgService(farhost::kModuleNumber, 6));
  EXPECT_STREQ("", farhost::GetMsgService(farhost::kModuleNumber, -1));
  EXPECT_EQ(first, farhost::GetMsgService(farhost::kModuleNumber, 0));
  EXPECT_EQ(0, host.badModuleNumber);
  // A wrong module number is counted in badModuleNumber but still gets its text.
  EXPECT_STREQ("last", farhost::GetMsgService(0, 5));
  EXPECT_EQ(1, host.badModuleNumber);
  // Every request is logged in call order, bad ids and the bad module number's request included.
  EXPECT_EQ((std::vector<int>{0, 3, 6, -1, 0, 5}), host.msgRequests);
  EXPECT_EQ((std::vector<int>{6, -1}), host.badMsgIds);

  // The interface language changes: the English file is read; old texts stay readable.
  host.language = "English";
  // Only the language field changed, with no new LoadLanguage call, yet the next request already
  // reads the English file.
  EXPECT_STREQ("one", farhost::GetMsgService(farhost::kModuleNumber, 0));
  EXPECT_STREQ("first", first);
}

// ---- Dialog

std::vector<FarDialogItem> CommandDialogItems(const char* history, DWORD editFlags) {
  // The tests index these five zeroed items by position: 2 is the edit line holding "old", 3 the
  // check box starting unselected. History keeps the caller's pointer, so it must outlive the
  // dialog.
  std::vector<FarDialogItem> items(5);
  for (FarDialogItem& it : items) std::memset(&it, 0, sizeof it);
  items[0].Type = DI_DOUBLEBOX;
  std::strcpy(items[0].Data, "Title");
  items[1].Type = DI_TEXT;
  std::strcpy(items[1].Data, "Prompt");
  items[2].Type = DI_EDIT;
  items[2].History = history;
  items[2].Flags = editFlags;
  std::strcpy(items[2].Data, "old");
  items[3].Type = DI_CHECKBOX;
  items[3].Selected = 0;
  items[4].Type = DI_BUTTON;
  return items;
}

// The rectangle 3,4,72,10 and "Topic" are what the first Dialog test finds in the recorded
// showing.
int ShowDialog(std::vector<FarDialogItem>& items) {
  return farhost::DialogService(farhost::kModuleNumber, 3, 4, 72, 10, "Topic", items.data(),
                                static_cast<int>(items.size()));
}

TEST(HostDialog, AnAcceptedAnswerFillsTheEditItemCheckBoxAndHistory) {
  Host host;
  host.Activate();
  // As the cases below bear out, an answer holds: cancelled, the edit text, and the check box
  // state, where -1 leaves the box as it was.
  host.answers.push_back({false, "sort /r", 1});
  auto items = CommandDialogItems("VantrelCmd", DIF_HISTORY);
  EXPECT_EQ(2, ShowDialog(items));
  EXPECT_STREQ("sort /r", items[2].Data);
  EXPECT_EQ(1, items[3].Selected);
  // DIF_HISTORY is set, so the accepted text is stored under the item's History name.
  EXPECT_EQ((std::vector<std::string>{"sort /r"}), host.histories["VantrelCmd"]);
  ASSERT_EQ(1u, host.dialogs.size());
  const farhost::DialogShowing& d = host.dialogs[0];
  EXPECT_EQ(3, d.x1);
  EXPECT_EQ(4, d.y1);
  EXPECT_EQ(72, d.x2);
  EXPECT_EQ(10, d.y2);
  EXPECT_EQ("Topic", d.helpTopic);
  EXPECT_EQ(2, d.result);
  ASSERT_EQ(5u, d.items.size());
  // The recorded showing keeps copies of the items as handed in, before the answer was written
  // back.
  EXPECT_STREQ("old", d.items[2].Data);  // as handed in
  EXPECT_EQ(0, d.items[3].Selected);
  EXPECT_EQ(0, host.unexpectedDialogs);
  // Each showing consumes one answer from the front.
  EXPECT_TRUE(host.answers.empty());
}

TEST(HostDialog, AnswerVariants) {
  struct Case {
    const char* name;
    bool haveAnswer;
    DialogAnswer answer;
    DWORD editFlags;
    int result;
    std::string data;
    int selected;
    size_t historyLength;
    int unexpected;
  };
  const std::string longCommand(600, 'c');
  // NoAnswerLeft returns -1 and counts an unexpected dialog; CheckBoxLeftAlone keeps Selected at
  // 0; NoHistoryFlag has a History name but no DIF_HISTORY, so nothing is stored; the 600-byte
  // command comes back as its first 511 bytes.
  const Case cases[] = {
      {"Cancelled", true, {true, "ignored", 1}, DIF_HISTORY, -1, "old", 0, 0, 0},
      {"NoAnswerLeft", false, {}, DIF_HISTORY, -1, "old", 0, 0, 1},
      {"CheckBoxLeftAlone", true, {false, "cmd", -1}, DIF_HISTORY, 2, "cmd", 0, 1, 0},
      {"NoHistoryFlag", true, {false, "cmd", 0}, 0, 2, "cmd", 0, 0, 0},
      {"CutTo511Bytes", true, {false, longCommand, 1}, DIF_HISTORY, 2, longCommand.substr(0, 511), 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host per case keeps histories, answers and counters apart.
    Host host;
    host.Activate();
    if (c.haveAnswer) host.answers.push_back(c.answer);
    auto items = CommandDialogItems("H", c.editFlags);
    EXPECT_EQ(c.result, ShowDialog(items));
    EXPECT_EQ(c.data, items[2].Data);
    EXPECT_EQ(c.selected, items[3].Selected);
    EXPECT_EQ(c.historyLength, host.histories["H"].size());
    if (c.historyLength) {
      EXPECT_EQ(c.data, host.histories["H"].back());
    }
    EXPECT_EQ(c.unexpected, host.unexpectedDialogs);
    // Every showing is recorded, cancelled or unanswered ones too.
    ASSERT_EQ(1u, host.dialogs.size());
    EXPECT_EQ(c.result, host.dialogs[0].result);
  }
}

TEST(HostDialog, AnswersAreTakenInOrder) {
  Host host;
  host.Activate();
  host.answers = {{false, "first", -1}, {true, "", -1}, {false, "third", -1}};
  const char* expect[] = {"first", "first", "third"};
  for (const char* e : expect) {
    auto items = CommandDialogItems("H", DIF_HISTORY);
    // Data is reset to "first" before each showing, so the cancelled second answer leaves "first"
    // while only accepted texts reach the history.
    std::strcpy(items[2].Data, "first");
    ShowDialog(items);
    EXPECT_STREQ(e, items[2].Data);
  }
  EXPECT_EQ((std::vector<std::string>{"first", "third"}), host.histories["H"]);
  EXPECT_EQ(0, host.unexpectedDialogs);
}

// ---- Message

TEST(HostMessage, RecordsTheBoxWithoutReadingNullItems) {
  Host host;
  host.Activate();
  host.messageResult = 1;
  // The null at index 2 is read only by the first call, whose itemsNumber is 4; the second stops
  // at 2.
  const char* items[] = {"Title", "text", nullptr, "Ok"};
  // A null help topic is recorded as an empty string plus helpTopicNull; the box returns
  // messageResult.
  EXPECT_EQ(1, farhost::MessageService(farhost::kModuleNumber, FMSG_WARNING | FMSG_LEFTALIGN,
                                       nullptr, items, 4, 1));
  // kModuleNumber + 1 is a wrong module number: the box is still recorded, and badModuleNumber
  // rises to 1.
  EXPECT_EQ(1, farhost::MessageService(farhost::kModuleNumber + 1, 0, "Help", items, 2, 1));
  ASSERT_EQ(2u, host.messages.size());
  const farhost::MessageShowing& m = host.messages[0];
  EXPECT_EQ(static_cast<DWORD>(FMSG_WARNING | FMSG_LEFTALIGN), m.flags);
  EXPECT_TRUE(m.helpTopicNull);
  EXPECT_EQ("", m.helpTopic);
  // The null item shows as "", with nullItem set so it can be told from a real empty string.
  EXPECT_EQ((std::vector<std::string>{"Title", "text", "", "Ok"}), m.items);
  EXPECT_TRUE(m.nullItem);
  EXPECT_EQ(4, m.itemsNumber);
  EXPECT_EQ(1, m.buttonsNumber);
  EXPECT_FALSE(host.messages[1].helpTopicNull);
  EXPECT_EQ("Help", host.messages[1].helpTopic);
  EXPECT_FALSE(host.messages[1].nullItem);
  EXPECT_EQ(1, host.badModuleNumber);
}

TEST(HostMessage, ABoxWithoutButtonsIsANoticeRecordedApart) {
  Host host;
  host.Activate();
  host.messageResult = 1;
  const char* items[] = {"Title", "Please wait", "Ok"};
  std::vector<std::pair<std::string, size_t>> seen;  // the line, notices held at the call
  host.onNotice = [&](const farhost::MessageShowing& m) { seen.emplace_back(m.items[1], host.notices.size()); };
  // With no buttons the box is a notice: it returns -1 instead of messageResult and goes into
  // notices, not messages.
  EXPECT_EQ(-1, farhost::MessageService(farhost::kModuleNumber, FMSG_LEFTALIGN, "Topic", items, 2, 0));
  EXPECT_EQ(1, farhost::MessageService(farhost::kModuleNumber, 0, nullptr, items, 3, 1));
  host.onNotice = nullptr;
  // With onNotice cleared the notice is still recorded, just without a callback.
  EXPECT_EQ(-1, farhost::MessageService(farhost::kModuleNumber, 0, nullptr, items, 2, 0));

  ASSERT_EQ(2u, host.notices.size());
  const farhost::MessageShowing& n = host.notices[0];
  EXPECT_EQ(static_cast<DWORD>(FMSG_LEFTALIGN), n.flags);
  EXPECT_EQ("Topic", n.helpTopic);
  EXPECT_EQ((std::vector<std::string>{"Title", "Please wait"}), n.items);
  EXPECT_EQ(2, n.itemsNumber);
  EXPECT_EQ(0, n.buttonsNumber);
  ASSERT_EQ(1u, host.messages.size());
  EXPECT_EQ(1, host.messages[0].buttonsNumber);
  // Called once, with the notice already recorded.
  EXPECT_EQ((std::vector<std::pair<std::string, size_t>>{{"Please wait", 1}}), seen);
}

// ---- the service thread

std::string TryPluginPath() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  // The DLL is looked for beside the running executable; with no separator, find_last_of gives
  // npos and the +1 makes the prefix empty.
  return s.substr(0, s.find_last_of("\\/") + 1) + "tryplugin\\tryplugin.dll";
}

constexpr DWORD kWaitMs = 30000;

DWORD WINAPI RunTask(LPVOID p) {
  auto* task = static_cast<std::function<void()>*>(p);
  (*task)();
  delete task;
  return 0;
}

// Runs `body` on a thread of its own; false when it has not ended in time.
bool RunOnOtherThread(std::function<void()> body) {
  // On the heap because the thread may outlive this call after a timeout; RunTask deletes it.
  auto* task = new std::function<void()>(std::move(body));
  HANDLE thread = CreateThread(nullptr, 0, RunTask, task, 0, nullptr);
  if (!thread) {
    // The thread never started, so nothing else will free the task.
    delete task;
    return false;
  }
  // Closing the handle after a timeout does not stop the thread; the caller only gets false.
  const bool ended = WaitForSingleObject(thread, kWaitMs) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return ended;
}

// steps travels as the text of a dialog answer. In every row wrongThreadCalls equals the number of
// "apart" steps, and notices is 1 exactly when a message step is present.
struct ThreadCase {
  const char* name;
  const char* steps;  // for the stand-in module (tests/tryplugin)
  int wrongThreadCalls;
  size_t notices;
};

std::ostream& operator<<(std::ostream& os, const ThreadCase& c) { return os << c.name; }

const ThreadCase kThreadCases[] = {
    {"AllOnItsThread", "call getmsg; call editor; call message; call dialog", 0, 1},
    {"GetMsgApart", "call getmsg; apart getmsg", 1, 0},
    {"EditorApart", "apart editor; call editor", 1, 0},
    {"MessageApart", "apart message", 1, 1},
    {"DialogApart", "apart dialog", 1, 0},
    {"AllApart", "apart getmsg; apart editor; apart message; apart dialog", 4, 1},
};

// OpenPlugin is made on the test's thread (false) or on a thread of its own.
class HostThreads : public ::testing::TestWithParam<std::tuple<ThreadCase, bool>> {};

TEST_P(HostThreads, ServiceCallsOffTheOpenPluginThreadAreCounted) {
  const ThreadCase& c = std::get<0>(GetParam());
  // The same expected counts hold whichever thread opens, since calls are judged against the
  // thread that ran OpenPlugin.
  const bool apart = std::get<1>(GetParam());
  Host host;
  ASSERT_TRUE(host.Load(TryPluginPath())) << host.lastError;
  host.answers.push_back({false, c.steps, -1});
  if (apart) {
    ASSERT_TRUE(RunOnOtherThread([&] { host.OpenPlugin(OPEN_EDITOR, 0); }));
  } else {
    host.OpenPlugin(OPEN_EDITOR, 0);
  }
  EXPECT_EQ(c.wrongThreadCalls, host.wrongThreadCalls.load());
  EXPECT_EQ(c.notices, host.notices.size());
  // The streamed text is built only when the check fails, that is when a box was recorded.
  EXPECT_TRUE(host.messages.empty()) << host.messages[0].items[1];
  EXPECT_EQ(0, host.badModuleNumber);
}

// Each of the six cases runs twice, named for example "GetMsgApart_OpenedHere" and
// "GetMsgApart_OpenedApart".
INSTANTIATE_TEST_SUITE_P(Cases, HostThreads, ::testing::Combine(::testing::ValuesIn(kThreadCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<ThreadCase, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_OpenedApart" : "_OpenedHere");
                         });

TEST(HostThreadsBefore, NothingIsCountedBeforeTheFirstOpenPluginAndTheLastOneCounts) {
  Host host;
  ASSERT_TRUE(host.Load(TryPluginPath())) << host.lastError;
  // Before any OpenPlugin no thread owns the services, so calls from either thread go uncounted.
  ASSERT_TRUE(RunOnOtherThread([] { farhost::GetMsgService(farhost::kModuleNumber, 0); }));
  farhost::GetMsgService(farhost::kModuleNumber, 0);
  EXPECT_EQ(0, host.wrongThreadCalls.load());

  // Opened on another thread: that thread owns the services from then on.
  host.answers.push_back({false, "call getmsg", -1});
  ASSERT_TRUE(RunOnOtherThread([&] { host.OpenPlugin(OPEN_EDITOR, 0); }));
  EXPECT_EQ(0, host.wrongThreadCalls.load());
  EditorInfo ei{};
  // This thread no longer owns the services, so this call counts once.
  farhost::EditorControlService(ECTL_GETINFO, &ei);
  EXPECT_EQ(1, host.wrongThreadCalls.load());
  // Opened again here: this thread owns them.
  host.answers.push_back({false, "call editor", -1});
  // Opening here hands ownership back to this thread, so the next editor call is not counted.
  host.OpenPlugin(OPEN_EDITOR, 0);
  farhost::EditorControlService(ECTL_GETINFO, &ei);
  EXPECT_EQ(1, host.wrongThreadCalls.load());
}

TEST(HostNotice, OnNoticeIsCalledDuringTheModulesMessageCall) {
  Host host;
  ASSERT_TRUE(host.Load(TryPluginPath())) << host.lastError;
  host.answers.push_back({false, "notice one; box two; notice three", -1});
  std::vector<std::string> seen;  // each notice's line, with the boxes shown before it
  DWORD callbackThread = 0, openThread = 0;
  host.onNotice = [&](const farhost::MessageShowing& m) {
    // The count of boxes already recorded places each notice among them: "three/1" means box two
    // came first.
    seen.push_back(m.items[1] + "/" + std::to_string(host.messages.size()));
    callbackThread = GetCurrentThreadId();
  };
  ASSERT_TRUE(RunOnOtherThread([&] {
    openThread = GetCurrentThreadId();
    host.OpenPlugin(OPEN_EDITOR, 0);
  }));
  EXPECT_EQ((std::vector<std::string>{"one/0", "three/1"}), seen);
  // onNotice runs on the thread that ran OpenPlugin, inside the module's message call.
  EXPECT_EQ(openThread, callbackThread);
  ASSERT_EQ(2u, host.notices.size());
  ASSERT_EQ(1u, host.messages.size());
  EXPECT_EQ("two", host.messages[0].items[1]);
}

// ---- the active host

TEST(HostServices, ReachOnlyTheActiveHost) {
  {
    // The inner block ends this host's life, after which Host::Active() returns nullptr.
    Host host;
    host.Activate();
    // "a\nb" gives two lines, reported as TotalLines; each editor call is logged in editor.calls.
    host.editor.SetTextFromString("a\nb");
    EditorInfo ei{};
    EXPECT_EQ(1, farhost::EditorControlService(ECTL_GETINFO, &ei));
    EXPECT_EQ(2, ei.TotalLines);
    EXPECT_EQ(1u, host.editor.calls.size());
    EXPECT_EQ(&host, Host::Active());
  }
  EXPECT_EQ(nullptr, Host::Active());
  EditorInfo ei{};
  // With no active host the services answer 0, an empty string and -1.
  EXPECT_EQ(0, farhost::EditorControlService(ECTL_GETINFO, &ei));
  EXPECT_STREQ("", farhost::GetMsgService(farhost::kModuleNumber, 0));
  auto items = CommandDialogItems("H", DIF_HISTORY);
  EXPECT_EQ(-1, ShowDialog(items));
}

// ---- loading

TEST(HostLoad, FailsWithAReason) {
  Host host;
  // lastError names the failing step: LoadLibraryA for a missing file.
  EXPECT_FALSE(host.Load("Z:\\no\\such\\folder\\Nothing.dll"));
  EXPECT_NE(std::string::npos, host.lastError.find("LoadLibraryA")) << host.lastError;
  EXPECT_EQ(nullptr, host.module());
  // kernel32.dll loads, but Load fails at the SetStartupInfo step, which lastError names, and
  // module() stays null.
  EXPECT_FALSE(host.Load("kernel32.dll"));  // loads, but is no module of the host
  EXPECT_NE(std::string::npos, host.lastError.find("SetStartupInfo")) << host.lastError;
  EXPECT_EQ(nullptr, host.module());
  EXPECT_EQ(-1, host.OpenPlugin(OPEN_EDITOR, 0));
}

TEST(HostLoad, LoadsTheBuiltModule) {
  std::string dll = Host::DefaultDllPath();
  // Skipped, not failed, when that DLL has not been built.
  if (GetFileAttributesA(dll.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << dll << " not built";
  Host host;
  ASSERT_TRUE(host.Load(dll)) << host.lastError;
  EXPECT_NE(nullptr, host.module());
  // Load also picks a language file, and no bad module number or message id is recorded along the
  // way.
  EXPECT_NE("", host.languageFile);
  EXPECT_EQ(0, host.badModuleNumber);
  EXPECT_TRUE(host.badMsgIds.empty());
  host.Unload();
  EXPECT_EQ(nullptr, host.module());
}

}  // namespace
