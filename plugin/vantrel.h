// Module-wide state and the procedures that one filter run is made of.
// Everything here runs on the host's thread, one run at a time, except the
// error drain's own thread (filter/error_drain.cpp), which touches only the
// fields of FilterRun that it is said to own, and watches for the stop key
// (filter/stop_key.cpp).
#ifndef VANTREL_H
#define VANTREL_H

#include <new>
#include <string.h>

#include "plugin/host_api/far_api.h"

// Copies n bytes. Short runs, the parts of one line, are copied here: the
// system library's memcpy costs a call and its own dispatch for every few
// bytes, which a copy per line of a million-line text adds up.
static inline void CopyBytes(char *to, const char *from, int n) {
  if (n > 64) {
    memcpy(to, from, n);
    return;
  }
  for (; n >= 4; n -= 4, to += 4, from += 4) {
    unsigned word;
    __builtin_memcpy(&word, from, 4);
    __builtin_memcpy(to, &word, 4);
  }
  if (n >= 2) {
    to[0] = from[0];
    to[1] = from[1];
    to += 2;
    from += 2;
    n -= 2;
  }
  if (n) *to = *from;
}

// Message ids of the language file.
enum {
  MsgMenuItem = 0,
  MsgButton = 1,
  MsgErrorTitle = 2,
  MsgErrorHelp = 3,
  MsgPrompt = 4,
  MsgFeedAll = 5,
  MsgExitCode = 6,
  MsgRunning = 7,
  MsgElapsed = 8,
  MsgEscStops = 9,
  MsgCannotStart = 10,
  MsgStandardOutput = 11,
  MsgAsIs = 12,
  MsgAnsi = 13,
  MsgUtf8 = 14,
  MsgLacksCharacters = 15,
  MsgNotUtf8 = 16,
  MsgReplacedCharacters = 17,
  MsgFirstLine = 18,
  MsgFirstOutputLine = 19,
  MsgCommandTooLong = 20,
  MsgNoTempFile = 21
};

// Saved at load (entry_points.cpp).
extern PluginStartupInfo Info;
extern BOOL IsWinNT;

// The temporary output file's full name (process_launch.cpp).
extern char TempFileName[MAX_PATH];

// Nonzero while the host shows a modal box for the module (error_box.cpp):
// the box reads the console's keys then, and the stop key watch stands aside.
extern volatile LONG HostBoxShown;

// A static empty string, never written (line_reader.cpp).
extern const char EmptyString[1];

// The error output that the drain took out of the error pipe while the
// command ran, kept up to ErrorSpoolLimit bytes; the rest is dropped.
enum { ErrorSpoolLimit = 1 << 20 };

// The state of one run, in OpenPlugin's own storage.
struct FilterRun {
  EditorInfo Snapshot;
  BOOL FeedAll;

  // Handles: none (NULL) until made, NULL again once closed.
  HANDLE SavedStdInput;
  HANDLE SavedStdOutput;
  HANDLE SavedStdError;
  HANDLE InputRead;
  HANDLE InputWrite;
  HANDLE OutputWrite;
  HANDLE OutputRead;
  HANDLE ErrorWrite;
  HANDLE ErrorRead;
  HANDLE Process;
  HANDLE Thread;
  DWORD ExitCode;
  BOOL FeedFailed;  // a write of the text failed: the output is not used
  long long OutputBytes;  // of the output file, as the merge read it; -1: not known
  // An output of one long line, seen in place (results/output_view.cpp):
  // the mapping and its view, made by the merge's first pass, released with
  // the run.
  HANDLE OutputMapping;
  const char *OutputView;
  int OutputViewLength;
  // Noted by the feed for the merge: it walked every line of the block, and
  // the most bytes a rebuilt line of it keeps (KeptPartBytes).
  BOOL BlockWalked;
  long long WidestKept;

  // The error drain: its thread and the event that stops it. While the
  // thread runs it alone reads ErrorRead and InputRead and writes the spool;
  // once StopErrorDrain has joined it, the spool is the report's. It is
  // made once (DrainTried), when a write or the wait for the command first
  // runs out of time, or before the host's thread itself may wait in a
  // write; a run that meets none of these has none.
  HANDLE DrainThread;
  BOOL DrainTried;
  HANDLE DrainStop;
  char *ErrorSpool;
  DWORD ErrorSpoolCount;
  DWORD ErrorSpoolSize;

