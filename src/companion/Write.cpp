// quorvel-sdp write: the window's description from the command line.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "Commands.h"
#include "Output.h"
#include "Utf8.h"
#include "learn/Describe.h"
#include "observe/Observation.h"
#include "net/SourceFilter.h"
#include "stream/LineTextFile.h"
#include "stream/FileSystem.h"
#include "stream/SessionDescription.h"
#include "stream/SettingsFile.h"

namespace quorvel::companion {
namespace {

// Takes plain decimal digits only: a sign, a space or an empty text fails, while leading zeros
// pass, so "0096" counts as 96. The limit of nine digits keeps the sum within a 32-bit long, as
// 999999999 is below 2147483647.
bool IsNumberIn(TTextView text, long low, long high) {
  if (text.empty() || text.size() > 9) return false;
  long value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  return value >= low && value <= high;
}

// "U+000D (carriage return)": a character as a warning names it.
std::string CharacterName(char32_t c) {
  // Sixteen bytes are ample: the longest code point, U+10FFFF, takes eight and the end mark.
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  static constexpr std::pair<char32_t, const char*> kNames[] = {
      {0x0A, "line feed"}, {0x0D, "carriage return"}, {0x09, "tab"}, {0x1B, "escape"}, {0x00, "NUL"}, {0x7F, "delete"}};
  for (const auto& [known, name] : kNames)
    if (known == c) return std::string(code) + " (" + name + ")";
  // A character outside the table is named by its code alone, such as U+0085.
  return code;
}

// The characters of a value, each once, in order, that pass a test.
template <typename Test>
std::vector<char32_t> Characters(TTextView value, Test test) {
  std::vector<char32_t> found;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char32_t c = value[i];
    // A high surrogate followed by a low one is joined into one character, and ++i steps over the
    // second half so that it is not tested again. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. A surrogate without its partner goes to the test as it stands.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < value.size() && value[i + 1] >= 0xDC00 && value[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (value[++i] - 0xDC00);
    if (test(c) && std::find(found.begin(), found.end(), c) == found.end()) found.push_back(c);
  }
  return found;
}

// With named set, a character is shown by code and name only, which suits controls that have no
// visible form; otherwise the character itself comes first, as in "é (U+00E9)".
std::string Listed(const std::vector<char32_t>& characters, bool named) {
  std::string text;
  for (const char32_t c : characters) {
    std::u16string unit;
    // The reverse of the joining in Characters: 0x1F600 less 0x10000 is 0xF600, whose upper bits
    // give D83D and whose lower ten bits give DE00.
    if (c >= 0x10000) unit = {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)), static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
    else unit = {static_cast<char16_t>(c)};
    text += (text.empty() ? "" : ", ") + (named ? CharacterName(c) : Escaped(ToUtf8(unit)) + " (" + CharacterName(c) + ")");
  }
  return text;
}

}  // namespace

// Only warns and changes nothing in the settings. Each value is checked twice, for control
// characters and for characters the ANSI code page cannot hold, so one value may give two
// warnings.
void WarnAboutValues(const TStreamSettings& s, bool settingsFile) {
  const std::string where = settingsFile ? "the file and ini, which are" : "the file, which is";
  const std::pair<const char*, TTextView> values[] = {
      {"source", s.SIN}, {"name", s.SNAME}, {"port", s.DPORT}, {"payload type", s.PTYPE}};
  for (const auto& [what, value] : values) {
    const std::string quoted = "\"" + Escaped(ToUtf8(value)) + "\"";
    // The window writes a value as it is: a line end in it ends the description's line.
    const auto controls = Characters(value, [](char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); });
    // Only a carriage return or line feed adds the remark about the line's end; a tab is reported
    // without it.
    const bool lineEnd = std::any_of(controls.begin(), controls.end(), [](char32_t c) { return c == '\r' || c == '\n'; });
    if (!controls.empty())
      Warn("the " + std::string(what) + " " + quoted + " holds " + Listed(controls, true) + ", written as they are" +
           (lineEnd ? ": receivers read a line end as the end of the description's line" : ""));
    // A character is lost when it does not come back the same from the ANSI code page and back
    // again. The round trip is made on a single UTF-16 unit, so characters above U+FFFF, which
    // need two, are counted as lost without it.
    const auto lost = Characters(value, [](char32_t c) {
      if (c >= 0x10000) return true;
      const char16_t unit = static_cast<char16_t>(c);
      return FromAnsi(ToAnsi(TTextView(&unit, 1))) != TTextView(&unit, 1);
    });
    if (!lost.empty())
      Warn("the " + std::string(what) + " " + quoted + " loses " + Listed(lost, false) + " in " + where +
           " written in the ANSI code page: they become ?");
  }
}

// What receivers will refuse, said without refusing: the file is written as given.
void WarnAboutReceivers(const TStreamSettings& s) {
  // The checks do not depend on each other, so one run may give several of these warnings.
  if (!IsNumberIn(s.DPORT, 1, 65535))
    Warn("port \"" + Escaped(ToUtf8(s.DPORT)) + "\" is not a port 1..65535: receivers will refuse the file");
  if (!IsNumberIn(s.PTYPE, 96, 127))
    Warn("payload type \"" + Escaped(ToUtf8(s.PTYPE)) +
         "\" is not a dynamic payload type 96..127, which H.264 and H.265 need");
  if (!inspect::ParseAddress(ToUtf8(s.SIN)))
    Warn("source \"" + Escaped(ToUtf8(s.SIN)) + "\" is not an IPv4 address in dotted-decimal form, nor an IPv6 address");
  if (s.SNAME.empty()) Warn("the stream name is empty: the file is named .sdp, which ls and file managers hide");
}

