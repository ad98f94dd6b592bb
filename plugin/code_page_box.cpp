// The boxes of the code-page rules: text that the chosen code page cannot
// hold, output that is not UTF-8, and characters of the output that the
// editor's code page lacks. Lines are told as the editor counts them, from 1.
#include "plugin/vantrel.h"

static char NumberLine[BoxLineWidth + 1];
static char CountLine[BoxLineWidth + 1];

static void ComposeNumberLine(char *line, int labelId, int number) {
  char digits[16];
  wsprintfA(digits, "%d", number);
  ComposeBoxLine(line, GetMsgText(labelId), digits);
}

static void ShowBox(const char *const *items, int count) {
  Info.Message(Info.ModuleNumber, FMSG_WARNING | FMSG_LEFTALIGN, "CodePages", items, count, 1);
}

void ShowLackingInput(int line) {
  ComposeNumberLine(NumberLine, MsgFirstLine, line + 1);
  const char *items[] = {GetMsgText(MsgErrorTitle), GetMsgText(MsgLacksCharacters), NumberLine,
                         GetMsgText(MsgButton)};
  ShowBox(items, 4);
}

void ShowOutputNotUtf8(int outputLine) {
  ComposeNumberLine(NumberLine, MsgFirstOutputLine, outputLine + 1);
  const char *items[] = {GetMsgText(MsgErrorTitle), GetMsgText(MsgNotUtf8), NumberLine,
                         GetMsgText(MsgButton)};
  ShowBox(items, 4);
}

void ShowReplacedCharacters(int count, int line) {
  ComposeNumberLine(CountLine, MsgReplacedCharacters, count);
  ComposeNumberLine(NumberLine, MsgFirstLine, line + 1);
  const char *items[] = {GetMsgText(MsgErrorTitle), CountLine, NumberLine, GetMsgText(MsgButton)};
  ShowBox(items, 4);
}
