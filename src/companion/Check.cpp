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
#include "decode/KeyFrames.h"
#include "inspect/FiguresJson.h"
#include "inspect/StreamCheck.h"
#include "inspect/UdpSocket.h"
#include "stream/FileSystem.h"

namespace quorvel::companion {
namespace {

using inspect::TJson;

std::string ReadWholeFile(const TText& path) {
  // A pipe too: check <(quorvel-sdp write --stdout ...), check /dev/stdin.
  TFile file = TFile::OpenAnyForReading(path);
  std::string bytes;
  char block[4096];
  while (const std::size_t n = file.Read(block, sizeof block)) {
    bytes.append(block, n);
    if (bytes.size() > inspect::kMaxDescriptionBytes) break;  // a description is a few hundred bytes
  }
  file.Close();
  return bytes;
}

// A file's bytes (its rtpmap, say) and a name from the command line need not be UTF-8,
// which JSON text must be: what is not becomes U+FFFD rather than an exception.
std::string Dump(const TJson& json) { return json.dump(2, ' ', false, TJson::error_handler_t::replace); }

TJson ReportObject(const std::string& file, const inspect::TDescription& description, const inspect::TListenAddress& at,
                 const inspect::TObservation& observed, const inspect::TListening& listening,
                 const inspect::TCheckResult& result) {
  TJson json;
  inspect::PutName(json, "file", file);
  json["listened"] = {{"address", at.address}, {"group", at.group}, {"port", description.port},
                      {"seconds", listening.seconds}};
  if (!listening.capture.empty()) json["listened"]["capture"] = listening.capture;
  json["description"] = {{"payload_type", description.payloadType},
                         {"encoding", description.encoding},
                         {"address", description.address},
                         {"parameter_sets", !description.sps.empty()}};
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

std::string JsonReport(const std::string& file, const inspect::TDescription& description,
                       const inspect::TListenAddress& at, const inspect::TObservation& observed,
                       const inspect::TListening& listening, const inspect::TCheckResult& result) {
  return Dump(ReportObject(file, description, at, observed, listening, result));
}

namespace {

struct TFileToCheck {
  std::string name;
  inspect::TDescription description;
  inspect::TListenAddress at;
};

// The codec a receiver decodes the stream as: the file's.
std::optional<inspect::TVideoCodec> FileCodec(const inspect::TDescription& description) {
  for (const inspect::TVideoCodec codec : {inspect::TVideoCodec::H264, inspect::TVideoCodec::H265})
    if (description.encoding == inspect::CodecName(codec)) return codec;
  return std::nullopt;
}

}  // namespace

int Check(const TCheckOptions& options) {
  std::vector<TFileToCheck> files;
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
    if (!description) {
      Fail(name + ": cannot check the stream: " + reason);
      return kExitUsage;
    }
    // One socket per port: two files on one port could not be told apart.
    if (const auto [other, added] = byPort.emplace(description->port, name); !added) {
      Fail(other->second + " and " + name + " both name port " + std::to_string(description->port) +
           ": check them one after the other");
      return kExitUsage;
    }
    // A file that names a group is received as players receive it: by joining it.
    const bool group = inspect::IsMulticast(description->address);
    files.push_back({name, *description, {group ? description->address : options.bind, group, options.interface}});
  }
  if (options.interfaceGiven && std::none_of(files.begin(), files.end(), [](const auto& f) { return f.at.group; }))
    Warn("--interface chooses where to join a file's group: no file names one, so it is not used");
  try {
    std::vector<inspect::TListenPort> ports;
    for (const TFileToCheck& f : files) ports.push_back({f.at, f.description.port});
    const std::vector<std::optional<std::size_t>> rtcpOf = AddRtcpPorts(ports);
    const std::unique_ptr<inspect::TDatagramSource> source = OpenSource(options.capture, ports);
    inspect::TDatagramSource& socket = *source;
    for (std::size_t i = files.size(); i < ports.size(); ++i)
      if (!socket.Heard(i))
        Warn("port " + std::to_string(ports[i].port) + ", where RTCP beside port " + std::to_string(ports[i].port - 1) +
             " comes, is held by another program: what its sender reports there is not read");
    std::vector<inspect::TObservation> observed(files.size());
    // Each stream's key frames through a real decoder, one a second, as the file has the
    // receiver decode them.
    std::vector<decode::TPortStream> streams;
    for (const TFileToCheck& f : files)
      streams.push_back({FileCodec(f.description), f.description.payloadType, f.description.vps, f.description.sps,
                         f.description.pps});
    // Their pictures compared in turn, as watch compares them: a held or dark one is said.
    decode::TKeyFrames keyFrames(std::move(streams), {.pictureWidth = options.snapshot ? kSnapshotWidth : decode::kJudgedWidth,
                                                      .waitForDecoder = socket.Recorded(),
                                                      .health = decode::THealthRules{}});
    const TStopOnSignal stop;
    const inspect::TListened listened =
        inspect::Listen(socket, options.seconds, [&](std::size_t port, inspect::TBytes datagram, inspect::TSender from,
                                                     double at) {
          if (const std::optional<std::size_t> stream = rtcpOf[port]) observed[*stream].AddBeside(datagram, at);
          if (port >= files.size()) return;
          observed[port].Add(datagram, from, at);
          keyFrames.Add(port, datagram, at);
        });
    keyFrames.Finish(kDecodeWait);
    const bool readWhole = SayCaptureEnd(socket);
    int worst = kExitOk;
    std::string text, summary;
    TJson reports = TJson::array();
    for (std::size_t i = 0; i < files.size(); ++i) {
      const TFileToCheck& f = files[i];
      inspect::TListening listening{(f.at.group ? "group " : "") + f.at.address, listened.seconds,
                                    socket.DroppedHere(i), socket.ReceiveBuffer(), socket.ReceiveBufferCapped()};
      listening.systemTimes = socket.SystemTimes();
      listening.capture = CaptureText(options.capture);
      listening.recorded = socket.Recorded();
      if (listened.cutShort) listening.cutShortOf = options.seconds;
      const inspect::TDecoding decoding = keyFrames.Decoded(i);
      const inspect::TCheckResult result =
          inspect::CheckStream(f.description, observed[i], listening, std::nullopt, &decoding);
      worst = std::max(worst, result.exitCode);
      // The picture of the stream judged.
      if (options.snapshot) {
        const auto picture = result.stream && result.codec
                                 ? keyFrames.Picture(i, result.stream->ssrc, *result.codec).picture
                                 : nullptr;
        if (!WriteSnapshot(FromUtf8(*options.snapshot), picture.get())) worst = std::max(worst, kExitFailed);
      }
      if (options.json) {
        reports.push_back(ReportObject(f.name, f.description, f.at, observed[i], listening, result));
        continue;
      }
      if (files.size() > 1) text += (i ? "\n" : "") + f.name + ":\n";
      for (const std::string& line : result.report) text += line + '\n';
      for (const inspect::TProblem& problem : result.problems)
        text += "problem: " + inspect::Words(problem, inspect::TSaying::Check).Text() + '\n';
      for (const inspect::TProblem& warning : result.warnings)
        text += "warning: " + inspect::Words(warning, inspect::TSaying::Check).Text() + '\n';
      text += result.verdictLine + '\n';
      summary += f.name + ": " + std::string(inspect::VerdictText(result.verdict)) +
                 (result.problems.empty() || result.exitCode == kExitNothingArrived
                      ? ""
                      : " (" + std::to_string(result.problems.size()) + ")") +
                 '\n';
    }
    if (options.json) {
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
