#pragma once

#include <functional>

#include "StreamSettings.h"

namespace quorvel {

// The five values in file order: SIN, SNAME, DPORT, PTYPE, codec name.
enum class TSettingsValue { SIN, SNAME, DPORT, PTYPE, Codec };
inline constexpr int kSettingsValueCount = 5;

// directory + separator + "ini".
TText SettingsFilePath(TTextView directory);

// Writes the five values to "ini" in the current directory, replacing an old file.
void SaveSettings(const TStreamSettings& settings);

// Receives each value as soon as it is read, before the next one is read.
using TSettingsSink = std::function<void(TSettingsValue which, const TText& value)>;

// Reads "ini" from the current directory into the sink. Returns false, having read
// nothing, when no such file is present; a file that is present but fails to open or
// read is reported as EInOutError, the values read before the failure delivered.
bool LoadSettings(const TSettingsSink& sink);

}  // namespace quorvel
