#include "Watch.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "learn/Describe.h"
#include "verdict/FiguresJson.h"
#include "packet/Rtp.h"
#include "stream/FailureText.h"
#include "stream/FileSystem.h"
#include "stream/LineTextFile.h"
#include "stream/SessionDescription.h"
#include "stream/Utf8.h"

namespace quorvel::watch {
namespace {

using TJson = nlohmann::ordered_json;

// How often a port's stream is looked at for its file, and judged (check's verdict,
// on all that arrived since that stream began); how long a file that could not be
// written waits before it is tried again (a full disk says so once, not four times a
// second).
constexpr double kLookEvery = 0.25, kJudgeEvery = 1.0, kRetryAfter = 30.0;
// A description other than the file's is written once it has stayed this long: a
// player reloads at each rewrite. Changes that come this often within kFlapWindow are
// a sender that flaps, a problem of its own.
constexpr double kSettle = 3.0, kFlapWindow = 20.0;
// A port whose packets tell no stream to describe this long after they began says why,
// as learn says it at the end of its listen (its default one).
constexpr double kUndescribedAfter = 5.0;
// A goodbye is the end once no packet came this long after it.
constexpr double kEndedAfter = 0.25;
constexpr std::size_t kFlaps = 4;
const inspect::TProblem kFlappingProblem{.kind = inspect::TProblemKind::Flapping, .seconds = kSettle};
// The listen wakes at nearly every datagram when many streams send; the ports are gone
// through at most this often, which is all that stalls and looks need.
constexpr double kTickEvery = 0.05;
// The pictures: a key frame of each stream every lookEvery seconds, every two seconds at
// most while a page looks, at most 320 pixels wide, and at most a tenth of one core for
// all of them; with many streams the pictures get older, and no packet waits.
constexpr double kLookedEvery = 2.0;
decode::TKeyFrameSettings Pictures(double lookEvery) {
  return {.every = lookEvery, .pictureWidth = decode::kJudgedWidth, .share = 0.1, .decoding = true, .jpeg = true};
}

// A problem as watch's events carry it: its kind, and its words.
TJson ProblemJson(const inspect::TProblem& problem) {
  const inspect::TWords words = inspect::Words(problem, inspect::TSaying::Watch);
  return {{"kind", inspect::KindName(problem.kind)}, {"problem", words.what}, {"fix", words.fix}};
}

double UnixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What changed of what a port describes, from and to: the event's words and its JSON.
struct TChanges {
  std::string text;
  TJson list = TJson::array();
  void Add(const char* what, const std::string& from, const std::string& to) {
    if (from == to) return;
    text += (text.empty() ? "" : ", ") + std::string(what) + " " + from + " to " + to;
    list.push_back({{"what", what}, {"from", from}, {"to", to}});
  }
};

TJson Figures(const inspect::TLearned& l) {
  return {{"sender", inspect::AddressText(l.source)},
          {"payload_type", l.payloadType},
          {"codec", inspect::CodecText(l.codec)},
          {"width", l.size ? TJson(l.size->width) : TJson(nullptr)},
          {"height", l.size ? TJson(l.size->height) : TJson(nullptr)},
          {"frame_rate", l.frameRate ? TJson(*l.frameRate) : TJson(nullptr)}};
}

}  // namespace

std::string UtcNow() { return UtcAt(UnixNow()); }

std::string UtcAt(double unixTime) {
  const auto whole = static_cast<std::int64_t>(std::floor(unixTime));
  const std::time_t seconds = static_cast<std::time_t>(whole);
  const auto millis = std::min<std::int64_t>(999, static_cast<std::int64_t>((unixTime - static_cast<double>(whole)) * 1000));
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return text;
}

TWatch::TWatch(TWatchSettings settings, std::function<void(const std::string&)> say)
    : settings_(std::move(settings)),
      say_(std::move(say)),
      ports_(settings_.ports.size()),
      startedUnix_(UnixNow()),
      keyFrames_(std::vector<decode::TPortStream>(settings_.ports.size()), Pictures(settings_.lookEvery)) {
  for (TPort& port : ports_) port.health = decode::TPictureHealth(settings_.health);
}

void TWatch::SetPictures(bool wanted) {
  keyFrames_.SetEvery(wanted ? std::min(kLookedEvery, settings_.lookEvery) : settings_.lookEvery);
}

void TWatch::Say(int port, const std::string& kind, const std::string& text, const TJson& figures) {
  if (settings_.json) {
    TJson line{{"time", UtcNow()}, {"port", port}, {"event", kind}};
    for (const auto& [key, value] : figures.items()) line[key] = value;
    // A name from the command line need not be UTF-8: what is not becomes U+FFFD.
    say_(line.dump(-1, ' ', false, TJson::error_handler_t::replace));
  } else {
    say_(UtcNow() + " port " + std::to_string(port) + " " + kind + (text.empty() ? "" : ": " + text));
  }
}

void TWatch::Add(std::size_t index, inspect::TBytes datagram, inspect::TSender sender, double at) {
  TPort& port = ports_[index];
  const inspect::TDatagram read = inspect::ReadDatagram(datagram);
  port.observed.Add(read, sender, at);
  // Counted as it comes, so that a stream pushed out of the table by others keeps
  // every packet it had.
  const bool rtcp = read.rtcp;
  if (!rtcp)
    if (const auto& packet = read.rtp) {
      Count(port, packet->ssrc);
      // The described audio's level, as it comes: decoding audio costs little.
      if (port.level && port.ssrc == packet->ssrc)
        if (const auto turn = packet->payloadType == inspect::kComfortNoiseType
                                  ? port.level->AddComfortNoise(packet->payload, at)
                                  : port.level->Add(packet->payload, at)) {
          const bool silent = *turn == decode::TAudioLevel::TTurn::Silent;
          const double seconds = std::round((at - port.level->QuietSince()) * 10) / 10;
          Say(settings_.ports[index], silent ? "silent" : "sound",
              silent ? "the sound has been below -60 dBFS for " + inspect::Fixed(seconds, 1) + " s" : "the sound is back",
              silent ? TJson{{"since", UtcAt(startedUnix_ + port.level->QuietSince())}, {"seconds", seconds}}
                     : TJson::object());
        }
    }
  keyFrames_.Add(index, read, at);
  if (port.firstArrival < 0) port.firstArrival = at;
  port.lastArrival = at;
  if (!rtcp) port.lastRtp = at;
  // The stream's packets again, not its sender's last reports.
  if (port.said.Stalled() && !rtcp) {
    port.said.packets = TPort::TSaid::TPackets::Arrive;
    port.resumed = port.learned.has_value();
    Say(settings_.ports[index], "back", "packets arrive again from " + inspect::SenderText(sender),
        {{"from", inspect::SenderText(sender)}});
  }
}

void TWatch::AddBeside(std::size_t index, inspect::TBytes datagram, inspect::TSender sender, double at) {
  ports_[index].observed.AddBeside(datagram, sender, at);
}

void TWatch::Tick(double now) {
  if (now < nextTick_) return;
  nextTick_ = now + kTickEvery;
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    TPort& port = ports_[i];
    if (port.observed.Datagrams() == 0) continue;
    // A sender that said goodbye has ended, at once, rather than stalled: its BYE came
    // after its last packet, and no packet came after it.
    if (const inspect::TObservation::TSaid* said = SaidOf(port);
        said && said->bye && !port.said.Stalled() && said->byeAt + 1.0 >= port.lastRtp && now - port.lastRtp >= kEndedAfter) {
      port.said.packets = TPort::TSaid::TPackets::Ended;
      Say(settings_.ports[i], "ended",
          inspect::Words({.kind = inspect::TProblemKind::Ended, .said = said->byeReason}, inspect::TSaying::Watch).what,
          said->byeReason.empty() ? TJson::object() : TJson{{"reason", said->byeReason}});
    }
    // A port with packets of a stream stalls, whether it could be described or not; one
    // with only RTCP, not.
    if (port.observed.Rtcp() < port.observed.Datagrams() && !port.said.Stalled() &&
        now - port.lastArrival >= settings_.stall) {
      port.said.packets = TPort::TSaid::TPackets::Stalled;
      const std::string silence = inspect::Fixed(now - port.lastArrival, 1);
      Say(settings_.ports[i], "stalled", "no packet for " + silence + " s",
          {{"seconds", std::round((now - port.lastArrival) * 1000) / 1000}});
    }
    if (now >= port.nextLook) Look(i, port, now);
    JudgePicture(i, port, now);
    Sample(port, now);
    if (port.flapping && (port.flips.empty() || now - port.flips.back() >= kFlapWindow)) port.flapping = false;
    const std::string state(StateWord(port));
    if (state != port.state || port.since.empty()) {
      port.state = state;
      port.since = UtcNow();
    }
  }
}

