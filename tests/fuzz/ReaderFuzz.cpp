// For any bytes, the settings reader delivers what a second, plainly written
// formulation of the reading rules gives.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stream/FileSystem.h"
#include "stream/LineTextFile.h"

namespace {

using quorvel::TText;

// Value k runs from its start to the first LF, Ctrl-Z or CR LF; every CR inside it is
// a lone CR and dropped; the next value starts after that terminator.
std::vector<TText> Expected(const std::string& b) {
  std::vector<TText> values;
  std::size_t start = 0;
  for (int k = 0; k < 5; ++k) {
    std::size_t end = start, skip = 0;
    for (; end < b.size(); ++end) {
      if (b[end] == '\n' || b[end] == '\x1a') { skip = 1; break; }
      if (b[end] == '\r' && end + 1 < b.size() && b[end + 1] == '\n') { skip = 2; break; }
    }
    std::string value;
    for (std::size_t i = start; i < end && i < b.size(); ++i)
      if (b[i] != '\r') value.push_back(b[i]);
    values.push_back(quorvel::FromAnsi(value));
    start = end + skip;
  }
  return values;
}

const std::string& FuzzFile() {
  static const std::string path = [] {
    const char* dir = std::getenv("QUORVEL_FUZZ_DIR");
    return std::string(dir ? dir : "/tmp") + "/quorvel-fuzz-" + std::to_string(getpid());
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  FILE* f = std::fopen(FuzzFile().c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  std::vector<TText> got;
  {
    const TText path(FuzzFile().begin(), FuzzFile().end());
    quorvel::TLineTextReader reader(path);
    for (int k = 0; k < 5; ++k) got.push_back(reader.ReadValue());
    reader.Close();
  }
  if (got != Expected(bytes)) std::abort();
  return 0;
}
