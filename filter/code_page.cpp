// Code pages: the command line from OEM to ANSI for the start, and, when the
// dialog asks for ANSI or UTF-8, the fed text from the editor's code page to
// the chosen one and the command's lines back.
//
// Everything the system is asked is asked once, before the start, into
// tables: a character of the editor's code page, of OEM and of ANSI is one
// byte, so 256 entries say what each byte is as a wide character, and a
// table over the wide characters says which byte, if any, stands for each.
// UTF-8 is encoded and decoded here. The conversions themselves then make no
// call that could fail part-way through the text, and need no buffer of
// their own: the fed bytes go straight into the feed's gather buffer, and an
// output line never grows, so it is converted in place.
//
// UTF-8 coming back is checked sixteen bytes at a time with SSE2 where the
// processor has it and the system says so (HasSse2), and decoded sixteen
// bytes at a time where SSSE3 is there too (HasSsse3); the plain ways give
// the same verdicts and the same bytes, and are the only ones on the 9x
// family.
#include <emmintrin.h>
#include <tmmintrin.h>

#include "plugin/vantrel.h"

enum { WideCount = 0x10000 };

// A map from wide characters to the bytes of one single-byte code page.
struct WideMap {
  unsigned char Byte[WideCount];
  unsigned char Has[WideCount / 8];
};

static BOOL Converting;     // ANSI or UTF-8 chosen, and not the editor's own
static BOOL ChosenUtf8;     // else ANSI
static BOOL AtOutputStart;  // no output line converted yet: a byte-order mark may come

static WCHAR EditorToWide[256];
static WCHAR ChosenToWide[256];  // ANSI chosen
static WideMap WideToEditor;
static WideMap WideToOem;
static BOOL OemMapMade;

// The editor's bytes as the command reads them: up to three bytes each,
// kept in four so that one copy of four serves any of them, the fourth
// holding their count for UTF-8; and whether the chosen code page holds the
// character at all.
static unsigned char FeedBytes[256][4];
static unsigned char FeedCount[256];
static BOOL FeedLacks[256];
static BOOL AnyLacks;  // some editor byte is lacking: the text must be looked at

// UTF-8's two-byte characters, U+0080 to U+07FF (all of Cyrillic), by their
// code point: the editor's byte, plus LacksByte where the editor lacks the
// character (the byte is then the default character).
enum { TwoByteEnd = 0x800, LacksByte = 0x100 };
static unsigned short TwoByteToEditor[TwoByteEnd];
static BOOL VectorSteps;  // SSE2 there and usable
static BOOL DecodeSteps;  // SSSE3 too

// The same two-byte characters for the decoding steps, 64 to a lead byte:
// the editor's byte, or the default character where the editor lacks one.
// A lead whose page holds a character that the editor keeps as the default
// character itself is left to the plain way, which tells the two apart.
static unsigned char PageBytes[32][64] __attribute__((aligned(16)));
static BOOL PageClean[32];

// For each set of kept bytes among eight, their places in order, then
// places that give 0; for the upper eight the same, eight higher; and how
// many there are.
static unsigned char PackLow[256][8], PackHigh[256][8], PackCount[256];

// Every single-byte Windows code page's default character.
static const unsigned char DefaultChar = '?';

static BOOL MapHas(const WideMap *map, unsigned c) {
  return c < WideCount && (map->Has[c >> 3] >> (c & 7)) & 1;
}

// The first byte that stands for each character wins.
static void MakeWideMap(WideMap *map, const WCHAR *toWide) {
  memset(map->Has, 0, sizeof(map->Has));
  for (int b = 0; b < 256; b++) {
    unsigned c = toWide[b];
    if (MapHas(map, c)) continue;
    map->Byte[c] = (unsigned char)b;
    map->Has[c >> 3] |= (unsigned char)(1 << (c & 7));
  }
}

static BOOL BytesToWide(UINT codePage, const char *bytes, WCHAR *wide) {
  return MultiByteToWideChar(codePage, 0, bytes, 256, wide, 256) == 256;
}

static void AllBytes(char *bytes) {
  for (int b = 0; b < 256; b++) bytes[b] = (char)b;
}

