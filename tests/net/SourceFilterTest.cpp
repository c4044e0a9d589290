// A group's senders: the source filter of a description as RFC 4570 and the players
// read it, the file that names a learned stream's sender, and what check says of
// senders a receiver with the file would drop.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "learn/Describe.h"
#include "forms/Forms.h"
#include "verdict/StreamCheck.h"
#include "stream/Utf8.h"

namespace quorvel::inspect {
namespace {

// The first octet sits in the highest byte. The same two numbers serve as filter sources, as
// senders of learned streams and as senders of observed packets, so the tests can compare all
// three.
constexpr std::uint32_t kRed = 0x0A000002, kBlue = 0x0A000003;  // 10.0.0.2, 10.0.0.3

std::string Filter(const std::optional<TSourceFilter>& f) {
  if (!f) return "none";
  return std::string(f->exclude ? "excl " : "incl ") + f->destination + " " + f->Text();
}

TEST(SourceFilter, a_section_has_its_own_or_the_sessions_as_rfc_4570_says) {
  const std::string video = "m=video 5004 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
  const std::string audio = "m=audio 5006 RTP/AVP 0\r\n";
  const std::string session = "v=0\r\nc=IN IP4 232.1.1.1\r\n";
  // text is the description before the loop appends the audio section; video and audio are the
  // filters expected of each section, as Filter prints them. A filter line that ends text belongs
  // to the video section before it, so the appended audio section gets none from it. Where text
  // already has an audio section, the appended one is identical and follows it.
  const struct {
    std::string text, video, audio;
  } cases[] = {
      {session + video + "a=source-filter: incl IN IP4 232.1.1.1 10.0.0.2\r\n",
       "incl 232.1.1.1 only 10.0.0.2", "none"},
      {session + "a=source-filter: incl IN IP4 * 10.0.0.2\r\n" + video + audio, "incl * only 10.0.0.2",
       "incl * only 10.0.0.2"},
      // The media level wins, section by section; a video section's is not the audio's.
      {session + "a=source-filter: incl IN IP4 232.1.1.1 10.0.0.3\r\n" + video +
           "a=source-filter: incl IN IP4 232.1.1.1 10.0.0.2\r\n" + audio,
       "incl 232.1.1.1 only 10.0.0.2", "incl 232.1.1.1 only 10.0.0.3"},
      // Lines of one mode add up, each source once; one of the other mode is the file's fault.
      {session + video + "a=source-filter: incl IN IP4 232.1.1.1 10.0.0.2 10.0.0.3\r\n" +
           "a=source-filter:incl IN IP4 232.1.1.1 10.0.0.3 10.0.0.4\r\n" +
           "a=source-filter: excl IN IP4 232.1.1.1 10.0.0.2\r\n",
       "incl 232.1.1.1 only 10.0.0.2, 10.0.0.3, 10.0.0.4", "none"},
      {session + video + "a=source-filter: excl IN IP4 232.1.1.1 10.0.0.2\r\n", "excl 232.1.1.1 all but 10.0.0.2",
       "none"},
      // Not a mode, no source, a source by name or of the other family: not a filter here.
      {session + video + "a=source-filter: both IN IP4 232.1.1.1 10.0.0.2\r\n" +
           "a=source-filter: incl IN IP4 232.1.1.1\r\n" + "a=source-filter: incl IN IP4 232.1.1.1 camera.example\r\n" +
           "a=source-filter: incl IN IP4 232.1.1.1 2001:db8::1\r\n" + "a=source-filter: incl IN IP6 ff3e::1 10.0.0.2\r\n",
       "none", "none"},
      // IPv6's: a group of ff3x::/32 from its sender.
      {"v=0\r\nc=IN IP6 ff3e::1234\r\n" + video + "a=source-filter: incl IN IP6 ff3e::1234 2001:db8::1 2001:DB8:0::2\r\n",
       "incl ff3e::1234 only 2001:db8::1, 2001:db8::2", "none"},
  };
  for (const auto& c : cases) {
    std::string reason;
    const auto d = ReadDescription(c.text, reason);
    ASSERT_TRUE(d) << reason;
    EXPECT_EQ(Filter(d->filter), c.video) << c.text;
    // Reading the audio section may give nothing, so it is tested before its filter is taken. No
    // section and a section without a filter both print as "none".
    EXPECT_EQ(Filter(ReadAudioSection(c.text + audio) ? ReadAudioSection(c.text + audio)->filter : std::nullopt),
              c.audio)
        << c.text;
  }
  // A camera whose picture and sound go to two groups, both filters in the session: each
  // section has the one of its own group, and a section of neither names the first.
  const std::string twoGroups = "v=0\r\nc=IN IP4 232.1.1.1/16\r\na=source-filter: incl IN IP4 232.1.1.1 10.0.0.2\r\n"
                                "a=source-filter: incl IN IP4 232.1.1.2 10.0.0.3\r\n";
  for (const auto& [text, video, audio] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {twoGroups + "m=video 5004 RTP/AVP 96\r\n" + "m=audio 5006 RTP/AVP 0\r\nc=IN IP4 232.1.1.2/16\r\n",
            "incl 232.1.1.1 only 10.0.0.2", "incl 232.1.1.2 only 10.0.0.3"},
           {twoGroups + "m=video 5004 RTP/AVP 96\r\nc=IN IP4 232.1.1.2\r\n" + "m=audio 5006 RTP/AVP 0\r\n",
            "incl 232.1.1.2 only 10.0.0.3", "incl 232.1.1.1 only 10.0.0.2"},
           {"v=0\r\nc=IN IP4 232.1.1.9\r\na=source-filter: incl IN IP4 232.1.1.1 10.0.0.2\r\n"
            "a=source-filter: incl IN IP4 * 10.0.0.3\r\nm=video 5004 RTP/AVP 96\r\nm=audio 5006 RTP/AVP 0\r\n",
            "incl * only 10.0.0.3", "incl * only 10.0.0.3"},
       }) {
    std::string reason;
    const auto d = ReadDescription(text, reason);
    ASSERT_TRUE(d) << reason;
    EXPECT_EQ(Filter(d->filter), video) << text;
    const auto a = ReadAudioSection(text);
    ASSERT_TRUE(a) << text;
    EXPECT_EQ(Filter(a->filter), audio) << text;
  }
  // An audio section's c= is its own or the session's, never a video section's before it.
  const auto a = ReadAudioSection(session + video + "c=IN IP4 239.9.9.9\r\n" + audio);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->address, "232.1.1.1");
}

