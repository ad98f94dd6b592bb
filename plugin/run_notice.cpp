// What the host's thread does while the command runs, between its writes
// and its waits: the notice that a command is running (once it has run for a
// second, then refreshed every second with the time it has run), the box for
// a stop that failed, and, when no other thread can, the watch for the stop
// key. A run that ends within a second shows nothing.
#include "plugin/vantrel.h"

enum {
  NoticeDelay = 1000,    // ms from the command's start to the first notice
  NoticeRefresh = 1000,  // ms between notices
  KeyWatchSlice = 100    // ms between looks at the keys from the host's thread
};

// The notice's lines, alive while the host draws them.
static char NoticeCommand[BoxLineWidth + 1];
static char NoticeElapsed[BoxLineWidth + 1];
static const char *NoticeItems[4];

// ms after the command's start when the next notice is due.
static DWORD NoticeDueAt(const FilterRun *run) {
  return run->NoticeDue ? run->NoticeDue : (DWORD)NoticeDelay;
}

static void ShowNotice(FilterRun *run, DWORD seconds) {
  char number[16];
  wsprintfA(number, "%lu", seconds);
  ComposeBoxLine(NoticeCommand, GetMsgText(MsgRunning), run->CommandLine ? run->CommandLine : "");
  ComposeBoxLine(NoticeElapsed, GetMsgText(MsgElapsed), number);

  int count = 0;
  NoticeItems[count++] = GetMsgText(MsgErrorTitle);
  NoticeItems[count++] = NoticeCommand;
  NoticeItems[count++] = NoticeElapsed;
  // Without a console Esc cannot be pressed: the line is left out.
  if (run->ConsoleInput) NoticeItems[count++] = GetMsgText(MsgEscStops);
  // No buttons: the host draws the box and returns at once. A later notice
  // is drawn over the last one.
  DWORD flags = run->NoticeDue ? FMSG_KEEPBACKGROUND : 0;
  Info.Message(Info.ModuleNumber, flags, NULL, NoticeItems, count, 0);
}

static void UpdateNotice(FilterRun *run) {
  DWORD elapsed = GetTickCount() - run->StartTick;
  if (elapsed < NoticeDueAt(run) || run->StopAsked || FilterHasEnded(run)) return;
  ShowNotice(run, elapsed / 1000);
  run->NoticeDue = elapsed - elapsed % NoticeRefresh + NoticeRefresh;
}

void TendRun(FilterRun *run) {
  if (!run->DrainThread) WatchStopKey(run);
  ReportStopFailure(run);
  UpdateNotice(run);
}

// How long the host's thread may wait before it has something to do.
DWORD RunWaitSlice(const FilterRun *run) {
  // Once stopped the wait ends with the command; a stop that failed is
  // reported at the latest after this.
  if (run->StopAsked) return NoticeRefresh;
  if (run->ConsoleInput && !run->DrainThread) return KeyWatchSlice;
  DWORD due = NoticeDueAt(run);
  DWORD elapsed = GetTickCount() - run->StartTick;
  // Overdue: at once, but never in a tight loop.
  if (elapsed >= due) return KeyWatchSlice / 10;
  return due - elapsed;
}
