/*
 * Implements the host side: loading the module's DLL and its three exports, choosing and reading a
 * language file, filling the startup record, and the four services the module calls back. The
 * services reach the host only through a single global pointer that Activate sets, and Load sets
 * it before SetStartupInfo runs. Each service first checks the calling thread and module number,
 * then records the call. Dialog answers are taken from the queue one per call, in order.
 * OpenPlugin stores the thread that later service calls are checked against, so thread counting
 * starts only after it.
 */
#include "host/far_host.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace farhost {

namespace {

// The one host the services reach; while it is null every service returns its failure value (an
// empty string, -1 or 0) and records nothing.
Host* g_active = nullptr;

const char kRootKey[] = "Software\\Far\\Plugins";
const char kEmpty[] = "";

// Folds only ASCII A-Z; bytes above 127 must match exactly.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

// "C:\\x\\a.dll" gives "C:\\x"; a name with no slash gives ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A wrong number is counted, not refused; the call still goes on.
void CountModuleNumber(Host* h, int pluginNumber) {
  if (pluginNumber != kModuleNumber) ++h->badModuleNumber;
}

}  // namespace

// Every service call: the host's services belong to the thread in OpenPlugin.
void CheckServiceThread(Host* h) {
  // An owner of 0 means no OpenPlugin has run yet, so nothing is counted.
  const DWORD owner = h->openThread_.load();
  if (owner != 0 && owner != GetCurrentThreadId()) ++h->wrongThreadCalls;
}

// ---- language files

bool ReadLanguageFile(const std::string& path, std::string* name, std::vector<std::string>* msgs) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  size_t start = 0;
  // The <= lets text ending in a newline, or an empty file, yield a final empty line; start = nl +
  // 1 then passes the end and stops the loop. "a\r\nb" gives "a" and "b".
  while (start <= all.size()) {
    size_t nl = all.find('\n', start);
    if (nl == std::string::npos) nl = all.size();
    std::string line = all.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = nl + 1;
  }
  static const char kTag[] = ".Language=";
  const size_t tagLen = sizeof(kTag) - 1;
  if (lines.empty() || lines[0].size() < tagLen || !EqualNoCase(lines[0].substr(0, tagLen), kTag))
    return false;
  std::string rest = lines[0].substr(tagLen);
  // The name runs up to the first comma, or to the end of the line if there is none.
  if (name) *name = rest.substr(0, rest.find(','));
  if (msgs) {
    msgs->clear();
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      size_t p = l.find_first_not_of(" \t");
      // A message is what lies between the first and last quote: `  "Hi" x` gives Hi. A line with
      // a single quote, `"abc`, gives abc.
      if (p == std::string::npos || l[p] != '"') continue;  // blank, comment or other line
      size_t last = l.rfind('"');
      msgs->push_back(last > p ? l.substr(p + 1, last - p - 1) : l.substr(p + 1));
    }
  }
  return true;
}

std::string PickLanguageFile(const std::string& folder, const std::string& language) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA((folder + "\\*.lng").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string n = fd.cFileName;
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && n.size() > 4 &&
          EqualNoCase(n.substr(n.size() - 4), ".lng"))
        names.push_back(n);
    } while (FindNextFileA(find, &fd));
    FindClose(find);
  }
  // Sorting makes the choice independent of directory order: among files of the same language the
  // first name in byte order wins, and the first English one is kept as the fallback.
  std::sort(names.begin(), names.end());
  std::string english;
  for (const std::string& n : names) {
    std::string path = folder + "\\" + n, lang;
    if (!ReadLanguageFile(path, &lang, nullptr)) continue;
    if (EqualNoCase(lang, language)) return path;
    if (english.empty() && EqualNoCase(lang, "English")) english = path;
  }
  return english;
}

// ---- the host

Host::~Host() {
  // The module is freed before this host stops being reachable, so anything the module does while
  // unloading still finds it.
  Unload();
  if (g_active == this) g_active = nullptr;
}

void Host::Activate() { g_active = this; }

Host* Host::Active() { return g_active; }

bool Host::LoadLanguage(const std::string& folder) {
  std::string path = PickLanguageFile(folder, language);
  std::vector<std::string> msgs;
  if (path.empty() || !ReadLanguageFile(path, nullptr, &msgs)) return false;
  // The table is appended, not swapped in, so strings GetMsg returned from earlier tables stay
  // valid until Unload.
  tables_.push_back(std::move(msgs));
  languageFolder_ = folder;
  languageFile = path;
  // Remembered so that GetMsg can tell when `language` has changed.
  tableLanguage_ = language;
  return true;
}

