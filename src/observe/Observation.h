#pragma once

// What arrived on one port: the datagrams, their senders, and per SSRC the figures of
// its RTP packets, with the codec their payloads show and the parameter sets they
// carried. check turns it into a verdict, learn into a description. Everything here
// is bounded, whatever and however much arrives.

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/Address.h"
#include "formats/Mp2t.h"
#include "formats/PayloadFormats.h"
#include "packet/ByteReader.h"
#include "formats/Nal.h"
#include "packet/Rtcp.h"
#include "packet/Rtp.h"

namespace quorvel::inspect {

class TObservation {
 public:
  struct TCodecView {
    // 64-bit: a flood of aggregation packets adds hundreds of units each.
    std::int64_t packets = 0;  // payloads that parse as this codec
    std::int64_t readable = 0;  // units whose content reads as this codec's: slice headers, SPS, SEI
    std::int64_t interleaved = 0;  // units of RFC 6184's interleaved mode
    std::array<std::int64_t, kNalKinds> units{};  // by kind
    // Pictures where a receiver can start: IDR or IRAP slices, a recovery point, or a
    // picture the sets come again before (an intra refresh); one a timestamp, however
    // many slices it has. recoveryPoints: those without IDR or IRAP.
    std::int64_t keyFrames = 0, recoveryPoints = 0;
    std::int64_t keyFramesWithSets = 0;  // of them, those the sets came with (since the one before)
    bool lastKeyFrameHadSets = false, setsSinceKeyFrame = false;
    std::optional<std::int64_t> lastKeyTimestamp, lastSetsTimestamp;
    // The times sets came: one a timestamp, however many copies it carries.
    std::int64_t setOccasions = 0;
    double firstSets = 0, lastSets = 0;
    std::optional<TPictureSize> size;  // of the last SPS that read
    std::int64_t sizeChanges = 0;
    TParameterSets vps, sps, pps;

    std::int64_t Count(TNalKind kind) const;
    // Seconds between two times the sets came; nullopt before they came twice.
    std::optional<double> SetsInterval() const;
  };