// In order: what the packets say first, then what the description's verdict says, then
// the picture and the sound. Described but not yet judged is still waiting for check's
// verdict.
const TWatch::TStateRule TWatch::kStates[] = {
    {"ended", [](const TPort& p) { return p.said.packets == TPort::TSaid::TPackets::Ended; }},
    {"stalled", [](const TPort& p) { return p.said.Stalled(); }},
    {"not decodable", [](const TPort& p) { return !p.learned && !p.audio && p.unlearned.has_value(); }},
    {"waiting", [](const TPort& p) { return (!p.learned && !p.audio) || !p.judged; }},
    {"not decodable", [](const TPort& p) { return p.flapping || !p.judged->problems.empty(); }},
    {"black", [](const TPort& p) { return p.health.Black(); }},
    {"frozen", [](const TPort& p) { return p.health.Frozen(); }},
    {"silent", [](const TPort& p) { return p.level && p.level->Silent(); }},
    {"ok", [](const TPort&) { return true; }},
};

std::string_view TWatch::StateWord(const TPort& port) {
  for (const TStateRule& rule : kStates)
    if (rule.holds(port)) return rule.state;
  return "ok";
}

void TWatch::Count(TPort& port, std::uint32_t ssrc) {
  const auto& sources = port.observed.AllSources();
  const auto found = sources.find(ssrc);
  if (found == sources.end()) return;
  const inspect::TObservation::TSource& source = found->second;
  // What left the table was counted packet by packet while it was there.
  if (port.counted.size() > 2 * inspect::TObservation::kMaxSources)
    std::erase_if(port.counted, [&](const auto& entry) { return !sources.contains(entry.first); });
  auto [place, fresh] = port.counted.try_emplace(ssrc);
  TPort::TCounted& counted = place->second;
  // Another stream of the same SSRC, after this one left the table: counted from nought.
  if (!fresh && counted.firstArrival != source.firstArrival) counted = {};
  counted.firstArrival = source.firstArrival;
  // Only an increase is added: a late packet lowers the loss, another codec's view has
  // its own count of key frames, and neither takes back what was counted.
  const auto add = [](std::int64_t& total, std::int64_t& last, std::int64_t value) {
    if (value > last) total += value - last;
    last = value;
  };
  add(port.totals.packets, counted.counted.packets, source.packets);
  add(port.totals.lost, counted.counted.lost, source.Lost());
  add(port.totals.duplicates, counted.counted.duplicates, source.duplicates);
  add(port.totals.bytes, counted.counted.bytes, source.bytes);
  add(port.totals.keyFrames, counted.counted.keyFrames, port.learned ? source.KeyFramesOf(port.learned->codec) : 0);
  if (source.transport) {
    const inspect::TTsHealth& h = source.transport->stream.Health();
    TTotals& t = port.totals;
    TTotals& c = counted.counted;
    t.transport = true;
    add(t.syncLosses, c.syncLosses, h.syncLosses);
    add(t.syncByteErrors, c.syncByteErrors, h.syncByteErrors);
    add(t.patErrors, c.patErrors, h.patErrors);
    add(t.continuityErrors, c.continuityErrors, h.continuityErrors);
    add(t.pmtErrors, c.pmtErrors, h.pmtErrors);
    add(t.transportErrors, c.transportErrors, h.transportErrors);
  }
}