const std::vector<std::string>& Host::Messages() const {
  static const std::vector<std::string> none;
  return tables_.empty() ? none : tables_.back();
}

bool Host::Load(const std::string& dllPath) {
  // Any earlier module is unloaded first, which also drops its tables.
  Unload();
  lastError.clear();
  HMODULE m = LoadLibraryA(dllPath.c_str());
  if (!m) {
    lastError = "LoadLibraryA(" + dllPath + ") failed, error " + std::to_string(GetLastError());
    return false;
  }
  setStartupInfo_ = reinterpret_cast<void(WINAPI*)(const PluginStartupInfo*)>(
      reinterpret_cast<void*>(GetProcAddress(m, "SetStartupInfo")));
  getPluginInfo_ = reinterpret_cast<void(WINAPI*)(PluginInfo*)>(
      reinterpret_cast<void*>(GetProcAddress(m, "GetPluginInfo")));
  openPlugin_ = reinterpret_cast<HANDLE(WINAPI*)(int, int)>(
      reinterpret_cast<void*>(GetProcAddress(m, "OpenPlugin")));
  // Stored before the export check so the Unload on failure frees the library.
  module_ = m;
  if (!setStartupInfo_ || !getPluginInfo_ || !openPlugin_) {
    lastError = std::string("missing export:") + (setStartupInfo_ ? "" : " SetStartupInfo") +
                (getPluginInfo_ ? "" : " GetPluginInfo") + (openPlugin_ ? "" : " OpenPlugin");
    Unload();
    return false;
  }
  char full[MAX_PATH] = {};
  GetModuleFileNameA(m, full, MAX_PATH);
  std::string folder = FolderOf(full);
  // Activated before SetStartupInfo, so service calls the module makes from inside it already
  // reach this host.
  Activate();
  if (!LoadLanguage(folder)) {
    lastError = "no language file for " + language + " or English in " + folder;
    Unload();
    return false;
  }
  PluginStartupInfo info;
  std::memset(&info, 0, sizeof info);
  info.StructSize = sizeof info;
  // Truncated to leave the NUL that the memset already placed.
  std::memcpy(info.ModuleName, full, (std::min)(std::strlen(full), sizeof info.ModuleName - 1));
  info.ModuleNumber = kModuleNumber;
  info.RootKey = kRootKey;
  info.Dialog = DialogService;
  info.Message = MessageService;
  info.GetMsg = GetMsgService;
  info.EditorControl = EditorControlService;
  if (beforeStartup) beforeStartup(m);
  setStartupInfo_(&info);
  return true;
}

void Host::Unload() {
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
  setStartupInfo_ = nullptr;
  getPluginInfo_ = nullptr;
  openPlugin_ = nullptr;
  tables_.clear();
  languageFolder_.clear();
  tableLanguage_.clear();
  languageFile.clear();
}

PluginInfo Host::GetPluginInfo() {
  PluginInfo pi;
  // Fields the module leaves unset keep the 0xCD fill and show up in checks.
  std::memset(&pi, 0xCD, sizeof pi);
  if (getPluginInfo_) getPluginInfo_(&pi);
  return pi;
}

int Host::OpenPlugin(int openFrom, int item) {
  if (!openPlugin_) return -1;
  // Stored before the call, so service calls made during OpenPlugin are checked against this
  // thread. The returned HANDLE is narrowed to int.
  openThread_.store(GetCurrentThreadId());
  return static_cast<int>(reinterpret_cast<intptr_t>(openPlugin_(openFrom, item)));
}

