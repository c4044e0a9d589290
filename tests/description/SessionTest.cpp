/*
 * Parses session descriptions from text and checks what lands in each media section, at session
 * level or among the unread lines. One test reads a deliberately untidy text through ReadSession
 * and queries the result, including lookups that fall back from a section to the session. The
 * other builds a TMedia by hand, writes it with MediaLines, reads those lines back and writes them
 * again, so reader and writer must agree.
 */
#include "description/Session.h"

#include <gtest/gtest.h>

namespace quorvel::inspect {
namespace {

// What other tools write, read once: every section of any kind with its own lines, and
// what the reader does not know kept beside them.
TEST(Session, reads_every_section_with_its_own_lines_and_keeps_what_it_does_not_read) {
  // Line endings are mixed on purpose: CRLF, a bare LF in the audio section, and a lone CR before
  // m=text.
  const std::string text =
      "v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=cam\r\nc=IN IP4 239.1.1.1/127\r\n"
      "a=source-filter: incl IN IP4 * 10.0.0.2\r\nt=0 0\r\na=tool:libavformat\r\n"
      "m=video 5004/2 RTP/AVP 96 97\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 Packetization-Mode=1; sprop-parameter-sets=Z0IA,aM4=\r\n"
      "a=fmtp:96 profile-level-id=42e01f\r\na=framerate:25\r\n"
      "m=audio 5006 RTP/AVP 97\nc=IN IP6 ff15::1\na=rtpmap:97 opus/48000/2\n"
      "a=source-filter: excl IN IP4 239.1.1.2 10.0.0.3\n"
      "m=application 9 UDP/BFCP *\rm=text\r";
  std::string reason;
  const auto session = ReadSession(text, reason);
  ASSERT_TRUE(session) << reason;
  ASSERT_EQ(session->media.size(), 4u);
  EXPECT_EQ(session->connection->address, "239.1.1.1");
  // The session's c= and source-filter lines are absent here because they were read into fields.
  EXPECT_EQ(session->unread, (std::vector<std::string>{"v=0", "o=- 1 1 IN IP4 10.0.0.2", "s=cam", "t=0 0", "a=tool:libavformat"}));

  const TMedia& video = session->media[0];
  EXPECT_EQ(video.kind, "video");
  EXPECT_EQ(video.port, 5004);
  EXPECT_EQ(video.payloadType, 96);
  EXPECT_EQ(video.RtpMap(96)->encoding, "H264");
  EXPECT_EQ(video.RtpMap(96)->clockRate, 90000);
  // The video line lists 97 too, but its only rtpmap stands in the audio section, and sections do
  // not share mappings.
  EXPECT_EQ(video.RtpMap(97), nullptr);
  // Both fmtp lines for 96 are merged. Names are lower-cased, values keep their case, and only the
  // first "=" splits, so "aM4=" keeps its own.
  EXPECT_EQ(video.Parameters(96), (TParameters{{"packetization-mode", "1"}, {"sprop-parameter-sets", "Z0IA,aM4="},
                                               {"profile-level-id", "42e01f"}}));
  EXPECT_EQ(video.unread, std::vector<std::string>{"a=framerate:25"});
  // The video section has no c= line, so the session's answers, with its "/127" cut off.
  EXPECT_EQ(session->ConnectionOf(video)->address, "239.1.1.1");
  EXPECT_EQ(session->FilterOf(video)->destination, "*");

  const TMedia& audio = session->media[1];
  EXPECT_TRUE(session->ConnectionOf(audio)->IPv6());
  EXPECT_EQ(audio.RtpMap(97)->Channels(), 2);
  EXPECT_TRUE(session->FilterOf(audio)->exclude);  // its own level's, though it names another address

  EXPECT_EQ(session->media[2].kind, "application");
  EXPECT_FALSE(session->media[2].Readable());  // "*" is no payload type: kept, and named by who asks
  // "m=text" has no port or format, yet the section is kept and First still finds it.
  EXPECT_FALSE(session->media[3].complete);
  EXPECT_EQ(session->First("text"), &session->media[3]);
  EXPECT_EQ(session->First("message"), nullptr);

  EXPECT_FALSE(ReadSession(std::string(kMaxDescriptionBytes + 1, 'v'), reason));
  EXPECT_EQ(reason, "it is larger than 1 MiB, which no description is");
}

TEST(Session, writes_a_section_that_reads_back_as_it_was) {
  TMedia media{.line = "m=audio 5006 RTP/AVP 97", .kind = "audio", .complete = true, .port = 5006, .payloadType = 97};
  media.connection = TConnection{"IP4", "239.1.1.2"};
  media.rtpmaps[97] = {"MP4A-LATM", 48000, 2};
  media.fmtps.emplace_back(97, "profile-level-id=30; cpresent=0; config=400023203fc0");
  // Sources are numbers with the first octet highest: 0x0A000002 is written as 10.0.0.2.
  media.filters.push_back({.exclude = false, .sources = {0x0A000002, 0x0A000003}, .destination = "239.1.1.2"});
  const auto lines = MediaLines(media);
  EXPECT_EQ(lines, (std::vector<std::string>{"m=audio 5006 RTP/AVP 97", "c=IN IP4 239.1.1.2", "a=rtpmap:97 MP4A-LATM/48000/2",
                                             "a=fmtp:97 profile-level-id=30; cpresent=0; config=400023203fc0",
                                             "a=source-filter: incl IN IP4 239.1.1.2 10.0.0.2 10.0.0.3"}));
  std::string text, reason;
  // MediaLines gives lines without endings, and ReadSession accepts a text that starts straight at
  // m=.
  for (const std::string& line : lines) text += line + "\r\n";
  const auto read = ReadSession(text, reason);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->media.size(), 1u);
  EXPECT_EQ(MediaLines(read->media[0]), lines);
}

}  // namespace
}  // namespace quorvel::inspect
