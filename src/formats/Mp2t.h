#pragma once

// MPEG-2 transport streams over RTP (RFC 2250): each payload's 188-byte packets, the
// programs and their elementary streams from the PAT and the PMTs (ISO/IEC 13818-1),
// the first program's video gathered into its PES packets, each an access unit, and
// the transport's health as ETSI TR 101 290's first-priority indicators count it. Every
// packet is read in place, never past its end; what a stream can make this keep (its
// programs, streams and PIDs) is bounded, and a PES by kMaxAccessUnitBytes and the
// process's budget of key-frame bytes.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Audio.h"
#include "Format.h"
#include "Nal.h"
#include "packet/ByteBudget.h"
#include "packet/ByteReader.h"

namespace quorvel::inspect {

inline constexpr std::size_t kTsPacketBytes = 188;
inline constexpr int kMp2tPayloadType = 33;  // RFC 3551's MP2T
// What one stream keeps: programs, each program's elementary streams, and the PIDs
// whose continuity is followed. A stream with more has the rest passed over, counted.
inline constexpr std::size_t kMaxTsPrograms = 8, kMaxTsStreams = 16, kMaxTsPids = 64;
// TR 101 290 1.3 and 1.5: the PAT and each PMT at least this often.
inline constexpr double kTsTableSeconds = 0.5;

// Fits for a payload of whole transport packets, each beginning with its sync byte.
TFit ReadTsPayload(TBytes payload);

// What a PMT's stream_type says (ISO/IEC 13818-1 table 2-34 and its amendments).
struct TTsStreamType {
  std::uint8_t type = 0;
  std::string_view text;
  bool video = false, audio = false;
  std::optional<TVideoCodec> codec = std::nullopt;  // a video whose units this program reads and decodes
};
// The row of a stream_type; one that says "stream type 0xNN" for one of none here.
TTsStreamType TsStreamType(std::uint8_t type);

struct TTsStream {
  std::uint16_t pid = 0;
  std::uint8_t type = 0;
};
struct TTsProgram {
  std::uint16_t number = 0, pmtPid = 0;
  std::vector<TTsStream> streams;  // from its PMT, once one has come
  bool described = false;
  std::optional<double> lastPmt;
  bool pmtLate = false;
};

// ETSI TR 101 290's first-priority indicators, and the transport error indicator, as
// counts that only rise.
struct TTsHealth {
  std::int64_t packets = 0;
  std::int64_t syncLosses = 0;        // 1.1: two sync bytes wrong in a row after five right
  std::int64_t syncByteErrors = 0;    // 1.2: a packet whose first byte is not 0x47
  std::int64_t patErrors = 0;         // 1.3: no PAT for 0.5 s, another table on PID 0, or a PAT scrambled
  std::int64_t continuityErrors = 0;  // 1.4: a packet out of order, lost or sent three times
  std::int64_t pmtErrors = 0;         // 1.5: no PMT of a program for 0.5 s, or one scrambled
  std::int64_t transportErrors = 0;   // 2.1: packets whose transport_error_indicator is set
  // 1.4 by PID, of the first kMaxTsPids PIDs.
  struct TPidCount {
    std::uint16_t pid = 0;
    std::int64_t errors = 0;
  };
  std::vector<TPidCount> continuityByPid;
};

// A PES packet of the first program's video, whole: its stream, the time it is
// decoded at (DTS, else PTS), and its bytes after the PES header.
struct TTsAccessUnit {
  const TTsStream& stream;
  std::optional<std::int64_t> decodeTime;
  TBytes bytes;
};

class TTransportStream {
 public:
  using TSink = std::function<void(const TTsAccessUnit&)>;
  // One payload's packets, arrived at this many seconds after the start; video: given
  // each PES of the first program's video as it ends; none, nothing is gathered.
  TFit Add(TBytes payload, double at, const TSink& video = {});
  // Packets were lost between the payload before and the next: the PES they broke is
  // never handed on.
  void Lost() { pes_.broken = true; }

  const TTsHealth& Health() const { return health_; }
  const std::vector<TTsProgram>& Programs() const { return programs_; }
  bool HasPat() const { return lastPat_.has_value(); }
  // The first program's first video and first audio; nullptr before its PMT.
  const TTsStream* Video() const { return video_ ? &programs_.front().streams[*video_] : nullptr; }
  const TTsStream* Audio() const { return audio_ ? &programs_.front().streams[*audio_] : nullptr; }

 private:
  enum class TContinuity { Next, Repeat, Broken };
  struct TPid {
    std::uint16_t pid = 0;
    int last = -1;  // the continuity counter of its last packet with a payload
    bool repeated = false;
  };
  void Packet(TBytes packet, double at, const TSink& video);
  TContinuity Continuity(std::uint16_t pid, int counter, bool payload, bool discontinuity);
  void Tables(double at);
  void Section(std::uint16_t pid, TBytes payload, bool start, double at);
  void Pat(TBytes section, double at);
  void Pmt(TTsProgram& program, TBytes section, double at);
  void Pes(TBytes payload, bool start, const TSink& video);
  void EndPes(const TSink& video);
  void FindStreams();

  TTsHealth health_;
  std::vector<TTsProgram> programs_;
  // Of the first program's streams, found again whenever they change.
  std::optional<std::size_t> video_, audio_;
  std::optional<double> lastPat_, firstAt_;
  bool patLate_ = false;
  std::vector<TPid> pids_;
  // A PAT's or PMT's section being gathered, by its PID: one each, each within kMaxSectionBytes.
  struct TSection {
    std::uint16_t pid = 0;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<TSection> sections_;
  int goodSyncs_ = 0, badSyncs_ = 0;
  bool inSync_ = false;
  // The video's PES being gathered. A copy of the stream has none of it, as a receiver
  // that joined then.
  struct TPes {
    TBudgetedBytes bytes;
    std::optional<std::int64_t> time;
    bool gathering = false, broken = false;
    TPes() = default;
    TPes(const TPes&) {}
    TPes& operator=(const TPes&) {
      *this = TPes();
      return *this;
    }
    TPes(TPes&&) = default;
    TPes& operator=(TPes&&) = default;
  } pes_;
};

// The key frames of the first program's H.264 or H.265 video, each PES whose units
// include a key frame's, handed on whole (Annex B); a PES a packet missing broke is
// never handed on.
class TTsKeyFrames final : public TKeyFrameRebuilder {
 public:
  explicit TTsKeyFrames(TSink sink);
  void Add(std::uint16_t sequence, std::uint32_t timestamp, bool marker, TBytes payload) override;
  std::optional<TVideoCodec> Carried() const override;

 private:
  TSink sink_;
  TTransportStream stream_;
  TTransportStream::TSink video_;
  std::optional<std::uint16_t> next_;
  std::uint32_t timestamp_ = 0;
};

// What a PES of a video says of itself: whether it holds a key frame, and the picture
// size where it carries its sequence's parameters.
struct TTsPicture {
  bool key = false;
  std::optional<TPictureSize> size = std::nullopt;
};
TTsPicture ReadTsPicture(const TTsStreamType& type, TBytes pes);

std::unique_ptr<TKeyFrameRebuilder> TsKeyFrames(TVideoCodec codec, TKeyFrameRebuilder::TSink sink,
                                                const TParameterSets& vps, const TParameterSets& sps,
                                                const TParameterSets& pps);

}  // namespace quorvel::inspect
