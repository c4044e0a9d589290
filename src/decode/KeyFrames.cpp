#include "KeyFrames.h"

#include <algorithm>
#include <chrono>

#ifdef __linux__
#include <pthread.h>
#endif

#include "Image.h"
#include "packet/Rtp.h"

namespace quorvel::decode {
namespace {

// The video codecs by their enumeration's order, which indexes each track's lanes.
constexpr inspect::TVideoCodec kCodecs[] = {inspect::TVideoCodec::H264, inspect::TVideoCodec::H265,
                                            inspect::TVideoCodec::Jpeg, inspect::TVideoCodec::Vp8,
                                            inspect::TVideoCodec::Vp9, inspect::TVideoCodec::Mp2t};
static_assert(std::size(kCodecs) == inspect::kVideoCodecs);
constexpr int CodecIndex(inspect::TVideoCodec codec) { return static_cast<int>(codec); }
static_assert([] {
  for (std::size_t i = 0; i < std::size(kCodecs); ++i)
    if (CodecIndex(kCodecs[i]) != static_cast<int>(i)) return false;
  return true;
}());

// The payload formats' rows of kCodecs, found once: every packet asks them.
const std::array<const inspect::TPayloadFormat*, std::size(kCodecs)>& Rows() {
  static const auto rows = [] {
    std::array<const inspect::TPayloadFormat*, std::size(kCodecs)> found{};
    for (std::size_t i = 0; i < found.size(); ++i) found[i] = &inspect::FormatOf(kCodecs[i]);
    return found;
  }();
  return rows;
}

}  // namespace

TKeyFrames::TKeyFrames(std::vector<TPortStream> ports, TKeyFrameSettings settings)
    : settings_(settings), ports_(ports.size()), active_(settings.decoding), decoding_(settings.decoding) {
  for (std::size_t i = 0; i < ports.size(); ++i) ports_[i].stream = std::move(ports[i]);
  if (HaveDecoder()) thread_ = std::thread([this] { Work(); });
}

TKeyFrames::~TKeyFrames() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TKeyFrames::Start(std::size_t index, TTrack& track, std::uint32_t ssrc) {
  if (track.ssrc) {
    // The stream it followed is no longer one of the port's heaviest: what was found of it goes.
    const std::lock_guard lock(mutex_);
    for (int codec = 0; codec < static_cast<int>(std::size(kCodecs)); ++codec) {
      const TKey key{index, *track.ssrc, codec};
      results_.erase(key);
      if (waiting_.erase(key)) std::erase(order_, key);
    }
  }
  track.ssrc = ssrc;
  for (TLane& lane : track.lanes) lane = {};
}

void TKeyFrames::Open(const TPort& port, std::size_t index, TTrack& track, inspect::TVideoCodec codec) {
  TLane& lane = track.lanes[CodecIndex(codec)];
  const TKey key{index, *track.ssrc, CodecIndex(codec)};
  lane.frames = Rows()[CodecIndex(codec)]->rebuild(
      codec,
      [this, key, &lane](std::uint32_t timestamp, inspect::TBytes frame) {
        if (!Due(lane, timestamp)) return;
        lane.offeredAt = now_;
        lane.offeredTimestamp = timestamp;
        Offer(key, frame, lane.frames->Carried().value_or(kCodecs[key.codec]));
      },
      port.stream.vps, port.stream.sps, port.stream.pps);
}

bool TKeyFrames::Due(const TLane& lane, std::uint32_t timestamp) const {
  if (!lane.offeredTimestamp) return true;
  // By the sender's 90 kHz clock, which the arrivals' jitter does not move: a key frame
  // each second is each one handed on. One that goes back is a sender that restarted.
  // And by the arrivals, so that a clock that jumps about cannot hand on every one.
  const auto step = static_cast<std::int32_t>(timestamp - *lane.offeredTimestamp);
  return (step < 0 || step >= static_cast<std::int64_t>(settings_.every * 90000)) &&
         now_ >= lane.offeredAt + settings_.every / 2;
}

void TKeyFrames::Add(std::size_t index, const inspect::TDatagram& datagram, double at) {
  if (!active_ || !thread_.joinable()) return;
  const std::optional<inspect::TRtpPacket>& packet = datagram.rtp;
  if (!packet) return;
  TPort& port = ports_[index];
  if (port.stream.payloadType && packet->payloadType != *port.stream.payloadType) return;
  auto track = std::find_if(port.tracks.begin(), port.tracks.end(),
                            [&](const TTrack& t) { return t.ssrc == packet->ssrc; });
  if (track == port.tracks.end()) {
    // Space-Saving: the new stream takes the place of the lightest and inherits its count,
    // so that forged SSRCs, however many, only ever churn that one place.
    track = std::min_element(port.tracks.begin(), port.tracks.end(),
                             [](const TTrack& a, const TTrack& b) { return a.packets < b.packets; });
    Start(index, *track, packet->ssrc);
  }
  ++track->packets;
  now_ = at;
  // The codec the port's stream is said to be, or each that its packets may be while
  // nobody knows; a lane of its own opened when it first has a packet (a sender
  // restarted as another codec).
  const auto& rows = Rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const inspect::TVideoCodec codec = kCodecs[i];
    if (port.stream.codec && *port.stream.codec != codec) continue;
    if (rows[i]->staticOnly && packet->payloadType != rows[i]->staticType) continue;
    TLane& lane = track->lanes[i];
    if (!lane.frames) Open(port, index, *track, codec);
    lane.frames->Add(packet->sequence, packet->timestamp, packet->marker, packet->payload);
  }
}

