/*
 * An in-memory editor that answers the EditorControl commands a module sends: it gets, sets,
 * inserts and deletes lines, reports info, moves the cursor, marks blocks and converts text. Lines
 * are rows in a gap buffer; each row's text lies in a large aligned chunk, in a block of its own,
 * or in one shared empty text, and its line end is a 16-bit code into a pool of interned strings.
 * Block marks are stored per row with a generation stamp, so starting or clearing a block makes
 * all old marks stale without walking the rows. Control times every call with the processor's
 * time-stamp counter, calibrated when the first editor is made, and can record each call.
 */
#include "host/editor.h"

#include <intrin.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

namespace farhost {

// ---- eols

namespace {

// The interned eols, by index. Node-based, so addresses stay put; deliberately
// never destroyed.
struct EolPool {
  // Taken by EolCode around Add.
  std::mutex lock;
  // Each distinct eol text and its index; byCode points at these keys, which stay put because map
  // nodes never move.
  std::map<std::string, uint16_t> codes;
  // One slot per possible uint16_t code, so any code Add gives out is in range.
  const std::string* byCode[65536];
  size_t count = 0;

  EolPool() {
    // The order gives "", CR LF, LF and CR the indexes 0 to 3 that the enum below names; changing
    // it breaks that enum.
    for (const char* e : {"", "\r\n", "\n", "\r"}) Add(e);
  }
  // A known eol keeps its index, so equal eols always share one code; the 65537th distinct one
  // throws, since its index would not fit in 16 bits.
  uint16_t Add(const std::string& eol) {
    auto it = codes.find(eol);
    if (it != codes.end()) return it->second;
    if (count == 65536) throw std::length_error("too many distinct eols");
    it = codes.emplace(eol, static_cast<uint16_t>(count)).first;
    byCode[count] = &it->first;
    return static_cast<uint16_t>(count++);
  }
};

// The indexes EolPool gives its first four.
enum : uint16_t { kNoEol = 0, kCrLf = 1, kLf = 2, kCr = 3 };

// Made on the first call and never deleted, so it is still there while static objects are
// destroyed.
EolPool& Eols() {
  static EolPool* pool = new EolPool;
  return *pool;
}

uint16_t EolCode(const std::string& eol) {
  EolPool& pool = Eols();
  std::lock_guard<std::mutex> hold(pool.lock);
  return pool.Add(eol);
}

// EolCode for a module's text, without a lookup for the usual ends.
uint16_t EolCode(const char* eol) {
  // "\n", "\r", "\r\n" and "" are answered without a lock or a string; anything else, say "\n\r",
  // falls through to the pool.
  if (eol[0] == '\0') return kNoEol;
  if (eol[1] == '\0') {
    if (eol[0] == '\n') return kLf;
    if (eol[0] == '\r') return kCr;
  } else if (eol[0] == '\r' && eol[1] == '\n' && eol[2] == '\0') {
    return kCrLf;
  }
  return EolCode(std::string(eol));
}

// The code must be one EolCode gave out.
const std::string& EolOf(uint16_t code) { return *Eols().byCode[code]; }

}  // namespace

// Equal eols give the same pointer, valid for the program's life.
const std::string* InternEol(const std::string& eol) { return &EolOf(EolCode(eol)); }

// ---- the line store

namespace {

// Chunks are aligned to this size, so ChunkOf finds a text's chunk by masking its address.
const size_t kChunkBytes = size_t(1) << 20;
// A text needing more bytes than this, its NUL included, gets a block of its own.
const size_t kOwnAbove = kChunkBytes / 4;
// The most a row's 16-bit slack can hold.
const size_t kSlackMax = 0xFFFF;
// The text of every line that has no room.
char kEmptyText[1];

// A block of its own: the room, then the text and its NUL.
struct OwnHead {
  // Bytes for the text, its NUL not included.
  size_t room;
};

// For example a room of 300000 takes the head, 300000 bytes and one for the NUL.
size_t OwnBlockBytes(size_t room) { return sizeof(OwnHead) + room + 1; }
OwnHead* OwnHeadOf(const char* text) {
  return reinterpret_cast<OwnHead*>(const_cast<char*>(text)) - 1;
}

}  // namespace

struct Editor::Store::Chunk {
  // Lower than the chunk itself when a double-size reservation was needed for alignment.
  void* reservation;  // for VirtualFree
  // When it reaches zero the chunk is rewound if it is the fill chunk, else freed.
  size_t live;        // bytes held by texts in it, NULs and slack included
  // Lets FreeChunk remove the chunk without a search.
  size_t index;       // in chunks_
  size_t unused;
};

Editor::Row Editor::Store::BlankRow() {
  static_assert(sizeof(void*) > 4 || sizeof(Row) <= 24, "a row should stay small");
  Row r;
  r.text = kEmptyText;
  r.len = 0;
  r.own = 0;
  r.slack = 0;
  r.eol = kNoEol;
  r.selStart = -1;
  r.selEnd = -1;
  r.gen = 0;
  return r;
}

// Chunks are aligned to their size.
Editor::Store::Chunk* Editor::Store::ChunkOf(const char* text) {
  // Only for texts in chunks; own blocks and kEmptyText have no chunk.
  return reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(text) &
                                  ~static_cast<uintptr_t>(kChunkBytes - 1));
}

