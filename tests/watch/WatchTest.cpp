// The watch's keeper of files, on crafted packets and time: a file that cannot be
// written is said once and tried again later, not at every look; one that would not
// change is not written again.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

#include "stream/FileSystem.h"
#include "support/TestSupport.h"
#include "watch/Site.h"
#include "watch/Watch.h"

namespace quorvel::watch {
namespace {

// A camera's H.264: a STAP-A of SPS and PPS and an IDR slice each second, P slices
// between, 25 frames/s, one packet a frame (and one more for the sets).
std::vector<std::vector<std::uint8_t>> Camera(int frames, std::uint8_t ssrc = 4, std::uint8_t payloadType = 96) {
  const std::vector<std::uint8_t> sets{0x78, 0x00, 0x0B, 0x67, 0x64, 0x00, 0x0D, 0xAC, 0xD9, 0x41, 0x41, 0xFB, 0x01,
                                       0x10, 0x00, 0x06, 0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
  std::vector<std::vector<std::uint8_t>> packets;
  std::uint16_t sequence = 0;
  for (int f = 0; f < frames; ++f) {
    const std::uint32_t t = static_cast<std::uint32_t>(f) * 3600;
    const auto rtp = [&](std::vector<std::uint8_t> payload) {
      std::vector<std::uint8_t> p{0x80, payloadType, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
                                  static_cast<std::uint8_t>(t >> 24), static_cast<std::uint8_t>(t >> 16),
                                  static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t), 1, 2, 3, ssrc};
      ++sequence;
      p.insert(p.end(), payload.begin(), payload.end());
      packets.push_back(p);
    };
    if (f % 25 == 0) rtp(sets);
    rtp(f % 25 == 0 ? std::vector<std::uint8_t>{0x65, 0x88, 0x80} : std::vector<std::uint8_t>{0x41, 0x9A, 0x02, 0x40});
  }
  return packets;
}

struct TRun {
  std::vector<std::string> events;
  int written = 0, failures = 0;
};

TRun Watch(const TText& directory, double seconds) {
  TRun run;
  TWatch watch({{5004}, "0.0.0.0", {}, std::string("cam"), directory, false, 5, false},
               [&](const std::string& line) { run.events.push_back(line); });
  const auto packets = Camera(static_cast<int>(seconds * 25));
  double at = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    at = static_cast<double>(i) / 26;
    watch.Add(0, packets[i], {0x7F000001, 40000}, at);
    if (i % 5 == 0) watch.Tick(at);
  }
  run.written = watch.Written();
  run.failures = watch.Failures();
  return run;
}

TEST(Watch, a_file_that_cannot_be_written_is_said_once_and_one_that_would_not_change_is_not_written_again) {
  test::TTempDir dir;
  test::WriteBytes(dir / "file", "not a directory");
  const TRun failing = Watch(test::ToText(dir / "file"), 20);
  ASSERT_EQ(failing.events.size(), 1u);
  EXPECT_NE(failing.events[0].find("port 5004 not written: sender 127.0.0.1, payload type 96, H.264, 320x240"),
            std::string::npos)
      << failing.events[0];
  // The path and the system's reason, as learn says them.
  EXPECT_NE(failing.events[0].find("; Invalid filename: "), std::string::npos) << failing.events[0];
  EXPECT_NE(failing.events[0].find("cam.sdp"), std::string::npos) << failing.events[0];
  EXPECT_EQ(failing.failures, 1) << "tried again only after 30 s";

  const TRun writing = Watch(test::ToText(dir.Path()), 20);
  EXPECT_EQ(writing.written, 1) << "once, though looked at four times a second";
  EXPECT_EQ(writing.events.size(), 1u);
  EXPECT_TRUE(test::fs::exists(dir / "cam.sdp"));
  EXPECT_FALSE(test::fs::exists(dir / "cam.sdp.tmp"));
}

// A camera whose payload type is type(second) at each packet; the watch's events.
struct TLived {
  std::vector<std::string> events;
  TBoard board;
  int written = 0;
};
TLived Live(const TText& directory, int seconds, const std::function<std::uint8_t(double)>& type,
            const std::function<void(double)>& meanwhile = {}) {
  TLived lived;
  TWatch watch({{5004}, "0.0.0.0", {}, std::string("cam"), directory, false, 5, false},
               [&](const std::string& line) { lived.events.push_back(line); });
  auto packets = Camera(seconds * 25);
  double at = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    at = static_cast<double>(i) / 26;
    packets[i][1] = type(at);
    watch.Add(0, packets[i], {0x7F000001, 40000}, at);
    watch.Tick(at);
    if (meanwhile) meanwhile(at);
  }
  lived.board = watch.Board(at);
  lived.written = watch.Written();
  return lived;
}

