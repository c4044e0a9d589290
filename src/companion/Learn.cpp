// quorvel-sdp learn: the description of the stream that arrives, on one port or many,
// or of every RTP flow a capture file holds.

#include <algorithm>
#include <map>

#include "Commands.h"
#include "Output.h"
#include "Signals.h"
#include "Sources.h"
#include "Utf8.h"
#include "decode/AudioLevel.h"
#include "decode/KeyFrames.h"
#include "learn/Describe.h"
#include "forms/Forms.h"
#include "learn/Learn.h"
#include "packet/Rtp.h"
#include "verdict/StreamCheck.h"
#include "net/UdpSocket.h"
#include "stream/LineTextFile.h"
#include "stream/Utf8.h"

namespace quorvel::companion {
namespace {

struct TRow {
  std::string ports;  // one port, or a run of silent ones
  const inspect::TLearned* learned = nullptr;
  std::string file;  // the path written, or why there is none
  bool ioError = false;
  bool silent = false;
  const inspect::TLearnedAudio* audio = nullptr;
};

std::string Cell(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text + "  ";
}

std::string Table(const std::vector<TRow>& rows) {
  std::string table = Cell("port", 11) + Cell("sender", 15) + Cell("type", 4) + Cell("codec", 5) + Cell("size", 9) +
                      Cell("frames/s", 8) + Cell("packets", 7) + Cell("lost", 5) + "file\n";
  for (const TRow& row : rows) {
    const inspect::TLearned* l = row.learned;
    if (const inspect::TLearnedAudio* a = row.audio) {
      // An audio stream: its clock and channels where a picture has its size.
      table += Cell(row.ports, 11) + Cell(inspect::AddressText(a->source), 15) + Cell(std::to_string(a->payloadType), 4) +
               Cell(std::string(inspect::AudioText(a->codec)), 5) +
               Cell(std::to_string(a->clockRate) + "/" + std::to_string(a->channels), 9) + Cell("", 8) +
               Cell(std::to_string(a->packets), 7) + Cell(std::to_string(a->lost), 5) + row.file + "\n";
      continue;
    }
    table += Cell(row.ports, 11) + Cell(l ? inspect::AddressText(l->source) : "", 15) +
             Cell(l ? std::to_string(l->payloadType) : "", 4) + Cell(l ? inspect::CodecText(l->codec) : "", 5) +
             Cell(l && l->size ? std::to_string(l->size->width) + "x" + std::to_string(l->size->height) : "", 9) +
             Cell(l && l->frameRate ? inspect::FrameRateText(*l->frameRate) : "", 8) +
             Cell(l ? std::to_string(l->packets) : "", 7) + Cell(l ? std::to_string(l->lost) : "", 5) + row.file + "\n";
  }
  return table;
}

// What the receiver takes, beside each file with --directory (ffplay's line has no file
// and is printed), else printed after what learn says.
bool WriteForms(inspect::TReceiver receiver, const std::vector<inspect::TFormStream>& forms, bool besideFiles,
                const TText& directory) {
  const std::string_view extension = inspect::FormExtension(receiver);
  std::string where = "standard output";
  try {
    if (!besideFiles || extension.empty()) {
      Print(kOut, inspect::Form(receiver, forms));
      return true;
    }
    for (const inspect::TFormStream& f : forms) {
      const TText path = JoinPath(directory, FromUtf8(f.name + std::string(extension)));
      where = ToUtf8(path);
      const TWholeWrite whole;
      TFile file = TFile::CreateForWriting(path);
      file.Write(inspect::Form(receiver, std::span(&f, 1)));
      file.Close();
      Print(kOut, where + "\n");
    }
    return true;
  } catch (const EInOutError& e) {
    FailIo(e, where);
    return false;
  }
}

}  // namespace

namespace {

// What a port's (or a flow's) stream is learned as.
struct TTarget {
  int port = 0;
  std::optional<std::string> group;
  std::size_t index = 0;  // its observation
};

}  // namespace

namespace {

// The camera an audio stream belongs to, of the video streams learned: the one of
// --port when --audio-port names it, whatever its sender; else the one of the same sender whose RTCP CNAME
// is the audio's; else, where neither sent a CNAME, the one of the same sender two
// ports below (the convention of cameras and of ffmpeg). Each video has one audio.
std::vector<std::optional<std::size_t>> Cameras(const TLearnOptions& options, const std::vector<TTarget>& targets,
                                                const std::vector<inspect::TLesson>& lessons,
                                                const std::vector<inspect::TObservation>& observed) {
  std::vector<std::optional<std::size_t>> videoOf(targets.size());
  if (options.apart) return videoOf;
  const auto cname = [&](std::size_t k, std::uint32_t ssrc) { return observed[targets[k].index].Cname(ssrc); };
  std::vector<bool> taken(targets.size());
  for (std::size_t j = 0; j < targets.size(); ++j) {
    const auto& audio = lessons[j].audio;
    if (!audio) continue;
    if (options.audioPort) {
      // --audio-port says whose the audio is, whoever sends it: the file then gives the
      // audio's section a c= of its own sender.
      for (std::size_t k = 0; k < targets.size() && !videoOf[j]; ++k)
        if (lessons[k].learned && targets[j].port == *options.audioPort && targets[k].port == options.ports[0]) videoOf[j] = k;
    } else {
      std::vector<std::optional<inspect::TNamedStream>> videos(targets.size());
      for (std::size_t k = 0; k < targets.size(); ++k)
        if (const auto& video = lessons[k].learned; video && !taken[k] && targets[k].group == targets[j].group)
          videos[k] = inspect::TNamedStream{video->source, targets[k].port, cname(k, video->ssrc)};
      videoOf[j] = inspect::CameraOf({audio->source, targets[j].port, cname(j, audio->ssrc)}, videos);
    }
    if (videoOf[j]) taken[*videoOf[j]] = true;
  }
  return videoOf;
}

}  // namespace

int Learn(const TLearnOptions& options) {
  // A capture file without ports: every RTP flow it holds, found as it is read.
  const bool everyFlow = options.capture.file && options.ports.empty();
  // The ports listened on: those asked for, and the audio's beside them.
  std::vector<int> streamPorts = options.ports;
  if (options.audioPort && std::find(streamPorts.begin(), streamPorts.end(), *options.audioPort) == streamPorts.end())
    streamPorts.push_back(*options.audioPort);
  const std::size_t slots = everyFlow ? capture::TCaptureSource::kMaxFlows : streamPorts.size();
  std::vector<inspect::TObservation> observed(slots);
  const inspect::TLearnWish wish{.parameterSets = options.parameterSets, .payloadType = options.payloadType,
                                 .current = false, .audio = true};
  const TStopOnSignal stop;
  inspect::TListened listened;
  // With --snapshot, each stream's key frames as either codec: which it is, the listen tells.
  std::optional<decode::TKeyFrames> keyFrames;
  if (options.snapshot)
    keyFrames.emplace(std::vector<decode::TPortStream>(slots), decode::TKeyFrameSettings{.pictureWidth = kSnapshotWidth, .waitForDecoder = options.capture.file.has_value()});
  std::vector<TTarget> targets;
  // The first payloads of each port's dynamic types, within one budget for all ports:
  // an audio stream's inferred config is proven by decoding them before it is written.
  constexpr std::size_t kKeptPayloads = 200, kKeptBytes = std::size_t{4} << 20;
  std::vector<std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>> kept(slots);
  std::size_t keptBytes = 0;
  bool readWhole = true;
  try {
    std::unique_ptr<inspect::TDatagramSource> source;
    std::unique_ptr<capture::TCaptureSource> flows;
    // Each stream's RTCP on the port above it: its CNAME tells whose camera it is.
    std::vector<std::optional<std::size_t>> rtcpOf;
    if (everyFlow) {
      flows = OpenFlows(*options.capture.file, options.sources);
    } else {
      std::vector<inspect::TListenPort> ports = ListenPorts(streamPorts, options.bind, options.group, options.interface, options.sources);
      rtcpOf = AddRtcpPorts(ports);
      source = OpenSource(options.capture, ports);
    }
    inspect::TDatagramSource& from = flows ? *flows : *source;
    // A camera's ports, or one: done early once each has its stream whole.
    const bool few = streamPorts.size() <= 2;
    // Done early only once which stream to describe is not in question: one stream heard,
    // or one of the payload type asked for. A second one, however few its packets so far
    // (a slow encoder's), may be sending beside it, and which to describe is then for the
    // whole listen to say.
    const auto complete = [&] {
      for (std::size_t i = 0; i < streamPorts.size(); ++i) {
        const auto& sources = observed[i].AllSources();
        const auto asked = std::count_if(sources.begin(), sources.end(), [&](const auto& s) {
          return options.payloadType && s.second.payloadType == *options.payloadType;
        });
        const bool alone = options.payloadType ? asked == 1 : sources.size() <= 1;
        if (!alone || !inspect::Complete(observed[i], wish) || (keyFrames && !keyFrames->HasPicture(i))) return false;
      }
      // Two ports that are no pair by their numbers pair by their CNAMEs: those must come.
      if (streamPorts.size() == 2 && streamPorts[1] - streamPorts[0] != 2 && !options.audioPort && !options.apart)
        for (const inspect::TObservation& o : observed) {
          std::uint32_t ssrc = 0;
          if (!o.MainSource(&ssrc) || o.Cname(ssrc).empty()) return false;
        }
      return true;
    };
    // A recording is read whole: its figures are those of all it holds.
    listened = inspect::Listen(
        from, options.seconds,
        [&](std::size_t port, inspect::TBytes datagram, inspect::TSender sender, double at) {
          if (port < rtcpOf.size() && rtcpOf[port]) observed[*rtcpOf[port]].AddBeside(datagram, sender, at);
          if (port >= slots) return;
          const inspect::TDatagram read = inspect::ReadDatagram(datagram);
          observed[port].Add(read, sender, at);
          if (keyFrames) keyFrames->Add(port, read, at);
          if (kept[port].size() < kKeptPayloads && keptBytes + datagram.size() <= kKeptBytes)
            if (const auto& packet = read.rtp; packet && packet->payloadType >= 96) {
              kept[port].emplace_back(packet->ssrc, std::vector<std::uint8_t>(packet->payload.begin(), packet->payload.end()));
              keptBytes += packet->payload.size();
            }
        },
        few && !from.Recorded() ? std::function<bool()>(complete) : std::function<bool()>());
    readWhole = SayCaptureEnd(from);
    if (flows) {
      for (std::size_t i = 0; i < flows->Flows().size(); ++i) {
        const capture::TFlow& flow = flows->Flows()[i];
        const std::string to = inspect::AddressText(flow.destination);
        targets.push_back({flow.port, inspect::IsMulticast(to) ? std::optional(to) : std::nullopt, i});
      }
      std::sort(targets.begin(), targets.end(), [](const TTarget& a, const TTarget& b) {
        return std::pair(a.port, a.group) < std::pair(b.port, b.group);
      });
    } else {
      for (std::size_t i = 0; i < streamPorts.size(); ++i) targets.push_back({streamPorts[i], options.group, i});
      std::sort(targets.begin(), targets.end(), [](const TTarget& a, const TTarget& b) { return a.port < b.port; });
    }
  } catch (const inspect::ESourceError& e) {
    Fail(e.what());
    return kExitUsage;
  }
  if (keyFrames) keyFrames->Finish(kDecodeWait);
  std::vector<std::pair<TText, std::shared_ptr<const decode::TPicture>>> pictures;
  // One camera asked for: its file, and what it holds, rather than a table.
  const bool one = !everyFlow && options.ports.size() == 1;

  const double seconds = listened.seconds;
  if (listened.cutShort)
    Warn("the listen was cut short by a signal after " + inspect::Seconds(seconds) + " of " +
         inspect::Seconds(options.seconds));
  std::vector<inspect::TLesson> lessons(targets.size());
  for (std::size_t k = 0; k < targets.size(); ++k)
    if (observed[targets[k].index].Datagrams() > 0) lessons[k] = inspect::Learn(observed[targets[k].index], wish, seconds);
  // What the audio was taken for, proven: decoded with the config it would be written with.
  for (std::size_t k = 0; k < targets.size(); ++k) {
    if (!lessons[k].audio) continue;
    const inspect::TLearnedAudio& a = *lessons[k].audio;
    decode::TAudioProof proof(a.codec, a.clockRate, a.channels);
    for (const auto& [ssrc, payload] : kept[targets[k].index])
      if (ssrc == a.ssrc) proof.Add(payload);
    const inspect::TAudioDecoding decoded = proof.Result();
    if (!decoded.decoder || decoded.offered == 0 || decoded.decoded > 0) continue;
    lessons[k] = {std::nullopt, inspect::TProblem{.kind = inspect::TProblemKind::AudioNotDecoded, .port = targets[k].port,
                                                  .count = decoded.offered, .names = inspect::Summary(a),
                                                  .said = decoded.refusal.empty() ? "it made no sound of them" : decoded.refusal}};
  }
  const std::vector<std::optional<std::size_t>> videoOf = Cameras(options, targets, lessons, observed);
  std::vector<std::optional<std::size_t>> audioOf(targets.size());
  for (std::size_t j = 0; j < targets.size(); ++j)
    if (videoOf[j]) audioOf[*videoOf[j]] = j;

  bool arrived = false, written = false, failed = false;
  std::vector<std::optional<TRow>> rowOf(targets.size());
  std::vector<std::string> summaries;  // of what the one camera's file holds
  std::optional<TText> directory;
  std::vector<inspect::TFormStream> forms;  // what the receiver asked for takes of each file
  std::map<int, int> named;  // flows learned per port, so that two to one port get two names
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const TTarget& target = targets[k];
    const std::size_t i = target.index;
    const int port = target.port;
    const inspect::TJoin join{target.group, options.sourceFilter};
    const std::string portText = std::to_string(port) + (everyFlow && target.group ? " " + *target.group : "");
    if (observed[i].Datagrams() == 0) continue;
    const inspect::TLesson& lesson = lessons[k];
    if (!lesson.learned && !lesson.audio && !lesson.problem) {
      rowOf[k] = TRow{portText, nullptr, "RTCP only: the control packets of a stream, no stream"};
      continue;
    }
    arrived = true;
    if (!lesson.learned && !lesson.audio) {
      // Of every flow in a capture, those that are no video are only named.
      if (!everyFlow || observed[i].AnyVideo()) failed = true;
      rowOf[k] = TRow{portText, nullptr, inspect::Words(*lesson.problem, inspect::TSaying::Learn).Text()};
      continue;
    }
    if (lesson.audio && videoOf[k]) continue;  // in its camera's file, below
    // With --audio-port, the audio that is no camera's keeps a name of its own: NAME is the camera's.
    std::string name = inspect::StreamName(port, one && port == options.ports[0], options.name);
    if (++named[port] > 1) name += "-" + std::to_string(named[port]);
    std::vector<TText> lines;
    TText fileName;
    if (lesson.learned) {
      const inspect::TLearned& l = *lesson.learned;
      const auto described = inspect::Describe(l, port, name, join, options.parameterSets);
      // write's warnings for the same values: learn's file is write's (a format of a
      // static type of its own, Motion JPEG's, has write's session lines only).
      if (!inspect::FormatOf(l.codec).staticType) WarnAboutReceivers(described.settings);
      WarnAboutValues(described.settings, false);
      fileName = described.settings.SNAME;
      lines.assign(described.lines.begin(), described.lines.end());
      if (const auto a = audioOf[k]) {
        lines = inspect::WithAudio(described.lines, target.group.value_or(inspect::AddressText(l.source)),
                                   *lessons[*a].audio, targets[*a].port,
                                   inspect::TJoin{targets[*a].group, options.sourceFilter});
        if (one) summaries.push_back(inspect::Summary(*lessons[*a].audio));
      }
      if (one) summaries.insert(summaries.begin(), inspect::Summary(l));
    } else {
      lines = inspect::DescribeAudio(*lesson.audio, port, name, join);
      fileName = quorvel::FromUtf8(name, quorvel::kNamesAreBytes);
      if (one) summaries.push_back(inspect::Summary(*lesson.audio));
    }
    const inspect::TLearned* learned = lesson.learned ? &*lesson.learned : nullptr;
    const inspect::TLearnedAudio* audio = lesson.audio ? &*lesson.audio : nullptr;
    std::string where = "standard output";
    try {
      const TWholeWrite whole;
      if (options.toStdout) {
        PrintDescription(lines);
      } else {
        if (!directory) directory = OutputDirectory(options.directory);
        const TText path = SdpFilePath(*directory, fileName);
        where = ToUtf8(path);
        WriteLineTextFile(path, lines);
        rowOf[k] = TRow{portText, learned, ToUtf8(path), false, false, audio};
        if (lesson.learned) {
          const inspect::TLearned& l = *lesson.learned;
          if (keyFrames)
            pictures.emplace_back(JoinPath(*directory, fileName + u".png"), keyFrames->Picture(i, l.ssrc, l.codec).picture);
          forms.push_back({l, port, ToUtf8(fileName), rowOf[k]->file, inspect::DescriptionText(lines), target.group,
                           options.bind, options.parameterSets, join.NamesSource()});
          forms.back().interface = options.interface;
          if (const auto a = audioOf[k]) {
            forms.back().audio = lessons[*a].audio;
            forms.back().audioPort = targets[*a].port;
          }
        }
      }
      written = true;
    } catch (const EInOutError& e) {
      failed = true;
      rowOf[k] = TRow{portText, learned, IoFailureText(e, where), true, false, audio};
    }
  }
  // A camera's audio: in its video's file.
  for (std::size_t j = 0; j < targets.size(); ++j)
    if (videoOf[j] && rowOf[*videoOf[j]]) {
      const TRow& video = *rowOf[*videoOf[j]];
      rowOf[j] = TRow{std::to_string(targets[j].port), nullptr,
                      video.ioError ? video.file : video.file + " (with port " + std::to_string(targets[*videoOf[j]].port) + ")",
                      video.ioError, false, &*lessons[j].audio};
    }

