// A first pass over the command's output, before the merge makes its first
// edit: output that must be UTF-8 and is not leaves the text as it was.
#include "plugin/vantrel.h"

BOOL CheckOutputBeforeMerge(FilterRun *run) {
  if (!OutputNeedsCheck()) return TRUE;
  ReadLine(NULL, 0);
  SetLastError(0);
  char *line;
  for (int n = 0; (line = ReadLine(run->OutputRead, 0)) != NULL; n++) {
    if (!IsUtf8(line, ReadLineLength(line))) {
      ShowOutputNotUtf8(n);
      return FALSE;
    }
  }
  if (GetLastError() != 0) {
    ShowError(NULL);
    return FALSE;
  }
  // The merge reads the output again from its start.
  ReadLine(NULL, 0);
  LONG high = 0;
  if (SetFilePointer(run->OutputRead, 0, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR) {
    ShowError(NULL);
    return FALSE;
  }
  return TRUE;
}