void TWatch::Sample(TPort& port, double now) {
  std::uint32_t current = 0;
  if (port.ssrc)
    current = *port.ssrc;
  else if (!port.observed.CurrentSource(&current))
    return;
  port.followed = current;
  const auto found = port.observed.AllSources().find(current);
  if (found == port.observed.AllSources().end()) return;
  const inspect::TObservation::TSource& source = found->second;
  if (now < port.nextSample) return;
  port.nextSample = now + 1.0;
  port.samples[port.sampled++ % port.samples.size()] = {now, current, source.packets, source.bytes, source.Lost(),
                                                        source.packets - source.duplicates + source.Lost(), source.frames};
}

void TWatch::Look(std::size_t index, TPort& port, double now) {
  port.nextLook = now + kLookEvery;
  const inspect::TLearnWish wish{.parameterSets = settings_.parameterSets, .payloadType = std::nullopt, .current = true,
                                 .audio = true};
  // A stream that never completes what a summary needs (its sets never come in-band,
  // or came before watch began) is described, after a while, as learn describes it at
  // the end of its listen, and judged: check's problem says what a player will meet.
  // What cannot be described says why.
  const bool overdue = !port.learned && port.firstArrival >= 0 && now - port.firstArrival >= kUndescribedAfter;
  std::uint32_t ssrc = 0;
  port.observed.CurrentSource(&ssrc);
  if ((overdue || inspect::Complete(port.observed, wish)) && !SendsBeside(port, ssrc)) {
    const inspect::TLesson lesson = inspect::Learn(port.observed, wish, now);
    if (lesson.learned) {
      Describe(index, port, ssrc, *lesson.learned, now);
    } else if (lesson.audio) {
      DescribeAudio(index, port, ssrc, *lesson.audio, now);
    } else {
      Unlearned(index, port, lesson);
    }
  }
  if ((port.learned || port.audio) && now >= port.nextJudge) {
    port.nextJudge = now + kJudgeEvery;
    Judge(index, port, now);
  }
}