std::size_t Said(const TLived& lived, const std::string& what) {
  return static_cast<std::size_t>(std::count_if(lived.events.begin(), lived.events.end(),
                                                [&](const std::string& e) { return e.find(what) != std::string::npos; }));
}

#ifndef _WIN32
// A link planted where a temporary file was once foreseeable is left alone: the file
// is written beside it under a name nobody can foresee, and the link's target keeps
// its bytes.
TEST(Watch, a_planted_link_is_never_followed) {
  test::TTempDir dir;
  test::WriteBytes(dir / "victim.txt", "mine");
  test::fs::create_symlink(dir / "victim.txt", dir / "cam.sdp.tmp");
  const TLived lived = Live(test::ToText(dir.Path()), 4, [](double) { return 96; });
  EXPECT_EQ(lived.written, 1);
  EXPECT_EQ(test::ReadBytes(dir / "victim.txt"), "mine");
  EXPECT_TRUE(test::fs::is_symlink(dir / "cam.sdp.tmp"));
  EXPECT_FALSE(test::fs::is_symlink(dir / "cam.sdp"));
  EXPECT_NE(test::ReadBytes(dir / "cam.sdp").find("a=rtpmap:96 H264/90000"), std::string::npos);
  for (const auto& entry : test::fs::directory_iterator(dir.Path()))
    EXPECT_TRUE(entry.path().filename() == "cam.sdp" || entry.path().filename() == "victim.txt" ||
                entry.path().filename() == "cam.sdp.tmp")
        << entry.path();
}
#endif

// A change that cannot be written is said once and counted only when it is written:
// the file's place taken by a directory, then given back.
TEST(Watch, a_change_that_cannot_be_written_is_said_once_and_counted_when_it_is) {
  test::TTempDir dir;
  const test::fs::path file = dir / "cam.sdp";
  const TLived lived = Live(
      test::ToText(dir.Path()), 80, [](double at) { return at < 10 ? 96 : 97; },
      [&](double at) {
        if (at > 5 && at < 6 && !test::fs::is_directory(file)) {
          test::fs::remove(file);
          test::fs::create_directory(file);
        }
        if (at > 50 && test::fs::is_directory(file)) test::fs::remove(file);
      });
  std::string all;
  for (const std::string& e : lived.events) all += e + "\n";
  EXPECT_EQ(Said(lived, "not written"), 1u) << all;
  EXPECT_EQ(Said(lived, "changed: payload type 96 to 97"), 1u) << all;
  EXPECT_EQ(lived.board.ports[0].changes, 1) << all;
  EXPECT_NE(test::ReadBytes(file).find("a=rtpmap:97 H264/90000"), std::string::npos);
}

// A sender that flips its payload type every half second: the file keeps the first
// and is rewritten once the last has stayed; the flapping is one problem, said once.
TEST(Watch, a_description_that_flaps_is_held_and_said_once) {
  test::TTempDir dir;
  const TLived lived = Live(test::ToText(dir.Path()), 40, [](double at) {
    if (at < 8) return 96;
    if (at < 28) return static_cast<int>(at * 2) % 2 ? 97 : 96;
    return 97;
  });
  std::string all;
  for (const std::string& e : lived.events) all += e + "\n";
  EXPECT_EQ(Said(lived, "port 5004 described"), 1u) << all;
  EXPECT_EQ(Said(lived, "changes back and forth"), 1u) << all;
  EXPECT_EQ(Said(lived, "changed: payload type 96 to 97"), 1u) << "once it stayed\n" << all;
  EXPECT_EQ(lived.written, 2) << all;
  EXPECT_NE(test::ReadBytes(dir / "cam.sdp").find("a=rtpmap:97 H264/90000"), std::string::npos);
}