  // What one SSRC's packets show, in constant memory. Sequence numbers as RFC 3550
  // appendix A.1 follows them: a jump too large for loss or reordering is a stray
  // packet, or, when the next one follows it, the start of a new run (a sender that
  // restarted); each run counts its own expected packets.
  struct TSource {
    TSender sender;  // of its first packet
    int payloadType = 0;  // of its last packet
    std::int64_t payloadTypeChanges = 0;
    std::int64_t packets = 0;
    std::int64_t markers = 0;
    std::int64_t reordered = 0;
    std::int64_t duplicates = 0;
    // The last kWindow sequence numbers that arrived, so that a duplicate is told from
    // a late packet in constant memory.
    static constexpr std::size_t kWindow = 1024;
    std::bitset<kWindow> arrived;
    std::int64_t highestSequence = 0, baseSequence = 0;   // extended, this run
    std::int64_t received = 0;                            // in this run
    std::int64_t expectedBefore = 0, receivedBefore = 0;  // earlier runs
    std::optional<std::uint16_t> strayNext;               // the number that would confirm a jump
    // Timestamps, extended, of this run's packets: a frame begins with a timestamp
    // other than those of the last two frames, so a late packet of the frame before is
    // no new frame.
    std::optional<std::int64_t> lastTimestamp;
    std::int64_t frameTimestamp = 0, previousFrameTimestamp = 0;
    std::int64_t frames = 0;  // in all runs
    // The frame rate: frames put back in presentation order by a small reorder buffer
    // (B-frames), then the steps between them in a histogram of 5 % classes. The step is
    // the mean of those around the most common class, so that no odd step moves it: a
    // capture clock's spread, a packet a tick off, frames lost whole (steps of two).
    static constexpr std::size_t kReorder = 16, kStepClasses = 192;
    std::array<std::int64_t, kReorder> pending{};
    std::size_t pendingCount = 0;
    std::optional<std::int64_t> lastInOrder;
    std::array<std::int64_t, kStepClasses> stepCount{}, stepTicks{};
    std::int64_t payloads = 0;  // examined: neither duplicates nor strays
    // Arrivals: RFC 3550 A.8 interarrival jitter at the 90 kHz clock, the bytes and the
    // longest silence.
    double jitter = 0;  // in 90 kHz ticks
    std::optional<double> lastTransit;
    std::int64_t bytes = 0;
    double firstArrival = 0, lastArrival = 0, largestGap = 0;
    // What the payloads show, as one codec and as the other.
    std::array<TCodecView, 2> codecs;
    // What the payloads show as each video format that sends a frame at a time (by
    // kFrameVideo's index; Motion JPEG's on its static type only): those that fit, its
    // frames and those a receiver can start at, the size, and the first bytes of the
    // last frame's first payload, which a report words.
    struct TFrameView {
      std::int64_t payloads = 0, fits = 0, frames = 0, keyFrames = 0, sizeChanges = 0;
      std::optional<TPictureSize> size;
      std::array<std::uint8_t, kVideoHeadBytes> head{};
      std::size_t headSize = 0;
      // Nearly all fit (90 %), and a key frame came: its signature (VP8's start code,
      // VP9's sync code, a JPEG header) is what another format's bytes never have, where
      // VP9's descriptor alone reads on nearly any bytes (MPEG-4 video's, say).
      bool Shows() const { return keyFrames > 0 && fits * 10 >= payloads * 9; }
      TBytes Head() const { return TBytes(head).first(headSize); }
    };
    std::array<TFrameView, kFrameVideoFormats> frameViews{};
    bool framesPassedOver = false;  // a dynamic type's payloads are plainly H.264's or H.265's
    // What the payloads show as an MPEG-2 transport stream (RFC 2250): on type 33, or on
    // a dynamic type whose payloads are whole transport packets. Its tables and health,
    // and its first program's video, a frame to each PES: the decode times' steps time
    // them. Made once the first such payload comes: a camera's H.264 has none.
    struct TTransportView {
      TTransportView();  // out of line: an optional of it is made while TSource is still being defined
      TTransportStream stream;
      std::int64_t payloads = 0, fits = 0, frames = 0, keyFrames = 0, sizeChanges = 0;
      std::optional<TPictureSize> size;
      std::optional<std::int64_t> lastTime;
      std::int64_t steps = 0, ticks = 0;
      // Nearly all fit (90 %), and a PAT came.
      bool Shows() const { return stream.HasPat() && fits * 10 >= payloads * 9; }
      std::optional<double> FrameRate() const {
        return steps > 0 ? std::optional(90000.0 * static_cast<double>(steps) / static_cast<double>(ticks)) : std::nullopt;
      }
    };
    std::optional<TTransportView> transport;
    const TTransportView* Transport() const { return transport && transport->Shows() ? &*transport : nullptr; }
    std::int64_t onlyH264 = 0, onlyH265 = 0, either = 0;
    // The table's count of it (Space-Saving): its packets and what it inherited.
    std::int64_t weight = 0;
    // What the payloads of a dynamic type show as the audio formats: those that fit
    // each, those that overran (named, never read past), the timestamp steps that match
    // what the payload before held (AAC: 1024 samples a frame; Opus: its TOC's
    // duration), and the channels they say.
    struct TAudioView {
      std::int64_t payloads = 0, steps = 0;
      std::int64_t comfortNoise = 0;  // RFC 3389's packets in its pauses, in none of the figures of its payloads
      // By the index of each dynamic audio format (kDynamicAudio).
      static constexpr std::size_t kFormats = kDynamicAudioFormats;
      // The index of a codec's format; nullopt for a static type's codec.
      static std::optional<std::size_t> FormatOf(TAudioCodec codec) {
        for (std::size_t f = 0; f < kFormats; ++f)
          if (std::get<TAudioCodec>(kDynamicAudio[f]->codec) == codec) return f;
        return std::nullopt;
      }
      // Whether the payloads are the format's as far as they show: nearly all fit it
      // (90 %), and the timestamps step as it says (80 %).
      bool Shows(std::size_t f) const { return fits[f] * 10 >= payloads * 9 && matchingSteps[f] * 10 >= steps * 8; }
      std::array<std::int64_t, kFormats> fits{}, overruns{}, matchingSteps{};
      std::array<std::int64_t, kFormats> mono{}, stereo{};
      std::optional<std::int64_t> lastTimestamp;
      // What the payload before held, in its clock's ticks; of L16, in bytes, which are
      // ticks only once its channels are known.
      std::array<std::int64_t, kFormats> lastTicks{};
      // The clock against the arrivals, over the run since the timestamps last went back:
      // the timestamps at the end of what each payload held, and the rate they gave once
      // measured, kept for the run.
      std::int64_t firstEnd = 0, lastEnd = 0;
      double firstAt = 0, lastAt = 0, runAt = 0;
      std::optional<int> clock;
      // RFC 3550 A.8 at the stream's own clock (a static type's, or the one measured,
      // from then on): the video's 90 kHz would make audio's arrivals look late.
      int jitterClock = 0;
      double jitter = 0;
      std::optional<double> lastTransit;
      std::optional<double> JitterMs() const {
        return jitterClock ? std::optional(jitter / jitterClock * 1000.0) : std::nullopt;
      }
    } audio;
    struct TAudioShown {
      TAudioCodec codec = TAudioCodec::Pcmu;
      std::optional<int> clockRate;  // nullopt until measured, for AAC
      int channels = 1;
    };
    // The audio the packets show: a static type's by RFC 3551, or a dynamic one whose
    // payloads nearly all fit one format and whose steps match it; nullopt for none.
    std::optional<TAudioShown> ShownAudio() const;
    // Ticks per second of the timestamps against the arrivals, from a second into the
    // run on; nullopt before 2 s more.
    std::optional<double> MeasuredClock() const;

