#pragma once

// The page's files (HTML, style, script, icon), built into the program from
// src/watch/page/: nothing the page needs is fetched from elsewhere.

#include <span>
#include <string_view>

namespace quorvel::watch {

struct TAsset {
  std::string_view name;  // its file name: "index.html"
  std::string_view bytes;
};
std::span<const TAsset> PageAssets();

}  // namespace quorvel::watch
