#include "Mp2t.h"

#include <algorithm>

#include "Depacketize.h"

namespace quorvel::inspect {
namespace {

constexpr std::uint16_t kPatPid = 0, kNullPid = 0x1FFF;
constexpr std::size_t kMaxSectionBytes = 1024;  // 13818-1: a PAT's or PMT's at most

constexpr TTsStreamType kStreamTypes[] = {
    {0x01, "MPEG-1 video", true},
    {0x02, "MPEG-2 video", true},
    {0x03, "MPEG-1 audio", false, true},
    {0x04, "MPEG-2 audio", false, true},
    {0x06, "private data"},
    {0x0F, "AAC (ADTS)", false, true},
    {0x11, "AAC (LATM)", false, true},
    {0x15, "metadata"},
    {0x1B, "H.264", true, false, TVideoCodec::H264},
    {0x24, "H.265", true, false, TVideoCodec::H265},
    {0x81, "AC-3", false, true},
    {0x87, "E-AC-3", false, true},
};

// 13818-1 annex B's CRC-32 of a section, which is 0 over a section and its CRC.
std::uint32_t Crc32(TBytes bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const std::uint8_t b : bytes) {
    crc ^= static_cast<std::uint32_t>(b) << 24;
    for (int i = 0; i < 8; ++i) crc = crc & 0x80000000 ? crc << 1 ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

// A 33-bit time of a PES header: 4 bits of marker, then 3, 15 and 15 bits each followed by a marker bit.
std::int64_t PesTime(TByteReader& in) {
  const std::int64_t a = in.U8(), b = in.U16(), c = in.U16();
  return (a >> 1 & 7) << 30 | (b >> 1) << 15 | c >> 1;
}

}  // namespace

TFit ReadTsPayload(TBytes payload) {
  if (payload.empty() || payload.size() % kTsPacketBytes != 0) return TFit::No;
  for (std::size_t at = 0; at < payload.size(); at += kTsPacketBytes)
    if (payload[at] != 0x47) return TFit::No;
  return TFit::Fits;
}

TTsStreamType TsStreamType(std::uint8_t type) {
  for (const TTsStreamType& row : kStreamTypes)
    if (row.type == type) return row;
  return {type, "another stream type"};
}

TFit TTransportStream::Add(TBytes payload, double at, const TSink& video) {
  if (!firstAt_) firstAt_ = at;
  Tables(at);
  std::size_t whole = payload.size() / kTsPacketBytes;
  for (std::size_t i = 0; i < whole; ++i) Packet(payload.subspan(i * kTsPacketBytes, kTsPacketBytes), at, video);
  if (payload.size() % kTsPacketBytes != 0) {
    ++health_.syncByteErrors;  // a packet cut short: no sync byte where the next belongs
    return TFit::No;
  }
  return ReadTsPayload(payload);
}

void TTransportStream::Tables(double at) {
  // Each absence counted once, however long it lasts, from the first packet on.
  if (!patLate_ && at - lastPat_.value_or(*firstAt_) > kTsTableSeconds) {
    ++health_.patErrors;
    patLate_ = true;
  }
  for (TTsProgram& p : programs_)
    if (!p.pmtLate && p.lastPmt && at - *p.lastPmt > kTsTableSeconds) {
      ++health_.pmtErrors;
      p.pmtLate = true;
    }
}

void TTransportStream::Packet(TBytes packet, double at, const TSink& sink) {
  ++health_.packets;
  if (packet[0] != 0x47) {
    ++health_.syncByteErrors;
    goodSyncs_ = 0;
    if (++badSyncs_ >= 2 && inSync_) {
      ++health_.syncLosses;
      inSync_ = false;
    }
    return;
  }
  badSyncs_ = 0;
  if (!inSync_ && ++goodSyncs_ >= 5) inSync_ = true;
  TByteReader in(packet.subspan(1));
  const std::uint16_t head = in.U16();
  const std::uint8_t flags = in.U8();
  if (head & 0x8000) {
    ++health_.transportErrors;
    return;
  }
  const bool start = head & 0x4000;
  const auto pid = static_cast<std::uint16_t>(head & 0x1FFF);
  const int scrambling = flags >> 6, control = flags >> 4 & 3, counter = flags & 15;
  if (control == 0) return;  // reserved: a decoder discards it
  bool discontinuity = false;
  if (control & 2) {
    const std::size_t length = in.U8();
    if (length > 0) discontinuity = in.U8() & 0x80;
    if (length > 0) in.Skip(length - 1);
    if (!in.Ok()) return;
  }
  const bool payload = control & 1;
  if (pid == kPatPid && scrambling != 0) ++health_.patErrors;
  for (TTsProgram& p : programs_)
    if (pid == p.pmtPid && scrambling != 0) ++health_.pmtErrors;
  if (pid == kNullPid) return;
  const TContinuity continuity = Continuity(pid, counter, payload, discontinuity);
  if (!payload || continuity == TContinuity::Repeat) return;  // a repeat is the packet before, sent again
  const TBytes rest = in.Rest();
  if (const TTsStream* video = Video(); video && pid == video->pid) {
    if (continuity == TContinuity::Broken) pes_.broken = true;
    Pes(rest, start, sink);
    return;
  }
  if (scrambling == 0) Section(pid, rest, start, at);
}

TTransportStream::TContinuity TTransportStream::Continuity(std::uint16_t pid, int counter, bool payload,
                                                           bool discontinuity) {
  auto p = std::find_if(pids_.begin(), pids_.end(), [&](const TPid& k) { return k.pid == pid; });
  if (p == pids_.end()) {
    if (pids_.size() >= kMaxTsPids) return TContinuity::Next;  // beyond what is followed
    pids_.push_back({pid, payload ? counter : -1});
    return TContinuity::Next;
  }
  // 13818-1 2.4.3.3: the counter steps with each packet that has a payload; a packet
  // may come twice, once; the discontinuity indicator may start it anew.
  if (!payload) return TContinuity::Next;
  if (discontinuity || p->last < 0) {
    p->last = counter;
    p->repeated = false;
    return TContinuity::Next;
  }
  if (counter == p->last && !p->repeated) {
    p->repeated = true;
    return TContinuity::Repeat;
  }
  const bool next = counter == ((p->last + 1) & 15);
  p->last = counter;
  p->repeated = false;
  if (next) return TContinuity::Next;
  ++health_.continuityErrors;
  auto count = std::find_if(health_.continuityByPid.begin(), health_.continuityByPid.end(),
                            [&](const TTsHealth::TPidCount& c) { return c.pid == pid; });
  if (count == health_.continuityByPid.end()) count = health_.continuityByPid.insert(count, {pid, 0});
  ++count->errors;
  return TContinuity::Broken;
}

void TTransportStream::Section(std::uint16_t pid, TBytes payload, bool start, double at) {
  const bool pat = pid == kPatPid;
  const auto program = std::find_if(programs_.begin(), programs_.end(), [&](const TTsProgram& p) { return p.pmtPid == pid; });
  if (!pat && program == programs_.end()) return;  // no table this reads
  // A section may run on into the next packets of its PID: gathered here, bounded.
  auto gathering = std::find_if(sections_.begin(), sections_.end(), [&](const TSection& s) { return s.pid == pid; });
  if (gathering == sections_.end()) gathering = sections_.insert(sections_.end(), TSection{pid, {}});
  std::vector<std::uint8_t>& bytes = gathering->bytes;
  if (start) {
    TByteReader in(payload);
    in.Skip(in.U8());  // the pointer field: the end of a section before this one
    bytes.assign(in.Rest().begin(), in.Rest().end());
  } else if (!bytes.empty()) {
    bytes.insert(bytes.end(), payload.begin(), payload.end());
  }
  if (bytes.size() < 3) return;
  const std::size_t length = 3 + ((bytes[1] & 0x0F) << 8 | bytes[2]);
  if (length > kMaxSectionBytes) {
    bytes.clear();
    return;
  }
  if (bytes.size() < length) return;
  const TBytes section = TBytes(bytes).first(length);
  if (Crc32(section) == 0) {
    if (pat && section[0] != 0x00) ++health_.patErrors;  // PID 0 carries the PAT alone
    else if (pat) Pat(section, at);
    else if (section[0] == 0x02) Pmt(*program, section, at);
  }
  bytes.clear();
}

void TTransportStream::Pat(TBytes section, double at) {
  if (section.size() < 12) return;  // its header and CRC
  lastPat_ = at;
  patLate_ = false;
  TByteReader in(section.first(section.size() - 4).subspan(8));  // after its header, before its CRC
  std::vector<TTsProgram> programs;
  while (in.Left() >= 4 && programs.size() < kMaxTsPrograms) {
    const std::uint16_t number = in.U16(), pid = in.U16() & 0x1FFF;
    if (number == 0) continue;  // the network's PID
    const auto known = std::find_if(programs_.begin(), programs_.end(),
                                    [&](const TTsProgram& p) { return p.number == number && p.pmtPid == pid; });
    programs.push_back(known != programs_.end() ? *known : TTsProgram{number, pid, {}, false, at, false});
  }
  programs_ = std::move(programs);
  // Only the tables of the programs it lists are gathered: a PAT that keeps changing
  // grows nothing.
  std::erase_if(sections_, [&](const TSection& s) {
    return s.pid != kPatPid && std::none_of(programs_.begin(), programs_.end(), [&](const TTsProgram& p) { return p.pmtPid == s.pid; });
  });
  FindStreams();
}

void TTransportStream::FindStreams() {
  const auto pid = [&] { return Video() ? std::optional(Video()->pid) : std::nullopt; };
  const std::optional<std::uint16_t> before = pid();
  video_ = audio_ = std::nullopt;
  const auto found = [&] {
    if (pid() != before) pes_ = TPes();  // a PES begun on a PID that is no longer the video's is none of it
  };
  if (programs_.empty()) return found();
  const std::vector<TTsStream>& streams = programs_.front().streams;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const TTsStreamType type = TsStreamType(streams[i].type);
    if (type.video && !video_) video_ = i;
    if (type.audio && !audio_) audio_ = i;
  }
  found();
}

void TTransportStream::Pmt(TTsProgram& program, TBytes section, double at) {
  if (section.size() < 16) return;  // its header and CRC
  program.lastPmt = at;
  program.pmtLate = false;
  TByteReader in(section.first(section.size() - 4).subspan(3));
  if (in.U16() != program.number) return;  // another program's, on the same PID
  in.Skip(5);                              // version, section numbers, the PCR's PID
  in.Skip(in.U16() & 0x0FFF);              // the program's descriptors
  std::vector<TTsStream> streams;
  while (in.Left() >= 5 && in.Ok()) {
    const std::uint8_t type = in.U8();
    const std::uint16_t pid = in.U16() & 0x1FFF;
    in.Skip(in.U16() & 0x0FFF);
    if (in.Ok() && streams.size() < kMaxTsStreams) streams.push_back({pid, type});
  }
  program.streams = std::move(streams);
  program.described = true;
  FindStreams();
}

void TTransportStream::Pes(TBytes payload, bool start, const TSink& sink) {
  if (start) {
    EndPes(sink);
    TByteReader in(payload);
    if (in.U8() != 0 || in.U8() != 0 || in.U8() != 1) return;  // no PES: nothing gathered until the next
    in.Skip(4);                                                // its stream_id, length and first flags
    const int times = in.U8() >> 6;
    TByteReader fields(in.Bytes(in.U8()));
    if (!in.Ok()) return;
    std::optional<std::int64_t> pts, dts;
    if (times & 2) pts = PesTime(fields);
    if (times == 3) dts = PesTime(fields);
    pes_.time = fields.Ok() ? (dts ? dts : pts) : std::nullopt;
    pes_.gathering = static_cast<bool>(sink);
    pes_.broken = false;
    payload = in.Rest();
  }
  if (!pes_.gathering || pes_.broken) return;
  if (pes_.bytes.size() + payload.size() > kMaxAccessUnitBytes || !pes_.bytes.Append(payload)) pes_.broken = true;
}

void TTransportStream::EndPes(const TSink& sink) {
  if (pes_.gathering && !pes_.broken && !pes_.bytes.empty() && sink)
    if (const TTsStream* video = Video()) sink({*video, pes_.time, pes_.bytes.View()});
  pes_.bytes.Clear();
  pes_.gathering = false;
}

TTsPicture ReadTsPicture(const TTsStreamType& type, TBytes pes) {
  TTsPicture picture;
  if (type.codec) {
    const TVideoCodec codec = *type.codec;
    ForEachAnnexBUnit(codec, pes, [&](const TNalUnit& unit) {
      const TNalKind kind = KindOf(codec, unit.type);
      if (kind == TNalKind::KeyFrame) picture.key = true;
      if (kind == TNalKind::SequenceParameterSet && !picture.size) picture.size = PictureSize(codec, unit.bytes);
    });
    return picture;
  }
  if (type.type != 0x01 && type.type != 0x02) return picture;
  // MPEG-1 and MPEG-2 video: a sequence header (00 00 01 B3) begins where a receiver can
  // start, and gives the size in 12 bits each.
  for (std::size_t i = 0; i + 7 <= pes.size(); ++i) {
    if (pes[i] != 0 || pes[i + 1] != 0 || pes[i + 2] != 1 || pes[i + 3] != 0xB3) continue;
    const int width = pes[i + 4] << 4 | pes[i + 5] >> 4, height = (pes[i + 5] & 0x0F) << 8 | pes[i + 6];
    picture.key = true;
    if (width && height) picture.size = TPictureSize{width, height};
    break;
  }
  return picture;
}

TTsKeyFrames::TTsKeyFrames(TSink sink)
    : sink_(std::move(sink)), video_([this](const TTsAccessUnit& unit) {
        const TTsStreamType type = TsStreamType(unit.stream.type);
        if (type.codec && ReadTsPicture(type, unit.bytes).key) sink_(timestamp_, unit.bytes);
      }) {}

void TTsKeyFrames::Add(std::uint16_t sequence, std::uint32_t timestamp, bool, TBytes payload) {
  if (next_ && sequence != *next_) stream_.Lost();
  next_ = static_cast<std::uint16_t>(sequence + 1);
  timestamp_ = timestamp;
  stream_.Add(payload, 0, video_);
}

std::optional<TVideoCodec> TTsKeyFrames::Carried() const {
  const TTsStream* video = stream_.Video();
  return video ? TsStreamType(video->type).codec : std::nullopt;
}

std::unique_ptr<TKeyFrameRebuilder> TsKeyFrames(TVideoCodec, TKeyFrameRebuilder::TSink sink, const TParameterSets&,
                                                const TParameterSets&, const TParameterSets&) {
  return std::make_unique<TTsKeyFrames>(std::move(sink));
}

}  // namespace quorvel::inspect
