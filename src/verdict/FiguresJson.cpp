/*
 * Turns the figures a check has gathered into JSON objects whose key names reports and pages
 * share. The functions keep no state and can be called in any order; PutName writes into an object
 * the caller owns, the others return a new value. A figure that was not measured becomes null
 * rather than 0, so a reader can tell "unknown" from "none". PayloadJson nests what TransportJson
 * returns, and ProblemsJson takes its identifiers and sentences from KindName and Words.
 */
#include "FiguresJson.h"

#include <algorithm>

#include "packet/Base64.h"
#include "stream/Utf8.h"

namespace quorvel::inspect {

void PutName(TJson& object, const std::string& key, std::string_view bytes) {
  // Must come first: none_of is true for an empty range, so an empty name would otherwise be
  // stored as "" instead of null.
  if (bytes.empty()) {
    object[key] = nullptr;
    return;
  }
  // This first decoding serves only as a test: with true, bytes that are not UTF-8 come out as
  // units IsEscapedByte recognises. The raw bytes may be stored only when there are none, since
  // nlohmann's dump() by default throws on a string that is not UTF-8.
  const TText escaped = FromUtf8(bytes, true);
  if (std::none_of(escaped.begin(), escaped.end(), IsEscapedByte)) {
    object[key] = std::string(bytes);
    return;
  }
  object[key] = ToUtf8(FromUtf8(bytes, false));
  // Encoded from the bytes as they came, not from the text above, which has lost them: under
  // "path", the two bytes 61 FF give a readable "path" and a "path_base64" that restores both.
  object[key + "_base64"] = Base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TJson StreamJson(const TStreamFigures& f, std::int64_t otherSsrcsPackets, bool systemTimes) {
  const TLoss& loss = f.loss;
  // TJson is an ordered_json, so the keys are printed in the order written here. With 10 lost and
  // 4 dropped here, "lost_on_the_way" is 6; without a drop count LossOf leaves onTheWay equal to
  // lost, a figure nobody measured, so null is given instead. In "rtcp", a "bye" of "" is a
  // goodbye without a reason, and null means that none came.
  return {{"ssrc", SsrcText(f.ssrc)},
          {"ssrcs", f.ssrcs},
          {"other_ssrcs_packets", otherSsrcsPackets},
          {"sender", SenderText(f.sender)},
          {"payload_type", f.payloadType},
          {"packets", f.packets},
          {"lost", loss.lost},
          {"lost_rtcp", f.lostAsRtcpReports},
          {"lost_on_the_way", loss.droppedHere ? TJson(loss.onTheWay) : TJson(nullptr)},
          {"dropped_here", OrNull(loss.droppedHere)},
          {"out_of_order", f.reordered},
          {"duplicates", f.duplicates},
          {"markers", f.markers},
          {"jitter_ms", f.jitterMs},
          {"largest_gap_ms", f.largestGapMs},
          {"bit_rate", OrNull(f.bitRate)},
          {"frame_rate", OrNull(f.frameRate)},
          {"system_times", systemTimes},
          {"rtcp", f.said ? TJson{{"cname", f.said->cname},
                                  {"sender_reports", f.said->reports},
                                  {"packets_sent", OrNull(f.said->packets)},
                                  {"octets_sent", OrNull(f.said->octets)},
                                  {"clock_ppm", OrNull(f.said->clockPpm)},
                                  {"since_first_report",
                                   f.said->between ? TJson{{"sent", f.said->between->sent},
                                                           {"arrived", f.said->between->arrived},
                                                           {"lost_on_the_way", f.said->between->LostOnTheWay()},
                                                           {"never_sent", f.said->between->NeverSent()}}
                                                   : TJson(nullptr)},
                                  {"bye", OrNull(f.said->bye)}}
                          : TJson(nullptr)}};
}

// A transport stream's programs and health; null for any other.
TJson TransportJson(const TStreamFigures& f) {
  if (!f.transport) return nullptr;
  const TStreamFigures::TTransport& t = *f.transport;
  // Both arms of the conditional have to be TJson, hence the wrapped nullptr; a program without
  // video or audio gets null under that key.
  const auto stream = [](const std::optional<TTsStream>& s) {
    return s ? TJson{{"pid", s->pid}, {"stream_type", s->type}, {"codec", TsStreamType(s->type).text}} : TJson(nullptr);
  };
  const TTsHealth& h = t.health;
  // Starts as an object so that a stream without continuity errors shows {} and not null. JSON
  // keys are strings, so PID 256 with 3 errors becomes "256": 3.
  TJson byPid = TJson::object();
  for (const TTsHealth::TPidCount& c : h.continuityByPid) byPid[std::to_string(c.pid)] = c.errors;
  return {{"programs", t.programs},
          {"video", stream(t.video)},
          {"audio", stream(t.audio)},
          {"packets", h.packets},
          {"sync_losses", h.syncLosses},
          {"sync_byte_errors", h.syncByteErrors},
          {"pat_errors", h.patErrors},
          {"continuity_errors", h.continuityErrors},
          {"continuity_errors_by_pid", byPid},
          {"pmt_errors", h.pmtErrors},
          {"transport_errors", h.transportErrors}};
}

TJson PayloadJson(const TStreamFigures& f) {
  // CheckStream leaves the codec unset also when the packets fit H.264 and H.265 alike and the
  // file names neither, and CheckAudio never sets it. The parameter-set counts further down are
  // filled in for H.264 and H.265 only.
  if (!f.codec) return nullptr;
  return {{"codec", CodecText(*f.codec)},
          {"interleaved", f.interleaved},
          {"width", f.size ? TJson(f.size->width) : TJson(nullptr)},
          {"height", f.size ? TJson(f.size->height) : TJson(nullptr)},
          {"vps", f.vps},
          {"sps", f.sps},
          {"pps", f.pps},
          {"sets_interval_seconds", OrNull(f.setsInterval)},
          {"key_frames", f.keyFrames},
          {"recovery_points", f.recoveryPoints},
          {"transport", TransportJson(f)}};
}

TJson DecodedJson(const TCheckResult& result) {
  // False also when the check was given no decoding at all, not just when there is no decoder.
  if (!result.decoder) return {{"decoder", false}};
  // A check that ended before any key frame was judged, as when nothing arrived, has a decoder but
  // no result; the default TDecoded stands in for it. "key_frames" here counts those offered to
  // the decoder, which may differ from the count in PayloadJson.
  const TDecoded d = result.decoded.value_or(TDecoded{});
  return {{"decoder", true},
          {"key_frames", d.offered},
          {"decoded", d.decoded},
          {"width", d.size ? TJson(d.size->width) : TJson(nullptr)},
          {"height", d.size ? TJson(d.size->height) : TJson(nullptr)},
          {"refusal", d.refusal.empty() ? TJson(nullptr) : TJson(d.refusal)}};
}

TJson ProblemsJson(const std::vector<TProblem>& problems, TSaying saying, const char* key) {
  TJson list = TJson::array();
  for (const TProblem& problem : problems) {
    const TWords words = Words(problem, saying);
    // nlohmann reads a list of pairs that each begin with a string as an object, so key, a C
    // string, can serve as a name chosen at run time.
    list.push_back({{"kind", KindName(problem.kind)}, {key, words.what}, {"fix", words.fix}});
  }
  return list;
}

TJson SourcesJson(const TSourceFilter& filter) {
  TJson sources = TJson::array();
  for (const inspect::TIpAddress& source : filter.sources) sources.push_back(AddressText(source));
  // "sources" was made as an array, so a filter that lists no address gives [] and not null.
  TJson json{{"mode", filter.exclude ? "excl" : "incl"}, {"sources", sources}};
  if (!filter.destination.empty()) json["destination"] = filter.destination;
  return json;
}

}  // namespace quorvel::inspect