    // Distinct sequence numbers missing, in all runs: a duplicate fills no gap.
    std::int64_t Lost() const;
    // RFC 3550 A.3's cumulative number lost, expected less received, duplicates included.
    std::int64_t LostAsRtcpReports() const;
    double JitterMs() const { return jitter / 90.0; }
    // Bits per second over the time from the first packet to the last; nullopt for one.
    std::optional<double> BitRate() const;
    // Frames per second at the 90 kHz clock of video; nullopt before two frames.
    std::optional<double> FrameRate() const;

    // The codec the packets show: packets that only one codec's senders would send
    // decide, when nearly all packets parse as it and some units read as its content;
    // nullopt when they fit both alike, or neither.
    std::optional<TVideoCodec> ShownCodec() const;
    // Packets that only one codec's senders would send.
    std::int64_t Evidence(TVideoCodec codec) const { return codec == TVideoCodec::H264 ? onlyH264 : onlyH265; }
    // True when the packets parse as either codec, as a stream of it would.
    bool AnyVideo() const;
    // What the NAL units showed as the codec; nothing of a format without them.
    const TCodecView& View(TVideoCodec codec) const {
      static const TCodecView kNoUnits;
      return codec == TVideoCodec::H264 || codec == TVideoCodec::H265 ? codecs[codec == TVideoCodec::H265] : kNoUnits;
    }
    // The video format the payloads show: the codec ShownCodec tells, or Motion JPEG on
    // its static type; and, of a format, the picture size and the key frames they showed.
    std::optional<TVideoCodec> ShownVideo() const {
      if (Transport()) return TVideoCodec::Mp2t;
      if (const auto codec = ShownCodec()) return codec;
      for (std::size_t f = 0; f < kFrameVideoFormats; ++f)
        if (frameViews[f].Shows()) return std::get<TVideoCodec>(kFrameVideo[f]->codec);
      return std::nullopt;
    }
    // The view of a format that sends a frame at a time; nullptr for H.264 and H.265.
    const TFrameView* FrameViewOf(TVideoCodec codec) const {
      const auto f = FrameVideoIndex(codec);
      return f ? &frameViews[*f] : nullptr;
    }
    std::optional<TPictureSize> SizeOf(TVideoCodec codec) const {
      if (codec == TVideoCodec::Mp2t) return transport ? transport->size : std::nullopt;
      const TFrameView* frames = FrameViewOf(codec);
      return frames ? frames->size : View(codec).size;
    }
    std::int64_t KeyFramesOf(TVideoCodec codec) const {
      if (codec == TVideoCodec::Mp2t) return transport ? transport->keyFrames : 0;
      const TFrameView* frames = FrameViewOf(codec);
      return frames ? frames->keyFrames : View(codec).keyFrames;
    }
  };