BOOL OemCommandToAnsi(const char *oem, char *ansi, int size) {
  int length = (int)strlen(oem);
  if (length == 0) {
    ansi[0] = '\0';
    return TRUE;
  }
  // A character of the command line is one wide character. A longer line
  // is never cut short: it would start another command.
  static WCHAR wide[LongestCommandLine + 1];
  if (length > LongestCommandLine) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  int count = MultiByteToWideChar(CP_OEMCP, 0, oem, length, wide, length);
  if (count == 0) return FALSE;
  int made = WideCharToMultiByte(CP_ACP, 0, wide, count, ansi, size - 1, NULL, NULL);
  if (made == 0) return FALSE;
  ansi[made] = '\0';
  return TRUE;
}

// The editor's 256 bytes as wide characters: its own table through OEM,
// else the ANSI or the OEM code page.
static BOOL MakeEditorTable(const EditorInfo *snapshot, WCHAR *oemToWide) {
  char bytes[256];
  AllBytes(bytes);
  if (snapshot->AnsiMode) return BytesToWide(CP_ACP, bytes, EditorToWide);
  if (snapshot->TableNum >= 0) {
    EditorConvertText convert = {bytes, 256};
    Info.EditorControl(ECTL_EDITORTOOEM, &convert);
    for (int b = 0; b < 256; b++) EditorToWide[b] = oemToWide[(unsigned char)bytes[b]];
    return TRUE;
  }
  memcpy(EditorToWide, oemToWide, sizeof(EditorToWide));
  return TRUE;
}