TEST(SourceFilter, admits_what_it_includes_or_does_not_exclude) {
  const TSourceFilter include{.exclude = false, .sources = {kRed}}, exclude{.exclude = true, .sources = {kRed}}, none{};
  EXPECT_TRUE(include.Admits(kRed));
  EXPECT_FALSE(include.Admits(kBlue));
  EXPECT_FALSE(exclude.Admits(kRed));
  EXPECT_TRUE(exclude.Admits(kBlue));
  // A filter that lists no source has nothing to hold a sender against, so it must not keep one
  // out.
  EXPECT_TRUE(none.Admits(kBlue));
  for (const auto& [address, specific] : std::vector<std::pair<std::string, bool>>{
           {"232.0.0.1", true}, {"232.255.255.255", true}, {"239.1.1.1", false}, {"231.1.1.1", false},
           {"10.0.0.2", false}, {"232.1.1", false}})
    EXPECT_EQ(IsSourceSpecific(address), specific) << address;
}

// Joins lines into the text of a file, with a line feed after each, the last included. The result
// goes back through ReadDescription and ReadAudioSection, which therefore have to take a bare line
// feed as well as the CR LF of the texts above.
std::string Lines(const std::vector<TText>& lines) {
  std::string text;
  for (const TText& line : lines) text += ToUtf8(line) + "\n";
  return text;
}

