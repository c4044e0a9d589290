#include "StreamCheck.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>

#include "description/Session.h"

namespace quorvel::inspect {
std::string_view StaticVideoType(int payloadType) {
  switch (payloadType) {
    case 25: return "CelB";
    case 26: return "JPEG";
    case 28: return "nv";
    case 31: return "H.261";
    case 32: return "MPEG-1 or MPEG-2 video";
    case 33: return "an MPEG-2 transport stream";
    case 34: return "H.263";
    default: return payloadType < 25 ? "audio" : "";
  }
}

std::string Seconds(double s) {
  char text[32];
  // A listen cut short lasts any time: to a tenth of a second.
  std::snprintf(text, sizeof text, "%g s", s >= 0.1 ? std::round(s * 10) / 10 : s);
  return text;
}

std::string Fixed(double v, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

std::string FrameRateText(double rate) {
  // 23.976, 29.97, 59.94: the whole rate over 1.001, within what timestamps can tell.
  const double whole = std::round(rate * 1.001);
  if (whole >= 1 && std::abs(rate - whole / 1.001) < 0.002 * rate && std::abs(rate - whole) > 0.02) return Fixed(rate, 2);
  return Fixed(rate, 1);
}

std::string SsrcText(std::uint32_t ssrc) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", ssrc);
  return text;
}


std::string StreamText(std::uint32_t ssrc, const TObservation::TSource& source) {
  std::string text = "SSRC " + SsrcText(ssrc) + " from " + SenderText(source.sender) + " (payload type " +
                     std::to_string(source.payloadType);
  if (const auto codec = source.ShownVideo()) {
    text += ", " + CodecText(*codec);
    if (const auto& size = source.SizeOf(*codec)) text += ", " + std::to_string(size->width) + "x" + std::to_string(size->height);
  }
  return text + ", " + std::to_string(source.packets) + " packets)";
}

std::string MissingSets(bool h265, bool vps, bool sps, bool pps) {
  std::string missing;
  const auto add = [&](const char* kind) { missing += (missing.empty() ? "" : " and ") + std::string(kind); };
  if (h265 && !vps) add("VPS");
  if (!sps) add("SPS");
  if (!pps) add("PPS");
  return missing;
}

TLoss LossOf(const TObservation::TSource& source, const TListening& listening) {
  TLoss loss;
  loss.lost = std::max<std::int64_t>(0, source.Lost());
  loss.onTheWay = loss.lost;
  if (listening.droppedHere) {
    // The socket's count, whole: a burst it dropped may read as a restart, not as loss.
    loss.droppedHere = static_cast<std::int64_t>(*listening.droppedHere);
    loss.onTheWay = std::max<std::int64_t>(0, loss.lost - *loss.droppedHere);
  }
  return loss;
}


namespace {

// True when every set of the stream is one of the file's.
bool Covers(const TParameterSets& file, const TParameterSets& stream) {
  return std::all_of(stream.begin(), stream.end(),
                     [&](const auto& set) { return std::find(file.begin(), file.end(), set) != file.end(); });
}

}  // namespace

namespace {

// Loss a decoder conceals well enough that a viewer may not notice; beyond the other,
// pictures break between key frames.
constexpr double kLossWarning = 0.01, kLossProblem = 0.05;
// A listen shorter than this cannot show a usual key-frame or sets interval.
constexpr double kShortListen = 2.0;

std::string SizeText(TPictureSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

// What the decoder made of the key frames: the proof of what the packets suggest, or
// its refutation. A refusal that only repeats a problem already found adds none.
void JudgeDecoded(const TDecoding& decoding, std::uint32_t ssrc, TVideoCodec codec, const TStreamFigures& f,
                  TCheckResult& result) {
  if (!decoding.decoder) {
    result.report.push_back("not decoded: " + (decoding.missing.empty() ? "this build has no decoder" : decoding.missing));
    return;
  }
  const auto found = decoding.streams.find({ssrc, codec});
  const TDecoded& d = result.decoded.emplace(found != decoding.streams.end() ? found->second : TDecoded{});
  if (d.tooLarge) result.warnings.push_back({.kind = TProblemKind::PictureTooLarge, .actual = SizeText(*d.tooLarge)});
  if (d.offered == 0 && d.tooLarge) {
    result.report.push_back("decoded: none: the pictures are " + SizeText(*d.tooLarge) + ", larger than decoded here");
    return;
  }
  if (d.offered == 0) {
    result.report.push_back("decoded: none: no IDR or IRAP picture arrived whole");
    return;
  }
  std::string line = "decoded: " + std::to_string(d.decoded) + " of " + std::to_string(d.offered) +
                     (d.offered == 1 ? " key frame" : " key frames");
  if (d.size) line += ", " + SizeText(*d.size);
  if (d.Refused() > 0 && !d.refusal.empty()) line += "; the decoder said: " + d.refusal;
  result.report.push_back(line);
  const std::string said = d.refusal.empty() ? "it made no picture of them" : d.refusal;
  if (d.decoded == 0 && result.problems.empty())
    result.problems.push_back({.kind = TProblemKind::DecoderRefused, .count = d.offered, .said = said});
  else if (d.decoded > 0 && d.Refused() > 0)
    result.warnings.push_back({.kind = TProblemKind::DecoderRefusedSome, .count = d.Refused(), .of = d.offered, .said = said});
  // A held or dark picture decodes: a receiver shows it, and the viewer sees nothing live.
  if (d.frozen)
    result.warnings.push_back({.kind = TProblemKind::PictureFrozen, .seconds = d.frozenSeconds, .count = d.frozenPictures});
  if (d.black) result.warnings.push_back({.kind = TProblemKind::PictureBlack, .seconds = d.blackSeconds});
  if (d.decoded > 0 && d.size && f.size && (d.size->width != f.size->width || d.size->height != f.size->height))
    result.problems.push_back({.kind = TProblemKind::PictureSize, .declared = SizeText(*f.size), .actual = SizeText(*d.size)});
}

}  // namespace

namespace {

void Decide(TCheckResult& result, int code, TVerdict verdict) {
  result.exitCode = code;
  result.verdict = verdict;
  const std::size_t n = result.problems.size();
  result.verdictLine = "verdict: " + std::string(VerdictText(verdict));
  if (code == 0) result.verdictLine += ", a receiver with this file will decode the stream";
  if (code == 1) result.verdictLine += " (" + std::to_string(n) + (n == 1 ? " problem)" : " problems)");
}

// What stands between a receiver and the senders the file admits: a stream from others,
// which the receiver's join (or its own filter) keeps out; a filter for another address
// than the section's, which GStreamer ignores; a source-specific group with no source.
void JudgeSources(int port, const std::string& address, const std::optional<TSourceFilter>& filter,
                  const TObservation& observed, TCheckResult& result) {
  if (filter && filter->destination != "*" &&
      filter->destination.substr(0, filter->destination.find('/')) != address)
    result.problems.push_back(
        {.kind = TProblemKind::FilterOtherGroup, .port = port, .declared = filter->destination, .actual = address});
  if (IsSourceSpecific(address) && (!filter || filter->exclude))
    result.problems.push_back(
        {.kind = TProblemKind::SourceUnnamed, .port = port, .all = filter.has_value(), .actual = address});
  if (!filter) return;
  std::map<TIpAddress, std::int64_t> refused;
  for (const auto& [sender, count] : observed.Senders())
    if (!filter->Admits(sender.address)) refused[sender.address] += count.datagrams;
  if (refused.empty()) return;
  TProblem problem{.kind = TProblemKind::SourceNotAdmitted, .port = port, .declared = filter->Text(), .actual = address};
  for (const auto& [sender, datagrams] : refused) {
    problem.names += (problem.names.empty() ? "" : ", ") + AddressText(sender);
    problem.count += datagrams;
  }
  result.problems.push_back(problem);
}

// What a section's check says first, whatever its media: the listen, the datagrams, the
// stream of the file's payload type and how it arrived. nullptr when that is the
// verdict (nothing arrived, only RTCP, no RTP), which is then given. audio: its jitter
// is at the stream's own clock, not the video's 90 kHz.
const TObservation::TSource* CheckArrival(int port, int payloadType, const std::string& fileSays,
                                          const TObservation& observed, const TListening& listening,
                                          std::optional<std::uint32_t> judged, bool audio,
                                          TCheckResult& result, std::uint32_t& ssrc) {
  const double seconds = listening.seconds;
  auto& report = result.report;
  report.push_back((listening.capture.empty() ? "listened on " : listening.capture + ", to ") +
                   WithPort(listening.address, port) + (listening.from.empty() ? "" : " from " + listening.from) + " for " +
                   Seconds(seconds) + "; the file says payload type " +
                   std::to_string(payloadType) + ", " + fileSays);
  if (listening.cutShortOf)
    report.push_back("listen cut short by a signal after " + Seconds(seconds) + " of " + Seconds(*listening.cutShortOf));
  const auto nothing = [&](TProblemKind kind) {
    result.problems.push_back({.kind = kind, .port = port, .seconds = seconds, .recorded = listening.recorded});
    Decide(result, 3, TVerdict::NothingArrived);
    return nullptr;
  };
  if (observed.Datagrams() == 0) return nothing(TProblemKind::NothingArrived);
  std::string from;
  for (const auto& [sender, count] : observed.Senders()) from += (from.empty() ? "" : ", ") + SenderText(sender);
  if (observed.DroppedSenderDatagrams() > 0) from += " and others";
  report.push_back("datagrams: " + std::to_string(observed.Datagrams()) + " from " + from +
                   (observed.Rtcp() ? "; " + std::to_string(observed.Rtcp()) + " RTCP" : "") +
                   (observed.NotRtp() ? "; " + std::to_string(observed.NotRtp()) + " not RTP version 2" : ""));
  // The file is judged against the stream it describes: of its payload type, if any.
  const TObservation::TSource* source = observed.MainSource(&ssrc, payloadType);
  if (judged)
    if (const auto found = observed.AllSources().find(*judged); found != observed.AllSources().end()) {
      source = &found->second;
      ssrc = found->first;
    }
  if (!source && observed.NotRtp() == 0) return nothing(TProblemKind::OnlyRtcp);
  if (!source) {
    result.problems.push_back({.kind = TProblemKind::NotRtp});
    Decide(result, 1, TVerdict::NotDecodable);
    return nullptr;
  }
  std::string types;
  for (const auto& [type, count] : observed.PayloadTypes())
    types += (types.empty() ? "" : ", ") + std::to_string(type) + " (" + std::to_string(count) + " packets)";
  report.push_back("payload types: " + types);

  TStreamFigures& f = result.stream.emplace();
  f.ssrc = ssrc;
  f.ssrcs = observed.Sources();
  f.moreSsrcs = observed.DroppedSourcePackets() > 0;
  f.sender = source->sender;
  f.payloadType = source->payloadType;
  f.packets = source->packets;
  f.loss = LossOf(*source, listening);
  const TLoss& loss = f.loss;
  f.lostAsRtcpReports = source->LostAsRtcpReports();
  f.reordered = source->reordered;
  f.duplicates = source->duplicates;
  f.markers = source->markers;
  f.jitterMs = audio ? source->audio.JitterMs().value_or(0) : source->JitterMs();
  f.largestGapMs = source->largestGap * 1000.0;
  f.bitRate = source->BitRate();
  f.frameRate = audio ? std::nullopt : source->FrameRate();  // audio's packets are no frames

  report.push_back("stream SSRC " + SsrcText(ssrc) +
                   (f.moreSsrcs      ? " (of more than " + std::to_string(f.ssrcs) + " SSRCs)"
                    : f.ssrcs > 1    ? " (of " + std::to_string(f.ssrcs) + " SSRCs)"
                                     : "") +
                   ": " + std::to_string(f.packets) + " packets, " + std::to_string(loss.lost) + " lost, " +
                   std::to_string(f.reordered) + " out of order, " + std::to_string(f.markers) + " with the marker bit");
  // What the sender said of itself in RTCP on this port: its own words, never a figure
  // of the packets'.
  if (const auto said = observed.Said().find(ssrc); said != observed.Said().end()) {
    const TObservation::TSaid& s = said->second;
    TSenderSaid& fs = f.said.emplace();
    fs.cname = s.cname;
    fs.reports = s.reports;
    if (s.last) {
      fs.packets = s.last->packets;
      fs.octets = s.last->octets;
    }
    // Reports are held against the stream's own clock: audio's is its rate, and the
    // video's 90 kHz would read a 48 kHz sender as hundreds of thousands of ppm slow.
    std::optional<int> clock = 90000;
    if (audio) {
      const auto shown = source->ShownAudio();
      clock = shown ? shown->clockRate : std::nullopt;
    }
    fs.clockPpm = s.ClockPpm(clock);
    if (s.bye) fs.bye = s.byeReason;
    std::string line = "RTCP:";
    if (!s.cname.empty()) line += " CNAME " + s.cname + ";";
    line += " " + std::to_string(s.reports) + (s.reports == 1 ? " sender report" : " sender reports");
    if (s.last)
      line += " (" + std::to_string(s.last->packets) + " packets, " + std::to_string(s.last->octets) + " bytes sent" +
              (fs.clockPpm ? ", its clock " + std::string(*fs.clockPpm >= 0 ? "+" : "") + Fixed(*fs.clockPpm, 0) + " ppm" : "") + ")";
    fs.between = s.Between();
    if (fs.between)
      line += "; since its first report " + std::to_string(fs.between->sent) + " sent, " +
              std::to_string(fs.between->arrived) + " arrived, " + std::to_string(fs.between->LostOnTheWay()) +
              " lost on the way" +
              (fs.between->NeverSent() > 0 ? ", " + std::to_string(fs.between->NeverSent()) + " numbers never sent" : "");
    if (s.bye) line += "; goodbye" + (s.byeReason.empty() ? std::string() : ": " + s.byeReason);
    report.push_back(line);
    if (s.bye) result.warnings.push_back({.kind = TProblemKind::Ended, .said = s.byeReason});
  }
  std::string arrival = "arrival: jitter " + Fixed(f.jitterMs, 1) + " ms, largest gap " + Fixed(f.largestGapMs, 0) +
                        " ms, " + std::to_string(f.duplicates) + (f.duplicates == 1 ? " duplicate" : " duplicates");
  if (f.bitRate) arrival += ", " + Fixed(*f.bitRate / 1e6, 2) + " Mbit/s";
  if (!listening.systemTimes) arrival += " (as this program took them: this system gives no receive times)";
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
                     " KiB, the system's limit (Linux: net.core.rmem_max), of " +
                     std::to_string(TListening::kReceiveBufferAsked / 1024) + " KiB asked");

