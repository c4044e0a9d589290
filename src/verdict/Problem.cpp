/*
 * Turns a problem's kind and figures into a stable identifier and into a sentence with its fix,
 * and a verdict into its words. The checks fill in a TProblem and Words picks the text by kind,
 * then by who is speaking and by the flags set. Nothing here verifies that the fields a kind needs
 * were filled: one left at its default is printed as 0 or as nothing. There is no state beyond
 * constant tables, so calls can come in any order.
 */
#include "Problem.h"

#include "StreamCheck.h"

namespace quorvel::inspect {
namespace {

// Programs that read the JSON match on these strings, so an existing one must not change. They
// cannot be derived from the enumerators: NotVideo is "not_h264_or_h265" and NeitherFormat is
// "unknown_format". A new kind needs a row here as well as a case in Words; the compiler does not
// notice a row left out.
constexpr std::pair<TProblemKind, std::string_view> kKindNames[] = {
    {TProblemKind::NothingArrived, "nothing_arrived"},
    {TProblemKind::OnlyRtcp, "only_rtcp"},
    {TProblemKind::NotRtp, "not_rtp"},
    {TProblemKind::StreamsMixed, "streams_mixed"},
    {TProblemKind::PacketsLost, "packets_lost"},
    {TProblemKind::PayloadType, "payload_type"},
    {TProblemKind::CodecUnnamed, "codec_unnamed"},
    {TProblemKind::NotVideo, "not_h264_or_h265"},
    {TProblemKind::Profile, "profile_level"},
    {TProblemKind::Codec, "codec"},
    {TProblemKind::Interleaved, "interleaved"},
    {TProblemKind::SetsDiffer, "sets_differ"},
    {TProblemKind::SetsRenewed, "sets_renewed"},
    {TProblemKind::SetsMissing, "sets_missing"},
    {TProblemKind::SetsNotRepeated, "sets_not_repeated"},
    {TProblemKind::NoKeyFrame, "no_key_frame"},
    {TProblemKind::DecoderRefused, "decoder_refused"},
    {TProblemKind::DecoderRefusedSome, "decoder_refused_some"},
    {TProblemKind::PictureSize, "picture_size"},
    {TProblemKind::PictureTooLarge, "picture_too_large"},
    {TProblemKind::Flapping, "flapping"},
    {TProblemKind::Ended, "ended"},
    {TProblemKind::PictureFrozen, "picture_frozen"},
    {TProblemKind::PictureBlack, "picture_black"},
    {TProblemKind::NeitherFormat, "unknown_format"},
    {TProblemKind::AudioClock, "audio_clock"},
    {TProblemKind::AudioDiffers, "audio_differs"},
    {TProblemKind::AudioNotDecoded, "audio_not_decoded"},
    {TProblemKind::SourceNotAdmitted, "source_not_admitted"},
    {TProblemKind::FilterOtherGroup, "filter_other_group"},
    {TProblemKind::SourceUnnamed, "source_unnamed"},
    {TProblemKind::TransportTables, "transport_tables"},
    {TProblemKind::TransportDamaged, "transport_damaged"},
};

// A plain pointer, so it has to be made a std::string before it can be joined to a literal: two
// pointers cannot be added.
const char* const kRepeatSets = "make the sender repeat them in-band (x264: keyint; x265: repeat-headers=1)";

// One decimal below a tenth, none from there on: 0.034 gives "3.4 %" and 0.25 gives "25 %". The
// choice is made before rounding, so 0.0996 reads "10.0 %" while 0.1 reads "10 %".
std::string Percent(double fraction) { return Fixed(fraction * 100.0, fraction < 0.1 ? 1 : 0) + " %"; }

// What check says when its listen was too short to tell; watch, which listens on,
// never says it.
std::string ListenLonger(const TProblem& p) {
  // --seconds lengthens a live listen only; a recording has to be made again. A listen of 1.46 s
  // is shown as "1.5 s".
  return (p.recorded ? "capture longer: " : "listen longer (--seconds 10): ") + Seconds(p.seconds) +
         " is shorter than a sender's key-frame and parameter-set interval";
}

}  // namespace

std::string_view KindName(TProblemKind kind) {
  // A linear search, which is enough for a table this short. The view returned points at a string
  // literal and so stays valid for the whole run.
  for (const auto& [k, name] : kKindNames)
    if (k == kind) return name;
  // Reached only by a kind without a row; ProblemsJson would then write an empty "kind".
  return "";
}

// Builds the fragments several cases share, then returns from the case of the kind. The fragments
// are made for every kind, including those that carry no port or seconds, where they go unused.
// The switch has no default, which lets a compiler warn when an enumerator has no case.
TWords Words(const TProblem& p, TSaying saying) {
  const std::string port = std::to_string(p.port), within = " in " + Seconds(p.seconds);
  // With both flags false the words are check's, so a further TSaying would speak as check until
  // it is told apart here. A camera of 0 means the audio port has no paired video: port 5006 gives
  // "5006" alone, and with camera 5004 it gives "5004 --audio-port 5006".
  const bool learn = saying == TSaying::Learn, watch = saying == TSaying::Watch;
  // An audio port of a camera is learned with its video, or the pairing is lost.
  const std::string learnAudio = p.camera ? std::to_string(p.camera) + " --audio-port " + port : port;
  // Shared by the two cases in which no stream came: a live sender can be pointed at this machine,
  // while a recording can only be made elsewhere.
  const std::string sendHere = (p.recorded ? "capture where the stream goes to port " + port
                                           : "send the stream to this machine's port " + port) +
                               ", or write the file with --port for the port it is sent to";
  switch (p.kind) {
    case TProblemKind::NothingArrived: return {"nothing arrived on port " + port + within, sendHere};
    // CheckArrival gives this kind only when datagrams came, none of them started a stream and
    // none was foreign to RTP; a single foreign one makes it NotRtp instead.
    case TProblemKind::OnlyRtcp:
      return {"only RTCP arrived on port " + port + within + ": the control packets of a stream, no stream", sendHere};
    case TProblemKind::NotRtp: return {"no RTP packets arrived, only other datagrams", "send RTP to this port"};
    // The count includes the stream being judged: one other sender beside it makes 2. Only learn
    // can be told to pick a stream by payload type, so only its fix offers that.
    case TProblemKind::StreamsMixed:
      if (learn)
        return {std::to_string(p.count) + " streams arrive at once: " + p.names,
                "send one stream to each port, or with streams of different payload types, learn one with --payload-type"};
      return {std::to_string(p.count) + " streams arrive on port " + port + " at once: " + p.names +
                  ": a receiver mixes them into broken pictures",
              "send one stream to each port: stop the other senders or give each a port of its own"};
    // With 950 packets, no duplicates and 50 lost, CheckArrival expects 1000, and the text reads
    // "5.0 % of the packets were lost (50 of 1000)". That share is just enough to be severe. The
    // here flag is set when this machine dropped more than half of the lost packets, and only then
    // is the receive buffer the cure to name.
    case TProblemKind::PacketsLost:
      return {Percent(p.share) + " of the packets were lost (" + std::to_string(p.count) + " of " + std::to_string(p.of) +
                  ")" +
                  (p.severe ? ": a receiver shows broken pictures until each key frame" : ": a receiver shows some broken pictures"),
              p.here ? "raise net.core.rmem_max: this machine dropped them"
                     : "find where they are lost on the way (a link at its limit, Wi-Fi), or lower the sender's bit rate"};
    case TProblemKind::PayloadType:
      return {"packets carry payload type " + std::to_string(p.payloadType) + ", the file says " +
                  std::to_string(p.filePayloadType),
              "write the file with --payload-type " + std::to_string(p.payloadType)};
    // Both options are offered because the packets cannot settle it: naming one codec would be a
    // guess.
    case TProblemKind::CodecUnnamed:
      return {"the packets fit H.264 and H.265 alike and the file names neither",
              "write the file with --codec H264 or --codec H265, as the sender is set"};
    case TProblemKind::NotVideo:
      // Has to precede the general test below: StaticVideoType knows JPEG too, and would have the
      // text say only that it is neither H.264 nor H.265. A stream of this type gets here because
      // its payloads did not read as JPEG.
      if (p.payloadType == FormatOf(TVideoCodec::Jpeg).staticType)
        return {"payload type " + std::to_string(p.payloadType) +
                    " is Motion JPEG (RFC 2435), but its payloads do not read as it: no baseline JPEG (types 0 "
                    "and 1, with restart markers 64 and 65, Q 1..99 or 128..255)",
                "send baseline Motion JPEG (ffmpeg: -c:v mjpeg -huffman default), or H.264 or H.265 with a dynamic "
                "payload type 96..127"};
      // StaticVideoType answers "audio" for the types below 25, so 0 reads "payload type 0 is
      // audio", and 33 is named as a transport stream. A dynamic type such as 96 gives an empty
      // name and falls to the plain words that follow.
      if (const std::string_view known = StaticVideoType(p.payloadType); !known.empty())
        return {"payload type " + std::to_string(p.payloadType) + " is " + std::string(known) +
                    " (RFC 3551), neither H.264 (RFC 6184) nor H.265 (RFC 7798)",
                "send H.264 or H.265 over RTP, with a dynamic payload type 96..127"};
      return {"the payload is neither H.264 (RFC 6184) nor H.265 (RFC 7798)", "send H.264 or H.265 over RTP"};
    case TProblemKind::NeitherFormat:
      return {"payload type " + std::to_string(p.payloadType) +
                  " is none of H.264 (RFC 6184), H.265 (RFC 7798), AAC (RFC 3640, RFC 6416) and Opus (RFC 7587)",
              "send one of them over RTP, or a static audio type (PCMU 0, PCMA 8, G.722 9, L16 10 or 11)"};
    // The advice depends on who listens: watch goes on by itself and the clock will come, while a
    // listen with an end has to be made longer.
    case TProblemKind::AudioClock:
      return {"the stream is " + p.names + ", but its clock could not be measured" + within +
                  " (it takes 3 s of packets)",
              watch ? "wait: it is measured once 3 s of its packets have come" : "listen longer (--seconds 5)"};
    // What differs is named by the caller, so one text serves payload type, codec, clock rate,
    // channels and config alike. The fix uses learnAudio, which keeps a camera's audio together
    // with its video.
    case TProblemKind::AudioDiffers:
      return {"the file's audio " + p.names + " is " + p.declared + "; the stream's is " + p.actual,
              watch ? "none: watch rewrites its file as the stream is once the change has held"
                    : "learn the file again from the stream: quorvel-sdp learn --port " + learnAudio};
    // CheckAudio passes "the file describes them" as names, so the sentence reads on from "as".
    // Learn has no file yet, hence "such a file", and it is told that none will be written.
    case TProblemKind::AudioNotDecoded:
      return {"the decoder refused every audio frame (" + std::to_string(p.count) + ") as " + p.names + ": " + p.said +
                  ": a receiver " + (learn ? "with such a file" : "with this file") + " plays nothing",
              learn ? "no file is written for it: make the sender send what its payloads say (its encoder's settings)"
                    : "learn the file again from the stream: quorvel-sdp learn --port " + learnAudio};
    case TProblemKind::SourceNotAdmitted:
      return {"the stream comes from " + p.names + " (" + std::to_string(p.count) +
                  " packets), which the file's source filter does not admit (" + p.declared +
                  "): a receiver with this file drops it",
              "learn the file again from the stream: quorvel-sdp learn --port " + port +
                  (IsMulticast(p.actual) ? " --group " + p.actual : "") + " --source " +
                  p.names.substr(0, p.names.find(','))};
    case TProblemKind::FilterOtherGroup:
      return {"the file's source filter names " + p.declared + ", its c= line " + p.actual +
                  ": GStreamer ignores such a filter (ffmpeg applies it all the same)",
              "name " + p.actual + " in the a=source-filter line"};
    // Here all means that a filter exists but only excludes senders, which still leaves the
    // receiver without a source to join. SENDER stays a word for the user to replace, because the
    // problem carries no sender's address.
    case TProblemKind::SourceUnnamed:
      return {p.actual + " is a source-specific group (" + SourceSpecificRange(p.actual) + ") and the file names " +
                  (p.all ? "senders only to exclude" : "no sender") + ": a receiver with it " +
                  "gets nothing where the network keeps source-specific groups, which are joined only from a sender",
              "learn the file again from the stream: quorvel-sdp learn --port " + port + " --group " + p.actual +
                  " --source SENDER, or write it with --source-filter SENDER"};
    case TProblemKind::TransportTables:
      // The names field selects the text here, so "video" and "PAT" must stay spelled as
      // JudgeTransport writes them. A missing PAT "never came"; a missing PMT "never came whole",
      // since parts of it may have arrived.
      if (p.names == "video")
        return {"the transport stream's first program carries no video (" + p.said + ")",
                "make the sender put its video in the stream's first program"};
      return {"the transport stream's " + p.names + " never came" + (p.names == "PAT" ? "" : " whole") +
                  ": a receiver finds no program in it and shows nothing",
              "make the sender's multiplexer send its PAT and PMT (every 100 ms, as ffmpeg and GStreamer do)"};
    // JudgeTransport files this as a warning, not a problem, because a receiver plays on past the
    // damage; names holds just the counters above zero, such as "continuity errors 3".
    case TProblemKind::TransportDamaged:
      return {"the transport stream is damaged (ETSI TR 101 290: " + p.names + ")",
              "a receiver shows what it can past each one: look for loss on the way, or a fault of the sender's "
              "multiplexer"};
    case TProblemKind::Profile:
      return {"the file declares " + p.declared + "; the stream is " + p.actual,
              "learn the file again with quorvel-sdp learn --parameter-sets"};
    // Two names for one codec: actual is the form for reading, names the encoding that --codec
    // takes. A file without an rtpmap has an empty declared and is reported as saying "no codec".
    case TProblemKind::Codec:
      return {"packets carry " + p.actual + ", the file says " + (p.declared.empty() ? "no codec" : p.declared),
              watch ? "none: watch rewrites its file for " + p.actual + " once the change has held"
                    : "write the file with --codec " + p.names};
    case TProblemKind::Interleaved:
      // learn and watch describe the stream; check judges a file that does not declare it.
      if (learn || watch)
        return {"the stream is H.264 in interleaved mode (packetization-mode=2), which players do not receive",
                "set the sender to packetization mode 1 (non-interleaved)"};
      return {"the stream is H.264 in interleaved mode (STAP-B, MTAP, FU-B: packetization-mode=2), "
              "which the file does not declare and ffmpeg, GStreamer and VLC do not receive",
              "set the sender to packetization mode 1 (non-interleaved)"};
    case TProblemKind::SetsDiffer: return {"the stream's " + p.names + " differs from the file's", "learn the file again"};
    // CheckStream chooses this over SetsDiffer when the sets came at least twice and the last key
    // frame had them: the stream then replaces the file's sets by itself, so it is a warning. VPS,
    // SPS and PPS are reported one by one.
    case TProblemKind::SetsRenewed:
      return {"the stream's " + p.names +
                  " differs from the file's; it comes in-band with the key frames, so a receiver decodes from the next "
                  "key frame on",
              "learn the file again"};
    // The braces are needed because what is initialised inside a case, and C++ forbids a jump to a
    // later label past that.
    case TProblemKind::SetsMissing: {
      const std::string what = (p.all ? std::string("no parameter sets") : "no " + p.names) + " arrived" + within;
      if (learn) return {what, "start or restart the sender while learn listens"};
      if (watch) return {what, "restart the sender, or " + std::string(kRepeatSets)};
      // Only check gets this far. After a short listen the sets may simply not have come round
      // yet, so it advises more time before blaming the sender.
      return {what, p.shortListen ? ListenLonger(p) : kRepeatSets};
    }
    // With 10 key frames of which only the first brought the sets, count is 1 and of is 9: "came 1
    // time and not with the last 9 key frames". Watch would have to be run anew with
    // --parameter-sets, whereas others can write the file again.
    case TProblemKind::SetsNotRepeated:
      return {"the parameter sets came " + std::to_string(p.count) + (p.count == 1 ? " time" : " times") +
                  " and not with the last " + std::to_string(p.of) +
                  " key frames: a receiver that joins later will not decode",
              (watch ? "run watch with --parameter-sets, or " : "write the file with quorvel-sdp learn --parameter-sets, or ") +
                  std::string(kRepeatSets)};
    // The same caution as with missing sets: a short listen proves nothing about the sender,
    // except for watch, which has no end to lengthen.
    case TProblemKind::NoKeyFrame:
      return {"no key frame arrived" + within, p.shortListen && !watch
                                                   ? ListenLonger(p)
                                                   : "make the sender send key frames more often (x264 and x265: keyint)"};
    // JudgeDecoded raises this only when no problem was found before it, so that a refusal with a
    // known cause is not reported twice.
    case TProblemKind::DecoderRefused:
      return {"the decoder refused every key frame (" + std::to_string(p.count) + "): " + p.said +
                  ": a receiver with this file shows nothing",
              "make the sender send key frames that decode, with the parameter sets they name (its encoder's settings), "
              "then learn the file again"};
    // A warning rather than a problem: as some key frames decode, a receiver that joins at a bad
    // one recovers at the next good one.
    case TProblemKind::DecoderRefusedSome:
      return {"the decoder refused " + std::to_string(p.count) + " of " + std::to_string(p.of) + " key frames: " + p.said,
              "a receiver that joins at one of them waits for the next: look for loss on the way or a fault of the "
              "sender's encoder"};
    case TProblemKind::PictureSize:
      return {"the decoder's pictures are " + p.actual + ", the stream's parameter sets say " + p.declared,
              "make the sender's parameter sets describe the pictures it sends"};
    // The pixel limit is printed from the constant, but the 4096x4096 in brackets is fixed text;
    // change both together.
    case TProblemKind::PictureTooLarge:
      return {"key frames of " + p.actual + " are not decoded here: larger than " + std::to_string(kMaxDecodedPixels) +
                  " pixels (4096x4096)",
              "a receiver may decode them; judge a smaller picture of the sender's to know"};
    // Unlike in most cases, seconds is not the length of a listen but the time a change must hold,
    // printed without decimals.
    case TProblemKind::Flapping:
      return {"what the stream is changes back and forth: the file keeps what it described, and is rewritten once a "
              "change stays " +
                  Fixed(p.seconds, 0) + " s",
              "make the sender keep one payload type and codec (or send one stream per port)"};
    // Arriving packets rule out a broken link, and the pictures decode, so the fix points at the
    // camera and not at the network.
    case TProblemKind::PictureFrozen:
      return {"the picture stayed the same for " + Fixed(p.seconds, 0) + " s (" + std::to_string(p.count) +
                  " pictures alike) while packets arrived: the sender sends a held picture",
              "restart the camera or encoder: its sensor or capture card hung"};
    case TProblemKind::PictureBlack:
      return {"the picture was dark for " + Fixed(p.seconds, 0) + " s",
              "uncover or turn the lens, or light the scene (an infrared lamp that failed)"};
    case TProblemKind::Ended:
      // A goodbye may come without a reason; the colon is then left out with it.
      return {"the sender said goodbye (RTCP BYE)" + (p.said.empty() ? std::string() : ": " + p.said),
              "start the sender again if it should send"};
  }
  // Reached only by a value that has no case above: the identifier stands in for the sentence, and
  // the fix is empty.
  return {std::string(KindName(p.kind)), ""};
}

// Decide puts these words straight after "verdict: " in the line it builds, so they are part of
// the text users see.
std::string_view VerdictText(TVerdict verdict) {
  switch (verdict) {
    case TVerdict::Ok: return "OK";
    case TVerdict::NotDecodable: return "NOT DECODABLE";
    case TVerdict::NothingArrived: return "NOTHING ARRIVED";
    // Breaks out to the empty string instead of falling under a default, so that a compiler can
    // still warn of a verdict added without words.
    case TVerdict::None: break;
  }
  return "";
}

}  // namespace quorvel::inspect
