#pragma once

// What arrived on one port: the datagrams, their senders, and per SSRC the figures of
// its RTP packets, with the codec their payloads show and the parameter sets they
// carried. check turns it into a verdict, learn into a description. Everything here
// is bounded, whatever and however much arrives.

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ByteReader.h"
#include "Nal.h"

namespace quorvel::inspect {

// A sender's IPv4 address and port, in host order.
struct TSender {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  auto operator<=>(const TSender&) const = default;
};
std::string AddressText(std::uint32_t address);
// The address of its dotted-decimal text: four numbers 0..255 without leading zeros;
// nullopt for any other text.
std::optional<std::uint32_t> ParseAddress(std::string_view text);
// True for an IPv4 multicast address, 224.0.0.0/4, in dotted-decimal form.
bool IsMulticast(const std::string& address);
std::string SenderText(TSender sender);

// The distinct parameter sets of one kind that arrived whole, in order of arrival.
using TParameterSets = std::vector<std::vector<std::uint8_t>>;

class TObservation {
 public:
  // What one SSRC's packets show, in constant memory. Sequence numbers as RFC 3550
  // appendix A.1 follows them: a jump too large for loss or reordering is a stray
  // packet, or, when the next one follows it, the start of a new run (a sender that
  // restarted); each run counts its own expected packets.
  struct TSource {
    TSender sender;  // of its first packet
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
    // no new frame. The frame rate is that of the shortest step between frames: with
    // B-frames the timestamps go back and forth in steps of it.
    std::optional<std::int64_t> lastTimestamp;
    std::int64_t frameTimestamp = 0, previousFrameTimestamp = 0;
    std::int64_t frames = 0;  // in all runs
    std::optional<std::int64_t> shortestFrameStep;
    // Arrivals: RFC 3550 A.8 interarrival jitter at the 90 kHz clock, the bytes and the
    // longest silence.
    double jitter = 0;  // in 90 kHz ticks
    std::optional<double> lastTransit;
    std::int64_t bytes = 0;
    double firstArrival = 0, lastArrival = 0, largestGap = 0;

    std::int64_t Lost() const;
    double JitterMs() const { return jitter / 90.0; }
    // Bits per second over the time from the first packet to the last; nullopt for one.
    std::optional<double> BitRate() const;
    // Frames per second at the 90 kHz clock of video; nullopt before two frames.
    std::optional<double> FrameRate() const;
  };

  struct TCodecView {
    // 64-bit: a flood of aggregation packets adds hundreds of units each.
    std::int64_t packets = 0;  // payloads that parse as this codec
    std::array<std::int64_t, kNalKinds> units{};  // by kind
    std::int64_t sequenceParameterSets = 0;  // and the first and last arrival of one
    double firstParameterSet = 0, lastParameterSet = 0;
    std::optional<TPictureSize> size;
    TParameterSets vps, sps, pps;

    std::int64_t Count(TNalKind kind) const;
  };

  // One datagram from sender, arrived at this many seconds after the start.
  void Add(TBytes datagram, TSender sender, double at);

  std::int64_t Datagrams() const { return datagrams_; }
  std::int64_t NotRtp() const { return notRtp_; }
  std::int64_t Rtcp() const { return rtcp_; }
  // The senders with their datagrams. The table is bounded: when it is full, a new
  // sender takes the place of the one with fewest datagrams, so a flood of forged
  // senders cannot push out a real one; those dropped are counted together.
  const std::map<TSender, std::int64_t>& Senders() const { return senders_; }
  std::int64_t DroppedSenderDatagrams() const { return droppedSenderDatagrams_; }
  const std::map<int, std::int64_t>& PayloadTypes() const { return payloadTypes_; }
  // nullopt when no RTP packet arrived.
  std::optional<int> MainPayloadType() const;
  // The SSRC with the most packets; nullptr when no RTP packet arrived.
  const TSource* MainSource(std::uint32_t* ssrc = nullptr) const;
  // SSRCs followed, bounded as the senders are; and the packets of those dropped.
  std::size_t Sources() const { return sources_.size(); }
  std::int64_t DroppedSourcePackets() const { return droppedSourcePackets_; }

  // The codec the packets show: packets that only one codec's senders would send
  // decide; nullopt when they fit both alike, or neither.
  std::optional<TVideoCodec> ShownCodec() const;
  // Packets that only one codec's senders would send.
  std::int64_t Evidence(TVideoCodec codec) const { return codec == TVideoCodec::H264 ? onlyH264_ : onlyH265_; }
  // True when some packets parse as either codec.
  bool AnyVideo() const;
  const TCodecView& View(TVideoCodec codec) const { return codecs_[codec == TVideoCodec::H265]; }

  static constexpr std::size_t kMaxSenders = 16, kMaxSources = 16;
  static constexpr std::size_t kMaxParameterSets = 8, kMaxParameterSetBytes = 1024;

 private:
  // False for a duplicate, which counts for nothing else.
  static bool AddSequence(TSource& source, std::uint16_t sequence, std::uint32_t timestamp);
  static void AddTimestamp(TSource& source, std::uint32_t timestamp);

  std::int64_t datagrams_ = 0;
  std::int64_t notRtp_ = 0;
  std::int64_t rtcp_ = 0;
  std::map<TSender, std::int64_t> senders_;
  std::int64_t droppedSenderDatagrams_ = 0;
  std::map<int, std::int64_t> payloadTypes_;
  std::map<std::uint32_t, TSource> sources_;
  std::int64_t droppedSourcePackets_ = 0;
  std::array<TCodecView, 2> codecs_;  // H.264, H.265
  std::int64_t onlyH264_ = 0, onlyH265_ = 0, either_ = 0;
};

}  // namespace quorvel::inspect
