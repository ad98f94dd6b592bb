// What the processor offers beyond the i686 set that the module is built
// for, as the system reports it: only a system that saves the wider
// registers on a task switch says it has them. Asked once, when the module
// is loaded; the loops that scan the command's output take the wider path
// only when asked here. SSSE3 is asked only of a system that has SSE2. The
// 9x family's kernel has no such call (looked up at run time, so the module
// still loads there): it gets the plain path.
#include "plugin/vantrel.h"

typedef BOOL(WINAPI *IsProcessorFeaturePresentProc)(DWORD);

enum {
  FeatureSse2 = 10,   // PF_XMMI64_INSTRUCTIONS_AVAILABLE
  FeatureSsse3 = 36,  // PF_SSSE3_INSTRUCTIONS_AVAILABLE
};

static BOOL Sse2;
static BOOL Ssse3;

void DetectCpuFeatures() {
  Sse2 = FALSE;
  Ssse3 = FALSE;
  HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  if (!kernel) return;
  IsProcessorFeaturePresentProc present =
      (IsProcessorFeaturePresentProc)(void *)GetProcAddress(kernel, "IsProcessorFeaturePresent");
  Sse2 = present && present(FeatureSse2);
  Ssse3 = Sse2 && present(FeatureSsse3);
}

BOOL HasSse2() { return Sse2; }

BOOL HasSsse3() { return Ssse3; }