// Row by row through SetText, so the copy gets its own compactly packed texts and no slack.
Editor::Store::Store(const Store& other) {
  Reset(other.Count());
  for (size_t i = 0; i < other.Count(); ++i) {
    const Row& from = other.At(i);
    Row& to = At(i);
    SetText(to, from.text, from.len);
    to.eol = from.eol;
    to.selStart = from.selStart;
    to.selEnd = from.selEnd;
    to.gen = from.gen;
  }
}

Editor::Store::Store(Store&& other) noexcept { Swap(other); }

// Copy-and-swap: the old contents go when the by-value parameter is destroyed.
Editor::Store& Editor::Store::operator=(Store other) noexcept {
  Swap(other);
  return *this;
}

Editor::Store::~Store() { FreeAll(); }

void Editor::Store::Swap(Store& other) noexcept {
  std::swap(rows_, other.rows_);
  std::swap(cap_, other.cap_);
  std::swap(gapStart_, other.gapStart_);
  std::swap(gapEnd_, other.gapEnd_);
  chunks_.swap(other.chunks_);
  std::swap(fill_, other.fill_);
  std::swap(fillUsed_, other.fillUsed_);
  std::swap(ownBytes_, other.ownBytes_);
}

// Gap rows are stale copies, so only rows outside the gap free their own blocks; chunk texts go
// with their chunks.
void Editor::Store::FreeAll() {
  for (size_t i = 0; i < cap_; ++i)
    if ((i < gapStart_ || i >= gapEnd_) && rows_[i].own) free(OwnHeadOf(rows_[i].text));
  for (Chunk* c : chunks_) VirtualFree(c->reservation, 0, MEM_RELEASE);
  free(rows_);
  rows_ = nullptr;
  cap_ = gapStart_ = gapEnd_ = 0;
  chunks_.clear();
  fill_ = nullptr;
  fillUsed_ = 0;
  ownBytes_ = 0;
}

// All rows live and blank, with the gap empty at the end.
void Editor::Store::Reset(size_t count) {
  FreeAll();
  rows_ = static_cast<Row*>(malloc(count * sizeof(Row)));
  if (!rows_ && count) throw std::bad_alloc();
  cap_ = gapStart_ = gapEnd_ = count;
  const Row blank = BlankRow();
  for (size_t i = 0; i < count; ++i) rows_[i] = blank;
}

size_t Editor::Store::HeldBytes() const {
  // Chunks count at full size whether used or not, and the row table counts its gap.
  return chunks_.size() * kChunkBytes + ownBytes_ + cap_ * sizeof(Row);
}