void TKeyFrames::Describe(std::size_t index, inspect::TVideoCodec codec, int payloadType) {
  TPortStream& stream = ports_[index].stream;
  stream.codec = codec;
  stream.payloadType = payloadType;
}

void TKeyFrames::Offer(const TKey& key, inspect::TBytes frame, inspect::TVideoCodec decoder) {
  {
    std::unique_lock lock(mutex_);
    if (!decoding_) return;
    // A recording read as fast as it can be waits for the decoder: none of its key
    // frames that are due is passed over.
    if (settings_.waitForDecoder) idle_.wait(lock, [&] { return stop_ || !waiting_.contains(key); });
    results_.try_emplace(key);
    TWaiting& place = waiting_[key];
    place.arrived = now_;
    place.decoder = CodecIndex(decoder);
    inspect::TBudgetedBytes& waiting = place.unit;
    const bool queued = !waiting.empty();
    waiting.Release();
    // Without room in the budget the key frame is passed over: the stream's picture gets
    // older, as when the decoder is busy.
    if (!waiting.Append(frame)) {
      waiting_.erase(key);
      if (queued) std::erase(order_, key);
      return;
    }
    if (!queued) order_.push_back(key);
  }
  wake_.notify_one();
}

void TKeyFrames::SetDecoding(bool on) {
  active_ = on;
  const std::lock_guard lock(mutex_);
  decoding_ = on;
  if (!on) {
    waiting_.clear();
    order_.clear();
  }
}

void TKeyFrames::Work() {
#ifdef __linux__
  // So that top, ps and the benchmark can tell its share of the process.
  pthread_setname_np(pthread_self(), "quorvel-decode");
#endif
  std::array<std::unique_ptr<TKeyFrameDecoder>, std::size(kCodecs)> decoders;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stop_ || !order_.empty(); });
    if (stop_) return;
    const TKey key = order_.front();
    order_.pop_front();
    const inspect::TBudgetedBytes unit = std::move(waiting_.at(key).unit);
    const double arrived = waiting_.at(key).arrived;
    const int codec = waiting_.at(key).decoder;
    waiting_.erase(key);
    busy_ = true;
    idle_.notify_all();
    lock.unlock();

    const auto began = std::chrono::steady_clock::now();
    auto& decoder = decoders[codec];
    if (!decoder) decoder = std::make_unique<TKeyFrameDecoder>(kCodecs[codec]);
    TDecodeResult made = decoder->Decode(unit.View(), settings_.pictureWidth);
    std::shared_ptr<const TPicture> picture;
    std::shared_ptr<const std::string> jpeg;
    if (made.picture) {
      picture = std::make_shared<const TPicture>(std::move(*made.picture));
      if (settings_.jpeg) jpeg = std::make_shared<const std::string>(Jpeg(*picture));
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;

    lock.lock();
    busy_ = false;
    // Its stream may have lost its place while it was decoded: then it is forgotten.
    if (const auto found = results_.find(key); found != results_.end()) {
      TResult& result = found->second;
      if (made.tooLarge) result.decoded.tooLarge = made.tooLarge;
      else ++result.decoded.offered;
      if (made.size) {
        ++result.decoded.decoded;
        result.decoded.size = made.size;
        if (picture && settings_.health) {
          // Held or dark at any time of the listen: the longest run of it.
          TPictureHealth& health = result.health ? *result.health : result.health.emplace(*settings_.health);
          health.Look(*picture, arrived);
          inspect::TDecoded& d = result.decoded;
          if (health.Frozen()) {
            d.frozen = true;
            d.frozenSeconds = std::max(d.frozenSeconds, arrived - health.FrozenSince());
            d.frozenPictures = std::max(d.frozenPictures, health.Matched());
          }
          if (health.Black()) {
            d.black = true;
            d.blackSeconds = std::max(d.blackSeconds, arrived - health.BlackSince());
          }
        }
        if (picture) result.latest = {std::move(picture), std::move(jpeg), result.latest.made + 1};
      } else {
        result.decoded.refusal = made.refusal;
      }
    }
    idle_.notify_all();
    // Its share of a core: after a decode that took t, a rest of t * (1 / share - 1).
    if (settings_.share < 1.0)
      wake_.wait_for(lock, took * (1.0 / settings_.share - 1.0), [this] { return stop_; });
  }
}

void TKeyFrames::Finish(double wait) {
  std::unique_lock lock(mutex_);
  idle_.wait_for(lock, std::chrono::duration<double>(wait), [this] { return order_.empty() && !busy_; });
}

inspect::TDecoding TKeyFrames::Decoded(std::size_t port) const {
  inspect::TDecoding decoding;
  decoding.decoder = HaveDecoder();
  if (!decoding.decoder) decoding.missing = NoDecoder();
  const std::lock_guard lock(mutex_);
  for (const auto& [key, result] : results_)
    if (key.port == port) decoding.streams[{key.ssrc, kCodecs[key.codec]}] = result.decoded;
  return decoding;
}

TKeyFrames::TLatest TKeyFrames::Picture(std::size_t port, std::uint32_t ssrc, inspect::TVideoCodec codec) const {
  const std::lock_guard lock(mutex_);
  const auto found = results_.find({port, ssrc, CodecIndex(codec)});
  return found == results_.end() ? TLatest{} : found->second.latest;
}

bool TKeyFrames::HasPicture(std::size_t port) const {
  const std::lock_guard lock(mutex_);
  return std::any_of(results_.begin(), results_.end(),
                     [&](const auto& r) { return r.first.port == port && r.second.latest.picture; });
}

}  // namespace quorvel::decode
