// quorvel-sdp learn: the description of the stream that arrives, on one port or many,
// or of every RTP flow a capture file holds.

#include <algorithm>
#include <map>

#include "Commands.h"
#include "Output.h"
#include "Signals.h"
#include "Sources.h"
#include "Utf8.h"
#include "decode/KeyFrames.h"
#include "inspect/Describe.h"
#include "inspect/Forms.h"
#include "inspect/Learn.h"
#include "inspect/StreamCheck.h"
#include "inspect/UdpSocket.h"

namespace quorvel::companion {
namespace {

struct TRow {
  std::string ports;  // one port, or a run of silent ones
  const inspect::TLearned* learned = nullptr;
  std::string file;  // the path written, or why there is none
  bool ioError = false;
  bool silent = false;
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

int Learn(const TLearnOptions& options) {
  // A capture file without ports: every RTP flow it holds, found as it is read.
  const bool everyFlow = options.capture.file && options.ports.empty();
  const std::size_t slots = everyFlow ? capture::TCaptureSource::kMaxFlows : options.ports.size();
  std::vector<inspect::TObservation> observed(slots);
  const inspect::TLearnWish wish{options.parameterSets, options.payloadType};
  const TStopOnSignal stop;
  inspect::TListened listened;
  // With --snapshot, each stream's key frames as either codec: which it is, the listen tells.
  std::optional<decode::TKeyFrames> keyFrames;
  if (options.snapshot)
    keyFrames.emplace(std::vector<decode::TPortStream>(slots), decode::TKeyFrameSettings{.pictureWidth = kSnapshotWidth, .waitForDecoder = options.capture.file.has_value()});
  std::vector<TTarget> targets;
  bool readWhole = true;
  try {
    std::unique_ptr<inspect::TDatagramSource> source;
    std::unique_ptr<capture::TCaptureSource> flows;
    if (everyFlow) {
      flows = OpenFlows(*options.capture.file);
    } else {
      source = OpenSource(options.capture, ListenPorts(options.ports, options.bind, options.group, options.interface));
    }
    inspect::TDatagramSource& from = flows ? *flows : *source;
    const bool one = options.ports.size() == 1;
    // Done early only once which stream to describe is not in question: one stream heard,
    // or one of the payload type asked for. A second one, however few its packets so far
    // (a slow encoder's), may be sending beside it, and which to describe is then for the
    // whole listen to say.
    const auto complete = [&] {
      const auto& sources = observed.front().AllSources();
      const auto asked = std::count_if(sources.begin(), sources.end(), [&](const auto& s) {
        return options.payloadType && s.second.payloadType == *options.payloadType;
      });
      const bool alone = options.payloadType ? asked == 1 : sources.size() <= 1;
      return alone && inspect::Complete(observed.front(), wish) && (!keyFrames || keyFrames->HasPicture(0));
    };
    // A recording is read whole: its figures are those of all it holds.
    listened = inspect::Listen(
        from, options.seconds,
        [&](std::size_t port, inspect::TBytes datagram, inspect::TSender sender, double at) {
          observed[port].Add(datagram, sender, at);
          if (keyFrames) keyFrames->Add(port, datagram, at);
        },
        one && !from.Recorded() ? std::function<bool()>(complete) : std::function<bool()>());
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
      for (std::size_t i = 0; i < options.ports.size(); ++i) targets.push_back({options.ports[i], options.group, i});
    }
  } catch (const inspect::ESourceError& e) {
    Fail(e.what());
    return kExitUsage;
  }
  if (keyFrames) keyFrames->Finish(kDecodeWait);
  std::vector<std::pair<TText, std::shared_ptr<const decode::TPicture>>> pictures;
  const bool one = targets.size() == 1 && !everyFlow;

