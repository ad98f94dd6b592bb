// The stand-in for the host's built-in editor: the lines of one text, the cursor,
// the marked block and the editor-control commands that the module calls.
// Lines live in a gap buffer of small rows, so edits clustered in one place cost
// O(1) amortised and reading any line by number is O(1); their bytes live in
// large shared chunks, so setting or inserting a line seldom allocates.
#ifndef FARHOST_EDITOR_H
#define FARHOST_EDITOR_H

#include <stddef.h>
#include <stdint.h>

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

  // Bytes held for the text: its chunks and blocks, and the row table.
  size_t HeldBytes() const { return store_.HeldBytes(); }

  int curLine = 0, curPos = 0, curTabPos = 0, topScreenLine = 0, leftPos = 0, overtype = 0;
  int noBlockStartLine = 0;  // BlockStartLine reported while no block is marked
  // The edited file's name as ECTL_GETINFO reports it (FAR: OEM characters,
  // with the folder); valid while unchanged.
  std::string fileName = "sample.txt";

  // The character table the text is shown in: the text's bytes are in the
  // ANSI code page when ansiMode is set, in a table of the user's when
  // tableNum is 0 or more (tableToOem gives each byte's OEM byte), else in
  // OEM. ECTL_EDITORTOOEM and ECTL_OEMTOEDITOR convert through it.
  bool ansiMode = false;
  int tableNum = -1;
  unsigned char tableToOem[256] = {};

  // EditorControl.
  int Control(int command, void* param);
  int ConvertText(EditorConvertText* ct, bool toOem);

  std::vector<EditorCall> calls;
  bool record = true;
  int callCount[16] = {};
  double controlSeconds = 0;

 private:
  // A line. Its text is NUL-terminated and stays at its address until the line
  // is changed or erased.
  struct Row {
    char* text;        // in a chunk, a block of its own, or the shared empty text
    uint32_t len : 31;
    uint32_t own : 1;  // text is a block of its own, its room stored in front
    uint16_t slack;    // room beyond len, for text in a chunk
    uint16_t eol;      // index of the interned eol
    int selStart;
    int selEnd;
    unsigned gen;  // the marks count only while gen == blockGen_
  };

  // The rows in a gap buffer: rows_[0, gapStart_) and rows_[gapEnd_, cap_).
  // Texts of up to a quarter chunk are cut from 1 MB chunks, aligned to their
  // size so a text finds its chunk; a chunk goes when none of its texts is
  // left, and the one being filled then starts over. Longer texts get a block
  // of their own.
  class Store {
   public:
    Store() = default;
    Store(const Store& other);
    Store(Store&& other) noexcept;
    Store& operator=(Store other) noexcept;
    ~Store();
    void Swap(Store& other) noexcept;

    size_t Count() const { return cap_ - (gapEnd_ - gapStart_); }
    Row& At(size_t i) { return rows_[i < gapStart_ ? i : i + (gapEnd_ - gapStart_)]; }
    const Row& At(size_t i) const { return rows_[i < gapStart_ ? i : i + (gapEnd_ - gapStart_)]; }

    // Drops every line and makes `count` empty ones without eol or marks.
    void Reset(size_t count);
    // Inserts an empty line without eol or marks before line `at`.
    Row& Insert(size_t at);
    void Erase(size_t at);
    // Sets a line's text; `s` may lie in the line's own text.
    void SetText(Row& r, const char* s, size_t n);
    // Makes a line empty, without eol or marks.
    void Blank(Row& r);
    size_t HeldBytes() const;

   private:
    struct Chunk;
    static Row BlankRow();
    static Chunk* ChunkOf(const char* text);
    void MoveGap(size_t at);
    void Grow();
    char* Take(size_t n, bool* own);
    void Release(const Row& r);
    Chunk* NewChunk();
    void FreeChunk(Chunk* c);
    void FreeAll();

    Row* rows_ = nullptr;
    size_t cap_ = 0, gapStart_ = 0, gapEnd_ = 0;
    std::vector<Chunk*> chunks_;
    Chunk* fill_ = nullptr;  // the chunk being filled
    size_t fillUsed_ = 0;    // its bytes handed out, the header's included
    size_t ownBytes_ = 0;    // the blocks of long texts
  };

  Store store_;

  int blockType_ = BTYPE_NONE;
  int blockStartLine_ = 0;
  unsigned blockGen_ = 1;

  Row& RowAt(int i) { return store_.At(static_cast<size_t>(i)); }
  const Row& RowAt(int i) const { return store_.At(static_cast<size_t>(i)); }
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