std::string Host::DefaultDllPath() {
  char exe[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  return FolderOf(exe) + "\\Vantrel\\Vantrel.dll";
}

// ---- the services

const char* WINAPI GetMsgService(int PluginNumber, int MsgId) {
  Host* h = g_active;
  if (!h) return kEmpty;
  CheckServiceThread(h);
  CountModuleNumber(h, PluginNumber);
  // Every id is recorded, valid or not.
  h->msgRequests.push_back(MsgId);
  // The interface language changed since the table was read: read the new one.
  if (!h->languageFolder_.empty() && h->language != h->tableLanguage_)
    h->LoadLanguage(h->languageFolder_);
  // If the reload failed, the old table stays and tableLanguage_ is unchanged, so the reload is
  // tried again on the next call.
  const std::vector<std::string>& msgs = h->Messages();
  if (MsgId < 0 || MsgId >= static_cast<int>(msgs.size())) {
    h->badMsgIds.push_back(MsgId);
    return kEmpty;
  }
  return msgs[MsgId].c_str();
}

int WINAPI DialogService(int PluginNumber, int X1, int Y1, int X2, int Y2, const char* HelpTopic,
                         FarDialogItem* Item, int ItemsNumber) {
  Host* h = g_active;
  if (!h) return -1;
  CheckServiceThread(h);
  CountModuleNumber(h, PluginNumber);
  DialogShowing shown;
  shown.x1 = X1;
  shown.y1 = Y1;
  shown.x2 = X2;
  shown.y2 = Y2;
  shown.helpTopic = HelpTopic ? HelpTopic : "";
  if (Item && ItemsNumber > 0) shown.items.assign(Item, Item + ItemsNumber);
  int result = -1;
  // With no scripted answer the call counts as unexpected and returns -1, as a cancel would.
  if (h->answers.empty()) {
    ++h->unexpectedDialogs;
  } else {
    DialogAnswer a = h->answers.front();
    h->answers.pop_front();
    if (!a.cancel && Item) {
      // Only the first edit item takes the command, cut to fit its Data buffer, and its index
      // becomes the result. With no edit item the answer is still used up and the result stays -1.
      for (int i = 0; i < ItemsNumber; ++i) {
        if (Item[i].Type != DI_EDIT) continue;
        size_t n = (std::min)(a.command.size(), sizeof Item[i].Data - 1);
        std::memcpy(Item[i].Data, a.command.data(), n);
        Item[i].Data[n] = 0;
        // The history keeps the text as cut, not the full command.
        if ((Item[i].Flags & DIF_HISTORY) && Item[i].History)
          h->histories[Item[i].History].push_back(a.command.substr(0, n));
        result = i;
        break;
      }
      if (a.radio != -1) {
        int seen = 0;
        // The first group ends at the next radio button after the first one that carries
        // DIF_GROUP. With radio=1 and three radios in it, the second is set to 1 and the others to
        // 0.
        for (int i = 0; i < ItemsNumber; ++i) {
          if (Item[i].Type != DI_RADIOBUTTON) continue;
          if (seen > 0 && (Item[i].Flags & DIF_GROUP)) break;
          Item[i].Selected = seen++ == a.radio ? 1 : 0;
        }
      }
      if (a.checkBox != -1) {
        // Only the first check box is set.
        for (int i = 0; i < ItemsNumber; ++i) {
          if (Item[i].Type == DI_CHECKBOX) {
            Item[i].Selected = a.checkBox;
            break;
          }
        }
      }
    }
  }
  shown.result = result;
  h->dialogs.push_back(std::move(shown));
  return result;
}

int WINAPI MessageService(int PluginNumber, DWORD Flags, const char* HelpTopic,
                          const char* const* Items, int ItemsNumber, int ButtonsNumber) {
  Host* h = g_active;
  if (!h) return -1;
  CheckServiceThread(h);
  CountModuleNumber(h, PluginNumber);
  MessageShowing shown;
  shown.flags = Flags;
  shown.helpTopicNull = HelpTopic == nullptr;
  shown.helpTopic = HelpTopic ? HelpTopic : "";
  shown.itemsNumber = ItemsNumber;
  shown.buttonsNumber = ButtonsNumber;
  // A null Items array records every item as "" and sets nullItem.
  for (int i = 0; i < ItemsNumber; ++i) {
    const char* item = Items ? Items[i] : nullptr;
    if (!item) shown.nullItem = true;
    shown.items.push_back(item ? item : "");
  }
  // A call with no buttons is a notice: it returns -1 at once, and messageResult is not used.
  if (ButtonsNumber == 0) {
    h->notices.push_back(shown);
    if (h->onNotice) h->onNotice(shown);
    return -1;
  }
  h->messages.push_back(std::move(shown));
  return h->messageResult;
}

int WINAPI EditorControlService(int Command, void* Param) {
  Host* h = g_active;
  if (!h) return 0;
  CheckServiceThread(h);
  // The editor interprets the command and its record; its result is returned unchanged.
  return h->editor.Control(Command, Param);
}

}  // namespace farhost
