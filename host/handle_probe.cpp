#include "handle_probe.h"

#include <algorithm>

namespace farhost {

std::vector<HANDLE> OpenHandles() {
  // Handle values are handed out lowest free first, so the open ones sit
  // low: the probe stops after a long run of closed values, which keeps it
  // to a few milliseconds instead of half a second per census.
  const ULONG_PTR kGiveUpAfter = 2048 * 4;
  std::vector<HANDLE> open;
  ULONG_PTR lastOpen = 0;
  for (ULONG_PTR value = 4; value <= 65532 && value - lastOpen <= kGiveUpAfter; value += 4) {
    DWORD flags = 0;
    HANDLE h = reinterpret_cast<HANDLE>(value);
    if (::GetHandleInformation(h, &flags)) {
      open.push_back(h);
      lastOpen = value;
    }
  }
  return open;
}

std::vector<HANDLE> NewHandles(const std::vector<HANDLE>& before) {
  std::vector<HANDLE> old = before;
  std::sort(old.begin(), old.end());
  std::vector<HANDLE> added;
  for (HANDLE h : OpenHandles())
    if (!std::binary_search(old.begin(), old.end(), h)) added.push_back(h);
  return added;
}

std::vector<std::string> TempFilesWithPrefix(const std::string& prefix) {
  std::vector<std::string> names;
  char dir[MAX_PATH + 1];
  DWORD n = ::GetTempPathA(sizeof dir, dir);
  if (n == 0 || n >= sizeof dir) return names;
  // Every name is listed and compared here: a pattern would also match short names.
  std::string pattern = std::string(dir) + "*";
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string name = found.cFileName;
    if (prefix.empty() ||
        (name.size() >= prefix.size() &&
         ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name.data(),
                          static_cast<int>(prefix.size()), prefix.data(),
                          static_cast<int>(prefix.size())) == CSTR_EQUAL))
      names.push_back(name);
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace farhost
