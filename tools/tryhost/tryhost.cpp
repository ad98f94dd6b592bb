// vantrel-try: the stand-in host as a console program. It opens a file as the
// editor's text, marks a block, answers the module's dialog from the command
// line, runs the real module once from the editor and writes the resulting
// text out. The module's boxes are drawn as text on standard error, its
// notices (boxes without buttons) at once, while the run goes on: on a
// console each notice over the last one, as FAR draws them.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/far_host.h"

namespace {

// The help text, printed to standard output by --help (through Say, so each "\n" goes out as CR
// LF); the tool then exits with 0 without reading any file.
const char kUsage[] =
    "usage: vantrel-try [OPTION]... --command CMDLINE FILE\n"
    "\n"
    "Runs the Vantrel module once on the text of FILE, as the FAR editor runs it,\n"
    "and writes the resulting text to standard output, byte for byte.\n"
    "\n"
    "  --command CMDLINE     the command line typed into the module's dialog\n"
    "                        (required; at most 511 bytes)\n"
    "  --stream L1:C1-L2:C2  mark a stream block from line L1, column C1 up to\n"
    "                        line L2, column C2; the end position is not in the\n"
    "                        block: 2:1-5:1 marks lines 2 to 4 whole\n"
    "  --column L1-L2:C1-C2  mark a column block: lines L1 to L2, columns C1 to\n"
    "                        C2, all four inclusive\n"
    "  --cursor L            put the cursor on line L (default 1); with no block\n"
    "                        the output is inserted in front of this line\n"
    "  --feed-all            tick the dialog's check box \"Feed all text to the\n"
    "                        filter\" (the dialog shows it only with no block)\n"
    "  --file-name NAME      the edited file's name the module is given (for\n"
    "                        !.!, !\\ and !: in the command line); default: the\n"
    "                        full Windows path of FILE\n"
    "  --language NAME       the host's interface language: English (default)\n"
    "                        or Russian\n"
    "  --plugin PATH         the module's DLL (default: Vantrel\\Vantrel.dll\n"
    "                        beside this program)\n"
    "  --write               write the result back into FILE (when it changed)\n"
    "                        instead of to standard output\n"
    "  --show                also show the text before the run, the dialog and\n"
    "                        the text after the run, under headings\n"
    "  --help                show this text\n"
    "\n"
    "Lines and columns count from 1, as the editor shows them; a text that ends\n"
    "with a line end has one more line, an empty one (line 13 of the sample).\n"
    "Lines left alone keep their own line ends (CR LF, LF or CR); lines the\n"
    "module writes get CR LF, but for the last line of the text.\n"
    "\n"
    "A box the module shows is drawn on standard error. A notice (a box with\n"
    "no buttons, such as \"please wait\") is drawn there as soon as it is shown:\n"
    "on a console each one over the last, as FAR draws it; written to a file or\n"
    "a pipe, each one below the last. Exit code: 0 when the run ended without a\n"
    "box (notices do not count), 2 when the module showed a box, 1 on a usage\n"
    "or file error.\n"
    "\n"
    "Examples, from build\\bin (vfilter.exe is found beside vantrel-try.exe,\n"
    "the sample text is the repository's samples\\sample.txt):\n"
    "  vantrel-try --stream 7:1-13:1 --command \"vfilter.exe sort\" ..\\..\\samples\\sample.txt\n"
    "  vantrel-try --column 7-13:1-1 --command \"vfilter.exe upper\" --show ..\\..\\samples\\sample.txt\n"
    "  vantrel-try --cursor 13 --command \"vfilter.exe print eggs\" --write list.txt\n";

constexpr size_t kCommandLimit = 511;  // the dialog's edit field holds no more
constexpr size_t kBoxWidth = 76;       // a drawn box is never wider

// A usage or file error: one line on standard error, exit code 1.
struct Failure {
  std::string message;
};

// Writes `bytes` to the standard handle `which` in pieces of at most 1 MiB, so each count fits a
// DWORD; it returns as soon as a write fails or writes nothing, and the rest is dropped.
void WriteAll(DWORD which, const std::string& bytes) {
  HANDLE h = GetStdHandle(which);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>((std::min)(bytes.size() - done, static_cast<size_t>(1) << 20));
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) return;
    done += wrote;
  }
}

