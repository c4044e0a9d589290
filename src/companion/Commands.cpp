/*
 * Two commands that return process exit codes: one writes a stream description, the other listens
 * on a UDP port and judges what arrives against such a description. Write layers its values from
 * defaults, saved settings and options, warns about doubtful ones, then sends the description to
 * standard output or a file. Check reads and parses a description first, and only then opens a
 * socket and feeds each datagram to the stream check until time is up. Results go to standard
 * output and complaints to standard error, so output can be piped.
 */
#include "Commands.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "Output.h"
#include "Utf8.h"
#include "inspect/StreamCheck.h"
#include "inspect/UdpSocket.h"
#include "stream/FileSystem.h"
#include "stream/SessionDescription.h"
#include "stream/SettingsFile.h"

namespace quorvel::companion {
namespace {

constexpr char kProgram[] = "quorvel-sdp: ";

// Standard error that cannot be written leaves nowhere to say so: the exit code still tells.
void SayOnStandardError(const std::string& line) {
  try {
    Print(kErr, kProgram + line + "\n");
  } catch (const EInOutError&) {
  }
}
void Fail(const std::string& message) { SayOnStandardError(AsSentence(std::string_view(message))); }
void Warn(const std::string& message) { SayOnStandardError("warning: " + message); }

// Digits only: a sign, a space or an empty text fails. The limit of nine characters keeps value at
// 999999999 or less, which fits a 32-bit long. Leading zeros pass, so "0080" counts as 80.
bool IsNumberIn(TTextView text, long low, long high) {
  if (text.empty() || text.size() > 9) return false;
  long value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  return value >= low && value <= high;
}

// Splits at each dot and needs exactly four parts from 0 to 255. A trailing dot, as in
// "10.0.0.1.", leaves an empty fifth part, which IsNumberIn refuses.
bool IsIpv4(TTextView text) {
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find(u'.', start);
    const TTextView part = text.substr(start, dot == TTextView::npos ? TTextView::npos : dot - start);
    // A lone "0" passes but "010" does not, since some parsers read a leading zero as octal.
    if (part.size() > 3 || (part.size() > 1 && part[0] == u'0') || !IsNumberIn(part, 0, 255)) return false;
    ++parts;
    if (dot == TTextView::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// What receivers will refuse, said without refusing: the file is written as given.
void WarnAboutReceivers(const TStreamSettings& s) {
  if (!IsNumberIn(s.DPORT, 1, 65535)) Warn("port \"" + ToUtf8(s.DPORT) + "\" is not a port 1..65535: receivers will refuse the file");
  if (!IsNumberIn(s.PTYPE, 96, 127))
    Warn("payload type \"" + ToUtf8(s.PTYPE) + "\" is not a dynamic payload type 96..127, which H.264 and H.265 need");
  if (!IsIpv4(s.SIN)) Warn("source \"" + ToUtf8(s.SIN) + "\" is not an IPv4 address in dotted-decimal form");
  if (s.SNAME.empty()) Warn("the stream name is empty: the file is named .sdp");
}

}  // namespace

int Write(const TWriteOptions& options) {
  try {
    // Order matters from here on: defaults, then saved settings, then options, each overriding the
    // one before.
    TStreamSettings settings{kInitialSource, kInitialStreamName, kInitialPort, kInitialPayloadType, kInitialCodec};
    if (options.fromSettings) {
      // By the window's rules: no file keeps the defaults, a short one empties the rest.
      LoadSettings([&](TSettingsValue which, const TText& value) {
        switch (which) {
          case TSettingsValue::SIN: settings.SIN = value; break;
          case TSettingsValue::SNAME: settings.SNAME = value; break;
          case TSettingsValue::DPORT: settings.DPORT = value; break;
          case TSettingsValue::PTYPE: settings.PTYPE = value; break;
          case TSettingsValue::Codec:
            // A codec name that is not recognised leaves the codec as it was.
            if (const auto codec = CodecFromName(value)) settings.Codec = *codec;
            break;
        }
      });
    }
    if (options.source) settings.SIN = FromUtf8(*options.source);
    if (options.name) settings.SNAME = FromUtf8(*options.name);
    if (options.port) settings.DPORT = FromUtf8(*options.port);
    if (options.payloadType) settings.PTYPE = FromUtf8(*options.payloadType);
    // Only the exact text "H264" selects H.264; any other value given selects H.265.
    if (options.codec) settings.Codec = *options.codec == "H264" ? TCodec::H264 : TCodec::H265;
    WarnAboutReceivers(settings);

    if (options.toStdout) {
      // The very bytes of the file, so that redirecting this makes the same file.
      TText text;
      // Every line ends in CR LF, the last one too.
      for (const TText& line : BuildSdpLines(settings)) text += line + u"\r\n";
      WriteStandard(kOut, ToAnsi(text), text);
    } else {
      TText directory = CurrentDirectory();
      if (options.directory) {
        // The library knows each system's absolute, rooted and drive-relative forms.
        namespace fs = std::filesystem;
        // Joining keeps an absolute directory as it is and puts a relative one under the current
        // directory.
        directory = (fs::path(directory) / fs::path(FromUtf8(*options.directory))).u16string();
      }
      const TText path = CreateSdpFileIn(directory, settings);
      Print(kOut, ToUtf8(path) + "\n");
    }
    // Saved last, so a description that could not be written leaves the settings alone. If saving
    // itself fails, the exit code is kExitFailed although the description is already out.
    if (options.remember) SaveSettings(settings);
    return kExitOk;
  } catch (const EInOutError& e) {
    Fail(e.what());
    return kExitFailed;
  }
}

namespace {

std::string ReadWholeFile(const TText& path) {
  TFile file = TFile::OpenForReading(path);
  std::string bytes;
  char block[4096];
  while (const std::size_t n = file.Read(block, sizeof block)) {
    bytes.append(block, n);
    // Tested after the append, so the text can exceed 1 MiB by up to one block; what was read so
    // far is returned without an error.
    if (bytes.size() > (1u << 20)) break;  // a description is a few hundred bytes
  }
  file.Close();
  return bytes;
}

}  // namespace

int Check(const TCheckOptions& options) {
  std::string text;
  try {
    text = ReadWholeFile(FromUtf8(options.file));
  } catch (const EInOutError& e) {
    Fail(options.file + ": " + e.what());
    return kExitUsage;
  }
  std::string reason;
  const auto description = inspect::ReadDescription(text, reason);
  if (!description) {
    Fail(options.file + ": cannot check the stream: " + reason);
    return kExitUsage;
  }
  try {
    // Bound before the clock starts, so opening the socket takes nothing from the listening time.
    inspect::TUdpReceiver receiver(options.bind, description->port);
    inspect::TStreamCheck check(*description, options.bind, options.seconds);
    using TClock = std::chrono::steady_clock;
    const TClock::time_point start = TClock::now();
    const TClock::time_point end = start + std::chrono::duration_cast<TClock::duration>(
                                               std::chrono::duration<double>(options.seconds));
    // Larger than the biggest UDP payload, so no datagram is cut short.
    std::vector<std::uint8_t> buffer(65536);
    std::string sender;
    for (TClock::time_point now = start; now < end; now = TClock::now()) {
      // The cast rounds down: with 0.4 ms left it gives 0, which the max below raises to a 1 ms
      // wait.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
      // Tests whether a size came back, not its value: an empty datagram is still added, and a
      // wait without one just goes round again.
      if (const auto size = receiver.Receive(buffer, static_cast<int>(std::max<long long>(1, left)), sender))
        check.Add(std::span(buffer).first(*size), sender,
                  std::chrono::duration<double>(TClock::now() - start).count());
    }
    const inspect::TCheckResult result = check.Finish();
    std::string report;
    for (const std::string& line : result.report) report += line + '\n';
    for (const std::string& problem : result.problems) report += "problem: " + problem + '\n';
    Print(kOut, report + result.verdict + '\n');
    return result.exitCode;
  } catch (const inspect::ESocketError& e) {
    Fail(e.what());
    return kExitUsage;
  } catch (const EInOutError& e) {
    // A verdict that cannot be printed is no verdict: not 1, which says the stream fails.
    Fail(e.what());
    return kExitUsage;
  }
}

}  // namespace quorvel::companion