void TWatch::Unlearned(std::size_t index, TPort& port, const inspect::TLesson& lesson) {
  if (port.learned || port.audio || lesson.learned || lesson.audio || !lesson.problem) return;
  inspect::TProblem problem = *lesson.problem;
  problem.port = settings_.ports[index];
  // Shown on the page as it is now; said once for each kind, however its figures and
  // the order of the streams it names change from one look to the next.
  port.unlearned = problem;
  if (port.said.undescribed == problem.kind) return;
  port.said.undescribed = problem.kind;
  Say(problem.port, "not decodable", inspect::Words(problem, inspect::TSaying::Watch).Text(), ProblemJson(problem));
}

bool TWatch::SendsBeside(const TPort& port, std::uint32_t ssrc) {
  if (!port.ssrc || *port.ssrc == ssrc) return false;
  const auto described = port.observed.AllSources().find(*port.ssrc);
  if (described == port.observed.AllSources().end()) return false;
  for (const auto& [other, source] : port.observed.Concurrent(described->second))
    if (other == ssrc) return true;
  return false;
}

bool TWatch::Settled(std::size_t index, TPort& port, const TLines& content, double now) {
  // The first is written at once, players wait for it; and so is the first after a
  // stall, a sender that came back as something else.
  if (port.content.empty() || std::exchange(port.resumed, false)) return true;
  if (content != port.held) {
    port.held = content;
    port.heldSince = now;
    port.flips.push_back(now);
    while (!port.flips.empty() && now - port.flips.front() > kFlapWindow) port.flips.pop_front();
    if (port.flips.size() >= kFlaps && !port.flapping) {
      port.flapping = true;
      TJson json = ProblemJson(kFlappingProblem);
      json["changes"] = port.flips.size();
      json["seconds"] = kFlapWindow;
      Say(settings_.ports[index], "not decodable", inspect::Words(kFlappingProblem, inspect::TSaying::Watch).Text(), json);
    }
  }
  return now - port.heldSince >= kSettle;
}

std::optional<std::size_t> TWatch::CameraOf(std::size_t audio, std::optional<std::size_t> describing,
                                            const inspect::TLearned* learned) const {
  const TPort& a = ports_[audio];
  if (!a.audio) return std::nullopt;
  // learn's rule, among the described pictures of the audio's sender.
  std::vector<std::optional<inspect::TNamedStream>> videos(ports_.size());
  for (std::size_t k = 0; k < ports_.size(); ++k) {
    const inspect::TLearned* v = k == describing ? learned : ports_[k].learned ? &*ports_[k].learned : nullptr;
    if (v && v->source == a.audio->source)
      videos[k] = inspect::TNamedStream{v->source, settings_.ports[k], ports_[k].observed.Cname(v->ssrc)};
  }
  return inspect::CameraOf({a.audio->source, settings_.ports[audio], a.observed.Cname(a.audio->ssrc)}, videos);
}

std::optional<std::size_t> TWatch::AudioOf(std::size_t video, const inspect::TLearned& learned) const {
  for (std::size_t j = 0; j < ports_.size(); ++j)
    if (ports_[j].audio && ports_[j].audio->source == learned.source && CameraOf(j, video, &learned) == video) return j;
  return std::nullopt;
}