// Reserves and commits a chunk aligned to kChunkBytes, its header at its start, and lists it;
// throws bad_alloc when memory cannot be had. A base of 0x1230000 is not aligned, so 2 MB are
// reserved and the chunk starts at 0x1300000, ending before the reservation does.
Editor::Store::Chunk* Editor::Store::NewChunk() {
  // A reservation is aligned to 64 KB only: when one of a chunk's size does
  // not fall on a chunk boundary, one twice as large holds such a boundary.
  void* base = VirtualAlloc(nullptr, kChunkBytes, MEM_RESERVE, PAGE_NOACCESS);
  uintptr_t at = reinterpret_cast<uintptr_t>(base);
  if (base && (at & (kChunkBytes - 1)) != 0) {
    VirtualFree(base, 0, MEM_RELEASE);
    base = VirtualAlloc(nullptr, 2 * kChunkBytes, MEM_RESERVE, PAGE_NOACCESS);
    at = (reinterpret_cast<uintptr_t>(base) + kChunkBytes - 1) & ~static_cast<uintptr_t>(kChunkBytes - 1);
  }
  if (!base) throw std::bad_alloc();
  // Only the aligned megabyte is committed; the rest of a double reservation stays reserved.
  if (!VirtualAlloc(reinterpret_cast<void*>(at), kChunkBytes, MEM_COMMIT, PAGE_READWRITE)) {
    VirtualFree(base, 0, MEM_RELEASE);
    throw std::bad_alloc();
  }
  Chunk* c = reinterpret_cast<Chunk*>(at);
  c->reservation = base;
  c->live = 0;
  c->index = chunks_.size();
  chunks_.push_back(c);
  return c;
}

// Swap-remove: the last chunk takes c's slot and index, which also holds when c is the last.
void Editor::Store::FreeChunk(Chunk* c) {
  Chunk* last = chunks_.back();
  chunks_[c->index] = last;
  last->index = c->index;
  chunks_.pop_back();
  VirtualFree(c->reservation, 0, MEM_RELEASE);
}

// Room for a text of n bytes and its NUL, exactly.
char* Editor::Store::Take(size_t n, bool* own) {
  size_t need = n + 1;
  if (need > kOwnAbove) {
    void* block = malloc(OwnBlockBytes(n));
    if (!block) throw std::bad_alloc();
    static_cast<OwnHead*>(block)->room = n;
    ownBytes_ += OwnBlockBytes(n);
    *own = true;
    return reinterpret_cast<char*>(static_cast<OwnHead*>(block) + 1);
  }
  *own = false;
  if (!fill_ || fillUsed_ + need > kChunkBytes) {
    Chunk* old = fill_;
    fill_ = NewChunk();
    fillUsed_ = sizeof(Chunk);
    // Release only rewinds an empty fill chunk, so one that stops being the fill chunk while empty
    // must be freed here.
    if (old && old->live == 0) FreeChunk(old);
  }
  char* p = reinterpret_cast<char*>(fill_) + fillUsed_;
  fillUsed_ += need;
  fill_->live += need;
  return p;
}

// A chunk text gives back len + slack + 1, the bytes it took from its chunk's live count.
void Editor::Store::Release(const Row& r) {
  if (r.own) {
    OwnHead* head = OwnHeadOf(r.text);
    ownBytes_ -= OwnBlockBytes(head->room);
    free(head);
    return;
  }
  if (r.text == kEmptyText) return;
  Chunk* c = ChunkOf(r.text);
  c->live -= static_cast<size_t>(r.len) + r.slack + 1;
  if (c->live != 0) return;
  if (c == fill_)
    fillUsed_ = sizeof(Chunk);
  else
    FreeChunk(c);
}