// A camera whose sets never come in-band (ffmpeg -flags +global_header), or came before
// watch began: said, with check's fix, rather than waiting in silence; and when its
// packets stop, stalled, as any stream.
TEST(Watch, a_stream_it_cannot_describe_says_why_and_stalls) {
  test::TTempDir dir;
  std::vector<std::string> events;
  TWatch watch({{5004}, "0.0.0.0", {}, std::string("cam"), test::ToText(dir.Path()), false, 2, false},
               [&](const std::string& line) { events.push_back(line); });
  auto packets = Camera(250);
  std::erase_if(packets, [](const std::vector<std::uint8_t>& p) { return p[12] == 0x78; });  // the sets' STAP-A
  double at = 0;
  for (std::size_t i = 0; i < packets.size(); ++i, at = static_cast<double>(i) / 25) {
    watch.Add(0, packets[i], {0x7F000001, 40000}, at);
    watch.Tick(at);
  }
  for (const double end = at + 3; at < end; at += 0.1) watch.Tick(at);
  std::string all;
  for (const std::string& e : events) all += e + "\n";
  // Described as learn describes it at the end of its listen, and judged as check does.
  ASSERT_EQ(events.size(), 3u) << all;
  EXPECT_NE(events[0].find("port 5004 described: sender 127.0.0.1, payload type 96, H.264"), std::string::npos) << all;
  EXPECT_NE(events[1].find("port 5004 not decodable: no parameter sets arrived"), std::string::npos) << all;
  EXPECT_NE(events[1].find("make the sender repeat them in-band"), std::string::npos) << "the fix\n" << all;
  EXPECT_NE(events[2].find("port 5004 stalled"), std::string::npos) << all;
  EXPECT_EQ(watch.Board(at).ports[0].state, "stalled");
  EXPECT_TRUE(test::fs::exists(dir / "cam.sdp"));
}

// G.711 from a telephony-style sender: 3 s of sound, then comfort noise (RFC 3389, type
// 13, -90 dBov) in a pause of 13 s, in the sequence of its sound: one stream, described
// once, whose pause is silence, said once, and nothing is "not decodable".
TEST(Watch, comfort_noise_is_its_audio_streams_pause) {
  test::TTempDir dir;
  std::vector<std::string> events;
  TWatch watch({{5006}, "0.0.0.0", {}, std::string("phone"), test::ToText(dir.Path()), false, 5, false},
               [&](const std::string& line) { events.push_back(line); });
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  const auto send = [&](std::uint8_t payloadType, std::vector<std::uint8_t> payload, double at) {
    std::vector<std::uint8_t> p{0x80, payloadType, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
                                static_cast<std::uint8_t>(timestamp >> 24), static_cast<std::uint8_t>(timestamp >> 16),
                                static_cast<std::uint8_t>(timestamp >> 8), static_cast<std::uint8_t>(timestamp), 9, 9, 9, 9};
    ++sequence;
    p.insert(p.end(), payload.begin(), payload.end());
    watch.Add(0, p, {0x7F000001, 40000}, at);
    watch.Tick(at);
  };
  double at = 0;
  std::vector<std::uint8_t> tone(160);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = i % 2 ? 0x80 : 0x00;  // a full-scale square wave
  for (; at < 3; at += 0.02, timestamp += 160) send(0, tone, at);
  for (; at < 16; at += 0.2, timestamp += 1600) send(13, {90, 0x40, 0x40}, at);
  std::string all;
  for (const std::string& e : events) all += e + "\n";
  const auto said = [&](const std::string& what) {
    return std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.find(what) != std::string::npos; });
  };
  EXPECT_EQ(said("port 5006 described: sender 127.0.0.1, payload type 0, PCMU"), 1) << all;
  EXPECT_EQ(said("silent"), 1) << all;
  EXPECT_EQ(said("not decodable"), 0) << all;
  EXPECT_EQ(said("changed"), 0) << all;
  EXPECT_EQ(watch.Board(at).ports[0].audioSilent, true);
  EXPECT_EQ(watch.Board(at).ports[0].state, "silent") << "a silent sound is said as a black picture is";
}

