// quorvel-sdp write: the window's description from the command line.

#include <filesystem>

#include "Commands.h"
#include "Output.h"
#include "Utf8.h"
#include "inspect/Observation.h"
#include "stream/FileSystem.h"
#include "stream/SessionDescription.h"
#include "stream/SettingsFile.h"

namespace quorvel::companion {
namespace {

bool IsNumberIn(TTextView text, long low, long high) {
  if (text.empty() || text.size() > 9) return false;
  long value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  return value >= low && value <= high;
}

// What receivers will refuse, said without refusing: the file is written as given.
void WarnAboutReceivers(const TStreamSettings& s) {
  if (!IsNumberIn(s.DPORT, 1, 65535)) Warn("port \"" + ToUtf8(s.DPORT) + "\" is not a port 1..65535: receivers will refuse the file");
  if (!IsNumberIn(s.PTYPE, 96, 127))
    Warn("payload type \"" + ToUtf8(s.PTYPE) + "\" is not a dynamic payload type 96..127, which H.264 and H.265 need");
  if (!inspect::ParseAddress(ToUtf8(s.SIN))) Warn("source \"" + ToUtf8(s.SIN) + "\" is not an IPv4 address in dotted-decimal form");
  if (s.SNAME.empty()) Warn("the stream name is empty: the file is named .sdp");
}

}  // namespace

TText OutputDirectory(const std::optional<std::string>& directory) {
  TText current = CurrentDirectory();
  if (!directory) return current;
  // The library knows each system's absolute, rooted and drive-relative forms.
  namespace fs = std::filesystem;
  return (fs::path(current) / fs::path(FromUtf8(*directory))).u16string();
}

void PrintDescription(const TSdpLines& lines) {
  // The very bytes of the file, so that redirecting this makes the same file.
  TText text;
  for (const TText& line : lines) text += line + u"\r\n";
  WriteStandard(kOut, ToAnsi(text), text);
}

int Write(const TWriteOptions& options) {
  try {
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
            if (const auto codec = CodecFromName(value)) settings.Codec = *codec;
            break;
        }
      });
    }
    if (options.source) settings.SIN = FromUtf8(*options.source);
    if (options.name) settings.SNAME = FromUtf8(*options.name);
    if (options.port) settings.DPORT = FromUtf8(*options.port);
    if (options.payloadType) settings.PTYPE = FromUtf8(*options.payloadType);
    if (options.codec) settings.Codec = *options.codec == "H264" ? TCodec::H264 : TCodec::H265;
    WarnAboutReceivers(settings);

    if (options.toStdout)
      PrintDescription(BuildSdpLines(settings));
    else
      Print(kOut, ToUtf8(CreateSdpFileIn(OutputDirectory(options.directory), settings)) + "\n");
    if (options.remember) SaveSettings(settings);
    return kExitOk;
  } catch (const EInOutError& e) {
    Fail(e.what());
    return kExitFailed;
  }
}

}  // namespace quorvel::companion