TEST(Describe, names_the_sender_for_a_source_specific_group_or_when_asked) {
  const TLearned red{kRed, 96, TVideoCodec::H264, {}, {}, 0, 0, {}, {}, {}};
  const TLearnedAudio sound{kRed, 0, TAudioCodec::Pcmu, 8000, 1, 0, 0, 0};
  using enum TSourceFilterChoice;
  const struct {
    std::optional<std::string> group;
    TSourceFilterChoice choice;
    bool named;
  } cases[] = {
      {"232.1.1.1", Auto, true}, {"232.1.1.1", Always, true}, {"232.1.1.1", Never, false},
      {"239.1.1.1", Auto, false}, {"239.1.1.1", Always, true}, {std::nullopt, Always, false},
  };
  for (const auto& c : cases) {
    const TJoin join{c.group, c.choice};
    const TDescribed d = Describe(red, 5004, "cam", join, false);
    // Without a group the stream is unicast, and the sender's own address stands in for it.
    const std::string group = c.group.value_or("10.0.0.2");
    // write's nine lines stay as they are; the filter comes after them, in the section.
    ASSERT_EQ(d.lines.size(), c.named ? 10u : 9u) << group;
    const TSdpLines nine = BuildSdpLines(d.settings);
    // The size asserted above has to come first: equal takes its length from nine and reads that
    // many elements of d.lines without checking that they exist.
    EXPECT_TRUE(std::equal(nine.begin(), nine.end(), d.lines.begin()));
    const std::string line = "a=source-filter: incl IN IP4 " + group + " 10.0.0.2";
    if (c.named) {
      EXPECT_EQ(ToUtf8(d.lines.back()), line);
    }
    // The video's filter is a line of its own section and does not reach the next one, so the
    // audio section needs its own copy.
    const std::string camera = Lines(WithAudio(d.lines, group, sound, 5006, join));
    // Checking the very end of the text covers both outcomes: with a named sender the filter is
    // the last line, and without one nothing may follow the rtpmap. One channel is written as
    // PCMU/8000, with no channel count.
    EXPECT_EQ(camera.ends_with("a=rtpmap:0 PCMU/8000\n" + (c.named ? line + "\n" : std::string())), true) << camera;
    // What check reads back of it is what watch judges the stream against.
    std::string reason;
    const auto read = ReadDescription(Lines(d.lines), reason);
    ASSERT_TRUE(read) << reason;
    // Two routes to the same filter are compared: through the written text and back, and straight
    // from what was learned. If they differed, check and watch would judge one stream by different
    // senders. Where no sender is named, both must print "none".
    EXPECT_EQ(Filter(read->filter), Filter(AsDescription(red, 5004, join).filter)) << group;
    EXPECT_EQ(Filter(ReadAudioSection(camera)->filter), Filter(AsAudioDescription(sound, 5006, join).filter));
  }
}

