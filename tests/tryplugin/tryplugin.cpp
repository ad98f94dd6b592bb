// A stand-in module for the host's own tests. Its OpenPlugin asks the host's
// Dialog for a line of steps and carries them out through the host's services,
// so that a test can make the host see a given sequence of calls:
//
//   notice TEXT    Message with no button: title "Try", one line TEXT
//   box TEXT       Message with one button: title "Try", TEXT, "OK"
//   wait NAME      waits up to 30 s for the named event; a box "wait failed" if not set
//   call SERVICE   calls SERVICE (getmsg, message, dialog, editor) on this thread
//   apart SERVICE  calls it on a thread of its own and waits for that thread
//
// Steps are separated by ';'; a step's argument is the rest of the step.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/host_api/far_api.h"

namespace {

PluginStartupInfo g_info;
constexpr DWORD kWaitMs = 30000;

void Message(const std::string& text, int buttons) {
  const char* items[] = {"Try", text.c_str(), "OK"};
  g_info.Message(g_info.ModuleNumber, buttons ? FMSG_WARNING : 0, nullptr, items, 2 + buttons,
                 buttons);
}

void Service(const std::string& name) {
  if (name == "getmsg") {
    g_info.GetMsg(g_info.ModuleNumber, 0);
  } else if (name == "message") {
    Message("apart", 0);
  } else if (name == "dialog") {
    FarDialogItem item;
    std::memset(&item, 0, sizeof item);
    item.Type = DI_EDIT;
    item.X1 = 5;
    item.X2 = 40;
    g_info.Dialog(g_info.ModuleNumber, -1, -1, 46, 3, nullptr, &item, 1);
  } else if (name == "editor") {
    EditorInfo ei;
    std::memset(&ei, 0, sizeof ei);
    g_info.EditorControl(ECTL_GETINFO, &ei);
  } else {
    Message("unknown service " + name, 1);
  }
}

DWORD WINAPI ServiceThread(LPVOID p) {
  Service(*static_cast<const std::string*>(p));
  return 0;
}

// Calls the service on a thread of its own; the name is the thread's to keep
// should it outlive the wait.
void ServiceApart(const std::string& name) {
  auto* arg = new std::string(name);
  HANDLE thread = CreateThread(nullptr, 0, ServiceThread, arg, 0, nullptr);
  const bool ended = thread != nullptr && WaitForSingleObject(thread, kWaitMs) == WAIT_OBJECT_0;
  if (thread == nullptr || ended) delete arg;
  if (thread != nullptr) CloseHandle(thread);
  if (!ended) Message("apart failed", 1);
}

void Step(const std::string& step) {
  const size_t space = step.find(' ');
  const std::string verb = step.substr(0, space);
  const std::string arg = space == std::string::npos ? std::string() : step.substr(space + 1);
  if (verb == "notice") {
    Message(arg, 0);
  } else if (verb == "box") {
    Message(arg, 1);
  } else if (verb == "wait") {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, arg.c_str());
    const bool set = event != nullptr && WaitForSingleObject(event, kWaitMs) == WAIT_OBJECT_0;
    if (event != nullptr) CloseHandle(event);
    if (!set) Message("wait failed", 1);
  } else if (verb == "call") {
    Service(arg);
  } else if (verb == "apart") {
    ServiceApart(arg);
  } else if (!verb.empty()) {
    Message("unknown step " + verb, 1);
  }
}

}  // namespace

extern "C" {

void WINAPI SetStartupInfo(const PluginStartupInfo* info) { g_info = *info; }

void WINAPI GetPluginInfo(PluginInfo* info) {
  std::memset(info, 0, sizeof *info);
  info->StructSize = sizeof *info;
  info->Flags = PF_EDITOR | PF_DISABLEPANELS;
}

HANDLE WINAPI OpenPlugin(int, int) {
  FarDialogItem item;
  std::memset(&item, 0, sizeof item);
  item.Type = DI_EDIT;
  item.X1 = 5;
  item.X2 = 70;
  if (g_info.Dialog(g_info.ModuleNumber, -1, -1, 76, 3, nullptr, &item, 1) != 0)
    return INVALID_HANDLE_VALUE;
  const std::string steps(item.Data, strnlen(item.Data, sizeof item.Data));
  size_t start = 0;
  while (start <= steps.size()) {
    size_t end = steps.find(';', start);
    if (end == std::string::npos) end = steps.size();
    std::string step = steps.substr(start, end - start);
    while (!step.empty() && step.front() == ' ') step.erase(0, 1);
    while (!step.empty() && step.back() == ' ') step.pop_back();
    Step(step);
    start = end + 1;
  }
  return INVALID_HANDLE_VALUE;
}

}  // extern "C"
