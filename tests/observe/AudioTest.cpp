// The audio formats as their payloads show them: small hand-made payloads of each,
// those that break their rules, and streams of them through the observation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "formats/Audio.h"
#include "learn/Learn.h"
#include "observe/Observation.h"
#include "verdict/StreamCheck.h"

namespace quorvel::inspect {
namespace {

using TPayload = std::vector<std::uint8_t>;

// AAC-hbr: the AU headers (16 bits each: 13 of size, 3 of index), then the units.
TPayload Hbr(std::vector<std::size_t> sizes, std::size_t extra = 0, std::uint8_t element = 0x21) {
  TPayload p{0, static_cast<std::uint8_t>(sizes.size() * 16)};
  for (const std::size_t size : sizes) {
    p.push_back(static_cast<std::uint8_t>(size >> 5));
    p.push_back(static_cast<std::uint8_t>(size << 3));
  }
  for (const std::size_t size : sizes)
    for (std::size_t i = 0; i < size; ++i) p.push_back(i == 0 ? element : 0x55);
  p.resize(p.size() + extra, 0x55);
  return p;
}

TEST(AudioPayloads, are_read_as_their_formats_say_and_never_past_their_end) {
  const struct {
    const char* what;
    TPayload payload;
    TFit fit;
    int units;
    std::optional<int> channels;
  } hbr[] = {
      {"one unit, a pair of channels", Hbr({40}), TFit::Fits, 1, 2},
      {"two units, a single channel", Hbr({30, 20}, 0, 0x01), TFit::Fits, 2, 1},
      {"a fragment of a large unit", [] { auto p = Hbr({40}); p[2] = 0x20; return p; }(), TFit::Fits, 1, std::nullopt},
      {"units that overrun", [] { auto p = Hbr({30, 20}); p.resize(p.size() - 5); return p; }(), TFit::Overruns, 0, {}},
      {"bytes beyond the units", Hbr({30}, 3), TFit::No, 0, {}},
      {"headers of 12 bits", {0, 12, 1, 2, 3}, TFit::No, 0, {}},
      {"headers past the end", {0, 64, 0, 8}, TFit::Overruns, 0, {}},
      {"nothing", {}, TFit::No, 0, {}},
  };
  for (const auto& c : hbr) {
    TAacPayload out;
    EXPECT_EQ(ReadAacHbr(c.payload, out), c.fit) << c.what;
    if (c.fit == TFit::Fits) {
      EXPECT_EQ(out.units, c.units) << c.what;
      EXPECT_EQ(out.channels, c.channels) << c.what;
    }
  }

  TPayload longFrame{255, 45};
  longFrame.resize(2 + 300, 0x21);
  const struct {
    const char* what;
    TPayload payload;
    TFit fit;
    int frames;
  } latm[] = {
      {"one frame", {3, 0x21, 0x55, 0x55}, TFit::Fits, 1},
      {"a frame of 300 bytes: 255 + 45", longFrame, TFit::Fits, 1},
      {"two frames", {1, 0x01, 2, 0x01, 0x55}, TFit::Fits, 2},
      {"a length run that never ends", {255, 255, 255}, TFit::Overruns, 0},
      {"a second frame past the end", {1, 0x21, 9, 0x55}, TFit::Overruns, 0},
      {"a first frame longer than the payload: a fragment, no evidence", {9, 0x21}, TFit::No, 0},
  };
  for (const auto& c : latm) {
    int frames = 0;
    std::optional<int> channels;
    EXPECT_EQ(ReadLatm(c.payload, frames, channels), c.fit) << c.what;
    if (c.fit == TFit::Fits) {
      EXPECT_EQ(frames, c.frames) << c.what;
    }
  }

  const struct {
    const char* what;
    TPayload payload;
    TFit fit;
    int ticks;
    bool stereo;
  } opus[] = {
      {"CELT 20 ms, stereo, one frame", {0xFC, 1, 2, 3}, TFit::Fits, 960, true},
      {"SILK 60 ms, mono", {0x18, 1}, TFit::Fits, 2880, false},
      {"two frames of one size", {0xFD, 1, 2}, TFit::Fits, 1920, true},
      {"two frames of one size, odd bytes", {0xFD, 1, 2, 3}, TFit::Overruns, 0, false},
      {"two frames, the first 2 bytes", {0xFE, 2, 1, 2, 3}, TFit::Fits, 1920, true},
      {"two frames, the first past the end", {0xFE, 9, 1}, TFit::Overruns, 0, false},
      {"three CBR frames of 20 ms", {0xFF, 3, 1, 2, 3}, TFit::Fits, 2880, true},
      {"code 3 of no frames", {0xFF, 0}, TFit::Overruns, 0, false},
      {"code 3 over 120 ms", {0xFF, 7, 1, 2, 3, 4, 5, 6, 7}, TFit::Overruns, 0, false},
      {"code 3 VBR sizes past the end", {0xFF, 0x82, 200, 1}, TFit::Overruns, 0, false},
      {"code 3 padding past the end", {0xFF, 0x41, 200, 1}, TFit::Overruns, 0, false},
      {"nothing", {}, TFit::No, 0, false},
  };
  for (const auto& c : opus) {
    TOpusPacket out;
    EXPECT_EQ(ReadOpus(c.payload, out), c.fit) << c.what;
    if (c.fit == TFit::Fits) {
      EXPECT_EQ(out.ticks, c.ticks) << c.what;
      EXPECT_EQ(out.stereo, c.stereo) << c.what;
    }
  }
}

// The values ffmpeg writes for the same streams, and ISO 14496-3's indexes.
TEST(AudioConfig, gives_what_receivers_read) {
  EXPECT_EQ(AacConfig(48000, 2), "1190");
  EXPECT_EQ(AacConfig(44100, 1), "1208");
  EXPECT_EQ(LatmConfig(48000, 2), "400023203fc0");
  EXPECT_EQ(AacProfileLevel(48000, 2), 41);
  EXPECT_EQ(NearestAudioRate(44150), 44100);
  EXPECT_EQ(NearestAudioRate(47500), 48000);
  EXPECT_EQ(NearestAudioRate(46000), std::nullopt) << "between 44.1 and 48 kHz: no guess";
  EXPECT_EQ(StaticAudio(9)->clockRate, 8000) << "G.722's clock, by RFC 3551";
  EXPECT_FALSE(StaticAudio(26)) << "JPEG";
}

// Streams through the observation: the format is the one whose payloads and timestamp
// steps fit, the clock is measured from the arrivals, the channels are the payloads'.
TEST(AudioStreams, are_learned_from_their_payloads_steps_and_arrivals) {
  const auto packet = [](std::uint16_t sequence, std::uint32_t timestamp, const TPayload& payload) {
    TPayload d{0x80, 97, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
               static_cast<std::uint8_t>(timestamp >> 24), static_cast<std::uint8_t>(timestamp >> 16),
               static_cast<std::uint8_t>(timestamp >> 8), static_cast<std::uint8_t>(timestamp), 0xA0, 0xD1, 0x00, 0x01};
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
  };
  const TLearnWish wish{.parameterSets = false, .payloadType = std::nullopt, .current = false, .audio = true};
  const struct {
    const char* what;
    TPayload payload;
    std::uint32_t step;
    double every;  // seconds between packets
    std::optional<TAudioCodec> codec;
    int clock, channels;
  } streams[] = {
      {"AAC-hbr at 44.1 kHz, stereo", Hbr({100}), 1024, 1024 / 44100.0, TAudioCodec::Aac, 44100, 2},
      {"AAC-hbr, two units a packet, mono", Hbr({60, 50}, 0, 0x01), 2048, 2048 / 48000.0, TAudioCodec::Aac, 48000, 1},
      {"LATM at 48 kHz", [] { TPayload p(101, 0x55); p[0] = 100; p[1] = 0x21; return p; }(), 1024, 1024 / 48000.0,
       TAudioCodec::Latm, 48000, 2},
      {"Opus, 20 ms stereo", {0xFC, 1, 2, 3, 4}, 960, 0.02, TAudioCodec::Opus, 48000, 2},
      {"Opus whose steps are not its TOC's", {0xFC, 1, 2, 3, 4}, 480, 0.01, std::nullopt, 0, 0},
      // L16 on a dynamic type (ffmpeg's, GStreamer's rtpL16pay): 2 bytes a sample of each channel.
      {"L16 at 48 kHz, stereo", TPayload(960 * 4, 0x12), 960, 0.02, TAudioCodec::L16, 48000, 2},
      {"L16 at 8 kHz, mono", TPayload(160 * 2, 0x12), 160, 0.02, TAudioCodec::L16, 8000, 1},
      {"samples whose steps are neither one channel's nor two's", TPayload(300, 0x12), 160, 0.02, std::nullopt, 0, 0},
  };
  for (const auto& s : streams) {
    TObservation observed;
    for (std::uint16_t n = 0; n < 200; ++n)
      observed.Add(packet(n, n * s.step, s.payload), {0x0A000005, 5006}, n * s.every);
    const TLesson lesson = Learn(observed, wish, 5);
    if (!s.codec) {
      EXPECT_FALSE(lesson.audio) << s.what;
      ASSERT_TRUE(lesson.problem) << s.what;
      EXPECT_EQ(lesson.problem->kind, TProblemKind::NeitherFormat) << s.what;
      continue;
    }
    ASSERT_TRUE(lesson.audio) << s.what;
    EXPECT_EQ(lesson.audio->codec, *s.codec) << s.what;
    EXPECT_EQ(lesson.audio->clockRate, s.clock) << s.what;
    EXPECT_EQ(lesson.audio->channels, s.channels) << s.what;
  }

  // A sender that starts with a burst of what it held back (ffmpeg's first half second):
  // its clock is measured from a second in, not from the burst.
  TObservation burst;
  for (std::uint16_t n = 0; n < 200; ++n)
    burst.Add(packet(n, n * 1024u, Hbr({100})), {0x0A000005, 5006}, n < 20 ? n * 0.001 : (n - 20) * 1024 / 44100.0 + 0.02);
  ASSERT_TRUE(Learn(burst, wish, 5).audio);
  EXPECT_EQ(Learn(burst, wish, 5).audio->clockRate, 44100);

  // L16 of a sine, whose bytes read as H.264's units as often as not: audio all the same.
  TObservation sine;
  double phase = 0;
  for (std::uint16_t n = 0; n < 300; ++n) {
    TPayload samples;
    for (int i = 0; i < 960; ++i, phase += 2 * 3.14159265 * 440 / 48000)
      for (int channel = 0; channel < 2; ++channel) {
        const auto v = static_cast<std::int16_t>(4096 * std::sin(phase));  // lavfi sine's eighth of full scale
        samples.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
        samples.push_back(static_cast<std::uint8_t>(v));
      }
    sine.Add(packet(n, n * 960u, samples), {0x0A000005, 5006}, n * 0.02);
  }
  ASSERT_GT(std::max(sine.MainSource()->onlyH264, sine.MainSource()->onlyH265), 0) << "the sine reads as video too";
  ASSERT_TRUE(Learn(sine, wish, 6).audio);
  EXPECT_EQ(Learn(sine, wish, 6).audio->codec, TAudioCodec::L16);
  EXPECT_EQ(Learn(sine, wish, 6).audio->clockRate, 48000);

  // ffmpeg's AAC packs 3 frames a packet while there is sound and 33 while it is quiet,
  // each packet sent once its last frame is whole: the clock measured holds.
  const auto packed = [](int units) {
    TPayload p{static_cast<std::uint8_t>(units * 16 >> 8), static_cast<std::uint8_t>(units * 16)};
    for (int u = 0; u < units; ++u) p.insert(p.end(), {0, 6 << 3});
    for (int u = 0; u < units; ++u) p.insert(p.end(), {0x01, 0, 0, 0, 0, 0});
    return p;
  };
  TObservation quieting;
  std::uint32_t timestamp = 0;
  for (std::uint16_t n = 0; timestamp < 14 * 44100; ++n) {
    const int units = timestamp < 3 * 44100 ? 3 : 33;
    timestamp += 1024u * static_cast<std::uint32_t>(units);
    quieting.Add(packet(n, timestamp - 1024u * units, packed(units)), {0x0A000005, 5006}, timestamp / 44100.0 + 0.004);
    if (timestamp > 4 * 44100) {
      const auto shown = quieting.MainSource()->ShownAudio();
      ASSERT_TRUE(shown && shown->clockRate) << timestamp / 44100.0 << " s";
      ASSERT_EQ(*shown->clockRate, 44100) << timestamp / 44100.0 << " s";
    }
  }

  // Static types by RFC 3551, whatever their payload; and a short listen of AAC says
  // why it has no clock rather than guessing one.
  TObservation pcmu;
  for (std::uint16_t n = 0; n < 20; ++n) {
    TPayload d = packet(n, n * 160u, TPayload(160, 0xFF));
    d[1] = 0;
    pcmu.Add(d, {0x0A000005, 5006}, n * 0.02);
  }
  ASSERT_TRUE(Learn(pcmu, wish, 1).audio);
  EXPECT_EQ(Learn(pcmu, wish, 1).audio->codec, TAudioCodec::Pcmu);
  TObservation brief;
  for (std::uint16_t n = 0; n < 20; ++n) brief.Add(packet(n, n * 1024u, Hbr({100})), {0x0A000005, 5006}, n * 0.0213);
  ASSERT_TRUE(Learn(brief, wish, 0.5).problem);
  EXPECT_EQ(Learn(brief, wish, 0.5).problem->kind, TProblemKind::AudioClock);
  EXPECT_EQ(Learn(brief, {}, 0.5).problem->kind, TProblemKind::NotVideo) << "watch and check: no audio asked for";
}

// check with a file's audio section against AAC-hbr at 48 kHz stereo: ffmpeg's own
// section decodes (its config has a sync extension after the two bytes); a wrong
// config, clock or mode is named; payloads that overran are counted, never read.
TEST(AudioCheck, judges_the_section_against_what_arrives) {
  TObservation observed;
  for (std::uint16_t n = 0; n < 200; ++n) {
    TPayload d{0x80, 97, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 0, 0, 0, 0, 0xA0, 0xD1, 0, 1};
    const std::uint32_t timestamp = n * 1024u;
    for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
    TPayload payload = Hbr({100});
    if (n % 40 == 39) payload = [] { auto p = Hbr({50, 50}); p.resize(60); return p; }();  // its units run past the end
    d.insert(d.end(), payload.begin(), payload.end());
    observed.Add(d, {0x0A000005, 5006}, n * 1024 / 48000.0);
  }
  const std::string session = "v=0\r\nc=IN IP4 10.0.0.5\r\nm=video 5004 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
  const auto judge = [&](const std::string& section) {
    const auto audio = ReadAudioSection(session + section);
    EXPECT_TRUE(audio) << section;
    return audio ? CheckAudio(*audio, observed, {"127.0.0.1", 5}) : TCheckResult{};
  };
  const TCheckResult ffmpeg = judge(
      "m=audio 5006 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000/2\r\na=fmtp:97 profile-level-id=1;mode=AAC-hbr;"
      "sizelength=13;indexlength=3;indexdeltalength=3; config=119056E500\r\n");
  EXPECT_EQ(ffmpeg.exitCode, 0);
  EXPECT_TRUE(ffmpeg.problems.empty()) << Words(ffmpeg.problems.front(), TSaying::Check).Text();
  EXPECT_NE(std::find(ffmpeg.report.begin(), ffmpeg.report.end(), "refused: 5 payloads whose AU sizes run past their end"),
            ffmpeg.report.end());
  // Its sender's reports, 10 s apart with 480,000 ticks between: an exact 48 kHz clock,
  // held against its own rate, not the video's.
  TObservation reported = observed;
  for (const std::uint32_t second : {0u, 10u}) {
    TPayload sr{0x80, 200, 0, 6, 0xA0, 0xD1, 0, 1};
    for (const std::uint32_t word : {0xE1000000u + second, 0u, 1000u + second * 48000u, 0u, 0u})
      for (int i = 24; i >= 0; i -= 8) sr.push_back(static_cast<std::uint8_t>(word >> i));
    reported.AddBeside(sr, {0x0A000005, 5007}, second);
  }
  const TCheckResult clocked = CheckAudio(*ReadAudioSection(session + "m=audio 5006 RTP/AVP 97\r\na=rtpmap:97 "
                                                                      "MPEG4-GENERIC/48000/2\r\n"),
                                          reported, {"127.0.0.1", 5});
  ASSERT_TRUE(clocked.stream && clocked.stream->said && clocked.stream->said->clockPpm);
  EXPECT_NEAR(*clocked.stream->said->clockPpm, 0.0, 1.0);
  // The sender switches to Opus on another payload type: named, and judged as the file says.
  TObservation switching = observed;
  for (std::uint16_t n = 200; n < 240; ++n) {
    TPayload d{0x80, 98, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 0, 0, 0, 0, 0xA0, 0xD1, 0, 1, 0xFC, 1, 2};
    switching.Add(d, {0x0A000005, 5006}, 5 + n * 0.02);
  }
  const TCheckResult switched =
      CheckAudio(*ReadAudioSection("m=audio 5006 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000/2\r\n"), switching,
                 {"127.0.0.1", 5});
  EXPECT_NE(std::find(switched.report.begin(), switched.report.end(), "its payload type changed 1 time while it was heard"),
            switched.report.end());
  EXPECT_EQ(switched.exitCode, 1);
  const struct {
    const char* what;
    std::string section;
    std::string names;
  } wrong[] = {
      {"a mono config", "a=rtpmap:97 mpeg4-generic/48000/2\r\na=fmtp:97 mode=AAC-hbr;sizelength=13;indexlength=3;config=1188", "config"},
      {"no config", "a=rtpmap:97 mpeg4-generic/48000/2\r\na=fmtp:97 mode=AAC-hbr;sizelength=13;indexlength=3", "config"},
      {"44.1 kHz", "a=rtpmap:97 mpeg4-generic/44100/2\r\na=fmtp:97 mode=AAC-hbr;sizelength=13;indexlength=3;config=1190",
       "clock rate"},
      {"a size length of 13 without an index length",
       "a=rtpmap:97 mpeg4-generic/48000/2\r\na=fmtp:97 mode=AAC-hbr;sizelength=13;config=1190", "sizelength and indexlength"},
      {"Opus", "a=rtpmap:97 opus/48000/2", "codec"},
  };
  for (const auto& w : wrong) {
    const TCheckResult result = judge("m=audio 5006 RTP/AVP 97\r\n" + w.section + "\r\n");
    EXPECT_EQ(result.exitCode, 1) << w.what;
    ASSERT_FALSE(result.problems.empty()) << w.what;
    EXPECT_EQ(result.problems.front().kind, TProblemKind::AudioDiffers) << w.what;
    EXPECT_EQ(result.problems.front().names, w.names) << w.what;
    // Learned again with its camera's video, as the file pairs them.
    EXPECT_NE(Words(result.problems.front(), TSaying::Check).fix.find("quorvel-sdp learn --port 5004 --audio-port 5006"),
              std::string::npos)
        << Words(result.problems.front(), TSaying::Check).fix;
  }
}

// Opus's sprop-stereo is optional (RFC 7587): missing for a stereo stream, it is a
// warning, since its decoder plays what each packet says; one that contradicts the
// stream is the file's fault.
TEST(AudioCheck, opus_without_sprop_stereo_plays) {
  TObservation observed;
  for (std::uint16_t n = 0; n < 200; ++n) {
    TPayload d{0x80, 98, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 0, 0, 0, 0, 0x0B, 0, 0, 2};
    const std::uint32_t timestamp = n * 960u;  // 20 ms frames of CELT, stereo: TOC 0xFC
    for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
    d.insert(d.end(), {0xFC, 0x11, 0x22, 0x33});
    observed.Add(d, {0x0A000005, 5006}, n * 0.02);
  }
  const struct {
    const char* fmtp;
    int exitCode;
    std::size_t warnings;
  } cases[] = {{"", 0, 1}, {"a=fmtp:98 sprop-stereo=1\r\n", 0, 0}, {"a=fmtp:98 sprop-stereo=0\r\n", 1, 0}};
  for (const auto& c : cases) {
    const auto section = ReadAudioSection("m=audio 5006 RTP/AVP 98\r\na=rtpmap:98 opus/48000/2\r\n" + std::string(c.fmtp));
    ASSERT_TRUE(section);
    const TCheckResult result = CheckAudio(*section, observed, {"127.0.0.1", 5});
    EXPECT_EQ(result.exitCode, c.exitCode) << c.fmtp;
    EXPECT_EQ(result.warnings.size(), c.warnings) << c.fmtp;
    ASSERT_TRUE(result.stream);
    EXPECT_FALSE(result.stream->frameRate) << "packets of sound are no frames";
    for (const TProblem& p : result.problems) EXPECT_EQ(p.kind, TProblemKind::AudioDiffers) << c.fmtp;
  }
}

// A camera's audio: its sender's, named as its video is, or two ports above it where
// neither is named.
TEST(AudioStreams, pair_with_their_cameras_video_by_name_or_by_the_ports_convention) {
  const struct {
    const char* what;
    TNamedStream video, audio;
    bool same;
  } cases[] = {
      {"two ports above, neither named", {1, 5004, ""}, {1, 5006, ""}, true},
      {"ten ports above, one name", {1, 5004, "gate"}, {1, 5014, "gate"}, true},
      {"two ports above, another name", {1, 5004, "gate"}, {1, 5006, "hall"}, false},
      {"two ports above, only the video named", {1, 5004, "gate"}, {1, 5006, ""}, false},
      {"another sender", {1, 5004, ""}, {2, 5006, ""}, false},
      {"four ports above, neither named", {1, 5004, ""}, {1, 5008, ""}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameCamera(c.video, c.audio), c.same) << c.what;

  // One relay naming several cameras with one CNAME: each audio is the camera's two
  // ports below it, whichever comes first; a name that has not come yet pairs nothing.
  const std::optional<TNamedStream> relay[] = {TNamedStream{1, 5004, "relay"}, std::nullopt, TNamedStream{1, 5014, "relay"},
                                               TNamedStream{1, 5024, ""}};
  const struct {
    TNamedStream audio;
    std::optional<std::size_t> camera;
  } audios[] = {{{1, 5016, "relay"}, 2}, {{1, 5006, "relay"}, 0}, {{1, 5036, "relay"}, 0}, {{1, 5026, ""}, 3},
                {{1, 5016, ""}, std::nullopt}, {{2, 5016, "relay"}, std::nullopt}};
  for (const auto& a : audios) EXPECT_EQ(CameraOf(a.audio, relay), a.camera) << a.audio.port << " " << a.audio.cname;
}

}  // namespace
}  // namespace quorvel::inspect
