#include "host/editor.h"

#include <intrin.h>

#include <algorithm>
#include <set>
#include <utility>

namespace farhost {

const std::string* InternEol(const std::string& eol) {
  // Node-based, so addresses stay put; deliberately never destroyed.
  static std::set<std::string>* pool = new std::set<std::string>;
  return &*pool->insert(eol).first;
}

static const std::string* EmptyEol() {
  static const std::string* empty = InternEol("");
  return empty;
}

static const std::string* CrLf() {
  static const std::string* crlf = InternEol("\r\n");
  return crlf;
}

// InternEol for a module's text, without a lookup for the usual ends.
static const std::string* InternEolText(const char* eol) {
  if (eol[0] == '\0') return EmptyEol();
  if (eol[0] == '\r' && eol[1] == '\n' && eol[2] == '\0') return CrLf();
  return InternEol(eol);
}

Editor::Row::Row() : eol(EmptyEol()) {}

static void CalibrateTimer();

Editor::Editor() {
  // Before any call is timed.
  CalibrateTimer();
  ResetRows(std::vector<Row>(1));
}

// ---- the gap buffer

Editor::Row& Editor::RowAt(int i) {
  size_t k = static_cast<size_t>(i);
  return k < gapStart_ ? rows_[k] : rows_[k + (gapEnd_ - gapStart_)];
}

const Editor::Row& Editor::RowAt(int i) const {
  size_t k = static_cast<size_t>(i);
  return k < gapStart_ ? rows_[k] : rows_[k + (gapEnd_ - gapStart_)];
}

void Editor::MoveGap(size_t at) {
  if (gapStart_ == gapEnd_) {  // no gap: nothing to move (and no self-moves)
    gapStart_ = gapEnd_ = at;
  } else if (at < gapStart_) {
    size_t n = gapStart_ - at;
    std::move_backward(rows_.begin() + at, rows_.begin() + gapStart_, rows_.begin() + gapEnd_);
    gapStart_ = at;
    gapEnd_ -= n;
  } else if (at > gapStart_) {
    size_t n = at - gapStart_;
    std::move(rows_.begin() + gapEnd_, rows_.begin() + gapEnd_ + n, rows_.begin() + gapStart_);
    gapStart_ += n;
    gapEnd_ += n;
  }
}

void Editor::InsertRow(int at, Row&& row) {
  if (gapStart_ == gapEnd_) {
    size_t cap = rows_.size();
    size_t newCap = (std::max)(cap * 2, static_cast<size_t>(64));
    std::vector<Row> grown(newCap);
    std::move(rows_.begin(), rows_.begin() + gapStart_, grown.begin());
    size_t tail = cap - gapEnd_;
    std::move(rows_.begin() + gapEnd_, rows_.end(), grown.end() - tail);
    gapEnd_ = newCap - tail;
    rows_.swap(grown);
  }
  MoveGap(static_cast<size_t>(at));
  rows_[gapStart_++] = std::move(row);
}

void Editor::EraseRow(int at) {
  MoveGap(static_cast<size_t>(at));
  rows_[gapEnd_++] = Row();
}

void Editor::ResetRows(std::vector<Row>&& rows) {
  if (rows.empty()) rows.emplace_back();
  rows_ = std::move(rows);
  gapStart_ = gapEnd_ = rows_.size();
}

int Editor::LineCount() const { return static_cast<int>(rows_.size() - (gapEnd_ - gapStart_)); }

// ---- text

void Editor::SetText(const std::vector<EditorLine>& lines) {
  std::vector<Row> rows(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    rows[i].text = lines[i].text;
    rows[i].eol = InternEol(lines[i].eol);
  }
  ResetRows(std::move(rows));
  ClearBlock();
}

void Editor::SetTextFromString(const std::string& s) {
  std::vector<Row> rows;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    Row r;
    r.text.assign(s, start, i - start);
    if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      r.eol = CrLf();
      i += 2;
    } else {
      r.eol = InternEol(std::string(1, c));
      i += 1;
    }
    rows.push_back(std::move(r));
    start = i;
  }
  Row last;
  last.text.assign(s, start, std::string::npos);
  rows.push_back(std::move(last));
  ResetRows(std::move(rows));
  ClearBlock();
}

