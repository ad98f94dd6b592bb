// The command line as it is started: the one typed into the dialog, with the
// edited file's name put in where the user asks for it, as in FAR's user
// menu:
//   !.!  the file's name with its extension, without the folder
//   !\   the folder that holds the file, ending in a backslash
//   !:   the file's drive with its colon ("C:"), or "\\server\share"
//   !!   one "!"
// Any other "!" stays. Nothing is quoted: a path with spaces is written in
// quotes by the user ("!\!.!"). The dialog's own text is never changed, so
// its history keeps the sequences for the next file.
//
// The file's name is the host's, in OEM characters. A name with no folder
// lies in the current folder, which the system gives in the file functions'
// code page: it is made OEM like the rest.
//
// The line is made in a static buffer of the longest line the system
// starts, so a run never fails for want of memory here; it is the run's
// until the next run makes its own.
#include "plugin/vantrel.h"

// The longest command line the system starts: 32,767 characters on the NT
// family, 1,023 bytes on the 9x family. The text is in single-byte OEM
// characters, so bytes are counted on both.
enum { NtCommandLineLimit = LongestCommandLine, Win9xCommandLineLimit = 1023 };

static char StartedCommandLine[NtCommandLineLimit + 1];

enum Piece { PieceByte, PieceName, PieceFolder, PieceDrive, PieceBang };

// The piece of the typed line at p, and in *used how many bytes it takes.
static Piece PieceAt(const char *p, size_t *used) {
  *used = 1;
  if (p[0] != '!') return PieceByte;
  *used = 2;
  if (p[1] == '!') return PieceBang;
  if (p[1] == '\\') return PieceFolder;
  if (p[1] == ':') return PieceDrive;
  if (p[1] == '.' && p[2] == '!') {
    *used = 3;
    return PieceName;
  }
  *used = 1;
  return PieceByte;
}

static BOOL IsSeparator(char c) { return c == '\\' || c == '/'; }

// The drive at the front of path: "C:" or "\\server\share"; 0 bytes when
// the path names none.
static size_t DriveLength(const char *path) {
  char c = path[0];
  if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':') return 2;
  if (!IsSeparator(path[0]) || !IsSeparator(path[1])) return 0;
  size_t n = 2;
  for (int part = 0; part < 2; part++) {
    if (part) n++;  // the separator between server and share
    while (path[n] && !IsSeparator(path[n])) n++;
    if (!path[n]) break;
  }
  return n;
}

// The current folder, in OEM characters, ending in a separator.
static char CurrentFolder[MAX_PATH + 1];

static BOOL TakeCurrentFolder() {
  DWORD length = GetCurrentDirectoryA(MAX_PATH, CurrentFolder);
  if (length == 0) return FALSE;
  if (length >= MAX_PATH) {
    // Cut short, the folder would name another one.
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  if (AreFileApisANSI() && !CharToOemA(CurrentFolder, CurrentFolder)) return FALSE;
  if (!IsSeparator(CurrentFolder[length - 1])) {
    CurrentFolder[length++] = '\\';
    CurrentFolder[length] = '\0';
  }
  return TRUE;
}

// What each sequence stands for in one run.
struct FileParts {
  const char *Name;
  size_t NameLength;
  const char *Folder;
  size_t FolderLength;
  const char *Drive;
  size_t DriveLength;
};

// Splits fileName into its parts; the current folder is asked for only when
// a sequence that is used needs it. False when it could not be had.
static BOOL SplitFileName(const char *typed, const char *fileName, FileParts *parts) {
  BOOL folderUsed = FALSE, driveUsed = FALSE;
  size_t used;
  for (const char *p = typed; *p; p += used) {
    Piece piece = PieceAt(p, &used);
    if (piece == PieceFolder) folderUsed = TRUE;
    if (piece == PieceDrive) driveUsed = TRUE;
  }

  if (!fileName) fileName = EmptyString;
  size_t nameStart = 0;
  for (size_t i = 0; fileName[i]; i++)
    if (IsSeparator(fileName[i]) || (i == 1 && fileName[i] == ':')) nameStart = i + 1;
  parts->Name = fileName + nameStart;
  parts->NameLength = strlen(parts->Name);
  parts->Folder = fileName;
  parts->FolderLength = nameStart;
  parts->Drive = fileName;
  parts->DriveLength = DriveLength(fileName);

  BOOL folderMissing = folderUsed && nameStart == 0;
  BOOL driveMissing = driveUsed && parts->DriveLength == 0;
  if (!folderMissing && !driveMissing) return TRUE;
  if (!TakeCurrentFolder()) return FALSE;
  if (folderMissing) {
    parts->Folder = CurrentFolder;
    parts->FolderLength = strlen(CurrentFolder);
  }
  if (driveMissing) {
    parts->Drive = CurrentFolder;
    parts->DriveLength = DriveLength(CurrentFolder);
  }
  return TRUE;
}

// The bytes that the piece at p stands for.
static const char *PieceText(Piece piece, const char *p, const FileParts *parts, size_t *length) {
  switch (piece) {
    case PieceName:
      *length = parts->NameLength;
      return parts->Name;
    case PieceFolder:
      *length = parts->FolderLength;
      return parts->Folder;
    case PieceDrive:
      *length = parts->DriveLength;
      return parts->Drive;
    default:  // "!!" stands for its first byte, any other byte for itself
      *length = 1;
      return p;
  }
}

char *MakeCommandLine(const char *typed, const char *fileName) {
  FileParts parts;
  if (!SplitFileName(typed, fileName, &parts)) {
    ShowError(NULL);
    return NULL;
  }

  // Counted first, stopping once over the limit, so that no length can
  // wrap however long the name.
  size_t limit = IsWinNT ? NtCommandLineLimit : Win9xCommandLineLimit;
  size_t total = 0, used, length;
  for (const char *p = typed; *p && total <= limit; p += used) {
    PieceText(PieceAt(p, &used), p, &parts, &length);
    total += length < limit ? length : limit + 1;
  }
  if (total > limit) {
    // The box breaks its text into lines in place: the host's text is copied.
    char text[sizeof(DialogTemplate[0].Data)];
    const char *message = GetMsgText(MsgCommandTooLong);
    size_t n = 0;
    if (message)
      for (; n < sizeof(text) - 1 && message[n]; n++) text[n] = message[n];
    text[n] = '\0';
    ShowError(text);
    return NULL;
  }

  char *line = StartedCommandLine;
  char *out = line;
  for (const char *p = typed; *p; p += used) {
    const char *text = PieceText(PieceAt(p, &used), p, &parts, &length);
    memcpy(out, text, length);
    out += length;
  }
  *out = '\0';
  return line;
}
