/*
 * Turns successive decoded pictures into the moments when a stream freezes, moves again, goes dark
 * or lights up. Each picture is reduced to luma, compared with the luma kept from the one before,
 * and measured for its share of dark pixels. The matching run and the dark run are kept apart, so
 * one picture can change both. Runs are measured by subtracting times, so pictures have to come in
 * the order of their times.
 */
#include "PictureHealth.h"

#include <cmath>
#include <cstdlib>

namespace quorvel::decode {
namespace {

// Pictures are judged when watch next looks, a tick after they are made: a run of them
// that spans the rule's seconds within that is long enough.
constexpr double kLate = 0.1;

}  // namespace

double FromDecibels(double decibels) { return std::pow(10.0, decibels / 20.0); }

TLuma LumaOf(const TPicture& picture) {
  TLuma luma{picture.width, picture.height, {}};
  const std::size_t pixels = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  // A buffer too short for its stated size gives an empty luma, which matches no picture and
  // counts as not dark.
  if (picture.rgb.size() < pixels * 3) return {};
  luma.y.resize(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = &picture.rgb[i * 3];
    // BT.601's weights in sixteenths of 256: 77, 150, 29.
    luma.y[i] = static_cast<std::uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
  }
  return luma;
}

std::optional<double> MeanDifference(const TLuma& a, const TLuma& b) {
  if (a.width != b.width || a.height != b.height || a.y.empty() || a.y.size() != b.y.size()) return std::nullopt;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < a.y.size(); ++i) sum += static_cast<std::uint64_t>(std::abs(a.y[i] - b.y[i]));
  return static_cast<double>(sum) / (255.0 * static_cast<double>(a.y.size()));
}

double DarkShare(const TLuma& luma, double darkLuma) {
  if (luma.y.empty()) return 0;
  // At 0.10 the limit is 25.5: a pixel of 25 is dark, one of 26 is not.
  const double below = darkLuma * 255.0;
  std::size_t dark = 0;
  for (const std::uint8_t y : luma.y) dark += y < below;
  return static_cast<double>(dark) / static_cast<double>(luma.y.size());
}

std::vector<TPictureHealth::TChange> TPictureHealth::Look(const TPicture& picture, double at) {
  std::vector<TChange> changes;
  TLuma luma = LumaOf(picture);
  const std::optional<double> difference = pictures_ > 0 ? MeanDifference(last_, luma) : std::nullopt;
  if (difference && *difference < rules_.noise) {
    // The run began with the picture this one repeats.
    if (sameSince_ < 0) {
      // Matching pictures at 3 and 4 seconds make a run of two that began at 3.
      sameSince_ = lastAt_;
      same_ = 1;
    }
    ++same_;
    if (!frozen_ && at - sameSince_ + kLate >= rules_.freeze) {
      frozen_ = true;
      changes.push_back({TTurn::Frozen, sameSince_, same_});
    }
  } else if (pictures_ > 0) {
    if (frozen_) changes.push_back({TTurn::Moving, at, 1});
    frozen_ = false;
    sameSince_ = -1;
    same_ = 0;
  }
  if (DarkShare(luma, rules_.darkLuma) >= rules_.darkShare) {
    if (darkSince_ < 0) darkSince_ = at;
    ++dark_;
    if (!black_ && at - darkSince_ + kLate >= rules_.black) {
      black_ = true;
      changes.push_back({TTurn::Black, darkSince_, dark_});
    }
  } else {
    if (black_) changes.push_back({TTurn::Lit, at, 1});
    black_ = false;
    darkSince_ = -1;
    dark_ = 0;
  }
  // Moved only here, because the dark test above still reads it.
  last_ = std::move(luma);
  lastAt_ = at;
  ++pictures_;
  return changes;
}

// The rules stay; the next picture has none before it to match.
void TPictureHealth::Reset() { *this = TPictureHealth(rules_); }

}  // namespace quorvel::decode
