// The failure report: a command that ended with a nonzero exit code leaves
// the text as it was; one box shows the exit code, for a Windows status code
// (0xC0000000 and up) what it means, and the first lines of the command's
// error output or, when that is empty, of its standard output.
#include "plugin/vantrel.h"

enum {
  ExitCodeTextSize = 40,
  MaxRows = 8,                 // lines shown; a row of dots says there are more
  MaxLines = MaxRows + 1,      // lines read: one more tells whether there are more
  OutputRowSize = 512,         // bytes kept of a standard output line, with its NUL
  KeptLineLimit = 64 * 1024,   // bytes kept of any line read for the box
  // The title, the exit code, the status, the blank line, the label of the
  // standard output, the rows, the dots and the button.
  MaxItems = 4 + 1 + MaxRows + 1 + 1
};

static const char MoreLines[] = ". . . . . . . . .";
static const char FallbackExitCodeFormat[] = "Exit code %lu";

// True when format holds exactly one integer conversion (flags, a width of
// at most three digits, an optional h or l, then d, i, u, x or X) and no
// other conversion but %%. Anything else could read an argument that is not
// there, or read the code as a pointer.
static BOOL IsExitCodeFormat(const char *format) {
  if (!format) return FALSE;
  int conversions = 0;
  for (const char *p = format; *p; p++) {
    if (*p != '%') continue;
    p++;
    if (*p == '%') continue;
    while (*p == '-' || *p == '+' || *p == '0' || *p == '#' || *p == ' ') p++;
    for (int digits = 0; *p >= '0' && *p <= '9'; p++)
      if (++digits > 3) return FALSE;
    if (*p == 'l' || *p == 'h') p++;
    if (*p != 'd' && *p != 'i' && *p != 'u' && *p != 'x' && *p != 'X') return FALSE;
    conversions++;
  }
  return conversions == 1;
}

// Formats the exit-code line into text (ExitCodeTextSize bytes), cutting a
// longer line short.
static void FormatExitCode(char *text, DWORD exitCode) {
  const char *format = GetMsgText(MsgExitCode);
  if (!IsExitCodeFormat(format)) format = FallbackExitCodeFormat;
  char line[1025];  // wsprintfA writes at most 1024 characters and the NUL
  wsprintfA(line, format, exitCode);
  line[sizeof(line) - 1] = '\0';
  lstrcpynA(text, line, ExitCodeTextSize);
}

// Copies up to MaxLines error lines, each with its NUL, into copy
// (size bytes, room left for the closing NUL). Returns how many it copied;
// a line that does not fit ends the copy.
// Only the bytes the pipe holds when the report starts are read: processes
// the command left behind may go on writing for ever.
static int CopyErrorLines(FilterRun *run, char *copy, DWORD size, DWORD inPipe) {
  ReadLine(NULL, 1);
  LimitPipeReads(inPipe);
  LimitLineLength(KeptLineLimit);
  if (run->ErrorSpoolCount && !HoldLineBytes(run->ErrorSpool, run->ErrorSpoolCount)) {
    copy[0] = '\0';
    return 0;
  }
  char *at = copy;
  char *limit = copy + size - 1;
  int lines = 0;
  char *line;
  while (lines < MaxLines && (line = ReadLine(run->ErrorRead, 1)) != NULL) {
    size_t length = strlen(line) + 1;
    if ((size_t)(limit - at) < length) break;
    memcpy(at, line, length);
    // In the chosen code page: the box shows OEM.
    ConvertBoxText(at);
    at += strlen(at) + 1;
    lines++;
  }
  *at = '\0';
  return lines;
}

// The standard output's lines as shown, each cut to OutputRowSize - 1 bytes
// (no screen shows a wider row whole), and the status line; static, so that
// showing them needs no memory from the heap.
static char OutputRows[MaxRows][OutputRowSize];
static char StatusLine[BoxLineWidth + 1];

// "0x" and the code in eight hexadecimal digits, into text (11 bytes).
static void FormatHexCode(char *text, DWORD code) {
  static const char Digits[] = "0123456789ABCDEF";
  text[0] = '0';
  text[1] = 'x';
  for (int i = 0; i < 8; i++) text[2 + i] = Digits[(code >> (28 - 4 * i)) & 0xF];
  text[10] = '\0';
}

// Joins the lines of a text into one: each run of line ends between two
// lines becomes one space, those at either end go.
static void JoinLines(char *text) {
  char *out = text;
  BOOL gap = FALSE;
  for (const char *p = text; *p; p++) {
    if (*p == '\r' || *p == '\n') {
      gap = TRUE;
      continue;
    }
    if (gap && out > text && out[-1] != ' ' && *p != ' ') *out++ = ' ';
    gap = FALSE;
    *out++ = *p;
  }
  *out = '\0';
}