// A camera whose sound is described before its picture (its video's first key frame
// comes 3 s later): the sound's own file is the camera's once the picture is known, and
// removed then; the sound's event follows the file it names.
TEST(Watch, an_audio_file_superseded_by_its_cameras_is_removed_and_said_after_it) {
  test::TTempDir dir;
  std::vector<std::string> events;
  TWatch watch({{5004, 5006}, "0.0.0.0", {}, std::string("cam"), test::ToText(dir.Path()), false, 5, false},
               [&](const std::string& line) { events.push_back(line); });
  const auto video = Camera(150);
  std::size_t v = 0;
  std::uint16_t sequence = 0;
  for (double at = 0; at < 9; at += 0.02, ++sequence) {
    std::vector<std::uint8_t> p{0x80, 0, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
                                0, 0, 0, 0, 7, 7, 7, 7};
    const std::uint32_t t = sequence * 160u;
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<std::uint8_t>(t >> (24 - 8 * i));
    p.resize(12 + 160, 0xFF);
    watch.Add(1, p, {0x7F000001, 40002}, at);
    if (at >= 3 && v < video.size() && at >= 3 + static_cast<double>(v) / 26) watch.Add(0, video[v++], {0x7F000001, 40000}, at);
    watch.Tick(at);
  }
  std::string all;
  for (const std::string& e : events) all += e + "\n";
  std::vector<std::string> files;
  for (const auto& entry : test::fs::directory_iterator(dir.Path())) files.push_back(entry.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"cam-5004.sdp"}) << all;
  EXPECT_NE(test::ReadBytes(dir / "cam-5004.sdp").find("m=audio 5006 RTP/AVP 0"), std::string::npos);
  const auto first = [&](const std::string& what) {
    return std::find_if(events.begin(), events.end(), [&](const std::string& e) { return e.find(what) != std::string::npos; }) -
           events.begin();
  };
  const auto moved = first("port 5006 changed: its camera is port 5004; in the file of port 5004");
  ASSERT_LT(moved, static_cast<std::ptrdiff_t>(events.size())) << all;
  EXPECT_LT(first("port 5004 described"), moved) << all;
  EXPECT_EQ(first("port 5004 changed"), static_cast<std::ptrdiff_t>(events.size())) << "its first file has its audio\n" << all;
}

// Counters only rise: two streams that start together on one port, a flood of forged
// SSRCs that pushes the described stream out of the table, a late packet.
TEST(Watch, the_counts_only_rise_and_count_each_packet_once) {
  test::TTempDir dir;
  TWatch watch({{5004}, "0.0.0.0", {}, std::string("cam"), test::ToText(dir.Path()), false, 5, false},
               [](const std::string&) {});
  const auto first = Camera(250), second = Camera(250, 0xAB, 97);
  std::int64_t sent = 0, last = 0;
  double at = 0;
  const auto look = [&](const char* when) {
    const TBoard board = watch.Board(at);
    ASSERT_EQ(board.ports.size(), 1u);
    const TTotals& totals = board.ports[0].totals;
    EXPECT_EQ(totals.packets, sent) << when;
    EXPECT_EQ(totals.datagrams, sent) << when;
    EXPECT_GE(totals.packets, last) << when;
    last = totals.packets;
  };
  for (std::size_t i = 0; i < first.size(); ++i, at += 1.0 / 26) {
    watch.Add(0, first[i], {0x7F000001, 40000}, at);
    watch.Add(0, second[i], {0x7F000001, 40002}, at + 0.001);
    sent += 2;
    watch.Tick(at);
    if (i % 50 == 49) look("two streams together");
  }
  // Forged streams, one packet each, more than the table holds.
  for (std::uint32_t forged = 0; forged < 200; ++forged, at += 0.001) {
    std::vector<std::uint8_t> p{0x80, 96, 0, 1, 0, 0, 0, 0, static_cast<std::uint8_t>(forged >> 8),
                                static_cast<std::uint8_t>(forged), 0xEE, 0xEE, 0x41, 0x9A};
    watch.Add(0, p, {0x0A000009, 1234}, at);
    ++sent;
    watch.Tick(at);
  }
  look("after a flood of forged SSRCs");
  const std::int64_t lost = watch.Board(at).ports[0].totals.lost;
  // A packet that was counted lost arrives late.
  watch.Add(0, first[100], {0x7F000001, 40000}, at);
  ++sent;
  watch.Tick(at);
  EXPECT_GE(watch.Board(at).ports[0].totals.lost, lost) << "a late packet takes back no loss";
}

