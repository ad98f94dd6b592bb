// A small module whose imports the interposition tests patch. Each export
// makes its system calls through the module's own import table.
#pragma once

#include <windows.h>

#include <cstdint>

// One call made by the module: `name` picks the function; `arg` (a handle,
// mostly), `text`, `in` and `buf` are its inputs; `result` is its raw return
// value, `out` what it handed back through pointers, `error` the last-error
// code the module read right after the call. A nonzero `preset` is set as the last-error code
// (through the module's SetLastError) just before the call. Console calls take
// and give INPUT_RECORDs in `buf`.
struct HookDllCall {
  const char* name;
  DWORD preset;
  uintptr_t arg;
  const char* text;
  uintptr_t in[3];
  uintptr_t result;
  uintptr_t out[2];
  DWORD error;
  char buf[MAX_PATH];
};

extern "C" {
// Makes the call described by `call`; false when the name is unknown.
typedef BOOL (*HookDllCallFn)(HookDllCall* call);
// GetCurrentProcessId, an import the interposers leave alone.
typedef DWORD (*HookDllUnhookedFn)();
}

#define HOOKDLL_FILE_NAME "hookdll.dll"
