// A build without libpcap: every capture says so.

#include "Capture.h"

namespace quorvel::capture {

// Empty but defined, since unique_ptr cannot delete an incomplete type.
struct TPcap::TImpl {};

bool CanCapture() { return false; }

TPcap::TPcap(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}
TPcap::TPcap(TPcap&&) noexcept = default;
TPcap& TPcap::operator=(TPcap&&) noexcept = default;
TPcap::~TPcap() = default;

// Both factories throw and the constructor is private, so no TPcap ever exists here; the members
// below only let callers link.
TPcap TPcap::OpenFile(const std::string&) { throw ECaptureError(kCannotCapture); }
TPcap TPcap::OpenLive(const std::string&, const std::function<std::string(int)>&) { throw ECaptureError(kCannotCapture); }
bool TPcap::Live() const { return false; }
int TPcap::LinkType() const { return 0; }
void TPcap::Next(int, std::size_t, const TFrameSink&) {}
bool TPcap::Ended() const { return true; }
const std::optional<std::string>& TPcap::Error() const {
  // Static, because the caller gets a reference to it.
  static const std::optional<std::string> none;
  return none;
}
std::uint64_t TPcap::Dropped() const { return 0; }

}  // namespace quorvel::capture