TEST(Watch, two_streams_on_one_port_are_said_once_and_the_file_stays_with_the_first) {
  // The second begins 2 s after the first, or with it.
  for (const int late : {50, 0}) {
    test::TTempDir dir;
    std::vector<std::string> events;
    TWatch watch({{5004}, "0.0.0.0", {}, std::string("cam"), test::ToText(dir.Path()), false, 5, false},
                 [&](const std::string& line) { events.push_back(line); });
    const auto first = Camera(300), second = Camera(250, 0xAB, 97);
    for (std::size_t i = 0; i < first.size(); ++i) {
      const double at = static_cast<double>(i) / 26;
      // Together: now one, now the other sends first, as two real senders do.
      const std::size_t k = i - static_cast<std::size_t>(late);  // the second's packet, once it began
      const bool sends = i >= static_cast<std::size_t>(late) && k < second.size();
      const bool before = sends && late == 0 && (i / 5) % 2;
      if (before) watch.Add(0, second[k], {0x7F000001, 40002}, at - 0.001);
      watch.Add(0, first[i], {0x7F000001, 40000}, at);
      if (sends && !before) watch.Add(0, second[k], {0x7F000001, 40002}, at + 0.001);
      watch.Tick(at);
    }
    std::string all;
    for (const std::string& e : events) all += e + "\n";
    if (late) {
      ASSERT_EQ(events.size(), 2u) << all;
      EXPECT_NE(events[0].find("described: sender 127.0.0.1, payload type 96"), std::string::npos) << all;
      EXPECT_NE(events[1].find("not decodable: 2 streams arrive on port 5004 at once"), std::string::npos) << all;
      EXPECT_NE(test::ReadBytes(dir / "cam.sdp").find("a=rtpmap:96 H264/90000"), std::string::npos);
    } else {
      ASSERT_EQ(events.size(), 1u) << all;
      // In watch's words, whether it was described first or not: no other command's options.
      EXPECT_NE(events[0].find("not decodable: 2 streams arrive on port 5004 at once"), std::string::npos) << all;
      EXPECT_EQ(all.find("--payload-type"), std::string::npos) << "learn's option\n" << all;
      const TBoard board = watch.Board(300.0 / 26);
      EXPECT_EQ(board.ports[0].state, "not decodable");
      ASSERT_EQ(board.ports[0].problems.size(), 1u);
      EXPECT_EQ(board.ports[0].problems[0].kind, inspect::TProblemKind::StreamsMixed);
      // The kind is what the JSON and the metrics carry, whatever the words.
      const auto json = nlohmann::json::parse(Serve(board, "/api/streams").body);
      EXPECT_EQ(json["ports"][0]["problems"][0]["kind"], "streams_mixed");
      const std::string metrics = Serve(board, "/metrics").body;
      EXPECT_NE(metrics.find("\nquorvel_watch_problem{port=\"5004\",kind=\"streams_mixed\"} 1\n"), std::string::npos) << metrics;
      EXPECT_NE(metrics.find("\nquorvel_watch_decodable{port=\"5004\"} 0\n"), std::string::npos) << metrics;
    }
  }
}

