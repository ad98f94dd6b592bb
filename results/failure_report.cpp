// The failure report: a command that ended with a nonzero exit code leaves
// the text as it was; one box shows the exit code and the first lines of the
// command's error output.
#include "plugin/vantrel.h"

enum { ExitCodeTextSize = 40, MaxItems = 13, MaxErrorLines = 9 };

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

// Copies up to MaxErrorLines error lines, each with its NUL, into copy
// (size bytes, room left for the closing NUL). Returns how many it copied;
// a line that does not fit ends the copy.
static int CopyErrorLines(FilterRun *run, char *copy, DWORD size) {
  ReadLine(NULL, 1);
  if (run->ErrorSpoolCount && !HoldLineBytes(run->ErrorSpool, run->ErrorSpoolCount)) {
    copy[0] = '\0';
    return 0;
  }
  char *at = copy;
  char *limit = copy + size - 1;
  int lines = 0;
  char *line;
  while (lines < MaxErrorLines && (line = ReadLine(run->ErrorRead, 1)) != NULL) {
    size_t length = strlen(line) + 1;
    if ((size_t)(limit - at) < length) break;
    memcpy(at, line, length);
    at += length;
    lines++;
  }
  *at = '\0';
  return lines;
}

void ShowFilterFailure(FilterRun *run) {
  char exitCodeText[ExitCodeTextSize];
  FormatExitCode(exitCodeText, run->ExitCode);

  // Bytes waiting: what the drain took while the command ran, and what the
  // pipe still holds.
  DWORD inPipe = 0;
  if (!run->ErrorRead || !PeekNamedPipe(run->ErrorRead, NULL, 0, NULL, &inPipe, NULL)) inPipe = 0;
  DWORD available = run->ErrorSpoolCount + inPipe;

  char *copy = NULL;
  int lines = 0;
  if (available > 0 && run->ErrorRead) {
    copy = new (std::nothrow) char[available + 2];
    if (copy) lines = CopyErrorLines(run, copy, available + 2);
  }

  int count = 4 + lines;
  if (count > MaxItems) count = MaxItems;

  const char *items[MaxItems];
  items[0] = GetMsgText(MsgErrorTitle);
  items[1] = exitCodeText;
  items[2] = EmptyString;
  const char *next = copy;
  for (int i = 3; i < count - 1; i++) {
    items[i] = next;
    next += strlen(next) + 1;
  }
  if (count == MaxItems) items[MaxItems - 2] = MoreLines;
  items[count - 1] = GetMsgText(MsgButton);

  Info.Message(Info.ModuleNumber, FMSG_WARNING | FMSG_LEFTALIGN, GetMsgText(MsgErrorTitle), items,
               count, 1);
  delete[] copy;
}