static int EncodeUtf8(unsigned c, unsigned char *out) {
  if (c < 0x80) {
    out[0] = (unsigned char)c;
    return 1;
  }
  if (c < 0x800) {
    out[0] = (unsigned char)(0xC0 | c >> 6);
    out[1] = (unsigned char)(0x80 | (c & 0x3F));
    return 2;
  }
  out[0] = (unsigned char)(0xE0 | c >> 12);
  out[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
  out[2] = (unsigned char)(0x80 | (c & 0x3F));
  return 3;
}

// What each editor byte is fed as. ANSI: what the system makes of the
// character, kept only when it reads back as the same character; the
// system's nearest match for one it lacks would change the text unasked.
static BOOL MakeFeedTable() {
  AnyLacks = FALSE;
  memset(FeedBytes, 0, sizeof(FeedBytes));
  if (ChosenUtf8) {
    for (int b = 0; b < 256; b++) {
      FeedCount[b] = (unsigned char)EncodeUtf8(EditorToWide[b], FeedBytes[b]);
      FeedBytes[b][3] = FeedCount[b];
      FeedLacks[b] = FALSE;
    }
    return TRUE;
  }
  char ansi[256];
  WCHAR back[256];
  if (WideCharToMultiByte(CP_ACP, 0, EditorToWide, 256, ansi, 256, NULL, NULL) != 256) return FALSE;
  if (!BytesToWide(CP_ACP, ansi, back)) return FALSE;
  for (int b = 0; b < 256; b++) {
    FeedBytes[b][0] = (unsigned char)ansi[b];
    FeedCount[b] = 1;
    FeedLacks[b] = back[b] != EditorToWide[b];
    if (FeedLacks[b]) AnyLacks = TRUE;
  }
  return TRUE;
}

static void MakeTwoByteTable() {
  for (unsigned c = 0; c < TwoByteEnd; c++)
    TwoByteToEditor[c] = MapHas(&WideToEditor, c) ? WideToEditor.Byte[c] : LacksByte | DefaultChar;
}

static void MakeDecodeTables() {
  for (int lead = 0; lead < 32; lead++) {
    PageClean[lead] = TRUE;
    for (int c = 0; c < 64; c++) {
      unsigned e = TwoByteToEditor[lead << 6 | c];
      PageBytes[lead][c] = (unsigned char)e;
      if (!(e & LacksByte) && (unsigned char)e == DefaultChar) PageClean[lead] = FALSE;
    }
  }
  for (int m = 0; m < 256; m++) {
    int n = 0;
    for (int k = 0; k < 8; k++) {
      if (!(m >> k & 1)) continue;
      PackLow[m][n] = (unsigned char)k;
      PackHigh[m][n] = (unsigned char)(k + 8);
      n++;
    }
    PackCount[m] = (unsigned char)n;
    for (int k = n; k < 8; k++) PackLow[m][k] = PackHigh[m][k] = 0x80;
  }
}

int PrepareCodePage(const EditorInfo *snapshot, int choice) {
  Converting = FALSE;
  VectorSteps = FALSE;
  DecodeSteps = FALSE;
  OemMapMade = FALSE;
  AtOutputStart = TRUE;
  if (choice == CodePageAsIs) return CodePageReady;
  ChosenUtf8 = choice == CodePageUtf8;

  char bytes[256];
  AllBytes(bytes);
  WCHAR oemToWide[256];
  if (!BytesToWide(CP_OEMCP, bytes, oemToWide)) return CodePageFailed;
  if (!ChosenUtf8 && !BytesToWide(CP_ACP, bytes, ChosenToWide)) return CodePageFailed;
  // The failure box shows the command's words in OEM, whatever the editor holds.
  MakeWideMap(&WideToOem, oemToWide);
  OemMapMade = TRUE;
  // An editor that shows the text in ANSI already holds what the command reads.
  if (!ChosenUtf8 && snapshot->AnsiMode) return CodePageReady;

  if (!MakeEditorTable(snapshot, oemToWide)) return CodePageFailed;
  if (!MakeFeedTable()) return CodePageFailed;
  MakeWideMap(&WideToEditor, EditorToWide);
  if (ChosenUtf8) {
    MakeTwoByteTable();
    VectorSteps = HasSse2();
    DecodeSteps = VectorSteps && HasSsse3();
    if (DecodeSteps) MakeDecodeTables();
  }
  Converting = TRUE;
  return CodePageReady;
}

BOOL CodePageConverts() { return Converting; }

BOOL CodePageMayLack() { return Converting && AnyLacks; }

int FirstLackingByte(const char *part, int count) {
  if (!Converting || !AnyLacks) return -1;
  for (int i = 0; i < count; i++)
    if (FeedLacks[(unsigned char)part[i]]) return i;
  return -1;
}

// One editor byte fed as UTF-8 at out, which has four bytes of room: one
// copy of four, whose last byte says how many count. Returns where the next
// character goes; its copy covers the rest.
static inline char *PutUtf8Char(char *out, unsigned char b) {
  unsigned word;
  memcpy(&word, FeedBytes[b], 4);
  memcpy(out, &word, 4);
  return out + (word >> 24);
}

int ConvertFeedBytes(const char *in, int count, int *used, char *out, int room) {
  const unsigned char *p = (const unsigned char *)in;
  int i = 0, made = 0;
  if (ChosenUtf8) {
    // A character makes three bytes at most, so this many copies stay
    // within the room: they go four to a round, with no test between them.
    for (;;) {
      int safe = (room - made - 1) / 3;
      if (safe > count - i) safe = count - i;
      if (safe < 4) break;
      int end = i + (safe & ~3);
      char *at = out + made;
      for (; i < end; i += 4) {
        at = PutUtf8Char(at, p[i]);
        at = PutUtf8Char(at, p[i + 1]);
        at = PutUtf8Char(at, p[i + 2]);
        at = PutUtf8Char(at, p[i + 3]);
      }
      made = (int)(at - out);
    }
    while (i < count && made + 4 <= room) made = (int)(PutUtf8Char(out + made, p[i++]) - out);
    // The last bytes of room take whole characters only.
    while (i < count) {
      unsigned char b = p[i];
      int n = FeedCount[b];
      if (made + n > room) break;
      memcpy(out + made, FeedBytes[b], n);
      made += n;
      i++;
    }
  } else {
    int n = count < room ? count : room;
    for (; i < n; i++) out[i] = (char)FeedBytes[p[i]][0];
    made = n;
  }
  *used = i;
  return made;
}

// One character of UTF-8 at p (count bytes left): its length, or 0 when
// the bytes there are not UTF-8 (overlong forms and surrogates included).
static int DecodeUtf8(const unsigned char *p, int count, unsigned *c) {
  unsigned b = p[0];
  if (b < 0x80) {
    *c = b;
    return 1;
  }
  int n;
  unsigned low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    *c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    *c = b & 0x0F;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    *c = b & 0x07;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (count < n) return 0;
  for (int k = 1; k < n; k++) {
    unsigned x = p[k];
    if (x < (k == 1 ? low : 0x80) || x > (k == 1 ? high : 0xBF)) return 0;
    *c = *c << 6 | (x & 0x3F);
  }
  return n;
}

// Four bytes at p that are all ASCII.
static BOOL AsciiWord(const unsigned char *p, unsigned *word) {
  memcpy(word, p, 4);
  return (*word & 0x80808080u) == 0;
}

// A two-byte character at p, with at least two bytes left.
static BOOL TwoByteAt(const unsigned char *p) {
  return p[0] >= 0xC2 && p[0] <= 0xDF && (p[1] & 0xC0) == 0x80;
}

// The steps below take sixteen bytes that hold only ASCII and two-byte
// characters: every byte 0x80-0xBF follows one 0xC2-0xDF, every such byte
// is followed by one, and no other byte above 0x7F is there. A character
// may cross from one step into the next; each step starts where the last
// ended, so that no step waits for what the last one found.
// The stack of a 32-bit Windows thread is kept to four bytes: the vector
// code realigns its own.

// Bit k for each byte k of x: 0x80-0xBF in next, 0xC2-0xDF in first, above
// 0x7F in the result.
__attribute__((target("sse2"))) static inline unsigned ByteClasses(__m128i x, unsigned *next,
                                                                  unsigned *first) {
  // Signed bytes: 0x80-0xBF are -128 to -65, 0xC2-0xDF are -62 to -33.
  *next = (unsigned)_mm_movemask_epi8(_mm_cmplt_epi8(x, _mm_set1_epi8(-64)));
  *first = (unsigned)_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(-63)),
                                                     _mm_cmplt_epi8(x, _mm_set1_epi8(-32))));
  return (unsigned)_mm_movemask_epi8(x);
}

