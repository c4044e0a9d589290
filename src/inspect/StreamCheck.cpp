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

// Sequence numbers and timestamps wrap; extended ones keep counting, near the last.
std::int64_t Extend(std::int64_t last, std::uint32_t value, std::int64_t modulus) {
  if (last < 0) return value;
  std::int64_t extended = last - last % modulus + value;
  if (extended - last > modulus / 2) extended -= modulus;
  if (last - extended > modulus / 2) extended += modulus;
  return extended;
}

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
  const std::int64_t sequence = Extend(source.highestSequence, packet->sequence, 1 << 16);
  if (source.firstSequence < 0) source.firstSequence = sequence;
  if (sequence < source.highestSequence) ++source.reordered;
  source.highestSequence = std::max(source.highestSequence, sequence);
  source.firstSequence = std::min(source.firstSequence, sequence);
  source.markers += packet->marker;
  source.lastTimestamp = Extend(source.lastTimestamp, packet->timestamp, std::int64_t{1} << 32);
  source.timestamps.insert(source.lastTimestamp);

  for (const TVideoCodec codec : {TVideoCodec::H264, TVideoCodec::H265}) {
    TCodecView& view = codecs_[codec];
    TCodecView seen;
    const bool valid = ForEachNalUnit(codec, packet->payload, [&](const TNalUnit& unit) {
      const TNalKind kind = KindOf(codec, unit.type);
      ++seen.units[kind];
      if (kind == TNalKind::SequenceParameterSet) {
        seen.parameterSetTimes.push_back(at);
        if (unit.whole && !view.size) seen.size = PictureSize(codec, unit.bytes);
      }
    });
    if (!valid) continue;
    ++view.packets;
    for (const auto& [kind, count] : seen.units) view.units[kind] += count;
    view.parameterSetTimes.insert(view.parameterSetTimes.end(), seen.parameterSetTimes.begin(),
                                  seen.parameterSetTimes.end());
    if (seen.size) view.size = seen.size;
  }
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
  const std::int64_t expected = source.highestSequence - source.firstSequence + 1;
  report.push_back("stream SSRC " + std::string(ssrcText) + (sources_.size() > 1 ? " (of " + std::to_string(sources_.size()) + " SSRCs)" : "") +
                   ": " + std::to_string(source.packets) + " packets, " +
                   std::to_string(std::max<std::int64_t>(0, expected - source.packets)) + " lost, " +
                   std::to_string(source.reordered) + " out of order, " + std::to_string(source.markers) +
                   " with the marker bit");

  // The codec whose payload format more packets follow.
  const TCodecView& h264 = codecs_.at(TVideoCodec::H264);
  const TCodecView& h265 = codecs_.at(TVideoCodec::H265);
  std::optional<TVideoCodec> codec;
  if (h264.packets > 0 || h265.packets > 0) codec = h265.packets > h264.packets ? TVideoCodec::H265 : TVideoCodec::H264;

  const std::string within = " in " + Seconds(seconds_);
  if (payloadType != description_.payloadType)
    result.problems.push_back("packets carry payload type " + std::to_string(payloadType) + ", the file says " +
                              std::to_string(description_.payloadType) + ": write the file with --payload-type " +
                              std::to_string(payloadType));
  if (!codec) {
    report.push_back("payload: neither H.264 nor H.265");
    result.problems.push_back("the payload is neither H.264 (RFC 6184) nor H.265 (RFC 7798): send H.264 or H.265 over RTP");
  } else {
    const TCodecView& view = codecs_.at(*codec);
    std::string line = "payload: " + CodecText(*codec);
    if (view.size) line += ", " + std::to_string(view.size->width) + "x" + std::to_string(view.size->height);
    if (source.timestamps.size() > 1) {
      const double span = static_cast<double>(*source.timestamps.rbegin() - *source.timestamps.begin()) / 90000.0;
      if (span > 0) line += ", " + Fixed(static_cast<double>(source.timestamps.size() - 1) / span, 1) + " frames/s";
    }
    report.push_back(line);
    const auto count = [&](TNalKind kind) {
      const auto found = view.units.find(kind);
      return found == view.units.end() ? 0 : found->second;
    };
    std::string sets = "parameter sets in-band: ";
    if (*codec == TVideoCodec::H265) sets += "VPS " + std::to_string(count(TNalKind::VideoParameterSet)) + ", ";
    sets += "SPS " + std::to_string(count(TNalKind::SequenceParameterSet)) + ", PPS " +
            std::to_string(count(TNalKind::PictureParameterSet));
    const auto& times = view.parameterSetTimes;
    if (times.size() > 1)
      sets += " (every " + Fixed((times.back() - times.front()) / static_cast<double>(times.size() - 1), 1) + " s)";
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
