// One line of a box made of a label and a text, cut to the width that a box
// fits in on an 80-column screen: the notice's lines, the line that names a
// program that cannot be started, the line of a status code's meaning.
#include "plugin/vantrel.h"

static const char Ellipsis[] = "...";

void ComposeBoxLine(char *line, const char *label, const char *text) {
  size_t n = 0;
  const char *p = label ? label : "";
  while (*p && n < BoxLineWidth) line[n++] = *p++;
  const char *t = text ? text : "";
  // Left out: the rest of the label, or all or the rest of the text.
  BOOL cut = *p != '\0';
  if (!cut && *t) {
    if (n > 0) {
      if (n < BoxLineWidth)
        line[n++] = ' ';
      else
        cut = TRUE;
    }
    while (*t && n < BoxLineWidth) line[n++] = *t++;
    if (*t) cut = TRUE;
  }
  // A cut line is full: its last bytes make room for the dots.
  if (cut) memcpy(line + BoxLineWidth - (sizeof(Ellipsis) - 1), Ellipsis, sizeof(Ellipsis) - 1);
  line[n] = '\0';
}
