// The error box: one warning box with the title, at most two lines of text
// and the button. With no text it shows the system's words for the thread's
// last-error code; a box about a subject (the program that cannot be
// started) has one line more above them that names it.
#include "plugin/vantrel.h"

enum { WrapLimit = 64 };

static const char *ErrorItems[5];

volatile LONG HostBoxShown;

// Shown when the system has no text for a code: the code itself, in a
// buffer of our own.
static char UnknownErrorText[48];

// The line that names the subject, alive while the host draws the box.
static char AboutLine[BoxLineWidth + 1];

// The system's words with the subject put in for their insert, and the
// subject as put in, cut to a box line.
static char FilledText[1024];
static char InsertedName[BoxLineWidth + 1];

static BOOL IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Finds the next run of bytes holding neither CR nor LF, from *cursor on;
// ends it with a terminator in place of the separator that follows it.
static char *TakeLine(char **cursor) {
  char *p = *cursor;
  while (IsLineEnd(*p)) p++;
  if (*p == '\0') {
    *cursor = p;
    return NULL;
  }
  char *line = p;
  while (*p && !IsLineEnd(*p)) p++;
  if (*p) *p++ = '\0';
  *cursor = p;
  return line;
}

// The system's words for the thread's last-error code, in OEM characters;
// *systemText is the system's buffer, for LocalFree, or NULL when the text
// is the module's own. The code is read first of all.
static char *LastErrorText(char **systemText) {
  DWORD code = GetLastError() & 0x3FFFFFFF;
  *systemText = NULL;
  // Inserts are ignored: a text such as "%1 is not a valid application"
  // would otherwise make the query read arguments that are not there.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                NULL, code, LANG_USER_DEFAULT, (char *)systemText, 0, NULL);
  if (length == 0 || *systemText == NULL) {
    *systemText = NULL;
    wsprintfA(UnknownErrorText, "Error %lu (0x%08lX)", code, code);
    return UnknownErrorText;
  }
  CharToOemA(*systemText, *systemText);
  return *systemText;
}

static BOOL IsDigit(char c) { return c >= '0' && c <= '9'; }

// text with each "%1" in it replaced by name, as Windows does when it shows
// such a message itself ("Bad EXE format for %1."). A width or format after
// the insert ("%1!s!") goes with it; "%%" and other inserts stay as they
// are. The result is cut to FilledText's size.
static char *FillInsert(const char *text, const char *name) {
  size_t n = 0;
  const size_t last = sizeof(FilledText) - 1;
  const char *p = text;
  while (*p && n < last) {
    if (p[0] == '%' && p[1] == '%') {
      FilledText[n++] = *p++;
      if (n < last) FilledText[n++] = *p++;
      continue;
    }
    if (p[0] == '%' && p[1] == '1' && !IsDigit(p[2])) {
      p += 2;
      if (*p == '!') {
        const char *end = p + 1;
        while (*end && *end != '!') end++;
        if (*end) p = end + 1;
      }
      for (const char *q = name; *q && n < last; q++) FilledText[n++] = *q;
      continue;
    }
    FilledText[n++] = *p++;
  }
  FilledText[n] = '\0';
  return FilledText;
}

// The box: the title, about when there is one, the first two lines of text
// (a long line wrapped once), the button.
static int ShowErrorBox(const char *about, char *text) {
  ErrorItems[0] = GetMsgText(MsgErrorTitle);
  const char *button = GetMsgText(MsgButton);

  size_t n = strlen(text);
  if (n > WrapLimit) {
    char *space = (char *)memchr(text + n / 2, ' ', n - n / 2);
    if (space) *space = '\n';
  }

  char *cursor = text;
  char *first = TakeLine(&cursor);
  char *second = first ? TakeLine(&cursor) : NULL;
  int count = 1;
  if (about) ErrorItems[count++] = about;
  // A text with no line at all still gets a (blank) line under the title.
  ErrorItems[count++] = first ? first : EmptyString;
  if (second) ErrorItems[count++] = second;
  ErrorItems[count++] = button;

  const char *help = GetMsgText(MsgErrorHelp);
  // The box reads its keys from the console: the stop key watch stands aside.
  InterlockedIncrement(&HostBoxShown);
  int result = Info.Message(Info.ModuleNumber, FMSG_WARNING, help, ErrorItems, count, 1);
  InterlockedDecrement(&HostBoxShown);
  return result;
}

int ShowError(char *text) {
  char *systemText = NULL;
  if (text == NULL) text = LastErrorText(&systemText);
  int result = ShowErrorBox(NULL, text);
  if (systemText) LocalFree(systemText);
  return result;
}

int ShowErrorAbout(int labelId, const char *subject) {
  char *systemText;
  char *text = LastErrorText(&systemText);
  const char *about = NULL;
  if (subject && *subject) {
    // The label is a text to show, never a format.
    ComposeBoxLine(AboutLine, GetMsgText(labelId), subject);
    about = AboutLine;
    ComposeBoxLine(InsertedName, NULL, subject);
    text = FillInsert(text, InsertedName);
  }
  int result = ShowErrorBox(about, text);
  if (systemText) LocalFree(systemText);
  return result;
}
