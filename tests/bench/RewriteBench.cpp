// What a durable rewrite of a description costs against the rename alone, as watch did
// before: N of each in turn in one directory, the mean of each and their ratio, in one
// run. Not a test: nothing passes or fails on a figure.
//   rewrite_bench DIRECTORY [N (200)]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "stream/FileSystem.h"
#include "stream/LineTextFile.h"
#include "stream/SessionDescription.h"
#include "stream/Utf8.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  if (argc < 2) {
    std::fprintf(stderr, "usage: rewrite_bench DIRECTORY [N]\n");
    return 2;
  }
  const TText directory = FromUtf8(argv[1], true);
  const int n = argc > 2 ? std::atoi(argv[2]) : 200;
  const TSdpLines lines = BuildSdpLines({u"192.168.1.10", u"cam", u"5004", u"96", TCodec::H265});
  const TText path = JoinPath(directory, u"cam.sdp");
  using TClock = std::chrono::steady_clock;
  const auto time = [&](auto&& rewrite) {
    const auto start = TClock::now();
    for (int i = 0; i < n; ++i) rewrite();
    return std::chrono::duration<double, std::micro>(TClock::now() - start).count() / n;
  };
  const double renamed = time([&] {
    const TText temporary = path + u".tmp";
    WriteLineTextFile(temporary, lines);
    PutInPlace(temporary, path);
  });
  const double durable = time([&] { ReplaceLineTextFile(path, lines); });
  std::printf("%d rewrites each in %s\n", n, argv[1]);
  std::printf("written and renamed:                     %9.1f us a rewrite\n", renamed);
  std::printf("unforeseeable name, fsync, rename, fsync: %9.1f us a rewrite (x%.1f)\n", durable, durable / renamed);
  return 0;
}
