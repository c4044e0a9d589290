#include "Site.h"

#include "Assets.h"
#include "Render.h"

namespace quorvel::watch {

void TBoardSlot::Publish(TBoard board) {
  auto made = std::make_shared<const TBoard>(std::move(board));
  const std::lock_guard lock(mutex_);
  board_.swap(made);
}  // the old board is freed here, after the lock: by whichever thread held it last

std::shared_ptr<const TBoard> TBoardSlot::Latest() const {
  const std::lock_guard lock(mutex_);
  return board_;
}

namespace {

// The page's files by path, with their types.
struct TPageFile {
  std::string_view path, asset, type;
};
constexpr TPageFile kPageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/page.css", "page.css", "text/css; charset=utf-8"},
    {"/page.js", "page.js", "text/javascript; charset=utf-8"},
    {"/favicon.svg", "favicon.svg", "image/svg+xml"},
};

std::string_view Asset(std::string_view name) {
  for (const TAsset& asset : PageAssets())
    if (asset.name == name) return asset.bytes;
  return {};
}

constexpr std::string_view kSdpPrefix = "/sdp/", kSdpSuffix = ".sdp";

}  // namespace

http::TResponse Serve(const TBoard& board, std::string_view path) {
  for (const TPageFile& file : kPageFiles)
    if (path == file.path) return {200, std::string(file.type), std::string(Asset(file.asset))};
  if (path == "/api/streams") return {200, "application/json", BoardJson(board)};
  if (path == "/metrics") return {200, "text/plain; version=0.0.4; charset=utf-8", BoardMetrics(board)};
  if (path.starts_with(kSdpPrefix)) {
    const std::string file = http::PercentDecoded(path.substr(kSdpPrefix.size()));
    if (file.ends_with(kSdpSuffix)) {
      const std::string_view name = std::string_view(file).substr(0, file.size() - kSdpSuffix.size());
      for (const TPortState& port : board.ports)
        if (!port.name.empty() && port.name == name) return {200, "application/sdp", port.sdp};
    }
  }
  return {404, "text/plain; charset=utf-8", "not found\n"};
}

}  // namespace quorvel::watch
