// The plugin's folder as a FAR user installs it: the DLL's binary form and
// its version resource, and the language and help files the host reads
// beside it.
#include <cstring>
#include <set>

#include "module_fixture.h"

#include <winver.h>  // after windows.h, which it needs

namespace vtest {
namespace {

std::string PluginFolder() { return ExeFolder() + "\\Vantrel"; }

// The parts of a PE32 image that the host and the loader look at.
struct PeFacts {
  bool ok = false;
  WORD machine = 0, magic = 0, characteristics = 0, subsystem = 0;
  WORD osMajor = 0, osMinor = 0, subsystemMajor = 0, subsystemMinor = 0;
  std::vector<std::string> exports, importedDlls;
};

PeFacts ReadPe(const std::string& path) {
  PeFacts f;
  std::string image = ReadBytes(path);
  auto at = [&](size_t off, size_t size) { return off + size <= image.size(); };
  if (!at(0, sizeof(IMAGE_DOS_HEADER))) return f;
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || !at(dos->e_lfanew, sizeof(IMAGE_NT_HEADERS32))) return f;
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image.data() + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return f;
  f.machine = nt->FileHeader.Machine;
  f.characteristics = nt->FileHeader.Characteristics;
  f.magic = nt->OptionalHeader.Magic;
  f.subsystem = nt->OptionalHeader.Subsystem;
  f.osMajor = nt->OptionalHeader.MajorOperatingSystemVersion;
  f.osMinor = nt->OptionalHeader.MinorOperatingSystemVersion;
  f.subsystemMajor = nt->OptionalHeader.MajorSubsystemVersion;
  f.subsystemMinor = nt->OptionalHeader.MinorSubsystemVersion;

  auto sections = IMAGE_FIRST_SECTION(nt);
  auto offsetOf = [&](DWORD rva) -> size_t {
    for (int i = 0; i < nt->FileHeader.NumberOfSections; i++) {
      const IMAGE_SECTION_HEADER& s = sections[i];
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.Misc.VirtualSize)
        return rva - s.VirtualAddress + s.PointerToRawData;
    }
    return image.size();
  };
  auto text = [&](DWORD rva) {
    size_t off = offsetOf(rva);
    return off < image.size() ? std::string(image.c_str() + off) : std::string();
  };

  const IMAGE_DATA_DIRECTORY& ex = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (ex.Size) {
    auto dir = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(image.data() + offsetOf(ex.VirtualAddress));
    auto names = reinterpret_cast<const DWORD*>(image.data() + offsetOf(dir->AddressOfNames));
    for (DWORD i = 0; i < dir->NumberOfNames; i++) f.exports.push_back(text(names[i]));
    if (dir->NumberOfFunctions != dir->NumberOfNames) f.exports.push_back("<unnamed>");
  }
  const IMAGE_DATA_DIRECTORY& im = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (im.Size) {
    auto desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image.data() + offsetOf(im.VirtualAddress));
    for (; desc->Name; desc++) f.importedDlls.push_back(text(desc->Name));
  }
  f.ok = true;
  return f;
}

