#include "Observation.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "packet/Rtp.h"

namespace quorvel::inspect {
namespace {

// Timestamps wrap at 2^32; extended ones keep counting, either way, from the nearest
// value to the last one, which may be below zero when the first followed a wrap.
std::int64_t Extend(std::int64_t last, std::uint32_t value) {
  return last + static_cast<std::int32_t>(value - static_cast<std::uint32_t>(last));
}

// RFC 3550 appendix A.1: ahead by less than this is loss; behind by less than the
// other is reordering; anything else is a jump.
constexpr std::uint16_t kMaxDropout = 3000;
constexpr std::uint16_t kMaxMisorder = 100;

// Ahead of the current frame's timestamp by at most this, a packet is of that frame:
// no video has frames a millisecond apart, and some senders stamp a packet a tick off.
constexpr std::int64_t kSameFrame = 90;

// The entry for key in a table of at most limit entries (Space-Saving): when it is full,
// a new key takes the place of the entry that weighs least, and inherits its weight, so
// that whatever comes often stays whatever the order; the place's count goes to dropped.
template <typename Map, typename Count>
typename Map::mapped_type& Bounded(Map& table, const typename Map::key_type& key, std::size_t limit, Count count,
                                   std::int64_t& dropped) {
  if (const auto found = table.find(key); found != table.end()) return found->second;
  std::int64_t inherited = 0;
  if (table.size() >= limit) {
    const auto least = std::min_element(table.begin(), table.end(),
                                        [](const auto& a, const auto& b) { return a.second.weight < b.second.weight; });
    dropped += count(least->second);
    inherited = least->second.weight;
    table.erase(least);
  }
  auto& entry = table[key];
  entry.weight = inherited;
  return entry;
}

// The sets in use now, one of each id: a set that comes with an earlier one's id
// replaces it (a sender that changed its picture size sends a new SPS 0), as it does in
// the decoder, so that a file learned after the change carries only what the stream uses.
void Remember(TVideoCodec codec, TNalKind kind, TParameterSets& sets, TBytes unit) {
  if (unit.size() > TObservation::kMaxParameterSetBytes) return;
  const auto same = [&](const auto& s) { return std::equal(s.begin(), s.end(), unit.begin(), unit.end()); };
  if (std::any_of(sets.begin(), sets.end(), same)) return;
  if (const auto id = ParameterSetId(codec, kind, unit)) {
    const auto earlier = std::find_if(sets.begin(), sets.end(), [&](const auto& s) { return ParameterSetId(codec, kind, s) == id; });
    if (earlier != sets.end()) {
      earlier->assign(unit.begin(), unit.end());
      return;
    }
  }
  if (sets.size() < TObservation::kMaxParameterSets) sets.emplace_back(unit.begin(), unit.end());
}

// Packets of an SSRC that make it a stream of its own rather than strays.
constexpr std::int64_t kStreamPackets = 10;

// RFC 3551's static payload types (0..34: audio, JPEG, H.261, MPEG video, MPEG-2
// transport, H.263) are never H.264 or H.265, whatever their bytes read as. A dynamic
// type is one of them when nearly all its payloads parse as it (another codec's data
// parses by chance at most half the time) and some units read as its content.
bool ShowsCodec(const TObservation::TSource& s, TVideoCodec codec) {
  if (s.payloadType <= 34 || s.payloads == 0) return false;
  const TObservation::TCodecView& view = s.View(codec);
  return view.packets * 10 >= s.payloads * 9 && view.readable > 0;
}

}  // namespace

std::int64_t TObservation::TSource::LostAsRtcpReports() const {
  return expectedBefore + highestSequence - baseSequence + 1 - receivedBefore - received - duplicates;
}

std::int64_t TObservation::TSource::Lost() const {
  return expectedBefore + highestSequence - baseSequence + 1 - receivedBefore - received;
}

namespace {

// The class of a step between frames, 5 % wide, from a millisecond up; nullopt out of range.
std::optional<std::size_t> StepClass(std::int64_t step) {
  if (step < kSameFrame) return std::nullopt;
  const auto c = static_cast<std::size_t>(std::log(static_cast<double>(step) / kSameFrame) / std::log(1.05));
  return c < TObservation::TSource::kStepClasses ? std::optional(c) : std::nullopt;
}

void AddStep(std::array<std::int64_t, TObservation::TSource::kStepClasses>& count,
             std::array<std::int64_t, TObservation::TSource::kStepClasses>& ticks, std::optional<std::int64_t>& last,
             std::int64_t frame) {
  if (last && frame > *last)
    if (const auto c = StepClass(frame - *last)) {
      ++count[*c];
      ticks[*c] += frame - *last;
    }
  if (!last || frame > *last) last = frame;
}

// The frames still in the reorder buffer, put in order, to the steps.
void AddInOrder(std::array<std::int64_t, TObservation::TSource::kReorder> frames, std::size_t n,
                std::array<std::int64_t, TObservation::TSource::kStepClasses>& count,
                std::array<std::int64_t, TObservation::TSource::kStepClasses>& ticks, std::optional<std::int64_t>& last) {
  std::sort(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(n));
  for (std::size_t i = 0; i < n; ++i) AddStep(count, ticks, last, frames[i]);
}

// The smallest of the first n.
std::size_t Lowest(const std::array<std::int64_t, TObservation::TSource::kReorder>& frames, std::size_t n) {
  return static_cast<std::size_t>(std::min_element(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(n)) -
                                  frames.begin());
}

}  // namespace

std::optional<double> TObservation::TSource::FrameRate() const {
  // A transport stream's RTP timestamps are its packets', not its frames'.
  if (const TTransportView* t = Transport()) return t->FrameRate();
  // With the frames still in the reorder buffer, in order.
  auto count = stepCount;
  auto ticks = stepTicks;
  auto last = lastInOrder;
  AddInOrder(pending, pendingCount, count, ticks, last);
  const std::size_t mode = static_cast<std::size_t>(std::max_element(count.begin(), count.end()) - count.begin());
  if (count[mode] == 0) return std::nullopt;
  // The classes within 25 % of the most common one.
  std::int64_t steps = 0, sum = 0;
  for (std::size_t c = mode >= 5 ? mode - 5 : 0; c <= std::min(mode + 5, kStepClasses - 1); ++c) {
    steps += count[c];
    sum += ticks[c];
  }
  return 90000.0 * static_cast<double>(steps) / static_cast<double>(sum);
}

std::int64_t TObservation::TCodecView::Count(TNalKind kind) const {
  return units[static_cast<std::size_t>(kind)];
}

std::optional<double> TObservation::TCodecView::SetsInterval() const {
  if (setOccasions < 2) return std::nullopt;
  return (lastSets - firstSets) / static_cast<double>(setOccasions - 1);
}

std::optional<TVideoCodec> TObservation::TSource::ShownCodec() const {
  const bool h264 = ShowsCodec(*this, TVideoCodec::H264), h265 = ShowsCodec(*this, TVideoCodec::H265);
  if (h264 != h265) return h264 ? TVideoCodec::H264 : TVideoCodec::H265;
  // Both: packets that only one codec's senders would send decide.
  if (!h264 || onlyH264 == onlyH265) return std::nullopt;
  return onlyH265 > onlyH264 ? TVideoCodec::H265 : TVideoCodec::H264;
}

bool TObservation::TSource::AnyVideo() const {
  return ShowsCodec(*this, TVideoCodec::H264) || ShowsCodec(*this, TVideoCodec::H265);
}

std::optional<double> TObservation::TSource::BitRate() const {
  if (lastArrival <= firstArrival) return std::nullopt;
  return static_cast<double>(bytes) * 8.0 / (lastArrival - firstArrival);
}

void TObservation::FlushFrames(TSource& s) {
  AddInOrder(s.pending, s.pendingCount, s.stepCount, s.stepTicks, s.lastInOrder);
  s.pendingCount = 0;
  s.lastInOrder.reset();
}

bool TObservation::AddSequence(TSource& s, std::uint16_t sequence, std::uint32_t timestamp) {
  const auto mark = [&](std::int64_t extended) { s.arrived.set(static_cast<std::size_t>(extended) % TSource::kWindow); };
  const auto startRun = [&](std::int64_t base, std::int64_t received) {
    s.expectedBefore += s.highestSequence - s.baseSequence + 1;
    s.receivedBefore += s.received;
    s.highestSequence = sequence;
    s.baseSequence = base;
    s.received = received;
    s.strayNext.reset();
    s.lastTimestamp.reset();  // a new run's timestamps start anywhere
    FlushFrames(s);
    s.lastTransit.reset();
    s.arrived.reset();
    mark(s.highestSequence);
    mark(s.highestSequence - 1);
  };
  if (s.packets == 1) {
    s.highestSequence = s.baseSequence = sequence;
    s.received = 1;
    mark(sequence);
    AddTimestamp(s, timestamp);
    return true;
  }
  const std::uint16_t highest = static_cast<std::uint16_t>(s.highestSequence);
  const std::uint16_t ahead = static_cast<std::uint16_t>(sequence - highest);
  if (ahead == 0) {
    ++s.duplicates;
    return false;
  }
  if (ahead < kMaxDropout) {
    // The numbers passed over are no longer in the window's memory.
    for (std::int64_t k = 1; k <= std::min<std::int64_t>(ahead, TSource::kWindow); ++k)
      s.arrived.reset(static_cast<std::size_t>(s.highestSequence + k) % TSource::kWindow);
    s.highestSequence += ahead;
    mark(s.highestSequence);
    ++s.received;
  } else if (ahead <= 65535 - kMaxMisorder) {
    if (s.strayNext != sequence) {
      s.strayNext = static_cast<std::uint16_t>(sequence + 1);
      return false;  // one packet far away: a stray until the next one follows it
    }
    startRun(std::int64_t{sequence} - 1, 2);  // the packet before it began this run
  } else {
    const std::int64_t late = s.highestSequence - static_cast<std::uint16_t>(highest - sequence);
    if (s.arrived.test(static_cast<std::size_t>(late) % TSource::kWindow)) {
      ++s.duplicates;
      return false;
    }
    mark(late);
    ++s.reordered;
    ++s.received;
  }
  AddTimestamp(s, timestamp);
  return true;
}

void TObservation::AddTimestamp(TSource& s, std::uint32_t timestamp) {
  const std::int64_t t = s.lastTimestamp ? Extend(*s.lastTimestamp, timestamp) : timestamp;
  const auto far = [t](std::int64_t frame) { return t > frame + kSameFrame || t < frame - kSameFrame; };
  bool frame = false;
  if (!s.lastTimestamp) {
    s.frameTimestamp = s.previousFrameTimestamp = t;
    frame = true;
  } else if (far(s.frameTimestamp) && far(s.previousFrameTimestamp)) {
    s.previousFrameTimestamp = s.frameTimestamp;
    s.frameTimestamp = t;
    frame = true;
  }
  if (frame) {
    ++s.frames;
    if (s.pendingCount == TSource::kReorder) {
      const std::size_t lowest = Lowest(s.pending, s.pendingCount);
      AddStep(s.stepCount, s.stepTicks, s.lastInOrder, s.pending[lowest]);
      s.pending[lowest] = t;
    } else {
      s.pending[s.pendingCount++] = t;
    }
  }
  s.lastTimestamp = t;
}

namespace {

// Two seconds at the fastest audio clock here.
constexpr std::int64_t kRestartTicks = 2 * 96000;
// The packets, of video evidence and of audio formats tried, before a stream is plainly
// video, and no audio format is tried on it any more.
constexpr std::int64_t kPlainlyVideo = 256;
constexpr double kSettleSeconds = 1.0;

}  // namespace

void TObservation::AddAudio(TSource& source, TBytes payload, double at) {
  TSource::TAudioView& a = source.audio;
  const std::int64_t timestamp = *source.lastTimestamp;
  ++a.payloads;
  // A packet a little late is no step; a jump far back is a sender that started again.
  if (a.lastTimestamp && timestamp < *a.lastTimestamp && *a.lastTimestamp - timestamp < kRestartTicks) return;
  const std::optional<TStaticAudio> known = StaticAudio(source.payloadType);
  // What the payload is as each format: a static type's format is its type's.
  std::array<TAudioReading, kDynamicAudioFormats> as{};
  if (!known)
    for (std::size_t f = 0; f < kDynamicAudioFormats; ++f) as[f] = kDynamicAudio[f]->read(payload, {});
  // A packet leaves when its last frame is whole: the clock is measured at the end of
  // what each holds, so that a sender that packs 33 frames a packet while it is quiet,
  // and 3 while there is sound, moves it no more than one that never changes.
  std::int64_t held = 0;
  for (std::size_t f = 0; f < kDynamicAudioFormats && !held; ++f)
    if (kDynamicAudio[f]->holdsTime && as[f].fit == TFit::Fits) held = as[f].ticks;
  const std::int64_t end = timestamp + held;
  if (!a.lastTimestamp || timestamp < *a.lastTimestamp) {
    a.firstEnd = end;
    a.firstAt = a.runAt = at;
    a.clock.reset();  // a sender that started again may run at another rate
  } else if (timestamp > *a.lastTimestamp) {
    ++a.steps;
    const std::int64_t step = timestamp - *a.lastTimestamp;
    for (std::size_t f = 0; f < kDynamicAudioFormats; ++f) {
      const std::int64_t last = a.lastTicks[f];
      if (!kDynamicAudio[f]->samples) {
        a.matchingSteps[f] += last != 0 && step == last;
      } else if (!known && (last == 2 * step || last == 4 * step)) {
        // Samples are 2 bytes of each channel: the step says how many channels.
        ++a.matchingSteps[f];
        ++(last == 2 * step ? a.mono : a.stereo)[f];
      }
    }
  }
  // The clock is measured from a second into the run on: a sender that starts sends
  // what it held back in a burst, ahead of its clock.
  if (at - a.runAt < kSettleSeconds) {
    a.firstEnd = end;
    a.firstAt = at;
  }
  a.lastTimestamp = timestamp;
  a.lastEnd = end;
  a.lastAt = at;
  // Once measured, the clock is the stream's: an encoder's packing that changes later
  // changes no rate.
  if (!known && !a.clock)
    if (const auto clock = source.MeasuredClock()) a.clock = NearestAudioRate(*clock);
  if (!a.jitterClock) a.jitterClock = known ? known->clockRate : a.clock.value_or(0);
  if (a.jitterClock) {
    const double transit = at * a.jitterClock - static_cast<double>(timestamp);
    if (a.lastTransit) a.jitter += (std::abs(transit - *a.lastTransit) - a.jitter) / 16.0;
    a.lastTransit = transit;
  }
  if (known) return;
  for (std::size_t f = 0; f < kDynamicAudioFormats; ++f) {
    const TAudioReading& r = as[f];
    a.fits[f] += r.fit == TFit::Fits;
    a.overruns[f] += r.fit == TFit::Overruns;
    if (r.channels && !kDynamicAudio[f]->samples) ++(*r.channels == 2 ? a.stereo : a.mono)[f];
    // A fragment's timestamp is its unit's: the step comes after the last fragment.
    if (r.fit == TFit::Fits && r.ticks > 0) a.lastTicks[f] = r.ticks;
    else if (r.fit != TFit::Fits) a.lastTicks[f] = 0;
  }
}

std::optional<double> TObservation::TSource::MeasuredClock() const {
  if (!audio.lastTimestamp || audio.lastAt - audio.firstAt < 2.0) return std::nullopt;
  return static_cast<double>(audio.lastEnd - audio.firstEnd) / (audio.lastAt - audio.firstAt);
}

std::optional<TObservation::TSource::TAudioShown> TObservation::TSource::ShownAudio() const {
  if (const auto known = StaticAudio(payloadType)) return TAudioShown{known->codec, known->clockRate, known->channels};
  constexpr std::int64_t kAudioEvidence = 8;
  if (payloadType < 96 || audio.payloads < kAudioEvidence || audio.steps < kAudioEvidence / 2) return std::nullopt;
  std::optional<std::size_t> shown;
  for (std::size_t f = 0; f < TAudioView::kFormats; ++f) {
    if (!audio.Shows(f)) continue;
    if (shown) return std::nullopt;  // fits two alike: no guess
    shown = f;
  }
  if (!shown) return std::nullopt;
  const int channels = audio.stereo[*shown] > audio.mono[*shown] ? 2 : 1;
  const TPayloadFormat& format = *kDynamicAudio[*shown];
  const TAudioCodec codec = std::get<TAudioCodec>(format.codec);
  if (format.clockRate) return TAudioShown{codec, format.clockRate, channels};  // RFC 7587: Opus is always 48 kHz
  return TAudioShown{codec, audio.clock, channels};
}

void TObservation::AddFrames(TSource& source, TBytes payload) {
  for (std::size_t f = 0; f < kFrameVideoFormats; ++f) {
    const TPayloadFormat& format = *kFrameVideo[f];
    // A static type's format only on it; the others on dynamic types only.
    if (format.staticOnly ? source.payloadType != format.staticType : source.payloadType < 96) continue;
    TSource::TFrameView& view = source.frameViews[f];
    ++view.payloads;
    const TVideoReading r = format.readVideo(payload);
    if (r.fit != TFit::Fits) continue;
    ++view.fits;
    if (!r.starts) continue;
    ++view.frames;
    view.keyFrames += r.key;
    view.headSize = std::min(payload.size(), view.head.size());
    std::copy_n(payload.begin(), view.headSize, view.head.begin());
    if (!r.size) continue;
    if (view.size && (view.size->width != r.size->width || view.size->height != r.size->height)) ++view.sizeChanges;
    view.size = r.size;
  }
}

TObservation::TSource::TTransportView::TTransportView() = default;

bool TObservation::AddTransport(TSource& source, TBytes payload, double at) {
  // Whole transport packets are read as them, and as nothing else: bytes 0x47 each 188
  // read as H.264's units, PCM, or a frame format's descriptor, as often as not.
  const bool packets = ReadTsPayload(payload) == TFit::Fits;
  if (!source.transport) {
    if (source.payloadType != kMp2tPayloadType && !(source.payloadType >= 96 && packets)) return false;
    source.transport.emplace();
  }
  TSource::TTransportView& t = *source.transport;
  ++t.payloads;
  t.fits += t.stream.Add(payload, at, [&t](const TTsAccessUnit& unit) {
    const TTsPicture picture = ReadTsPicture(TsStreamType(unit.stream.type), unit.bytes);
    ++t.frames;
    t.keyFrames += picture.key;
    if (picture.size) {
      if (t.size && (t.size->width != picture.size->width || t.size->height != picture.size->height)) ++t.sizeChanges;
      t.size = picture.size;
    }
    // Steps of the decode times, of 33 bits, of less than a second: what goes back or
    // leaps is a sender that restarted, no frame's length.
    if (unit.decodeTime && t.lastTime) {
      const std::int64_t step = (*unit.decodeTime - *t.lastTime) & ((std::int64_t{1} << 33) - 1);
      if (step > 0 && step < 90000) {
        ++t.steps;
        t.ticks += step;
      }
    }
    if (unit.decodeTime) t.lastTime = unit.decodeTime;
  }) == TFit::Fits;
  return packets;
}

void TObservation::AddPayload(TSource& source, TBytes payload, double at) {
  ++source.payloads;
  if (AddTransport(source, payload, at)) return;
  // The audio formats are tried on a dynamic type's payloads until they are plainly a
  // picture's: a camera's video would otherwise pay the four readers on each of its
  // packets. Plainly: packets only a video codec's senders send, and of kPlainlyVideo
  // payloads read as audio none in the way each format needs (PCM's bytes, a sine's,
  // read as H.264 units as often as not: the video's evidence alone is none).
  if (source.payloadType >= 96 || StaticAudio(source.payloadType)) {
    const TSource::TAudioView& a = source.audio;
    const bool plainlyNal =
        std::max(source.onlyH264, source.onlyH265) >= kPlainlyVideo && source.payloadTypeChanges == 0;
    bool audio = a.payloads < kPlainlyVideo || !plainlyNal || StaticAudio(source.payloadType);
    for (std::size_t f = 0; f < TSource::TAudioView::kFormats && !audio; ++f) audio = a.Shows(f);
    if (audio) AddAudio(source, payload, at);
    // The same for the video formats that send a frame at a time (VP8): tried until the
    // NAL units plainly show H.264 or H.265 and none of them shows, and then no more.
    if (!source.framesPassedOver) {
      bool shown = false;
      for (std::size_t f = 0; f < kFrameVideoFormats && !shown; ++f) shown = source.frameViews[f].Shows();
      source.framesPassedOver = !shown && plainlyNal;
      if (!source.framesPassedOver) AddFrames(source, payload);
    }
  } else {
    AddFrames(source, payload);  // of a static type: Motion JPEG's
  }
  const std::int64_t timestamp = *source.lastTimestamp;
  bool sentBy[2] = {false, false};
  for (const TVideoCodec codec : {TVideoCodec::H264, TVideoCodec::H265}) {
    TCodecView& view = source.codecs[codec == TVideoCodec::H265];
    // Nothing here allocates: this runs for every datagram, at any rate. The unit sink
    // takes one reference, which std::function keeps without allocating.
    struct TFound {
      TVideoCodec codec;
      std::array<std::int64_t, kNalKinds> units{};
      std::int64_t readable = 0, interleaved = 0;
      bool sent = true, key = false, recovery = false, picture = false;
      std::optional<TPictureSize> size = std::nullopt;
      // The parameter sets whole in this payload, VPS, SPS and PPS; no more of each
      // than are ever kept.
      std::array<std::array<TBytes, kMaxParameterSets>, 3> whole{};
      std::array<std::size_t, 3> wholeCount{};
    } found{codec};
    const bool valid = ForEachNalUnit(codec, payload, [&found](const TNalUnit& unit) {
      found.sent = found.sent && IsSentBy(found.codec, unit.type);
      found.interleaved += unit.interleaved;
      const TNalKind kind = KindOf(found.codec, unit.type);
      ++found.units[static_cast<std::size_t>(kind)];
      if (kind == TNalKind::SequenceParameterSet && unit.whole) {
        if (const auto size = PictureSize(found.codec, unit.bytes)) {
          found.size = size;
          ++found.readable;
        }
      }
      const TBytes content = Content(found.codec, unit);
      if ((kind == TNalKind::KeyFrame || kind == TNalKind::Frame) && SliceHeaderReads(found.codec, unit.type, content)) {
        ++found.readable;
        found.key = found.key || kind == TNalKind::KeyFrame;
        found.picture = true;
      }
      if (const auto recovery = SeiRecoveryPoint(found.codec, unit.type, content)) {
        ++found.readable;
        found.recovery = found.recovery || *recovery;
      }
      const std::size_t set = kind == TNalKind::VideoParameterSet      ? 0
                              : kind == TNalKind::SequenceParameterSet ? 1
                              : kind == TNalKind::PictureParameterSet  ? 2
                                                                       : 3;
      if (unit.whole && set < 3 && found.wholeCount[set] < kMaxParameterSets)
        found.whole[set][found.wholeCount[set]++] = unit.bytes;
    });
    if (!valid) continue;  // what a payload of another codec would make of it is no evidence
    sentBy[codec == TVideoCodec::H265] = found.sent;
    ++view.packets;
    view.readable += found.readable;
    view.interleaved += found.interleaved;
    for (std::size_t kind = 0; kind < kNalKinds; ++kind) view.units[kind] += found.units[kind];
    if (found.units[static_cast<std::size_t>(TNalKind::SequenceParameterSet)] > 0) {
      // Copies of the sets in one access unit are one time they came.
      if (view.lastSetsTimestamp != timestamp) {
        if (view.setOccasions++ == 0) view.firstSets = at;
        view.lastSets = at;
        view.lastSetsTimestamp = timestamp;
      }
      view.setsSinceKeyFrame = true;
    }
    if (found.size) {
      if (view.size && (view.size->width != found.size->width || view.size->height != found.size->height))
        ++view.sizeChanges;
      view.size = found.size;
    }
    // A key frame is a picture: all its slices, and its recovery point, share a timestamp.
    // Without IDR, a receiver also starts where the sets come again before a picture:
    // where an intra refresh begins (x265 marks it no other way).
    const bool refresh = found.picture && view.setsSinceKeyFrame;
    if ((found.key || found.recovery || refresh) && view.lastKeyTimestamp != timestamp) {
      ++view.keyFrames;
      view.recoveryPoints += !found.key;
      view.lastKeyFrameHadSets = view.setsSinceKeyFrame;
      view.keyFramesWithSets += view.setsSinceKeyFrame;
      view.setsSinceKeyFrame = false;
      view.lastKeyTimestamp = timestamp;
    }
    TParameterSets* kept[] = {&view.vps, &view.sps, &view.pps};
    constexpr TNalKind kinds[] = {TNalKind::VideoParameterSet, TNalKind::SequenceParameterSet, TNalKind::PictureParameterSet};
    for (std::size_t set = 0; set < 3; ++set)
      for (std::size_t i = 0; i < found.wholeCount[set]; ++i) Remember(codec, kinds[set], *kept[set], found.whole[set][i]);
  }
  if (sentBy[0] && sentBy[1]) ++source.either;
  else if (sentBy[0]) ++source.onlyH264;
  else if (sentBy[1]) ++source.onlyH265;
}

TObservation::TSaid* TObservation::SaidFrom(std::uint32_t ssrc, const TIpAddress& address) {
  if (const auto rtp = sources_.find(ssrc); rtp != sources_.end() && rtp->second.sender.address != address) return nullptr;
  if (const auto found = said_.find(ssrc); found != said_.end()) {
    if (found->second.address != address) return nullptr;
    ++found->second.weight;
    return &found->second;
  }
  std::int64_t inherited = 0;
  if (said_.size() >= kMaxSources) {
    // The streams' own entries go last: made-up SSRCs in SDES or BYE, however many,
    // push out only one another, never what a stream's own sender said of it.
    const auto rank = [&](const auto& entry) {
      const auto rtp = sources_.find(entry.first);
      return std::pair(rtp != sources_.end() && rtp->second.sender.address == entry.second.address, entry.second.weight);
    };
    const auto least =
        std::min_element(said_.begin(), said_.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
    droppedSaid_ += least->second.weight;
    inherited = least->second.weight;
    said_.erase(least);
  }
  TSaid& said = said_[ssrc];
  said.address = address;
  said.weight = inherited + 1;
  return &said;
}

void TObservation::AddRtcp(TBytes datagram, const TIpAddress& address, double at) {
  const std::optional<TRtcp> rtcp = ParseRtcp(datagram);
  if (!rtcp) {
    ++rtcpRefused_;
    return;
  }
  for (const TSenderReport& report : rtcp->reports) {
    TSaid* from = SaidFrom(report.ssrc, address);
    if (!from) continue;
    TSaid& said = *from;
    if (!said.first) {
      said.first = report;
      said.firstAt = at;
    } else {
      // Reports come seconds apart, far less than half the 32-bit clock's turn.
      said.ticks += static_cast<std::int32_t>(report.rtpTimestamp - said.last->rtpTimestamp);
    }
    said.last = report;
    said.lastAt = at;
    ++said.reports;
    if (const auto source = sources_.find(report.ssrc); source != sources_.end()) {
      const TSource& s = source->second;
      const TSaid::TAnchor anchor{report.packets, s.expectedBefore + s.highestSequence - s.baseSequence + 1,
                                  s.receivedBefore + s.received};
      if (!said.firstAnchor) said.firstAnchor = anchor;
      said.lastAnchor = anchor;
    }
  }
  for (const auto& [ssrc, name] : rtcp->names)
    if (TSaid* said = SaidFrom(ssrc, address)) said->cname = name;
  if (rtcp->bye)
    for (const std::uint32_t ssrc : rtcp->bye->ssrcs) {
      TSaid* from = SaidFrom(ssrc, address);
      if (!from) continue;
      TSaid& said = *from;
      said.bye = true;
      said.byeReason = rtcp->bye->reason;
      said.byeAt = at;
    }
}

std::optional<TObservation::TSaid::TBetween> TObservation::TSaid::Between() const {
  if (!firstAnchor || lastAnchor->numbered == firstAnchor->numbered) return std::nullopt;
  // The sender's count is 32 bits, and wraps; one that went back started again.
  const std::uint32_t sent = lastAnchor->sent - firstAnchor->sent;
  if (sent >= 0x80000000u) return std::nullopt;
  return TBetween{sent, lastAnchor->numbered - firstAnchor->numbered, lastAnchor->arrived - firstAnchor->arrived};
}

std::optional<double> TObservation::TSaid::ClockPpm(std::optional<int> clockRate) const {
  if (!first || !last || !clockRate || *clockRate <= 0) return std::nullopt;
  const double wall = static_cast<double>(static_cast<std::int64_t>(last->ntp - first->ntp)) / 4294967296.0;
  if (wall < 5.0) return std::nullopt;
  const double stream = static_cast<double>(ticks) / *clockRate;
  return (stream / wall - 1.0) * 1e6;
}

void TObservation::AddBeside(TBytes datagram, TSender sender, double at) {
  if (!IsRtcp(datagram)) return;
  ++rtcpBeside_;
  AddRtcp(datagram, sender.address, at);
}

void TObservation::Add(const TDatagram& read, TSender sender, double at) {
  const TBytes datagram = read.bytes;
  ++datagrams_;
  TSenderCount& from = Bounded(senders_, sender, kMaxSenders, [](const TSenderCount& n) { return n.datagrams; },
                               droppedSenderDatagrams_);
  ++from.datagrams;
  ++from.weight;
  if (read.rtcp) {
    ++rtcp_;
    AddRtcp(datagram, sender.address, at);
    return;
  }
  const std::optional<TRtpPacket>& packet = read.rtp;
  if (!packet) {
    ++notRtp_;
    return;
  }
  ++payloadTypes_[packet->payloadType];
  const bool known = sources_.contains(packet->ssrc);
  const bool noise = packet->payloadType == kComfortNoiseType;
  TSource& source = Bounded(sources_, packet->ssrc, kMaxSources, [](const TSource& s) { return s.packets; },
                            droppedSourcePackets_);
  ++source.weight;
  if (!known) {
    source.sender = sender;
    source.firstArrival = at;
    // What another address said of this SSRC before its RTP came was not its sender's.
    if (const auto said = said_.find(packet->ssrc); said != said_.end() && said->second.address != sender.address)
      said_.erase(said);
  } else if (!noise && packet->payloadType != source.payloadType && source.payloadType != kComfortNoiseType) {
    ++source.payloadTypeChanges;
  }
  // Comfort noise in the pauses is the audio stream's own: its type stays the sound's.
  if (!noise || !known) source.payloadType = packet->payloadType;
  ++source.packets;
  source.bytes += static_cast<std::int64_t>(datagram.size());
  source.largestGap = std::max(source.largestGap, at - (source.packets > 1 ? source.lastArrival : at));
  source.lastArrival = at;
  if (!AddSequence(source, packet->sequence, packet->timestamp)) return;  // a stray or a duplicate
  source.markers += packet->marker;
  // RFC 3550 A.8: the change in transit time, smoothed over 16 packets.
  const double transit = at * 90000.0 - static_cast<double>(*source.lastTimestamp);
  if (source.lastTransit) source.jitter += (std::abs(transit - *source.lastTransit) - source.jitter) / 16.0;
  source.lastTransit = transit;
  if (noise) {
    ++source.audio.comfortNoise;  // no sound of a codec's, nor a picture
    return;
  }
  AddPayload(source, packet->payload, at);
}

std::optional<int> TObservation::MainPayloadType() const {
  if (payloadTypes_.empty()) return std::nullopt;
  return std::max_element(payloadTypes_.begin(), payloadTypes_.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

const TObservation::TSource* TObservation::MainSource(std::uint32_t* ssrc, std::optional<int> payloadType) const {
  if (sources_.empty()) return nullptr;
  const auto ranked = [&](const auto& entry) {
    return std::pair(!payloadType || entry.second.payloadType == *payloadType, entry.second.packets);
  };
  const auto main =
      std::max_element(sources_.begin(), sources_.end(), [&](const auto& a, const auto& b) { return ranked(a) < ranked(b); });
  if (ssrc) *ssrc = main->first;
  return &main->second;
}

const TObservation::TSource* TObservation::CurrentSource(std::uint32_t* ssrc) const {
  const TSource* current = nullptr;
  for (const auto& [id, source] : sources_) {
    if (source.packets < kStreamPackets || (current && source.lastArrival <= current->lastArrival)) continue;
    current = &source;
    if (ssrc) *ssrc = id;
  }
  return current;
}

std::vector<std::pair<std::uint32_t, const TObservation::TSource*>> TObservation::Concurrent(const TSource& main) const {
  std::vector<std::pair<std::uint32_t, const TSource*>> others;
  for (const auto& [ssrc, source] : sources_) {
    if (&source == &main || source.packets < kStreamPackets) continue;
    // Sent while main was: a sender that restarted with a new SSRC begins after it ends.
    if (std::min(source.lastArrival, main.lastArrival) > std::max(source.firstArrival, main.firstArrival))
      others.emplace_back(ssrc, &source);
  }
  return others;
}

std::optional<TVideoCodec> TObservation::ShownCodec() const {
  const TSource* main = MainSource();
  return main ? main->ShownCodec() : std::nullopt;
}

bool TObservation::AnyVideo() const {
  const TSource* main = MainSource();
  return main && main->AnyVideo();
}

const TObservation::TCodecView& TObservation::View(TVideoCodec codec) const {
  static const TCodecView kNone;
  const TSource* main = MainSource();
  return main ? main->View(codec) : kNone;
}

}  // namespace quorvel::inspect