// A camera on port 5004 that sends for 20 s losing every 25th packet of its last 10 s,
// restarts with a new SSRC for 5 s, then falls silent; the board at each of those times.
struct TBoards {
  TBoard steady, restarted, silent;
};
TBoards CameraLife(const TText& directory) {
  TBoards boards;
  TWatch watch({{5004, 5005, 5006}, "0.0.0.0", {}, std::string("cam"), directory, false, 5, false},
               [](const std::string&) {});
  double at = 0;
  const auto send = [&](const std::vector<std::vector<std::uint8_t>>& packets, bool lossy) {
    for (std::size_t i = 0; i < packets.size(); ++i, at += 1.0 / 26) {
      if (!(lossy && i >= packets.size() / 2 && i % 25 == 5)) watch.Add(0, packets[i], {0x7F000001, 40000}, at);
      watch.Tick(at);
    }
  };
  send(Camera(500), true);
  boards.steady = watch.Board(at);
  send(Camera(125, 9), false);
  boards.restarted = watch.Board(at);
  for (const double end = at + 12; at < end; at += 0.2) watch.Tick(at);
  boards.silent = watch.Board(at);
  return boards;
}

TEST(Watch, the_board_gives_the_last_seconds_apart_from_the_whole_run_and_counts_across_restarts) {
  test::TTempDir dir;
  const TBoards boards = CameraLife(test::ToText(dir.Path()));
  ASSERT_EQ(boards.steady.ports.size(), 1u);
  EXPECT_EQ(boards.steady.silentPorts, 2u);
  const TPortState& steady = boards.steady.ports[0];
  EXPECT_EQ(steady.port, 5004);
  EXPECT_EQ(steady.state, "ok");
  EXPECT_EQ(steady.name, "cam-5004");
  EXPECT_NEAR(steady.recent.seconds, 10, 1);
  EXPECT_NEAR(steady.recent.packetsPerSecond, 26 * 0.96, 1);
  EXPECT_NEAR(steady.recent.framesPerSecond, 25 * 0.96, 1) << "frames lost whole are no frames";
  EXPECT_NEAR(static_cast<double>(steady.recent.lost) / static_cast<double>(steady.recent.expected), 0.04, 0.005);
  EXPECT_EQ(steady.totals.lost, 10) << "every 25th of the 260 packets of the last 10 s";
  EXPECT_EQ(steady.totals.packets, 520 - 10);
  ASSERT_TRUE(steady.stream);
  EXPECT_NEAR(steady.stream->loss.lost, 10, 1) << "as check judged it last, within the last second";
  ASSERT_EQ(steady.warnings.size(), 1u) << "2 % of the whole run: a warning, not a problem";

  const TPortState& restarted = boards.restarted.ports[0];
  EXPECT_EQ(restarted.totals.packets, 520 - 10 + 130) << "counts rise across a new SSRC";
  EXPECT_EQ(restarted.totals.lost, 10);
  EXPECT_EQ(restarted.changes, 0) << "the same sender, payload type and codec: the file stays";
  EXPECT_EQ(restarted.recent.lost, 0) << "the new stream lost nothing";
  EXPECT_NEAR(restarted.recent.packetsPerSecond, 26, 1);
  EXPECT_EQ(restarted.state, "ok");

  const TPortState& silent = boards.silent.ports[0];
  EXPECT_EQ(silent.state, "stalled");
  EXPECT_FALSE(silent.up);
  EXPECT_EQ(silent.recent.packets, 0);
  EXPECT_EQ(silent.recent.bitRate, 0);
  EXPECT_EQ(silent.totals.packets, restarted.totals.packets);
}

