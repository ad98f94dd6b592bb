// Esc stops the command. The host reads nothing from its console while the
// module works, so keys pressed meanwhile wait in the console's input buffer:
// the watch looks there, takes out the Esc presses alone and leaves every
// other record for the host.
//
// The watch runs on the error drain's thread once it runs (it comes when a
// write or the wait for the command first runs out of time, or before the
// host's thread itself may wait in a write), so that Esc is seen even while
// the host's thread waits in a write; without that thread the host's
// thread watches between its waits and writes. Either
// way only one thread watches, and it stands aside while the host shows a
// modal box, which reads its keys from the same buffer.
#include "plugin/vantrel.h"

// Records looked at in one go without taking memory from the heap. Behind
// more records than this the whole buffer is looked at; that many records
// waiting are mostly mouse moves, which the host need not see, so only the
// key records are then put back.
enum { KeyBatch = 256 };

static BOOL IsEscape(const INPUT_RECORD *record) {
  return record->EventType == KEY_EVENT && record->Event.KeyEvent.wVirtualKeyCode == VK_ESCAPE;
}

// True when an Esc press was taken out of the input buffer. Its release,
// when already there, goes with it; the other key records are put back in
// the order they came, and so are all other records unless the buffer held
// more than KeyBatch.
static BOOL TakeEscapeKey(HANDLE input) {
  static INPUT_RECORD batch[KeyBatch];
  // The handle is signalled while input waits. The wait is also what makes
  // some consoles (Wine's on a terminal) take in the keys typed so far.
  if (WaitForSingleObject(input, 0) != WAIT_OBJECT_0) return FALSE;
  DWORD count = 0;
  if (!GetNumberOfConsoleInputEvents(input, &count) || count == 0) return FALSE;
  BOOL crowded = count > KeyBatch;
  INPUT_RECORD *records = crowded ? new (std::nothrow) INPUT_RECORD[count] : batch;
  if (!records) {
    records = batch;
    count = KeyBatch;
    crowded = FALSE;
  }
  DWORD seen = 0;
  BOOL escape = FALSE;
  if (PeekConsoleInputA(input, records, count, &seen)) {
    DWORD i = 0;
    while (i < seen && !(IsEscape(&records[i]) && records[i].Event.KeyEvent.bKeyDown)) i++;
    // A crowded buffer is thinned even without an Esc, so the next look
    // is cheap again.
    if (i < seen || crowded) {
      // Nobody else reads the buffer meanwhile, so the read gives the
      // records just seen; keys pressed since stay behind them.
      DWORD taken = 0;
      if (ReadConsoleInputA(input, records, seen, &taken)) {
        DWORD kept = 0;
        for (DWORD k = 0; k < taken; k++) {
          if (IsEscape(&records[k])) {
            if (records[k].Event.KeyEvent.bKeyDown) escape = TRUE;
          } else if (!crowded || records[k].EventType == KEY_EVENT) {
            records[kept++] = records[k];
          }
        }
        // A record that cannot be put back is lost to the host; there is
        // no better place for it.
        DWORD written;
        if (kept) WriteConsoleInputA(input, records, kept, &written);
      }
    }
  }
  if (records != batch) delete[] records;
  return escape;
}

void OpenStopKeyWatch(FilterRun *run) {
  DWORD mode;
  // With no console (the standard input is a file or a pipe) nothing can
  // be pressed: the run goes on without the watch.
  if (run->SavedStdInput && GetConsoleMode(run->SavedStdInput, &mode))
    run->ConsoleInput = run->SavedStdInput;
}

void WatchStopKey(FilterRun *run) {
  if (!run->ConsoleInput || run->StopAsked || HostBoxShown) return;
  if (!TakeEscapeKey(run->ConsoleInput)) return;
  InterlockedExchange(&run->StopAsked, 1);
  if (!StopFilter(run)) {
    DWORD error = GetLastError();
    InterlockedExchange(&run->StopError, error ? (LONG)error : (LONG)ERROR_GEN_FAILURE);
  }
}

// Host's thread: the box for a stop that failed, once; the run then waits
// for the command to end on its own.
void ReportStopFailure(FilterRun *run) {
  if (!run->StopError || run->StopErrorShown) return;
  run->StopErrorShown = TRUE;
  SetLastError((DWORD)run->StopError);
  ShowError(NULL);
}
