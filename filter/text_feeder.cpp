// The feeder: writes the block, or the whole text, into the command's input,
// lines joined by CR LF whatever their own line ends are.
//
// Separators and line parts are gathered into large writes: the command
// reads the same bytes, and a pipe write costs far more than a copy. A part
// too large to gather is written straight from the host's line.
#include "plugin/vantrel.h"

enum { GatherSize = 256 * 1024 };

static char Gathered[GatherSize];
static DWORD GatheredCount;

static const char Separator[] = "\r\n";

// Writes bytes to the command; false, after the error box, when a write
// fails. A write that succeeds counts as complete. Before each write the
// host's thread tends the run (notice, stop key); a stopped command is fed
// no more.
static BOOL WriteBytes(FilterRun *run, const char *bytes, DWORD count) {
  TendRun(run);
  if (run->StopAsked) return FALSE;
  DWORD written;
  if (WriteFile(run->InputWrite, bytes, count, &written, NULL)) return TRUE;
  // A write cut short by a stop is not a failure the user needs to hear of.
  if (!run->StopAsked) ShowError(NULL);
  run->FeedFailed = TRUE;
  return FALSE;
}

// Sends what is gathered. False when the feed is to end: on the NT family
// the command has already ended, a write failed, or the command was stopped.
static BOOL Flush(FilterRun *run) {
  if (GatheredCount == 0) return TRUE;
  DWORD count = GatheredCount;
  GatheredCount = 0;
  if (IsWinNT && FilterHasEnded(run)) return FALSE;
  return WriteBytes(run, Gathered, count);
}

// Adds bytes to the feed. A zero-byte write would reach the command as a
// read of no bytes, which many programs take for the end of their input,
// so empty parts add nothing.
static BOOL Put(FilterRun *run, const char *bytes, int count) {
  if (count <= 0) return TRUE;
  if (GatheredCount + (DWORD)count > GatherSize && !Flush(run)) return FALSE;
  if ((DWORD)count >= GatherSize) {
    if (IsWinNT && FilterHasEnded(run)) return FALSE;
    return WriteBytes(run, bytes, (DWORD)count);
  }
  memcpy(Gathered + GatheredCount, bytes, count);
  GatheredCount += count;
  return TRUE;
}

void FeedEditorText(FilterRun *run) {
  BOOL blockMode = run->Snapshot.BlockType != BTYPE_NONE;
  int first = blockMode ? run->Snapshot.BlockStartLine : 0;
  GatheredCount = 0;

  Sleep(100);

  EditorGetString line;
  for (int n = first;; n++) {
    line.StringNumber = n;
    if (!Info.EditorControl(ECTL_GETSTRING, &line)) break;
    if (n != first && !Put(run, Separator, 2)) return;
    if (blockMode && line.SelStart == -1) break;

    int length = line.StringLength > 0 ? line.StringLength : 0;
    int selStart = line.SelStart > 0 ? line.SelStart : 0;
    int selEnd = line.SelEnd;
    if (selEnd == -1 || selEnd > length) {
      selEnd = length;
      if (length < selStart) selEnd = selStart;
    }

    const char *part = line.StringText;
    int count = length;
    if (blockMode) {
      // Marks that come reversed select nothing.
      part += selStart;
      count = selEnd - selStart;
    }
    if (!Put(run, part, count)) return;
  }
  Flush(run);
}
