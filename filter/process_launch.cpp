// Starting the command with its three standard streams redirected, waiting
// for it, and releasing everything the run made.
//
// Who owns what:
//   InputRead, OutputWrite, ErrorWrite  inheritable; the command's ends. The
//                                       run keeps them until ReleaseFilter,
//                                       but for InputRead when the error
//                                       drain cannot be had: StartErrorDrain
//                                       gives it up then.
//   InputWrite                          the feeder's end; WaitFilter closes it
//                                       so the command sees its input end.
//   OutputWrite                         also the command's standard output;
//                                       opened delete-on-close, so its last
//                                       close deletes the file. ReleaseFilter
//                                       closes every other handle on the file
//                                       first (OutputRead among them), then
//                                       hands this one, when the output is
//                                       large or its size not known, to a
//                                       thread of its own whose start
//                                       routine is the system's CloseHandle:
//                                       the deletion is not waited for. The
//                                       module keeps no handle of that
//                                       thread; for a small output, or
//                                       without the thread, it closes
//                                       OutputWrite itself.
//   OutputRead                          the merge reads the output file here.
//   OutputMapping (and its view)        an output of one long line, seen in
//                                       place (results/output_view.cpp);
//                                       ReleaseFilter releases it before
//                                       the file's handles.
//   ErrorRead                           the error drain, then the failure
//                                       report, read the error pipe here.
//   Process, Thread                     from CreateProcessA.
//   Job                                 the command's job, where the system
//                                       has jobs; closed by ReleaseFilter
//                                       without ending what is left in it.
// The host's standard handles are replaced only from the input pipe's
// creation until right after CreateProcessA, and always put back.
#include "plugin/vantrel.h"

char TempFileName[MAX_PATH];

// The error pipe is larger than a page so that a command writing much error
// output between two visits of the drain seldom has to wait for it.
enum { ErrorPipeSize = 64 * 1024 };

static const char TempPrefix[] = "~VN";

// The exit code a stopped command is given; the run shows no result for it.
enum { StoppedExitCode = 1 };

// Job objects came with Windows 2000: they are looked up at run time, so that
// the module still loads on the 9x family and on NT 4.
typedef HANDLE(WINAPI *CreateJobObjectProc)(LPSECURITY_ATTRIBUTES, LPCSTR);
typedef BOOL(WINAPI *AssignProcessToJobObjectProc)(HANDLE, HANDLE);
typedef BOOL(WINAPI *TerminateJobObjectProc)(HANDLE, UINT);

static AssignProcessToJobObjectProc AssignToJob;
static TerminateJobObjectProc TerminateJob;

// A job for the command, so that a stop ends every process it started;
// none on the 9x family, where there are no jobs, or when none can be had.
static HANDLE MakeJob() {
  if (!IsWinNT) return NULL;
  HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  if (!kernel) return NULL;
  CreateJobObjectProc createJob =
      (CreateJobObjectProc)(void *)GetProcAddress(kernel, "CreateJobObjectA");
  AssignToJob = (AssignProcessToJobObjectProc)(void *)GetProcAddress(kernel,
                                                                      "AssignProcessToJobObject");
  TerminateJob = (TerminateJobObjectProc)(void *)GetProcAddress(kernel, "TerminateJobObject");
  if (!createJob || !AssignToJob || !TerminateJob) return NULL;
  // Not inheritable: the command must not hold its own job.
  return createJob(NULL, NULL);
}

static BOOL DuplicateLocal(HANDLE source, HANDLE *target) {
  HANDLE self = GetCurrentProcess();
  return DuplicateHandle(self, source, self, target, 0, FALSE, DUPLICATE_SAME_ACCESS);
}

static void CloseField(HANDLE *field) {
  if (*field) CloseHandle(*field);
  *field = NULL;
}

// Closes the last handle on the output file, which deletes it. Deleting a
// large file drops its pages, which takes milliseconds nobody needs to wait
// for: output of OwnCloseBytes or more (or of a size not known, when the
// merge did not read it) is closed on a thread whose start routine is the
// system's CloseHandle, taken through the module's import as every call
// here makes it. No code of the module runs on that thread, so the module
// may be unloaded meanwhile. A smaller file, or one for which no thread can
// be had, is closed here: for it the thread would cost more than the wait.
enum { OwnCloseBytes = 8 * 1024 * 1024 };

static void CloseLastHandle(HANDLE *field, long long fileBytes) {
  if (!*field) return;
  HANDLE closer = NULL;
  if (fileBytes < 0 || fileBytes >= OwnCloseBytes) {
    LPTHREAD_START_ROUTINE closeHandle = (LPTHREAD_START_ROUTINE)(void *)CloseHandle;
    DWORD id;  // the 9x family starts no thread without it
    closer = CreateThread(NULL, 0, closeHandle, *field, 0, &id);
  }
  if (closer)
    CloseHandle(closer);
  else
    CloseHandle(*field);
  *field = NULL;
}

