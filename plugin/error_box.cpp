// The error box: one warning box with the title, at most two lines of text
// and the button. With no text it shows the system's words for the thread's
// last-error code.
#include "plugin/vantrel.h"

enum { WrapLimit = 64 };

static const char *ErrorItems[4];

volatile LONG HostBoxShown;

// Shown when the system has no text for a code: the code itself, in a
// buffer of our own.
static char UnknownErrorText[48];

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

int ShowError(char *text) {
  char *systemText = NULL;
  if (text == NULL) {
    DWORD code = GetLastError() & 0x3FFFFFFF;
    // Inserts are ignored: a text such as "%1 is not a valid application"
    // would otherwise make the query read arguments that are not there.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  NULL, code, LANG_USER_DEFAULT, (char *)&systemText, 0, NULL);
    if (length == 0 || systemText == NULL) {
      systemText = NULL;
      wsprintfA(UnknownErrorText, "Error %lu (0x%08lX)", code, code);
      text = UnknownErrorText;
    } else {
      CharToOemA(systemText, systemText);
      text = systemText;
    }
  }

  ErrorItems[0] = GetMsgText(MsgErrorTitle);
  ErrorItems[3] = GetMsgText(MsgButton);

  size_t n = strlen(text);
  if (n > WrapLimit) {
    char *space = (char *)memchr(text + n / 2, ' ', n - n / 2);
    if (space) *space = '\n';
  }

  char *cursor = text;
  char *first = TakeLine(&cursor);
  char *second = first ? TakeLine(&cursor) : NULL;
  // A text with no line at all still gets a (blank) line under the title.
  ErrorItems[1] = first ? first : EmptyString;
  ErrorItems[2] = second ? second : ErrorItems[3];
  int count = ErrorItems[2] == ErrorItems[3] ? 3 : 4;

  const char *help = GetMsgText(MsgErrorHelp);
  // The box reads its keys from the console: the stop key watch stands aside.
  InterlockedIncrement(&HostBoxShown);
  int result = Info.Message(Info.ModuleNumber, FMSG_WARNING, help, ErrorItems, count, 1);
  InterlockedDecrement(&HostBoxShown);
  if (systemText) LocalFree(systemText);
  return result;
}
