#include "FileSystem.h"

#include <cstdio>
#include <random>

namespace quorvel {
namespace {

void RefuseLongPath(const TText& path) {
  if (kPathLimited && path.size() > kMaxPathLength) throw EInOutError(kErrorPathNotFound);
}

}  // namespace

TText JoinPath(TTextView directory, TTextView name) {
  TText path;
  path.reserve(directory.size() + 1 + name.size());
  path.append(directory);
  path.push_back(kPathSeparator);
  path.append(name);
  return path;
}

TFile TFile::CreateForWriting(const TText& path) {
  RefuseLongPath(path);
  return TFile(detail::CreateHandleForWriting(path));
}

TFile TFile::CreateBeside(const TText& path, TText& temporary) {
  RefuseLongPath(path);
  // 64 bits from the system's source of randomness: a name nobody can guess to plant.
  static thread_local std::random_device random;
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

TFile TFile::OpenForReading(const TText& path) {
  RefuseLongPath(path);
  return TFile(detail::OpenHandleForReading(path));
}

TFile TFile::OpenAnyForReading(const TText& path) {
  RefuseLongPath(path);
  return TFile(detail::OpenAnyHandleForReading(path));
}

}  // namespace quorvel