void TWatch::Describe(std::size_t index, TPort& port, std::uint32_t ssrc, const inspect::TLearned& learned, double now) {
  const int number = settings_.ports[index];
  keyFrames_.Describe(index, learned.codec, learned.payloadType);
  const std::string name = inspect::StreamName(number, settings_.ports.size() == 1, settings_.name);
  const inspect::TDescribed described = inspect::Describe(learned, number, name, Join(), settings_.parameterSets);
  TLines content(described.lines.begin(), described.lines.end());
  // The camera's audio, in the same file.
  // Its audio, when known, is in its first file already.
  const std::optional<std::size_t> audio = AudioOf(index, learned);
  if (audio)
    content = inspect::WithAudio(described.lines, settings_.group.value_or(inspect::AddressText(learned.source)),
                                 *ports_[*audio].audio, settings_.ports[*audio], Join());
  port.ssrc = ssrc;
  TChanges changes;
  if (port.learned) {
    const inspect::TLearned& was = *port.learned;
    changes.Add("sender", inspect::AddressText(was.source), inspect::AddressText(learned.source));
    changes.Add("payload type", std::to_string(was.payloadType), std::to_string(learned.payloadType));
    changes.Add("codec", inspect::CodecText(was.codec), inspect::CodecText(learned.codec));
    if (settings_.parameterSets)
      changes.Add("parameter sets", inspect::ParameterSetFormat(was), inspect::ParameterSetFormat(learned));
    if (changes.text.empty() && content != port.content) {
      changes.text = "its audio";
      changes.list.push_back({{"what", "audio"}});
    }
  }
  const bool written = WriteDescribed(index, port, content, name, inspect::Summary(learned), Figures(learned),
                                      changes.text, changes.list, now);
  if (audio && (written || content == port.content)) SayInCamera(*audio);
  if (!written) return;
  // What the file says is what was written.
  inspect::TFormStream stream{learned, number, name, port.file, inspect::DescriptionText(content),
                              settings_.group, settings_.group ? "0.0.0.0" : settings_.address,
                              settings_.parameterSets, Join().NamesSource()};
  stream.interface = settings_.interface;
  if (audio) {
    stream.audio = ports_[*audio].audio;
    stream.audioPort = settings_.ports[*audio];
  }
  for (std::size_t i = 0; i < std::size(inspect::kReceivers); ++i)
    port.forms[i] = inspect::Form(inspect::kReceivers[i], std::span(&stream, 1));
  port.learned = learned;
}

void TWatch::DescribeAudio(std::size_t index, TPort& port, std::uint32_t ssrc, const inspect::TLearnedAudio& audio,
                           double now) {
  const int number = settings_.ports[index];
  const std::optional<inspect::TLearnedAudio> was = port.audio;
  // Its level is measured from now, of the stream as it is described.
  if (!was || was->codec != audio.codec || was->clockRate != audio.clockRate || was->channels != audio.channels ||
      port.ssrc != ssrc)
    port.level.emplace(audio, settings_.silence);
  port.ssrc = ssrc;
  port.audio = audio;
  TChanges changes;
  if (was) {
    changes.Add("sender", inspect::AddressText(was->source), inspect::AddressText(audio.source));
    changes.Add("payload type", std::to_string(was->payloadType), std::to_string(audio.payloadType));
    changes.Add("codec", std::string(inspect::AudioText(was->codec)), std::string(inspect::AudioText(audio.codec)));
    changes.Add("clock", std::to_string(was->clockRate), std::to_string(audio.clockRate));
    changes.Add("channels", std::to_string(was->channels), std::to_string(audio.channels));
  }
  const TJson json{{"sender", inspect::AddressText(audio.source)},
                   {"payload_type", audio.payloadType},
                   {"codec", inspect::AudioText(audio.codec)},
                   {"clock_rate", audio.clockRate},
                   {"channels", audio.channels}};
  // In its camera's file: the video port writes it, now that its audio is known.
  if (const std::optional<std::size_t> camera = CameraOf(index)) {
    TPort& video = ports_[*camera];
    video.nextLook = 0;
    if (was && changes.text.empty() && port.file == video.file) return;
    // A file of its own from before the camera was known is the camera's now.
    if (!port.content.empty() && port.file != video.file)
      port.superseded = SdpFilePath(settings_.directory, FromUtf8(port.name, kNamesAreBytes));
    const std::string camera_ = std::to_string(settings_.ports[*camera]);
    TJson said = json;
    inspect::PutName(said, "file", video.file);
    said["camera"] = settings_.ports[*camera];
    port.inCamera = !was
                        ? TPort::TInCamera{"described", inspect::Summary(audio) + ", in the file of port " + camera_ + " " + video.file, said}
                        : TPort::TInCamera{"changed", (changes.text.empty() ? std::string("its camera is port ") + camera_
                                                                           : changes.text) +
                                                          "; in the file of port " + camera_ + " " + video.file,
                                           said};
    port.name = video.name;
    port.file = video.file;
    port.content.clear();
    return;
  }
  const std::string name = inspect::StreamName(number, settings_.ports.size() == 1, settings_.name);
  const TLines content = inspect::DescribeAudio(audio, number, name, Join());
  if (!WriteDescribed(index, port, content, name, inspect::Summary(audio), json, changes.text, changes.list, now)) {
    if (content != port.content) port.audio = was;  // not yet written: the file says what was
    return;
  }
  port.forms = {};
}

