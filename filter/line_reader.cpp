// The line reader: turns what a handle delivers into lines, one per call,
// handed out in place in one buffer that lives as long as the module.
//
// Breaks are CR LF, LF, and CR alone; a NUL byte in the data ends the line
// the caller sees and the bytes behind it come back as further lines. The
// held bytes start at LineStart within LineBuffer, so handing out a line
// moves nothing; they are moved to the front only before a read needs the
// room. LineScanned remembers how far the held bytes are known to hold no
// break, so a scan never looks at the same bytes twice.
#include "plugin/vantrel.h"

const char EmptyString[1] = "";

static char *LineBuffer;
static int LineBufferSize;
static int LineBufferCount;
static BYTE LineEndSeen;
static int LineStart;
static int LineScanned;
static BOOL LinesHeldAhead;  // the held bytes came from HoldLineBytes: no line was handed out

enum { LineBufferStep = 1024, LinearGrowthLimit = 4096 };

static BOOL Allocate() {
  if (LineBufferSize) return TRUE;
  LineBuffer = new (std::nothrow) char[LineBufferStep];
  if (!LineBuffer) {
    // A null result must not read as the end of the data.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  LineBufferSize = LineBufferStep;
  LineBufferCount = LineStart = LineScanned = 0;
  return TRUE;
}

// Grows by a step up to a few steps, then doubles, so a huge line costs a
// few copies and not one per kilobyte. The held bytes survive a failure.
static BOOL Grow() {
  int size = LineBufferSize < LinearGrowthLimit ? LineBufferSize + LineBufferStep
                                                : LineBufferSize * 2;
  if (size <= LineBufferSize) size = 0x7FFFFFFF;
  char *grown = new (std::nothrow) char[size];
  if (!grown) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  memcpy(grown, LineBuffer + LineStart, LineBufferCount);
  delete[] LineBuffer;
  LineBuffer = grown;
  LineBufferSize = size;
  LineStart = 0;
  return TRUE;
}

static void Compact() {
  if (LineStart == 0) return;
  if (LineBufferCount) memmove(LineBuffer, LineBuffer + LineStart, LineBufferCount);
  LineStart = 0;
}

// Drops the line handed out last: up to its first NUL, and the second NUL of
// a CR LF pair.
static void DiscardLastLine() {
  if (LinesHeldAhead) {
    LinesHeldAhead = FALSE;
    return;
  }
  char *held = LineBuffer + LineStart;
  char *nul = (char *)memchr(held, 0, LineBufferCount);
  if (!nul) return;
  int p = (int)(nul - held);
  if (p < LineBufferCount - 1 && held[p + 1] == '\0') p++;
  LineStart += p + 1;
  LineBufferCount -= p + 1;
  LineScanned = LineScanned > p + 1 ? LineScanned - (p + 1) : 0;
  if (LineBufferCount == 0) LineStart = 0;
}

// Looks for a break among the held bytes but the last, which waits for the
// next read to show whether an LF follows a CR.
static char *FindLine() {
  char *held = LineBuffer + LineStart;
  for (int i = LineScanned; i < LineBufferCount - 1; i++) {
    char c = held[i];
    if (c != '\r' && c != '\n') continue;
    held[i] = '\0';
    LineScanned = i + 1;
    if (c == '\r' && held[i + 1] == '\n') {
      held[i + 1] = '\0';
      LineScanned = i + 2;
    }
    LineEndSeen = 1;
    return held;
  }
  if (LineBufferCount > 1 && LineScanned < LineBufferCount - 1) LineScanned = LineBufferCount - 1;
  return NULL;
}

static char *EndOfData() {
  if (LineBufferCount > 0) {
    char *held = LineBuffer + LineStart;
    char last = held[LineBufferCount - 1];
    if (last == '\r' || last == '\n') {
      held[LineBufferCount - 1] = '\0';
      LineEndSeen = 1;
    } else {
      held[LineBufferCount++] = '\0';
      LineEndSeen = 0;
    }
    return held;
  }
  if (LineEndSeen) {
    LineEndSeen = 0;
    return (char *)EmptyString;
  }
  return NULL;
}

char *ReadLine(HANDLE handle, int pipeMode) {
  if (!handle) {
    if (!Allocate()) return (char *)EmptyString;
    LineBufferCount = LineStart = LineScanned = 0;
    LineBuffer[0] = '\0';
    LineEndSeen = 0;
    LinesHeldAhead = FALSE;
    return LineBuffer;
  }
  if (!Allocate()) return NULL;

  DiscardLastLine();
  for (;;) {
    char *line = FindLine();
    if (line) return line;

    Compact();
    if (LineBufferCount >= LineBufferSize - 1 && !Grow()) return NULL;
    DWORD room = (DWORD)(LineBufferSize - LineBufferCount);
    DWORD want = room;
    if (pipeMode) {
      DWORD available;
      if (!PeekNamedPipe(handle, NULL, 0, NULL, &available, NULL)) return NULL;
      if (available == 0) return EndOfData();
      if (available < want) want = available;
    }
    DWORD got;
    if (!ReadFile(handle, LineBuffer + LineBufferCount, want, &got, NULL)) return NULL;
    if (got == 0) return EndOfData();
    LineBufferCount += (int)got;
  }
}

// Puts bytes in front of whatever the next reads bring, as if the source had
// delivered them first. Used right after a reset.
BOOL HoldLineBytes(const char *bytes, DWORD count) {
  if (!Allocate()) return FALSE;
  Compact();
  while ((DWORD)(LineBufferSize - LineBufferCount) <= count + 1)
    if (!Grow()) return FALSE;
  memcpy(LineBuffer + LineBufferCount, bytes, count);
  LineBufferCount += (int)count;
  LinesHeldAhead = TRUE;
  return TRUE;
}