EditorLine Editor::Line(int i) const {
  EditorLine l;
  if (i < 0 || i >= LineCount()) return l;
  const Row& r = RowAt(i);
  l.text = r.text;
  l.eol = *r.eol;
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
  for (int i = 0; i < n; ++i) total += RowAt(i).text.size() + 2;
  std::string out;
  out.reserve(total);
  for (int i = 0; i < n; ++i) {
    const Row& r = RowAt(i);
    out += r.text;
    if (r.eol->empty() && i + 1 < n)
      out += "\r\n";
    else
      out += *r.eol;
  }
  return out;
}

// ---- the block

void Editor::Marks(const Row& r, int* selStart, int* selEnd) const {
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
static unsigned long long timerTicks;

// Adds the time between two counter reads, and the timing's own cost
// outside it, to a total.
static inline void Account(double* total, unsigned long long t0, unsigned long long t1) {
  // A thread moved to another processor may see the counter go back.
  if (t1 > t0) *total += static_cast<double>(t1 - t0 + timerTicks) * secondsPerTick;
}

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
    unsigned long long outside = all > inside ? (all - inside) / Calls : 0;
    if (outside < least) least = outside;
  }
  timerTicks = least;
}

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
    default:
      return 0;
  }
}

int Editor::GetString(EditorGetString* gs, EditorCall* call) {
  if (!gs) return 0;
  if (call) call->stringNumber = gs->StringNumber;
  int n = gs->StringNumber == -1 ? curLine : gs->StringNumber;
  if (gs->StringNumber < -1 || n < 0 || n >= LineCount()) return 0;
  const Row& r = RowAt(n);
  gs->StringText = r.text.c_str();
  gs->StringEOL = r.eol->c_str();
  gs->StringLength = static_cast<int>(r.text.size());
  Marks(r, &gs->SelStart, &gs->SelEnd);
  return 1;
}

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
  if (ss->StringLength > 0)
    r.text.assign(ss->StringText, ss->StringLength);
  else
    r.text.clear();
  if (ss->StringEOL) r.eol = InternEolText(ss->StringEOL);
  return 1;
}

int Editor::InsertString() {
  int line = (std::max)(0, (std::min)(curLine, LineCount() - 1));
  Row& cur = RowAt(line);
  int len = static_cast<int>(cur.text.size());
  int pos = (std::max)(0, (std::min)(curPos, len));
  const std::string* keptEol = cur.eol->empty() ? CrLf() : cur.eol;
  Row added;
  int at;
  if (pos == 0) {
    added.eol = keptEol;
    at = line;
  } else {
    added.text.assign(cur.text, pos, std::string::npos);
    added.eol = cur.eol;
    cur.text.resize(pos);
    cur.eol = keptEol;
    at = line + 1;
  }
  InsertRow(at, std::move(added));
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
    RowAt(0) = Row();
    curLine = 0;
    return 1;
  }
  EraseRow(line);
  if (blockType_ != BTYPE_NONE && line < blockStartLine_) --blockStartLine_;
  curLine = line == count - 1 ? count - 2 : line;
  return 1;
}

int Editor::GetInfo(EditorInfo* ei) {
  if (!ei) return 0;
  static const char kFileName[] = "sample.txt";
  *ei = EditorInfo{};
  ei->EditorID = 1;
  ei->FileName = kFileName;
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
  ei->BlockStartLine = blockType_ != BTYPE_NONE ? blockStartLine_ : noBlockStartLine;
  ei->AnsiMode = 0;
  ei->TableNum = -1;
  ei->Options = 0;
  ei->TabSize = 8;
  return 1;
}

int Editor::SetPosition(const EditorSetPosition* sp) {
  if (!sp) return 0;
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