// Whether the step's bytes are of that kind, given whether the last step
// ended inside a character (carry, 0 or 1).
static inline BOOL TwoByteOnly(unsigned high, unsigned next, unsigned first, unsigned carry) {
  return high == (first | next) && next == (((first << 1) | carry) & 0xFFFF);
}

// The bytes from i, the start of a character, that hold ASCII and two-byte
// characters only, in steps of sixteen. Returns where they end, at the
// start of a character.
__attribute__((target("sse2"), force_align_arg_pointer)) static int
TwoByteRun(const unsigned char *p, int i, int count) {
  unsigned carry = 0;
  // Two steps at a time while they pass; the steps one at a time then take
  // the rest, and find where a pair that failed stops.
  for (; i + 32 <= count; i += 32) {
    unsigned next, first, nextHigh, firstHigh;
    unsigned high = ByteClasses(_mm_loadu_si128((const __m128i *)(p + i)), &next, &first);
    high |= ByteClasses(_mm_loadu_si128((const __m128i *)(p + i + 16)), &nextHigh, &firstHigh) << 16;
    if (high == 0 && carry == 0) continue;
    next |= nextHigh << 16;
    first |= firstHigh << 16;
    if (high != (first | next) || next != ((first << 1) | carry)) break;
    carry = first >> 31;
  }
  for (; i + 16 <= count; i += 16) {
    unsigned next, first;
    __m128i x = _mm_loadu_si128((const __m128i *)(p + i));
    unsigned high = ByteClasses(x, &next, &first);
    if (high == 0 && carry == 0) continue;
    if (!TwoByteOnly(high, next, first, carry)) break;
    carry = first >> 15;
  }
  return i - (int)carry;
}

BOOL IsUtf8(const char *bytes, int count) {
  const unsigned char *p = (const unsigned char *)bytes;
  unsigned word;
  int i = 0;
  while (i < count) {
    if (VectorSteps) i = TwoByteRun(p, i, count);
    // The plain way past what stopped the steps, or over all.
    int plainEnd = VectorSteps && count - i > 16 ? i + 16 : count;
    while (i < plainEnd) {
      if (p[i] < 0x80) {
        i += i + 4 <= count && AsciiWord(p + i, &word) ? 4 : 1;
        continue;
      }
      if (i + 1 < count && TwoByteAt(p + i)) {
        i += 2;
        continue;
      }
      unsigned c;
      int n = DecodeUtf8(p + i, count - i, &c);
      if (n == 0) return FALSE;
      i += n;
    }
  }
  return TRUE;
}

BOOL OutputNeedsCheck() { return Converting && ChosenUtf8; }

// In place, from the chosen code page to the bytes of map; a character the
// map lacks, and bytes that are not UTF-8, become the default character.
// Returns the new length; lacking counts the characters replaced.
static int ConvertInPlace(char *line, int length, const WideMap *map, int *lacking) {
  unsigned char *p = (unsigned char *)line;
  int i = 0, made = 0;
  while (i < length) {
    unsigned c;
    int n = 1;
    if (!ChosenUtf8) {
      c = ChosenToWide[p[i]];
    } else if (p[i] < 0x80) {
      p[made++] = p[i++];
      continue;
    } else if ((n = DecodeUtf8(p + i, length - i, &c)) == 0) {
      n = 1;
      c = 0xFFFFFFFF;
    }
    if (MapHas(map, c)) {
      p[made++] = map->Byte[c];
    } else {
      p[made++] = DefaultChar;
      (*lacking)++;
    }
    i += n;
  }
  return made;
}

