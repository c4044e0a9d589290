#pragma once

// The service that watches every port for as long as it runs: per port the observation
// that check and learn read, the stream it follows (a sender that restarts with a new
// SSRC stays the port's stream), the file that describes it, kept current and replaced
// in one step whenever what it describes changes, and the events of what happened.

#include <nlohmann/json.hpp>

#include <array>
#include <deque>
#include <map>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Board.h"
#include "decode/KeyFrames.h"
#include "learn/Describe.h"
#include "forms/Forms.h"
#include "learn/Learn.h"
#include "observe/Observation.h"
#include "verdict/StreamCheck.h"
#include "decode/AudioLevel.h"
#include "decode/PictureHealth.h"
#include "stream/SessionDescription.h"

namespace quorvel::watch {

// "2026-12-17T06:30:36.123Z": now, UTC, to the millisecond; and a Unix time so.
std::string UtcNow();
std::string UtcAt(double unixTime);

struct TWatchSettings {
  std::vector<int> ports;
  std::string address;               // listened on: "0.0.0.0", "group 239.1.1.1"
  std::optional<std::string> group;  // the files' source when a group is listened on
  std::optional<std::string> name;
  TText directory;
  bool parameterSets = false;
  double stall = 5;  // seconds without a packet before a stream is stalled
  // A picture of each stream at least this often (more often while a page looks), all
  // of them together on at most a tenth of a core: fewer when more streams than that.
  double lookEvery = 10;
  decode::THealthRules health{};
  decode::TSilenceRules silence{};
  bool json = false;  // events as JSON Lines
  bool systemTimes = true;  // the arrival times are the system's (for the page)
  // What the system says of the port of that index: the datagrams it dropped because
  // the socket was full (nullopt where it does not say), and the buffer it granted.
  std::function<std::optional<std::uint64_t>(std::size_t)> droppedHere = nullptr;
  std::size_t receiveBuffer = 0;
  bool receiveBufferCapped = false;
  // Whether the files name each stream's sender in a source filter.
  inspect::TSourceFilterChoice sourceFilter = inspect::TSourceFilterChoice::Auto;
  std::string interface = "0.0.0.0";  // the group's, as given: for the forms
};

using TLines = std::vector<TText>;

class TWatch {
 public:
  // say takes each event as one line, without its line end, at once.
  TWatch(TWatchSettings settings, std::function<void(const std::string&)> say);

  // A datagram on the port of that index, at seconds since the start.
  void Add(std::size_t port, inspect::TBytes datagram, inspect::TSender sender, double at);
  // A datagram on the port above that one's, where RFC 3550 has its RTCP go.
  void AddBeside(std::size_t port, inspect::TBytes datagram, inspect::TSender sender, double at);
  // What time alone tells: stalls, files to write, verdicts. Called at each wake-up.
  void Tick(double now);

  // What is known of every port now: for the page and the metrics.
  TBoard Board(double now) const;
  // Whether pictures are wanted (a page is open): only then are key frames decoded.
  void SetPictures(bool wanted);

  // Files written, and failures to write one, since the start.
  int Written() const { return written_; }
  int Failures() const { return failures_; }