void TWatch::SayInCamera(std::size_t audio) {
  TPort& port = ports_[audio];
  if (port.superseded) {
    RemoveFileQuietly(*port.superseded);
    port.superseded.reset();
  }
  if (port.inCamera) {
    Say(settings_.ports[audio], port.inCamera->kind, port.inCamera->text, port.inCamera->figures);
    port.inCamera.reset();
  }
}

bool TWatch::WriteDescribed(std::size_t index, TPort& port, const TLines& content, const std::string& name,
                            const std::string& summary, const TJson& figures, const std::string& changes,
                            const TJson& changed, double now) {
  const int number = settings_.ports[index];
  if (content == port.content) {  // a file that would not change keeps its time
    port.held = {};
    port.resumed = false;
    return false;
  }
  if (!Settled(index, port, content, now)) return false;
  if (content == port.failed && now < port.retry) return false;
  const TText path = SdpFilePath(settings_.directory, FromUtf8(name, kNamesAreBytes));
  const std::string file = ToUtf8(path);
  std::string failure;
  try {
    ReplaceLineTextFile(path, content);
    ++written_;
  } catch (const EInOutError& e) {
    failure = IoFailureText(e, file);
    ++failures_;
  }
  TJson json = figures;
  inspect::PutName(json, "file", file);
  if (!failure.empty()) {
    // Said once for what it would describe and why not, however often it is tried
    // again; nothing has changed for a player until it is written.
    if (content != port.failed || failure != port.said.failure) {
      json["failure"] = failure;
      Say(number, "not written", summary + "; " + failure, json);
    }
    port.failed = content;
    port.said.failure = failure;
    port.retry = now + kRetryAfter;
    return false;
  }
  const bool first = port.content.empty();
  port.name = name;
  port.file = file;
  if (first) {
    Say(number, "described", summary + ", file " + file, json);
  } else {
    json["changed"] = changed;
    ++port.changes;
    Say(number, "changed", changes + "; file rewritten " + file, json);
  }
  port.content = content;
  port.held = {};
  port.failed = {};
  port.said.Described();
  port.unlearned.reset();
  return true;
}

const inspect::TObservation::TSaid* TWatch::SaidOf(const TPort& port) {
  if (!port.ssrc) return nullptr;
  const auto found = port.observed.Said().find(*port.ssrc);
  return found == port.observed.Said().end() ? nullptr : &found->second;
}

