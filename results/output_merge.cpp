// The output merge: puts the command's output into the editor line by line,
// from the block's first line or, with no block, in front of the cursor
// line; then removes block text that no output line replaced and puts the
// view back. It places every output line or changes nothing: the output is
// read to its end (results/output_survey.cpp), and the room for the longest
// rebuilt line taken, before the first edit. An output that is one long line
// comes from a view of the file that the first pass made.
#include "plugin/vantrel.h"

static int Control(int command, void *param) { return Info.EditorControl(command, param); }

static void SetPosition(int line, int pos) {
  EditorSetPosition position = {line, pos, -1, -1, -1, -1};
  Control(ECTL_SETPOSITION, &position);
}

// Room for a rebuilt line, kept from line to line through one merge and
// released at its end, so a block of many lines costs no allocation per
// line. Null, with the last-error code set, when the heap cannot supply it.
static char *Rebuilt;
static long long RebuiltSize;

static char *RebuiltRoom(long long size) {
  if (Rebuilt && size <= RebuiltSize) return Rebuilt;
  // Half as large again, so lines that keep growing do not each cost one.
  long long wanted = RebuiltSize + RebuiltSize / 2;
  if (wanted < size) wanted = size;
  if (wanted < 256) wanted = 256;
  if (wanted > 0x7FFFFFFF) wanted = size;
  // The old room holds nothing that is still needed: it goes first.
  delete[] Rebuilt;
  RebuiltSize = 0;
  Rebuilt = wanted <= 0x7FFFFFFF ? new (std::nothrow) char[(size_t)wanted] : NULL;
  if (!Rebuilt) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  RebuiltSize = wanted;
  return Rebuilt;
}

static void ReleaseRebuilt() {
  delete[] Rebuilt;
  Rebuilt = NULL;
  RebuiltSize = 0;
}

// A block line's length and its marked part [start, end): an end of -1 is
// the line's end, and reversed marks mark nothing after the start.
static void MarkedPart(const EditorGetString *line, int *length, int *start, int *end) {
  *length = line->StringLength > 0 ? line->StringLength : 0;
  *start = line->SelStart > 0 ? line->SelStart : 0;
  *end = line->SelEnd < 0 ? *length : line->SelEnd;
  if (*end < *start) *end = *start;
}

// An output line that meets a block line replaces the line's marked part:
// the S bytes before the block (padded with spaces when the line is shorter
// and there is output to put at S), the output, then what followed the
// block. When that is the output alone it goes to the host as it is; when it
// is the line as it stands (an empty output line on a line that ends before
// the block), the line is not touched. Fails only when the heap cannot
// supply the line.
static BOOL ReplaceMarkedPart(int n, const EditorGetString *line, const char *out, int t) {
  int length, start, end;
  MarkedPart(line, &length, &start, &end);
  int tail = length > end ? length - end : 0;

  // The room is taken even for output that goes as it is, so a heap that
  // has none stops the merge at the block's first line whatever the block.
  BOOL whole = start == 0 && tail == 0;
  long long total = (long long)start + t + tail;
  char *rebuilt = total <= 0x7FFFFFFF ? RebuiltRoom(whole ? 0 : total) : NULL;
  if (!rebuilt) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (whole) {
    EditorSetString set = {n, out, EmptyString, t};
    Control(ECTL_SETSTRING, &set);
    return TRUE;
  }
  int kept = start < length ? start : length;
  if (t == 0 && tail == 0 && kept == length) return TRUE;
  CopyBytes(rebuilt, line->StringText, kept);
  if (start > kept) memset(rebuilt + kept, ' ', start - kept);
  CopyBytes(rebuilt + start, out, t);
  if (tail) CopyBytes(rebuilt + start + t, line->StringText + end, tail);

  EditorSetString set = {n, rebuilt, EmptyString, (int)total};
  Control(ECTL_SETSTRING, &set);
  return TRUE;
}

// Bytes that a rebuilt block line keeps around its output at most: when an
// output line meets it, the part before the block (padded to its column)
// and the part after it; when none does, the line that is left once the
// marked part is cut out. Which of the two it will be is not known before
// the lines are placed, so the larger.
long long KeptPartBytes(const EditorGetString *line) {
  int length, start, end;
  MarkedPart(line, &length, &start, &end);
  long long kept = (long long)start + (length > end ? length - end : 0);
  return kept > length ? kept : length;
}

// The widest kept part of the block's lines: noted by the feed as it walked
// them, else found by a walk of its own.
static long long WidestKeptPart(const FilterRun *run) {
  const EditorInfo *snapshot = &run->Snapshot;
  if (snapshot->BlockType == BTYPE_NONE) return 0;
  if (run->BlockWalked) return run->WidestKept;
  long long widest = 0;
  for (int i = 0;; i++) {
    EditorGetString line;
    line.StringNumber = snapshot->BlockStartLine + i;
    if (!Control(ECTL_GETSTRING, &line) || EndsBlock(snapshot, &line)) return widest;
    long long kept = KeptPartBytes(&line);
    if (kept > widest) widest = kept;
  }
}

// A read of the output that worked in the first pass and fails now is
// tried again, so the text is not left half replaced.
enum { ReadRetries = 2 };