  // The rows in port order, silent ports in runs.
  std::vector<TRow> rows;
  std::string silent;  // the run of silent ports being gathered
  int lastSilent = 0;
  const auto endSilent = [&] {
    if (silent.empty()) return;
    rows.push_back({silent, nullptr, "nothing arrived in " + inspect::Seconds(seconds), false, true});
    silent.clear();
  };
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const std::string portText =
        std::to_string(targets[k].port) + (everyFlow && targets[k].group ? " " + *targets[k].group : "");
    if (observed[targets[k].index].Datagrams() == 0) {
      if (silent.empty() || lastSilent + 1 != targets[k].port)
        endSilent(), silent = portText;
      else
        silent = silent.substr(0, silent.find('-')) + "-" + portText;
      lastSilent = targets[k].port;
      continue;
    }
    endSilent();
    if (rowOf[k]) rows.push_back(*rowOf[k]);
  }
  endSilent();

  const std::string toGroup = options.group ? ", to group " + *options.group : "";
  try {
    // The one camera's row: its video's, else its audio's.
    const auto first = std::find_if(rows.begin(), rows.end(), [](const TRow& r) { return !r.silent; });
    if (targets.empty()) {
      // A capture that could not be read has said so.
      if (readWhole) Fail("the capture holds no RTP over UDP: nothing to learn");
    } else if (!one || (targets.size() > 1 && std::none_of(audioOf.begin(), audioOf.end(), [](const auto& a) { return a.has_value(); }))) {
      Print(kOut, Table(rows));
    } else if (!arrived) {
      const std::string port = std::to_string(targets[0].port);
      Fail(first != rows.end() ? "port " + port + ": " + first->file
           : options.capture.file
               ? "the capture holds nothing to port " + port + ": capture where the stream goes, or learn every flow it holds without --port"
               : "nothing arrived on port " + port + " in " + inspect::Seconds(seconds) +
                     ": send the stream to this machine's port " + port);
    } else if (!written) {
      // An I/O failure in the words write uses; a stream that cannot be described, named.
      Fail(rows.back().ioError ? rows.back().file : "port " + std::to_string(targets[0].port) + ": " + rows.back().file);
    } else {
      std::string said;
      for (const std::string& summary : summaries) said += (options.toStdout ? "quorvel-sdp: " : "  ") + summary + toGroup + "\n";
      Print(options.toStdout ? kErr : kOut, options.toStdout ? said : first->file + "\n" + said);
    }
  } catch (const EInOutError& e) {
    FailIo(e, "standard output");
    return kExitFailed;
  }
  if (options.form && !forms.empty() && !WriteForms(*options.form, forms, options.directory.has_value(), *directory))
    failed = true;
  for (const auto& [path, picture] : pictures) {
    if (!WriteSnapshot(path, picture.get())) {
      failed = true;
      continue;
    }
    try {
      Print(kOut, ToUtf8(path) + "\n");
    } catch (const EInOutError& e) {
      FailIo(e, "standard output");
      failed = true;
    }
  }
  if (!readWhole) return kExitUsage;
  if (failed) return kExitFailed;
  return arrived ? kExitOk : kExitNothingArrived;
}

}  // namespace quorvel::companion