// ConvertInPlace from UTF-8 into the editor's bytes, from byte i of the
// line on with made bytes made: the same result made faster, ASCII four
// bytes at a time, two-byte characters through their table; anything else,
// invalid bytes included, goes the general way.
static int Utf8ToEditorFrom(unsigned char *p, int i, int made, int length, int *lacking) {
  unsigned word;
  while (i < length) {
    if (p[i] < 0x80) {
      if (i + 4 <= length && AsciiWord(p + i, &word)) {
        memcpy(p + made, &word, 4);
        i += 4;
        made += 4;
      } else {
        p[made++] = p[i++];
      }
      continue;
    }
    if (i + 1 < length && TwoByteAt(p + i)) {
      unsigned e = TwoByteToEditor[(p[i] & 0x1F) << 6 | (p[i + 1] & 0x3F)];
      p[made++] = (unsigned char)e;
      *lacking += e >> 8;
      i += 2;
      continue;
    }
    unsigned c;
    int n = DecodeUtf8(p + i, length - i, &c);
    if (n == 0) {
      n = 1;
      c = 0xFFFFFFFF;
    }
    if (MapHas(&WideToEditor, c)) {
      p[made++] = WideToEditor.Byte[c];
    } else {
      p[made++] = DefaultChar;
      (*lacking)++;
    }
    i += n;
  }
  return made;
}

// The decoding steps. Each takes sixteen bytes that start a character and
// hold ASCII and two-byte characters of at most two lead bytes, whose
// pages are clean; a character begun in the last byte takes one more. The
// editor's byte for each character is looked up sixteen at a time in its
// lead's page, by the low six bits of the byte after it, and the bytes kept
// (ASCII and the looked-up ones, not the continuation bytes) are packed
// together eight at a time and stored at the output, which never passes the
// input: a step stores sixteen bytes at most, at or before where it read.

__attribute__((target("sse2"))) static inline __m128i Blend(__m128i mask, __m128i yes, __m128i no) {
  return _mm_xor_si128(no, _mm_and_si128(_mm_xor_si128(no, yes), mask));
}

// The indices into the four sixteen-byte quarters of a page for each lane,
// by the low six bits of its continuation byte in y: in quarter k a lane
// whose bits fall in it gets them less 16k, and any other lane an index with
// bit 7 set, which looks up 0.
__attribute__((target("sse2"))) static inline void QuarterIndices(__m128i y, __m128i *quarter) {
  __m128i index = _mm_and_si128(y, _mm_set1_epi8(0x3F));
  for (int k = 0; k < 4; k++)
    quarter[k] = _mm_adds_epu8(_mm_sub_epi8(index, _mm_set1_epi8((char)(16 * k))), _mm_set1_epi8(0x70));
}

// The page of lead looked up for each lane.
__attribute__((target("ssse3"))) static inline __m128i PageLookup(int lead, const __m128i *quarter) {
  const __m128i *page = (const __m128i *)PageBytes[lead & 0x1F];
  __m128i a = _mm_shuffle_epi8(_mm_load_si128(page), quarter[0]);
  __m128i b = _mm_shuffle_epi8(_mm_load_si128(page + 1), quarter[1]);
  __m128i c = _mm_shuffle_epi8(_mm_load_si128(page + 2), quarter[2]);
  __m128i d = _mm_shuffle_epi8(_mm_load_si128(page + 3), quarter[3]);
  return _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
}