 private:
  inspect::TJoin Join() const { return {settings_.group, settings_.sourceFilter}; }
  struct TPort {
    inspect::TObservation observed;
    double firstArrival = -1, lastArrival = 0, lastRtp = 0;
    std::optional<std::uint32_t> ssrc;          // of the stream described
    std::optional<inspect::TLearned> learned;   // what the file says
    // An audio stream described: in its own file, or in its camera's (the video two
    // ports below, of the same sender), which then names it.
    std::optional<inspect::TLearnedAudio> audio;
    // An audio port's word of its camera's file, said once that file holds its section;
    // and the file of its own it had before, removed then: two files never describe one
    // stream, and no event names a file before it says what the event does.
    struct TInCamera {
      std::string kind, text;
      nlohmann::ordered_json figures;
    };
    std::optional<TInCamera> inCamera;
    std::optional<TText> superseded;
    std::optional<decode::TAudioLevel> level;  // of the audio described
    TLines content;                             // the file's lines
    TLines failed;                              // lines that could not be written, and when to try again
    double retry = 0;
    // What was last said of each concern, each said again only when it changes. Of the
    // packets: whether they arrive, stalled, or ended (its sender said goodbye). Of the
    // description: the kind of the last problem said of why nothing could be described
    // and of the verdict on the described stream, each said again only when another one
    // takes its place in it, so that the two never take turns; and the last failure to
    // write its file. Of the picture and the sound: their turns, which health and level
    // below keep.
    struct TSaid {
      enum class TPackets { Arrive, Stalled, Ended } packets = TPackets::Arrive;
      std::optional<inspect::TProblemKind> undescribed, verdict;
      std::string failure;
      bool Stalled() const { return packets != TPackets::Arrive; }
      // A file written: what was said of its description is said again when it comes.
      void Described() {
        undescribed.reset();
        verdict.reset();
        failure.clear();
      }
    } said;
    std::optional<inspect::TProblem> unlearned;  // why nothing could be described yet
    double nextLook = 0, nextJudge = 0, nextSample = 0;
    // check's last verdict on the stream.
    std::optional<inspect::TCheckResult> judged;
    std::string state = "waiting", since;
    std::string name, file;
    // What each receiver takes of the stream (learn --for), made with the file.
    std::array<std::string, std::size(inspect::kReceivers)> forms;
    std::int64_t changes = 0;
    // Each second the followed stream's counts, for the figures of the last seconds.
    struct TSample {
      double at = 0;
      std::uint32_t ssrc = 0;
      std::int64_t packets = 0, bytes = 0, lost = 0, expected = 0, frames = 0;
    };
    std::array<TSample, kRecentSeconds + 1> samples{};
    std::size_t sampled = 0;  // samples taken, the last kRecentSeconds + 1 kept
    std::optional<std::uint32_t> followed;  // the stream whose samples are taken
    // The port's counts, each stream's increase added as it grows: they only rise,
    // whichever streams come and go, and keep what a stream counted when it leaves the
    // observation's table.
    TTotals totals;
    struct TCounted {
      double firstArrival = 0;  // tells a stream that left the table and came back
      TTotals counted;
    };
    std::map<std::uint32_t, TCounted> counted;  // of the streams in the table
    // A description other than the file's, held until it has stayed kSettle seconds, so
    // that a sender that flips back and forth is no reload of every player.
    TLines held;
    double heldSince = 0;
    std::deque<double> flips;  // when a held description came, the last kFlapWindow seconds
    bool flapping = false;
    bool resumed = false;  // packets came again after a stall: a new stream, not a flap
    // Whether the described stream's picture lives, judged on each new picture of it.
    decode::TPictureHealth health{decode::THealthRules{}};
    std::optional<std::pair<std::uint32_t, inspect::TVideoCodec>> judgedPictures;  // whose
    std::uint64_t pictureMade = 0;  // the last one judged
  };

  void Look(std::size_t index, TPort& port, double now);
  // Why nothing can be described yet, said once.
  void Unlearned(std::size_t index, TPort& port, const inspect::TLesson& lesson);
  // Whether the stream of ssrc sends beside the one the file describes, rather than
  // after it: two streams on one port. The file keeps describing the one it does (the
  // verdict names both) rather than flapping between them at every look.
  static bool SendsBeside(const TPort& port, std::uint32_t ssrc);
  void Describe(std::size_t index, TPort& port, std::uint32_t ssrc, const inspect::TLearned& learned, double now);
  void Judge(std::size_t index, TPort& port, double now);
  // What RTCP said of the described stream; nullptr where nothing was.
  static const inspect::TObservation::TSaid* SaidOf(const TPort& port);
  // Judges the described stream's newest picture, and says what it changes.
  void JudgePicture(std::size_t index, TPort& port, double now);
  void Sample(TPort& port, double now);
  TPortState StateOf(std::size_t index, const TPort& port, double now) const;
  // The port's state in a word: the first of kStates that holds of it.
  static std::string_view StateWord(const TPort& port);
  struct TStateRule {
    std::string_view state;
    bool (*holds)(const TPort&);
  };
  static const TStateRule kStates[];
  // Adds to the port's counts what the stream of ssrc counted since the last time.
  static void Count(TPort& port, std::uint32_t ssrc);
  // Whether the description is written now, or held for a while.
  bool Settled(std::size_t index, TPort& port, const TLines& content, double now);
  // Of an audio port, the video port of its camera; of a video port, the audio port.
  // describing: a video port being described as learned, before its file says so.
  std::optional<std::size_t> CameraOf(std::size_t audio, std::optional<std::size_t> describing = std::nullopt,
                                      const inspect::TLearned* learned = nullptr) const;
  std::optional<std::size_t> AudioOf(std::size_t video, const inspect::TLearned& learned) const;
  // The audio port's word of its camera's file, now that the file holds it.
  void SayInCamera(std::size_t audio);
  void DescribeAudio(std::size_t index, TPort& port, std::uint32_t ssrc, const inspect::TLearnedAudio& audio, double now);
  // Writes the file of what the port describes once it has settled, and says so: what
  // it describes (summary, json), or what changed since the last (changes, changed).
  // True when it was written now.
  bool WriteDescribed(std::size_t index, TPort& port, const TLines& content, const std::string& name,
                      const std::string& summary, const nlohmann::ordered_json& json, const std::string& changes,
                      const nlohmann::ordered_json& changed,
                      double now);
  // One event: its kind, its text, and its figures for JSON.
  void Say(int port, const std::string& kind, const std::string& text, const nlohmann::ordered_json& figures);

  TWatchSettings settings_;
  std::function<void(const std::string&)> say_;
  std::vector<TPort> ports_;
  int written_ = 0, failures_ = 0;
  double nextTick_ = 0;
  std::string started_ = UtcNow();
  double startedUnix_;
  decode::TKeyFrames keyFrames_;  // last: its thread ends first
};

}  // namespace quorvel::watch
