// The feeder: writes the block, or the whole text, into the command's input.
// A block's lines each end with CR LF, so the command reads whole lines; the
// whole text's lines are joined by CR LF, so a text that ends with a line
// break ends with one. The lines' own line ends are never written.
//
// Separators and line parts are gathered into large writes: the command
// reads the same bytes, and a pipe write costs far more than a copy. A part
// too large to gather is written straight from the host's line. There are two
// gathering buffers: the host's thread fills one while the writer writes the
// other.
//
// The first write goes out as soon as the command has started: the pipe
// holds it until the command reads.
//
// A write that may have to wait for the command is made by a thread of the
// run's own, the writer, while the host's thread waits for it in slices: a
// command that reads late leaves the write blocked, and the notice must
// still come every second. The host's thread alone calls the host; the
// writer only writes, from the gathered bytes or the host's line, which
// nothing changes while the write is made. The writer is made at the first
// such write: a feed that the empty pipe takes in one write needs none.
//
// A write that waits may wait on the command's error output, which nobody
// empties, or on a command that has ended: the error drain
// (filter/error_drain.cpp) sees to both. It is made once a write has
// waited DrainAfter ms, so a command that reads as it is fed costs no
// drain while the text goes in. When the host's thread writes itself, for
// want of the writer, the drain is made before that thread's first write
// that may wait.
//
// A command that stops reading ends the feed quietly: once it has ended (on
// the NT family, asked before each write), or once its input is closed (the
// write finds the pipe broken), the rest of the text is not fed and the exit
// code decides the outcome.
#include "plugin/vantrel.h"

enum {
  GatherSize = 256 * 1024,
  PipeHolds = 4096,  // bytes an empty input pipe takes without a reader
  WriterPoll = 50,   // ms: the writer looks for work or the quit at least this often
  DrainAfter = 20    // ms a write may wait before the error drain is made
};

static char GatherBuffers[2][GatherSize];
static char *Gathered;  // the buffer being filled; the writer may be writing the other
static DWORD GatheredCount;
static BOOL InFlight;       // a write handed to the writer has not been waited for
static BOOL WrittenBefore;  // this run has written to the pipe already
static BOOL WriterTried;    // the writer was asked for, whether it came or not

static const char Separator[] = "\r\n";

// The writer's loop. The pending flag, not the event, says there is a write:
// a wake-up that was lost costs at most one poll.
static DWORD WINAPI WriteFeed(void *parameter) {
  FilterRun *run = (FilterRun *)parameter;
  for (;;) {
    DWORD waited = WaitForSingleObject(run->FeedGo, WriterPoll);
    if (run->FeedQuit) return 0;
    if (waited == WAIT_FAILED) Sleep(WriterPoll);
    if (!run->FeedPending) continue;
    DWORD written;
    run->FeedWrote = WriteFile(run->InputWrite, run->FeedBytes, run->FeedCount, &written, NULL);
    run->FeedError = run->FeedWrote ? 0 : GetLastError();
    InterlockedExchange(&run->FeedPending, 0);
    SetEvent(run->FeedDone);
  }
}

// Makes the writer. Without it the host's thread writes itself, as it must
// when no thread can be had, and may wait in a write from now on: the error
// drain is made at once then, since nothing could make it later. Without
// the drain as well the run has given up its copy of the input's reading
// end, so a write into a command that has ended fails instead of waiting.
static void StartFeedWriter(FilterRun *run) {
  run->FeedPending = run->FeedQuit = 0;
  run->FeedGo = CreateEventA(NULL, FALSE, FALSE, NULL);
  run->FeedDone = run->FeedGo ? CreateEventA(NULL, FALSE, FALSE, NULL) : NULL;
  DWORD id;
  if (run->FeedDone) run->FeedThread = CreateThread(NULL, 0, WriteFeed, run, 0, &id);
  if (run->FeedThread) return;
  if (run->FeedDone) CloseHandle(run->FeedDone);
  if (run->FeedGo) CloseHandle(run->FeedGo);
  run->FeedGo = run->FeedDone = NULL;
  StartErrorDrain(run);
}

// Ends the writer, which is idle: every write handed to it has been waited
// for. It uses the run's storage, so it must be gone before the feed returns.
static void EndFeedWriter(FilterRun *run) {
  if (!run->FeedThread) return;
  InterlockedExchange(&run->FeedQuit, 1);
  SetEvent(run->FeedGo);
  while (WaitForSingleObject(run->FeedThread, INFINITE) == WAIT_FAILED) Sleep(10);
  CloseHandle(run->FeedThread);
  CloseHandle(run->FeedDone);
  CloseHandle(run->FeedGo);
  run->FeedThread = run->FeedDone = run->FeedGo = NULL;
}

