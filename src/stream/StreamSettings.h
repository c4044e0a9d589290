#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Text as the window's edit boxes hold it: UTF-16, so any typed text round-trips.
using TText = std::u16string;
using TTextView = std::u16string_view;

enum class TCodec { H264, H265 };

// The five values the user enters; the text fields are kept exactly as typed.
struct TStreamSettings {
  TText SIN;
  TText SNAME;
  TText DPORT;
  TText PTYPE;
  TCodec Codec = TCodec::H265;

  bool operator==(const TStreamSettings&) const = default;
};

// What the window shows before any settings are loaded; the companion's defaults.
inline constexpr char16_t kInitialSource[] = u"192.168.1.10";
inline constexpr char16_t kInitialStreamName[] = u"mux1";
inline constexpr char16_t kInitialPort[] = u"5004";
inline constexpr char16_t kInitialPayloadType[] = u"96";
inline constexpr TCodec kInitialCodec = TCodec::H265;

// "H264" or "H265", the name stored in the settings file.
TTextView CodecName(TCodec codec);

// Only the exact names choose a codec; anything else (case, spaces, empty) chooses none.
std::optional<TCodec> CodecFromName(TTextView name);

}  // namespace quorvel
