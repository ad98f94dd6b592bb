// The line reader: turns what a handle delivers into lines, one per call,
// handed out in place in one buffer that lives as long as the module.
//
// Breaks are CR LF, LF, and CR alone; a break ends the line before it, so a
// break at the very end of the data starts no further line. A NUL byte in
// the data ends a line as a break does: the line the caller sees ends there
// and the bytes behind it come back as further lines; a NUL right after a
// break, of whichever kind, ends an empty line. The
// held bytes start at LineStart within LineBuffer, so handing out a line
// moves nothing; they are moved to the front only before a read needs the
// room. LineScanned remembers how far the held bytes are known to hold no
// break, so a scan never looks at the same bytes twice; LastLineEnd
// remembers where the line handed out last ends, so dropping it needs no
// scan either, unless the data holds NUL bytes.
//
// File mode reads the file in large pieces into ReadAhead, and the buffer
// takes from them what a read of its free space would bring: a file of
// short lines costs one system read per piece, not one per buffer-full. A
// line that outgrows a buffer of ReadAheadSize bytes or more is measured in
// the file first; the buffer is then released and replaced by one that
// holds the whole line, and the file is set back to the line's start, so
// the line is read again and never held twice.
#include <emmintrin.h>

#include "plugin/vantrel.h"

const char EmptyString[1] = "";

static char *LineBuffer;
static int LineBufferSize;
static int LineBufferCount;
static int LineStart;
static int LineScanned;
static int LastLineEnd = -1; // the NUL ending the line handed out last, from LineStart; -1: unknown
static BOOL ScannedNul;      // a NUL stands among the scanned held bytes
static BOOL LineHandedOut;   // a line was handed out and its bytes are still held
static BOOL Sse2;            // the scans may take sixteen bytes at a time: set by a reset
// The break that ends the held line, from LineStart, and its length in bytes
// (2 for CR LF): a NUL in front of it ends the line the caller sees, so the
// bytes up to it come back as further lines before it is dropped. -1: none.
static int PendingBreak = -1;
static int PendingBreakLength;
// Set after a reset by the caller: the most a pipe may still deliver, and
// the most bytes of a line kept (0: no limit); the rest of a longer line is
// read and dropped.
static DWORD PipeBudget = 0xFFFFFFFF;
static int LineCap;
static BOOL DroppingRest;    // the line handed out was cut: the rest of it goes
static BOOL BytesGiven;      // HoldLineBytes was used since the reset: not all held bytes are the file's
static int KnownPlain;       // held bytes from LineStart that a measure found free of CR, LF and NUL

enum { LineBufferStep = 1024, LinearGrowthLimit = 4096, ReadAheadSize = 64 * 1024, FirstAsk = 4096 };

static char ReadAhead[ReadAheadSize];
static DWORD AheadStart;
static DWORD AheadCount;
// How much a read into ReadAhead asks for: a little after a reset, twice as
// much after each read that comes back full. A read into pages the process
// has never touched costs the system time for every page it could fill, so
// a short output read first into a large room costs more than its bytes.
static DWORD AheadAsk = FirstAsk;

// True when one of the four bytes of a word is below 14, as CR, LF and NUL
// are: a word without such a byte holds nothing a scan stops at.
static inline BOOL HasLowByte(const char *bytes) {
  DWORD word;
  memcpy(&word, bytes, 4);
  return ((word - 0x0E0E0E0E) & ~word & 0x80808080) != 0;
}

// Sixteen bytes at a time: the first below 14, or where fewer than sixteen
// are left.
__attribute__((target("sse2"))) static const char *SkipPlainWide(const char *p,
                                                                 const char *end) {
  const __m128i thirteen = _mm_set1_epi8(13);
  for (; end - p >= 16; p += 16) {
    __m128i v = _mm_loadu_si128((const __m128i *)p);
    unsigned low = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, thirteen), v));
    if (low) return p + __builtin_ctz(low);
  }
  return p;
}

// Skips bytes that cannot stop a scan, sixteen at a time where the
// processor can, then eight or four; the bytes from the result on are to be
// looked at one by one.
static inline const char *SkipPlain(const char *p, const char *end) {
  if (Sse2 && end - p >= 16) {
    p = SkipPlainWide(p, end);
    if (end - p >= 16) return p;
  }
  while (end - p >= 8 && !HasLowByte(p) && !HasLowByte(p + 4)) p += 8;
  if (end - p >= 4 && !HasLowByte(p)) p += 4;
  return p;
}