// One step at p, whose lanes below skip are done already and count as
// nothing; p[16] must be readable. Stores at out (at or before p) and sets
// *made; returns the bytes taken, or 0 when the step cannot take them.
__attribute__((target("ssse3"))) static inline int DecodeStep(const unsigned char *p, int skip,
                                                             unsigned char *out, int *made,
                                                             unsigned *lacking) {
  __m128i x = _mm_loadu_si128((const __m128i *)p);
  if (skip) {
    __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    x = _mm_and_si128(x, _mm_cmpgt_epi8(lanes, _mm_set1_epi8((char)(skip - 1))));
  }
  unsigned next, first;
  unsigned high = ByteClasses(x, &next, &first);
  if (high == 0 && skip == 0) {
    _mm_storeu_si128((__m128i *)out, x);
    *made = 16;
    return 16;
  }
  __m128i v = x;
  unsigned lastLead = first >> 15;
  if (high != 0) {
    if (!TwoByteOnly(high, next, first, 0)) return 0;
    if (lastLead && (p[16] & 0xC0) != 0x80) return 0;
    int lead1 = p[__builtin_ctz(first)];
    if (!PageClean[lead1 & 0x1F]) return 0;
    __m128i is1 = _mm_cmpeq_epi8(x, _mm_set1_epi8((char)lead1));
    unsigned others = first & ~(unsigned)_mm_movemask_epi8(is1);
    __m128i y = _mm_loadu_si128((const __m128i *)(p + 1));
    __m128i quarter[4];
    QuarterIndices(y, quarter);
    if (others) {
      int lead2 = p[__builtin_ctz(others)];
      if (!PageClean[lead2 & 0x1F]) return 0;
      __m128i is2 = _mm_cmpeq_epi8(x, _mm_set1_epi8((char)lead2));
      if (others & ~(unsigned)_mm_movemask_epi8(is2)) return 0;
      v = Blend(is2, PageLookup(lead2, quarter), v);
    }
    v = Blend(is1, PageLookup(lead1, quarter), v);
    unsigned lacks = first & (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8((char)DefaultChar)));
    if (lacks) *lacking += PackCount[lacks & 0xFF] + PackCount[lacks >> 8];
  }
  unsigned keep = ~next & (0xFFFFu << skip) & 0xFFFF;
  __m128i places = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)PackLow[keep & 0xFF]),
                                      _mm_loadl_epi64((const __m128i *)PackHigh[keep >> 8]));
  __m128i packed = _mm_shuffle_epi8(v, places);
  int lowCount = PackCount[keep & 0xFF];
  _mm_storel_epi64((__m128i *)out, packed);
  _mm_storel_epi64((__m128i *)(out + lowCount), _mm_unpackhi_epi64(packed, packed));
  *made = lowCount + PackCount[keep >> 8];
  return 16 + (int)lastLead - skip;
}

// Steps from the line's start while they take its bytes, then one over its
// last sixteen bytes, with those done skipped, when what that one stores
// stays within the line. Leaves *at and *made where the plain way goes on.
__attribute__((target("ssse3"), force_align_arg_pointer)) static void
DecodeInSteps(unsigned char *p, int length, int *at, int *made, int *lacking) {
  int i = 0, done = 0, n;
  unsigned lacks = 0;
  while (i + 16 <= length) {
    int took = DecodeStep(p + i, 0, p + done, &n, &lacks);
    if (took == 0) break;
    i += took;
    done += n;
  }
  if (i < length && length >= 16 && i > length - 16 && done + 16 <= length) {
    int from = length - 16;
    if (DecodeStep(p + from, i - from, p + done, &n, &lacks)) {
      i = length;
      done += n;
    }
  }
  *lacking += (int)lacks;
  *at = i;
  *made = done;
}

static int Utf8ToEditorInPlace(char *line, int length, int *lacking) {
  unsigned char *p = (unsigned char *)line;
  int i = 0, made = 0;
  if (DecodeSteps) DecodeInSteps(p, length, &i, &made, lacking);
  return Utf8ToEditorFrom(p, i, made, length, lacking);
}

int ConvertOutputLine(char *line, int length, int *lacking) {
  if (!Converting) return length;
  if (AtOutputStart && ChosenUtf8 && length >= 3 && memcmp(line, "\xEF\xBB\xBF", 3) == 0) {
    memmove(line, line + 3, length - 3);
    length -= 3;
  }
  AtOutputStart = FALSE;
  if (ChosenUtf8) return Utf8ToEditorInPlace(line, length, lacking);
  return ConvertInPlace(line, length, &WideToEditor, lacking);
}

void RestartOutputConversion() { AtOutputStart = TRUE; }

void ConvertBoxText(char *text) {
  if (!OemMapMade) return;
  int lacking = 0;
  int length = ConvertInPlace(text, (int)strlen(text), &WideToOem, &lacking);
  text[length] = '\0';
}

// Bytes at the end of a piece that start a sequence the piece does not
// finish (0 to 3): they belong with the next piece. A piece cut elsewhere
// keeps its verdict, since every break and NUL is a character of its own.
int Utf8TailToCarry(const char *bytes, int count) {
  const unsigned char *p = (const unsigned char *)bytes;
  for (int back = 1; back <= 3 && back <= count; back++) {
    unsigned char b = p[count - back];
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    int needs = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return needs > back ? back : 0;
  }
  return 0;
}
