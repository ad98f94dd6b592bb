// The line reader against a model of its contract, on random data: the
// lines the module puts into the text (file mode, through the merge in
// insert mode) and into the failure report (pipe mode) must be the model's,
// whatever sizes the system's reads come in.
//
// The model is the contract itself, kept as plain as it can be: the data is
// cut at every break (CR LF, LF, CR alone) and at every NUL byte, each of
// which ends the line before it; one at the very end of the data starts no
// further line. So a NUL right after a break of any kind ends an empty line.
// How large the system's reads are must make no difference.
//
// Seeded and repeatable: VANTREL_SEED picks the seed (a fixed one by
// default); a failing case names its seed, its number and its data.
#include <cstdlib>
#include <random>
#include <sstream>

#include "module_fixture.h"

namespace vtest {
namespace {

class ModelReader {
 public:
  explicit ModelReader(const std::string& data) : data_(data) {}

  std::vector<std::string> AllLines() const {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < data_.size(); i++) {
      char c = data_[i];
      if (c != '\r' && c != '\n' && c != '\0') {
        line += c;
        continue;
      }
      if (c == '\r' && i + 1 < data_.size() && data_[i + 1] == '\n') i++;
      lines.push_back(line);
      line.clear();
    }
    if (!data_.empty() && !line.empty()) lines.push_back(line);
    return lines;
  }

 private:
  const std::string& data_;
};

// ---- the module, with its reads cut short

void* g_prevReadFile;
DWORD g_readCap;  // 0: reads as asked

BOOL WINAPI CappedReadFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED ov) {
  if (g_readCap && size > g_readCap) size = g_readCap;
  return reinterpret_cast<decltype(&ReadFile)>(g_prevReadFile)(h, buffer, size, got, ov);
}

// ---- random data

unsigned Seed() {
  const char* value = getenv("VANTREL_SEED");
  return value && *value ? (unsigned)strtoul(value, nullptr, 0) : 20240611u;
}

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  size_t Below(size_t n) { return n ? random_() % n : 0; }

  // Bytes weighted towards what the reader treats specially.
  char Byte(bool nul) {
    size_t r = Below(100);
    if (r < 14) return '\r';
    if (r < 28) return '\n';
    if (nul && r < 38) return '\0';
    if (r < 55) return (char)(0x80 + Below(0x80));
    if (r < 65) return (char)(0x01 + Below(0x1F));
    return (char)('a' + Below(26));
  }

  std::string Data(bool nul) {
    size_t shape = Below(20);
    std::string s;
    if (shape < 12) {  // short, dense with breaks
      size_t n = Below(65);
      for (size_t i = 0; i < n; i++) s += Byte(nul);
    } else if (shape < 18) {  // around a buffer boundary, few breaks
      static const size_t edges[] = {1021, 1022, 1023, 1024, 2045, 2046, 2047, 3070, 4094};
      size_t n = edges[Below(9)] + Below(7) - 3;
      s.assign(n, 'x');
      for (size_t k = Below(4); k > 0; k--) s[Below(n)] = Byte(nul);
      for (size_t k = Below(3); k > 0; k--) s[n - 1 - Below(4)] = Byte(nul);
    } else {  // long lines, past the sizes the reader handles specially
      size_t n = 60000 + Below(90000);
      s.assign(n, 'y');
      for (size_t k = Below(4); k > 0; k--) s[Below(n)] = Byte(nul);
    }
    return s;
  }

  // Tiny reads only for data of a few kilobytes: the model scans all it
  // holds after every read.
  DWORD Cap(size_t dataSize) {
    static const DWORD caps[] = {0, 0, 0, 1000, 1023, 1024, 4096, 1, 2, 3, 7, 64};
    return caps[Below(dataSize > 5000 ? 7 : sizeof caps / sizeof caps[0])];
  }

 private:
  std::mt19937 random_;
};

std::string Escaped(const std::string& data) {
  std::ostringstream out;
  size_t shown = std::min<size_t>(data.size(), 200);
  for (size_t i = 0; i < shown; i++) {
    unsigned char c = data[i];
    if (c >= 0x20 && c < 0x7F && c != '\\')
      out << c;
    else
      out << "\\x" << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
  }
  if (shown < data.size()) out << "...(" << data.size() << " bytes)";
  return out.str();
}

