// What learn writes into the fmtp line and what check reads back from it: base64 and
// the payload formats' parameters against known vectors.

#include <gtest/gtest.h>

#include "packet/Base64.h"
#include "learn/Describe.h"
#include "verdict/FiguresJson.h"
#include "forms/Forms.h"
#include "learn/Learn.h"
#include "verdict/StreamCheck.h"

namespace quorvel::inspect {
namespace {

// Feeds hand-built RTP packets, learned streams and SDP text to the learn, describe, check and
// form functions, and compares the results mostly with literal values. The central path is a round
// trip: ParameterSetFormat turns a TLearned into an fmtp value, ReadDescription parses it back,
// and CheckStream holds the description against a TObservation filled packet by packet. Learn
// closes the loop by deriving a TLearned from such packets. The SPS and PPS constants are shared
// between tests, which alter copies of them. Sequence numbers and arrival times rise in the order
// packets are added.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, round_trips_the_rfc_4648_vectors_and_refuses_what_is_not_base64) {
  // The lengths cover each remainder modulo three: one byte left over gives two padding signs, two
  // give one, none gives none. For "f", 0x66 splits into 011001 and 10 padded to 100000, so 25 and
  // 32: "Zg==".
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(Base64(Bytes(plain)), encoded);
    EXPECT_EQ(FromBase64(encoded), Bytes(plain));
  }
  // These bits split into 62, 63, 62, 63, the two values whose characters, + and /, none of the
  // text vectors produce.
  EXPECT_EQ(Base64(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
  // Besides wrong lengths, whitespace and misplaced padding, the last two have bits set that
  // decoding would drop: h is 100001, where "f" needs 100000. Refusing them leaves one accepted
  // text for a given run of bytes.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm 9", "Zg==Zg==", "=Zg=", "Zm8=Zm8=", "Zh==", "Zm9="})
    EXPECT_FALSE(FromBase64(bad).has_value()) << bad;
}

// x264's SPS and PPS for 320x240, as ffmpeg sends them.
const std::vector<std::uint8_t> kSps{0x67, 0x64, 0x00, 0x0D, 0xAC, 0xD9, 0x41, 0x41, 0xFB, 0x01, 0x10};
// The low five bits of an H.264 unit's first byte are its type: 0x67 gives 7, an SPS, and 0x68
// gives 8, a PPS.
const std::vector<std::uint8_t> kPps{0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};

TEST(ParameterSetFormat, follows_rfc_6184_and_rfc_7798_and_check_reads_it_back) {
  TLearned h264{0x7F000001, 96, TVideoCodec::H264, {}, {}, 0, 0, {}, {kSps}, {kPps}};
  const std::string format = ParameterSetFormat(h264);
  // The profile-level-id is the three SPS bytes after the unit's header, 64 00 0D, in hex. SPS and
  // PPS share one parameter here, the SPS first.
  EXPECT_EQ(format, "packetization-mode=1;profile-level-id=64000D;sprop-parameter-sets=" + Base64(kSps) + "," +
                        Base64(kPps));
  const TLearned h265{0x7F000001, 97, TVideoCodec::H265, {}, {}, 0, 0, {{0x40, 0x01, 0x0C}}, {{0x42, 0x01, 0x01}, {0x42, 0x01, 0x02}},
                      {{0x44, 0x01, 0xC0}}};
  // H.265 has one parameter for each kind of set, and a comma separates two sets of the same kind.
  // These SPSs end before their profile and level, so the line starts at sprop-vps.
  EXPECT_EQ(ParameterSetFormat(h265), "sprop-vps=QAEM;sprop-sps=QgEB,QgEC;sprop-pps=RAHA");

  std::string reason;
  for (const auto& [learned, encoding] : {std::pair{h264, "H264"}, std::pair{h265, "H265"}}) {
    SCOPED_TRACE(encoding);
    const std::string sdp = "v=0\r\nm=video 5004 RTP/AVP " + std::to_string(learned.payloadType) + "\r\na=rtpmap:" +
                            std::to_string(learned.payloadType) + " " + encoding + "/90000\r\na=fmtp:" +
                            std::to_string(learned.payloadType) + " " + ParameterSetFormat(learned) + "\r\n";
    const auto description = ReadDescription(sdp, reason);
    ASSERT_TRUE(description) << reason;
    EXPECT_EQ(description->vps, learned.vps);
    EXPECT_EQ(description->sps, learned.sps);
    EXPECT_EQ(description->pps, learned.pps);
  }
  // The m= line offers payload type 96 while the fmtp is for 97, so its SPS must not be taken for
  // the stream's.
  const auto other =
      ReadDescription("c=IN IP4 239.1.1.1/127\r\nm=video 5004 RTP/AVP 96\r\na=fmtp:97 sprop-sps=QgEB\r\n", reason);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->sps.empty()) << "another payload type's parameters";
  EXPECT_EQ(other->address, "239.1.1.1") << "a group's TTL is not part of its address";
}

TEST(CheckStream, a_file_with_parameter_sets_needs_none_in_band_but_the_same_ones) {
  // A P slice (0x41) alone, then one with the file's SPS and PPS, then with another SPS.
  const auto packet = [](std::uint16_t sequence, std::vector<std::uint8_t> payload) {
    // A twelve-byte RTP header: version 2, payload type 96 without marker, the sequence number
    // high byte first, a timestamp and an SSRC. The timestamp follows the sequence, so each packet
    // has its own; the constant SSRC keeps them one stream.
    std::vector<std::uint8_t> p{0x80, 96, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
                                0, 0, 0, static_cast<std::uint8_t>(sequence), 1, 2, 3, 4};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
  };
  const auto stapA = [](const std::vector<std::vector<std::uint8_t>>& units) {
    // 0x78 holds type 24 in its low five bits: a STAP-A, several units in one packet. Each unit
    // follows its size in two bytes, high byte first, so the eleven bytes of kSps come after 00
    // 0B.
    std::vector<std::uint8_t> p{0x78};
    for (const auto& u : units) {
      p.push_back(static_cast<std::uint8_t>(u.size() >> 8));
      p.push_back(static_cast<std::uint8_t>(u.size()));
      p.insert(p.end(), u.begin(), u.end());
    }
    return p;
  };
  TDescription file{5004, 96, "H264", "127.0.0.1", {}, {kSps}, {kPps}};
  const auto verdict = [&](const std::vector<std::vector<std::uint8_t>>& payloads) {
    TObservation observed;
    std::uint16_t sequence = 0;
    for (const auto& payload : payloads) observed.Add(packet(sequence++, payload), {0x7F000001, 4000}, 0.1);
    // Added after each case's payloads, so the sets a case sends arrive before the key frame that
    // needs them.
    observed.Add(packet(sequence++, {0x65, 0x88, 0x80}), {0x7F000001, 4000}, 0.2);  // a key frame
    std::string problems;
    // The words of all problems are joined, so comparing with one exact string also fails on an
    // additional problem, and an empty string means none.
    for (const TProblem& p : CheckStream(file, observed, {"127.0.0.1", 2}).problems) problems += Words(p, TSaying::Check).Text() + "\n";
    return problems;
  };
  EXPECT_EQ(verdict({{0x41, 0x9A, 0x02}}), "") << "none in-band";
  EXPECT_EQ(verdict({stapA({kSps, kPps})}), "") << "the same in-band";
  std::vector<std::uint8_t> otherSps = kSps;
  // Byte 3 is the level: 0x0D is 13, level 1.3, and 0x1F is 31, level 3.1. The id after it is
  // untouched, so this is still SPS 0, with different content.
  otherSps[3] = 0x1F;  // another level
  EXPECT_EQ(verdict({stapA({otherSps, kPps})}), "the stream's SPS differs from the file's: learn the file again\n");
}

}  // namespace
}  // namespace quorvel::inspect