// Without a directory given, the current one is returned untouched. The joining and cleaning work
// on the path's text alone, so a directory that does not exist passes here; Watch looks for it
// afterwards.
TText OutputDirectory(const std::optional<std::string>& directory) {
  TText current = CurrentDirectory();
  if (!directory) return current;
  // The library knows each system's absolute, rooted and drive-relative forms; the
  // path printed is the clean one ("dir/x.sdp", not "dir/./x.sdp").
  namespace fs = std::filesystem;
  // Joining with an absolute path drops the current directory: on POSIX, "/tmp" stays "/tmp",
  // while "out" in /home/u becomes /home/u/out.
  fs::path joined = (fs::path(current) / fs::path(FromUtf8(*directory))).lexically_normal();
  // A path given as "out/" or "." is still left with a closing separator, seen as an empty file
  // name, and taking the parent removes it: /home/u/out/ becomes /home/u/out. A bare root has no
  // relative part and is kept, as its separator is the whole path.
  if (joined.filename().empty() && joined.has_relative_path()) joined = joined.parent_path();
  return joined.u16string();
}

void PrintDescription(std::span<const TText> lines) {
  // The very bytes of the file, so that redirecting this makes the same file.
  TText text;
  // Every line gets its CR LF, the last one too.
  for (const TText& line : lines) text += line + u"\r\n";
  WriteStandard(kOut, ToAnsi(text), text);
}

// Settings are built up in layers: the initial values, then the saved ones if asked for, then the
// command line's. The warnings look at the final result, and only then is anything written. Before
// each step that reads or writes, "where" is set anew, since the one catch at the end names the
// failing place from it.
int Write(const TWriteOptions& options) {
  std::string where;  // what is being written, for a failure's message
  try {
    TStreamSettings settings{kInitialSource, kInitialStreamName, kInitialPort, kInitialPayloadType, kInitialCodec};
    if (options.fromSettings) {
      where = ToUtf8(SettingsFilePath(CurrentDirectory()));
      // By the window's rules: no file keeps the defaults, a short one empties the rest.
      LoadSettings([&](TSettingsValue which, const TText& value) {
        switch (which) {
          case TSettingsValue::SIN: settings.SIN = value; break;
          case TSettingsValue::SNAME: settings.SNAME = value; break;
          case TSettingsValue::DPORT: settings.DPORT = value; break;
          case TSettingsValue::PTYPE: settings.PTYPE = value; break;
          case TSettingsValue::Codec:
            // A codec name that is not recognised leaves the initial codec in place.
            if (const auto codec = CodecFromName(value)) settings.Codec = *codec;
            break;
        }
      });
    }
    // These come after the loading, so that an option given wins over the saved value; one not
    // given leaves it alone.
    if (options.source) settings.SIN = FromUtf8(*options.source);
    if (options.name) settings.SNAME = FromUtf8(*options.name);
    if (options.port) settings.DPORT = FromUtf8(*options.port);
    if (options.payloadType) settings.PTYPE = FromUtf8(*options.payloadType);
    // Anything but exactly "H264" selects H265, so the option must hold one of the two names by
    // now.
    if (options.codec) settings.Codec = *options.codec == "H264" ? TCodec::H264 : TCodec::H265;
    WarnAboutReceivers(settings);
    WarnAboutValues(settings, options.remember);
    std::vector<TText> lines = inspect::WriteLines(settings);
    const std::string address = ToUtf8(settings.SIN);
    // The filter's line goes after those of WriteLines, so that it falls in the media section. The
    // option must hold an address that ParseAddress accepts, as its result is used at once. A
    // source that is no group is only warned about, and the line stays.
    if (options.sourceFilter) {
      // The media section's own, naming the file's address as its c= line does.
      lines.push_back(FromUtf8(inspect::SourceFilterLine(address, *inspect::ParseAddress(*options.sourceFilter))));
      if (!inspect::IsMulticast(address))
        Warn("source \"" + Escaped(address) + "\" is no multicast group: a source filter is for a group's senders");
    } else if (inspect::IsSourceSpecific(address)) {
      Warn(address + " is a source-specific group (" + inspect::SourceSpecificRange(address) +
           "): a receiver joins it only from a sender the file "
           "names, with --source-filter SENDER");
    }

    // Standard output carries either the description or the path of the file made, not both, so
    // that a script can take it as it is.
    if (options.toStdout) {
      where = "standard output";
      PrintDescription(lines);
    } else {
      const TText directory = OutputDirectory(options.directory);
      const TText path = SdpFilePath(directory, settings.SNAME);
      where = ToUtf8(path);
      WriteLineTextFile(path, lines);
      where = "standard output";
      // Printed after the write, so that a path on standard output means the file was written.
      Print(kOut, ToUtf8(path) + "\n");
    }
    // Saved last, whichever way the description went out: if that failed, the earlier settings
    // stay as they were. What is saved includes the values given on the command line.
    if (options.remember) {
      where = ToUtf8(SettingsFilePath(CurrentDirectory()));
      SaveSettings(settings);
    }
    return kExitOk;
  } catch (const EInOutError& e) {
    FailIo(e, where);
    return kExitFailed;
  }
}

}  // namespace quorvel::companion
