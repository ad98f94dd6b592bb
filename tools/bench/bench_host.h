// The real module in the stand-in host, with its system calls interposed and
// the family it is to see, for the benchmark's timing tables.
#pragma once

#include "host/far_host.h"
#include "host/syscall_hooks.h"

// Loads the module into `host` for `family`; false when it cannot be loaded
// (host.lastError says why).
inline bool LoadForFamily(farhost::Host& host, farhost::Family family) {
  farhost::RemoveSyscallHooks();
  farhost::SetFamily(family);
  host.beforeStartup = [](HMODULE m) { farhost::InstallSyscallHooks(m); };
  return host.Load(farhost::Host::DefaultDllPath());
}

// Unloads it and puts the interposition back to the NT family.
inline void UnloadForFamily(farhost::Host& host) {
  host.Unload();
  farhost::RemoveSyscallHooks();
  farhost::SetFamily(farhost::Family::NT);
}
