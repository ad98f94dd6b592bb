// Helpers of the tests that deal in code pages: whether this is the run
// under the Russian locale, and text between wide characters and a code
// page's bytes.
#pragma once

#include <windows.h>

#include <string>

namespace vtest {

// The test command runs the code-page cases a second time with
// LC_ALL=ru_RU.UTF-8 (OEM 866, ANSI 1251) and VANTREL_RUSSIAN_RUN=1.
inline bool RussianRun() {
  char value[8] = {};
  return GetEnvironmentVariableA("VANTREL_RUSSIAN_RUN", value, sizeof value) > 0 &&
         value[0] == '1';
}

inline std::string Narrow(const std::wstring& w, UINT codePage) {
  if (w.empty()) return "";
  int n = WideCharToMultiByte(codePage, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(codePage, 0, w.data(), (int)w.size(), &out[0], n, nullptr, nullptr);
  return out;
}

inline std::wstring Wide(const std::string& s, UINT codePage) {
  if (s.empty()) return L"";
  int n = MultiByteToWideChar(codePage, 0, s.data(), (int)s.size(), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(codePage, 0, s.data(), (int)s.size(), &out[0], n);
  return out;
}

}  // namespace vtest