// Our own text: "\n" goes out as CR LF.
std::string Crlf(const std::string& s) {
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Say writes to standard output and Warn to standard error, both with the CR LF conversion; file
// text goes through WriteAll directly, so its bytes stay as they are.
void Say(const std::string& s) { WriteAll(STD_OUTPUT_HANDLE, Crlf(s)); }
void Warn(const std::string& s) { WriteAll(STD_ERROR_HANDLE, Crlf(s)); }

// The system's message for an error code, allocated by FormatMessageA and freed with LocalFree;
// "error N" when there is none.
std::string SystemText(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n && text ? std::string(text, n) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  // Trailing CR, LF, spaces and periods are cut so the text can end a one-line message: "...file
  // specified.\r\n" becomes "...file specified".
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.'))
    s.pop_back();
  return s;
}

// ---- options

enum class BlockKind { None, Stream, Column };

// Filled by ParseOptions and read by MarkBlock, Describe and Run.
struct Options {
  std::string file, command, plugin, language = "English";
  std::string fileName;  // --file-name; empty: FILE's full path
  // Tells an empty --file-name apart from none given; only the latter falls back to FILE's full
  // path.
  bool haveFileName = false;
  // help set makes ParseOptions return before it checks for FILE and --command.
  bool haveCommand = false, feedAll = false, write = false, show = false, help = false;
  BlockKind block = BlockKind::None;
  std::string blockArg;  // as given, for messages
  int n[4] = {};         // stream: L1 C1 L2 C2; column: L1 L2 C1 C2
  int cursor = 1;
  std::string cursorArg;
};

// Reads `s` against `pattern`: 'n' is a decimal number (up to 9 digits),
// any other character stands for itself.
bool Scan(const std::string& s, const char* pattern, int* out) {
  size_t i = 0;
  for (const char* p = pattern; *p; ++p) {
    if (*p != 'n') {
      if (i >= s.size() || s[i] != *p) return false;
      ++i;
      continue;
    }
    // One number: at most 9 digits, so the value fits an int; a tenth digit stops the loop and
    // then fails the check below.
    size_t start = i;
    long value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 9) value = value * 10 + (s[i++] - '0');
    // No digit at all, or digits left over after 9, rejects the whole string.
    if (i == start || (i < s.size() && s[i] >= '0' && s[i] <= '9')) return false;
    *out++ = static_cast<int>(value);
  }
  // Text after the pattern also rejects: "2:1-5:1x" fails against "n:n-n:n", while "2:1-5:1" gives
  // 2, 1, 5, 1.
  return i == s.size();
}

