// The stand-in for the host's built-in editor: the lines of one text, the cursor,
// the marked block and the editor-control commands that the module calls.
// Lines live in a gap buffer, so edits clustered in one place cost O(1) amortised
// and reading any line by number is O(1).
#ifndef FARHOST_EDITOR_H
#define FARHOST_EDITOR_H

#include <string>
#include <utility>
#include <vector>

#include "plugin/host_api/far_api.h"

namespace farhost {

struct EditorLine {
  std::string text;
  std::string eol;
  int selStart = -1;
  int selEnd = -1;
};

// One editor-control call as the module made it.
struct EditorCall {
  int command = -1;
  int stringNumber = -2;     // ECTL_GETSTRING, ECTL_SETSTRING
  EditorSetPosition pos{};   // ECTL_SETPOSITION: the record as given
  std::string text, eol;     // ECTL_SETSTRING: copies
  bool eolNull = false;      // ECTL_SETSTRING: StringEOL was null
  int blockType = -1;        // ECTL_SELECT
  EditorSelect select{};     // ECTL_SELECT: the record as given
  bool paramNull = false;    // the command's record pointer was null
  int result = 0;
};

class Editor {
 public:
  Editor();

  // Replaces the text; the marks in `lines` are ignored and the block is cleared.
  // An empty list gives one empty line.
  void SetText(const std::vector<EditorLine>& lines);
  // Splits at CR LF, LF or a lone CR; each line keeps its own eol, the last has "".
  void SetTextFromString(const std::string& s);

  int LineCount() const;
  EditorLine Line(int i) const;  // with the marks as the host reports them
  std::vector<EditorLine> Lines() const;
  // The text as saved: each line and its eol; an inner line with no eol gets CR LF.
  std::string Joined() const;

  // A stream block from (startLine,startPos) to (endLine,endPos), end exclusive.
  void MarkStream(int startLine, int startPos, int endLine, int endPos);
  // A column block over lines startLine..endLine, columns [startCol,endCol).
  void MarkColumn(int startLine, int endLine, int startCol, int endCol);
  // Any per-line marks, (SelStart, SelEnd) for the lines from startLine on,
  // as a host might report them; for cases the two shapes above cannot make.
  void MarkLines(int type, int startLine, const std::vector<std::pair<int, int>>& marks);
  void ClearBlock();
  int blockType() const { return blockType_; }
  int blockStartLine() const { return blockStartLine_; }

  int curLine = 0, curPos = 0, curTabPos = 0, topScreenLine = 0, leftPos = 0, overtype = 0;
  int noBlockStartLine = 0;  // BlockStartLine reported while no block is marked

  // EditorControl.
  int Control(int command, void* param);

  std::vector<EditorCall> calls;
  bool record = true;
  int callCount[16] = {};
  double controlSeconds = 0;

 private:
  struct Row {
    std::string text;
    const std::string* eol;  // interned, never freed
    int selStart = -1;
    int selEnd = -1;
    unsigned gen = 0;  // the marks count only while gen == blockGen_
    Row();
  };

  // Gap buffer: rows_[0, gapStart_) and rows_[gapEnd_, rows_.size()) hold the lines.
  std::vector<Row> rows_;
  size_t gapStart_ = 0;
  size_t gapEnd_ = 0;

  int blockType_ = BTYPE_NONE;
  int blockStartLine_ = 0;
  unsigned blockGen_ = 1;

  Row& RowAt(int i);
  const Row& RowAt(int i) const;
  void MoveGap(size_t at);
  void InsertRow(int at, Row&& row);
  void EraseRow(int at);
  void ResetRows(std::vector<Row>&& rows);
  void Marks(const Row& r, int* selStart, int* selEnd) const;
  void SetMark(int line, int selStart, int selEnd);
  void BeginBlock(int type, int startLine);

  int DoControl(int command, void* param, EditorCall* call);
  int GetString(EditorGetString* gs, EditorCall* call);
  int SetString(const EditorSetString* ss, EditorCall* call);
  int InsertString();
  int DeleteString();
  int GetInfo(EditorInfo* ei);
  int SetPosition(const EditorSetPosition* sp);
  int Select(const EditorSelect* sel);
};

// The interned copy of an eol: stable address, NUL-terminated.
const std::string* InternEol(const std::string& eol);

}  // namespace farhost

#endif
