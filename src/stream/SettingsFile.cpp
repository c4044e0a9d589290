/*
 * Keeps the settings as bare lines in a file of the current directory and hands them back one at a
 * time. A line's position is its only key, so SaveSettings must write in the order of
 * TSettingsValue.
 */
#include "SettingsFile.h"

#include <array>

#include "FileSystem.h"
#include "LineTextFile.h"

namespace quorvel {

TText SettingsFilePath(TTextView directory) { return JoinPath(directory, u"ini"); }

void SaveSettings(const TStreamSettings& s) {
  const std::array<TText, kSettingsValueCount> lines{s.SIN, s.SNAME, s.DPORT, s.PTYPE, TText(CodecName(s.Codec))};
  WriteLineTextFile(SettingsFilePath(CurrentDirectory()), lines);
}

bool LoadSettings(const TSettingsSink& sink) {
  const TText path = SettingsFilePath(CurrentDirectory());
  if (!IsExistingFile(path)) return false;
  TLineTextReader reader(path);
  // A shorter file still gives five calls, the missing values as empty text.
  for (int i = 0; i < kSettingsValueCount; ++i) sink(static_cast<TSettingsValue>(i), reader.ReadValue());
  // Whatever follows the fifth value is never read.
  reader.Close();
  return true;
}

}  // namespace quorvel