// Reads the arguments into Options or throws Failure with a one-line message; a later --cursor or
// --plugin replaces an earlier one, while --command, --file-name and a block may each appear once.
Options ParseOptions(int argc, char** argv) {
  Options o;
  bool optionsEnd = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // After "--", and for an empty argument, "-" or anything not starting with '-', the argument
    // is taken as FILE.
    if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    std::string name = arg, value;
    bool inlineValue = false;
    size_t eq = arg.find('=');
    // Only long options take "--name=value"; "-h=x" stays one unknown name.
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    // A flag given as "--write=yes" is refused rather than read as true.
    auto flag = [&](bool* b) {
      if (inlineValue) throw Failure{name + " takes no value"};
      *b = true;
    };
    // The value comes from after '=' or from the next argument, which is consumed even if it
    // starts with '-'.
    auto take = [&]() -> std::string {
      if (inlineValue) return value;
      if (i + 1 >= argc) throw Failure{name + " needs a value (see --help)"};
      return argv[++i];
    };
    if (name == "--help" || name == "-h" || name == "-?" || name == "/?") {
      o.help = true;
    } else if (name == "--feed-all") {
      flag(&o.feedAll);
    } else if (name == "--write") {
      flag(&o.write);
    } else if (name == "--show") {
      flag(&o.show);
    } else if (name == "--command") {
      if (o.haveCommand) throw Failure{"--command given twice"};
      o.command = take();
      o.haveCommand = true;
      if (o.command.size() > kCommandLimit)
        throw Failure{"--command is " + std::to_string(o.command.size()) +
                      " bytes long; the dialog holds at most 511"};
    } else if (name == "--stream" || name == "--column") {
      // A second --stream or --column fails, whichever kind came first.
      if (o.block != BlockKind::None) throw Failure{"only one block: --stream or --column, once"};
      o.blockArg = take();
      bool stream = name == "--stream";
      o.block = stream ? BlockKind::Stream : BlockKind::Column;
      // The numbers land in n in the order they appear, so a stream fills L1 C1 L2 C2 and a column
      // fills L1 L2 C1 C2.
      if (!Scan(o.blockArg, stream ? "n:n-n:n" : "n-n:n-n", o.n))
        throw Failure{name + " wants " + (stream ? "L1:C1-L2:C2 (as 2:1-5:1)" : "L1-L2:C1-C2 (as 2-4:3-10)") +
                      ", not \"" + o.blockArg + "\""};
    } else if (name == "--cursor") {
      o.cursorArg = take();
      // Only the form is checked here; the range is checked in MarkBlock once the text's line
      // count is known.
      if (!Scan(o.cursorArg, "n", &o.cursor))
        throw Failure{"--cursor wants a line number, not \"" + o.cursorArg + "\""};
    } else if (name == "--language") {
      std::string v = take();
      // Any case is accepted, and the stored name is the fixed spelling.
      if (lstrcmpiA(v.c_str(), "English") == 0)
        o.language = "English";
      else if (lstrcmpiA(v.c_str(), "Russian") == 0)
        o.language = "Russian";
      else
        throw Failure{"--language wants English or Russian, not \"" + v + "\""};
    } else if (name == "--file-name") {
      if (o.haveFileName) throw Failure{"--file-name given twice"};
      o.fileName = take();
      o.haveFileName = true;
    } else if (name == "--plugin") {
      o.plugin = take();
      if (o.plugin.empty()) throw Failure{"--plugin wants a path"};
    } else {
      throw Failure{"unknown option " + name + " (see --help)"};
    }
  }
  // With --help nothing else is required, so "vantrel-try --help" works without FILE or --command.
  if (o.help) return o;
  if (files.empty()) throw Failure{"no FILE given (see --help)"};
  if (files.size() > 1) throw Failure{"one FILE only, got \"" + files[0] + "\" and \"" + files[1] + "\""};
  o.file = files[0];
  if (!o.haveCommand) throw Failure{"no --command given (see --help)"};
  return o;
}

// ---- files

std::string ReadWholeFile(const std::string& path) {
  // A folder gets its own message; a missing path falls through to CreateFileA, whose error text
  // is reported.
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw Failure{"cannot read " + path + ": it is a folder"};
  // Write sharing lets a file another program holds open for writing still be read.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw Failure{"cannot read " + path + ": " + SystemText(GetLastError())};
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      DWORD code = GetLastError();
      CloseHandle(h);
      throw Failure{"cannot read " + path + ": " + SystemText(code)};
    }
    // ReadFile reporting 0 bytes read is the end of the file.
    if (got == 0) break;
    data.append(buf, got);
  }
  CloseHandle(h);
  return data;
}

void WriteWholeFile(const std::string& path, const std::string& data) {
  // TRUNCATE_EXISTING opens only a file that exists and empties it; Run calls this only for the
  // file it has just read.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) throw Failure{"cannot write " + path + ": " + SystemText(GetLastError())};
  size_t done = 0;
  while (done < data.size()) {
    DWORD wrote = 0;
    DWORD chunk = static_cast<DWORD>((std::min)(data.size() - done, static_cast<size_t>(1) << 20));
    if (!WriteFile(h, data.data() + done, chunk, &wrote, nullptr)) {
      DWORD code = GetLastError();
      CloseHandle(h);
      throw Failure{"cannot write " + path + ": " + SystemText(code)};
    }
    done += wrote;
  }
  CloseHandle(h);
}

// Returns `path` unchanged when GetFullPathNameA fails or the result needs MAX_PATH bytes or more
// (n is then the size needed).
std::string FullPath(const std::string& path) {
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  return n && n < MAX_PATH ? std::string(full, n) : path;
}

// ---- the block and the cursor, checked against the text