  // The feed's writer (filter/text_feeder.cpp): a thread of the run's own
  // that makes the writes into InputWrite, so the host's thread never blocks
  // in one. Made and ended within FeedEditorText, which owns its handles.
  // FeedPending says a write is handed over and not yet done: the host's
  // thread sets it with FeedBytes and FeedCount, the writer clears it with
  // FeedWrote and FeedError set; the events only wake the other side.
  HANDLE FeedThread;
  HANDLE FeedGo;    // the host's thread: a write or the quit is waiting
  HANDLE FeedDone;  // the writer: a write is done
  const char *FeedBytes;
  DWORD FeedCount;
  volatile LONG FeedPending;
  volatile LONG FeedQuit;
  BOOL FeedWrote;
  DWORD FeedError;

  // Stopping the command with Esc, and the notice while it runs.
  const char *CommandLine;  // as started, for the notice
  HANDLE Job;               // the command's job object; none where there is none
  HANDLE ConsoleInput;      // the console input watched for Esc; none without a console
  DWORD StartTick;          // GetTickCount when the command was started
  DWORD NoticeDue;          // ms after the start when the notice is next shown;
                            // 0 until the first one has been shown
  // Set by whichever thread watches the keys: StopAsked once Esc has been
  // taken (the run then shows no result), StopError to the system's error
  // code when ending the command failed; the host's thread reports that once.
  volatile LONG StopAsked;
  volatile LONG StopError;
  BOOL StopErrorShown;
};

const char *GetMsgText(int msgId);

// plugin/command_dialog.cpp
extern FarDialogItem DialogTemplate[8];
BOOL AskCommand(BOOL blockMarked, BOOL *feedAll, int *codePage);

// The longest command line the system starts (NT; the 9x family takes
// 1,023 bytes).
enum { LongestCommandLine = 32767 };

// plugin/command_line.cpp: the command line to start, with the edited
// file's name put in for !.!, !\ and !: (and "!" for !!), in the module's
// own buffer; NULL once a box has said why there is none (too long for the
// system, no current folder).
char *MakeCommandLine(const char *typed, const char *fileName);

// plugin/error_box.cpp: the box with the system's words for the thread's
// last-error code (text NULL), or with text (at most two lines of it).
int ShowError(char *text);
// The same box for the last-error code with one line more above the
// system's words: the text of message labelId, a space and subject, cut to
// BoxLineWidth bytes. An empty subject gives ShowError(NULL)'s box. The
// last-error code is read before anything else is done.
int ShowErrorAbout(int labelId, const char *subject);

// plugin/box_line.cpp
enum { BoxLineWidth = 64 };  // bytes of a composed line: the box fits 80 columns
// label, a space and text in line (BoxLineWidth + 1 bytes), cut to
// BoxLineWidth bytes, a cut marked by "..." in its last three; no space
// when either is empty. Both are taken as they stand, never as a format.
void ComposeBoxLine(char *line, const char *label, const char *text);

// filter/process_launch.cpp
BOOL StartFilter(FilterRun *run, char *commandLine);
BOOL OpenTempOutput(FilterRun *run, char *folder);
void WaitFilter(FilterRun *run);
void ReleaseFilter(FilterRun *run);
BOOL FilterHasEnded(const FilterRun *run);

// filter/process_launch.cpp: ends the command and, where there is a job,
// every process it started. True when it has ended or is ending.
BOOL StopFilter(FilterRun *run);

// filter/stop_key.cpp
void OpenStopKeyWatch(FilterRun *run);
void WatchStopKey(FilterRun *run);
void ReportStopFailure(FilterRun *run);

// plugin/run_notice.cpp
void TendRun(FilterRun *run);
DWORD RunWaitSlice(const FilterRun *run);

// filter/error_drain.cpp
void StartErrorDrain(FilterRun *run);
void StopErrorDrain(FilterRun *run);

