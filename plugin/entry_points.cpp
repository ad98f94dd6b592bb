// The three entry points the host calls, and the run driver: one OpenPlugin
// call from the editor is one complete filter run.
#include "plugin/vantrel.h"

PluginStartupInfo Info;
BOOL IsWinNT;

static const char *MenuStrings[1];

const char *GetMsgText(int msgId) {
  return Info.GetMsg(Info.ModuleNumber, msgId);
}

extern "C" void WINAPI SetStartupInfo(const PluginStartupInfo *info) {
  // Copied whole: this API version's table is 372 bytes, whatever StructSize says.
  memcpy(&Info, info, sizeof(Info));

  OSVERSIONINFOA version;
  memset(&version, 0, sizeof(version));
  version.dwOSVersionInfoSize = sizeof(version);
  IsWinNT = GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
  DetectCpuFeatures();
}

extern "C" void WINAPI GetPluginInfo(PluginInfo *info) {
  // Asked for anew each time: the host may have loaded the messages again
  // (another interface language) and freed the old ones.
  MenuStrings[0] = GetMsgText(MsgMenuItem);
  info->StructSize = sizeof(PluginInfo);
  info->Flags = PF_EDITOR | PF_DISABLEPANELS;
  info->PluginMenuStrings = MenuStrings;
  info->PluginMenuStringsNumber = 1;
}

// Block mode when a block is marked, else feed-all or insert by the check box.
static void RunFilter() {
  FilterRun run;
  memset(&run, 0, sizeof(run));
  run.OutputBytes = -1;

  Info.EditorControl(ECTL_GETINFO, &run.Snapshot);
  TempFileName[0] = '\0';

  BOOL blockMarked = run.Snapshot.BlockType != BTYPE_NONE;
  int codePage;
  if (!AskCommand(blockMarked, &run.FeedAll, &codePage)) return;
  BOOL feed = blockMarked || run.FeedAll;

  // The code page is settled before anything is started: text that the
  // chosen one cannot hold is not fed at all.
  if (PrepareCodePage(&run.Snapshot, codePage) != CodePageReady) {
    ShowError(NULL);
    return;
  }
  if (feed) {
    int lacking = FirstLackingLine(&run);
    if (lacking >= 0) {
      ShowLackingInput(lacking);
      return;
    }
  }

  // The run's own command line, the file's name put in; the dialog keeps
  // what was typed.
  DialogTemplate[2].Data[sizeof(DialogTemplate[2].Data) - 1] = '\0';
  char *commandLine = MakeCommandLine(DialogTemplate[2].Data, run.Snapshot.FileName);
  if (!commandLine) return;

  if (StartFilter(&run, commandLine)) {
    if (feed) FeedEditorText(&run);
    WaitFilter(&run);
    // A command stopped with Esc leaves the text as it was, with no box but
    // for a stop that failed. Output made from part of the text must not
    // replace all of it.
    if (run.StopAsked)
      ReportStopFailure(&run);
    else if (run.ExitCode != 0)
      ShowFilterFailure(&run);
    else if (!run.FeedFailed)
      MergeOutput(&run);
  }
  ReleaseFilter(&run);
}

extern "C" HANDLE WINAPI OpenPlugin(int openFrom, int item) {
  (void)item;
  if (openFrom == OPEN_EDITOR) RunFilter();
  return INVALID_HANDLE_VALUE;
}