void MarkBlock(const Options& o, farhost::Editor* editor) {
  // Line numbers are checked against the editor's own count, so a text ending in a line end allows
  // one more, empty line; columns have only a lower bound.
  const int lines = editor->LineCount();
  const std::string opt = (o.block == BlockKind::Stream ? "--stream " : "--column ") + o.blockArg + ": ";
  auto checkLine = [&](int l) {
    if (l < 1) throw Failure{opt + "lines count from 1"};
    if (l > lines)
      throw Failure{opt + "line " + std::to_string(l) + " is beyond the last line of the text (" +
                    std::to_string(lines) + ")"};
  };
  auto checkColumn = [&](int c) {
    if (c < 1) throw Failure{opt + "columns count from 1"};
  };
  if (o.block == BlockKind::Stream) {
    int l1 = o.n[0], c1 = o.n[1], l2 = o.n[2], c2 = o.n[3];
    checkLine(l1);
    checkLine(l2);
    checkColumn(c1);
    checkColumn(c2);
    if (l1 > l2 || (l1 == l2 && c1 > c2)) throw Failure{opt + "the start comes after the end"};
    if (l1 == l2 && c1 == c2) throw Failure{opt + "the block is empty (the end position is not in it)"};
    editor->MarkStream(l1 - 1, c1 - 1, l2 - 1, c2 - 1);
  } else if (o.block == BlockKind::Column) {
    int l1 = o.n[0], l2 = o.n[1], c1 = o.n[2], c2 = o.n[3];
    checkLine(l1);
    checkLine(l2);
    checkColumn(c1);
    checkColumn(c2);
    if (l1 > l2) throw Failure{opt + "the first line comes after the last"};
    if (c1 > c2) throw Failure{opt + "the first column comes after the last"};
    // The last column is passed unchanged: a 1-based inclusive C2 equals the 0-based position just
    // after the block, so 2-4:3-10 gives MarkColumn(1, 3, 2, 10).
    editor->MarkColumn(l1 - 1, l2 - 1, c1 - 1, c2);
  }
  // The cursor is checked even when a block is marked, and always starts at column 0.
  if (o.cursor < 1 || o.cursor > lines)
    throw Failure{"--cursor " + o.cursorArg + ": the text has lines 1 to " + std::to_string(lines)};
  editor->curLine = o.cursor - 1;
  editor->curPos = 0;
}

// ---- boxes drawn as text

// One screen row of text: tabs and other control bytes would break the frame.
std::string Printable(const std::string& s) {
  // Only bytes below 0x20 are replaced; bytes from 0x80 up pass through as they are.
  std::string out = s;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20) c = c == '\t' ? ' ' : '.';
  return out;
}