// The first CR or LF among count bytes, or null; *nul is set when a NUL
// stands before it.
static const char *FindBreak(const char *bytes, DWORD count, BOOL *nul) {
  const char *end = bytes + count;
  for (const char *p = SkipPlain(bytes, end); p < end; p = SkipPlain(p + 1, end)) {
    if (*p == '\r' || *p == '\n') return p;
    if (*p == '\0') *nul = TRUE;
  }
  return NULL;
}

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
  LastLineEnd = -1;
  ScannedNul = FALSE;
  PendingBreak = -1;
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

// Sets the file's position as SetFilePointer does and returns the new one,
// or -1 when that fails; the last-error code stays as it was unless it fails.
static long long FilePosition(HANDLE handle, long long to, DWORD method) {
  DWORD saved = GetLastError();
  SetLastError(NO_ERROR);
  LONG high = (LONG)(to >> 32);
  DWORD low = SetFilePointer(handle, (LONG)(DWORD)to, &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
  SetLastError(saved);
  return (long long)high << 32 | low;
}

// File mode, the held bytes filling a buffer of ReadAheadSize bytes or more
// without a break: measures how far the line reaches, then swaps the buffer
// for one that holds all of it and sets the file back to the line's start.
// Falls back to Grow when the file cannot be measured. False after a
// failure; when the new buffer cannot be had, nothing is held any more but
// the file stands at the line's start, so no byte is lost.
static BOOL GrowForLine(HANDLE handle) {
  // A measure that fails is no failure of the read: the buffer grows as it
  // would for a pipe, and the last-error code is what it was.
  DWORD saved = GetLastError();
  long long position = FilePosition(handle, 0, FILE_CURRENT);
  if (position < 0) {
    SetLastError(saved);
    return Grow();
  }
  long long afterHeld = position - AheadCount;
  long long lineStart = afterHeld - LineBufferCount;

  // The bytes that follow the held ones, up to and with the first break,
  // or to the end of the file. A break as the last held byte needs one
  // byte more only.
  long long reach = 0;
  BOOL nul = FALSE;
  char last = LineBuffer[LineStart + LineBufferCount - 1];
  if (last != '\r' && last != '\n') {
    const char *found = FindBreak(ReadAhead + AheadStart, AheadCount, &nul);
    if (found) {
      reach = found - (ReadAhead + AheadStart) + 1;
    } else {
      reach = AheadCount;
      AheadCount = 0;
      for (;;) {
        DWORD got;
        if (!ReadFile(handle, ReadAhead, ReadAheadSize, &got, NULL)) {
          // Back to right after the held bytes, which are still there.
          if (FilePosition(handle, afterHeld, FILE_BEGIN) < 0) return FALSE;
          SetLastError(saved);
          return Grow();
        }
        if (got == 0) break;
        found = FindBreak(ReadAhead, got, &nul);
        if (found) {
          reach += found - ReadAhead + 1;
          break;
        }
        reach += got;
      }
    }
  }
  AheadCount = 0;

  long long size = (LineBufferCount + reach + 2 + (ReadAheadSize - 1)) & ~(long long)(ReadAheadSize - 1);
  if (size > 0x7FFFFFFF) size = 0x7FFFFFFF;
  if (size < LineBufferCount + reach + 2) {
    if (FilePosition(handle, afterHeld, FILE_BEGIN) < 0) return FALSE;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (FilePosition(handle, lineStart, FILE_BEGIN) < 0) {
    // The held bytes are still there; where the file stands is not known.
    return FALSE;
  }
  int oldSize = LineBufferSize;
  int oldCount = LineBufferCount;
  delete[] LineBuffer;
  LineBufferCount = LineStart = LineScanned = 0;
  LineBuffer = new (std::nothrow) char[(size_t)size];
  if (!LineBuffer) {
    // The line is read again into a buffer of the old size, if there is one.
    LineBuffer = new (std::nothrow) char[oldSize];
    LineBufferSize = LineBuffer ? oldSize : 0;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  LineBufferSize = (int)size;
  // The pages are touched here, one byte each, before the read fills them:
  // a read into pages never used yet costs more than the touch and the read
  // into used ones together.
  for (long long touched = 0; touched < size; touched += 4096) LineBuffer[touched] = 0;
  // The line's bytes before its break hold no byte a scan stops at, unless
  // a NUL was met: once read again they need no second scan.
  long long plain = last == '\0' || nul ? oldCount - 1 : oldCount + reach - 1;
  KnownPlain = plain > 0 && plain < 0x7FFFFFFF ? (int)plain : 0;
  return TRUE;
}

// Drops the line handed out last, once: up to its first NUL, and when that
// is where its break stands, the whole break.
static void DiscardLastLine() {
  if (!LineHandedOut) return;
  LineHandedOut = FALSE;
  char *held = LineBuffer + LineStart;
  int p = LastLineEnd;
  LastLineEnd = -1;
  if (p < 0 || p >= LineBufferCount) {
    char *nul = (char *)memchr(held, 0, LineBufferCount);
    if (!nul) return;
    p = (int)(nul - held);
  }
  int dropped = p + 1;
  if (p == PendingBreak) {
    dropped = p + PendingBreakLength;
    PendingBreak = -1;
  } else if (PendingBreak >= 0) {
    PendingBreak -= dropped;
  }
  if (dropped > LineBufferCount) dropped = LineBufferCount;
  LineStart += dropped;
  LineBufferCount -= dropped;
  LineScanned = LineScanned > dropped ? LineScanned - dropped : 0;
  if (LineBufferCount == 0) LineStart = 0;
  // Scanned bytes left behind the line are those of a CR LF pair's other
  // half at most, unless NUL bytes stood in the data.
  if (ScannedNul) ScannedNul = LineScanned > 0 && memchr(LineBuffer + LineStart, 0, LineScanned);
}

// Looks for a break among the held bytes but the last, which waits for the
// next read to show whether an LF follows a CR.
static char *FindLine() {
  char *held = LineBuffer + LineStart;
  int end = LineBufferCount - 1;
  if (KnownPlain > LineScanned) LineScanned = KnownPlain < end ? KnownPlain : (end > 0 ? end : 0);
  for (int i = LineScanned; i < end; i++) {
    i = (int)(SkipPlain(held + i, held + end) - held);
    if (i == end) break;
    char c = held[i];
    if (c == '\0') ScannedNul = TRUE;
    if (c != '\r' && c != '\n') continue;
    held[i] = '\0';
    LineScanned = i + 1;
    PendingBreak = i;
    PendingBreakLength = 1;
    if (c == '\r' && held[i + 1] == '\n') {
      held[i + 1] = '\0';
      LineScanned = i + 2;
      PendingBreakLength = 2;
    }
    LastLineEnd = ScannedNul ? -1 : i;
    KnownPlain = 0;
    return held;
  }
  if (LineBufferCount > 1 && LineScanned < end) LineScanned = end;
  return NULL;
}

// The held bytes, if any, are the last line; a break that ends them ends it.
static char *EndOfData() {
  if (LineBufferCount == 0) return NULL;
  // All held bytes but the last have been scanned.
  char *held = LineBuffer + LineStart;
  char last = held[LineBufferCount - 1];
  LastLineEnd = LineBufferCount - 1;
  if (last == '\r' || last == '\n') {
    held[LineBufferCount - 1] = '\0';
  } else if (last != '\0') {
    LastLineEnd = LineBufferCount;
    held[LineBufferCount++] = '\0';
  }
  PendingBreak = LineBufferCount - 1;
  PendingBreakLength = 1;
  if (ScannedNul) LastLineEnd = -1;
  KnownPlain = 0;
  return held;
}

// File mode: up to want bytes of the file, taken from ReadAhead. A read as
// large as ReadAhead goes straight into place once ReadAhead is empty.
static BOOL ReadFromFile(HANDLE handle, char *into, DWORD want, DWORD *got) {
  if (AheadCount == 0) {
    if (want >= ReadAheadSize) return ReadFile(handle, into, want, got, NULL);
    DWORD read;
    if (!ReadFile(handle, ReadAhead, AheadAsk, &read, NULL)) return FALSE;
    if (read == AheadAsk && AheadAsk < ReadAheadSize) AheadAsk *= 2;
    AheadStart = 0;
    AheadCount = read;
  }
  DWORD count = want < AheadCount ? want : AheadCount;
  memcpy(into, ReadAhead + AheadStart, count);
  AheadStart += count;
  AheadCount -= count;
  *got = count;
  return TRUE;
}

// A line of more than LineCap bytes, no break among all held bytes but the
// last: the first LineCap bytes go out as the line, and every held byte
// after them but the last, which may start a CR LF pair, goes with it.
static char *CutLine() {
  char *held = LineBuffer + LineStart;
  held[LineCap] = '\0';
  PendingBreak = LineCap;
  PendingBreakLength = LineBufferCount - 1 - LineCap;
  LastLineEnd = ScannedNul ? -1 : LineCap;
  DroppingRest = TRUE;
  return held;
}

// A line handed out whole that is longer than LineCap bytes, as when its
// break was among the bytes held ahead: the bytes beyond LineCap go now.
static void CutHandedLine() {
  char *held = LineBuffer + LineStart;
  int length = LastLineEnd >= 0 ? LastLineEnd : (int)strlen(held);
  if (length <= LineCap) return;
  int cut = length - LineCap;
  memmove(held + LineCap, held + length, LineBufferCount - length);
  LineBufferCount -= cut;
  if (PendingBreak >= 0) PendingBreak -= cut;
  if (LineScanned >= length)
    LineScanned -= cut;
  else if (LineScanned > LineCap)
    LineScanned = LineCap;
  LastLineEnd = LineCap;
  KnownPlain = 0;
}

// While the rest of a cut line goes: every held byte but the last.
static void DropHeldRest() {
  LineStart += LineBufferCount - 1;
  LineBufferCount = 1;
  LineScanned = 0;
  ScannedNul = FALSE;
  KnownPlain = 0;
}

// The next line, once the rest of a cut line has gone. Null at the end of
// the data (the rest of the cut line is the data's last) or on a failure.
static char *NextLine(HANDLE handle, int pipeMode) {
  for (;;) {
    char *line = FindLine();
    if (line) {
      if (!DroppingRest) return line;
      // The tail of the cut line, up to its break, NUL bytes and all.
      DroppingRest = FALSE;
      do {
        LineHandedOut = TRUE;
        DiscardLastLine();
      } while (PendingBreak >= 0);
      continue;
    }
    if (LineCap && LineBufferCount > LineCap + 1) {
      if (!DroppingRest) return CutLine();
      DropHeldRest();
    }

    Compact();
    if (LineBufferCount >= LineBufferSize - 1) {
      // Held bytes that the reader wrote NULs into, or that were given to
      // it, cannot be read again from the file.
      BOOL measure = !pipeMode && LineBufferSize >= ReadAheadSize && !ScannedNul && !BytesGiven &&
                     !LineCap;
      if (!(measure ? GrowForLine(handle) : Grow())) return NULL;
    }
    DWORD room = (DWORD)(LineBufferSize - LineBufferCount);
    DWORD got;
    if (pipeMode) {
      DWORD available;
      if (!PeekNamedPipe(handle, NULL, 0, NULL, &available, NULL)) return NULL;
      if (available > PipeBudget) available = PipeBudget;
      if (available == 0) got = 0;
      else if (!ReadFile(handle, LineBuffer + LineBufferCount, available < room ? available : room,
                         &got, NULL))
        return NULL;
      PipeBudget -= got;
    } else if (!ReadFromFile(handle, LineBuffer + LineBufferCount, room, &got)) {
      return NULL;
    }
    if (got == 0) {
      if (!DroppingRest) return EndOfData();
      DroppingRest = FALSE;
      LineBufferCount = LineStart = LineScanned = 0;
      return NULL;
    }
    LineBufferCount += (int)got;
  }
}

char *ReadLine(HANDLE handle, int pipeMode) {
  if (!handle) {
    if (!Allocate()) return (char *)EmptyString;
    LineBufferCount = LineStart = LineScanned = 0;
    LineBuffer[0] = '\0';
    LastLineEnd = -1;
    ScannedNul = FALSE;
    LineHandedOut = FALSE;
    PendingBreak = -1;
    PipeBudget = 0xFFFFFFFF;
    LineCap = 0;
    DroppingRest = FALSE;
    BytesGiven = FALSE;
    AheadCount = 0;
    AheadAsk = FirstAsk;
    KnownPlain = 0;
    Sse2 = HasSse2();
    return LineBuffer;
  }
  if (!Allocate()) return NULL;

  // A failed read hands out nothing and drops nothing: the next call goes
  // on from the same place.
  DiscardLastLine();
  char *line;
  if (PendingBreak >= 0) {
    // Bytes that a NUL cut off, up to the break of their line.
    LastLineEnd = -1;
    line = LineBuffer + LineStart;
  } else {
    line = NextLine(handle, pipeMode);
  }
  if (line) {
    LineHandedOut = TRUE;
    if (LineCap) CutHandedLine();
  }
  return line;
}

// After a reset: the reads from a pipe end, as at the end of the data, once
// they have brought count bytes.
void LimitPipeReads(DWORD count) { PipeBudget = count; }

// After a reset: lines of more than count bytes are handed out cut to count
// bytes, and the rest of each such line is read and dropped, so the reader
// holds little more than count bytes whatever the data.
void LimitLineLength(int count) { LineCap = count; }

// The length of the line ReadLine handed out last, up to its first NUL: where
// it ends is known without a scan unless the data held NUL bytes. A line not
// from the held bytes (the empty one, or the reset's) leaves LastLineEnd at -1.
int ReadLineLength(const char *line) {
  return LastLineEnd >= 0 ? LastLineEnd : (int)strlen(line);
}

// Sixteen bytes at a time, for a bound: the longest run between CR, LF and
// NUL bytes that spans sixteen-byte blocks, exact, and 15 for any run
// within one block, which no block's first and last such byte show. So the
// longest line comes out as itself, or as 15 when it is shorter.
__attribute__((target("sse2"))) static void MeasureLinesWide(const char *bytes, int count,
                                                             LineMeasure *measure) {
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128();
  int last = -1;  // the last break or NUL so far, from bytes; -1: none yet
  long long first = -1;
  int longest = 15;
  int i = 0;
  for (; count - i >= 16; i += 16) {
    __m128i v = _mm_loadu_si128((const __m128i *)(bytes + i));
    __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                 _mm_cmpeq_epi8(v, nul));
    unsigned mask = _mm_movemask_epi8(stops);
    if (!mask) continue;
    int at = i + __builtin_ctz(mask);
    if (last < 0)
      first = measure->Open + at;
    else if (at - last - 1 > longest)
      longest = at - last - 1;
    last = i + 31 - __builtin_clz(mask);
  }
  for (; i < count; i++) {
    if (bytes[i] != '\r' && bytes[i] != '\n' && bytes[i] != '\0') continue;
    if (last < 0)
      first = measure->Open + i;
    else if (i - last - 1 > longest)
      longest = i - last - 1;
    last = i;
  }
  if (first > measure->Longest) measure->Longest = first;
  if (last >= 0 && longest > measure->Longest) measure->Longest = longest;
  measure->Open = last < 0 ? measure->Open + count : count - last - 1;
  if (measure->Open > measure->Longest) measure->Longest = measure->Open;
}

// The lines of a piece of the data as the reader would cut them, measured
// and not handed out: a line is a run of bytes between breaks and NULs, so
// its length is known without telling CR LF from CR alone. Open carries the
// line still open at the piece's end into the next piece. Longest comes out
// no shorter than the longest line, and no longer unless that is shorter
// than 16 bytes.
void MeasureLines(const char *bytes, DWORD count, LineMeasure *measure) {
  if (Sse2) {
    MeasureLinesWide(bytes, (int)count, measure);
    return;
  }
  const char *end = bytes + count;
  const char *lineStart = bytes;
  long long open = measure->Open;
  for (const char *p = SkipPlain(bytes, end); p < end; p = SkipPlain(p + 1, end)) {
    if (*p != '\r' && *p != '\n' && *p != '\0') continue;
    long long length = open + (p - lineStart);
    if (length > measure->Longest) measure->Longest = length;
    open = 0;
    lineStart = p + 1;
  }
  measure->Open = open + (end - lineStart);
  if (measure->Open > measure->Longest) measure->Longest = measure->Open;
}

// After a reset, in file mode: room for lines of up to longest bytes, taken
// at once so that reading them needs no more memory. A line of n bytes
// needs n + 3: its break, the byte after it (which tells CR LF from CR),
// and the room a read needs to bring that byte. Data of more than a piece
// gets room for a whole piece besides, so that reads go straight into
// place: behind a line not yet whole there is a piece's room still. The
// held bytes survive a failure, which sets the last-error code.
BOOL ReserveLineRoom(long long longest, long long total) {
  if (!Allocate()) return FALSE;
  long long size = longest + 3;
  if (total > ReadAheadSize) size += ReadAheadSize;
  size = (size + (LineBufferStep - 1)) & ~(long long)(LineBufferStep - 1);
  if (size <= LineBufferSize) return TRUE;
  if (size > 0x7FFFFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  char *room = new (std::nothrow) char[(size_t)size];
  if (!room) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Pages touched now cost less than pages first met by a read.
  for (long long touched = 0; touched < size; touched += 4096) room[touched] = 0;
  memcpy(room, LineBuffer + LineStart, LineBufferCount);
  room[LineBufferCount] = '\0';
  delete[] LineBuffer;
  LineBuffer = room;
  LineBufferSize = (int)size;
  LineStart = 0;
  return TRUE;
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
  LineHandedOut = FALSE;
  BytesGiven = TRUE;
  return TRUE;
}
