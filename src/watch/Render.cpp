/*
 * Renders one board as two texts: compact JSON, and the line-based metrics text format. Both
 * renderers only read the board and share no changing state, so each result depends on the board
 * alone. BoardJson builds an object per port and completes it after it is in the array, while
 * BoardMetrics walks a constant table of metrics and asks each entry for its value at each port.
 * What is not known comes out as null in the JSON and as a missing sample line in the metrics, so
 * an absent figure is not mistaken for a zero.
 */
#include "Render.h"

#include <algorithm>
#include <charconv>
#include <functional>

#include "http/HttpServer.h"
#include "verdict/FiguresJson.h"

namespace quorvel::watch {

using inspect::OrNull;
using inspect::TJson;

// Only the name is percent-encoded: it comes from a file name, and a space or a slash in it would
// otherwise change the path. "cam 1" goes between the prefix and the suffix as "cam%201".
std::string PictureUrl(std::string_view name) {
  return std::string(kPicturePrefix) + http::PercentEncoded(name) + std::string(kPictureSuffix);
}

std::string BoardJson(const TBoard& board) {
  TJson ports = TJson::array();
  for (const TPortState& p : board.ports) {
    const TRecent& r = p.recent;
    // Both arms of each conditional are wrapped in TJson because nullptr and a value have no
    // common type. The picture needs a name as well as its bytes, since its URL is made from the
    // name: a port with no file written yet has a null picture even when one was decoded. Without
    // a pictureSize, width and height are 0. frozenPictures is a plain int, so p.frozen decides
    // whether its count is given or null.
    ports.push_back({
        {"port", p.port},
        {"state", p.state},
        {"since", p.since},
        {"name", nullptr},
        {"file", nullptr},
        {"failure", OrNull(p.failure)},
        {"verdict", p.verdict == inspect::TVerdict::None ? TJson(nullptr) : TJson(inspect::VerdictText(p.verdict))},
        {"problems", inspect::ProblemsJson(p.problems, inspect::TSaying::Watch)},
        {"warnings", inspect::ProblemsJson(p.warnings, inspect::TSaying::Watch, "warning")},
        {"stream", p.stream ? inspect::StreamJson(*p.stream, p.otherSsrcsPackets, board.systemTimes) : TJson(nullptr)},
        {"payload", p.stream ? inspect::PayloadJson(*p.stream) : TJson(nullptr)},
        {"audio", p.audio ? TJson{{"codec", inspect::AudioText(p.audio->codec)},
                                  {"clock_rate", p.audio->clockRate},
                                  {"channels", p.audio->channels},
                                  {"level_dbfs", OrNull(p.audioLevel)},
                                  {"silent", OrNull(p.audioSilent)}}
                          : TJson(nullptr)},
        {"recent",
         {{"seconds", r.seconds},
          {"packets", r.packets},
          {"packets_per_second", r.packetsPerSecond},
          {"lost", r.lost},
          {"expected", r.expected},
          {"bit_rate", r.bitRate},
          {"frame_rate", r.framesPerSecond},
          {"jitter_ms", r.jitterMs}}},
        {"totals",
         {{"datagrams", p.totals.datagrams},
          {"packets", p.totals.packets},
          {"lost", p.totals.lost},
          {"duplicates", p.totals.duplicates},
          {"bytes", p.totals.bytes},
          {"key_frames", p.totals.keyFrames},
          {"changes", p.changes},
          {"transport", p.totals.transport ? TJson{{"sync_losses", p.totals.syncLosses},
                                                  {"sync_byte_errors", p.totals.syncByteErrors},
                                                  {"pat_errors", p.totals.patErrors},
                                                  {"continuity_errors", p.totals.continuityErrors},
                                                  {"pmt_errors", p.totals.pmtErrors},
                                                  {"transport_errors", p.totals.transportErrors}}
                                            : TJson(nullptr)}}},
        {"last_packet", p.lastPacket},
        {"up", p.up},
        {"picture", p.picture && !p.name.empty() ? TJson{{"url", PictureUrl(p.name)},
                                                         {"made", p.pictureMade},
                                                         {"width", p.pictureSize ? p.pictureSize->width : 0},
                                                         {"height", p.pictureSize ? p.pictureSize->height : 0}}
                                                  : TJson(nullptr)},
        // null where it is not judged: a build without a decoder, no picture yet.
        {"picture_state",
         {{"frozen", OrNull(p.frozen)},
          {"frozen_since", OrNull(p.frozenSince)},
          {"frozen_pictures", p.frozen ? TJson(p.frozenPictures) : TJson(nullptr)},
          {"black", OrNull(p.black)},
          {"black_since", OrNull(p.blackSince)},
          {"age_seconds", OrNull(p.pictureAge)}}},
    });
    // ports.back() is the object just pushed, so this and the writes below must stay after
    // push_back and inside the same turn of the loop. An absent cname is passed on as empty text.
    inspect::PutName(ports.back(), "name", p.name);
    // What the sender says of itself: a name from the network, and its last report.
    inspect::PutName(ports.back(), "cname", p.cname.value_or(""));
    // Two levels of absence: the whole report is null until the sender has sent one, and inside it
    // the clock and the between-reports figures are null on their own.
    ports.back()["sender_report"] =
        p.reported ? TJson{{"packets", p.reported->packets}, {"octets", p.reported->octets}, {"reports", p.reported->reports},
                           {"clock_ppm", OrNull(p.reported->clockPpm)}, {"sent_between_reports", OrNull(p.reported->sent)},
                           {"lost_on_the_way", OrNull(p.reported->lostOnTheWay)}}
                   : TJson(nullptr);
    inspect::PutName(ports.back(), "file", p.file);
  }
  // The array is copied in here, so the loop must be finished first. An indent of -1 in dump puts
  // everything on one line. The replace handler matters: the default one throws on bytes that are
  // not UTF-8, and a single odd name would then cost the whole board, not just its own port.
  const TJson json = {{"version", board.version},
                      {"decoder", board.decoder},
                      {"started", board.started},
                      {"seconds", board.seconds},
                      {"listening", board.listening},
                      {"ports", ports},
                      {"rtcp_ports", board.rtcpPorts},
                      {"silent_ports",
                       {{"count", board.silentPorts},
                        {"first", OrNull(board.firstSilent)},
                        {"last", OrNull(board.lastSilent)}}}};
  // A name from the command line need not be UTF-8: what is not becomes U+FFFD.
  return json.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

namespace {

// to_chars writes the shortest text that reads back as the same double and ignores the locale, so
// the decimal mark is a point everywhere: 0.1 gives "0.1", 1920.0 gives "1920". The longest such
// text has 24 characters, so 32 are enough. It adds no terminating zero, hence the string is built
// from the range up to end.
std::string Number(double value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc{} ? std::string(text, end) : "NaN";
}
// Counts have their own overload so that they keep every digit: as doubles they would lose
// exactness above 2^53, and a round 1000000000 would be written "1e+09". A plain int argument
// matches both overloads equally well and does not compile.
std::string Number(std::int64_t value) { return std::to_string(value); }

// A label value as the text format has it: backslash, double quote and line feed escaped.
std::string LabelValue(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    // The backslash is put in front and the character itself follows below, so a"b becomes a\"b.
    // Since this is one pass over the input, backslashes added here are not escaped again.
    if (c == '\\' || c == '"') escaped += '\\';
    // A line feed is replaced, not prefixed: the raw character would end the sample line in the
    // middle of its label. The continue keeps it from being appended below.
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    escaped += c;
  }
  return escaped;
}

// One metric of every port: its name without the prefix, its type and help, and its
// value of a port; nullopt where the port has none (no picture size yet).
struct TMetric {
  const char* name;
  const char* type;
  // Written out unescaped, so it must hold no line feed or backslash.
  const char* help;
  // nullopt leaves out this port's sample only; the metric's HELP and TYPE lines are written all
  // the same.
  std::function<std::optional<std::string>(const TPortState&)> value;
};

// Absent for either of two reasons: the port has no judged stream, or its stream lacks this
// figure. The value passes through double, which holds a picture's width or height exactly.
std::optional<std::string> Figure(const std::optional<inspect::TStreamFigures>& stream,
                                  const std::function<std::optional<double>(const inspect::TStreamFigures&)>& of) {
  if (!stream) return std::nullopt;
  const std::optional<double> value = of(*stream);
  return value ? std::optional(Number(*value)) : std::nullopt;
}

// A transport stream's count; absent on a port that had none.
std::optional<std::string> Transport(const TPortState& p, std::int64_t TTotals::*count) {
  // The transport flag decides, not the count: a transport stream without errors reports 0, while
  // a port that never had one reports nothing.
  return p.totals.transport ? std::optional(Number(p.totals.*count)) : std::nullopt;
}

// Table order is output order. Counters read figures that run since the start, not TRecent, whose
// window can make a figure fall. Units are converted here: a jitter of 4 ms is written 0.004, a
// bit rate of 2000000 as 250000 bytes per second. The help texts say 10 seconds in words, so they
// must change along with kRecentSeconds. decodable is 0 also while there is no verdict, unlike the
// frozen, black and silent gauges, which are absent until judged.
const TMetric kMetrics[] = {
    {"packets_total", "counter", "RTP packets of the port's streams.",
     [](const TPortState& p) { return Number(p.totals.packets); }},
    {"lost_packets_total", "counter", "RTP packets missing from the port's streams' sequence numbers.",
     [](const TPortState& p) { return Number(p.totals.lost); }},
    {"duplicate_packets_total", "counter", "RTP packets that arrived more than once.",
     [](const TPortState& p) { return Number(p.totals.duplicates); }},
    {"received_bytes_total", "counter", "Bytes of the port's RTP packets.",
     [](const TPortState& p) { return Number(p.totals.bytes); }},
    {"key_frames_total", "counter", "Pictures a receiver can start at.",
     [](const TPortState& p) { return Number(p.totals.keyFrames); }},
    {"transport_sync_losses_total", "counter", "Of a transport stream: its sync lost (ETSI TR 101 290 1.1).",
     [](const TPortState& p) { return Transport(p, &TTotals::syncLosses); }},
    {"transport_sync_byte_errors_total", "counter", "Of a transport stream: packets without their sync byte (TR 101 290 1.2).",
     [](const TPortState& p) { return Transport(p, &TTotals::syncByteErrors); }},
    {"transport_pat_errors_total", "counter", "Of a transport stream: its PAT absent for 0.5 s, or wrong (TR 101 290 1.3).",
     [](const TPortState& p) { return Transport(p, &TTotals::patErrors); }},
    {"transport_continuity_errors_total", "counter",
     "Of a transport stream: packets out of order, lost or sent three times (TR 101 290 1.4).",
     [](const TPortState& p) { return Transport(p, &TTotals::continuityErrors); }},
    {"transport_pmt_errors_total", "counter", "Of a transport stream: a PMT absent for 0.5 s, or wrong (TR 101 290 1.5).",
     [](const TPortState& p) { return Transport(p, &TTotals::pmtErrors); }},
    {"transport_errors_total", "counter", "Of a transport stream: packets its sender marked in error (TR 101 290 2.1).",
     [](const TPortState& p) { return Transport(p, &TTotals::transportErrors); }},
    {"description_changes_total", "counter", "Times the port's file was rewritten because its stream changed.",
     [](const TPortState& p) { return Number(p.changes); }},
    {"jitter_seconds", "gauge", "RFC 3550 interarrival jitter of the port's stream.",
     [](const TPortState& p) { return std::optional(Number(p.recent.jitterMs / 1000.0)); }},
    {"frames_per_second", "gauge", "Frames per second of the last 10 seconds.",
     [](const TPortState& p) { return std::optional(Number(p.recent.framesPerSecond)); }},
    {"received_bytes_per_second", "gauge", "Bytes per second of the last 10 seconds (the bit rate over 8).",
     [](const TPortState& p) { return std::optional(Number(p.recent.bitRate / 8.0)); }},
    {"width_pixels", "gauge", "Picture width the parameter sets give.",
     [](const TPortState& p) {
       // The explicit optional<double> gives the conditional a type that nullopt converts to, and
       // turns the width into the double that Figure expects.
       return Figure(p.stream, [](const auto& f) { return f.size ? std::optional<double>(f.size->width) : std::nullopt; });
     }},
    {"height_pixels", "gauge", "Picture height the parameter sets give.",
     [](const TPortState& p) {
       // Hangs on the same f.size as the width, so the two appear and vanish together.
       return Figure(p.stream, [](const auto& f) { return f.size ? std::optional<double>(f.size->height) : std::nullopt; });
     }},
    {"decodable", "gauge", "1 when a receiver with the port's file decodes its stream, else 0.",
     [](const TPortState& p) { return std::optional<std::string>(p.verdict == inspect::TVerdict::Ok ? "1" : "0"); }},
    {"picture_frozen", "gauge", "1 while the port's picture stays the same as packets arrive, else 0; absent where not judged.",
     [](const TPortState& p) { return p.frozen ? std::optional<std::string>(*p.frozen ? "1" : "0") : std::nullopt; }},
    {"picture_black", "gauge", "1 while the port's picture is dark, else 0; absent where not judged.",
     [](const TPortState& p) { return p.black ? std::optional<std::string>(*p.black ? "1" : "0") : std::nullopt; }},
    {"picture_age_seconds", "gauge", "Seconds since the port's last picture was judged.",
     [](const TPortState& p) { return p.pictureAge ? std::optional(Number(*p.pictureAge)) : std::nullopt; }},
    {"audio_level_dbfs", "gauge", "The port's audio level over its last second, RMS in dB of full scale; absent where not measured.",
     [](const TPortState& p) { return p.audioLevel ? std::optional(Number(*p.audioLevel)) : std::nullopt; }},
    {"audio_silent", "gauge", "1 while the port's audio stays below -60 dBFS, else 0; absent where not measured.",
     [](const TPortState& p) { return p.audioSilent ? std::optional<std::string>(*p.audioSilent ? "1" : "0") : std::nullopt; }},
    {"ended", "gauge", "1 once the port's sender said goodbye (RTCP BYE) and sent no more, else 0.",
     [](const TPortState& p) { return std::optional<std::string>(p.ended ? "1" : "0"); }},
    {"up", "gauge", "1 while packets arrive on the port, else 0.",
     [](const TPortState& p) { return std::optional<std::string>(p.up ? "1" : "0"); }},
    {"last_packet_timestamp_seconds", "gauge", "Unix time of the port's last packet.",
     [](const TPortState& p) { return std::optional(Number(p.lastPacket)); }},
};

constexpr const char* kPrefix = "quorvel_watch_";

}  // namespace

std::string BoardMetrics(const TBoard& board) {
  std::string text;
  // The first operand is made a std::string because two character pointers cannot be added; the
  // same holds for the lines below.
  text += std::string("# HELP ") + kPrefix + "build_info The version of quorvel-sdp watch.\n";
  text += std::string("# TYPE ") + kPrefix + "build_info gauge\n";
  // The value is constantly 1 and the information is in the label, since a sample can only carry a
  // number. The version is free text, hence the escaping.
  text += std::string(kPrefix) + "build_info{version=\"" + LabelValue(board.version) + "\"} 1\n";
  text += std::string("# HELP ") + kPrefix + "silent_ports Ports watched where nothing has arrived.\n";
  text += std::string("# TYPE ") + kPrefix + "silent_ports gauge\n";
  // Ports where only RTCP arrived are counted apart in rtcpPorts and are not part of this number.
  text += std::string(kPrefix) + "silent_ports " + std::to_string(board.silentPorts) + "\n";
  // Metrics outside, ports inside: the format wants all samples of a metric in one group under its
  // HELP and TYPE. With the loops swapped, the metrics would interleave and the headers repeat for
  // each port.
  for (const TMetric& metric : kMetrics) {
    const std::string name = kPrefix + std::string(metric.name);
    text += "# HELP " + name + " " + metric.help + "\n";
    text += "# TYPE " + name + " " + metric.type + "\n";
    for (const TPortState& port : board.ports)
      if (const auto value = metric.value(port))
        text += name + "{port=\"" + std::to_string(port.port) + "\"} " + *value + "\n";
  }
  // Each problem that stands, by its kind: what an alert names, whatever its words.
  const std::string problem = std::string(kPrefix) + "problem";
  text += "# HELP " + problem + " 1 for each problem that stands between a receiver and the port's stream, by its kind.\n";
  text += "# TYPE " + problem + " gauge\n";
  // Only problems are listed, not warnings. One that is mended gets no 0 line; its sample is
  // simply gone from the next text.
  for (const TPortState& port : board.ports) {
    // Starts empty for each port, as the same kind may stand on several. Within one port a kind
    // may be written once only, because two samples with equal labels would be the same series
    // twice: problems of kinds A, A, B give two lines.
    std::vector<inspect::TProblemKind> said;
    for (const inspect::TProblem& p : port.problems)
      if (std::find(said.begin(), said.end(), p.kind) == said.end()) {
        said.push_back(p.kind);
        // The kind's name goes in without LabelValue, so KindName must not return text with a
        // quote, a backslash or a line feed.
        text += problem + "{port=\"" + std::to_string(port.port) + "\",kind=\"" + std::string(inspect::KindName(p.kind)) +
                "\"} 1\n";
      }
  }
  // Each piece added above ends in a line feed, so the text does too, as the format requires of
  // its last line.
  return text;
}

}  // namespace quorvel::watch