// Hands a write to the writer; AwaitWrite waits for it.
static void HandToWriter(FilterRun *run, const char *bytes, DWORD count) {
  run->FeedBytes = bytes;
  run->FeedCount = count;
  InFlight = TRUE;
  InterlockedExchange(&run->FeedPending, 1);
  SetEvent(run->FeedGo);
}

// True for the errors of a write into a pipe that nobody reads any more:
// the command has ended, or closed its input.
static BOOL ReaderIsGone(DWORD error) {
  return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
}

// The outcome of a write: false when the feed is to end, after the error
// box when the write failed, quietly when the command no longer reads or was
// stopped. A write that succeeds counts as complete. The last-error code is
// the write's.
static BOOL TakeWriteResult(FilterRun *run, BOOL wrote) {
  if (wrote) return TRUE;
  // Neither a command that stopped reading nor a write cut short by a stop
  // is a failure the user needs to hear of.
  if (run->StopAsked || ReaderIsGone(GetLastError())) return FALSE;
  ShowError(NULL);
  run->FeedFailed = TRUE;
  return FALSE;
}

// Waits for the write handed to the writer, if any, in slices, tending the
// run (notice, stop key) between them, so a write blocked on a full pipe
// keeps the notice coming. The first slice without the drain is at most
// DrainAfter ms: a write still waiting then gets the drain. At least one
// wait, which takes this write's wake-up: none is left over for the next
// write, so each write costs the same calls.
static BOOL AwaitWrite(FilterRun *run) {
  if (!InFlight) return TRUE;
  InFlight = FALSE;
  do {
    DWORD slice = RunWaitSlice(run);
    if (!run->DrainTried && slice > DrainAfter) slice = DrainAfter;
    DWORD waited = WaitForSingleObject(run->FeedDone, slice);
    if (waited == WAIT_OBJECT_0) continue;
    if (waited == WAIT_FAILED) Sleep(10);
    StartErrorDrain(run);
    TendRun(run);
  } while (run->FeedPending);
  SetLastError(run->FeedError);
  return TakeWriteResult(run, run->FeedWrote);
}

// Sends bytes to the command; false when the feed is to end. With the
// writer the write is only handed over: the bytes must stay as they are
// until AwaitWrite. Before each write the host's thread tends the run
// (notice, stop key).
static BOOL SendBytes(FilterRun *run, const char *bytes, DWORD count) {
  if (!AwaitWrite(run)) return FALSE;
  TendRun(run);
  if (run->StopAsked) return FALSE;
  // Only the first write, into the empty pipe, is sure not to wait.
  if (!WriterTried && (WrittenBefore || count > PipeHolds)) {
    WriterTried = TRUE;
    StartFeedWriter(run);
  }
  WrittenBefore = TRUE;
  if (run->FeedThread) {
    HandToWriter(run, bytes, count);
    return TRUE;
  }
  DWORD written;
  return TakeWriteResult(run, WriteFile(run->InputWrite, bytes, count, &written, NULL));
}

// Sends what is gathered, and gathers on into the other buffer. False when
// the feed is to end: on the NT family the command has already ended, a
// write failed, or the command was stopped.
static BOOL Flush(FilterRun *run) {
  if (GatheredCount == 0) return TRUE;
  DWORD count = GatheredCount;
  GatheredCount = 0;
  if (IsWinNT && FilterHasEnded(run)) return FALSE;
  const char *full = Gathered;
  Gathered = Gathered == GatherBuffers[0] ? GatherBuffers[1] : GatherBuffers[0];
  return SendBytes(run, full, count);
}

// Adds editor bytes to the feed in the chosen code page: they are converted
// straight into the gather buffer, which is sent whenever it is full.
static BOOL PutConverted(FilterRun *run, const char *bytes, int count) {
  while (count > 0) {
    int used;
    GatheredCount += ConvertFeedBytes(bytes, count, &used, Gathered + GatheredCount,
                                      GatherSize - GatheredCount);
    bytes += used;
    count -= used;
    if (count > 0 && !Flush(run)) return FALSE;
  }
  return TRUE;
}

// Adds bytes to the feed. A zero-byte write would reach the command as a
// read of no bytes, which many programs take for the end of their input,
// so empty parts add nothing.
static BOOL FeedConverts;  // the chosen code page is not the editor's: asked once per feed

