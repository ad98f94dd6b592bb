// The error drain: a thread of the run's own that keeps the command from
// blocking on either of its pipes while the host's thread is busy feeding it
// or waiting for it.
//
// Anonymous pipes offer neither overlapped nor (on both families) non-blocking
// writes, so nothing on the host's thread can both write the command's input
// and empty its error pipe. The drain, while the command runs, moves what the
// error pipe holds into the run's error spool; once the command has ended it
// reads and drops whatever the feeder still writes into the input pipe, so a
// write blocked on a full pipe always completes. It ends when the feeder's end
// of the input pipe is closed, which makes its last read fail.
//
// While the command runs the drain also watches the console for the stop key
// (filter/stop_key.cpp), which it can do even while the host's thread waits
// in a write.
//
// While it runs the drain alone touches ErrorRead, InputRead's reading side
// and the spool; StopErrorDrain hands them back by joining it. It never calls
// the host.
#include "plugin/vantrel.h"

enum { DrainPoll = 5, KeyPolls = 10, SinkChunk = 64 * 1024, SpoolStep = 64 * 1024 };

// Takes what the error pipe holds now into the spool; beyond the spool's
// limit the bytes are read and dropped, so the command never waits on them.
static void TakeErrorBytes(FilterRun *run) {
  char scratch[4096];
  DWORD available = 0;
  while (PeekNamedPipe(run->ErrorRead, NULL, 0, NULL, &available, NULL) && available > 0) {
    char *into = scratch;
    DWORD room = sizeof(scratch);
    if (run->ErrorSpoolCount < ErrorSpoolLimit) {
      if (run->ErrorSpoolSize - run->ErrorSpoolCount < available &&
          run->ErrorSpoolSize < ErrorSpoolLimit) {
        DWORD size = run->ErrorSpoolSize + SpoolStep;
        char *grown = new (std::nothrow) char[size];
        if (grown) {
          if (run->ErrorSpoolCount) memcpy(grown, run->ErrorSpool, run->ErrorSpoolCount);
          delete[] run->ErrorSpool;
          run->ErrorSpool = grown;
          run->ErrorSpoolSize = size;
        }
      }
      if (run->ErrorSpoolSize > run->ErrorSpoolCount) {
        into = run->ErrorSpool + run->ErrorSpoolCount;
        room = run->ErrorSpoolSize - run->ErrorSpoolCount;
      }
    }
    DWORD got = 0;
    if (!ReadFile(run->ErrorRead, into, available < room ? available : room, &got, NULL) ||
        got == 0)
      return;
    if (into != scratch) run->ErrorSpoolCount += got;
  }
}

static DWORD WINAPI DrainPipes(void *parameter) {
  FilterRun *run = (FilterRun *)parameter;

  // While the command runs: keep its error pipe from filling up, and look
  // for the stop key every KeyPolls rounds (50 ms).
  for (int round = 0;; round++) {
    TakeErrorBytes(run);
    if (round % KeyPolls == 0) WatchStopKey(run);
    if (WaitForSingleObject(run->Process, DrainPoll) != WAIT_TIMEOUT) break;
  }
  TakeErrorBytes(run);

  // The command has ended: nobody reads its input any more but the drain.
  // The read fails once the feeder's end is closed.
  char *sink = new (std::nothrow) char[SinkChunk];
  char small[256];
  char *into = sink ? sink : small;
  DWORD size = sink ? (DWORD)SinkChunk : (DWORD)sizeof(small);
  DWORD got;
  while (ReadFile(run->InputRead, into, size, &got, NULL)) {
  }
  delete[] sink;
  return 0;
}

void StartErrorDrain(FilterRun *run) {
  DWORD id;
  // Without the drain the run still works; only a command that floods its
  // error output, or stops reading early, can then keep it waiting, and the
  // host's thread watches for the stop key between its writes and waits.
  run->DrainThread = CreateThread(NULL, 0, DrainPipes, run, 0, &id);
}

void StopErrorDrain(FilterRun *run) {
  if (!run->DrainThread) return;
  // The thread uses the run's storage: it must have ended before the run
  // goes on, so a wait that fails is made again.
  while (WaitForSingleObject(run->DrainThread, INFINITE) == WAIT_FAILED) Sleep(10);
  CloseHandle(run->DrainThread);
  run->DrainThread = NULL;
}