// Room example: a chunk row with len 10 and slack 5 takes 12 bytes in place, leaving slack 3. An
// own block with room 400000 given 150000 bytes is under half used, so the text moves into a
// chunk.
void Editor::Store::SetText(Row& r, const char* s, size_t n) {
  size_t room = r.own ? OwnHeadOf(r.text)->room : static_cast<size_t>(r.len) + r.slack;
  // In place when it fits; a block of its own only while it is at least half used.
  if (n <= room && (!r.own || n >= room / 2)) {
    if (r.text == kEmptyText) return;  // n == 0
    if (n) memmove(r.text, s, n);
    r.text[n] = '\0';
    r.len = static_cast<uint32_t>(n);
    if (!r.own) {
      size_t slack = room - n;
      // Example: a 200000-byte chunk text set to 10 bytes leaves slack 199990; 134455 come off
      // live now and 65546 at Release, together the 200001 it took.
      if (slack > kSlackMax) {
        // Past what a row can hold: those bytes are given up.
        ChunkOf(r.text)->live -= slack - kSlackMax;
        slack = kSlackMax;
      }
      r.slack = static_cast<uint16_t>(slack);
    }
    return;
  }
  // Elsewhere: the old text goes only after the copy, as s may lie in it.
  char* p = kEmptyText;
  bool own = false;
  if (n) {
    p = Take(n, &own);
    memcpy(p, s, n);
    p[n] = '\0';
  }
  Release(r);
  r.text = p;
  r.len = static_cast<uint32_t>(n);
  r.own = own;
  r.slack = 0;
}

void Editor::Store::Blank(Row& r) {
  Release(r);
  r = BlankRow();
}

void Editor::Store::MoveGap(size_t at) {
  // A zero-width gap can sit anywhere, so only its place changes.
  if (gapStart_ == gapEnd_) {  // no gap: nothing to move
    gapStart_ = gapEnd_ = at;
  } else if (at < gapStart_) {
    // Example: gap [5,8), at 2: rows 2 to 4 move to 5 to 7, leaving gap [2,5).
    size_t n = gapStart_ - at;
    memmove(rows_ + gapEnd_ - n, rows_ + at, n * sizeof(Row));
    gapStart_ = at;
    gapEnd_ -= n;
  } else if (at > gapStart_) {
    size_t n = at - gapStart_;
    memmove(rows_ + gapStart_, rows_ + gapEnd_, n * sizeof(Row));
    gapStart_ += n;
    gapEnd_ += n;
  }
}

// Twice the rows. The new table's gap stays untouched until it is filled.
void Editor::Store::Grow() {
  // At least 64 rows. Cap 100 with gap [40,40) becomes 200 rows: 40 at the front, the 60 after at
  // 140 to 199, gap [40,140).
  size_t newCap = (std::max)(cap_ * 2, static_cast<size_t>(64));
  Row* grown = static_cast<Row*>(malloc(newCap * sizeof(Row)));
  if (!grown) throw std::bad_alloc();
  size_t tail = cap_ - gapEnd_;
  if (gapStart_) memcpy(grown, rows_, gapStart_ * sizeof(Row));
  if (tail) memcpy(grown + newCap - tail, rows_ + gapEnd_, tail * sizeof(Row));
  free(rows_);
  rows_ = grown;
  gapEnd_ = newCap - tail;
  cap_ = newCap;
}

// The returned row stays where it is only until the next Insert, which may grow or move the table.
Editor::Row& Editor::Store::Insert(size_t at) {
  if (gapStart_ == gapEnd_) Grow();
  MoveGap(at);
  Row& r = rows_[gapStart_++];
  r = BlankRow();
  return r;
}

void Editor::Store::Erase(size_t at) {
  // Released first, then the gap is moved so the row sits at gapEnd_, which growing the gap drops.
  Release(At(at));
  MoveGap(at);
  ++gapEnd_;
}

// ---- the editor

static void CalibrateTimer();

Editor::Editor() {
  // Before any call is timed.
  CalibrateTimer();
  // An editor always has at least one line; DeleteString blanks the last one rather than remove
  // it.
  store_.Reset(1);
}

int Editor::LineCount() const { return static_cast<int>(store_.Count()); }

// ---- text

void Editor::SetText(const std::vector<EditorLine>& lines) {
  // An empty list still leaves one blank line.
  store_.Reset((std::max)(lines.size(), static_cast<size_t>(1)));
  for (size_t i = 0; i < lines.size(); ++i) {
    Row& r = store_.At(i);
    store_.SetText(r, lines[i].text.data(), lines[i].text.size());
    r.eol = EolCode(lines[i].eol);
  }
  ClearBlock();
}

