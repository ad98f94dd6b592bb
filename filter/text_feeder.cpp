// The feeder: writes the block, or the whole text, into the command's input,
// lines joined by CR LF whatever their own line ends are.
#include "plugin/vantrel.h"

static const char Separator[] = "\r\n";

// A zero-byte write into a pipe reaches the reader as a read of no bytes,
// which many programs take for the end of their input: such parts are left
// out, which changes nothing in the bytes the command reads.
static BOOL WritePart(HANDLE handle, const char *bytes, int count) {
  DWORD written;
  if (count <= 0) return TRUE;
  return WriteFile(handle, bytes, (DWORD)count, &written, NULL);
}

void FeedEditorText(FilterRun *run) {
  BOOL blockMode = run->Snapshot.BlockType != BTYPE_NONE;
  int first = blockMode ? run->Snapshot.BlockStartLine : 0;

  Sleep(100);

  EditorGetString line;
  for (int n = first;; n++) {
    line.StringNumber = n;
    if (!Info.EditorControl(ECTL_GETSTRING, &line)) return;
    if (n != first) WritePart(run->InputWrite, Separator, 2);
    if (blockMode && line.SelStart == -1) return;

    int length = line.StringLength > 0 ? line.StringLength : 0;
    int selStart = line.SelStart > 0 ? line.SelStart : 0;
    int selEnd = line.SelEnd;
    if (selEnd == -1 || selEnd > length) {
      selEnd = length;
      if (length < selStart) selEnd = selStart;
    }

    if (IsWinNT && FilterHasEnded(run)) return;

    const char *part = line.StringText;
    int count = length;
    if (blockMode) {
      // Marks that come reversed select nothing.
      part += selStart;
      count = selEnd - selStart;
    }
    if (!WritePart(run->InputWrite, part, count)) {
      ShowError(NULL);
      return;
    }
  }
}