  const double seconds = listened.seconds;
  if (listened.cutShort)
    Warn("the listen was cut short by a signal after " + inspect::Seconds(seconds) + " of " +
         inspect::Seconds(options.seconds));
  bool arrived = false, written = false, failed = false;
  std::vector<inspect::TLearned> learned;
  learned.reserve(targets.size());  // rows point into it
  std::vector<TRow> rows;
  std::string silent;  // the run of silent ports being gathered
  int lastSilent = 0;
  const auto endSilent = [&] {
    if (silent.empty()) return;
    rows.push_back({silent, nullptr, "nothing arrived in " + inspect::Seconds(seconds), false, true});
    silent.clear();
  };
  std::optional<TText> directory;
  std::vector<inspect::TFormStream> forms;  // what the receiver asked for takes of each file
  std::map<int, int> named;  // flows learned per port, so that two to one port get two names
  for (const TTarget& target : targets) {
    const std::size_t i = target.index;
    const int port = target.port;
    const std::string portText = std::to_string(port) + (everyFlow && target.group ? " " + *target.group : "");
    if (observed[i].Datagrams() == 0) {
      if (silent.empty() || lastSilent + 1 != port)
        endSilent(), silent = portText;
      else
        silent = silent.substr(0, silent.find('-')) + "-" + portText;
      lastSilent = port;
      continue;
    }
    endSilent();
    const inspect::TLesson lesson = inspect::Learn(observed[i], wish, seconds);
    if (!lesson.learned && !lesson.problem) {
      rows.push_back({portText, nullptr, "RTCP only: the control packets of a stream, no stream"});
      continue;
    }
    arrived = true;
    if (!lesson.learned) {
      // Of every flow in a capture, those that are no video (audio, say) are only named.
      if (!everyFlow || observed[i].AnyVideo()) failed = true;
      rows.push_back({portText, nullptr, inspect::Words(*lesson.problem, inspect::TSaying::Learn).Text()});
      continue;
    }
    learned.push_back(*lesson.learned);
    const inspect::TLearned& l = learned.back();
    std::string name = inspect::StreamName(port, one, options.name);
    if (++named[port] > 1) name += "-" + std::to_string(named[port]);
    const auto [settings, lines] = inspect::Describe(l, port, name, target.group, options.parameterSets);
    // write's warnings for the same values: learn's file is write's.
    WarnAboutReceivers(settings);
    WarnAboutValues(settings, false);
    std::string where = "standard output";
    try {
      const TWholeWrite whole;
      if (options.toStdout) {
        PrintDescription(lines);
      } else {
        if (!directory) directory = OutputDirectory(options.directory);
        where = ToUtf8(SdpFilePath(*directory, settings.SNAME));
        rows.push_back({portText, &l, ToUtf8(CreateSdpFileIn(*directory, settings.SNAME, lines))});
        if (keyFrames)
          pictures.emplace_back(JoinPath(*directory, settings.SNAME + u".png"), keyFrames->Picture(i, l.ssrc, l.codec).picture);
        forms.push_back({l, port, ToUtf8(settings.SNAME), rows.back().file, inspect::DescriptionText(lines),
                         target.group, options.bind, options.parameterSets});
      }
      written = true;
    } catch (const EInOutError& e) {
      failed = true;
      rows.push_back({portText, &l, IoFailureText(e, where), true});
    }
  }
  endSilent();

  const std::string toGroup = options.group ? ", to group " + *options.group : "";
  try {
    if (targets.empty()) {
      // A capture that could not be read has said so.
      if (readWhole) Fail("the capture holds no RTP over UDP: nothing to learn");
    } else if (!one) {
      Print(kOut, Table(rows));
    } else if (!arrived) {
      const std::string port = std::to_string(targets[0].port);
      Fail(!rows[0].silent ? "port " + port + ": " + rows[0].file
           : options.capture.file
               ? "the capture holds nothing to port " + port + ": capture where the stream goes, or learn every flow it holds without --port"
               : "nothing arrived on port " + port + " in " + inspect::Seconds(seconds) +
                     ": send the stream to this machine's port " + port);
    } else if (!written) {
      // An I/O failure in the words write uses; a stream that cannot be described, named.
      Fail(rows.back().ioError ? rows.back().file : "port " + std::to_string(targets[0].port) + ": " + rows.back().file);
    } else if (options.toStdout) {
      Print(kErr, "quorvel-sdp: " + inspect::Summary(learned[0]) + toGroup + "\n");
    } else {
      Print(kOut, rows[0].file + "\n  " + inspect::Summary(learned[0]) + toGroup + "\n");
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
