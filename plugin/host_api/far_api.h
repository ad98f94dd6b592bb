// Declarations of the FAR Manager 1.70 plugin interface that this module uses,
// written from the host's binary layout. Every record is packed to 2 bytes as the
// host compiles it, and every size is pinned below so a layout slip fails the build.
#ifndef VANTREL_FAR_API_H
#define VANTREL_FAR_API_H

#include <stddef.h>
#include <windows.h>

#pragma pack(push, 2)

// Declared ahead so that the FARAPIDIALOG type can take a FarDialogItem pointer before the record
// itself is defined.
struct FarDialogItem;
struct PluginStartupInfo;

// Every host entry point is WINAPI, so the callee clears its own arguments; a pointer declared
// with another calling convention would leave the stack unbalanced after each call.
typedef const char *(WINAPI *FARAPIGETMSG)(int PluginNumber, int MsgId);
typedef int(WINAPI *FARAPIDIALOG)(int PluginNumber, int X1, int Y1, int X2, int Y2,
                                   const char *HelpTopic, FarDialogItem *Item, int ItemsNumber);
typedef int(WINAPI *FARAPIMESSAGE)(int PluginNumber, DWORD Flags, const char *HelpTopic,
                                    const char *const *Items, int ItemsNumber, int ButtonsNumber);
typedef int(WINAPI *FARAPIEDITORCONTROL)(int Command, void *Param);
// Each slot the module never calls is still a pointer of its own, so the record's size and the
// offsets of the slots that follow it stay the same.
typedef void *FARAPIUNUSED;  // a service this module never calls

// The asserts below pin this layout. StructSize takes 4 bytes and ModuleName MAX_PATH (260), so
// ModuleNumber sits at 264; RootKey and Menu follow, which puts Dialog at 276.
struct PluginStartupInfo {
  int StructSize;
  char ModuleName[MAX_PATH];
  int ModuleNumber;
  const char *RootKey;
  FARAPIUNUSED Menu;
  FARAPIDIALOG Dialog;
  FARAPIMESSAGE Message;
  FARAPIGETMSG GetMsg;
  FARAPIUNUSED Control;
  FARAPIUNUSED SaveScreen;
  FARAPIUNUSED RestoreScreen;
  FARAPIUNUSED GetDirList;
  FARAPIUNUSED GetPluginDirList;
  FARAPIUNUSED FreeDirList;
  FARAPIUNUSED Viewer;
  FARAPIUNUSED Editor;
  FARAPIUNUSED CmpName;
  FARAPIUNUSED CharTable;
  FARAPIUNUSED Text;
  // Fifteen 4-byte slots after Dialog at 276 is 332, as asserted.
  FARAPIEDITORCONTROL EditorControl;
  void *FSF;
  FARAPIUNUSED ShowHelp;
  FARAPIUNUSED AdvControl;
  FARAPIUNUSED InputBox;
  FARAPIUNUSED DialogEx;
  FARAPIUNUSED SendDlgMessage;
  FARAPIUNUSED DefDlgProc;
  // Seven slots from FSF at 336 bring Reserved to 364; its 8 bytes end the record at 372.
  DWORD Reserved[2];
};

// There are eleven 4-byte fields, 44 bytes in all; each strings array is paired with the count
// that follows it.
struct PluginInfo {
  int StructSize;
  DWORD Flags;
  const char *const *DiskMenuStrings;
  int *DiskMenuNumbers;
  int DiskMenuStringsNumber;
  const char *const *PluginMenuStrings;
  int PluginMenuStringsNumber;
  const char *const *PluginConfigStrings;
  int PluginConfigStringsNumber;
  const char *CommandPrefix;
  DWORD Reserved;
};

// Type, four coordinates and Focus take 24 bytes, so the union sits at 24, Flags at 28,
// DefaultButton at 32 and Data at 36; 36 + 512 = 548.
struct FarDialogItem {
  int Type;
  int X1, Y1, X2, Y2;
  int Focus;
  // The union is a single 4-byte slot, and which member is meaningful depends on Type.
  union {
    int Selected;
    const char *History;
    const char *Mask;
    void *ListItems;
    char *Ptr;
  };
  DWORD Flags;
  int DefaultButton;
  char Data[512];
};

// There are 17 four-byte fields, so CurLine sits at 20, TopScreenLine at 32, BlockType at 44 and
// BlockStartLine at 48; with Reserved's 32 bytes the record is 100 bytes.
struct EditorInfo {
  int EditorID;
  const char *FileName;
  int WindowSizeX;
  int WindowSizeY;
  int TotalLines;
  int CurLine;
  int CurPos;
  int CurTabPos;
  int TopScreenLine;
  int LeftPos;
  int Overtype;
  int BlockType;
  int BlockStartLine;
  int AnsiMode;
  int TableNum;
  DWORD Options;
  int TabSize;
  DWORD Reserved[8];
};

// StringLength gives the text's length apart from StringText, and SelStart and SelEnd mark the
// selected part of that line.
struct EditorGetString {
  int StringNumber;
  const char *StringText;
  const char *StringEOL;
  int StringLength;
  int SelStart;
  int SelEnd;
};

struct EditorSetString {
  int StringNumber;
  const char *StringText;
  const char *StringEOL;
  int StringLength;
};