// A first pass counts lines so the rows are made once: CR LF counts once, a lone CR or LF each
// once. "a\r\nb\rc\n" gives four lines: "a" CR LF, "b" CR, "c" LF and an empty last line with no
// eol.
void Editor::SetTextFromString(const std::string& s) {
  const char* p = s.data();
  const size_t size = s.size();
  size_t count = 1;
  for (size_t i = 0; i < size; ++i) {
    if (p[i] == '\n')
      ++count;
    else if (p[i] == '\r' && (i + 1 == size || p[i + 1] != '\n'))
      ++count;
  }
  store_.Reset(count);
  size_t line = 0, start = 0, i = 0;
  while (i < size) {
    char c = p[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    Row& r = store_.At(line++);
    store_.SetText(r, p + start, i - start);
    if (c == '\r' && i + 1 < size && p[i + 1] == '\n') {
      r.eol = kCrLf;
      i += 2;
    } else {
      r.eol = c == '\n' ? kLf : kCr;
      i += 1;
    }
    start = i;
  }
  // The text after the last break, possibly empty, is the last line, which never has an eol.
  store_.SetText(store_.At(line), p + start, size - start);
  ClearBlock();
}

EditorLine Editor::Line(int i) const {
  EditorLine l;
  if (i < 0 || i >= LineCount()) return l;
  const Row& r = RowAt(i);
  l.text.assign(r.text, r.len);
  l.eol = EolOf(r.eol);
  Marks(r, &l.selStart, &l.selEnd);
  return l;
}

std::vector<EditorLine> Editor::Lines() const {
  std::vector<EditorLine> out;
  int n = LineCount();
  out.reserve(n);
  for (int i = 0; i < n; ++i) out.push_back(Line(i));
  return out;
}

std::string Editor::Joined() const {
  int n = LineCount();
  size_t total = 0;
  // Two bytes per line is a guess; longer eols make the string grow.
  for (int i = 0; i < n; ++i) total += RowAt(i).len + 2;
  std::string out;
  out.reserve(total);
  for (int i = 0; i < n; ++i) {
    const Row& r = RowAt(i);
    out.append(r.text, r.len);
    // A line without an eol before the last one still gets CR LF, so only the last line can end
    // without a break.
    if (r.eol == kNoEol && i + 1 < n)
      out += "\r\n";
    else
      out += EolOf(r.eol);
  }
  return out;
}

// ---- the block

void Editor::Marks(const Row& r, int* selStart, int* selEnd) const {
  // Marks count only when the row was stamped in the current block's generation.
  if (blockType_ != BTYPE_NONE && r.gen == blockGen_) {
    *selStart = r.selStart;
    *selEnd = r.selEnd;
  } else {
    *selStart = -1;
    *selEnd = -1;
  }
}

void Editor::SetMark(int line, int selStart, int selEnd) {
  if (line < 0 || line >= LineCount()) return;
  Row& r = RowAt(line);
  r.selStart = selStart;
  r.selEnd = selEnd;
  r.gen = blockGen_;
}

void Editor::BeginBlock(int type, int startLine) {
  // A new generation makes every earlier mark stale; the marks are then set line by line.
  ++blockGen_;
  blockType_ = type;
  blockStartLine_ = startLine;
}

void Editor::ClearBlock() {
  ++blockGen_;
  blockType_ = BTYPE_NONE;
  blockStartLine_ = 0;
}

void Editor::MarkStream(int startLine, int startPos, int endLine, int endPos) {
  BeginBlock(BTYPE_STREAM, startLine);
  int first = (std::max)(startLine, 0);
  int last = (std::min)(endLine, LineCount() - 1);
  for (int i = first; i <= last; ++i)
    SetMark(i, i == startLine ? startPos : 0, i == endLine ? endPos : -1);
}

void Editor::MarkColumn(int startLine, int endLine, int startCol, int endCol) {
  BeginBlock(BTYPE_COLUMN, startLine);
  int first = (std::max)(startLine, 0);
  int last = (std::min)(endLine, LineCount() - 1);
  for (int i = first; i <= last; ++i) SetMark(i, startCol, endCol);
}

// The k-th pair marks line startLine + k; SetMark ignores lines past the text.
void Editor::MarkLines(int type, int startLine, const std::vector<std::pair<int, int>>& marks) {
  BeginBlock(type, startLine);
  for (size_t k = 0; k < marks.size(); ++k)
    SetMark(startLine + (int)k, marks[k].first, marks[k].second);
}

// ---- EditorControl

// The time inside EditorControl is taken with the processor's time-stamp
// counter: under Wine a QueryPerformanceCounter call costs about as much as
// a whole short editor command, so two of them per call would swamp what
// they measure. Once, when the first editor is made, the counter's rate is
// measured against QueryPerformanceCounter over 2 ms, and so is the part of
// the two counter reads' own cost that falls outside the window between
// them: it is spent in EditorControl all the same, and is added per call.
static double secondsPerTick;
// The timing's own cost per call in counter ticks, added by Account.
static unsigned long long timerTicks;

// Adds the time between two counter reads, and the timing's own cost
// outside it, to a total.
static inline void Account(double* total, unsigned long long t0, unsigned long long t1) {
  // A thread moved to another processor may see the counter go back.
  if (t1 > t0) *total += static_cast<double>(t1 - t0 + timerTicks) * secondsPerTick;
}

// Runs once: a nonzero rate ends it. freq/500 is 2 ms. When the counter did not advance, the rate
// stays zero, so Account adds nothing and the next editor tries again.
static void CalibrateTimer() {
  if (secondsPerTick != 0) return;
  LARGE_INTEGER freq, q0, q1;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&q0);
  unsigned long long t0 = __rdtsc();
  do {
    QueryPerformanceCounter(&q1);
  } while (q1.QuadPart - q0.QuadPart < freq.QuadPart / 500);
  unsigned long long t1 = __rdtsc();
  if (t1 <= t0) return;
  double seconds = static_cast<double>(q1.QuadPart - q0.QuadPart) / static_cast<double>(freq.QuadPart);
  secondsPerTick = seconds / static_cast<double>(t1 - t0);

  // Timed empty calls: what they take beyond their windows is the timing's
  // own cost. The least of a few rounds, since a round in which the thread
  // lost the processor would count far too much.
  enum { Rounds = 16, Calls = 256 };
  unsigned long long least = ~0ull;
  timerTicks = 0;
  for (int round = 0; round < Rounds; ++round) {
    // Volatile keeps the timed Account work from being dropped or hoisted.
    volatile double total = 0;
    unsigned long long inside = 0, start = __rdtsc();
    for (int i = 0; i < Calls; ++i) {
      unsigned long long a = __rdtsc();
      unsigned long long b = __rdtsc();
      double sum = total;
      Account(&sum, a, b);
      total = sum;
      inside += b - a;
    }
    unsigned long long all = __rdtsc() - start;
    // For example all = 30000, inside = 10000 over 256 calls gives 78 ticks per call.
    unsigned long long outside = all > inside ? (all - inside) / Calls : 0;
    if (outside < least) least = outside;
  }
  timerTicks = least;
}