TEST(PackageTest, DllIsA32BitModuleThatBothFamiliesLoad) {
  PeFacts pe = ReadPe(PluginFolder() + "\\Vantrel.dll");
  ASSERT_TRUE(pe.ok);
  EXPECT_EQ(pe.machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ(pe.magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
  EXPECT_TRUE(pe.characteristics & IMAGE_FILE_DLL);
  // Windows 95/98 and NT 4 refuse images that ask for a later system.
  EXPECT_LE(pe.osMajor * 100 + pe.osMinor, 400);
  EXPECT_LE(pe.subsystemMajor * 100 + pe.subsystemMinor, 400);
  EXPECT_EQ(pe.subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

  std::set<std::string> exports(pe.exports.begin(), pe.exports.end());
  EXPECT_EQ(exports, (std::set<std::string>{"GetPluginInfo", "OpenPlugin", "SetStartupInfo"}));
  EXPECT_EQ(pe.exports.size(), 3u);

  // Only system libraries that both families ship; no compiler runtime.
  std::set<std::string> allowed{"KERNEL32.DLL", "USER32.DLL", "MSVCRT.DLL"};
  for (std::string dll : pe.importedDlls) {
    for (char& c : dll) c = (char)toupper((unsigned char)c);
    EXPECT_TRUE(allowed.count(dll)) << dll;
  }
}

// The version resource, read back as Explorer reads it: the fixed record
// and the string table of the resource's first translation.
TEST(PackageTest, DllCarriesTheProjectsVersion) {
  const std::string dll = PluginFolder() + "\\Vantrel.dll";
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(dll.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(dll.c_str(), 0, size, info.data())) << GetLastError();

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof *fixed);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD high = MAKELONG(VANTREL_VERSION_MINOR, VANTREL_VERSION_MAJOR);
  const DWORD low = MAKELONG(VANTREL_VERSION_TWEAK, VANTREL_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "a debug, patched or pre-release build";

  struct Translation {
    WORD language, codePage;
  }* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  ASSERT_GE(length, sizeof *translation);
  char table[64];
  wsprintfA(table, "\\StringFileInfo\\%04X%04X\\", translation->language, translation->codePage);
  auto value = [&](const char* name) {
    char* text = nullptr;
    UINT chars = 0;
    if (!VerQueryValueA(info.data(), (std::string(table) + name).c_str(), reinterpret_cast<void**>(&text),
                        &chars) || !text)
      return std::string("<missing>");
    return std::string(text, strnlen(text, chars));
  };
  const std::pair<const char*, std::string> expected[] = {
      {"FileDescription", "Vantrel: runs a console command as a text filter in FAR's editor"},
      {"ProductName", "Vantrel"},
      {"FileVersion", VANTREL_VERSION_STRING},
      {"ProductVersion", VANTREL_VERSION_STRING},
      {"InternalName", "Vantrel"},
      {"OriginalFilename", "Vantrel.dll"},
  };
  for (const auto& e : expected) EXPECT_EQ(value(e.first), e.second) << e.first;
  for (const char* name : {"CompanyName", "LegalCopyright"}) {
    EXPECT_NE(value(name), "<missing>") << name;
    EXPECT_NE(value(name), "") << name;
  }
}

// Language and help files are Windows text files, as FAR's own are: every
// line ends with CR LF, the last one too.
TEST(PackageTest, LanguageAndHelpFilesHaveCrLfLineEnds) {
  std::set<std::string> found;
  for (const char* pattern : {"*.lng", "*.hlf"}) {
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA((PluginFolder() + "\\" + pattern).c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) continue;
    do found.insert(fd.cFileName);
    while (FindNextFileA(find, &fd));
    FindClose(find);
  }
  for (const char* name : {"VantrelEng.lng", "VantrelRus.lng", "VantrelEng.hlf", "VantrelRus.hlf"})
    EXPECT_TRUE(found.count(name)) << name << " is not beside the DLL";
  for (const std::string& name : found) {
    const std::string bytes = ReadBytes(PluginFolder() + "\\" + name);
    ASSERT_GE(bytes.size(), 2u) << name;
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << name << ": the last line has no CR LF";
    // Counted, with the first of each kind, so a file with LF ends gives one failure, not hundreds.
    size_t lines = 0, bareLf = 0, loneCr = 0, firstBareLf = 0, firstLoneCr = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n') {
        ++lines;
        if (i == 0 || bytes[i - 1] != '\r') firstBareLf = bareLf++ ? firstBareLf : i;
      } else if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) {
        firstLoneCr = loneCr++ ? firstLoneCr : i;
      }
    }
    EXPECT_EQ(bareLf, 0u) << name << ": LF without CR, the first at byte " << firstBareLf;
    EXPECT_EQ(loneCr, 0u) << name << ": CR without LF, the first at byte " << firstLoneCr;
    EXPECT_GE(lines, 2u) << name;
  }
}

struct LanguageFile {
  std::string lng, hlf, firstLine;
};

class LanguageFileTest : public ::testing::TestWithParam<LanguageFile> {};

