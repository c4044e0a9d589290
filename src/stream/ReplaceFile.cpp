// Files replaced in one step, for the companion's service: a unit of its own, so that
// the window's exe, which never replaces a file this way, links none of it.

#include <cstdio>
#include <random>

#include "FileSystem.h"
#include "LineTextFile.h"

namespace quorvel {

TFile TFile::CreateBeside(const TText& path, TText& temporary) {
  detail::RefuseLongPath(path);
  // 64 bits from the system's source of randomness: a name nobody can guess to plant.
  std::random_device random;
  const std::size_t slash = path.find_last_of(kPathSeparator);
  const TText directory = slash == TText::npos ? TText() : path.substr(0, slash + 1);
  const TText name = slash == TText::npos ? path : path.substr(slash + 1);
  for (int attempt = 0;; ++attempt) {
    const std::uint64_t draw = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(draw));
    TText candidate = directory + u"." + name + u"." + TText(hex, hex + 16) + u".tmp";
    if (kPathLimited && candidate.size() > kMaxPathLength) throw EInOutError(kErrorFilenameTooLong);
    const std::intptr_t handle = detail::CreateNewHandle(candidate);
    if (handle != -1) {
      temporary = std::move(candidate);
      return TFile(handle);
    }
    // A name that is taken is drawn again; a few draws that all meet one are no chance
    // but an attack, and are refused as Windows refuses a taken name.
    if (attempt == 8) throw EInOutError(kErrorFileExists);
  }
}

void ReplaceLineTextFile(const TText& path, std::span<const TText> lines) {
  TText temporary;
  TFile file = TFile::CreateBeside(path, temporary);
  try {
    TLineTextWriter writer(std::move(file));
    for (const auto& line : lines) writer.WriteLine(line);
    writer.Close(true);
    PutInPlace(temporary, path);
  } catch (...) {
    RemoveFileQuietly(temporary);
    throw;
  }
  SyncDirectoryOf(path);
}

}  // namespace quorvel
