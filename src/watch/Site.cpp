/*
 * Hands the latest board from the thread that publishes it to the one that answers requests, and
 * turns a request path into a response. Each published board is immutable and swapped in whole, so
 * a request works on one consistent board while newer ones arrive. Paths are tried in turn, from
 * fixed files to per-port ones, and what matches nothing gets a 404.
 */
#include "Site.h"

#include "Assets.h"
#include "Render.h"
#include "forms/Forms.h"

namespace quorvel::watch {

void TBoardSlot::Publish(TBoard board) {
  // Allocated before the lock is taken, and declared before it, so that it is also destroyed after
  // the lock is released.
  auto made = std::make_shared<const TBoard>(std::move(board));
  const std::lock_guard lock(mutex_);
  board_.swap(made);
}  // the old board is freed here, after the lock: by whichever thread held it last

std::shared_ptr<const TBoard> TBoardSlot::Latest() const {
  const std::lock_guard lock(mutex_);
  return board_;
}

void TBoardSlot::NoteLooking() { looked_ = std::chrono::steady_clock::now().time_since_epoch().count(); }

bool TBoardSlot::Looking() const {
  // Loaded once, so that the test for 0 and the subtraction see the same value. A look 9 s ago
  // counts, one exactly 10 s ago does not.
  const auto looked = looked_.load();
  return looked != 0 && std::chrono::steady_clock::now() -
                                std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(looked)) <
                            kLookingFor;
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

constexpr std::string_view kSdpPrefix = "/sdp/", kSdpSuffix = ".sdp", kFormPrefix = "/form/";

// The pointer is into the board and lives no longer than it. Ports without a name are skipped, so
// "/sdp/.sdp" finds nothing.
const TPortState* Named(const TBoard& board, std::string_view name) {
  for (const TPortState& port : board.ports)
    if (!port.name.empty() && port.name == name) return &port;
  return nullptr;
}

// The port of PREFIX + NAME + SUFFIX, the name percent-decoded; nullptr for any other path.
const TPortState* NamedFile(const TBoard& board, std::string_view path, std::string_view prefix, std::string_view suffix) {
  if (!path.starts_with(prefix)) return nullptr;
  // Decoded before the suffix is cut off: "/sdp/a%20b.sdp" gives "a b.sdp", then the name "a b".
  const std::string file = http::PercentDecoded(path.substr(prefix.size()));
  if (!file.ends_with(suffix)) return nullptr;
  return Named(board, std::string_view(file).substr(0, file.size() - suffix.size()));
}

}  // namespace

http::TResponse Serve(const TBoard& board, std::string_view path) {
  for (const TPageFile& file : kPageFiles)
    if (path == file.path) return {200, std::string(file.type), std::string(Asset(file.asset))};
  if (path == "/api/streams") return {200, "application/json", BoardJson(board)};
  if (path == "/metrics") return {200, "text/plain; version=0.0.4; charset=utf-8", BoardMetrics(board)};
  if (const TPortState* port = NamedFile(board, path, kSdpPrefix, kSdpSuffix)) return {200, "application/sdp", port->sdp};
  if (const TPortState* port = NamedFile(board, path, kPicturePrefix, kPictureSuffix); port && port->picture)
    return {200, "image/jpeg", *port->picture};
  // /form/NAME/RECEIVER: what learn --for RECEIVER prints for the stream.
  if (path.starts_with(kFormPrefix)) {
    const std::string_view rest = path.substr(kFormPrefix.size());
    // Split at the last slash, so a name may itself hold one; the receiver is compared as it came,
    // undecoded.
    const std::size_t slash = rest.rfind('/');
    if (slash != std::string_view::npos)
      if (const TPortState* port = Named(board, http::PercentDecoded(rest.substr(0, slash))))
        for (std::size_t i = 0; i < port->forms.size(); ++i)
          if (inspect::ReceiverName(inspect::kReceivers[i]) == rest.substr(slash + 1))
            return {200, "text/plain; charset=utf-8", port->forms[i]};
  }
  return {404, "text/plain; charset=utf-8", "not found\n"};
}

http::TResponse Serve(TBoardSlot& slot, std::string_view path) {
  // A request for /metrics does not count as a look, so a scraper alone keeps no pictures being
  // made.
  if (path == "/api/streams" || path.starts_with(kPicturePrefix)) slot.NoteLooking();
  // The temporary pointer keeps this board alive until the response is built, even if Publish
  // replaces it meanwhile.
  return Serve(*slot.Latest(), path);
}

}  // namespace quorvel::watch