void TWatch::JudgePicture(std::size_t index, TPort& port, double now) {
  if (!port.ssrc || !port.learned) return;
  const std::pair stream{*port.ssrc, port.learned->codec};
  if (port.judgedPictures != stream) {
    port.health.Reset();
    port.judgedPictures = stream;
    port.pictureMade = 0;
  }
  const auto latest = keyFrames_.Picture(index, stream.first, stream.second);
  if (!latest.picture || latest.made == port.pictureMade) return;
  port.pictureMade = latest.made;
  const int number = settings_.ports[index];
  // Each turn's event and words; a run's turn says how long it lasted and how many
  // pictures it held.
  struct TTurnWords {
    const char* event;
    const char* run;  // "the picture ... for N s (M ...)", or the words of a return
    const char* pictures;
  };
  static constexpr TTurnWords kTurns[] = {
      {"frozen", "the picture has not changed for ", " pictures alike) while packets arrive"},
      {"moving", "the picture changes again", nullptr},
      {"black", "the picture has been dark for ", " pictures)"},
      {"lit", "the picture is lit again", nullptr},
  };
  for (const decode::TPictureHealth::TChange& change : port.health.Look(*latest.picture, now)) {
    const TTurnWords& words = kTurns[static_cast<std::size_t>(change.turn)];
    if (!words.pictures) {
      Say(number, words.event, words.run, TJson::object());
      continue;
    }
    const double seconds = std::round((now - change.since) * 10) / 10;
    Say(number, words.event,
        words.run + inspect::Fixed(seconds, 1) + " s (" + std::to_string(change.pictures) + words.pictures,
        {{"since", UtcAt(startedUnix_ + change.since)}, {"seconds", seconds}, {"pictures", change.pictures}});
  }
}

void TWatch::Judge(std::size_t index, TPort& port, double now) {
  const int number = settings_.ports[index];
  const auto& sources = port.observed.AllSources();
  const auto source = sources.find(*port.ssrc);
  if (source == sources.end()) return;
  const double seconds = now - source->second.firstArrival;
  if (seconds < kJudgeEvery) return;  // too soon to tell
  const inspect::TListening listening{settings_.address, seconds,
                                      settings_.droppedHere ? settings_.droppedHere(index) : std::nullopt,
                                      settings_.receiveBuffer, settings_.receiveBufferCapped};
  const inspect::TCheckResult result =
      port.learned ? inspect::CheckStream(inspect::AsDescription(*port.learned, number, Join()), port.observed,
                                          listening, *port.ssrc)
                   : inspect::CheckAudio(inspect::AsAudioDescription(*port.audio, number, Join()), port.observed,
                                         listening);
  // A problem's words carry figures that change at every look (packets, a loss's
  // share); its kind tells which problem it is, and so when to say it again.
  const auto kind = result.problems.empty() ? std::nullopt : std::optional(result.problems.front().kind);
  if (kind && kind != port.said.verdict)
    Say(number, "not decodable", inspect::Words(result.problems.front(), inspect::TSaying::Watch).Text(),
        ProblemJson(result.problems.front()));
  port.said.verdict = kind;
  port.judged = result;
}

