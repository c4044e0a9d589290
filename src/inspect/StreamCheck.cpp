#include "StreamCheck.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>

#include "Rtp.h"

namespace quorvel::inspect {
namespace {

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find(' ', start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

std::optional<int> Number(std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

// Timestamps wrap at 2^32; extended ones keep counting, either way, from the nearest
// value to the last one, which may be below zero when the first followed a wrap.
std::int64_t Extend(std::int64_t last, std::uint32_t value) {
  return last + static_cast<std::int32_t>(value - static_cast<std::uint32_t>(last));
}

// RFC 3550 appendix A.1: ahead by less than this is loss; behind by less than the
// other is reordering; anything else is a jump.
constexpr std::uint16_t kMaxDropout = 3000;
constexpr std::uint16_t kMaxMisorder = 100;

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", s);
  return text;
}

std::string Fixed(double v, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

std::string CodecText(TVideoCodec codec) { return codec == TVideoCodec::H264 ? "H.264" : "H.265"; }

template <typename Map>
auto MostFrequent(const Map& counts) {
  return std::max_element(counts.begin(), counts.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; });
}

}  // namespace

std::optional<TDescription> ReadDescription(std::string_view text, std::string& reason) {
  TDescription description;
  bool media = false;
  std::map<int, std::string> encodings;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string_view l = line;
    if (l.starts_with("c=IN IP4 ") && description.address.empty()) description.address = std::string(l.substr(9));
    if (l.starts_with("m=video ") && !media) {
      const auto words = Words(l.substr(2));
      if (words.size() < 4) {
        reason = "its m= line is incomplete";
        return std::nullopt;
      }
      const auto port = Number(words[1], 1, 65535);
      const auto payloadType = Number(words[3], 0, 127);
      if (!port || !payloadType) {
        reason = "its m= line names no port 1..65535 and payload type 0..127: \"" + line + "\"";
        return std::nullopt;
      }
      description.port = *port;
      description.payloadType = *payloadType;
      media = true;
    }
    if (l.starts_with("a=rtpmap:")) {
      const auto words = Words(l.substr(9));
      if (words.size() >= 2)
        if (const auto type = Number(words[0], 0, 127))
          encodings[*type] = std::string(words[1].substr(0, words[1].find('/')));
    }
  }
  if (!media) {
    reason = "it has no m=video line";
    return std::nullopt;
  }
  if (const auto found = encodings.find(description.payloadType); found != encodings.end())
    description.encoding = found->second;
  return description;
}

TStreamCheck::TStreamCheck(TDescription description, std::string listenAddress, double seconds)
    : description_(std::move(description)), listen_(std::move(listenAddress)), seconds_(seconds) {}

void TStreamCheck::AddSequence(TSource& s, std::uint16_t sequence, std::uint32_t timestamp) {
  const auto startRun = [&](std::int64_t base, std::int64_t received) {
    s.expectedBefore += s.highestSequence - s.baseSequence + 1;
    s.receivedBefore += s.received;
    s.highestSequence = sequence;
    s.baseSequence = base;
    s.received = received;
    s.strayNext.reset();
    if (s.frames > 0) {
      s.framesBefore += s.frames - 1;
      s.ticksBefore += s.highestTimestamp - s.lowestTimestamp;
    }
    s.lastTimestamp.reset();
    s.frames = 0;
  };
  if (s.packets == 1) {
    s.highestSequence = s.baseSequence = sequence;
    s.received = 1;
    AddTimestamp(s, timestamp);
    return;
  }
  const std::uint16_t highest = static_cast<std::uint16_t>(s.highestSequence);
  const std::uint16_t ahead = static_cast<std::uint16_t>(sequence - highest);
  if (ahead < kMaxDropout) {
    s.highestSequence += ahead;
    ++s.received;
  } else if (ahead <= 65535 - kMaxMisorder) {
    if (s.strayNext != sequence) {
      s.strayNext = static_cast<std::uint16_t>(sequence + 1);
      return;  // one packet far away: a stray until the next one follows it
    }
    startRun(std::int64_t{sequence} - 1, 2);  // the packet before it began this run
  } else {
    ++s.reordered;
    ++s.received;
  }
  AddTimestamp(s, timestamp);
}

void TStreamCheck::AddTimestamp(TSource& s, std::uint32_t timestamp) {
  const std::int64_t t = s.lastTimestamp ? Extend(*s.lastTimestamp, timestamp) : timestamp;
  if (!s.lastTimestamp) {
    s.lowestTimestamp = s.highestTimestamp = s.frameTimestamp = s.previousFrameTimestamp = t;
    s.frames = 1;
  } else if (t != s.frameTimestamp && t != s.previousFrameTimestamp) {
    s.previousFrameTimestamp = s.frameTimestamp;
    s.frameTimestamp = t;
    ++s.frames;
  }
  s.lowestTimestamp = std::min(s.lowestTimestamp, t);
  s.highestTimestamp = std::max(s.highestTimestamp, t);
  s.lastTimestamp = t;
}

void TStreamCheck::Add(TBytes datagram, const std::string& sender, double at) {
  ++datagrams_;
  ++senders_[sender];
  const auto packet = ParseRtp(datagram);
  if (!packet) {
    ++notRtp_;
    return;
  }
  ++payloadTypes_[packet->payloadType];
  TSource& source = sources_[packet->ssrc];
  ++source.packets;
  source.markers += packet->marker;
  AddSequence(source, packet->sequence, packet->timestamp);

  bool sentBy[2] = {false, false};
  for (const TVideoCodec codec : {TVideoCodec::H264, TVideoCodec::H265}) {
    TCodecView& view = codecs_[codec];
    TCodecView seen;
    bool sent = true;
    const bool valid = ForEachNalUnit(codec, packet->payload, [&](const TNalUnit& unit) {
      sent = sent && IsSentBy(codec, unit.type);
      const TNalKind kind = KindOf(codec, unit.type);
      ++seen.units[kind];
      if (kind == TNalKind::SequenceParameterSet) {
        ++seen.parameterSets;
        if (unit.whole && !view.size) seen.size = PictureSize(codec, unit.bytes);
      }
    });
    if (!valid) continue;
    sentBy[codec == TVideoCodec::H265] = sent;
    ++view.packets;
    for (const auto& [kind, count] : seen.units) view.units[kind] += count;
    if (seen.parameterSets > 0) {
      if (view.parameterSets == 0) view.firstParameterSet = at;
      view.lastParameterSet = at;
      view.parameterSets += seen.parameterSets;
    }
    if (seen.size) view.size = seen.size;
  }
  if (sentBy[0] && sentBy[1]) ++either_;
  else if (sentBy[0]) ++onlyH264_;
  else if (sentBy[1]) ++onlyH265_;
}

std::optional<TVideoCodec> TStreamCheck::ShownCodec() const {
  if (onlyH264_ != onlyH265_) return onlyH265_ > onlyH264_ ? TVideoCodec::H265 : TVideoCodec::H264;
  if (onlyH264_ > 0 || either_ > 0) return std::nullopt;
  // Nothing that senders of either would send: the payload format that more follow.
  const int h264 = codecs_.at(TVideoCodec::H264).packets, h265 = codecs_.at(TVideoCodec::H265).packets;
  if (h264 == h265) return std::nullopt;
  return h265 > h264 ? TVideoCodec::H265 : TVideoCodec::H264;
}

TCheckResult TStreamCheck::Finish() const {
  TCheckResult result;
  auto& report = result.report;
  report.push_back("listened on " + listen_ + ":" + std::to_string(description_.port) + " for " + Seconds(seconds_) +
                   "; the file says payload type " + std::to_string(description_.payloadType) + ", " +
                   (description_.encoding.empty() ? "no rtpmap" : description_.encoding));
  if (datagrams_ == 0) {
    result.problems.push_back("nothing arrived on port " + std::to_string(description_.port) + " in " +
                              Seconds(seconds_) + ": send the stream to this machine's port " +
                              std::to_string(description_.port) + ", or write the file with --port for the port it is sent to");
    result.verdict = "verdict: NOTHING ARRIVED";
    result.exitCode = 3;
    return result;
  }
  std::string from;
  for (const auto& [sender, count] : senders_) from += (from.empty() ? "" : ", ") + sender;
  report.push_back("datagrams: " + std::to_string(datagrams_) + " from " + from +
                   (notRtp_ ? "; " + std::to_string(notRtp_) + " not RTP version 2" : ""));
  if (payloadTypes_.empty()) {
    result.problems.push_back("no RTP packets arrived, only other datagrams: send RTP to this port");
    result.verdict = "verdict: NOT DECODABLE (1 problem)";
    result.exitCode = 1;
    return result;
  }

  const int payloadType = MostFrequent(payloadTypes_)->first;
  std::string types;
  for (const auto& [type, count] : payloadTypes_)
    types += (types.empty() ? "" : ", ") + std::to_string(type) + " (" + std::to_string(count) + " packets)";
  report.push_back("payload types: " + types);
  const auto& [ssrc, source] = *std::max_element(sources_.begin(), sources_.end(), [](const auto& a, const auto& b) {
    return a.second.packets < b.second.packets;
  });
  char ssrcText[16];
  std::snprintf(ssrcText, sizeof ssrcText, "%08X", ssrc);
  const std::int64_t expected = source.expectedBefore + source.highestSequence - source.baseSequence + 1;
  const std::int64_t lost = expected - source.receivedBefore - source.received;
  report.push_back("stream SSRC " + std::string(ssrcText) + (sources_.size() > 1 ? " (of " + std::to_string(sources_.size()) + " SSRCs)" : "") +
                   ": " + std::to_string(source.packets) + " packets, " +
                   std::to_string(std::max<std::int64_t>(0, lost)) + " lost, " +
                   std::to_string(source.reordered) + " out of order, " + std::to_string(source.markers) +
                   " with the marker bit");

  // Packets that fit both codecs alike are read as the file says, and no fix is advised
  // for the codec: a guess would be wrong half the time.
  std::optional<TVideoCodec> codec = ShownCodec();
  const bool fitsBoth =
      !codec && (codecs_.at(TVideoCodec::H264).packets > 0 || codecs_.at(TVideoCodec::H265).packets > 0);
  if (fitsBoth && description_.encoding == CodecName(TVideoCodec::H264)) codec = TVideoCodec::H264;
  if (fitsBoth && description_.encoding == CodecName(TVideoCodec::H265)) codec = TVideoCodec::H265;

  const std::string within = " in " + Seconds(seconds_);
  if (payloadType != description_.payloadType)
    result.problems.push_back("packets carry payload type " + std::to_string(payloadType) + ", the file says " +
                              std::to_string(description_.payloadType) + ": write the file with --payload-type " +
                              std::to_string(payloadType));
  if (!codec && fitsBoth) {
    report.push_back("payload: H.264 or H.265: its packets fit both alike");
    result.problems.push_back("the packets fit H.264 and H.265 alike and the file names neither: write the file "
                              "with --codec H264 or --codec H265, as the sender is set");
  } else if (!codec) {
    report.push_back("payload: neither H.264 nor H.265");
    result.problems.push_back("the payload is neither H.264 (RFC 6184) nor H.265 (RFC 7798): send H.264 or H.265 over RTP");
  } else {
    const TCodecView& view = codecs_.at(*codec);
    std::string line = "payload: " + CodecText(*codec);
    if (fitsBoth) line += " (as the file says: its packets fit H.264 and H.265 alike)";
    if (view.size) line += ", " + std::to_string(view.size->width) + "x" + std::to_string(view.size->height);
    const std::int64_t intervals = source.framesBefore + std::max<std::int64_t>(0, source.frames - 1);
    const std::int64_t ticks = source.ticksBefore + source.highestTimestamp - source.lowestTimestamp;
    if (intervals > 0 && ticks > 0)
      line += ", " + Fixed(static_cast<double>(intervals) * 90000.0 / static_cast<double>(ticks), 1) + " frames/s";
    report.push_back(line);
    const auto count = [&](TNalKind kind) {
      const auto found = view.units.find(kind);
      return found == view.units.end() ? 0 : found->second;
    };
    std::string sets = "parameter sets in-band: ";
    if (*codec == TVideoCodec::H265) sets += "VPS " + std::to_string(count(TNalKind::VideoParameterSet)) + ", ";
    sets += "SPS " + std::to_string(count(TNalKind::SequenceParameterSet)) + ", PPS " +
            std::to_string(count(TNalKind::PictureParameterSet));
    if (view.parameterSets > 1)
      sets += " (every " +
              Fixed((view.lastParameterSet - view.firstParameterSet) / static_cast<double>(view.parameterSets - 1), 1) +
              " s)";
    sets += "; key frames: " + std::to_string(count(TNalKind::KeyFrame));
    report.push_back(sets);

    const std::string name(CodecName(*codec));
    if (description_.encoding != name)
      result.problems.push_back("packets carry " + CodecText(*codec) + ", the file says " +
                                (description_.encoding.empty() ? "no codec" : description_.encoding) +
                                ": write the file with --codec " + name);
    std::vector<std::string> missing;
    if (*codec == TVideoCodec::H265 && count(TNalKind::VideoParameterSet) == 0) missing.push_back("VPS");
    if (count(TNalKind::SequenceParameterSet) == 0) missing.push_back("SPS");
    if (count(TNalKind::PictureParameterSet) == 0) missing.push_back("PPS");
    const std::string fix = ": make the sender repeat them in-band (x264: keyint; x265: repeat-headers=1)";
    if (missing.size() == (*codec == TVideoCodec::H265 ? 3u : 2u)) {
      result.problems.push_back("no parameter sets arrived" + within + fix);
    } else if (!missing.empty()) {
      std::string names;
      for (const auto& m : missing) names += (names.empty() ? "" : " and ") + m;
      result.problems.push_back("no " + names + " arrived" + within + fix);
    }
    if (count(TNalKind::KeyFrame) == 0)
      result.problems.push_back("no key frame arrived" + within +
                                ": make the sender send key frames more often (x264 and x265: keyint)");
  }
  const std::size_t n = result.problems.size();
  result.exitCode = n == 0 ? 0 : 1;
  result.verdict = n == 0 ? "verdict: OK, a receiver with this file will decode the stream"
                          : "verdict: NOT DECODABLE (" + std::to_string(n) + (n == 1 ? " problem)" : " problems)");
  return result;
}

}  // namespace quorvel::inspect