TEST(Forms, join_by_the_sender_where_each_receiver_can) {
  const TLearned red{kRed, 96, TVideoCodec::H264, {}, {}, 0, 0, {}, {}, {}};
  TFormStream s{red, 5004, "cam", "cam.sdp", "", std::string("232.1.1.1"), "0.0.0.0", false, true};
  s.audio = TLearnedAudio{kRed, 111, TAudioCodec::Opus, 48000, 2, 0, 0, 0};
  s.audioPort = 5006;
  // The span is a view of s, not a copy, so the changes made to s further down show in the next
  // call to Form.
  const std::string gstreamer = Form(TReceiver::Gstreamer, std::span(&s, 1));
  EXPECT_TRUE(gstreamer.starts_with("# multicast-source is GStreamer 1.24's")) << gstreamer;
  // In multicast-source a leading plus marks a sender to include. Ending the search at caps= also
  // fixes the order: nothing may stand between the sender and the caps.
  EXPECT_NE(gstreamer.find("udpsrc port=5004 address=232.1.1.1 auto-multicast=true multicast-source=+10.0.0.2 caps="),
            std::string::npos);
  EXPECT_NE(gstreamer.find("udpsrc port=5006 address=232.1.1.1 auto-multicast=true multicast-source=+10.0.0.2 caps="),
            std::string::npos);
  EXPECT_NE(Form(TReceiver::Mediamtx, std::span(&s, 1)).find("source: udp+rtp://232.1.1.1:5004?source=10.0.0.2\n"),
            std::string::npos);
  // The Janus form carries no sender to join by, so a remark in it has to tell the reader that the
  // filter is not applied.
  EXPECT_NE(Form(TReceiver::Janus, std::span(&s, 1)).find("# Janus joins 232.1.1.1 from any sender"), std::string::npos);
  // The stream and its group stay the same, but no sender is to be named. Each receiver's form is
  // searched for all three traces, not just its own, and the opening remark about GStreamer must
  // go too, as it contains multicast-source.
  s.namesSource = false;
  for (const TReceiver r : kReceivers)
    for (const char* joining : {"multicast-source", "?source=", "any sender"})
      EXPECT_EQ(Form(r, std::span(&s, 1)).find(joining), std::string::npos) << ReceiverName(r);
}

// An IPv6 group: each receiver's own way of writing it, and of the interface named.
TEST(Forms, name_an_ipv6_group_as_each_receiver_reads_one) {
  const TIpAddress sender = *ParseAddress("fd00::2");
  // An IPv6 sender goes into the same field that takes the IPv4 numbers in the other tests.
  const TLearned learned{sender, 96, TVideoCodec::H264, {}, {}, 0, 0, {}, {}, {}};
  TFormStream s{learned, 5004, "cam", "cam.sdp", "", std::string("ff3e::1234"), "0.0.0.0", false, true};
  s.interface = "eth1";
  const std::string gstreamer = Form(TReceiver::Gstreamer, std::span(&s, 1));
  EXPECT_NE(gstreamer.find("udpsrc port=5004 address=ff3e::1234 auto-multicast=true multicast-iface=eth1 "
                           "multicast-source=+fd00::2 caps="),
            std::string::npos)
      << gstreamer;
  // In a URL the group needs brackets, to keep its colons apart from the one before the port. The
  // sender is a query value and goes without them, as both addresses do in udpsrc's separate
  // properties.
  EXPECT_NE(Form(TReceiver::Mediamtx, std::span(&s, 1)).find("source: udp+rtp://[ff3e::1234]:5004?source=fd00::2\n"),
            std::string::npos);
  EXPECT_NE(Form(TReceiver::Janus, std::span(&s, 1)).find("mcast = \"ff3e::1234\""), std::string::npos);
  // An interface by its address or number is the system's choice in udpsrc, which takes names.
  for (const char* interface : {"fd00::1", "10.0.0.1", "3", "0.0.0.0"}) {
    s.interface = interface;
    EXPECT_EQ(Form(TReceiver::Gstreamer, std::span(&s, 1)).find("multicast-iface"), std::string::npos) << interface;
  }
  // Unicast: MediaMTX listens on the address, in brackets.
  s.group.reset();
  s.listenAddress = "::";
  // The line must end right after the port: with no group there is no sender to join by, although
  // s still holds fd00::2.
  EXPECT_NE(Form(TReceiver::Mediamtx, std::span(&s, 1)).find("source: udp+rtp://[::]:5004\n"), std::string::npos);
}

// Packets of a stream from a sender, on port 5004.
void Send(TObservation& observed, std::uint32_t sender, std::uint32_t ssrc, int count) {
  for (int i = 0; i < count; ++i) {
    const auto n = static_cast<std::uint8_t>(i);
    // A twelve-byte RTP header of version 2 and payload type 96, then the start of an H.264 slice
    // that is no key frame. Sequence number and timestamp are both n, a single byte, so they
    // repeat once count passes 256. Of the SSRC just the highest and lowest bytes are kept, which
    // is enough to tell 1 from 2.
    const std::vector<std::uint8_t> p{0x80, 96, 0, n, 0, 0, 0, n, static_cast<std::uint8_t>(ssrc >> 24), 0, 0,
                                      static_cast<std::uint8_t>(ssrc), 0x41, 0x9A, 0x02};
    // Packets are 40 ms apart and each call starts again at zero, so two senders overlap in time:
    // 50 packets span 0 to 1.96 s and 20 span 0 to 0.76 s.
    observed.Add(p, {sender, 40000}, 0.04 * i);
  }
}

