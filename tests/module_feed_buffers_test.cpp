// A feed far larger than one gathering buffer reaches the command byte for
// byte: the host's thread gathers into one buffer while the writer writes
// the other, and a line too large to gather goes straight from the editor.
#include "module_fixture.h"

namespace vtest {
namespace {

struct BufferCase {
  const char* name;
  const char* verbs;  // vfilter verbs before record: how the command reads
};

using FeedBuffersTest = CaseFamilyTest<BufferCase>;

TEST_P(FeedBuffersTest, EveryByteArrivesInOrder) {
  const BufferCase& c = std::get<0>(GetParam());
  // Lines of changing lengths and Cyrillic text ("строка" in code page 866),
  // about 2 MB in all, with a 300 KB line in the middle.
  const std::string word = "\xE1\xE2\xE0\xAE\xAA\xA0";
  std::string text, fed;
  const int lines = 30000;
  for (int i = 0; i < lines; i++) {
    std::string line = i == lines / 2 ? std::string(300 * 1024, 'L')
                                      : word + " " + std::to_string(i) +
                                            std::string(i % 97, static_cast<char>('a' + i % 26));
    text += line + "\r\n";
    fed += line + "\r\n";
  }
  text += "after";
  host.editor.record = false;
  host.editor.SetTextFromString(text);
  host.editor.MarkStream(0, 0, lines, 0);
  std::string recorded = ScratchFile("buffers");

  RunBounded(Vfilter(std::string(c.verbs) + "record \"" + recorded + "\" print done"), 120000);

  EXPECT_TRUE(host.messages.empty());
  std::string got = ReadBytes(recorded);
  ASSERT_EQ(got.size(), fed.size());
  EXPECT_TRUE(got == fed) << "first difference at byte "
                          << std::mismatch(got.begin(), got.end(), fed.begin()).first - got.begin();
  EXPECT_EQ(host.editor.Joined(), "done\r\nafter");
  DeleteFileA(recorded.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Readers, FeedBuffersTest,
    ::testing::Combine(::testing::Values(BufferCase{"ReadsAtOnce", ""},
                                         BufferCase{"ReadsLate", "sleep 300 "}),
                       ::testing::Values(Family::NT, Family::Win9x)),
    CaseFamilyName());

}  // namespace
}  // namespace vtest