class ReaderModelTest : public ModuleTest {
 protected:
  // The NT family here says the processor has SSE2, and the scans take
  // sixteen bytes at a time; the 9x family cannot say, and they take the
  // plain path.
  Family family = Family::NT;
  std::string dataPath;

  void SetUp() override {
    LoadModule(family);
    g_readCap = 0;
    g_prevReadFile = farhost::PatchImport(host.module(), "KERNEL32.dll", "ReadFile",
                                          reinterpret_cast<void*>(&CappedReadFile));
    ASSERT_NE(g_prevReadFile, nullptr);
    host.editor.record = false;
    dataPath = ScratchFile("reader");
  }
  void TearDown() override {
    g_readCap = 0;
    ModuleTest::TearDown();
    DeleteFileA(dataPath.c_str());
  }

  void WriteData(const std::string& data) {
    std::ofstream out(dataPath, std::ios::binary | std::ios::trunc);
    out.write(data.data(), (std::streamsize)data.size());
  }

  // The data as the command's output: the lines land between the two
  // lines of the text.
  std::vector<std::string> FileModeLines(const std::string& data) {
    WriteData(data);
    host.editor.SetTextFromString("top\r\nbottom");
    host.editor.curLine = 1;
    host.messages.clear();
    RunBounded(Vfilter("file \"" + dataPath + "\""), 60000);
    std::vector<std::string> lines = LineTexts();
    EXPECT_TRUE(host.messages.empty());
    EXPECT_GE(lines.size(), 2u);
    if (lines.size() < 2 || lines.front() != "top" || lines.back() != "bottom") return {"?"};
    return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
  }

  // The data as the command's error output: the lines between the blank
  // line and the button of the failure report.
  std::vector<std::string> PipeModeLines(const std::string& data, bool* dots) {
    WriteData(data);
    host.editor.SetTextFromString("text");
    host.messages.clear();
    RunBounded(Vfilter("efile \"" + dataPath + "\" exit 1"), 60000);
    if (host.messages.size() != 1) return {"?"};
    std::vector<std::string> items = host.messages[0].items;
    EXPECT_FALSE(host.messages[0].nullItem);
    if (items.size() < 4 || items[1] != "Exit code: 1") return {"?"};
    std::vector<std::string> lines(items.begin() + 3, items.end() - 1);
    *dots = items.size() == 13 && lines.back() == ". . . . . . . . .";
    if (*dots) lines.pop_back();
    return lines;
  }

  // Runs `cases` random cases; stops reporting after a few failures.
  void Sweep(bool pipe, bool nul, int cases) {
    unsigned seed = Seed() + (pipe ? 2 : 0) + (nul ? 1 : 0);
    Generator random(seed);
    int failures = 0;
    for (int i = 0; i < cases && failures < 5; i++) {
      std::string data = random.Data(nul);
      DWORD cap = random.Cap(data.size());
      std::ostringstream trace;
      trace << "seed " << seed << " (VANTREL_SEED " << Seed() << "), case " << i << ", reads of "
            << (cap ? std::to_string(cap) : std::string("any size")) << ", data \""
            << Escaped(data) << "\"";
      SCOPED_TRACE(trace.str());
      std::vector<std::string> model = ModelReader(data).AllLines();
      g_readCap = cap;
      if (!pipe) {
        std::vector<std::string> got = FileModeLines(data);
        g_readCap = 0;
        if (got != model) {
          failures++;
          EXPECT_EQ(Brief(got), Brief(model));
        }
        continue;
      }
      bool dots = false;
      std::vector<std::string> got = PipeModeLines(data, &dots);
      g_readCap = 0;
      // The report shows the first eight lines, each cut to 64 KB, and the
      // dots for a ninth and more.
      std::vector<std::string> shown(model.begin(),
                                     model.begin() + std::min<size_t>(model.size(), 8));
      for (std::string& line : shown)
        if (line.size() > 65536) line.resize(65536);
      if (!nul) {
        if (got != shown || dots != (model.size() > 8)) {
          failures++;
          EXPECT_EQ(Brief(got), Brief(shown));
          EXPECT_EQ(dots, model.size() > 8);
        }
      } else {
        // NUL bytes make more lines than the report's copy may have room
        // for: what it shows is the model's lines from the first on.
        bool prefix =
            got.size() <= shown.size() && std::equal(got.begin(), got.end(), shown.begin());
        if (!prefix) {
          failures++;
          EXPECT_EQ(Brief(got), Brief(shown));
        }
      }
    }
  }
};