  // One datagram from sender, arrived at this many seconds after the start.
  void Add(TBytes datagram, TSender sender, double at) { Add(ReadDatagram(datagram), sender, at); }
  // The same, read once by whoever else takes it.
  void Add(const TDatagram& datagram, TSender sender, double at);
  // One datagram on the port above the stream's, where RFC 3550 has its RTCP go: what
  // RTCP says there is the stream's; nothing else there is counted.
  void AddBeside(TBytes datagram, TSender sender, double at);

  std::int64_t Datagrams() const { return datagrams_; }
  std::int64_t NotRtp() const { return notRtp_; }
  std::int64_t Rtcp() const { return rtcp_; }
  // RTCP datagrams on the port above.
  std::int64_t RtcpBeside() const { return rtcpBeside_; }
  // What RTCP said of each SSRC, bounded as the sources are, and kept apart from what
  // the packets show: a forged report moves none of their figures.
  //
  // RFC 3550 8.2 ties an SSRC to the transport address it sends from: what RTCP says of
  // an SSRC counts only from the address its RTP comes from (or, before its RTP, from
  // the address that first spoke of it), so that no one else ends it, names it or
  // reports for it.
  struct TSaid {
    TIpAddress address;  // whose word it is
    std::optional<TSenderReport> first, last;  // its sender reports
    // The RTP timestamp of the last report less the first's, each report's unwrapped
    // against the one before: a 32-bit clock wraps in hours, a service runs for months.
    std::int64_t ticks = 0;
    double firstAt = 0, lastAt = 0;            // when they arrived
    std::int64_t reports = 0;
    std::string cname;
    bool bye = false;
    std::string byeReason;
    double byeAt = 0;
    std::int64_t weight = 0;  // the table's
    // The stream's own count at its first and last report that came after its packets
    // did: the figures the report is held against.
    struct TAnchor {
      std::uint32_t sent = 0;                   // as the report says
      std::int64_t numbered = 0, arrived = 0;  // the sequence numbers used; the packets that came
    };
    std::optional<TAnchor> firstAnchor, lastAnchor;
    // Between those two reports: the packets the sender says it sent, against the
    // numbers it used and the packets that came. Of the numbers missing, those its count
    // says it sent were lost on the way, the rest were never sent (an encoder that
    // skips). A report counts what was sent when it left, some of which is still on its
    // way when it arrives: a few packets its count holds and the numbers do not yet,
    // which is no loss; the numbers missing bound it.
    struct TBetween {
      std::int64_t sent = 0, numbered = 0, arrived = 0;
      std::int64_t Missing() const { return std::max<std::int64_t>(0, numbered - arrived); }
      std::int64_t LostOnTheWay() const { return std::clamp<std::int64_t>(sent - arrived, 0, Missing()); }
      std::int64_t NeverSent() const { return Missing() - LostOnTheWay(); }
    };
    // nullopt before two such reports.
    std::optional<TBetween> Between() const;
    // How fast the sender's RTP clock runs against its wall clock, between its first and
    // last report, in parts per million of the stream's own clock rate (a 90 kHz clock
    // at 90,009 Hz: 100); nullopt before two reports 5 s apart, or where the rate is
    // not known.
    std::optional<double> ClockPpm(std::optional<int> clockRate) const;
  };
  const std::map<std::uint32_t, TSaid>& Said() const { return said_; }
  // The SSRC's SDES CNAME; empty where its RTCP gave none.
  std::string Cname(std::uint32_t ssrc) const {
    const auto found = said_.find(ssrc);
    return found == said_.end() ? std::string() : found->second.cname;
  }
  // RTCP datagrams refused whole: not RFC 3550's compound packets.
  std::int64_t RtcpRefused() const { return rtcpRefused_; }
  // The senders with their datagrams. The table is bounded and keeps the heavy hitters
  // whatever the order (Space-Saving): when it is full, a new sender takes the place of
  // the one that counts least and inherits its count, so a flood of forged senders,
  // before or among a real one, cannot push it out; those dropped are counted together.
  struct TSenderCount {
    std::int64_t datagrams = 0;
    std::int64_t weight = 0;  // the table's: its datagrams and what it inherited
  };
  const std::map<TSender, TSenderCount>& Senders() const { return senders_; }
  std::int64_t DroppedSenderDatagrams() const { return droppedSenderDatagrams_; }
  const std::map<int, std::int64_t>& PayloadTypes() const { return payloadTypes_; }
  // nullopt when no RTP packet arrived.
  std::optional<int> MainPayloadType() const;
  // The SSRC with the most packets, of those of the payload type when one is given
  // (and any when none has it); nullptr when no RTP packet arrived.
  const TSource* MainSource(std::uint32_t* ssrc = nullptr, std::optional<int> payloadType = {}) const;
  // The stream that sent last, of those that are streams rather than strays: a sender
  // that restarted with a new SSRC is followed by it; nullptr before any.
  const TSource* CurrentSource(std::uint32_t* ssrc = nullptr) const;
  // SSRCs followed, bounded as the senders are; and the packets of those dropped.
  const std::map<std::uint32_t, TSource>& AllSources() const { return sources_; }
  std::size_t Sources() const { return sources_.size(); }
  std::int64_t DroppedSourcePackets() const { return droppedSourcePackets_; }
  // The other SSRCs that sent at the same time as main, each a stream of its own: not a
  // sender that restarted with a new SSRC after main stopped, nor a few stray packets.
  std::vector<std::pair<std::uint32_t, const TSource*>> Concurrent(const TSource& main) const;