static char *NextOutputLine(HANDLE output) {
  char *out = ReadLine(output, 0);
  for (int retry = 0; !out && GetLastError() != 0 && retry < ReadRetries; retry++) {
    SetLastError(0);
    out = ReadLine(output, 0);
  }
  return out;
}

// The next output line: the reader's, or the whole output once when the
// first pass left it in a view (which holds no break: it is never written,
// since no conversion takes that way).
static char *TakeOutputLine(FilterRun *run, BOOL *viewTaken) {
  if (!run->OutputView) return NextOutputLine(run->OutputRead);
  if (*viewTaken) return NULL;
  *viewTaken = TRUE;
  return (char *)run->OutputView;
}

void MergeOutput(FilterRun *run) {
  const EditorInfo *snapshot = &run->Snapshot;

  // No reading handle on the output: the failure was shown when the file
  // was made. Unreadable output is not empty output: the text stays.
  if (!run->OutputRead) return;

  // Before the first edit: a failure keeps the text, the block and the view.
  OutputSurvey survey;
  if (!SurveyOutput(run, &survey)) return;
  // No output but a complaint on the error output: the command failed
  // whatever its exit code says.
  if (survey.Bytes == 0 && HasErrorOutput(run)) {
    ShowFilterFailure(run);
    return;
  }
  // Only lines of a block are rebuilt.
  long long room = survey.LongestLine + WidestKeptPart(run);
  if (snapshot->BlockType != BTYPE_NONE && (room > 0x7FFFFFFF || !RebuiltRoom(room))) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    ShowError(NULL);
    ReleaseRebuilt();
    return;
  }

  RestartOutputConversion();
  BOOL converting = CodePageConverts();
  int n = snapshot->BlockType != BTYPE_NONE ? snapshot->BlockStartLine : snapshot->CurLine;
  // Characters that the editor's code page lacks, and the first line with one.
  int lacking = 0;
  int firstLacking = -1;
  SetLastError(0);

  char *out;
  BOOL viewTaken = FALSE;
  while ((out = TakeOutputLine(run, &viewTaken)) != NULL) {
    int before = lacking;
    int t = run->OutputView ? run->OutputViewLength
            : converting    ? ConvertOutputLine(out, ReadLineLength(out), &lacking)
                            : ReadLineLength(out);
    if (lacking != before && firstLacking < 0) firstLacking = n;
    EditorSetString set = {n, out, EmptyString, t};
    EditorGetString line;
    line.StringNumber = n;

    if (!Control(ECTL_GETSTRING, &line)) {
      // Past the end of the text: append after the last line.
      line.StringNumber = n - 1;
      if (n < 1 || !Control(ECTL_GETSTRING, &line)) {
        char text[] = "Internal Error: GETSTRING";
        ShowError(text);
        n++;
        break;
      }
      SetPosition(n - 1, line.StringLength);
      Control(ECTL_INSERTSTRING, NULL);
      Control(ECTL_SETSTRING, &set);
    } else if (EndsBlock(snapshot, &line)) {
      // Outside the block, or the line at whose start a stream block ends:
      // a new line in front of line n.
      SetPosition(n, 0);
      Control(ECTL_INSERTSTRING, NULL);
      Control(ECTL_SETSTRING, &set);
    } else if (!ReplaceMarkedPart(n, &line, out, t)) {
      break;
    }
    n++;
  }

  BOOL failed = GetLastError() != 0;
  if (failed)
    ShowError(NULL);
  else
    RemoveLeftoverSelection(snapshot, n);
  ReleaseRebuilt();
  RestoreEditorView(snapshot);
  // The text is in; the box says what became of the characters it lacks.
  if (lacking && !failed) ShowReplacedCharacters(lacking, firstLacking);
}

void RemoveLeftoverSelection(const EditorInfo *snapshot, int i) {
  for (;;) {
    SetPosition(i, 0);
    EditorGetString line;
    line.StringNumber = i;
    if (!Control(ECTL_GETSTRING, &line) || EndsBlock(snapshot, &line)) return;

    if (line.SelStart == 0 && line.SelEnd == -1) {
      // A host that cannot delete would otherwise be asked for ever.
      if (!Control(ECTL_DELETESTRING, NULL)) return;
      continue;
    }

    int length = line.StringLength;
    int start = line.SelStart;
    int end = line.SelEnd;
    if (end == -1 || end > length) end = length;
    if (start < 0 || start >= length || start >= end) {
      i++;
      continue;
    }

    int cut = length - (end - start);
    char *rebuilt = RebuiltRoom(cut);
    if (!rebuilt) {
      // The line and those after it keep their text.
      ShowError(NULL);
      return;
    }
    CopyBytes(rebuilt, line.StringText, start);
    CopyBytes(rebuilt + start, line.StringText + end, length - end);
    EditorSetString set = {-1, rebuilt, line.StringEOL, cut};
    Control(ECTL_SETSTRING, &set);
    i++;
  }
}

void RestoreEditorView(const EditorInfo *snapshot) {
  EditorSetPosition position = {snapshot->BlockStartLine, 0, -1, snapshot->TopScreenLine,
                                snapshot->LeftPos, -1};
  Control(ECTL_SETPOSITION, &position);
  EditorSelect select;
  select.BlockType = BTYPE_NONE;
  Control(ECTL_SELECT, &select);
}