struct EditorSetPosition {
  int CurLine;
  int CurPos;
  int CurTabPos;
  int TopScreenLine;
  int LeftPos;
  int Overtype;
};

// BlockType takes one of the BTYPE_ values from the end of this header.
struct EditorSelect {
  int BlockType;
  int BlockStartLine;
  int BlockStartPos;
  int BlockWidth;
  int BlockHeight;
};

#pragma pack(pop)

// These sizes hold only where a pointer is 4 bytes, so a build with wider pointers stops here.
static_assert(sizeof(PluginStartupInfo) == 372, "PluginStartupInfo is 372 bytes");
static_assert(offsetof(PluginStartupInfo, ModuleNumber) == 264, "ModuleNumber at 264");
static_assert(offsetof(PluginStartupInfo, Dialog) == 276, "Dialog at 276");
static_assert(offsetof(PluginStartupInfo, Message) == 280, "Message at 280");
static_assert(offsetof(PluginStartupInfo, GetMsg) == 284, "GetMsg at 284");
static_assert(offsetof(PluginStartupInfo, EditorControl) == 332, "EditorControl at 332");
static_assert(offsetof(PluginStartupInfo, Reserved) == 364, "Reserved at 364");
static_assert(sizeof(PluginInfo) == 44, "PluginInfo is 44 bytes");
static_assert(sizeof(FarDialogItem) == 548, "FarDialogItem is 548 bytes");
static_assert(offsetof(FarDialogItem, Selected) == 24, "Selected at 24");
static_assert(offsetof(FarDialogItem, Data) == 36, "Data at 36");
static_assert(sizeof(EditorInfo) == 100, "EditorInfo is 100 bytes");
static_assert(offsetof(EditorInfo, CurLine) == 20, "CurLine at 20");
static_assert(offsetof(EditorInfo, TopScreenLine) == 32, "TopScreenLine at 32");
static_assert(offsetof(EditorInfo, BlockType) == 44, "BlockType at 44");
static_assert(offsetof(EditorInfo, BlockStartLine) == 48, "BlockStartLine at 48");
static_assert(sizeof(EditorGetString) == 24, "EditorGetString is 24 bytes");
static_assert(sizeof(EditorSetString) == 16, "EditorSetString is 16 bytes");
static_assert(sizeof(EditorSetPosition) == 24, "EditorSetPosition is 24 bytes");
static_assert(sizeof(EditorSelect) == 20, "EditorSelect is 20 bytes");

enum {
  OPEN_DISKMENU = 0,
  OPEN_PLUGINSMENU = 1,
  OPEN_FINDLIST = 2,
  OPEN_SHORTCUT = 3,
  OPEN_COMMANDLINE = 4,
  OPEN_EDITOR = 5,
  OPEN_VIEWER = 6
};

enum { PF_PRELOAD = 1, PF_DISABLEPANELS = 2, PF_EDITOR = 4, PF_VIEWER = 8, PF_FULLCMDLINE = 16 };

// Each flag is a single bit; the failure report passes FMSG_WARNING | FMSG_LEFTALIGN, that is 17.
enum {
  FMSG_WARNING = 1,
  FMSG_ERRORTYPE = 2,
  FMSG_KEEPBACKGROUND = 4,
  FMSG_DOWN = 8,
  FMSG_LEFTALIGN = 16
};

// These are the values of FarDialogItem.Type.
enum {
  DI_TEXT = 0,
  DI_VTEXT = 1,
  DI_SINGLEBOX = 2,
  DI_DOUBLEBOX = 3,
  DI_EDIT = 4,
  DI_PSWEDIT = 5,
  DI_FIXEDIT = 6,
  DI_BUTTON = 7,
  DI_CHECKBOX = 8,
  DI_RADIOBUTTON = 9
};

// DIF_GROUP on the first radio button of a row starts its group.
enum { DIF_GROUP = 0x400, DIF_SEPARATOR = 0x10000, DIF_HISTORY = 0x40000 };

// These are the values of EditorControl's Command argument; each is paired with the Param record
// named in its name.
enum {
  ECTL_GETSTRING = 0,
  ECTL_SETSTRING = 1,
  ECTL_INSERTSTRING = 2,
  ECTL_DELETESTRING = 3,
  ECTL_DELETECHAR = 4,
  ECTL_INSERTTEXT = 5,
  ECTL_GETINFO = 6,
  ECTL_SETPOSITION = 7,
  ECTL_SELECT = 8,
  ECTL_EDITORTOOEM = 10,
  ECTL_OEMTOEDITOR = 11
};

// ECTL_EDITORTOOEM, ECTL_OEMTOEDITOR: TextLength bytes of Text converted in
// place, from the editor's character table to OEM and back.
#pragma pack(push, 2)
struct EditorConvertText {
  // Text is converted in place, so it must be writable for TextLength bytes.
  char *Text;
  int TextLength;
};
#pragma pack(pop)
static_assert(sizeof(EditorConvertText) == 8, "EditorConvertText is 8 bytes");

// These are compared with EditorInfo.BlockType and passed as EditorSelect.BlockType.
enum { BTYPE_NONE = 0, BTYPE_STREAM = 1, BTYPE_COLUMN = 2 };

#endif
