#pragma once

// Whether a stream's picture lives: successive decoded pictures compared, as ffmpeg's
// freezedetect and blackdetect compare frames. A camera whose sensor or capture card
// hangs keeps sending a held picture, the same each time; a covered lens or a dead
// infrared lamp, a dark one. Sensor noise keeps a real still scene apart from a held
// buffer; a synthetic picture that never changes reads as frozen.

#include <cstdint>
#include <optional>
#include <vector>

#include "Decoder.h"

namespace quorvel::decode {

// Pictures are compared scaled to at most this wide and tall: enough for a scene's
// change, and little to scale and keep.
inline constexpr int kJudgedWidth = 320;

struct THealthRules {
  double freeze = 10;     // seconds over which every picture matches the one before
  double noise = 0.001;   // mean luma difference of full scale below which two match (-60 dB)
  double black = 10;      // seconds over which every picture is dark
  double darkLuma = 0.10;    // of full scale: a pixel below it is dark
  double darkShare = 0.98;   // of the pixels: a picture with more dark is dark
};

// -60 dB of full scale as the share 0.001: freezedetect's own unit.
double FromDecibels(double decibels);

// A picture's luma (BT.601, full range), as compared: the decoded picture, already
// scaled down.
struct TLuma {
  int width = 0, height = 0;
  std::vector<std::uint8_t> y;
};
TLuma LumaOf(const TPicture& picture);
// The mean absolute difference of two pictures' luma, of full scale; nullopt for two
// sizes, which never match.
std::optional<double> MeanDifference(const TLuma& a, const TLuma& b);
// The share of the pixels darker than darkLuma of full scale.
double DarkShare(const TLuma& luma, double darkLuma);

class TPictureHealth {
 public:
  explicit TPictureHealth(THealthRules rules) : rules_(rules) {}

  enum class TTurn { Frozen, Moving, Black, Lit };
  struct TChange {
    TTurn turn;
    double since = 0;  // when the run of matching (or dark) pictures began
    int pictures = 0;  // in it
  };
  // A new picture of the stream, decoded at seconds; what it changes, at most one of
  // each kind.
  std::vector<TChange> Look(const TPicture& picture, double at);
  // Another stream: nothing of the last one's pictures counts.
  void Reset();

  bool Frozen() const { return frozen_; }
  bool Black() const { return black_; }
  // Whether a picture has been judged at all; when the last came.
  bool Judged() const { return pictures_ > 0; }
  double LastAt() const { return lastAt_; }
  double FrozenSince() const { return sameSince_; }
  double BlackSince() const { return darkSince_; }
  int Matched() const { return same_; }

 private:
  THealthRules rules_;
  TLuma last_;
  double lastAt_ = 0;
  std::int64_t pictures_ = 0;
  // The run of pictures each the same as the one before, and of dark ones: when it
  // began, and how many are in it; none when sameSince_ or darkSince_ is below 0.
  double sameSince_ = -1, darkSince_ = -1;
  int same_ = 0, dark_ = 0;
  bool frozen_ = false, black_ = false;
};

}  // namespace quorvel::decode