// Commands 0 to 15 are counted; with record set, each call is kept with its parameters and result.
int Editor::Control(int command, void* param) {
  unsigned long long t0 = __rdtsc();
  int result;
  if (record) {
    EditorCall call;
    call.command = command;
    call.paramNull = param == nullptr;
    result = DoControl(command, param, &call);
    call.result = result;
    calls.push_back(std::move(call));
  } else {
    result = DoControl(command, param, nullptr);
  }
  if (command >= 0 && command < 16) ++callCount[command];
  Account(&controlSeconds, t0, __rdtsc());
  return result;
}

int Editor::DoControl(int command, void* param, EditorCall* call) {
  switch (command) {
    case ECTL_GETSTRING:
      return GetString(static_cast<EditorGetString*>(param), call);
    case ECTL_SETSTRING:
      return SetString(static_cast<const EditorSetString*>(param), call);
    case ECTL_INSERTSTRING:
      return InsertString();
    case ECTL_DELETESTRING:
      return DeleteString();
    case ECTL_GETINFO:
      return GetInfo(static_cast<EditorInfo*>(param));
    case ECTL_SETPOSITION: {
      auto* sp = static_cast<const EditorSetPosition*>(param);
      if (call && sp) call->pos = *sp;
      return SetPosition(sp);
    }
    case ECTL_SELECT: {
      auto* sel = static_cast<const EditorSelect*>(param);
      if (call && sel) {
        call->blockType = sel->BlockType;
        call->select = *sel;
      }
      return Select(sel);
    }
    case ECTL_EDITORTOOEM:
    case ECTL_OEMTOEDITOR:
      return ConvertText(static_cast<EditorConvertText*>(param), command == ECTL_EDITORTOOEM);
    default:
      return 0;
  }
}