  // Of the main source: what its payloads show.
  std::optional<TVideoCodec> ShownCodec() const;
  bool AnyVideo() const;
  const TCodecView& View(TVideoCodec codec) const;

  static constexpr std::size_t kMaxSenders = 16, kMaxSources = 16;
  static constexpr std::size_t kMaxParameterSets = inspect::kMaxParameterSets,
                                  kMaxParameterSetBytes = inspect::kMaxParameterSetBytes;

 private:
  // False for a duplicate, which counts for nothing else.
  static bool AddSequence(TSource& source, std::uint16_t sequence, std::uint32_t timestamp);
  static void AddTimestamp(TSource& source, std::uint32_t timestamp);
  // The frames in the reorder buffer go to the frame rate's steps (at a restart).
  static void FlushFrames(TSource& source);
  static void AddPayload(TSource& source, TBytes payload, double at);
  static void AddAudio(TSource& source, TBytes payload, double at);
  static void AddFrames(TSource& source, TBytes payload);
  // True when the payload was taken as a transport stream's packets.
  static bool AddTransport(TSource& source, TBytes payload, double at);
  void AddRtcp(TBytes datagram, const TIpAddress& address, double at);
  // What RTCP says of ssrc from address: nullptr when it is not that SSRC's word.
  TSaid* SaidFrom(std::uint32_t ssrc, const TIpAddress& address);

  std::int64_t datagrams_ = 0;
  std::int64_t notRtp_ = 0;
  std::int64_t rtcp_ = 0, rtcpBeside_ = 0, rtcpRefused_ = 0;
  std::map<std::uint32_t, TSaid> said_;
  std::int64_t droppedSaid_ = 0;

  std::map<TSender, TSenderCount> senders_;
  std::int64_t droppedSenderDatagrams_ = 0;
  std::map<int, std::int64_t> payloadTypes_;
  std::map<std::uint32_t, TSource> sources_;
  std::int64_t droppedSourcePackets_ = 0;
};

}  // namespace quorvel::inspect