TEST(CheckStream, names_senders_the_file_does_not_admit_and_filters_a_receiver_cannot_use) {
  TObservation both;
  Send(both, kRed, 1, 50);
  // The 20 packets are the count that the expected message quotes for 10.0.0.3.
  Send(both, kBlue, 2, 20);
  TObservation red;
  Send(red, kRed, 1, 50);
  // Builds a file's description for port 5004, the port that comes back in the suggested learn
  // command, as the address does in its --group.
  const auto file = [](const std::string& address, std::optional<TSourceFilter> filter) {
    TDescription d{5004, 96, "H264", address, {}, {}, {}};
    d.filter = std::move(filter);
    return d;
  };
  const TSourceFilter onlyRed{.exclude = false, .sources = {kRed}, .destination = "232.1.1.1"};
  const struct {
    const char* name;
    TDescription description;
    // A reference, so the observations above must outlive the table.
    const TObservation& observed;
    // The beginnings of the problems expected, in order. A bare name checks the kind alone, while
    // a longer text also fixes the wording. An empty list means that none of the three kinds
    // collected below may appear; problems of other kinds are passed over.
    std::vector<std::string> said;
  } cases[] = {
      {"the file's sender alone", file("232.1.1.1", onlyRed), red, {}},
      {"another sender beside it", file("232.1.1.1", onlyRed), both,
       {"source_not_admitted: the stream comes from 10.0.0.3 (20 packets), which the file's source filter does not "
        "admit (only 10.0.0.2): a receiver with this file drops it: learn the file again from the stream: "
        "quorvel-sdp learn --port 5004 --group 232.1.1.1 --source 10.0.0.3"}},
      {"an excluded sender", file("239.1.1.1", TSourceFilter{.exclude = true, .sources = {kBlue}, .destination = "*"}),
       both, {"source_not_admitted"}},
      {"a filter for another group", file("232.1.1.1", TSourceFilter{onlyRed.exclude, onlyRed.sources, "232.9.9.9"}),
       red, {"filter_other_group"}},
      {"a source-specific group and no sender", file("232.1.1.1", std::nullopt), red, {"source_unnamed"}},
      {"a source-specific group with senders only to exclude",
       file("232.1.1.1", TSourceFilter{.exclude = true, .sources = {kBlue}, .destination = "232.1.1.1"}), red,
       {"source_unnamed: 232.1.1.1 is a source-specific group (232.0.0.0/8) and the file names senders only to exclude"}},
      {"another group, no filter", file("239.1.1.1", std::nullopt), both, {}},
  };
  for (const auto& c : cases) {
    const TCheckResult result = CheckStream(c.description, c.observed, {"group 232.1.1.1", 2});
    std::vector<std::string> said;
    for (const TProblem& p : result.problems)
      if (p.kind == TProblemKind::SourceNotAdmitted || p.kind == TProblemKind::FilterOtherGroup ||
          p.kind == TProblemKind::SourceUnnamed)
        said.push_back(std::string(KindName(p.kind)) + ": " + Words(p, TSaying::Check).Text());
    // The counts must agree before the loop below uses one index for both lists.
    ASSERT_EQ(said.size(), c.said.size()) << c.name << (said.empty() ? "" : ": " + said[0]);
    for (std::size_t i = 0; i < said.size(); ++i) EXPECT_TRUE(said[i].starts_with(c.said[i])) << c.name << ": " << said[i];
  }
}

}  // namespace
}  // namespace quorvel::inspect