std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    std::string line = s.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST_P(LanguageFileTest, MessagesAndHelpTopicsAreAllThere) {
  const LanguageFile& f = GetParam();
  std::string name;
  std::vector<std::string> messages;
  ASSERT_TRUE(farhost::ReadLanguageFile(PluginFolder() + "\\" + f.lng, &name, &messages));
  EXPECT_EQ(SplitLines(ReadBytes(PluginFolder() + "\\" + f.lng))[0], f.firstLine);
  ASSERT_EQ(messages.size(), 22u);
  for (const std::string& m : messages) EXPECT_FALSE(m.empty());
  // The notice's texts and the failure boxes' labels are shown as they stand:
  // no conversions in them, and room left on a 64-byte line for what follows.
  for (int id : {7, 8, 9, 10, 11, 21}) {
    EXPECT_EQ(messages[id].find('%'), std::string::npos) << id;
    EXPECT_LE(messages[id].size(), 40u) << id;
  }
  // The code-page boxes' labels, followed by a number on a 64-byte line.
  for (int id : {17, 18, 19}) {
    EXPECT_EQ(messages[id].find('%'), std::string::npos) << id;
    EXPECT_LE(messages[id].size(), 52u) << id;
  }
  // The too-long box's text is shown as it stands.
  EXPECT_EQ(messages[20].find('%'), std::string::npos);
  // The exit-code line: one integer conversion, and it fits its 39 bytes.
  const std::string& exitCode = messages[6];
  EXPECT_EQ(std::count(exitCode.begin(), exitCode.end(), '%'), 1);
  EXPECT_NE(exitCode.find("%lu"), std::string::npos);
  EXPECT_LE(exitCode.size() - 3 + 10, 39u);

  // The help topics among the messages are names, never translated: a
  // comment line of the file says so, naming them.
  bool warned = false;
  for (const std::string& l : SplitLines(ReadBytes(PluginFolder() + "\\" + f.lng)))
    warned |= l.compare(0, 2, "//") == 0 && l.find('"' + messages[2] + '"') != std::string::npos &&
              l.find('"' + messages[3] + '"') != std::string::npos;
  EXPECT_TRUE(warned) << f.lng << ": no comment names the help topics";
  EXPECT_EQ(messages[2], "Vantrel");
  EXPECT_EQ(messages[3], "Errors");

  std::vector<std::string> help = SplitLines(ReadBytes(PluginFolder() + "\\" + f.hlf));
  ASSERT_GE(help.size(), 2u);
  EXPECT_EQ(help[0], f.firstLine);
  EXPECT_EQ(help[1], ".PluginContents=Vantrel");
  std::set<std::string> topics;
  for (const std::string& l : help)
    if (!l.empty() && l[0] == '@') topics.insert(l.substr(1));
  // The dialog's topic, the error box's (message 3) and the failure report's (message 2).
  // And the code-page boxes' topic.
  for (const std::string& topic :
       {std::string("Contents"), messages[3], messages[2], std::string("CodePages")})
    EXPECT_TRUE(topics.count(topic)) << topic;
  // Every link points at a topic of the file.
  for (const std::string& l : help)
    for (size_t p = l.find("~@"); p != std::string::npos; p = l.find("~@", p + 2)) {
      size_t end = l.find('@', p + 2);
      ASSERT_NE(end, std::string::npos) << l;
      EXPECT_TRUE(topics.count(l.substr(p + 2, end - p - 2))) << l;
    }
}

// Both help files hold the same topics in the same order, each with a title:
// the two languages say the same things.
TEST(PackageTest, HelpFilesHoldTheSameTopics) {
  auto topics = [](const std::string& name) {
    std::vector<std::string> list;
    std::vector<std::string> lines = SplitLines(ReadBytes(PluginFolder() + "\\" + name));
    for (size_t i = 0; i < lines.size(); ++i)
      if (!lines[i].empty() && lines[i][0] == '@') {
        list.push_back(lines[i].substr(1));
        EXPECT_TRUE(i + 1 < lines.size() && !lines[i + 1].empty() && lines[i + 1][0] == '$')
            << name << ": topic " << lines[i] << " has no title";
      }
    return list;
  };
  std::vector<std::string> english = topics("VantrelEng.hlf");
  EXPECT_GE(english.size(), 4u);
  EXPECT_EQ(topics("VantrelRus.hlf"), english);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, LanguageFileTest,
    ::testing::Values(LanguageFile{"VantrelEng.lng", "VantrelEng.hlf", ".Language=English,English"},
                      // "Russian (Русский)" in code page 866
                      LanguageFile{"VantrelRus.lng", "VantrelRus.hlf",
                                   ".Language=Russian,Russian (\x90\xe3\xe1\xe1\xaa\xa8\xa9)"}),
    [](const auto& info) { return info.param.lng.substr(7, 3); });

}  // namespace
}  // namespace vtest
