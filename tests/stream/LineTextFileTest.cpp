#include <gtest/gtest.h>

#include <cstdint>

#include "stream/FileSystem.h"
#include "stream/LineTextFile.h"
#include "support/TestSupport.h"

namespace quorvel {
namespace {

TEST(LineTextWriter, writes_whole_blocks_while_open_and_the_rest_at_close) {
  test::TTempDir dir;
  const auto file = dir / "f";
  TLineTextWriter writer(test::ToText(file));
  EXPECT_EQ(test::fs::file_size(file), 0u) << "creating replaces the old file at once";
  std::size_t total = 0;
  // Lines of 48 bytes with CR LF: the file grows only when 128-byte blocks fill up.
  for (int i = 0; i < 20; ++i) {
    writer.WriteLine(TText(46, u'a' + i % 26));
    total += 48;
    EXPECT_EQ(test::fs::file_size(file), total / kTextBlockSize * kTextBlockSize) << "after line " << i + 1;
  }
  writer.Close();
  EXPECT_EQ(test::fs::file_size(file), total);
  const std::string bytes = test::ReadBytes(file);
  EXPECT_EQ(bytes.substr(0, 48), std::string(46, 'a') + "\r\n");
  EXPECT_EQ(bytes.substr(total - 48), std::string(46, 't') + "\r\n");
}

TEST(LineTextWriter, empty_lines_are_line_ends_alone_and_a_long_line_has_no_limit) {
  test::TTempDir dir;
  const auto file = dir / "f";
  const TText lines[] = {u"", TText(100000, u'z'), u""};
  WriteLineTextFile(test::ToText(file), lines);
  EXPECT_EQ(test::ReadBytes(file), "\r\n" + std::string(100000, 'z') + "\r\n\r\n");
}

TEST(AnsiCodePage, narrows_with_the_default_character_and_never_a_look_alike) {
  const struct {
    TText text;
    std::string bytes;
  } cases[] = {
      {u"plain ASCII \t~", "plain ASCII \t~"},
      {u"caf\u00e9 \u00a0\u00ff", "caf\xe9 \xa0\xff"},
      {u"\u20ac\u201c\u201d\u2026", "\x80\x93\x94\x85"},  // Windows-1252's own characters
      {u"\uff3c\uff02\u2215\u2044\u0100\u0131\u2033", "???????"},  // look-alikes of \ " / A i "
      {u"\u4e2d\u6587", "??"},
      {u"\u0081\u008d\u008f\u0090\u009d", "\x81\x8d\x8f\x90\x9d"},  // undefined in the table: passed through
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToAnsi(c.text), c.bytes) << test::Printable(c.text);
  }
  EXPECT_EQ(FromAnsi("caf\xe9\x80\x81\x93"), u"caf\u00e9\u20ac\u0081\u201c");
}

// The same digest on every backend proves that the native stand-in writes exactly the
// bytes the Windows build writes, for every UTF-16 unit and every byte.
TEST(AnsiCodePage, converts_every_unit_and_byte_as_the_windows_build_does) {
  std::uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](std::string_view bytes) {
    for (unsigned char b : bytes) hash = (hash ^ b) * 1099511628211ull;
    hash = (hash ^ 0xFF) * 1099511628211ull;
  };
  for (unsigned u = 1; u < 0x10000; ++u) mix(ToAnsi(TText(1, static_cast<char16_t>(u))));
  mix(ToAnsi(u"\U0001F600"));  // a surrogate pair
  for (unsigned b = 0; b < 256; ++b) {
    const TText text = FromAnsi(std::string(1, static_cast<char>(b)));
    mix(std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
  }
  EXPECT_EQ(hash, 0x603e220239d8dea2u) << std::hex << hash;
}

}  // namespace
}  // namespace quorvel