namespace quorvel::inspect {
namespace {

// x265's SPS of 320x240: Main, Main 10 (-pix_fmt yuv420p10le), and Main with level=4.1,
// for which x265 takes the High tier. Emulation prevention bytes (00 00 03) among the
// flags before the level.
const std::vector<std::uint8_t> kMain{0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00,
                                      0x03, 0x00, 0x00, 0x03, 0x00, 0x3C, 0xA0, 0x0A, 0x08, 0x0F, 0x16, 0x59,
                                      0x59, 0x52, 0x93, 0x0B, 0xC0, 0x5A, 0x02, 0x00, 0x00, 0x03, 0x00, 0x02,
                                      0x00, 0x00, 0x03, 0x00, 0x32, 0x10};
// The SPS is taken by value, so the caller's constant stays as it is. The index is not checked and
// must lie within the SPS.
std::vector<std::uint8_t> With(std::vector<std::uint8_t> sps, std::size_t at, std::uint8_t value) {
  sps[at] = value;
  return sps;
}
// Byte 3 holds the profile space, tier bit and profile number, so 0x02 is profile 2. Byte 4 starts
// the compatibility flags: 0x60 marks profiles 1 and 2, 0x20 just profile 2.
const std::vector<std::uint8_t> kMain10 = With(With(kMain, 3, 0x02), 4, 0x20);
// 0x21 is the tier bit plus profile 1. The level is thirty times its number: 0x3C is 60, level
// 2.0, and 0x7B is 123, level 4.1. Three emulation prevention bytes put it at index 17; without
// them it is at 14, where these raw bytes hold 0.
const std::vector<std::uint8_t> kLevel41 = With(With(kMain, 3, 0x21), 17, 0x7B);

TEST(ParameterSetFormat, declares_the_h265_streams_profile_tier_and_level) {
  const struct {
    const char* name;
    const std::vector<std::uint8_t>& sps;
    const char* declared;
  } cases[] = {
      {"Main", kMain, "profile-id=1;tier-flag=0;level-id=60;sprop-vps="},
      {"Main 10", kMain10, "profile-id=2;tier-flag=0;level-id=60;sprop-vps="},
      {"High tier, level 4.1", kLevel41, "profile-id=1;tier-flag=1;level-id=123;sprop-vps="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TLearned learned{0x7F000001, 96, TVideoCodec::H265, {}, {}, 0, 0, {{0x40, 0x01, 0x0C}}, {c.sps}, {{0x44, 0x01, 0xC0}}};
    const std::string format = ParameterSetFormat(learned);
    // The compared prefix runs on into sprop-vps=, which shows that the sets follow the level
    // directly.
    EXPECT_EQ(format.substr(0, std::string(c.declared).size()), c.declared) << format;
    // check reads it back, and finds the stream it was learned from the same.
    std::string reason;
    const auto file = ReadDescription("m=video 5004 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\na=fmtp:96 " + format + "\r\n", reason);
    ASSERT_TRUE(file && file->declaredH265) << reason;
    // The two sides come by different ways, one from the SPS bytes and the other from the fmtp
    // text, so an error in writing or reading the numbers shows here.
    EXPECT_EQ(ProfileOf(TVideoCodec::H265, c.sps), file->declaredH265);
  }
}

TEST(CheckStream, a_declared_profile_or_level_the_stream_is_not_is_a_problem) {
  const auto check = [](const std::string& fmtp, const std::vector<std::uint8_t>& sps) {
    std::string reason;
    const auto file = ReadDescription(
        "c=IN IP4 127.0.0.1\r\nm=video 5004 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\na=fmtp:96 " + fmtp + "\r\n", reason);
    TObservation observed;
    // Four rounds half a second apart. Sequence numbers 2n and 2n+1 leave no gap, and both packets
    // of a round share a timestamp, as parts of one picture. An H.265 type sits one bit up: 0x60
    // gives 48, an AP, and 0x26 gives 19, an IDR slice.
    for (std::uint16_t n = 0; n < 4; ++n) {
      // An AP of VPS, SPS and PPS, then an IDR slice.
      std::vector<std::uint8_t> p{0x80, 96, 0, static_cast<std::uint8_t>(2 * n), 0, 0, static_cast<std::uint8_t>(n), 0, 1, 2, 3, 4,
                                  0x60, 0x01};
      for (const auto& unit : {std::vector<std::uint8_t>{0x40, 0x01, 0x0C}, sps, std::vector<std::uint8_t>{0x44, 0x01, 0xC0}}) {
        p.push_back(0);
        // The size's high byte is a fixed 0, so units must stay under 256 bytes; kMain has 42.
        p.push_back(static_cast<std::uint8_t>(unit.size()));
        p.insert(p.end(), unit.begin(), unit.end());
      }
      observed.Add(p, {0x7F000001, 4000}, n * 0.5);
      const std::vector<std::uint8_t> idr{0x80, 96, 0, static_cast<std::uint8_t>(2 * n + 1), 0, 0, static_cast<std::uint8_t>(n), 0,
                                          1, 2, 3, 4, 0x26, 0x01, 0xAF, 0x10};
      observed.Add(idr, {0x7F000001, 4000}, n * 0.5 + 0.01);
    }
    std::string problems;
    for (const TProblem& p : CheckStream(*file, observed, {"127.0.0.1", 2}).problems) problems += Words(p, TSaying::Check).Text() + "\n";
    return problems;
  };
  EXPECT_EQ(check("profile-id=1;tier-flag=0;level-id=60", kMain), "");
  // The profile-id of 1 differs from the stream's 2 as well, yet nothing is reported: with
  // level-id=0 the line is not held against the stream.
  EXPECT_EQ(check("profile-space=0;profile-id=1;tier-flag=0;level-id=0", kMain10), "") << "the window's line declares no level";
  // Profile and level both differ but make one problem, naming all the declared values beside the
  // stream's. Level-id 93 is 3.1 times thirty.
  EXPECT_EQ(check("profile-id=1;tier-flag=0;level-id=93", kMain10),
            "the file declares Main (profile-id=1), Main tier, level 3.1 (level-id=93); the stream is Main 10 "
            "(profile-id=2), Main tier, level 2.0 (level-id=60): learn the file again with quorvel-sdp learn "
            "--parameter-sets\n");
}

}  // namespace
}  // namespace quorvel::inspect

namespace quorvel::inspect {
namespace {

// Two flows on one port, to two groups: each mountpoint of one Janus file has an id
// of its own (Janus refuses a second with the same), the first keeping its port.
TEST(Forms, janus_mountpoints_of_one_file_have_ids_of_their_own) {
  const TLearned learned{0x0A000001, 96, TVideoCodec::H264, {}, {}, 0, 0, {}, {}, {}};
  const TFormStream streams[] = {
      {learned, 5004, "hall", "hall.sdp", "", std::string("239.1.1.1"), "0.0.0.0", false},
      {learned, 5004, "yard", "yard.sdp", "", std::string("239.1.1.2"), "0.0.0.0", false},
      {learned, 5006, "gate", "gate.sdp", "", std::nullopt, "0.0.0.0", false},
  };
  const std::string file = Form(TReceiver::Janus, streams);
  EXPECT_NE(file.find("hall: {\n  type = \"rtp\"\n  id = 5004\n"), std::string::npos) << file;
  // 70540 is 65536 + 5004, so the id still shows the port but cannot equal the id of a mountpoint
  // named by its own port.
  EXPECT_NE(file.find("yard: {\n  type = \"rtp\"\n  id = 70540\n"), std::string::npos) << "above every port\n" << file;
  EXPECT_NE(file.find("gate: {\n  type = \"rtp\"\n  id = 5006\n"), std::string::npos) << file;
}

// A format without parameter sets has no fmtp in its mountpoint, asked for them or not:
// Janus hands its fmtp to every browser's offer.
TEST(Forms, janus_mountpoints_of_a_format_without_parameter_sets_have_no_fmtp) {
  for (const TVideoCodec codec : {TVideoCodec::Vp8, TVideoCodec::Vp9}) {
    const TLearned learned{0x0A000001, 96, codec, {}, {}, 0, 0, {}, {}, {}};
    const TFormStream stream{learned, 5004, "hall", "hall.sdp", "", std::nullopt, "0.0.0.0", true};
    const std::string file = Form(TReceiver::Janus, std::span(&stream, 1));
    // The closing brace straight after the codec shows that nothing follows it in that entry.
    EXPECT_NE(file.find("pt = 96, codec = \"" + std::string(FormatOf(codec).janus) + "\" }"), std::string::npos) << file;
    EXPECT_EQ(file.find("fmtp"), std::string::npos) << file;
  }
}

TEST(Forms, quote_what_the_files_bytes_say_and_json_names_a_file_whose_name_is_not_utf_8) {
  // The file is in the ANSI code page: "ü" has a byte there, "日本" none, and is "??".
  const TSdpLines lines{u"v=0", u"s=Br\u00FCcke \u65E5\u672C"};
  const std::string text = DescriptionText(lines);
  // The literal is split after \xBC because a hex escape would take the c of "cke" as another
  // digit.
  EXPECT_TRUE(text.starts_with("v=0\ns=Br\xC3\xBC" "cke ??\n")) << text;
  const TLearned learned{0x0A000001, 96, TVideoCodec::H264, {}, {}, 0, 0, {}, {}, {}};
  const TFormStream stream{learned, 5004, "hall", "hall.sdp", text, std::nullopt, "0.0.0.0", false};
  // The description becomes a YAML block, so each of its lines must be indented deeper than the
  // rtpSDP key.
  EXPECT_NE(Form(TReceiver::Mediamtx, std::span(&stream, 1)).find("    rtpSDP: |\n      v=0\n      s=Br\xC3\xBC" "cke ??\n"),
            std::string::npos);

  // A valid UTF-8 name stands as it is. In the third, the byte E9 becomes U+FFFD, which loses the
  // name, so file_base64 carries the original bytes E9 2E 73 64 70. An empty name is written as
  // null.
  const struct {
    const char* name;
    const char* json;
  } names[] = {
      {"cam.sdp", R"({"file":"cam.sdp"})"},
      {"\xE6\x97\xA5.sdp", "{\"file\":\"\xE6\x97\xA5.sdp\"}"},
      {"\xE9.sdp", "{\"file\":\"\xEF\xBF\xBD.sdp\",\"file_base64\":\"6S5zZHA=\"}"},
      {"", R"({"file":null})"},
  };
  for (const auto& n : names) {
    TJson json = TJson::object();
    PutName(json, "file", n.name);
    EXPECT_EQ(json.dump(), n.json);
  }
}

}  // namespace
}  // namespace quorvel::inspect

namespace quorvel::inspect {
namespace {

// x264's SPS of 640x480 (Baseline, level 3.0): like the other, SPS 0.
const std::vector<std::uint8_t> kSps640{0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xF6, 0xC0, 0x44, 0x00, 0x00,
                                        0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xC8, 0x3C, 0x58, 0xBA, 0x80};

TEST(Learn, a_picture_that_changes_size_leaves_the_sets_in_use_now) {
  // 640x480, 320x240, 640x480 in one SSRC, each time SPS 0 and PPS 0 before a key frame.
  TObservation observed;
  std::uint16_t sequence = 0;
  const auto send = [&](const std::vector<std::uint8_t>& payload) {
    // Sequence and timestamp advance together, one step a packet, and the SSRC stays the same, so
    // a change of size does not look like a new stream.
    std::vector<std::uint8_t> p{0x80, 96, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
                                0, 0, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence), 1, 2, 3, 4};
    p.insert(p.end(), payload.begin(), payload.end());
    observed.Add(p, {0x7F000001, 4000}, 0.04 * sequence++);
  };
  // Three runs of five frames, two packets each, make 30 packets from 0 to 1.16 seconds. Ending on
  // the first size tells the set in use last from one merely seen, and the middle SPS must be
  // gone.
  for (const auto* sps : {&kSps640, &kSps, &kSps640})
    for (int frame = 0; frame < 5; ++frame) {
      std::vector<std::uint8_t> stapA{0x78};
      for (const auto* unit : {sps, &kPps}) {
        stapA.push_back(0);
        stapA.push_back(static_cast<std::uint8_t>(unit->size()));
        stapA.insert(stapA.end(), unit->begin(), unit->end());
      }
      send(stapA);
      send({0x65, 0x88, 0x80, 0x40});
    }
  const TLesson lesson = Learn(observed, {.parameterSets = true}, 2);
  ASSERT_TRUE(lesson.learned);
  // Sets are told apart by id: each SPS here is number 0, so a later one replaces the earlier and
  // one remains, not two or three.
  EXPECT_EQ(lesson.learned->sps, TParameterSets{kSps640}) << "the last SPS 0 in place of the first";
  EXPECT_EQ(lesson.learned->pps, TParameterSets{kPps});
  ASSERT_TRUE(lesson.learned->size);
  EXPECT_EQ(lesson.learned->size->width, 640);

  // The file learned from it is the stream's: check finds nothing to mend.
  const TCheckResult checked = CheckStream(AsDescription(*lesson.learned, 5004, {}), observed, {"127.0.0.1", 2});
  for (const TProblem& p : checked.problems) ADD_FAILURE() << Words(p, TSaying::Check).Text();

  // The id is an Exp-Golomb number, in which a single 1 bit means 0. In kSps640 it starts the byte
  // 0xDA, 11011010, right after the level.
  EXPECT_EQ(ParameterSetId(TVideoCodec::H264, TNalKind::SequenceParameterSet, kSps640), 0u);
  EXPECT_EQ(ParameterSetId(TVideoCodec::H264, TNalKind::PictureParameterSet, kPps), 0u);
  EXPECT_EQ(ParameterSetId(TVideoCodec::H265, TNalKind::SequenceParameterSet, kMain), 0u);
  // This SPS ends before its id, which must give no value: a 0 would confuse it with a real SPS 0.
  EXPECT_EQ(ParameterSetId(TVideoCodec::H264, TNalKind::SequenceParameterSet, std::vector<std::uint8_t>{0x67, 0x42}), std::nullopt);
}

}  // namespace
}  // namespace quorvel::inspect