// The model against the reader's own table of edge cases, so that a fault
// in the model shows as such and not as one in the module.
TEST(ReaderModel, AgreesWithTheEdgeTable) {
  struct Row {
    std::string data;
    std::vector<std::string> lines;
  } rows[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\n", {"a"}},
      {"x\r\ny\r\n", {"x", "y"}},
      {"x\r\n\r\n", {"x", ""}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"a\r\nb", {"a", "b"}},
      {"a\r", {"a"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\r", {"a", ""}},
      {"\r", {""}},
      {"\r\r\n", {"", ""}},
      {std::string("a\0b", 3), {"a", "b"}},
      {std::string("a\0b\n", 4), {"a", "b"}},
      {std::string("a\0b\nc\n", 6), {"a", "b", "c"}},
      {std::string("a\0\nb\n", 5), {"a", "", "b"}},
      {std::string("a\0\0\nb", 5), {"a", "", "", "b"}},
      {std::string("a\0\r\nb", 5), {"a", "", "b"}},
      // A NUL right after a break of each kind ends an empty line.
      {std::string("a\r\n\0b\r\n", 7), {"a", "", "b"}},
      {std::string("a\n\0b\n", 5), {"a", "", "b"}},
      {std::string("a\r\0b\r\n", 6), {"a", "", "b"}},
      {std::string("a\n\0", 3), {"a", ""}},
      {std::string("a\0", 2), {"a"}},
      {std::string("\0", 1), {""}},
      {std::string(1023, 'x') + "\r\nz", {std::string(1023, 'x'), "z"}},
      {std::string(1022, 'x') + "\n", {std::string(1022, 'x')}},
      {std::string(3000, 'x') + "\ny\n", {std::string(3000, 'x'), "y"}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(ModelReader(r.data).AllLines(), r.lines) << "data \"" << Escaped(r.data) << "\"";
}

// A NUL right after a break starts the next line alike for every kind of
// break, in the text and in the box.
TEST_F(ReaderModelTest, NulAfterEachKindOfBreakEndsAnEmptyLine) {
  const std::vector<std::string> expected = {"a", "", "b"};
  for (const std::string& data : {std::string("a\r\n\0b\r\n", 7), std::string("a\n\0b\n", 5),
                                  std::string("a\r\0b\r\n", 6)}) {
    SCOPED_TRACE(Escaped(data));
    EXPECT_EQ(FileModeLines(data), expected);
    bool dots = false;
    EXPECT_EQ(PipeModeLines(data, &dots), expected);
    EXPECT_FALSE(dots);
  }
}

TEST_F(ReaderModelTest, FileModeWithoutNulBytes) { Sweep(false, false, 200); }

TEST_F(ReaderModelTest, FileModeWithNulBytes) { Sweep(false, true, 100); }

class PlainScanReaderModelTest : public ReaderModelTest {
 protected:
  void SetUp() override {
    family = Family::Win9x;
    ReaderModelTest::SetUp();
  }
};

TEST_F(PlainScanReaderModelTest, FileModeWithoutNulBytes) { Sweep(false, false, 100); }

TEST_F(PlainScanReaderModelTest, FileModeWithNulBytes) { Sweep(false, true, 50); }

TEST_F(ReaderModelTest, PipeModeWithoutNulBytes) { Sweep(true, false, 100); }

TEST_F(ReaderModelTest, PipeModeWithNulBytes) { Sweep(true, true, 60); }

}  // namespace
}  // namespace vtest
