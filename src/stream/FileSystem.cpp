/*
 * Checks a path's length, then has the platform's backend open it and wraps the raw handle in a
 * TFile, which closes it.
 */
#include "FileSystem.h"

namespace quorvel {

void detail::RefuseLongPath(const TText& path) {
  // Where the limit applies, 259 units pass and 260 throw, before the backend is called.
  if (kPathLimited && path.size() > kMaxPathLength) throw EInOutError(kErrorPathNotFound);
}

TText JoinPath(TTextView directory, TTextView name) {
  TText path;
  path.reserve(directory.size() + 1 + name.size());
  path.append(directory);
  path.push_back(kPathSeparator);
  path.append(name);
  return path;
}

TFile TFile::CreateForWriting(const TText& path) {
  detail::RefuseLongPath(path);
  return TFile(detail::CreateHandleForWriting(path));
}

TFile TFile::OpenForReading(const TText& path) {
  detail::RefuseLongPath(path);
  return TFile(detail::OpenHandleForReading(path));
}

TFile TFile::OpenAnyForReading(const TText& path) {
  detail::RefuseLongPath(path);
  return TFile(detail::OpenAnyHandleForReading(path));
}

}  // namespace quorvel