static void PutStdHandlesBack(const FilterRun *run) {
  SetStdHandle(STD_INPUT_HANDLE, run->SavedStdInput);
  SetStdHandle(STD_OUTPUT_HANDLE, run->SavedStdOutput);
  SetStdHandle(STD_ERROR_HANDLE, run->SavedStdError);
}

// folder (MAX_PATH bytes) gets the temporary folder tried, or stays empty
// when the system names none.
BOOL OpenTempOutput(FilterRun *run, char *folder) {
  folder[0] = '\0';
  DWORD length = GetTempPathA(MAX_PATH, folder);
  // Without a temporary folder there is nowhere safe to put the file: the
  // system would otherwise make it in the current directory.
  if (length >= MAX_PATH) SetLastError(ERROR_BUFFER_OVERFLOW);
  if (length == 0 || length >= MAX_PATH) {
    DWORD error = GetLastError();
    folder[0] = '\0';
    SetLastError(error);
    return FALSE;
  }
  if (!GetTempFileNameA(folder, TempPrefix, 0, TempFileName)) {
    TempFileName[0] = '\0';
    return FALSE;
  }

  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
  // The file goes with the last handle on it, on both families: the
  // module's, a process's that the command left behind, or one that another
  // program (a scanner, an indexer) opened meanwhile; also when the host
  // dies during the run. The reading open below, and on the NT family any
  // other, must share deletion for that.
  //
  // The file the system made when it chose the name is opened as it is, not
  // made again: truncating a file, even an empty one, makes some file
  // systems (ext4, where Wine runs) allocate and start writing the whole
  // output to disk when the command's handle goes, and free it all when the
  // file goes, tens of milliseconds per 50 MB that nobody needs. The
  // temporary attribute, which the system takes only when it makes a file,
  // is set first; it is a hint, so a failure to set it stops nothing.
  DWORD sharing = FILE_SHARE_READ;
  if (IsWinNT) sharing |= FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  SetFileAttributesA(TempFileName, FILE_ATTRIBUTE_TEMPORARY);
  HANDLE writing = CreateFileA(TempFileName, GENERIC_WRITE, sharing, &inherit, OPEN_EXISTING,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
  if (writing == INVALID_HANDLE_VALUE) {
    // The system made the file when it chose the name; nothing else would
    // remove it.
    DWORD error = GetLastError();
    DeleteFileA(TempFileName);
    TempFileName[0] = '\0';
    SetLastError(error);
    return FALSE;
  }
  run->OutputWrite = writing;

  DWORD readSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (IsWinNT) readSharing |= FILE_SHARE_DELETE;
  HANDLE reading = CreateFileA(TempFileName, GENERIC_READ, readSharing, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_TEMPORARY, NULL);
  if (reading == INVALID_HANDLE_VALUE) return FALSE;
  BOOL duplicated = DuplicateLocal(reading, &run->OutputRead);
  DWORD error = GetLastError();
  CloseHandle(reading);
  SetLastError(error);
  if (!duplicated) run->OutputRead = NULL;
  return duplicated;
}

static BOOL IsBlank(char c) { return c == ' ' || c == '\t'; }

// The program as the user typed it, into program (as large as the command
// field): leading blanks skipped, the quoted part when a double quote comes
// next (to the closing quote or the end), else the first word. Empty when
// the command line holds no program.
// The command line as the system reads it: as long as the longest line
// that is started, each character in up to two bytes.
static char AnsiCommandLine[2 * (LongestCommandLine + 1)];

static void TakeProgram(const char *commandLine, char *program) {
  const char *p = commandLine;
  while (IsBlank(*p)) p++;
  BOOL quoted = *p == '"';
  if (quoted) p++;
  size_t n = 0;
  while (*p && n < sizeof(DialogTemplate[0].Data) - 1 && (quoted ? *p != '"' : !IsBlank(*p)))
    program[n++] = *p++;
  program[n] = '\0';
}

BOOL StartFilter(FilterRun *run, char *commandLine) {
  // The command line is in OEM; the system reads it in ANSI.
  char *ansiLine = AnsiCommandLine;
  if (!OemCommandToAnsi(commandLine, ansiLine, sizeof(AnsiCommandLine))) {
    ShowError(NULL);
    return FALSE;
  }

  // A standard handle that cannot be saved could not be put back either:
  // nothing is replaced then.
  if ((run->SavedStdOutput = GetStdHandle(STD_OUTPUT_HANDLE)) == INVALID_HANDLE_VALUE ||
      (run->SavedStdInput = GetStdHandle(STD_INPUT_HANDLE)) == INVALID_HANDLE_VALUE ||
      (run->SavedStdError = GetStdHandle(STD_ERROR_HANDLE)) == INVALID_HANDLE_VALUE) {
    ShowError(NULL);
    return FALSE;
  }

  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
  HANDLE spareEnd = NULL;  // inheritable end replaced by a private duplicate

  if (!CreatePipe(&run->InputRead, &spareEnd, &inherit, 0)) goto failed;
  if (!SetStdHandle(STD_INPUT_HANDLE, run->InputRead)) goto failed;
  if (!DuplicateLocal(spareEnd, &run->InputWrite)) goto failed;
  CloseHandle(spareEnd);
  spareEnd = NULL;

  {
    // Without the file the command's output would go to the host's own
    // console, over its screen: the command is not started.
    char folder[MAX_PATH];
    if (!OpenTempOutput(run, folder)) {
      // The box shows the folder in the host's (OEM) characters.
      DWORD error = GetLastError();
      CharToOemA(folder, folder);
      SetLastError(error);
      ShowErrorAbout(MsgNoTempFile, folder);
      PutStdHandlesBack(run);
      return FALSE;
    }
  }
  if (!SetStdHandle(STD_OUTPUT_HANDLE, run->OutputWrite)) goto failed;

  if (!CreatePipe(&spareEnd, &run->ErrorWrite, &inherit, ErrorPipeSize)) goto failed;
  if (!SetStdHandle(STD_ERROR_HANDLE, run->ErrorWrite)) goto failed;
  if (!DuplicateLocal(spareEnd, &run->ErrorRead)) goto failed;
  CloseHandle(spareEnd);
  spareEnd = NULL;

  {
    // The command line goes as the run made it, with no interpreter in
    // front; the command inherits the standard handles set above and
    // nothing more is handed over in the start record. The notice and the
    // box show it in OEM.
    run->CommandLine = commandLine;
    // With a job the command starts suspended, so that it is in the job
    // before it can start anything of its own.
    run->Job = MakeJob();
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof(process));
    BOOL started = CreateProcessA(NULL, ansiLine, NULL, NULL, TRUE,
                                  run->Job ? CREATE_SUSPENDED : 0, NULL, NULL, &startup, &process);
    DWORD error = GetLastError();
    PutStdHandlesBack(run);
    if (!started) {
      // The box names the program that could not be started.
      char program[sizeof(DialogTemplate[0].Data)];
      TakeProgram(commandLine, program);
      SetLastError(error);
      ShowErrorAbout(MsgCannotStart, program);
      return FALSE;
    }
    run->Process = process.hProcess;
    run->Thread = process.hThread;
    run->StartTick = GetTickCount();
  }
  if (run->Job) {
    // A host that runs in a job of its own may not be able to nest ours:
    // a stop then ends the command alone.
    if (!AssignToJob(run->Job, run->Process)) CloseField(&run->Job);
    if (ResumeThread(run->Thread) == (DWORD)-1) {
      // The command never ran: end it, and report the start as failed.
      DWORD error = GetLastError();
      StopFilter(run);
      SetLastError(error);
      ShowError(NULL);
      return FALSE;
    }
  }
  OpenStopKeyWatch(run);
  // The error drain comes later, when it may be needed (filter/error_drain.cpp).
  return TRUE;

failed:
  ShowError(NULL);
  PutStdHandlesBack(run);
  if (spareEnd) CloseHandle(spareEnd);
  return FALSE;
}