TPortState TWatch::StateOf(std::size_t index, const TPort& port, double now) const {
  TPortState state;
  state.port = settings_.ports[index];
  state.state = port.state;
  state.since = port.since;
  if (!port.content.empty() && !port.content.front().empty()) {
    state.name = port.name;
    state.file = port.file;
    // The file's bytes: its lines in the ANSI code page, as they were written.
    for (const TText& line : port.content) state.sdp += ToAnsi(line) + "\r\n";
    state.forms.assign(port.forms.begin(), port.forms.end());
  }
  if (!port.said.failure.empty()) state.failure = port.said.failure;
  if (!port.learned && !port.audio && port.unlearned) state.problems.push_back(*port.unlearned);
  if (port.audio) {
    state.audio = port.audio;
    // Measured where the build decodes it: elsewhere unknown, never quiet.
    if (port.level && port.level->Measured() && port.level->Level()) {
      state.audioLevel = port.level->Level();
      state.audioSilent = port.level->Silent();
    }
    // In its camera's file: that file's name and path.
    if (port.content.empty() && !port.file.empty()) {
      state.name = port.name;
      state.file = port.file;
    }
  }
  if (port.judged) {
    state.stream = port.judged->stream;
    state.verdict = port.judged->verdict;
    state.problems = port.judged->problems;
    state.warnings = port.judged->warnings;
  }
  if (port.flapping) state.problems.insert(state.problems.begin(), kFlappingProblem);
  // Judged only where pictures are decoded: elsewhere unknown, never fine.
  if (decode::HaveDecoder() && port.health.Judged() && port.judgedPictures) {
    state.frozen = port.health.Frozen();
    state.black = port.health.Black();
    state.pictureAge = std::max(0.0, now - port.health.LastAt());
    if (port.health.Frozen()) {
      state.frozenSince = UtcAt(startedUnix_ + port.health.FrozenSince());
      state.frozenPictures = port.health.Matched();
    }
    if (port.health.Black()) state.blackSince = UtcAt(startedUnix_ + port.health.BlackSince());
  }
  // The latest picture of the stream described.
  if (port.ssrc && port.learned) {
    const auto latest = keyFrames_.Picture(index, *port.ssrc, port.learned->codec);
    if (latest.jpeg && latest.picture) {
      state.picture = latest.jpeg;
      state.pictureMade = latest.made;
      state.pictureSize = inspect::TPictureSize{latest.picture->width, latest.picture->height};
    }
  }
  state.otherSsrcsPackets = port.observed.DroppedSourcePackets();
  state.totals = port.totals;
  state.totals.datagrams = port.observed.Datagrams();
  state.changes = port.changes;
  state.lastPacket = startedUnix_ + port.lastArrival;
  state.up = !port.said.Stalled() && now - port.lastArrival < settings_.stall;
  state.ended = port.said.packets == TPort::TSaid::TPackets::Ended;
  if (const inspect::TObservation::TSaid* said = SaidOf(port)) {
    if (!said->cname.empty()) state.cname = said->cname;
    if (said->last) {
      TReported& reported = state.reported.emplace(
          TReported{.packets = said->last->packets, .octets = said->last->octets, .reports = said->reports,
                    .clockPpm = said->ClockPpm(port.audio ? std::optional(port.audio->clockRate)
                                                           : port.learned ? std::optional(90000)
                                                                          : std::nullopt),
                    .sent = {}, .lostOnTheWay = {}});
      if (const auto between = said->Between()) {
        reported.sent = between->sent;
        reported.lostOnTheWay = between->LostOnTheWay();
      }
    }
  }

  // The last seconds: from the oldest sample of the followed stream within them, or
  // from the stream's start when it began within them.
  if (port.followed)
    if (const auto found = port.observed.AllSources().find(*port.followed); found != port.observed.AllSources().end()) {
      const inspect::TObservation::TSource& source = found->second;
      TPort::TSample from{source.firstArrival, *port.followed, 0, 0, 0, 0, 0};
      const std::size_t kept = std::min(port.sampled, port.samples.size());
      for (std::size_t i = 0; i < kept; ++i) {
        const TPort::TSample& sample = port.samples[(port.sampled - kept + i) % port.samples.size()];
        if (sample.ssrc == *port.followed && sample.at >= now - kRecentSeconds - 0.5) {
          from = sample;
          break;
        }
      }
      TRecent& recent = state.recent;
      recent.seconds = std::max(0.0, now - from.at);
      recent.packets = source.packets - from.packets;
      recent.lost = std::max<std::int64_t>(0, source.Lost() - from.lost);
      recent.expected = source.packets - source.duplicates + source.Lost() - from.expected;
      recent.frames = source.frames - from.frames;
      if (recent.seconds > 0.5) {
        recent.packetsPerSecond = static_cast<double>(recent.packets) / recent.seconds;
        recent.bitRate = static_cast<double>(source.bytes - from.bytes) * 8.0 / recent.seconds;
        recent.framesPerSecond = static_cast<double>(recent.frames) / recent.seconds;
      }
      // An audio stream's at its own clock; it has no frames a viewer counts.
      recent.jitterMs = port.audio ? source.audio.JitterMs().value_or(0) : source.JitterMs();
      if (port.audio) recent.framesPerSecond = 0;
    }
  return state;
}

TBoard TWatch::Board(double now) const {
  TBoard board;
  board.started = started_;
  board.seconds = now;
  board.listening = settings_.address;
  board.systemTimes = settings_.systemTimes;
  board.decoder = decode::HaveDecoder();
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    const inspect::TObservation& observed = ports_[i].observed;
    // The port above a stream's, where its sender's RTCP goes: no stream of its own.
    if (observed.Datagrams() > 0 && observed.Rtcp() == observed.Datagrams()) {
      ++board.rtcpPorts;
      continue;
    }
    if (observed.Datagrams() > 0) {
      board.ports.push_back(StateOf(i, ports_[i], now));
      continue;
    }
    ++board.silentPorts;
    if (!board.firstSilent) board.firstSilent = settings_.ports[i];
    board.lastSilent = settings_.ports[i];
  }
  return board;
}

}  // namespace quorvel::watch
