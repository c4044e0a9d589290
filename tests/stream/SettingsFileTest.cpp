/*
 * Checks saving and loading of the settings file called ini in the current directory, including
 * how both fail. Most tests write raw bytes or call SaveSettings, then compare the values that
 * Load collects from the LoadSettings callback. A present file yields five values however few
 * lines it has, and an absent one yields none. Checks that need enforced permissions stand at the
 * end of their test, since a skip leaves the rest of it unrun.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "stream/FileSystem.h"
#include "stream/SettingsFile.h"
#include "support/TestSupport.h"

namespace quorvel {
namespace {

namespace fs = test::fs;
using TValues = std::vector<TText>;

class SettingsFile : public testing::Test {
 protected:
  test::TTempDir dir;
  test::TCurrentDirectory cd{dir.Path()};

  // The values in the order the sink received them, each with its slot checked.
  TValues Load(bool expectPresent = true) {
    TValues values;
    const bool present = LoadSettings([&](TSettingsValue which, const TText& value) {
      // The slot number must equal the count of values received so far, so a skipped, repeated or
      // reordered slot fails here.
      EXPECT_EQ(static_cast<std::size_t>(which), values.size());
      values.push_back(value);
    });
    // An exception from LoadSettings leaves Load before this check, which lets EXPECT_IO_ERROR
    // wrap a call to Load.
    EXPECT_EQ(present, expectPresent);
    return values;
  }
  std::string Host(const fs::path& p) const { return "'" + test::HostPath(p) + "'"; }
  // Takes all rights from a probe file and tries to read it. If the read still works, because the
  // user bypasses permissions or no host shell ran the chmod, the result is false and the caller
  // skips.
  bool PermissionsEnforced() {
    test::WriteBytes(dir / "probe", "x");
    test::RunHost("chmod 000 " + Host(dir / "probe"));
    const bool readable = std::ifstream(dir / "probe").good();
    test::RunHost("chmod 644 " + Host(dir / "probe"));
    fs::remove(dir / "probe");
    return !readable;
  }
};

TEST_F(SettingsFile, path_is_the_directory_and_ini) {
  EXPECT_EQ(SettingsFilePath(u"D"), TText(u"D") + kPathSeparator + u"ini");
}

TEST_F(SettingsFile, save_writes_five_lines_and_load_gives_them_back) {
  SaveSettings({u"192.0.2.10", u"mux1", u"5004", u"96", TCodec::H265});
  EXPECT_EQ(test::ReadBytes(dir / "ini"), "192.0.2.10\r\nmux1\r\n5004\r\n96\r\nH265\r\n");
  const struct {
    const char* name;
    TStreamSettings saved;
    TValues loaded;
  } cases[] = {
      {"empty values", {u"", u"", u"", u"", TCodec::H264}, {u"", u"", u"", u"", u"H264"}},
      {"spaces and tabs", {u" a ", u"\tb\t", u"  ", u"9 6", TCodec::H265}, {u" a ", u"\tb\t", u"  ", u"9 6", u"H265"}},
      {"non-ANSI text comes back as ?", {u"caf\u00e9", u"\u4e2d\u6587", u"\u20ac", u"\uff3c", TCodec::H264},
       {u"caf\u00e9", u"??", u"\u20ac", u"?", u"H264"}},
      {"a value of 1 MiB", {TText(1 << 20, u'x'), u"n", u"1", u"2", TCodec::H265},
       {TText(1 << 20, u'x'), u"n", u"1", u"2", u"H265"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveSettings(c.saved);
    EXPECT_EQ(Load(), c.loaded);
  }
}

// Ctrl-Z ends a value but not the file: in "a", LF, Ctrl-Z, LF, "b" it closes an empty second
// value, the LF after it closes an empty third, and "b" is the fourth. A CR is dropped wherever it
// stands, and missing lines become empty values.
TEST_F(SettingsFile, reader_follows_the_reading_rules) {
  // Some literals below are split in two because a hex escape takes in every hex digit that
  // follows, so "\x1acd" would not be Ctrl-Z and "cd".
  const struct {
    const char* name;
    std::string bytes;
    TValues values;
  } cases[] = {
      {"LF only", "a\nb\nc\nd\nH264\n", {u"a", u"b", u"c", u"d", u"H264"}},
      {"CR LF", "a\r\nb\r\nc\r\nd\r\nH265\r\n", {u"a", u"b", u"c", u"d", u"H265"}},
      {"lone CR is dropped: one single value", "a\rb\rc\rd\rH264\r", {u"abcdH264", u"", u"", u"", u""}},
      {"CR CR LF", "a\r\r\nb", {u"a", u"b", u"", u"", u""}},
      {"Ctrl-Z mid-line ends a value", "ab\x1a" "cd\ne\n", {u"ab", u"cd", u"e", u"", u""}},
      {"Ctrl-Z at line start", "a\n\x1a\nb\n", {u"a", u"", u"", u"b", u""}},
      {"BOM is part of the first value", "\xef\xbb\xbf" "a\nb\n", {u"\u00ef\u00bb\u00bf" u"a", u"b", u"", u"", u""}},
      {"fewer than five lines", "a\nb\n", {u"a", u"b", u"", u"", u""}},
      {"no line end at the end", "a\nb", {u"a", u"b", u"", u"", u""}},
      {"empty file", "", {u"", u"", u"", u"", u""}},
      {"fifth line h264", "a\nb\nc\nd\nh264\n", {u"a", u"b", u"c", u"d", u"h264"}},
      {"fifth line with a space before", "a\nb\nc\nd\n H264\n", {u"a", u"b", u"c", u"d", u" H264"}},
      {"fifth line with a space after", "a\nb\nc\nd\nH264 \n", {u"a", u"b", u"c", u"d", u"H264 "}},
      {"extra lines after the fifth", "a\nb\nc\nd\nH265\nmore\nlines\n", {u"a", u"b", u"c", u"d", u"H265"}},
      {"tabs and spaces kept", " \ta \t\n", {u" \ta \t", u"", u"", u"", u""}},
      {"bytes in the code page", "caf\xe9\n\x80\n", {u"caf\u00e9", u"\u20ac", u"", u"", u""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteBytes(dir / "ini", c.bytes);
    EXPECT_EQ(Load(), c.values);
  }
}

// Loading passes the fifth line on as plain text, even "h264" or " H264"; only this conversion
// decides whether it names a codec.
TEST_F(SettingsFile, codec_name_chooses_only_when_exact) {
  EXPECT_EQ(CodecFromName(u"H264"), TCodec::H264);
  EXPECT_EQ(CodecFromName(u"H265"), TCodec::H265);
  for (TText other : {u"", u"h264", u" H264", u"H264 ", u"H265\t", u"H.264", u"265"})
    EXPECT_EQ(CodecFromName(other), std::nullopt) << test::Printable(other);
  EXPECT_EQ(CodecName(TCodec::H264), u"H264");
  EXPECT_EQ(CodecName(TCodec::H265), u"H265");
}

TEST_F(SettingsFile, absent_file_is_skipped_silently) {
  EXPECT_TRUE(Load(false).empty()) << "no file";
  fs::create_directory(dir / "ini");
  EXPECT_TRUE(Load(false).empty()) << "a directory named ini";
  fs::remove(dir / "ini");
  // Links are made on the host: Wine cannot make them, but sees those of Linux.
  auto link = [&](const char* target) {
    // The old entry is removed first, because ln fails on an existing name and would put the new
    // link inside a directory that ini points to. Without a host shell the result is nullopt,
    // which is not equal to 0, so the caller skips.
    return test::RunHost("rm -f " + Host(dir / "ini") + "; ln -s " + Host(dir / target) + " " + Host(dir / "ini")) == 0;
  };
  if (!link("missing")) GTEST_SKIP() << "no symbolic links here";
  EXPECT_TRUE(Load(false).empty()) << "a dangling link";
  fs::create_directory(dir / "target-dir");
  link("target-dir");
  EXPECT_TRUE(Load(false).empty()) << "a link to a directory";
  test::WriteBytes(dir / "target", "a\nb\n");
  link("target");
  EXPECT_EQ(Load(), (TValues{u"a", u"b", u"", u"", u""})) << "a link to a file";
}

TEST_F(SettingsFile, present_file_that_cannot_be_opened_is_reported) {
  test::WriteBytes(dir / "ini", "a\nb\n");
  {
    test::THeldFile writer(dir / "ini", test::THold::Writing);
    EXPECT_IO_ERROR(Load(), kErrorSharingViolation);
  }
  EXPECT_EQ(Load().size(), 5u) << "works again once the writer is gone";
  if (!PermissionsEnforced()) GTEST_SKIP() << "file permissions are not enforced for this user";
  // The rights are not given back here, since the destructor of TTempDir restores them before it
  // deletes.
  test::RunHost("chmod 000 " + Host(dir / "ini"));
  EXPECT_IO_ERROR(Load(), kErrorAccessDenied);
}

TEST_F(SettingsFile, save_over_a_directory_or_read_only_file_is_access_denied) {
  const TStreamSettings s{u"1", u"2", u"3", u"4", TCodec::H264};
  fs::create_directory(dir / "ini");
  EXPECT_IO_ERROR(SaveSettings(s), kErrorAccessDenied);
  fs::remove(dir / "ini");
  if (!PermissionsEnforced()) GTEST_SKIP() << "file permissions are not enforced for this user";
  test::WriteBytes(dir / "ini", "old\r\n");
  test::RunHost("chmod 444 " + Host(dir / "ini"));
  EXPECT_IO_ERROR(SaveSettings(s), kErrorAccessDenied);
  // The refused save must fail before it empties the file, so the old bytes are still there.
  EXPECT_EQ(test::ReadBytes(dir / "ini"), "old\r\n");
  test::RunHost("chmod 644 " + Host(dir / "ini"));
  SaveSettings(s);
  EXPECT_EQ(test::ReadBytes(dir / "ini"), "1\r\n2\r\n3\r\n4\r\nH264\r\n");
}

}  // namespace
}  // namespace quorvel