// filter/text_feeder.cpp
void FeedEditorText(FilterRun *run);
char *IdleFeedRoom(DWORD *size);
// The first line whose fed part holds a character that the chosen code page
// lacks, or -1.
int FirstLackingLine(const FilterRun *run);
BOOL EndsBlock(const EditorInfo *snapshot, const EditorGetString *line);

// filter/cpu_features.cpp: asked once, when the module is loaded.
void DetectCpuFeatures();
BOOL HasSse2();
BOOL HasSsse3();

// filter/line_reader.cpp
char *ReadLine(HANDLE handle, int pipeMode);
int ReadLineLength(const char *line);
BOOL HoldLineBytes(const char *bytes, DWORD count);
void LimitPipeReads(DWORD count);
void LimitLineLength(int count);
struct LineMeasure {
  long long Open;     // bytes of the line still open at the end of the last piece
  long long Longest;  // bytes of the longest line so far, the open one included
};
void MeasureLines(const char *bytes, DWORD count, LineMeasure *measure);
BOOL ReserveLineRoom(long long longest, long long total);

// results/output_survey.cpp: the output read to its end, and checked, before
// any edit; false, after its box, when it cannot be merged as it stands.
struct OutputSurvey {
  long long Bytes;        // of the output: none means no line to place
  long long LongestLine;  // bytes of the longest output line
};
BOOL SurveyOutput(FilterRun *run, OutputSurvey *survey);

// results/output_view.cpp: an output of one long line seen through a view of
// the output file (OutputView, OutputViewLength bytes from its start) instead
// of read again. False, the last-error code as it was, when it is not worth
// one or none can be had.
BOOL ViewWholeOutput(FilterRun *run, long long bytes, long long lineBytes);
void ReleaseOutputView(FilterRun *run);

// results/output_merge.cpp
void MergeOutput(FilterRun *run);
long long KeptPartBytes(const EditorGetString *line);
void RemoveLeftoverSelection(const EditorInfo *snapshot, int line);
void RestoreEditorView(const EditorInfo *snapshot);

// filter/code_page.cpp. The code page the command reads and writes, as
// chosen in the dialog; As is feeds the editor's own bytes.
enum { CodePageAsIs = 0, CodePageAnsi = 1, CodePageUtf8 = 2 };
enum { CodePageReady, CodePageFailed };
// The command line from OEM into ansi (size bytes); false, with the
// last-error code set, when the system cannot convert it.
BOOL OemCommandToAnsi(const char *oem, char *ansi, int size);
// Asks the system, once per run and before the start, for what the
// conversions need. CodePageFailed with the last-error code set.
int PrepareCodePage(const EditorInfo *snapshot, int choice);
BOOL CodePageConverts();
// False when no character of the editor's can be lacking in the chosen code
// page (always so for UTF-8): the text need not be looked at.
BOOL CodePageMayLack();
// The offset of the first byte of part whose character the chosen code page
// lacks, or -1.
int FirstLackingByte(const char *part, int count);
// Converts editor bytes into out (room bytes) while they fit; *used says how
// many were taken. Returns the bytes made.
int ConvertFeedBytes(const char *in, int count, int *used, char *out, int room);
// True when the output must be checked for UTF-8 before it is merged.
BOOL OutputNeedsCheck();
BOOL IsUtf8(const char *bytes, int count);
int Utf8TailToCarry(const char *bytes, int count);
// An output line, in place, into the editor's code page; a byte-order mark
// at the very start of the output goes. lacking counts the characters that
// the editor's code page lacks (each became the default character).
// line[length] must be readable, as the line reader's NUL is.
int ConvertOutputLine(char *line, int length, int *lacking);
void RestartOutputConversion();
// A NUL-terminated text of the command's, in place, into OEM for a box.
void ConvertBoxText(char *text);

// plugin/code_page_box.cpp: a box of the code-page rules, about line
// (0-based) of the text or of the output, with count where one is told.
void ShowLackingInput(int line);
void ShowOutputNotUtf8(int outputLine);
void ShowReplacedCharacters(int count, int line);

// results/failure_report.cpp
void ShowFilterFailure(FilterRun *run);
BOOL HasErrorOutput(const FilterRun *run);

#endif
