// The merge's first pass: the command's output read to its end before the
// text is touched. A read that fails here, or a line that fails a check,
// leaves the text as it was after its box; once
// this pass is through, every read of the output has worked once, and the
// merge knows how many lines it places and how long the longest is. Every
// check an output line must pass before any edit belongs in this loop: so
// far, that output which must be UTF-8 is.
#include "plugin/vantrel.h"

BOOL SurveyOutput(FilterRun *run, OutputSurvey *survey) {
  survey->Lines = 0;
  survey->LongestLine = 0;
  ReadLine(NULL, 0);
  SetLastError(0);
  BOOL utf8 = OutputNeedsCheck();
  char *line;
  while ((line = ReadLine(run->OutputRead, 0)) != NULL) {
    int length = ReadLineLength(line);
    if (utf8 && !IsUtf8(line, length)) {
      ShowOutputNotUtf8(survey->Lines);
      return FALSE;
    }
    if (length > survey->LongestLine) survey->LongestLine = length;
    survey->Lines++;
  }
  if (GetLastError() != 0) {
    ShowError(NULL);
    return FALSE;
  }

  // Back to the start for the pass that places the lines.
  ReadLine(NULL, 0);
  LONG high = 0;
  if (SetFilePointer(run->OutputRead, 0, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR) {
    ShowError(NULL);
    return FALSE;
  }
  return TRUE;
}
