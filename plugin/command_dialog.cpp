// The run's one question: the command line, the code page the command reads
// and writes, and with no block marked, whether the whole text is to be fed.
// The template is static so the command line, the code page and the check
// box carry over from one run to the next.
#include "plugin/vantrel.h"

enum {
  ItemBox,
  ItemPrompt,
  ItemCommand,
  ItemAsIs,  // the code page row: As is, ANSI, UTF-8, in CodePage order
  ItemAnsi,
  ItemUtf8,
  ItemSeparator,
  ItemFeedAll,
  ItemCount
};

FarDialogItem DialogTemplate[ItemCount] = {
    {DI_DOUBLEBOX, 3, 1, 70, 5, 0, {0}, 0, 0, ""},
    {DI_TEXT, 5, 2, 0, 0, 0, {0}, 0, 0, "Enter filtering command:"},
    {DI_EDIT, 5, 3, 68, 3, 1, {0}, DIF_HISTORY, 1, ""},
    {DI_RADIOBUTTON, 5, 4, 0, 4, 0, {1}, DIF_GROUP, 0, "As &is"},
    {DI_RADIOBUTTON, 25, 4, 0, 4, 0, {0}, 0, 0, "A&NSI"},
    {DI_RADIOBUTTON, 45, 4, 0, 4, 0, {0}, 0, 0, "&UTF-8"},
    {DI_TEXT, 3, 5, 70, 5, 0, {0}, DIF_SEPARATOR, 0, ""},
    {DI_CHECKBOX, 5, 6, 0, 0, 0, {0}, 0, 0, "Feed &all text to the filter"},
};

static const char HistoryName[] = "Vantrel";

// Copies a label into an item's 512-byte Data, cutting a longer text at 511 bytes.
static void SetItemText(FarDialogItem *item, const char *text) {
  size_t i = 0;
  if (text)
    for (; i < sizeof(item->Data) - 1 && text[i]; i++) item->Data[i] = text[i];
  item->Data[i] = '\0';
}

BOOL AskCommand(BOOL blockMarked, BOOL *feedAll, int *codePage) {
  SetItemText(&DialogTemplate[ItemPrompt], GetMsgText(MsgPrompt));
  SetItemText(&DialogTemplate[ItemAsIs], GetMsgText(MsgAsIs));
  SetItemText(&DialogTemplate[ItemAnsi], GetMsgText(MsgAnsi));
  SetItemText(&DialogTemplate[ItemUtf8], GetMsgText(MsgUtf8));
  SetItemText(&DialogTemplate[ItemFeedAll], GetMsgText(MsgFeedAll));
  DialogTemplate[ItemCommand].Focus = 1;
  DialogTemplate[ItemCommand].History = HistoryName;
  DialogTemplate[ItemBox].Y2 = blockMarked ? 5 : 7;

  // With a block the separator and the check box, the last two items, are
  // left out by the count alone.
  int count = blockMarked ? ItemSeparator : ItemCount;
  int result = Info.Dialog(Info.ModuleNumber, -1, -1, 74, blockMarked ? 7 : 9, "Contents",
                           DialogTemplate, count);
  if (result == -1) return FALSE;

  *feedAll = !blockMarked && DialogTemplate[ItemFeedAll].Selected != 0;
  *codePage = CodePageAsIs;
  if (DialogTemplate[ItemAnsi].Selected) *codePage = CodePageAnsi;
  if (DialogTemplate[ItemUtf8].Selected) *codePage = CodePageUtf8;
  return TRUE;
}
