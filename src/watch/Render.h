#pragma once

// The board rendered for those who read it: JSON for the page and for scripts (each
// figure under check --json's name), and the Prometheus text format for a scraper.

#include <string>
#include <string_view>

#include "Board.h"

namespace quorvel::watch {

std::string BoardJson(const TBoard& board);
// Where the page finds a stream's picture: /thumb/NAME.jpg, the name percent-encoded.
inline constexpr std::string_view kPicturePrefix = "/thumb/", kPictureSuffix = ".jpg";
std::string PictureUrl(std::string_view name);
// Version 0.0.4 of the text format; series labelled by port alone, so that a camera
// that restarts with a new SSRC or sender port makes no new series.
std::string BoardMetrics(const TBoard& board);

}  // namespace quorvel::watch