// Converts in place. In ANSI mode the system's ANSI and OEM conversions are used; with a table,
// the reverse map is built from the top down so where several bytes map to one OEM byte the lowest
// wins. With neither, the text is left alone and 1 still comes back.
int Editor::ConvertText(EditorConvertText* ct, bool toOem) {
  if (!ct || !ct->Text || ct->TextLength < 0) return 0;
  if (ansiMode) {
    if (toOem)
      CharToOemBuffA(ct->Text, ct->Text, ct->TextLength);
    else
      OemToCharBuffA(ct->Text, ct->Text, ct->TextLength);
  } else if (tableNum >= 0) {
    unsigned char fromOem[256];
    for (int b = 255; b >= 0; b--) fromOem[tableToOem[b]] = (unsigned char)b;
    for (int i = 0; i < ct->TextLength; i++) {
      unsigned char b = (unsigned char)ct->Text[i];
      ct->Text[i] = (char)(toOem ? tableToOem[b] : fromOem[b]);
    }
  }
  return 1;
}

// StringNumber -1 means the cursor line. StringText points into the store and holds only until
// that row changes; StringEOL points at the interned string.
int Editor::GetString(EditorGetString* gs, EditorCall* call) {
  if (!gs) return 0;
  if (call) call->stringNumber = gs->StringNumber;
  int n = gs->StringNumber == -1 ? curLine : gs->StringNumber;
  if (gs->StringNumber < -1 || n < 0 || n >= LineCount()) return 0;
  const Row& r = RowAt(n);
  gs->StringText = r.text;
  gs->StringEOL = EolOf(r.eol).c_str();
  gs->StringLength = static_cast<int>(r.len);
  Marks(r, &gs->SelStart, &gs->SelEnd);
  return 1;
}

// The call is recorded before it is checked, so rejected calls appear too. A null text is accepted
// only with length 0; a null StringEOL keeps the row's eol.
int Editor::SetString(const EditorSetString* ss, EditorCall* call) {
  if (!ss) return 0;
  bool textOk = ss->StringLength >= 0 && (ss->StringText || ss->StringLength == 0);
  if (call) {
    call->stringNumber = ss->StringNumber;
    if (textOk && ss->StringLength > 0) call->text.assign(ss->StringText, ss->StringLength);
    if (ss->StringEOL)
      call->eol = ss->StringEOL;
    else
      call->eolNull = true;
  }
  int n = ss->StringNumber == -1 ? curLine : ss->StringNumber;
  if (ss->StringNumber < -1 || n < 0 || n >= LineCount() || !textOk) return 0;
  Row& r = RowAt(n);
  store_.SetText(r, ss->StringText, static_cast<size_t>(ss->StringLength));
  if (ss->StringEOL) r.eol = EolCode(ss->StringEOL);
  return 1;
}

