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
// A thread costs about half a millisecond to make and join under Wine, a
// good part of a short run, so the drain is made only when it may be
// needed: when a write of the feed has waited (filter/text_feeder.cpp),
// before the host's thread itself may wait in a write, or when the host's
// first wait for the command runs out (after 100 ms with a console, else
// when the notice is due). A command that reads its input as it comes and
// ends before that first wait, as most filters do, never meets a full
// error pipe that nobody empties for longer than one such wait, and its run
// makes no drain; the failure report reads whatever the pipe still holds.
//
// While it runs the drain alone touches ErrorRead, InputRead's reading side
// and the spool; StopErrorDrain hands them back by joining it. It never calls
// the host.
#include "plugin/vantrel.h"

enum {
  DrainPoll = 5,        // ms the drain waits for the command between its visits
  KeyWatchEvery = 50,   // ms between looks at the keys
  DrainTurn = 20,       // ms a visit to the error pipe may take at most
  SinkChunk = 64 * 1024,
  SpoolStep = 64 * 1024
};

// Takes what the error pipe holds into the spool; beyond the spool's limit
// the bytes are read and dropped, so the command never waits on them.
// Processes that keep writing could keep a loop busy for ever: a visit ends
// after DrainTurn ms, and takes at most limit bytes (what the pipe held at
// some moment, for the last visits after the command has ended). Returns
// how many bytes it took out of the pipe, kept or dropped.
static DWORD TakeErrorBytes(FilterRun *run, DWORD limit) {
  char scratch[4096];
  DWORD available = 0;
  DWORD started = GetTickCount();
  DWORD taken = 0;
  while (limit > 0 && PeekNamedPipe(run->ErrorRead, NULL, 0, NULL, &available, NULL) &&
         available > 0) {
    if (available > limit) available = limit;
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
      break;
    if (into != scratch) run->ErrorSpoolCount += got;
    taken += got;
    limit -= got;
    if (GetTickCount() - started >= DrainTurn) break;
  }
  return taken;
}

// What the error pipe holds now; 0 when that cannot be told.
static DWORD ErrorBytesWaiting(const FilterRun *run) {
  DWORD available = 0;
  if (!PeekNamedPipe(run->ErrorRead, NULL, 0, NULL, &available, NULL)) return 0;
  return available;
}

static DWORD WINAPI DrainPipes(void *parameter) {
  FilterRun *run = (FilterRun *)parameter;

  // While the command runs: keep its error pipe from filling up, and look
  // for the stop key every KeyWatchEvery ms, however busy the pipe is.
  DWORD keysSeen = GetTickCount() - KeyWatchEvery;
  for (;;) {
    TakeErrorBytes(run, 0xFFFFFFFF);
    if (GetTickCount() - keysSeen >= KeyWatchEvery) {
      keysSeen = GetTickCount();
      WatchStopKey(run);
    }
    if (WaitForSingleObject(run->Process, DrainPoll) != WAIT_TIMEOUT) break;
  }
  // The command has ended. Processes it left behind may go on writing: the
  // drain takes what the pipe holds now and no more; the report reads what
  // comes after.
  for (DWORD left = ErrorBytesWaiting(run); left > 0;) {
    DWORD took = TakeErrorBytes(run, left);
    if (took == 0) break;
    left -= took;
  }

  // Nobody reads the command's input any more but the drain.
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
  if (run->DrainTried) return;
  run->DrainTried = TRUE;
  DWORD id;
  // Without the drain the run still works; only a command that floods its
  // error output while a write waits, or stops reading early, can then keep
  // it waiting, and the host's thread watches for the stop key between its
  // writes and waits.
  run->DrainThread = CreateThread(NULL, 0, DrainPipes, run, 0, &id);
  // The drain reads the input once the command has ended, so a write into
  // it always completes. Without the drain nobody would: the run gives up
  // its copy of the input's reading end, and a write into a command that
  // has gone finds the pipe broken instead of waiting for ever.
  if (!run->DrainThread && run->InputRead) {
    CloseHandle(run->InputRead);
    run->InputRead = NULL;
  }
}

void StopErrorDrain(FilterRun *run) {
  if (!run->DrainThread) return;
  // The thread uses the run's storage: it must have ended before the run
  // goes on, so a wait that fails is made again.
  while (WaitForSingleObject(run->DrainThread, INFINITE) == WAIT_FAILED) Sleep(10);
  CloseHandle(run->DrainThread);
  run->DrainThread = NULL;
}