void WaitFilter(FilterRun *run) {
  CloseField(&run->InputWrite);

  // An exit code of 259 reads like a command still running: the wait's own
  // result, not the code, says when the command has ended. The wait is cut
  // into slices (never above the 9x family's 3 s) for the notice and the
  // stop key.
  DWORD waited;
  do {
    waited = WaitForSingleObject(run->Process, RunWaitSlice(run));
    if (!GetExitCodeProcess(run->Process, &run->ExitCode)) run->ExitCode = STILL_ACTIVE;
    if (waited == WAIT_TIMEOUT) {
      // Still running: from now on its error output is emptied as it comes.
      StartErrorDrain(run);
      TendRun(run);
    }
  } while (waited == WAIT_TIMEOUT);

  StopErrorDrain(run);
}

BOOL StopFilter(FilterRun *run) {
  if (run->Job && TerminateJob(run->Job, StoppedExitCode)) return TRUE;
  // Without a job, or when the job cannot be ended: the command alone.
  if (TerminateProcess(run->Process, StoppedExitCode)) return TRUE;
  // A command that has just ended on its own cannot be ended again.
  DWORD error = GetLastError();
  if (WaitForSingleObject(run->Process, 0) == WAIT_OBJECT_0) return TRUE;
  SetLastError(error);
  return FALSE;
}

BOOL FilterHasEnded(const FilterRun *run) {
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(run->Process, &code);
  return code != STILL_ACTIVE;
}

void ReleaseFilter(FilterRun *run) {
  // The drain ends once the feeder's end of the input is closed.
  CloseField(&run->InputWrite);
  StopErrorDrain(run);

  CloseField(&run->Thread);
  CloseField(&run->Process);
  CloseField(&run->Job);
  // Before the file's handles: a view holds the file too.
  ReleaseOutputView(run);
  CloseField(&run->OutputRead);
  CloseField(&run->ErrorRead);
  CloseField(&run->InputRead);
  CloseField(&run->ErrorWrite);
  // The temporary file goes with the last of its handles (delete-on-close):
  // the reading one is closed above, this one last.
  CloseLastHandle(&run->OutputWrite, run->OutputBytes);

  delete[] run->ErrorSpool;
  run->ErrorSpool = NULL;
  run->ErrorSpoolCount = run->ErrorSpoolSize = 0;
}