// A label with its hot-key marks taken out ("&&" stays one '&').
std::string Label(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An '&' drops and the next byte is kept as it is, so "&&" leaves one '&'; a lone '&' at the
    // end stays.
    if (s[i] == '&' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

// Cuts `s` to `width`, then pads with the spare odd byte on the right: "abc" in 10 gives 3 fill
// bytes, "abc", then 4.
std::string Centred(const std::string& s, size_t width, char fill) {
  std::string t = s.substr(0, width);
  size_t left = (width - t.size()) / 2;
  return std::string(left, fill) + t + std::string(width - t.size() - left, fill);
}

std::string LeftAligned(const std::string& s, size_t width) {
  std::string t = s.substr(0, width);
  return t + std::string(width - t.size(), ' ');
}

// A message box as the host draws it: the first item is the title, the last
// `buttonsNumber` items are the buttons, the items between are the lines.
std::string DrawMessage(const farhost::MessageShowing& m) {
  const std::vector<std::string>& items = m.items;
  std::string title = items.empty() ? "" : Printable(items[0]);
  // A negative count becomes 0, and a count above the items after the title is cut to that many,
  // so every item but the title may be a button.
  size_t buttons = static_cast<size_t>((std::max)(0, m.buttonsNumber));
  if (items.empty() || buttons > items.size() - 1) buttons = items.empty() ? 0 : items.size() - 1;
  std::vector<std::string> lines;
  for (size_t i = 1; i + buttons < items.size(); ++i) lines.push_back(Printable(items[i]));
  std::string buttonRow;
  for (size_t i = items.size() - buttons; i < items.size(); ++i)
    buttonRow += (buttonRow.empty() ? "" : " ") + std::string("[ ") + Printable(Label(items[i])) + " ]";

  const size_t cap = kBoxWidth - 4;  // "| " and " |"
  // The inner width fits the title with a space each side, the button row and every line, then
  // lies between 1 and 72 so the frame stays within 76.
  size_t inner = (std::max)(title.empty() ? 0 : title.size() + 2, buttonRow.size());
  for (const std::string& l : lines) inner = (std::max)(inner, l.size());
  inner = (std::min)((std::max)(inner, static_cast<size_t>(1)), cap);

  const bool left = (m.flags & FMSG_LEFTALIGN) != 0;
  // Title "Error" with inner 14: Centred(" Error ", 16, '=') gives "+==== Error =====+".
  std::string out = "+" +
                    (title.empty() ? std::string(inner + 2, '=')
                                   : Centred(" " + title.substr(0, inner) + " ", inner + 2, '=')) +
                    "+\n";
  // Lines wider than the inner width are cut; FMSG_LEFTALIGN switches from centred to
  // left-aligned.
  for (const std::string& l : lines) out += "| " + (left ? LeftAligned(l, inner) : Centred(l, inner, ' ')) + " |\n";
  if (!buttonRow.empty()) {
    out += "+" + std::string(inner + 2, '-') + "+\n";
    out += "| " + Centred(buttonRow, inner, ' ') + " |\n";
  }
  out += "+" + std::string(inner + 2, '=') + "+\n";
  return out;
}

// Standard error as the screen the module's boxes are drawn on. On a console
// a notice drawn right after a notice replaces it in place, as FAR draws a
// notice over the last one; any other box starts below what is there. Written
// to a file or a pipe, every box is written in turn, so a log keeps them all.
class ErrorScreen {
 public:
  // Draws a notice and remembers where it went, so that the next notice, if nothing was written in
  // between, can be drawn over it.
  void Notice(const std::string& box) {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    std::vector<std::string> lines = Lines(box);
    size_t widest = 0;
    for (const std::string& l : lines) widest = (std::max)(widest, l.size());
    // Not a console, a box wider than the console (it would wrap, and its
    // rows could not be counted) or a line already begun: below, as in a log.
    if (!GetConsoleScreenBufferInfo(h, &info) || widest >= static_cast<size_t>(info.dwSize.X) ||
        info.dwCursorPosition.X != 0) {
      Box(box);
      return;
    }
    // Over the last notice only when nothing has been written since (the
    // cursor is still where that notice left it).
    const bool over = haveNotice_ && info.dwCursorPosition.X == end_.X && info.dwCursorPosition.Y == end_.Y;
    std::string out;
    for (const std::string& l : lines) {
      out += l;
      // Spaces over what is left of a wider last notice.
      if (over && l.size() < width_) out += std::string(width_ - l.size(), ' ');
      out += '\n';
    }
    // Jumps back to the top row of the last notice; the rows are then written over it.
    if (over) SetConsoleCursorPosition(h, COORD{0, top_});
    Warn(out);
    // Without the new cursor position the next notice cannot be placed, so it goes below.
    if (!GetConsoleScreenBufferInfo(h, &info)) {
      haveNotice_ = false;
      return;
    }
    // The rows of a taller last notice that this one did not cover.
    if (over && rows_ > lines.size()) {
      DWORD written = 0;
      FillConsoleOutputCharacterA(h, ' ', static_cast<DWORD>((rows_ - lines.size()) * info.dwSize.X),
                                  COORD{0, info.dwCursorPosition.Y}, &written);
    }
    // Counted back from the end, the top holds even when the drawing scrolled.
    const int top = info.dwCursorPosition.Y - static_cast<int>(lines.size());
    // A negative top means the notice's first rows have left the buffer, so the next notice goes
    // below instead of over it.
    haveNotice_ = top >= 0;
    top_ = static_cast<SHORT>(top);
    end_ = info.dwCursorPosition;
    rows_ = lines.size();
    width_ = widest;
  }

  // Any non-notice box ends the in-place drawing: the next notice starts below it.
  void Box(const std::string& box) {
    haveNotice_ = false;
    Warn(box);
  }

 private:
  // Splits at "\n"; the trailing "\n" of a drawn box adds no empty row, so the count matches the
  // rows written.
  static std::vector<std::string> Lines(const std::string& box) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < box.size();) {
      size_t end = box.find('\n', start);
      if (end == std::string::npos) end = box.size();
      lines.push_back(box.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  bool haveNotice_ = false;  // the last drawing was a notice on the console
  SHORT top_ = 0;            // its first row
  COORD end_ = {0, 0};       // the cursor just after it
  // Rows and widest line of the last notice, for blanking what a smaller one leaves.
  size_t rows_ = 0, width_ = 0;
};

// A dialog drawn from its items as the host lays them out, with the answer
// this run gave (the command in the edit field, the check box's state).
std::string DrawDialog(std::vector<FarDialogItem> items, const farhost::DialogAnswer& answer) {
  // Data need not end in a zero byte, so its length is capped at the field's size.
  auto text = [](const FarDialogItem& it) {
    return std::string(it.Data, strnlen(it.Data, sizeof it.Data));
  };
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  const FarDialogItem* box = nullptr;
  for (const FarDialogItem& it : items) {
    // The first double or single box is the frame; without one, the area runs from 0 to the
    // largest coordinate of any item.
    if (!box && (it.Type == DI_DOUBLEBOX || it.Type == DI_SINGLEBOX)) box = &it;
    x2 = (std::max)(x2, (std::max)(it.X1, it.X2));
    y2 = (std::max)(y2, (std::max)(it.Y1, it.Y2));
  }
  if (box) {
    x1 = box->X1;
    y1 = box->Y1;
    x2 = box->X2;
    y2 = box->Y2;
  }
  // An inverted frame draws nothing.
  if (x2 < x1 || y2 < y1) return "";
  const int width = (std::min)(x2 - x1 + 1, static_cast<int>(kBoxWidth));
  std::vector<std::string> grid(y2 - y1 + 1, std::string(width, ' '));
  // Writes `s` at screen position (x, y), dropping every byte outside the frame's rows or the
  // capped width.
  auto put = [&](int x, int y, const std::string& s) {
    if (y < y1 || y > y2) return;
    for (size_t k = 0; k < s.size(); ++k) {
      int col = x - x1 + static_cast<int>(k);
      if (col >= 0 && col < width) grid[y - y1][col] = s[k];
    }
  };
  auto rule = [&](int y, char corner, char fill) {
    put(x1, y, std::string(1, corner) + std::string((std::max)(width - 2, 0), fill) + corner);
  };

  // `items` is a copy, so filling in the answer leaves the recorded dialog as it is; only the
  // first edit field and the first check box receive it.
  bool editDone = false, checkDone = false;
  for (FarDialogItem& it : items) {
    if (it.Type == DI_EDIT && !editDone && !answer.cancel) {
      // The command is cut to leave room for the zero byte.
      size_t n = (std::min)(answer.command.size(), sizeof it.Data - 1);
      std::memcpy(it.Data, answer.command.data(), n);
      it.Data[n] = 0;
      editDone = true;
    } else if (it.Type == DI_CHECKBOX && !checkDone) {
      // A check-box answer of -1 keeps the box's own state, and so does a cancelled answer.
      if (answer.checkBox != -1 && !answer.cancel) it.Selected = answer.checkBox;
      checkDone = true;
    }
  }
  for (const FarDialogItem& it : items) {
    switch (it.Type) {
      case DI_DOUBLEBOX:
      case DI_SINGLEBOX: {
        char fill = it.Type == DI_DOUBLEBOX ? '=' : '-';
        rule(it.Y1, '+', fill);
        rule(it.Y2, '+', fill);
        for (int y = it.Y1 + 1; y < it.Y2; ++y) {
          put(it.X1, y, "|");
          put(it.X2, y, "|");
        }
        std::string title = Printable(text(it));
        // The title is centred over the whole frame width, not the item's own span.
        if (!title.empty()) put(x1, it.Y1, "+" + Centred(" " + title + " ", width - 2, fill) + "+");
        break;
      }
      case DI_TEXT:
        if (it.Flags & DIF_SEPARATOR)
          rule(it.Y1, '+', '-');
        else
          put(it.X1, it.Y1, Printable(text(it)));
        break;
      case DI_EDIT:
      case DI_FIXEDIT:
      case DI_PSWEDIT: {
        // An edit field is shown to its width, its empty part as underscores.
        int fieldWidth = (std::max)(it.X2 - it.X1 + 1, 1);
        std::string shown = Printable(text(it)).substr(0, fieldWidth);
        put(it.X1, it.Y1, shown + std::string(fieldWidth - shown.size(), '_'));
        break;
      }
      case DI_CHECKBOX:
        put(it.X1, it.Y1, std::string(it.Selected ? "[x] " : "[ ] ") + Printable(Label(text(it))));
        break;
      case DI_RADIOBUTTON:
        put(it.X1, it.Y1, std::string(it.Selected ? "(*) " : "( ) ") + Printable(Label(text(it))));
        break;
      case DI_BUTTON:
        put(it.X1, it.Y1, "[ " + Printable(Label(text(it))) + " ]");
        break;
      default:
        break;
    }
  }
  std::string out;
  for (const std::string& row : grid) {
    // Trailing spaces are cut from each row; an empty row stays as a bare line end.
    size_t end = row.find_last_not_of(' ');
    out += (end == std::string::npos ? "" : row.substr(0, end + 1)) + "\n";
  }
  return out;
}

void Heading(const std::string& s) { Say("==== " + s + " ====\n"); }

// The text under a heading: as it is, then a line end if it lacks one.
void ShowText(const std::string& text) {
  // The text goes out raw, so its own line ends are kept byte for byte.
  WriteAll(STD_OUTPUT_HANDLE, text);
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') Say("\n");
}

// The block as typed, or the cursor line when there is none, for the "before" heading.
std::string Describe(const Options& o) {
  std::string s = o.file;
  if (o.block == BlockKind::Stream) s += ", stream block " + o.blockArg;
  if (o.block == BlockKind::Column) s += ", column block " + o.blockArg;
  if (o.block == BlockKind::None) s += ", no block, cursor on line " + std::to_string(o.cursor);
  return s;
}

// One run: options, file, block and cursor, file name, module load, the scripted dialog answer,
// the run, then boxes and text; a Failure from any step ends it with exit code 1.
int Run(int argc, char** argv) {
  Options o = ParseOptions(argc, argv);
  if (o.help) {
    Say(kUsage);
    return 0;
  }
  const std::string before = ReadWholeFile(o.file);

  farhost::Host host;
  host.language = o.language;
  host.editor.record = false;
  host.editor.SetTextFromString(before);
  // Block and cursor are checked before the module is loaded, so a bad option costs no load.
  MarkBlock(o, &host.editor);
  // FAR names the edited file with its full path, in OEM characters.
  std::string name = o.haveFileName ? o.fileName : FullPath(o.file);
  std::vector<char> oem(name.size() + 1);
  // The name is converted into a buffer one byte longer, and only its first name.size() bytes are
  // taken back.
  CharToOemBuffA(name.c_str(), oem.data(), static_cast<DWORD>(name.size()));
  host.editor.fileName.assign(oem.data(), name.size());

  const std::string plugin = FullPath(o.plugin.empty() ? farhost::Host::DefaultDllPath() : o.plugin);
  // A missing DLL is reported with the system's text before Load is tried.
  if (GetFileAttributesA(plugin.c_str()) == INVALID_FILE_ATTRIBUTES)
    throw Failure{"cannot load the plugin " + plugin + ": " + SystemText(GetLastError())};
  if (!host.Load(plugin)) throw Failure{"cannot load the plugin " + plugin + ": " + host.lastError};

  if (o.show) {
    Heading("before: " + Describe(o));
    ShowText(before);
  }

  farhost::DialogAnswer answer;
  answer.command = o.command;
  // The check box's answer is always 0 or 1 here, never -1, so the dialog's own state is
  // overridden.
  answer.checkBox = o.feedAll ? 1 : 0;
  host.answers.push_back(answer);
  ErrorScreen screen;
  // Notices are drawn while OpenPlugin is still running; the screen object outlives the call.
  host.onNotice = [&screen](const farhost::MessageShowing& m) { screen.Notice(DrawMessage(m)); };
  host.OpenPlugin(OPEN_EDITOR, 0);

  if (o.show) {
    // Dialogs are drawn only after the run, with the answer that was given.
    for (const farhost::DialogShowing& d : host.dialogs) {
      Heading("dialog");
      Say(DrawDialog(d.items, answer));
    }
  }
  // Boxes with buttons are drawn after the run, each starting below what is already there.
  for (const farhost::MessageShowing& m : host.messages) screen.Box(DrawMessage(m));

  const std::string after = host.editor.Joined();
  if (o.write) {
    // An unchanged text leaves FILE untouched, even with --write.
    if (after != before) WriteWholeFile(o.file, after);
    if (o.show) {
      Heading(after != before ? "after: written to " + o.file : "after: " + o.file + " unchanged");
      ShowText(after);
    }
  } else if (o.show) {
    Heading("after");
    ShowText(after);
  } else {
    // Without --show or --write, standard output carries exactly the resulting bytes and nothing
    // else.
    WriteAll(STD_OUTPUT_HANDLE, after);
  }
  // Exit code 2 when host.messages holds any box; notices are handled through onNotice.
  return host.messages.empty() ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const Failure& f) {
    Warn("vantrel-try: " + f.message + "\n");
    return 1;
  }
}
