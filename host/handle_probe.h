// Handle and temporary-file census for leak checks. Wine's
// GetProcessHandleCount reports 0, so open handles are found by probing.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace farhost {

// Handle values 4, 8, ..., 65532 for which GetHandleInformation succeeds, ascending.
std::vector<HANDLE> OpenHandles();

// Handles open now that are not in `before` (an earlier OpenHandles()).
std::vector<HANDLE> NewHandles(const std::vector<HANDLE>& before);

// Names (without folder) of the files in GetTempPathA's folder whose names
// start with `prefix`, compared without regard to case; sorted.
std::vector<std::string> TempFilesWithPrefix(const std::string& prefix);

}  // namespace farhost
