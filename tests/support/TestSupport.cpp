#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace quorvel::test {

TText ToText(const fs::path& path) { return path.u16string(); }
fs::path ToPath(TTextView text) { return fs::path(TText(text)); }

std::string Printable(TTextView text) {
  std::string out;
  for (char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

namespace {

fs::path TempRoot() {
  // Under Wine the Linux /tmp, so host commands can name the same files.
  if (RunningUnderWine()) return fs::path(L"Z:\\tmp");
  return fs::temp_directory_path();
}

}  // namespace

TTempDir::TTempDir() {
  static std::atomic<int> counter{0};
  std::random_device random;
  std::ostringstream name;
  name << "quorvel-test-" << std::hex << random() << '-' << counter++;
  path_ = TempRoot() / name.str();
  fs::create_directories(path_);
}

TTempDir::~TTempDir() {
  // The host removes what Wine cannot see, such as a dangling link (Wine's
  // remove_all would loop on it), after giving back any permission a test took away.
  const std::string host = "'" + HostPath(path_) + "'";
  if (RunHost("chmod -R u+rwx " + host + " 2>/dev/null; rm -rf " + host) == 0) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

TCurrentDirectory::TCurrentDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
TCurrentDirectory::~TCurrentDirectory() {
  std::error_code ignored;
  fs::current_path(old_, ignored);
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

bool HostIsRoot() {
  const auto status = RunHost("test $(id -u) -eq 0");
  return status && *status == 0;
}

}  // namespace quorvel::test