// Splits the cursor line at curPos. With "abcdef" and no eol at pos 2: "ab" with CR LF, then
// "cdef" with no eol. At pos 0 a blank line goes before it instead. The cursor goes to the start
// of the next line.
int Editor::InsertString() {
  int line = (std::max)(0, (std::min)(curLine, LineCount() - 1));
  int len = static_cast<int>(RowAt(line).len);
  int pos = (std::max)(0, (std::min)(curPos, len));
  uint16_t eol = RowAt(line).eol;
  uint16_t keptEol = eol == kNoEol ? static_cast<uint16_t>(kCrLf) : eol;
  int at = pos == 0 ? line : line + 1;
  Row& added = store_.Insert(static_cast<size_t>(at));
  if (pos == 0) {
    added.eol = keptEol;
  } else {
    // The tail is copied out before the line is cut to pos; cutting is done in place, as the text
    // only shrinks.
    Row& cur = RowAt(line);  // rows have moved
    store_.SetText(added, cur.text + pos, static_cast<size_t>(len - pos));
    added.eol = eol;
    store_.SetText(cur, cur.text, static_cast<size_t>(pos));
    cur.eol = keptEol;
  }
  // Marks move with their rows, so only the block's start line needs shifting.
  if (blockType_ != BTYPE_NONE && at <= blockStartLine_) ++blockStartLine_;
  curLine = line + 1;
  curPos = 0;
  curTabPos = 0;
  return 1;
}

int Editor::DeleteString() {
  int count = LineCount();
  int line = (std::max)(0, (std::min)(curLine, count - 1));
  if (count == 1) {
    store_.Blank(RowAt(0));
    curLine = 0;
    return 1;
  }
  store_.Erase(static_cast<size_t>(line));
  if (blockType_ != BTYPE_NONE && line < blockStartLine_) --blockStartLine_;
  // Deleting the last line moves the cursor up one.
  curLine = line == count - 1 ? count - 2 : line;
  return 1;
}

int Editor::GetInfo(EditorInfo* ei) {
  if (!ei) return 0;
  *ei = EditorInfo{};
  ei->EditorID = 1;
  ei->FileName = fileName.c_str();
  ei->WindowSizeX = 80;
  ei->WindowSizeY = 25;
  ei->TotalLines = LineCount();
  ei->CurLine = curLine;
  ei->CurPos = curPos;
  ei->CurTabPos = curTabPos;
  ei->TopScreenLine = topScreenLine;
  ei->LeftPos = leftPos;
  ei->Overtype = overtype;
  ei->BlockType = blockType_;
  // With no block, the start line reported comes from noBlockStartLine.
  ei->BlockStartLine = blockType_ != BTYPE_NONE ? blockStartLine_ : noBlockStartLine;
  ei->AnsiMode = ansiMode ? 1 : 0;
  ei->TableNum = tableNum;
  ei->Options = 0;
  ei->TabSize = 8;
  return 1;
}

int Editor::SetPosition(const EditorSetPosition* sp) {
  if (!sp) return 0;
  // -1 leaves a field as it is; the line is clamped to the text, the position only to zero or
  // more.
  if (sp->CurLine != -1) curLine = (std::max)(0, (std::min)(sp->CurLine, LineCount() - 1));
  if (sp->CurPos != -1) curPos = (std::max)(0, sp->CurPos);
  if (sp->CurTabPos != -1) curTabPos = sp->CurTabPos;
  if (sp->TopScreenLine != -1) topScreenLine = sp->TopScreenLine;
  if (sp->LeftPos != -1) leftPos = sp->LeftPos;
  if (sp->Overtype != -1) overtype = sp->Overtype;
  return 1;
}

int Editor::Select(const EditorSelect* sel) {
  if (!sel) return 0;
  switch (sel->BlockType) {
    case BTYPE_NONE:
      ClearBlock();
      return 1;
    case BTYPE_STREAM:
    case BTYPE_COLUMN:
      if (sel->BlockHeight < 1 || sel->BlockStartLine < 0 || sel->BlockStartLine >= LineCount())
        return 0;
      if (sel->BlockType == BTYPE_STREAM)
        MarkStream(sel->BlockStartLine, sel->BlockStartPos,
                   sel->BlockStartLine + sel->BlockHeight - 1, sel->BlockWidth);
      else
        MarkColumn(sel->BlockStartLine, sel->BlockStartLine + sel->BlockHeight - 1,
                   sel->BlockStartPos, sel->BlockStartPos + sel->BlockWidth);
      return 1;
    default:
      return 0;
  }
}

}  // namespace farhost