// The status line for a code from 0xC0000000 up: the code in hexadecimal
// and the system's own words for it, from ntdll's message table, on one
// line cut to the box's width; the code alone when the system has none.
static void FormatStatusLine(char *line, DWORD code) {
  char hex[11];
  FormatHexCode(hex, code);
  char *text = NULL;
  // ntdll is in every process: it is looked up, never loaded.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  DWORD length = 0;
  if (ntdll)
    length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS |
                                FORMAT_MESSAGE_ALLOCATE_BUFFER,
                            ntdll, code, 0, (char *)&text, 0, NULL);
  if (length != 0 && text) {
    CharToOemA(text, text);
    JoinLines(text);
    ComposeBoxLine(line, hex, text);
  } else {
    ComposeBoxLine(line, hex, EmptyString);
  }
  if (text) LocalFree(text);
}

// Reads up to MaxLines lines of the command's standard output from the
// start of the output file and keeps the first MaxRows of them in
// OutputRows. Returns how many it read; a read that fails ends it there.
static int CopyOutputLines(FilterRun *run) {
  if (!run->OutputRead) return 0;
  ReadLine(NULL, 0);
  LimitLineLength(KeptLineLimit);
  int lines = 0;
  char *line;
  while (lines < MaxLines && (line = ReadLine(run->OutputRead, 0)) != NULL) {
    if (lines < MaxRows) {
      size_t length = (size_t)ReadLineLength(line);
      if (length > OutputRowSize - 1) length = OutputRowSize - 1;
      memcpy(OutputRows[lines], line, length);
      OutputRows[lines][length] = '\0';
      ConvertBoxText(OutputRows[lines]);
    }
    lines++;
  }
  return lines;
}

void ShowFilterFailure(FilterRun *run) {
  char exitCodeText[ExitCodeTextSize];
  FormatExitCode(exitCodeText, run->ExitCode);
  BOOL status = run->ExitCode >= 0xC0000000;
  if (status) FormatStatusLine(StatusLine, run->ExitCode);

  // Bytes waiting: what the drain took while the command ran, and what the
  // pipe still holds.
  DWORD inPipe = 0;
  if (!run->ErrorRead || !PeekNamedPipe(run->ErrorRead, NULL, 0, NULL, &inPipe, NULL)) inPipe = 0;
  DWORD available = run->ErrorSpoolCount + inPipe;

  char *copy = NULL;
  int lines = 0;
  if (available > 0 && run->ErrorRead) {
    copy = new (std::nothrow) char[available + 2];
    if (copy) lines = CopyErrorLines(run, copy, available + 2, inPipe);
  }
  // Nothing on the error output: what the command wrote to its standard
  // output, under a label of its own.
  int outputLines = available == 0 ? CopyOutputLines(run) : 0;

  const char *items[MaxItems];
  int count = 0;
  items[count++] = GetMsgText(MsgErrorTitle);
  items[count++] = exitCodeText;
  if (status) items[count++] = StatusLine;
  items[count++] = EmptyString;
  if (outputLines > 0) {
    items[count++] = GetMsgText(MsgStandardOutput);
    for (int i = 0; i < outputLines && i < MaxRows; i++) items[count++] = OutputRows[i];
    lines = outputLines;
  } else {
    const char *next = copy;
    for (int i = 0; i < lines && i < MaxRows; i++) {
      items[count++] = next;
      next += strlen(next) + 1;
    }
  }
  if (lines > MaxRows) items[count++] = MoreLines;
  items[count++] = GetMsgText(MsgButton);

  Info.Message(Info.ModuleNumber, FMSG_WARNING | FMSG_LEFTALIGN, GetMsgText(MsgErrorTitle), items,
               count, 1);
  delete[] copy;
}

// True when the command wrote anything to its error output: taken by the
// drain, or still in the pipe. A pipe that cannot be looked at may hold a
// complaint, so it counts as one and the text is kept; a broken pipe holds
// nothing when the look fails.
BOOL HasErrorOutput(const FilterRun *run) {
  if (run->ErrorSpoolCount) return TRUE;
  if (!run->ErrorRead) return FALSE;
  DWORD inPipe = 0;
  if (!PeekNamedPipe(run->ErrorRead, NULL, 0, NULL, &inPipe, NULL))
    return GetLastError() != ERROR_BROKEN_PIPE;
  return inPipe > 0;
}
