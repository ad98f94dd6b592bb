// A stand-in for FAR Manager 1.70 as the module sees it: it loads the module's
// DLL into this process, hands it the four services the module calls (GetMsg,
// Dialog, Message, EditorControl), answers dialogs from a script and records
// everything the module asked for.
#ifndef FARHOST_FAR_HOST_H
#define FARHOST_FAR_HOST_H

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "host/editor.h"
#include "plugin/host_api/far_api.h"

namespace farhost {

struct DialogAnswer {
  bool cancel = false;
  std::string command;  // written into the first edit item
  int checkBox = -1;    // -1 leave as is, 0/1 set the first check box
  int radio = -1;       // -1 leave as is, else choose that radio button of the first group
};

struct DialogShowing {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::string helpTopic;
  std::vector<FarDialogItem> items;  // copies as handed in, before the answer is applied
  int result = -1;
};

struct MessageShowing {
  DWORD flags = 0;
  std::string helpTopic;
  bool helpTopicNull = false;
  std::vector<std::string> items;  // a null item is recorded as ""
  bool nullItem = false;
  int itemsNumber = 0;
  int buttonsNumber = 0;
};

// The module number the host hands out and expects back.
enum { kModuleNumber = 7 };

class Host {
 public:
  Host() = default;
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Editor editor;
  std::string language = "English";  // the host's interface language
  std::deque<DialogAnswer> answers;   // one per Dialog call
  std::vector<DialogShowing> dialogs;
  std::vector<MessageShowing> messages;  // boxes: Message calls with buttons
  // Notices: Message calls with no button. Such a box stays on screen until the
  // host next redraws, and Message returns -1 at once.
  std::vector<MessageShowing> notices;
  // Called with each notice just after it is recorded.
  std::function<void(const MessageShowing&)> onNotice;
  std::vector<int> msgRequests;  // every GetMsg id, in order
  std::map<std::string, std::vector<std::string>> histories;
  int unexpectedDialogs = 0;  // Dialog calls with no answer left
  int messageResult = 0;      // what Message returns
  int badModuleNumber = 0;    // service calls whose PluginNumber was not kModuleNumber
  std::vector<int> badMsgIds; // GetMsg ids with no message
  // Service calls made on a thread other than the one in the last OpenPlugin
  // (none are counted before the first OpenPlugin).
  std::atomic<int> wrongThreadCalls{0};
  std::string lastError;
  // Called with the loaded module before SetStartupInfo, e.g. to interpose
  // its system calls before its first one.
  std::function<void(HMODULE)> beforeStartup;
  std::string languageFile;   // the language file in use ("" if none)

  // Loads the DLL, reads its language file and calls SetStartupInfo.
  bool Load(const std::string& dllPath);
  void Unload();
  HMODULE module() const { return module_; }

  // Fills the record with 0xCD, then lets the module fill it.
  PluginInfo GetPluginInfo();
  int OpenPlugin(int openFrom, int item);

  // Makes this the host that the services reach (Load does it too).
  void Activate();
  static Host* Active();

  // Picks the language file in `folder` (see PickLanguageFile) and reads it.
  bool LoadLanguage(const std::string& folder);
  const std::vector<std::string>& Messages() const;

  // The folder of the running .exe + "\\Vantrel\\Vantrel.dll".
  static std::string DefaultDllPath();

 private:
  friend const char* WINAPI GetMsgService(int, int);
  friend void CheckServiceThread(Host* h);
  HMODULE module_ = nullptr;
  void(WINAPI* setStartupInfo_)(const PluginStartupInfo*) = nullptr;
  void(WINAPI* getPluginInfo_)(PluginInfo*) = nullptr;
  HANDLE(WINAPI* openPlugin_)(int, int) = nullptr;
  std::atomic<DWORD> openThread_{0};  // the thread of the last OpenPlugin
  // Every table read while loaded stays, so that old message pointers stay valid.
  std::list<std::vector<std::string>> tables_;
  std::string languageFolder_;
  std::string tableLanguage_;
};

// The services, as the module calls them; they reach Host::Active().
const char* WINAPI GetMsgService(int PluginNumber, int MsgId);
int WINAPI DialogService(int PluginNumber, int X1, int Y1, int X2, int Y2, const char* HelpTopic,
                         FarDialogItem* Item, int ItemsNumber);
int WINAPI MessageService(int PluginNumber, DWORD Flags, const char* HelpTopic,
                          const char* const* Items, int ItemsNumber, int ButtonsNumber);
int WINAPI EditorControlService(int Command, void* Param);

// Reads a language file: `name` from its first line ".Language=Name,Description",
// `msgs` from its quoted lines, in order. False if the file cannot be read or its
// first line is not a .Language line.
bool ReadLanguageFile(const std::string& path, std::string* name, std::vector<std::string>* msgs);
// The *.lng file in `folder` whose language is `language` (ASCII case ignored),
// else the English one, else "".
std::string PickLanguageFile(const std::string& folder, const std::string& language);

}  // namespace farhost

#endif