  // Two senders on one port: a receiver takes both as one stream.
  if (const auto others = observed.Concurrent(*source); !others.empty()) {
    std::string streams = StreamText(ssrc, *source);
    for (const auto& [other, s] : others) streams += ", " + StreamText(other, *s);
    result.problems.push_back({.kind = TProblemKind::StreamsMixed,
                               .port = port,
                               .count = static_cast<std::int64_t>(others.size() + 1),
                               .names = streams});
  }
  const std::int64_t expected = f.packets - f.duplicates + loss.lost;
  const double lossFraction = expected > 0 ? static_cast<double>(loss.lost) / static_cast<double>(expected) : 0.0;
  if (lossFraction >= kLossWarning) {
    const bool here = loss.droppedHere && *loss.droppedHere * 2 > loss.lost;
    const bool severe = lossFraction >= kLossProblem;
    (severe ? result.problems : result.warnings)
        .push_back({.kind = TProblemKind::PacketsLost, .count = loss.lost, .of = expected, .share = lossFraction,
                    .severe = severe, .here = here});
  }

  return source;
}

}  // namespace

namespace {

// A video format that sends a frame at a time (Motion JPEG): its frames and those a
// receiver starts at; the file must name it, by its static type or its rtpmap.
void JudgeFrames(const TDescription& description, TVideoCodec codec, const TObservation::TSource::TFrameView& view,
                 const TListening& listening, TStreamFigures& f, TCheckResult& result) {
  const TPayloadFormat& format = FormatOf(codec);
  f.size = view.size;
  f.keyFrames = view.keyFrames;
  std::string line = "payload: " + CodecText(codec);
  if (f.size) line += ", " + std::to_string(f.size->width) + "x" + std::to_string(f.size->height);
  if (f.frameRate) line += ", " + FrameRateText(*f.frameRate) + " frames/s";
  result.report.push_back(line);
  result.report.push_back(format.videoWords(view.Head()) + "; frames: " + std::to_string(view.frames) +
                          (view.keyFrames == view.frames ? ", each a picture of its own"
                                                         : ", key frames: " + std::to_string(view.keyFrames)));
  const std::string name(format.encoding);
  if (!description.encoding.empty() && description.encoding != name)
    result.problems.push_back({.kind = TProblemKind::Codec, .names = name, .declared = description.encoding,
                               .actual = CodecText(codec)});
  if (view.keyFrames == 0)
    result.problems.push_back({.kind = TProblemKind::NoKeyFrame,
                               .seconds = listening.seconds,
                               .recorded = listening.recorded,
                               .shortListen = listening.seconds < kShortListen});
}

// A transport stream's programs and its first program's video, and its health as TR
// 101 290 counts it: what it lacks of its tables is a problem (a receiver finds no
// program), what it counted a warning (a receiver shows what it can past each).
void JudgeTransport(const TDescription& description, const TObservation::TSource::TTransportView& t,
                    const TListening& listening, TStreamFigures& f, TCheckResult& result) {
  const TTransportStream& ts = t.stream;
  const TTsHealth& h = ts.Health();
  f.size = t.size;
  f.keyFrames = t.keyFrames;
  f.transport = TStreamFigures::TTransport{ts.Programs().size(), std::nullopt, std::nullopt, h};
  if (ts.Video()) f.transport->video = *ts.Video();
  if (ts.Audio()) f.transport->audio = *ts.Audio();
  const auto pid = [](const TTsStream& s) { return std::string(TsStreamType(s.type).text) + " on PID " + std::to_string(s.pid); };
  std::string line = "payload: " + CodecText(TVideoCodec::Mp2t);
  if (ts.Video()) line += " of " + std::string(TsStreamType(ts.Video()->type).text);
  if (f.size) line += ", " + std::to_string(f.size->width) + "x" + std::to_string(f.size->height);
  if (f.frameRate) line += ", " + FrameRateText(*f.frameRate) + " frames/s";
  result.report.push_back(line);
  std::string streams;
  if (!ts.Programs().empty()) {
    const TTsProgram& first = ts.Programs().front();
    for (const TTsStream& s : first.streams) streams += (streams.empty() ? "" : ", ") + pid(s);
    result.report.push_back("programs: " + std::to_string(ts.Programs().size()) + "; program " +
                            std::to_string(first.number) + " (PMT on PID " + std::to_string(first.pmtPid) +
                            "): " + (first.described ? streams : "no PMT yet"));
  }
  result.report.push_back("frames: " + std::to_string(t.frames) + ", key frames: " + std::to_string(t.keyFrames));
  const std::pair<const char*, std::int64_t> counted[] = {
      {"sync losses", h.syncLosses},    {"sync byte errors", h.syncByteErrors}, {"PAT errors", h.patErrors},
      {"continuity errors", h.continuityErrors}, {"PMT errors", h.pmtErrors},   {"transport errors", h.transportErrors}};
  std::string health, damage;
  for (const auto& [name, count] : counted) {
    health += (health.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(count);
    if (count > 0) damage += (damage.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(count);
  }
  std::string byPid;
  for (const TTsHealth::TPidCount& c : h.continuityByPid)
    byPid += (byPid.empty() ? "" : ", ") + std::to_string(c.pid) + ": " + std::to_string(c.errors);
  result.report.push_back("TR 101 290: " + health + (byPid.empty() ? "" : " (continuity errors by PID: " + byPid + ")"));
  const std::string name(FormatOf(TVideoCodec::Mp2t).encoding);
  if (!description.encoding.empty() && description.encoding != name)
    result.problems.push_back({.kind = TProblemKind::Codec, .names = name, .declared = description.encoding,
                               .actual = CodecText(TVideoCodec::Mp2t)});
  if (ts.Programs().empty())
    result.problems.push_back({.kind = TProblemKind::TransportTables, .names = "PAT"});
  else if (!ts.Programs().front().described)
    result.problems.push_back({.kind = TProblemKind::TransportTables, .names = "PMT"});
  else if (!ts.Video())
    result.problems.push_back({.kind = TProblemKind::TransportTables, .names = "video", .said = streams.empty() ? "no streams" : streams});
  else if (t.keyFrames == 0)
    result.problems.push_back({.kind = TProblemKind::NoKeyFrame,
                               .seconds = listening.seconds,
                               .recorded = listening.recorded,
                               .shortListen = listening.seconds < kShortListen});
  if (!damage.empty()) result.warnings.push_back({.kind = TProblemKind::TransportDamaged, .names = damage});
}

}  // namespace

TCheckResult CheckStream(const TDescription& description, const TObservation& observed, const TListening& listening,
                         std::optional<std::uint32_t> judged, const TDecoding* decoding) {
  const double seconds = listening.seconds;
  TCheckResult result;
  result.decoder = decoding && decoding->decoder;
  const auto decide = [&result](int code, TVerdict verdict) {
    Decide(result, code, verdict);
    return result;
  };
  auto& report = result.report;
  std::uint32_t ssrc = 0;
  JudgeSources(description.port, description.address, description.filter, observed, result);
  const TObservation::TSource* source =
      CheckArrival(description.port, description.payloadType,
                   description.encoding.empty() ? "no rtpmap" : description.encoding, observed, listening, judged,
                   false, result, ssrc);
  if (!source) return result;
  TStreamFigures& f = *result.stream;

  // Packets that fit both codecs alike are read as the file says, and no fix is advised
  // for the codec: a guess would be wrong half the time.
  std::optional<TVideoCodec> codec = source->ShownCodec();
  const bool fitsBoth = !codec && source->AnyVideo();
  if (fitsBoth && description.encoding == CodecName(TVideoCodec::H264)) codec = TVideoCodec::H264;
  if (fitsBoth && description.encoding == CodecName(TVideoCodec::H265)) codec = TVideoCodec::H265;
  if (!codec && !fitsBoth) codec = source->ShownVideo();
  result.codec = codec;
  f.codec = codec;

  if (source->payloadType != description.payloadType)
    result.problems.push_back(
        {.kind = TProblemKind::PayloadType, .payloadType = source->payloadType, .filePayloadType = description.payloadType});
  if (!codec && fitsBoth) {
    report.push_back("payload: H.264 or H.265: its packets fit both alike");
    result.problems.push_back({.kind = TProblemKind::CodecUnnamed});
  } else if (!codec) {
    report.push_back("payload: neither H.264 nor H.265");
    result.problems.push_back({.kind = TProblemKind::NotVideo, .payloadType = source->payloadType});
  } else if (const TObservation::TSource::TTransportView* transport = source->Transport();
             transport && *codec == TVideoCodec::Mp2t) {
    JudgeTransport(description, *transport, listening, f, result);
    if (decoding && transport->stream.Video() && TsStreamType(transport->stream.Video()->type).codec)
      JudgeDecoded(*decoding, ssrc, *codec, f, result);
  } else if (const TObservation::TSource::TFrameView* frames = source->FrameViewOf(*codec)) {
    JudgeFrames(description, *codec, *frames, listening, f, result);
    if (decoding) JudgeDecoded(*decoding, ssrc, *codec, f, result);
  } else {
    const TObservation::TCodecView& view = source->View(*codec);
    const bool h265 = *codec == TVideoCodec::H265;
    f.interleaved = view.interleaved > 0;
    f.size = view.size;
    f.vps = view.Count(TNalKind::VideoParameterSet);
    f.sps = view.Count(TNalKind::SequenceParameterSet);
    f.pps = view.Count(TNalKind::PictureParameterSet);
    f.keyFrames = view.keyFrames;
    f.recoveryPoints = view.recoveryPoints;
    f.setsInterval = view.SetsInterval();

    std::string line = "payload: " + CodecText(*codec);
    if (f.interleaved) line += " in interleaved mode (packetization-mode=2)";
    if (fitsBoth) line += " (as the file says: its packets fit H.264 and H.265 alike)";
    if (f.size) line += ", " + std::to_string(f.size->width) + "x" + std::to_string(f.size->height);
    if (f.frameRate) line += ", " + FrameRateText(*f.frameRate) + " frames/s";
    report.push_back(line);
    std::string sets = "parameter sets in-band: ";
    if (h265) sets += "VPS " + std::to_string(f.vps) + ", ";
    sets += "SPS " + std::to_string(f.sps) + ", PPS " + std::to_string(f.pps);
    if (f.setsInterval) sets += " (every " + Fixed(*f.setsInterval, 1) + " s)";
    sets += "; key frames: " + std::to_string(f.keyFrames);
    if (f.recoveryPoints > 0)
      sets += " (" + std::to_string(f.recoveryPoints) + " of them without IDR: recovery points, intra refresh)";
    report.push_back(sets);

    // What the file declares of the profile and level: a receiver that checks it refuses
    // or misjudges a stream that is something else.
    const auto& declared = h265 ? description.declaredH265 : description.declaredH264;
    if (declared && !view.sps.empty())
      if (const auto actual = ProfileOf(*codec, view.sps.back())) {
        const bool same = h265 ? *actual == *declared
                               : actual->profile == declared->profile && actual->level == declared->level;
        if (!same)
          result.problems.push_back({.kind = TProblemKind::Profile,
                                     .declared = ProfileText(*codec, *declared),
                                     .actual = ProfileText(*codec, *actual)});
      }
    const std::string name(CodecName(*codec));
    if (description.encoding != name)
      result.problems.push_back(
          {.kind = TProblemKind::Codec, .names = name, .declared = description.encoding, .actual = CodecText(*codec)});
    if (f.interleaved) result.problems.push_back({.kind = TProblemKind::Interleaved});
    const bool shortListen = seconds < kShortListen;
    // A file that carries the sets needs none in-band, but the stream's must be the file's.
    const bool fileHasSets = !description.sps.empty() && !description.pps.empty() && (!h265 || !description.vps.empty());
    if (fileHasSets) {
      // Sets that come in-band again and again with the key frames take the place of the
      // file's: a receiver decodes from the next of them on.
      const bool renewed = view.setOccasions >= 2 && view.lastKeyFrameHadSets;
      const std::pair<const char*, bool> kinds[] = {{"VPS", Covers(description.vps, view.vps)},
                                                    {"SPS", Covers(description.sps, view.sps)},
                                                    {"PPS", Covers(description.pps, view.pps)}};
      for (const auto& [kind, same] : kinds)
        if (!same)
          (renewed ? result.warnings : result.problems)
              .push_back({.kind = renewed ? TProblemKind::SetsRenewed : TProblemKind::SetsDiffer, .names = kind});
    } else {
      const std::string missing = MissingSets(h265, f.vps > 0, f.sps > 0, f.pps > 0);
      if (!missing.empty())
        result.problems.push_back({.kind = TProblemKind::SetsMissing,
                                   .seconds = seconds,
                                   .recorded = listening.recorded,
                                   .shortListen = shortListen,
                                   .all = f.sps == 0 && f.pps == 0 && (!h265 || f.vps == 0),
                                   .names = missing});
      else if (view.keyFrames >= 2 && !view.lastKeyFrameHadSets)
        // A receiver that joins after the sets came never gets them.
        result.problems.push_back({.kind = TProblemKind::SetsNotRepeated,
                                   .count = view.setOccasions,
                                   .of = view.keyFrames - view.keyFramesWithSets});
    }
    if (f.keyFrames == 0)
      result.problems.push_back(
          {.kind = TProblemKind::NoKeyFrame, .seconds = seconds, .recorded = listening.recorded, .shortListen = shortListen});
    // As a receiver with the file decodes them: as the file's codec, when it names one.
    const TVideoCodec decodedAs = description.encoding == CodecName(TVideoCodec::H264)   ? TVideoCodec::H264
                                  : description.encoding == CodecName(TVideoCodec::H265) ? TVideoCodec::H265
                                                                                          : *codec;
    if (decoding) JudgeDecoded(*decoding, ssrc, decodedAs, f, result);
  }
  return result.problems.empty() ? decide(0, TVerdict::Ok) : decide(1, TVerdict::NotDecodable);
}


TCheckResult CheckAudio(const TAudioDescription& description, const TObservation& observed, const TListening& listening,
                        const TAudioDecoding* decoding) {
  TCheckResult result;
  std::string fileSays = description.encoding.empty() ? "no rtpmap" : description.encoding;
  if (description.clockRate) fileSays += "/" + std::to_string(description.clockRate) + "/" + std::to_string(description.channels);
  std::uint32_t ssrc = 0;
  JudgeSources(description.port, description.address, description.filter, observed, result);
  const TObservation::TSource* source =
      CheckArrival(description.port, description.payloadType, fileSays, observed, listening, std::nullopt, true, result, ssrc);
  if (!source) return result;
  const auto differs = [&](std::string what, std::string declared, std::string actual, bool warning = false) {
    (warning ? result.warnings : result.problems)
        .push_back({.kind = TProblemKind::AudioDiffers, .port = description.port, .camera = description.camera.value_or(0),
                    .names = std::move(what), .declared = std::move(declared), .actual = std::move(actual)});
  };
  // A sender that switched codecs on the stream: a receiver decodes the file's only.
  if (source->payloadTypeChanges > 0)
    result.report.push_back("its payload type changed " + std::to_string(source->payloadTypeChanges) +
                            (source->payloadTypeChanges == 1 ? " time" : " times") + " while it was heard");
  if (source->payloadType != description.payloadType)
    differs("payload type", std::to_string(description.payloadType), std::to_string(source->payloadType));
  const auto shown = source->ShownAudio();
  if (!shown) {
    result.report.push_back("payload: none of the audio formats this program knows");
    result.problems.push_back({.kind = TProblemKind::NeitherFormat, .payloadType = source->payloadType});
    Decide(result, 1, TVerdict::NotDecodable);
    return result;
  }
  // A static type's clock is its type's, and a format's own is its own (RFC 7587: Opus is 48 kHz).
  const bool fixedClock = StaticAudio(source->payloadType) || FormatOf(shown->codec).clockRate != 0;
  std::string line = "payload: " + std::string(AudioText(shown->codec));
  if (shown->clockRate) line += ", " + std::to_string(*shown->clockRate) + (fixedClock ? " Hz" : " Hz (measured)");
  line += ", " + std::to_string(shown->channels) + (shown->channels == 1 ? " channel" : " channels");
  if (source->audio.comfortNoise > 0)
    line += "; comfort noise in its pauses: " + std::to_string(source->audio.comfortNoise) + " packets";
  result.report.push_back(line);
  // What broke the format's rules is counted and named, never read past.
  static constexpr const char* kOverran[] = {"whose AU sizes run past their end", "whose length runs past their end",
                                             "that break RFC 6716's rules", "of an odd length"};
  if (const auto f = TObservation::TSource::TAudioView::FormatOf(shown->codec);
      f && !StaticAudio(source->payloadType) && source->audio.overruns[*f] > 0)
    result.report.push_back("refused: " + std::to_string(source->audio.overruns[*f]) + " payloads " + kOverran[*f]);
  const std::string encoding = Upper(AudioEncoding(shown->codec));
  if (description.encoding != encoding) differs("codec", fileSays, encoding);
  if (shown->clockRate && description.clockRate && description.clockRate != *shown->clockRate)
    differs("clock rate", std::to_string(description.clockRate), std::to_string(*shown->clockRate));
  if (shown->codec == TAudioCodec::Opus) {
    // RFC 7587: the rtpmap is always opus/48000/2; sprop-stereo says what is sent. It is
    // optional, and an Opus decoder plays what each packet's TOC says whatever the file
    // says: a stereo stream without it plays (as mono where a receiver mixes down), so
    // that is a warning; a value that contradicts the stream is the file's fault.
    const std::string declared = description.Format("sprop-stereo");
    const std::string actual = shown->channels == 2 ? "1 (stereo)" : "0 (mono)";
    if (declared.empty() && shown->channels == 2)
      differs("sprop-stereo", "missing", actual, true);
    else if (!declared.empty() && declared != actual.substr(0, 1))
      differs("sprop-stereo", declared, actual);
  } else if (description.clockRate && description.channels != shown->channels) {
    differs("channels", std::to_string(description.channels), std::to_string(shown->channels));
  }
  if ((shown->codec == TAudioCodec::Aac || shown->codec == TAudioCodec::Latm) && shown->clockRate) {
    const bool hbr = shown->codec == TAudioCodec::Aac;
    // The AudioSpecificConfig's first two bytes say the object type, rate and channels;
    // what may follow them (a sync extension) is the sender's to add.
    const std::string wanted = Lower(hbr ? AacConfig(*shown->clockRate, shown->channels)
                                         : LatmConfig(*shown->clockRate, shown->channels));
    const std::string config = Lower(description.Format("config"));
    if (config.empty() || (hbr ? !config.starts_with(wanted) : config != wanted))
      differs("config", config.empty() ? "missing" : config, wanted);
    const auto given = [&](const char* name, const char* none) {
      const std::string value = description.Format(name);
      return value.empty() ? std::string(none) : value;
    };
    if (hbr && Lower(given("mode", "missing")) != "aac-hbr") differs("mode", given("mode", "missing"), "AAC-hbr");
    if (hbr && (given("sizelength", "-") != "13" || given("indexlength", "-") != "3"))
      differs("sizelength and indexlength", given("sizelength", "-") + " and " + given("indexlength", "-"), "13 and 3");
  }
  // The proof: the frames through a real decoder, as the file has a receiver decode them.
  if (decoding && decoding->decoder) {
    result.decoder = true;
    std::string line = "decoded: " + std::to_string(decoding->decoded) + " of " + std::to_string(decoding->offered) +
                       (decoding->offered == 1 ? " frame" : " frames") + " as the file says";
    if (decoding->decoded < decoding->offered && !decoding->refusal.empty()) line += "; the decoder said: " + decoding->refusal;
    result.report.push_back(line);
    if (decoding->offered > 0 && decoding->decoded == 0 && result.problems.empty())
      result.problems.push_back({.kind = TProblemKind::AudioNotDecoded, .port = description.port,
                                 .camera = description.camera.value_or(0),
                                 .count = decoding->offered, .names = "the file describes them",
                                 .said = decoding->refusal.empty() ? "it made no sound of them" : decoding->refusal});
  }
  Decide(result, result.problems.empty() ? 0 : 1, result.problems.empty() ? TVerdict::Ok : TVerdict::NotDecodable);
  return result;
}

}  // namespace quorvel::inspect
