#include "Watch.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "inspect/Describe.h"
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
constexpr double kLookEvery = 0.25, kJudgeEvery = 2.0, kRetryAfter = 30.0;

TJson Figures(const inspect::TLearned& l) {
  return {{"sender", inspect::AddressText(l.source)},
          {"payload_type", l.payloadType},
          {"codec", inspect::CodecText(l.codec)},
          {"width", l.size ? TJson(l.size->width) : TJson(nullptr)},
          {"height", l.size ? TJson(l.size->height) : TJson(nullptr)},
          {"frame_rate", l.frameRate ? TJson(*l.frameRate) : TJson(nullptr)}};
}

}  // namespace

std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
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
    : settings_(std::move(settings)), say_(std::move(say)), ports_(settings_.ports.size()) {}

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
  port.observed.Add(datagram, sender, at);
  port.lastArrival = at;
  if (port.stalled && port.learned) {
    port.stalled = false;
    Say(settings_.ports[index], "back", "packets arrive again from " + inspect::SenderText(sender),
        {{"from", inspect::SenderText(sender)}});
  }
}

void TWatch::Tick(double now) {
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    TPort& port = ports_[i];
    if (port.observed.Datagrams() == 0) continue;
    // A port with a stream stalls; one with only RTCP, or nothing it can describe, not.
    if (port.learned && !port.stalled && now - port.lastArrival >= settings_.stall) {
      port.stalled = true;
      const std::string silence = inspect::Fixed(now - port.lastArrival, 1);
      Say(settings_.ports[i], "stalled", "no packet for " + silence + " s",
          {{"seconds", std::round((now - port.lastArrival) * 1000) / 1000}});
    }
    if (now >= port.nextLook) Look(i, port, now);
  }
}

void TWatch::Look(std::size_t index, TPort& port, double now) {
  port.nextLook = now + kLookEvery;
  const inspect::TLearnWish wish{settings_.parameterSets, std::nullopt, true};
  if (!inspect::Complete(port.observed, wish)) return;
  std::uint32_t ssrc = 0;
  port.observed.CurrentSource(&ssrc);
  const inspect::TLesson lesson = inspect::Learn(port.observed, wish, now);
  if (lesson.learned) Describe(index, port, ssrc, *lesson.learned, now);
  if (port.learned && now >= port.nextJudge) {
    port.nextJudge = now + kJudgeEvery;
    Judge(index, port, now);
  }
}

void TWatch::Describe(std::size_t index, TPort& port, std::uint32_t ssrc, const inspect::TLearned& learned, double now) {
  const int number = settings_.ports[index];
  const std::string name = inspect::StreamName(number, settings_.ports.size() == 1, settings_.name);
  const inspect::TDescribed described = inspect::Describe(learned, number, name, settings_.group, settings_.parameterSets);
  const TSdpLines& content = described.lines;
  port.ssrc = ssrc;
  if (content == port.content) return;  // a file that would not change keeps its time
  if (content == port.failed && now < port.retry) return;
  const TText path = SdpFilePath(settings_.directory, described.settings.SNAME);
  // A player that opens the file at any moment reads the old or the new one whole.
  const TText temporary = path + u".tmp";
  std::string failure;
  try {
    WriteLineTextFile(temporary, described.lines);
    PutInPlace(temporary, path);
    ++written_;
  } catch (const EInOutError& e) {
    RemoveFileQuietly(temporary);
    failure = std::string(e.what());
    ++failures_;
  }
  const std::string file = ToUtf8(path);
  TJson json = Figures(learned);
  json["file"] = file;
  if (!failure.empty()) json["failure"] = failure;
  std::string said = inspect::Summary(learned) + (failure.empty() ? ", file " + file : ", file " + file + " not written: " + failure);
  if (!port.learned) {
    Say(number, "described", said, json);
  } else {
    // What changed, from and to.
    const inspect::TLearned& was = *port.learned;
    std::string changes;
    TJson changed = TJson::array();
    const auto change = [&](const char* what, const std::string& from, const std::string& to) {
      if (from == to) return;
      changes += (changes.empty() ? "" : ", ") + std::string(what) + " " + from + " to " + to;
      changed.push_back({{"what", what}, {"from", from}, {"to", to}});
    };
    change("sender", inspect::AddressText(was.source), inspect::AddressText(learned.source));
    change("payload type", std::to_string(was.payloadType), std::to_string(learned.payloadType));
    change("codec", inspect::CodecText(was.codec), inspect::CodecText(learned.codec));
    if (settings_.parameterSets)
      change("parameter sets", inspect::ParameterSetFormat(was), inspect::ParameterSetFormat(learned));
    json["changed"] = changed;
    Say(number, "changed", changes + (failure.empty() ? "; file rewritten " + file : "; file " + file + " not written: " + failure),
        json);
  }
  // What the file says is what was written.
  if (failure.empty()) {
    port.content = content;
    port.failed = {};
    port.learned = learned;
  } else {
    port.failed = content;
    port.retry = now + kRetryAfter;
  }
  port.problem.clear();
}

void TWatch::Judge(std::size_t index, TPort& port, double now) {
  const int number = settings_.ports[index];
  const auto& sources = port.observed.AllSources();
  const auto source = sources.find(*port.ssrc);
  if (source == sources.end()) return;
  const double seconds = now - source->second.firstArrival;
  if (seconds < kJudgeEvery) return;  // too soon to tell
  const inspect::TCheckResult result = inspect::CheckStream(inspect::AsDescription(*port.learned, number, settings_.group),
                                                            port.observed, {settings_.address, seconds}, *port.ssrc);
  const std::string problem = result.problems.empty() ? "" : result.problems.front().Text();
  if (!problem.empty() && problem != port.problem)
    Say(number, "not decodable", problem, {{"problem", result.problems.front().what}, {"fix", result.problems.front().fix}});
  port.problem = problem;
}

}  // namespace quorvel::watch
