#pragma once

// The key frames of every port's streams, rebuilt from their packets and decoded on a
// thread of their own, so that decoding never costs a packet: while the decoder is busy
// a newer key frame takes the place of the one waiting, and pictures get older instead.
// Per port a few streams are followed, those with most packets; what a flood of forged
// SSRCs can make grow is bounded by that.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Decoder.h"
#include "PictureHealth.h"
#include "formats/PayloadFormats.h"
#include "packet/ByteBudget.h"
#include "packet/Rtp.h"
#include "verdict/StreamCheck.h"

namespace quorvel::decode {

// What a port's stream is said to be.
struct TPortStream {
  // nullopt: the packets are rebuilt as either codec, and the one they show is asked for.
  std::optional<inspect::TVideoCodec> codec = std::nullopt;
  std::optional<int> payloadType = std::nullopt;  // nullopt: any
  inspect::TParameterSets vps = {}, sps = {}, pps = {};  // the file's
};

struct TKeyFrameSettings {
  double every = 1.0;     // seconds between two key frames of a stream handed on
  int pictureWidth = 0;   // the pictures kept, at most this wide and tall; 0: none
  double share = 1.0;     // of one core that decoding may take
  bool decoding = true;   // whether key frames are handed on from the start
  bool jpeg = false;      // each picture made as JPEG too, on the decoder's thread
  bool waitForDecoder = false;  // a recording: a newer key frame waits rather than taking an older one's place
  // Each stream's pictures compared in turn, held or dark (check's; watch judges its own).
  std::optional<THealthRules> health = std::nullopt;
};

class TKeyFrames {
 public:
  TKeyFrames(std::vector<TPortStream> ports, TKeyFrameSettings settings);
  ~TKeyFrames();
  TKeyFrames(const TKeyFrames&) = delete;
  TKeyFrames& operator=(const TKeyFrames&) = delete;

  // A datagram on the port of that index, at seconds since the start.
  void Add(std::size_t port, inspect::TBytes datagram, double at) { Add(port, inspect::ReadDatagram(datagram), at); }
  // The same, read once by whoever else takes it.
  void Add(std::size_t port, const inspect::TDatagram& datagram, double at);
  // Whether key frames are handed on: watch decodes only while its page is open. While
  // not, the packets are not even rebuilt.
  void SetDecoding(bool on);
  // Seconds between two key frames of a stream handed on, from now on.
  void SetEvery(double seconds) { settings_.every = seconds; }
  // What the port's stream has turned out to be: its codec and payload type.
  void Describe(std::size_t port, inspect::TVideoCodec codec, int payloadType);
  // Waits, at most wait seconds, for the key frames handed on to be decoded.
  void Finish(double wait);

  // What the decoder made of the port's key frames.
  inspect::TDecoding Decoded(std::size_t port) const;
  struct TLatest {
    std::shared_ptr<const TPicture> picture;
    std::shared_ptr<const std::string> jpeg;  // of it, when asked for
    std::uint64_t made = 0;  // counts up with each new picture of the stream
  };
  TLatest Picture(std::size_t port, std::uint32_t ssrc, inspect::TVideoCodec codec) const;
  // Whether any stream of the port has a picture yet.
  bool HasPicture(std::size_t port) const;

  // As many as the observation follows, so that the stream it judges is one of them:
  // Space-Saving keeps every stream with more than a sixteenth of the port's packets.
  static constexpr std::size_t kStreamsPerPort = inspect::TObservation::kMaxSources;

 private:
  // A codec's key frames, rebuilt as its payload format's row says.
  struct TLane {
    std::unique_ptr<inspect::TKeyFrameRebuilder> frames;
    std::optional<std::uint32_t> offeredTimestamp = std::nullopt;  // of the last key frame handed on
    double offeredAt = 0;
  };
  struct TTrack {
    std::optional<std::uint32_t> ssrc;
    std::int64_t packets = 0;
    std::array<TLane, inspect::kVideoCodecs> lanes;  // by codec
  };
  struct TPort {
    TPortStream stream;
    std::array<TTrack, kStreamsPerPort> tracks;
  };
  struct TKey {
    std::size_t port = 0;
    std::uint32_t ssrc = 0;
    int codec = 0;
    auto operator<=>(const TKey&) const = default;
  };
  struct TResult {
    inspect::TDecoded decoded;
    TLatest latest;
    std::optional<TPictureHealth> health;
  };

  // The track follows ssrc from now on.
  void Start(std::size_t index, TTrack& track, std::uint32_t ssrc);
  // Its lane for codec, from the stream's next packet on.
  void Open(const TPort& port, std::size_t index, TTrack& track, inspect::TVideoCodec codec);
  bool Due(const TLane& lane, std::uint32_t timestamp) const;
  void Offer(const TKey& key, inspect::TBytes frame, inspect::TVideoCodec decoder);
  void Work();

  TKeyFrameSettings settings_;
  std::vector<TPort> ports_;
  double now_ = 0;  // of the datagram being added
  bool active_ = true;  // decoding_, as the packets' thread last set it

  // Shared with the thread.
  mutable std::mutex mutex_;
  std::condition_variable wake_, idle_;
  // At most one key frame a stream, each within the process's budget of key-frame bytes.
  struct TWaiting {
    inspect::TBudgetedBytes unit;
    double arrived = 0;
    int decoder = 0;  // the codec whose decoder takes it: its format's, or the one it carries
  };
  std::map<TKey, TWaiting> waiting_;
  std::deque<TKey> order_;                             // of the waiting, first come first
  std::map<TKey, TResult> results_;
  bool decoding_ = true, busy_ = false, stop_ = false;
  std::thread thread_;
};

}  // namespace quorvel::decode
