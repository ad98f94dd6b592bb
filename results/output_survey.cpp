// The merge's first pass: the command's output read to its end before the
// text is touched. A read that fails here, or output that fails a check,
// leaves the text as it was after its box; once this pass is through, every
// read of the output has worked once, and the line reader holds room for the
// longest line, so the pass that places the lines needs no more memory. An
// output that is one long line is instead seen through a view of the file
// (results/output_view.cpp), made here too, before any edit.
// Every check the output must pass before any edit belongs in this loop: so
// far, that output which must be UTF-8 is.
//
// The output is read in large pieces and measured in place; no line is cut
// out. Only output that fails the UTF-8 check is read again, line by line,
// for the number of its first bad line.
#include "plugin/vantrel.h"

enum { FirstPieceAsk = 4096 };

// The first output line that is not UTF-8, or -1; -2 when a read fails.
static int FirstBadLine(HANDLE output) {
  ReadLine(NULL, 0);
  SetLastError(0);
  char *line;
  for (int n = 0; (line = ReadLine(output, 0)) != NULL; n++)
    if (!IsUtf8(line, ReadLineLength(line))) return n;
  return GetLastError() != 0 ? -2 : -1;
}

static BOOL Rewind(HANDLE output) {
  LONG high = 0;
  SetLastError(NO_ERROR);
  return SetFilePointer(output, 0, &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
         GetLastError() == NO_ERROR;
}

BOOL SurveyOutput(FilterRun *run, OutputSurvey *survey) {
  survey->Bytes = 0;
  survey->LongestLine = 0;
  // A reset, for the reader's measure too.
  ReadLine(NULL, 0);
  BOOL utf8 = OutputNeedsCheck();
  BOOL valid = TRUE;
  LineMeasure measure = {0, 0};
  // The pieces go where the feed gathered the text, so the run takes no
  // more memory for them; 4 bytes of that room are kept for a sequence
  // that the last piece left unfinished, moved to the front.
  //
  // The first reads ask for little, the next for twice as much while they
  // come back full: pages the process never touched cost a read the
  // system's time for each that it could fill, so a short output asked for
  // with all the room would cost more than its bytes.
  DWORD room;
  char *piece = IdleFeedRoom(&room);
  room -= 4;
  DWORD ask = FirstPieceAsk;
  int carried = 0;
  char last[2] = {0, 0};  // the output's last two bytes so far
  for (;;) {
    DWORD got;
    if (!ReadFile(run->OutputRead, piece + carried, ask, &got, NULL)) {
      ShowError(NULL);
      return FALSE;
    }
    if (got == 0) break;
    if (got == ask) ask = ask < room / 2 ? ask * 2 : room;
    survey->Bytes += got;
    MeasureLines(piece + carried, got, &measure);
    last[0] = got > 1 ? piece[carried + got - 2] : last[1];
    last[1] = piece[carried + got - 1];
    if (utf8 && valid) {
      int count = carried + (int)got;
      carried = Utf8TailToCarry(piece, count);
      valid = IsUtf8(piece, count - carried);
      memmove(piece, piece + count - carried, carried);
    }
  }
  // A sequence the output never finishes.
  if (carried) valid = FALSE;
  run->OutputBytes = survey->Bytes;
  survey->LongestLine = measure.Longest;

  if (!valid) {
    int bad = Rewind(run->OutputRead) ? FirstBadLine(run->OutputRead) : -2;
    if (bad == -2) {
      ShowError(NULL);
      return FALSE;
    }
    // Read again, the output passed: it changed under the run. The first
    // reading holds.
    ShowOutputNotUtf8(bad >= 0 ? bad : 0);
    return FALSE;
  }

  // One long line and at most a break after it, to go as it is: seen in
  // place, not read again.
  int finalBreak = last[1] == '\n' && last[0] == '\r' ? 2 : last[1] == '\n' || last[1] == '\r';
  long long lineBytes = survey->Bytes - finalBreak;
  if (!utf8 && !CodePageConverts() && survey->LongestLine == lineBytes &&
      ViewWholeOutput(run, survey->Bytes, lineBytes))
    return TRUE;

  // Back to the start for the pass that places the lines, with the room
  // for its longest line.
  ReadLine(NULL, 0);
  if (!ReserveLineRoom(survey->LongestLine, survey->Bytes) || !Rewind(run->OutputRead)) {
    ShowError(NULL);
    return FALSE;
  }
  return TRUE;
}