static BOOL Put(FilterRun *run, const char *bytes, int count) {
  if (count <= 0) return TRUE;
  if (FeedConverts) return PutConverted(run, bytes, count);
  if (GatheredCount + (DWORD)count > GatherSize && !Flush(run)) return FALSE;
  if ((DWORD)count >= GatherSize) {
    if (IsWinNT && FilterHasEnded(run)) return FALSE;
    // Straight from the host's line, which is not held past this write.
    return SendBytes(run, bytes, (DWORD)count) && AwaitWrite(run);
  }
  CopyBytes(Gathered + GatheredCount, bytes, count);
  GatheredCount += count;
  return TRUE;
}

// Adds the CR LF between or after lines: once per line, so the common case,
// room left, takes no call. CR and LF are the same bytes in every code page
// the feed converts to, so converting feeds take this way too.
static inline BOOL PutSeparator(FilterRun *run) {
  if (GatheredCount + 2 > GatherSize) return Put(run, Separator, 2);
  Gathered[GatheredCount++] = '\r';
  Gathered[GatheredCount++] = '\n';
  return TRUE;
}

// True when a block line holds no text of the block and ends the block's
// input: a line outside the block, or the line at whose start a stream block
// ends (marked from 0 to 0).
BOOL EndsBlock(const EditorInfo *snapshot, const EditorGetString *line) {
  if (line->SelStart == -1) return TRUE;
  return snapshot->BlockType == BTYPE_STREAM && line->SelStart == 0 && line->SelEnd == 0;
}

// The part of a line that is fed: in block mode its marked part (marks
// that come reversed select nothing), else all of it.
static void TakeLinePart(const EditorInfo *snapshot, const EditorGetString *line,
                         const char **part, int *count) {
  int length = line->StringLength > 0 ? line->StringLength : 0;
  *part = line->StringText;
  *count = length;
  if (snapshot->BlockType == BTYPE_NONE) return;
  int selStart = line->SelStart > 0 ? line->SelStart : 0;
  int selEnd = line->SelEnd;
  if (selEnd == -1 || selEnd > length) {
    selEnd = length;
    if (length < selStart) selEnd = selStart;
  }
  *part += selStart;
  *count = selEnd - selStart;
}

// Block mode: each line's marked part followed by CR LF, up to the first
// line that ends the block. Feed-all: every line, joined by CR LF.
static void FeedLines(FilterRun *run) {
  BOOL blockMode = run->Snapshot.BlockType != BTYPE_NONE;
  int first = blockMode ? run->Snapshot.BlockStartLine : 0;
  Gathered = GatherBuffers[0];
  GatheredCount = 0;
  FeedConverts = CodePageConverts();
  WrittenBefore = WriterTried = InFlight = FALSE;

  EditorGetString line;
  for (int n = first;; n++) {
    line.StringNumber = n;
    if (!Info.EditorControl(ECTL_GETSTRING, &line)) break;
    if (blockMode) {
      if (EndsBlock(&run->Snapshot, &line)) break;
      // For the merge, which then need not walk the block again.
      long long kept = KeptPartBytes(&line);
      if (kept > run->WidestKept) run->WidestKept = kept;
    } else if (n != first && !PutSeparator(run)) {
      return;
    }
    const char *part;
    int count;
    TakeLinePart(&run->Snapshot, &line, &part, &count);
    if (!Put(run, part, count)) return;
    if (blockMode && !PutSeparator(run)) return;
  }
  run->BlockWalked = blockMode;
  Flush(run);
}

// The gathering buffers as one room, for the stages after the feed: the
// feed is over and the writer gone before they run.
char *IdleFeedRoom(DWORD *size) {
  *size = sizeof(GatherBuffers);
  return GatherBuffers[0];
}

int FirstLackingLine(const FilterRun *run) {
  if (!CodePageMayLack()) return -1;
  BOOL blockMode = run->Snapshot.BlockType != BTYPE_NONE;
  EditorGetString line;
  for (int n = blockMode ? run->Snapshot.BlockStartLine : 0;; n++) {
    line.StringNumber = n;
    if (!Info.EditorControl(ECTL_GETSTRING, &line)) return -1;
    if (blockMode && EndsBlock(&run->Snapshot, &line)) return -1;
    const char *part;
    int count;
    TakeLinePart(&run->Snapshot, &line, &part, &count);
    if (count > 0 && FirstLackingByte(part, count) >= 0) return n;
  }
}

void FeedEditorText(FilterRun *run) {
  FeedLines(run);
  // However the feed ended, the last write handed over is waited for.
  AwaitWrite(run);
  EndFeedWriter(run);
}