TEST(Watch, serves_the_page_the_figures_and_only_the_files_of_its_own_table) {
  test::TTempDir dir;
  TBoard board = CameraLife(test::ToText(dir.Path())).steady;
  // A picture of the stream, as the decoder's thread makes it.
  board.ports[0].picture = std::make_shared<const std::string>("\xFF\xD8 a JPEG");
  board.ports[0].pictureMade = 3;
  board.ports[0].pictureSize = inspect::TPictureSize{320, 240};
  const std::string file = test::ReadBytes(dir / "cam-5004.sdp");
  const struct {
    const char* path;
    int status;
    const char* type;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/page.js", 200, "text/javascript; charset=utf-8"},
      {"/page.css", 200, "text/css; charset=utf-8"},
      {"/api/streams", 200, "application/json"},
      {"/metrics", 200, "text/plain; version=0.0.4; charset=utf-8"},
      {"/sdp/cam-5004.sdp", 200, "application/sdp"},
      {"/sdp/%63am-5004.sdp", 200, "application/sdp"},
      {"/sdp/cam-5005.sdp", 404, nullptr},
      {"/sdp/cam-5004", 404, nullptr},
      {"/sdp/../../etc/passwd", 404, nullptr},
      {"/sdp/..%2F..%2Fetc%2Fpasswd", 404, nullptr},
      {"/sdp/%2e%2e%2f%2e%2e%2fetc%2fpasswd.sdp", 404, nullptr},
      {"/sdp/cam-5004.sdp%00", 404, nullptr},
      {"/sdp/", 404, nullptr},
      {"/form/cam-5004/gstreamer", 200, "text/plain; charset=utf-8"},
      {"/form/cam%2D5004/janus", 200, "text/plain; charset=utf-8"},
      {"/form/cam-5004/vlc", 404, nullptr},
      {"/form/cam-5005/janus", 404, nullptr},
      {"/form/cam-5004", 404, nullptr},
      {"/form/../sdp/cam-5004.sdp/janus", 404, nullptr},
      {"/thumb/cam-5004.jpg", 200, "image/jpeg"},
      {"/thumb/cam%2D5004.jpg", 200, "image/jpeg"},
      {"/thumb/cam-5004", 404, nullptr},
      {"/thumb/cam-5005.jpg", 404, nullptr},
      {"/thumb/../sdp/cam-5004.sdp", 404, nullptr},
      {"/index.html", 404, nullptr},
      {"/etc/passwd", 404, nullptr},
  };
  for (const auto& c : cases) {
    const http::TResponse response = Serve(board, c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    if (c.type) {
      EXPECT_EQ(response.contentType, c.type) << c.path;
    }
    if (std::string_view(c.path).starts_with("/sdp/") && c.status == 200) {
      EXPECT_EQ(response.body, file) << c.path;
    }
  }
  EXPECT_NE(Serve(board, "/form/cam-5004/gstreamer").body.find("gst-launch-1.0 udpsrc port=5004 "), std::string::npos);
  const auto json = nlohmann::json::parse(Serve(board, "/api/streams").body);
  EXPECT_EQ(json["ports"][0]["stream"]["packets"], board.ports[0].stream->packets) << "check's figures, under its names";
  EXPECT_EQ(json["ports"][0]["payload"]["width"], 320);
  EXPECT_EQ(json["silent_ports"]["count"], 2);
  EXPECT_EQ(json["ports"][0]["picture"]["url"], "/thumb/cam-5004.jpg");
  EXPECT_EQ(json["ports"][0]["picture"]["made"], 3);
  EXPECT_EQ(Serve(board, "/thumb/cam-5004.jpg").body, "\xFF\xD8 a JPEG");
  // Pictures are made for a page that looks: its board or its pictures, not the metrics.
  TBoardSlot slot;
  slot.Publish(board);
  Serve(slot, "/metrics");
  EXPECT_FALSE(slot.Looking());
  EXPECT_EQ(Serve(slot, "/api/streams").status, 200);
  EXPECT_TRUE(slot.Looking());
  const std::string metrics = Serve(board, "/metrics").body;
  EXPECT_NE(metrics.find("\nquorvel_watch_packets_total{port=\"5004\"} 510\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\nquorvel_watch_width_pixels{port=\"5004\"} 320\n"), std::string::npos) << metrics;
}

}  // namespace
}  // namespace quorvel::watch
