// quorvel-sdp check: whether a receiver with this description will decode what arrives;
// for any number of descriptions at once, each on its own port.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "CheckReport.h"
#include "Commands.h"
#include "Output.h"
#include "Signals.h"
#include "Sources.h"
#include "Utf8.h"
#include "decode/AudioLevel.h"
#include "decode/KeyFrames.h"
#include "verdict/FiguresJson.h"
#include "packet/Rtp.h"
#include "verdict/StreamCheck.h"
#include "net/UdpSocket.h"
#include "stream/FileSystem.h"

namespace quorvel::companion {
namespace {

using inspect::TJson;

// Reads in 4096-byte blocks until a read gives 0 bytes, so the size need not be known beforehand.
// Errors are not caught here: an EInOutError passes to Check, which names the file and gives up.
std::string ReadWholeFile(const TText& path) {
  // A pipe too: check <(quorvel-sdp write --stdout ...), check /dev/stdin.
  TFile file = TFile::OpenAnyForReading(path);
  std::string bytes;
  char block[4096];
  while (const std::size_t n = file.Read(block, sizeof block)) {
    bytes.append(block, n);
    // Tested after the append, so a file over the limit comes back longer than
    // kMaxDescriptionBytes, by at most one block, and Check can still see from its size that it
    // was too long.
    if (bytes.size() > inspect::kMaxDescriptionBytes) break;  // a description is a few hundred bytes
  }
  file.Close();
  return bytes;
}

// A file's bytes (its rtpmap, say) and a name from the command line need not be UTF-8,
// which JSON text must be: what is not becomes U+FFFD rather than an exception.
std::string Dump(const TJson& json) { return json.dump(2, ' ', false, TJson::error_handler_t::replace); }

// The report of a file's video section. Check takes it as the whole file's report and, when the
// file has audio too, adds the audio's problems and "sections" and overwrites "verdict" and
// "exit_code".
TJson ReportObject(const std::string& file, const inspect::TDescription& description, const inspect::TListenAddress& at,
                 const inspect::TObservation& observed, const inspect::TListening& listening,
                 const inspect::TCheckResult& result) {
  TJson json;
  inspect::PutName(json, "file", file);
  json["listened"] = {{"address", at.address}, {"group", at.group}, {"port", description.port},
                      {"seconds", listening.seconds}};
  if (!at.sources.Empty()) json["listened"]["sources"] = inspect::SourcesJson(at.sources);
  if (!listening.capture.empty()) json["listened"]["capture"] = listening.capture;
  // "parameter_sets" tells only whether the description holds an SPS; the VPS and PPS are not
  // looked at.
  json["description"] = {{"payload_type", description.payloadType},
                         {"encoding", description.encoding},
                         {"address", description.address},
                         {"parameter_sets", !description.sps.empty()}};
  if (description.filter) json["description"]["source_filter"] = inspect::SourcesJson(*description.filter);
  json["datagrams"] = observed.Datagrams();
  TJson senders = TJson::array();
  for (const auto& [sender, count] : observed.Senders())
    senders.push_back(
        {{"address", inspect::AddressText(sender.address)}, {"port", sender.port}, {"datagrams", count.datagrams}});
  json["senders"] = senders;
  json["other_senders_datagrams"] = observed.DroppedSenderDatagrams();
  json["rtcp"] = observed.Rtcp();
  json["rtcp_beside"] = observed.RtcpBeside();
  json["not_rtp"] = observed.NotRtp();
  TJson types = TJson::array();
  for (const auto& [type, count] : observed.PayloadTypes()) types.push_back({{"payload_type", type}, {"packets", count}});
  json["payload_types"] = types;
  // With no stream judged, "stream" and "payload" are null rather than absent, so a script can
  // count on the keys.
  json["stream"] = result.stream ? inspect::StreamJson(*result.stream, observed.DroppedSourcePackets(), listening.systemTimes)
                                 : TJson(nullptr);
  json["payload"] = result.stream ? inspect::PayloadJson(*result.stream) : TJson(nullptr);
  json["receive_buffer"] = {{"bytes", listening.receiveBuffer},
                            {"asked", inspect::TListening::kReceiveBufferAsked},
                            {"capped", listening.receiveBufferCapped}};
  json["decoded"] = inspect::DecodedJson(result);
  json["problems"] = inspect::ProblemsJson(result.problems, inspect::TSaying::Check);
  json["warnings"] = inspect::ProblemsJson(result.warnings, inspect::TSaying::Check, "warning");
  json["verdict"] = inspect::VerdictText(result.verdict);
  json["exit_code"] = result.exitCode;
  return json;
}

}  // namespace

// Stands outside the unnamed namespace, which is closed before it and opened again after, because
// CheckReport.h declares it for other sources. It knows the video section only: what Check adds
// for a file with audio is not in it.
std::string JsonReport(const std::string& file, const inspect::TDescription& description,
                       const inspect::TListenAddress& at, const inspect::TObservation& observed,
                       const inspect::TListening& listening, const inspect::TCheckResult& result) {
  return Dump(ReportObject(file, description, at, observed, listening, result));
}

namespace {

// At least one of description and audio is set, since Check refuses a file with neither. at and
// audioAt are filled in only beside their own section, and mean nothing without it.
struct TFileToCheck {
  std::string name;
  std::optional<inspect::TDescription> description;  // its video section
  inspect::TListenAddress at;
  std::optional<inspect::TAudioDescription> audio;   // its audio section
  inspect::TListenAddress audioAt;
};

// The codec a receiver decodes the stream as: the file's.
std::optional<inspect::TVideoCodec> FileCodec(const inspect::TDescription& description) {
  // Only the table's side is upper-cased, so description.encoding has to be in upper case already
  // to match. Formats whose codec is not a video one are passed over, and no match gives nullopt.
  for (const inspect::TPayloadFormat& format : inspect::kFormats)
    if (const auto* codec = std::get_if<inspect::TVideoCodec>(&format.codec))
      if (description.encoding == inspect::Upper(format.encoding)) return *codec;
  return std::nullopt;
}

// One media section of a file, on its own port.
struct TSection {
  // An index into Check's files, not a pointer: that vector grows while the sections are
  // collected, and its elements may move.
  std::size_t file = 0;
  bool audio = false;
};

// An audio section's report, for --json.
TJson AudioObject(const inspect::TAudioDescription& d, const inspect::TObservation& observed,
                  const inspect::TListening& listening, const inspect::TCheckResult& result) {
  // Made an object from the start, so that a section without format parameters gives {} and not
  // null.
  TJson format = TJson::object();
  for (const auto& [name, value] : d.format) format[name] = value;
  TJson json{{"media", "audio"},
             {"port", d.port},
             {"description", {{"payload_type", d.payloadType}, {"encoding", d.encoding}, {"clock_rate", d.clockRate},
                              {"channels", d.channels}, {"format", format}, {"address", d.address}}},
             {"datagrams", observed.Datagrams()}};
  json["stream"] = result.stream ? inspect::StreamJson(*result.stream, observed.DroppedSourcePackets(), listening.systemTimes)
                                 : TJson(nullptr);
  // at() throws for an ssrc it does not hold, so result has to come from a check of this same
  // observation.
  const inspect::TObservation::TSource* source =
      result.stream ? &observed.AllSources().at(result.stream->ssrc) : nullptr;
  const auto shown = source ? source->ShownAudio() : std::nullopt;
  json["payload"] = shown ? TJson{{"codec", inspect::AudioText(shown->codec)},
                                  {"clock_rate", inspect::OrNull(shown->clockRate)},
                                  {"channels", shown->channels}}
                          : TJson(nullptr);
  json["problems"] = inspect::ProblemsJson(result.problems, inspect::TSaying::Check);
  json["warnings"] = inspect::ProblemsJson(result.warnings, inspect::TSaying::Check, "warning");
  json["verdict"] = inspect::VerdictText(result.verdict);
  json["exit_code"] = result.exitCode;
  return json;
}

}  // namespace

// Works in three stages. All files are read and their ports settled first, so a bad one ends the
// command before anything is listened to; then one listen serves all the sections; then each file
// is reported from what its sections gathered. The result is the highest exit code among the
// files, or kExitUsage where the check could not be run, read to its end or printed.
int Check(const TCheckOptions& options) {
  std::vector<TFileToCheck> files;
  std::vector<TSection> sections;  // each on its own port, in the order listened
  std::vector<inspect::TListenPort> ports;
  // Port to the name of the file that took it first, to find two sections on one port.
  std::map<int, std::string> byPort;
  for (const std::string& name : options.files) {
    std::string text;
    try {
      text = ReadWholeFile(FromUtf8(name));
    } catch (const EInOutError& e) {
      FailIo(e, name);
      return kExitUsage;
    }
    std::string reason;
    auto description = inspect::ReadDescription(text, reason);
    // Without a video description, the file goes on only if it has an audio section, is within the
    // size limit and was refused for a reason that mentions m=video. Any other reason refuses the
    // file, even when its audio could be read.
    auto audio = inspect::ReadAudioSection(text);
    // A file of audio alone is checked too; one of neither cannot be.
    if (!description && (!audio || text.size() > inspect::kMaxDescriptionBytes || reason.find("m=video") == std::string::npos)) {
      Fail(name + ": cannot check the stream: " + reason);
      return kExitUsage;
    }
    // A file that names a group is received as players receive it: by joining it, from
    // the senders its source filter admits (or those --source names instead).
    const auto where = [&](const std::string& address, const std::optional<inspect::TSourceFilter>& filter) {
      const bool group = inspect::IsMulticast(address);
      // Stays empty for a unicast address: neither --source nor the file's filter is applied
      // there.
      inspect::TSourceFilter sources;
      if (group && !options.sources.empty()) sources = inspect::TSourceFilter::Including(options.sources);
      else if (group && filter) sources = {.exclude = filter->exclude, .sources = filter->sources};
      // A unicast file of IPv6 is heard on IPv6's addresses, where no --bind says which.
      const std::string bind = inspect::IsIpv6(address) && options.bind == "0.0.0.0" ? "::" : options.bind;
      return inspect::TListenAddress{group ? address : bind, group, options.interface, sources};
    };
    // The reference holds only until the next emplace_back, so it is not kept beyond this turn of
    // the loop.
    TFileToCheck& f = files.emplace_back();
    f.name = name;
    f.description = description;
    f.audio = audio;
    if (description) f.at = where(description->address, description->filter);
    if (audio) f.audioAt = where(audio->address, audio->filter);
    // A section the file lacks is a null pointer here and skipped, as its listen address was never
    // filled in.
    for (const inspect::TListenAddress* at : {description ? &f.at : nullptr, audio ? &f.audioAt : nullptr})
      if (at && inspect::IsSourceSpecific(at->address) && at->sources.Empty()) {
        Fail(name + " names " + at->address +
             ", a source-specific group (" + inspect::SourceSpecificRange(at->address) +
                 "), and no sender to join it from: give --source SENDER");
        return kExitUsage;
      }
    // Video before audio: the text report, "sections" and the order of a file's problems all
    // follow from this.
    for (const bool isAudio : {false, true}) {
      if (isAudio ? !audio : !description) continue;
      const int port = isAudio ? audio->port : description->port;
      // One socket per port: two sections on one port could not be told apart.
      if (const auto [other, added] = byPort.emplace(port, name); !added) {
        // emplace leaves an existing entry alone, so other->second is the earlier file. With a.sdp
        // and b.sdp both on 5004 this reads "a.sdp and b.sdp both name port 5004".
        Fail(other->second + (other->second == name ? "'s sections" : " and " + name) + " both name port " +
             std::to_string(port) + ": check them one after the other");
        return kExitUsage;
      }
      // sections and ports grow together, so one index means the same section in both, and later
      // in observed, streams and proofs as well.
      sections.push_back({files.size() - 1, isAudio});
      ports.push_back({isAudio ? f.audioAt : f.at, port});
    }
  }
  const bool anyGroup = std::any_of(ports.begin(), ports.end(), [](const auto& p) { return p.at.group; });
  if (options.interfaceGiven && !anyGroup)
    Warn("--interface chooses where to join a file's group: no file names one, so it is not used");
  if (!options.sources.empty() && !anyGroup)
    Warn("--source chooses the senders to join a file's group from: no file names one, so it is not used");
  try {
    // Taken before AddRtcpPorts appends to ports: indexes below count are the sections, those from
    // count on are ports listened to for RTCP alone.
    const std::size_t count = sections.size();
    // By port index, the section whose RTCP comes there, if any. For one section on 5004, ports[0]
    // is 5004, ports[1] is 5005 and rtcpOf[1] is 0.
    const std::vector<std::optional<std::size_t>> rtcpOf = AddRtcpPorts(ports);
    const std::unique_ptr<inspect::TDatagramSource> source = OpenSource(options.capture, ports);
    inspect::TDatagramSource& socket = *source;
    for (std::size_t i = count; i < ports.size(); ++i)
      if (!socket.Heard(i))
        Warn("port " + std::to_string(ports[i].port) + ", where RTCP beside port " + std::to_string(ports[i].port - 1) +
             " comes, is held by another program: what its sender reports there is not read");
    // One per section, not per port: what comes on an RTCP port is added to the observation of the
    // section it belongs to.
    std::vector<inspect::TObservation> observed(count);
    // Each video stream's key frames through a real decoder, one a second, as the file
    // has the receiver decode them; nothing of an audio section's.
    std::vector<decode::TPortStream> streams;
    // An audio section gets an entry too, to keep stream and port indexes equal. It has no codec,
    // and a payload type of -1, which no RTP packet can carry.
    for (const TSection& section : sections) {
      const TFileToCheck& f = files[section.file];
      if (section.audio) streams.push_back({.codec = std::nullopt, .payloadType = -1});
      else
        streams.push_back({FileCodec(*f.description), f.description->payloadType, f.description->vps, f.description->sps,
                           f.description->pps});
    }
    // Each audio section's frames through a real decoder, as the file describes them.
    std::vector<std::optional<decode::TAudioProof>> proofs(count);
    // A proof stays empty for a video section and for an audio encoding that AudioCodecNamed does
    // not know.
    for (std::size_t i = 0; i < count; ++i) {
      if (!sections[i].audio) continue;
      const inspect::TAudioDescription& a = *files[sections[i].file].audio;
      const auto codec = inspect::AudioCodecNamed(a.encoding);
      if (!codec) continue;
      // Opus is written with two channels in its rtpmap whatever is sent, so that count says
      // nothing: opus/48000/2 is decoded as stereo with sprop-stereo=1, and otherwise as mono.
      // Other codecs go by the rtpmap's count.
      const int channels = *codec == inspect::TAudioCodec::Opus ? (a.Format("sprop-stereo") == "1" ? 2 : 1) : a.channels;
      proofs[i].emplace(*codec, a.clockRate, channels, a.Format("config"));
    }
    // Their pictures compared in turn, as watch compares them: a held or dark one is said.
    decode::TKeyFrames keyFrames(std::move(streams), {.pictureWidth = options.snapshot ? kSnapshotWidth : decode::kJudgedWidth,
                                                      .waitForDecoder = socket.Recorded(),
                                                      .health = decode::THealthRules{}});
    const TStopOnSignal stop;
    const inspect::TListened listened =
        inspect::Listen(socket, options.seconds, [&](std::size_t port, inspect::TBytes datagram, inspect::TSender from,
                                                     double at) {
          // Comes before the test below, since an RTCP port lies past the sections. A port can
          // also be both, a section's own and the one beside another's, and then its datagrams go
          // to both observations.
          if (const std::optional<std::size_t> stream = rtcpOf[port]) observed[*stream].AddBeside(datagram, from, at);
          // observed and proofs have count entries; an RTCP port's index would run past their end.
          if (port >= count) return;
          const inspect::TDatagram read = inspect::ReadDatagram(datagram);
          observed[port].Add(read, from, at);
          keyFrames.Add(port, read, at);
          // proofs[port] has to be tested first: it is set only for an audio section, which is
          // what makes the file's audio there to be dereferenced.
          if (const auto& packet = read.rtp;
              proofs[port] && packet && packet->payloadType == files[sections[port].file].audio->payloadType)
            proofs[port]->Add(packet->payload);
        });
    // Has to come before Decoded and Picture below, which would otherwise miss key frames still
    // being decoded. It waits kDecodeWait seconds at most.
    keyFrames.Finish(kDecodeWait);
    // A capture not read to its end is still reported on, but the exit code is then kExitUsage
    // whatever the verdict.
    const bool readWhole = SayCaptureEnd(socket);
    // Highest wins, so the values of the exit codes are also their rank: one file that fails (1)
    // and one where nothing arrived (3) give 3.
    int worst = kExitOk;
    // Gathered here and printed once at the end, so that an exception on the way does not leave
    // half a report on standard output.
    std::string text, summary;
    TJson reports = TJson::array();
    for (std::size_t n = 0; n < files.size(); ++n) {
      const TFileToCheck& f = files[n];
      int fileWorst = kExitOk;
      inspect::TVerdict fileVerdict = inspect::TVerdict::None;
      std::size_t fileProblems = 0;
      TJson json, sectionsJson = TJson::array();
      if (files.size() > 1) text += (n ? "\n" : "") + f.name + ":\n";
      for (std::size_t i = 0; i < count; ++i) {
        if (sections[i].file != n) continue;
        const bool isAudio = sections[i].audio;
        inspect::TListening listening{(ports[i].at.group ? "group " : "") + ports[i].at.address, listened.seconds,
                                      socket.DroppedHere(i), socket.ReceiveBuffer(), socket.ReceiveBufferCapped()};
        if (!ports[i].at.sources.Empty()) listening.from = ports[i].at.sources.Text();
        listening.systemTimes = socket.SystemTimes();
        listening.capture = CaptureText(options.capture);
        listening.recorded = socket.Recorded();
        if (listened.cutShort) listening.cutShortOf = options.seconds;
        inspect::TCheckResult result;
        if (isAudio) {
          // Without a proof, an empty decoding is passed, so CheckAudio gets a pointer either way.
          const inspect::TAudioDecoding decoding = proofs[i] ? proofs[i]->Result() : inspect::TAudioDecoding{};
          result = inspect::CheckAudio(*f.audio, observed[i], listening, &decoding);
          sectionsJson.push_back(AudioObject(*f.audio, observed[i], listening, result));
        } else {
          const inspect::TDecoding decoding = keyFrames.Decoded(i);
          result = inspect::CheckStream(*f.description, observed[i], listening, std::nullopt, &decoding);
          // The picture of the stream judged.
          if (options.snapshot) {
            // Chosen by the judged stream's ssrc and codec, as several streams may have come to
            // the port. With no stream judged it is null, and WriteSnapshot is called all the
            // same.
            const auto picture = result.stream && result.codec
                                     ? keyFrames.Picture(i, result.stream->ssrc, *result.codec).picture
                                     : nullptr;
            // Raises the command's exit code but not the file's verdict: an unwritten picture says
            // nothing about the stream.
            if (!WriteSnapshot(FromUtf8(*options.snapshot), picture.get())) worst = std::max(worst, kExitFailed);
          }
          json = ReportObject(f.name, *f.description, f.at, observed[i], listening, result);
          sectionsJson.push_back({{"media", "video"}, {"port", f.description->port},
                                  {"verdict", inspect::VerdictText(result.verdict)}, {"exit_code", result.exitCode}});
        }
        // The file's verdict is its worst section's.
        if (result.exitCode >= fileWorst) {
          // The comparison takes equals, so that a section with exit code 0 replaces the initial
          // None. Video 1 and audio 0 keep the video's verdict; on a tie the later section's, the
          // audio's, stands.
          fileWorst = result.exitCode;
          fileVerdict = result.verdict;
        }
        // Problems only; warnings do not enter the summary's count.
        fileProblems += result.problems.size();
        if (options.json) continue;
        if (f.audio && f.description) text += isAudio ? "audio:\n" : "video:\n";
        for (const std::string& line : result.report) text += line + '\n';
        for (const inspect::TProblem& problem : result.problems)
          text += "problem: " + inspect::Words(problem, inspect::TSaying::Check).Text() + '\n';
        for (const inspect::TProblem& warning : result.warnings)
          text += "warning: " + inspect::Words(warning, inspect::TSaying::Check).Text() + '\n';
        text += result.verdictLine + '\n';
      }
      worst = std::max(worst, fileWorst);
      if (options.json) {
        if (!f.description) {
          // A file of audio alone has exactly one section, whose object becomes the file's report.
          // It is a copy, so "sections" below still lists it.
          json = sectionsJson[0];
          inspect::PutName(json, "file", f.name);
        }
        if (f.audio) {
          // The file's verdict is its worst section's: the problems it rests on are the
          // file's too, the video's first, each also under its own section.
          if (f.description)
            for (const TJson& section : sectionsJson)
              if (section["media"] == "audio")
                for (const TJson& problem : section["problems"]) json["problems"].push_back(problem);
          // Only a file with audio gets this key; a file of video alone keeps the plain report.
          json["sections"] = sectionsJson;
          json["verdict"] = inspect::VerdictText(fileVerdict);
          json["exit_code"] = fileWorst;
        }
        reports.push_back(json);
        continue;
      }
      // The number of problems follows in brackets, as in "(2)", unless there are none or nothing
      // arrived.
      summary += f.name + ": " + std::string(inspect::VerdictText(fileVerdict)) +
                 (fileProblems == 0 || fileWorst == kExitNothingArrived ? "" : " (" + std::to_string(fileProblems) + ")") +
                 '\n';
    }
    if (options.json) {
      // One file gives its report bare, several give an object with "files" and the overall
      // "exit_code", so a script has to expect a different top level for each.
      const TJson json = files.size() == 1 ? reports[0] : TJson{{"files", reports}, {"exit_code", worst}};
      Print(kOut, Dump(json) + '\n');
    } else {
      Print(kOut, files.size() > 1 ? text + '\n' + summary : text);
    }
    return readWhole ? worst : kExitUsage;
  } catch (const inspect::ESourceError& e) {
    Fail(e.what());
    return kExitUsage;
  } catch (const EInOutError& e) {
    // A verdict that cannot be printed is no verdict: not 1, which says the stream fails.
    FailIo(e, "standard output");
    return kExitUsage;
  }
}

}  // namespace quorvel::companion
