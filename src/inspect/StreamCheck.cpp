/*
 * Reads a session description into the few facts a receiver relies on, then holds them against an
 * observation of the packets that arrived. ReadDescription gathers port, payload type, encoding
 * and parameter sets; CheckStream compares them with the main source's packets, writing report
 * lines and collecting problems as it goes. The verdict and exit code come last, because they
 * depend on how many problems were collected. LossOf and the small text helpers serve these
 * reports, and the problem texts shared with other callers are kept in functions of their own.
 */
#include "StreamCheck.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>

#include "Base64.h"

namespace quorvel::inspect {
namespace {

// Runs of spaces count as one separator, so no word is ever empty. The views point into the line,
// which must outlive them.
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

// The whole text must be the number: from_chars skips no leading space and stops at the first
// non-digit, so "5004/2" is refused because end falls short of the text's end. Overflow shows up
// as an error, and both bounds are inclusive.
std::optional<int> Number(std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

// "a,b,c" in order; an empty text has no parts.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(separator), text.size());
    parts.push_back(text.substr(0, end));
    // Steps past the separator, or to the end when there was none. "a,,b" therefore gives an empty
    // middle part, while "a," gives just "a".
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return parts;
}

// The parameter sets of an fmtp line's parameters; those that are not base64 are left out.
void ReadParameterSets(std::string_view parameters, TDescription& d) {
  for (std::string_view parameter : Split(parameters, ';')) {
    while (parameter.starts_with(' ')) parameter.remove_prefix(1);
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = parameter.substr(0, equals);
    // The three H.265 parameters each name their list. The H.264 parameter leaves this null, and
    // the list is then chosen for each unit below.
    TParameterSets* into = name == "sprop-vps" ? &d.vps : name == "sprop-sps" ? &d.sps : name == "sprop-pps" ? &d.pps : nullptr;
    if (!into && name != "sprop-parameter-sets") continue;
    for (const std::string_view value : Split(parameter.substr(equals + 1), ',')) {
      auto unit = FromBase64(value);
      // An empty unit must be dropped here, since the type is read from its first byte below.
      if (!unit || unit->empty()) continue;
      TParameterSets* kind = into;
      if (!kind) {  // H.264 lists both kinds in one parameter: the unit's type tells which
        // The low five bits of an H.264 unit's first byte are its type: 0x67 & 0x1F is 7, a
        // sequence parameter set, and 0x68 gives 8, a picture parameter set. Units of other types
        // are left out.
        const int type = (*unit)[0] & 0x1F;
        kind = type == 7 ? &d.sps : type == 8 ? &d.pps : nullptr;
      }
      if (kind) kind->push_back(std::move(*unit));
    }
  }
}

}  // namespace

std::string Seconds(double s) {
  char text[32];
  // %g drops trailing zeros, so 4.0 prints as "4 s" and 0.5 as "0.5 s".
  std::snprintf(text, sizeof text, "%g s", s);
  return text;
}

std::string Fixed(double v, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

std::string CodecText(TVideoCodec codec) { return codec == TVideoCodec::H264 ? "H.264" : "H.265"; }

TProblem NotRtpProblem() { return {"no RTP packets arrived, only other datagrams", "send RTP to this port"}; }
TProblem NeitherCodecProblem() {
  return {"the payload is neither H.264 (RFC 6184) nor H.265 (RFC 7798)", "send H.264 or H.265 over RTP"};
}
TProblem BothCodecsProblem() {
  return {"the packets fit H.264 and H.265 alike and the file names neither",
          "write the file with --codec H264 or --codec H265, as the sender is set"};
}

// Splits the loss so that lost equals onTheWay plus droppedHere whenever the latter is known. With
// 10 lost and 4 dropped by the socket, 6 went missing on the way; with 25 dropped, the share is
// capped at 10 and none is left for the way. A negative Lost() counts as zero.
TLoss LossOf(const TObservation::TSource& source, const TListening& listening) {
  TLoss loss;
  loss.lost = std::max<std::int64_t>(0, source.Lost());
  loss.onTheWay = loss.lost;
  if (listening.droppedHere) {
    // The count is the socket's: of this SSRC's packets, at most those it lost.
    loss.droppedHere = std::min<std::int64_t>(loss.lost, static_cast<std::int64_t>(*listening.droppedHere));
    loss.onTheWay -= *loss.droppedHere;
  }
  return loss;
}

std::optional<TDescription> ReadDescription(std::string_view text, std::string& reason) {
  TDescription description;
  bool media = false;
  // Kept by payload type until the whole text is read, so an rtpmap line is found wherever it
  // stands. If a type is mapped twice, the later line wins.
  std::map<int, std::string> encodings;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    // SDP lines end in CRLF and getline removes only the LF; a leftover CR would make the last
    // word of a line unreadable as a number.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first IPv4 connection line is the one kept. Where it has no slash, npos - 9 is still far
    // beyond the end, and substr clips it to the rest of the line.
    const std::string_view l = line;
    // A multicast address may carry its TTL (and a count): "239.1.1.1/127".
    if (l.starts_with("c=IN IP4 ") && description.address.empty())
      description.address = std::string(l.substr(9, l.find('/', 9) - 9));
    if (l.starts_with("m=video ") && !media) {
      // Skipping "m=" leaves "video 5004 RTP/AVP 96": word 1 is the port and word 3 the first
      // payload type. Further payload types on the line are not looked at.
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
    // The payload type must be known before an fmtp line can be matched to it, so one that stands
    // ahead of the m= line is ignored. A format that is not a number gives nullopt, which equals
    // no payload type.
    if (l.starts_with("a=fmtp:") && media) {
      const std::string_view format = l.substr(7);
      const std::size_t space = format.find(' ');
      if (space != std::string_view::npos && Number(format.substr(0, space), 0, 127) == description.payloadType)
        ReadParameterSets(format.substr(space + 1), description);
    }
    if (l.starts_with("a=rtpmap:")) {
      // In "96 H264/90000" the name ends at the slash, so type 96 maps to "H264".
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
  // Without an rtpmap for the chosen type the encoding stays empty, which CheckStream reports as
  // "no rtpmap" and never matches to a codec.
  if (const auto found = encodings.find(description.payloadType); found != encodings.end())
    description.encoding = found->second;
  return description;
}

namespace {

// True when every set of the stream is one of the file's.
bool Covers(const TParameterSets& file, const TParameterSets& stream) {
  // An empty stream list is covered by any file, so a sender that repeats nothing in-band does not
  // count as differing.
  return std::all_of(stream.begin(), stream.end(),
                     [&](const auto& set) { return std::find(file.begin(), file.end(), set) != file.end(); });
}

}  // namespace

// Ends early with exit code 3 when no datagram came, and with 1 when none was RTP, since the later
// steps need a main source. After that each mismatch is added without stopping, so one run shows
// them all.
TCheckResult CheckStream(const TDescription& description, const TObservation& observed, const TListening& listening) {
  const double seconds = listening.seconds;
  TCheckResult result;
  // Call this last: it counts the problems present at that moment and returns a copy of the
  // result, so anything added afterwards would be missing from what the caller gets.
  const auto decide = [&result](int code, std::string verdict) {
    result.exitCode = code;
    result.verdict = std::move(verdict);
    const std::size_t n = result.problems.size();
    result.verdictLine = "verdict: " + result.verdict;
    if (code == 0) result.verdictLine += ", a receiver with this file will decode the stream";
    if (code == 1) result.verdictLine += " (" + std::to_string(n) + (n == 1 ? " problem)" : " problems)");
    return result;
  };
  auto& report = result.report;
  report.push_back("listened on " + listening.address + ":" + std::to_string(description.port) + " for " + Seconds(seconds) +
                   "; the file says payload type " + std::to_string(description.payloadType) + ", " +
                   (description.encoding.empty() ? "no rtpmap" : description.encoding));
  if (observed.Datagrams() == 0) {
    result.problems.push_back({"nothing arrived on port " + std::to_string(description.port) + " in " + Seconds(seconds),
                               "send the stream to this machine's port " + std::to_string(description.port) +
                                   ", or write the file with --port for the port it is sent to"});
    return decide(3, "NOTHING ARRIVED");
  }
  std::string from;
  for (const auto& [sender, count] : observed.Senders()) from += (from.empty() ? "" : ", ") + SenderText(sender);
  if (observed.DroppedSenderDatagrams() > 0) from += " and others";
  report.push_back("datagrams: " + std::to_string(observed.Datagrams()) + " from " + from +
                   (observed.Rtcp() ? "; " + std::to_string(observed.Rtcp()) + " RTCP" : "") +
                   (observed.NotRtp() ? "; " + std::to_string(observed.NotRtp()) + " not RTP version 2" : ""));
  const TObservation::TSource* source = observed.MainSource();
  if (!source) {
    result.problems.push_back(NotRtpProblem());
    return decide(1, "NOT DECODABLE");
  }

  // Read only after the source check above. The optional is dereferenced untested, so this relies
  // on a main source always coming with a main payload type.
  const int payloadType = *observed.MainPayloadType();
  std::string types;
  for (const auto& [type, count] : observed.PayloadTypes())
    types += (types.empty() ? "" : ", ") + std::to_string(type) + " (" + std::to_string(count) + " packets)";
  report.push_back("payload types: " + types);
  std::uint32_t ssrc = 0;
  observed.MainSource(&ssrc);
  char ssrcText[16];
  std::snprintf(ssrcText, sizeof ssrcText, "%08X", ssrc);
  // Once packets of further sources have been dropped from the count, this number is only a lower
  // bound, hence the "more than" wording below.
  const std::size_t ssrcs = observed.Sources();
  const TLoss loss = LossOf(*source, listening);
  report.push_back("stream SSRC " + std::string(ssrcText) +
                   (observed.DroppedSourcePackets() > 0 ? " (of more than " + std::to_string(ssrcs) + " SSRCs)"
                    : ssrcs > 1                         ? " (of " + std::to_string(ssrcs) + " SSRCs)"
                                                        : "") +
                   ": " + std::to_string(source->packets) + " packets, " + std::to_string(loss.lost) + " lost, " +
                   std::to_string(source->reordered) + " out of order, " + std::to_string(source->markers) +
                   " with the marker bit");
  // The gap is kept in seconds and shown in milliseconds: 0.25 prints as "250 ms".
  std::string arrival = "arrival: jitter " + Fixed(source->JitterMs(), 1) + " ms, largest gap " +
                        Fixed(source->largestGap * 1000.0, 0) + " ms, " + std::to_string(source->duplicates) +
                        (source->duplicates == 1 ? " duplicate" : " duplicates");
  // The rate may be absent, and then the line simply ends earlier. 2500000 bits per second prints
  // as "2.50 Mbit/s".
  if (const auto rate = source->BitRate()) arrival += ", " + Fixed(*rate / 1e6, 2) + " Mbit/s";
  report.push_back(arrival);
  // Loss on this machine is no fault of the sender's: said apart, with its cure.
  if (loss.droppedHere && *loss.droppedHere > 0)
    report.push_back("lost on the way: " + std::to_string(loss.onTheWay) + "; dropped here, receive buffer full: " +
                     std::to_string(*loss.droppedHere) + ": raise net.core.rmem_max");
  else if (!loss.droppedHere && loss.lost > 0)
    report.push_back("lost: " + std::to_string(loss.lost) +
                     ", on the way or dropped here: this system does not say how many datagrams it dropped");
  if (listening.receiveBufferCapped)
    report.push_back("receive buffer: " + std::to_string(listening.receiveBuffer / 1024) +
                     " KiB, the system's limit (Linux: net.core.rmem_max), of 8192 KiB asked");

  // Packets that fit both codecs alike are read as the file says, and no fix is advised
  // for the codec: a guess would be wrong half the time.
  std::optional<TVideoCodec> codec = observed.ShownCodec();
  const bool fitsBoth = !codec && observed.AnyVideo();
  if (fitsBoth && description.encoding == CodecName(TVideoCodec::H264)) codec = TVideoCodec::H264;
  if (fitsBoth && description.encoding == CodecName(TVideoCodec::H265)) codec = TVideoCodec::H265;

  const std::string within = " in " + Seconds(seconds);
  // Stays empty when the codec could not be settled, so callers must test it before use.
  result.codec = codec;
  if (payloadType != description.payloadType)
    result.problems.push_back({"packets carry payload type " + std::to_string(payloadType) + ", the file says " +
                                   std::to_string(description.payloadType),
                               "write the file with --payload-type " + std::to_string(payloadType)});
  if (!codec && fitsBoth) {
    report.push_back("payload: H.264 or H.265: its packets fit both alike");
    result.problems.push_back(BothCodecsProblem());
  } else if (!codec) {
    report.push_back("payload: neither H.264 nor H.265");
    result.problems.push_back(NeitherCodecProblem());
  } else {
    // From here on the counts are those of the packets read as this one codec.
    const TObservation::TCodecView& view = observed.View(*codec);
    std::string line = "payload: " + CodecText(*codec);
    if (fitsBoth) line += " (as the file says: its packets fit H.264 and H.265 alike)";
    if (view.size) line += ", " + std::to_string(view.size->width) + "x" + std::to_string(view.size->height);
    if (const auto rate = source->FrameRate()) line += ", " + Fixed(*rate, 1) + " frames/s";
    report.push_back(line);
    const bool h265 = *codec == TVideoCodec::H265;
    std::string sets = "parameter sets in-band: ";
    if (h265) sets += "VPS " + std::to_string(view.Count(TNalKind::VideoParameterSet)) + ", ";
    sets += "SPS " + std::to_string(view.Count(TNalKind::SequenceParameterSet)) + ", PPS " +
            std::to_string(view.Count(TNalKind::PictureParameterSet));
    // The average spacing needs at least two sets, which also keeps the divisor above zero. Five
    // sets with the first at 0 s and the last at 8 s have four intervals, giving "every 2.0 s".
    if (view.sequenceParameterSets > 1)
      sets += " (every " +
              Fixed((view.lastParameterSet - view.firstParameterSet) / static_cast<double>(view.sequenceParameterSets - 1),
                    1) +
              " s)";
    sets += "; key frames: " + std::to_string(view.Count(TNalKind::KeyFrame));
    report.push_back(sets);

    // When the file's encoding settled the codec, the names are equal and this cannot fire. An
    // empty encoding does count as a mismatch and is worded "no codec".
    const std::string name(CodecName(*codec));
    if (description.encoding != name)
      result.problems.push_back({"packets carry " + CodecText(*codec) + ", the file says " +
                                     (description.encoding.empty() ? "no codec" : description.encoding),
                                 "write the file with --codec " + name});
    // A file that carries the sets needs none in-band, but the stream's must be the file's.
    const bool fileHasSets = !description.sps.empty() && !description.pps.empty() && (!h265 || !description.vps.empty());
    // A file is complete with SPS and PPS, plus VPS for H.265. Then only a set that arrives and is
    // not in the file is a problem. With an incomplete file every kind must arrive in-band, even
    // one the file does carry: a file holding just an SPS still needs both from the stream.
    if (fileHasSets) {
      const std::pair<const char*, bool> kinds[] = {{"VPS", Covers(description.vps, view.vps)},
                                                    {"SPS", Covers(description.sps, view.sps)},
                                                    {"PPS", Covers(description.pps, view.pps)}};
      for (const auto& [kind, same] : kinds)
        if (!same)
          result.problems.push_back({std::string("the stream's ") + kind + " differs from the file's", "learn the file again"});
    } else {
      std::vector<std::string> missing;
      if (h265 && view.Count(TNalKind::VideoParameterSet) == 0) missing.push_back("VPS");
      if (view.Count(TNalKind::SequenceParameterSet) == 0) missing.push_back("SPS");
      if (view.Count(TNalKind::PictureParameterSet) == 0) missing.push_back("PPS");
      const std::string fix = "make the sender repeat them in-band (x264: keyint; x265: repeat-headers=1)";
      // All kinds missing gets a single general sentence; otherwise the absent ones are named, as
      // in "no VPS and PPS arrived".
      if (missing.size() == (h265 ? 3u : 2u)) {
        result.problems.push_back({"no parameter sets arrived" + within, fix});
      } else if (!missing.empty()) {
        std::string names;
        for (const auto& m : missing) names += (names.empty() ? "" : " and ") + m;
        result.problems.push_back({"no " + names + " arrived" + within, fix});
      }
    }
    // Asked for even when the file has all the sets, because a decoder needs a key frame to start
    // from.
    if (view.Count(TNalKind::KeyFrame) == 0)
      result.problems.push_back({"no key frame arrived" + within,
                                 "make the sender send key frames more often (x264 and x265: keyint)"});
  }
  return result.problems.empty() ? decide(0, "OK") : decide(1, "NOT DECODABLE");
}

}  // namespace quorvel::inspect
