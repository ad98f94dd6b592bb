// An output that is one long line and nothing more, handed to the host from a
// view of the output file rather than read into memory a second time.
//
// The merge's first pass reads the output to its end anyway. For a long line
// the pass that places it would take room of the line's size, touch its
// pages and read the line again into them; a view of the file gives the host
// the same bytes where they already are, in the system's file cache. Only
// for output that goes to the host as it is (no code page to convert) and
// that is one line: its bytes up to a final break hold no CR, LF or NUL,
// which is what the first pass's measure shows. Where no view can be had
// the merge takes the usual way, before any edit.
//
// The view is of the bytes the first pass read; the system keeps the file
// from being cut below a mapped view. It goes with the run (ReleaseFilter).
#include "plugin/vantrel.h"

enum { ViewFrom = 1024 * 1024 };  // shorter lines are read as any other

BOOL ViewWholeOutput(FilterRun *run, long long bytes, long long lineBytes) {
  if (lineBytes < ViewFrom || bytes > 0x7FFFFFFF) return FALSE;
  // A failure here only means the usual way: the last-error code stays.
  DWORD saved = GetLastError();
  run->OutputMapping =
      CreateFileMappingA(run->OutputRead, NULL, PAGE_READONLY, 0, (DWORD)bytes, NULL);
  if (run->OutputMapping)
    run->OutputView = (const char *)MapViewOfFile(run->OutputMapping, FILE_MAP_READ, 0, 0,
                                                  (SIZE_T)bytes);
  if (!run->OutputView && run->OutputMapping) {
    CloseHandle(run->OutputMapping);
    run->OutputMapping = NULL;
  }
  SetLastError(saved);
  if (!run->OutputView) return FALSE;
  run->OutputViewLength = (int)lineBytes;
  return TRUE;
}

void ReleaseOutputView(FilterRun *run) {
  // A view that cannot be unmapped keeps the file, and its pages, until the
  // process ends; nothing else can be done for it.
  if (run->OutputView) UnmapViewOfFile(run->OutputView);
  run->OutputView = NULL;
  if (run->OutputMapping) CloseHandle(run->OutputMapping);
  run->OutputMapping = NULL;
}
