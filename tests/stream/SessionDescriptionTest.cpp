/*
 * Checks the session description from its lines of text to the bytes on disk. The first two tests
 * only compare what BuildSdpLines and SdpFilePath return, while the fixture's tests run
 * CreateSdpFile in a temporary directory made current and compare the returned path with the file
 * found there. Example and kExampleFile are the input and output of one worked case, so a change
 * to one needs the same change in the other.
 */
#include <gtest/gtest.h>

#include "stream/FileSystem.h"
#include "stream/SessionDescription.h"
#include "support/TestSupport.h"

namespace quorvel {
namespace {

using test::Printable;

TStreamSettings Example(TCodec codec = TCodec::H265) { return {u"192.0.2.10", u"mux1", u"5004", u"96", codec}; }

const char kExampleFile[] =
    "v=0\r\n"
    "o=- 0 0 IN IP4 192.0.2.10\r\n"
    "s=mux1\r\n"
    "c=IN IP4 192.0.2.10\r\n"
    "t=0 0\r\n"
    "a=tool:libavformat 58.29.100\r\n"
    "m=video 5004 RTP/AVP 96\r\n"
    "a=rtpmap:96 H265/90000\r\n"
    "a=fmtp:96 profile-space=0;profile-id=1;tier-flag=0;level-id=0\r\n";

TEST(BuildSdpLines, gives_the_nine_lines_with_fields_exactly_as_typed) {
  // The leading space belongs to this constant, so the payload type stands directly before it:
  // "96" gives one space in the fmtp line, and "96 " gives two.
  const TText fmtp = u" profile-space=0;profile-id=1;tier-flag=0;level-id=0";
  const struct {
    const char* name;
    TStreamSettings settings;
    TSdpLines lines;
  } cases[] = {
      {"worked example, H.265", Example(TCodec::H265),
       {u"v=0", u"o=- 0 0 IN IP4 192.0.2.10", u"s=mux1", u"c=IN IP4 192.0.2.10", u"t=0 0",
        u"a=tool:libavformat 58.29.100", u"m=video 5004 RTP/AVP 96", u"a=rtpmap:96 H265/90000", u"a=fmtp:96" + fmtp}},
      {"H.264 changes only the rtpmap suffix", Example(TCodec::H264),
       {u"v=0", u"o=- 0 0 IN IP4 192.0.2.10", u"s=mux1", u"c=IN IP4 192.0.2.10", u"t=0 0",
        u"a=tool:libavformat 58.29.100", u"m=video 5004 RTP/AVP 96", u"a=rtpmap:96 H264/90000", u"a=fmtp:96" + fmtp}},
      {"empty fields", {u"", u"", u"", u"", TCodec::H264},
       {u"v=0", u"o=- 0 0 IN IP4 ", u"s=", u"c=IN IP4 ", u"t=0 0", u"a=tool:libavformat 58.29.100",
        u"m=video  RTP/AVP ", u"a=rtpmap: H264/90000", u"a=fmtp:" + fmtp}},
      {"surrounding spaces kept", {u" 10.0.0.1 ", u" cam ", u" 5004", u"96 ", TCodec::H265},
       {u"v=0", u"o=- 0 0 IN IP4  10.0.0.1 ", u"s= cam ", u"c=IN IP4  10.0.0.1 ", u"t=0 0",
        u"a=tool:libavformat 58.29.100", u"m=video  5004 RTP/AVP 96 ", u"a=rtpmap:96  H265/90000",
        u"a=fmtp:96 " + fmtp}},
      {"port and payload type not numbers", {u"host", u"x", u"port", u"pt", TCodec::H265},
       {u"v=0", u"o=- 0 0 IN IP4 host", u"s=x", u"c=IN IP4 host", u"t=0 0", u"a=tool:libavformat 58.29.100",
        u"m=video port RTP/AVP pt", u"a=rtpmap:pt H265/90000", u"a=fmtp:pt" + fmtp}},
      {"non-ANSI text kept in the lines", {u"1.2.3.4", u"caf\u00e9\u4e2d", u"1", u"2", TCodec::H265},
       {u"v=0", u"o=- 0 0 IN IP4 1.2.3.4", u"s=caf\u00e9\u4e2d", u"c=IN IP4 1.2.3.4", u"t=0 0",
        u"a=tool:libavformat 58.29.100", u"m=video 1 RTP/AVP 2", u"a=rtpmap:2 H265/90000", u"a=fmtp:2" + fmtp}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TSdpLines lines = BuildSdpLines(c.settings);
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i], c.lines[i]) << "lin" << i + 1 << ": " << Printable(lines[i]);
  }
}

// The name is joined as it stands: an empty one still gets the extension, and a backslash inside
// it is kept.
TEST(SdpFilePath, appends_separator_name_and_extension) {
  const TText sep(1, kPathSeparator);
  EXPECT_EQ(SdpFilePath(u"D", u"mux1"), u"D" + sep + u"mux1.sdp");
  EXPECT_EQ(SdpFilePath(u"D", u""), u"D" + sep + u".sdp");
  EXPECT_EQ(SdpFilePath(u"D", u"sub\\cam"), u"D" + sep + u"sub\\cam.sdp");
}

// The underscore keeps the fixture from hiding the function CreateSdpFile, which the tests call by
// its plain name.
class CreateSdpFile_ : public testing::Test {
 protected:
  test::TTempDir dir;
  // Declared after dir because it is built from it; it is also destroyed first, so the process has
  // left the directory before that is removed.
  test::TCurrentDirectory cd{dir.Path()};
};

TEST_F(CreateSdpFile_, writes_the_worked_example_byte_exact_replacing_a_longer_file) {
  // The old file is much longer than the new content, so bytes left over from it would show in the
  // comparison.
  test::WriteBytes(dir / "mux1.sdp", std::string(4096, 'x'));
  const TText path = CreateSdpFile(Example());
  EXPECT_EQ(path, test::ToText(dir.Path()) + kPathSeparator + u"mux1.sdp");
  EXPECT_EQ(test::ReadBytes(dir / "mux1.sdp"), kExampleFile);
}

TEST_F(CreateSdpFile_, asks_for_the_current_directory_afresh_each_time) {
  test::TTempDir other;
  // This first call runs in the fixture's directory, so a directory remembered from it would send
  // cam2.sdp to the wrong place.
  CreateSdpFile(Example());
  {
    test::TCurrentDirectory cd2(other.Path());
    const TText path = CreateSdpFile({u"1.1.1.1", u"cam2", u"1", u"2", TCodec::H264});
    EXPECT_EQ(path, test::ToText(other.Path()) + kPathSeparator + u"cam2.sdp");
  }
  EXPECT_TRUE(test::fs::exists(other / "cam2.sdp"));
  EXPECT_FALSE(test::fs::exists(dir / "cam2.sdp"));
  EXPECT_EQ(test::ReadBytes(dir / "mux1.sdp"), kExampleFile) << "a different name leaves the earlier file alone";
}

TEST_F(CreateSdpFile_, names_the_file_after_the_stream_as_typed) {
  const TText subName = TText(u"sub") + kPathSeparator + u"cam";
  // The subdirectory must exist beforehand, because CreateSdpFile reports a missing one as an
  // error.
  test::fs::create_directory(dir / "sub");
  const struct {
    TText name;
    test::fs::path file;
  } cases[] = {
      {u"", ".sdp"},
      {subName, test::fs::path("sub") / "cam.sdp"},
      {u"caf\u00e9 \u4e2d\u6587", test::ToPath(u"caf\u00e9 \u4e2d\u6587.sdp")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.name));
    TStreamSettings s = Example();
    s.SNAME = c.name;
    EXPECT_EQ(CreateSdpFile(s), test::ToText(dir / c.file));
    const std::string bytes = test::ReadBytes(dir / c.file);
    // The file name keeps every character; the content is narrowed to the code page.
    EXPECT_NE(bytes.find("\r\ns=" + ToAnsi(c.name) + "\r\n"), std::string::npos);
  }
  // The loop above takes its expected bytes from ToAnsi itself, so this case spells them out:
  // U+00E9 becomes the byte E9, and U+4E2D, which the code page lacks, becomes a question mark.
  TStreamSettings s = Example();
  s.SNAME = u"caf\u00e9\u4e2d";
  CreateSdpFile(s);
  EXPECT_NE(test::ReadBytes(dir / test::ToPath(u"caf\u00e9\u4e2d.sdp")).find("\r\ns=caf\xe9?\r\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
