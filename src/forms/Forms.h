#pragma once

// What each receiver takes of a learned stream, besides the file: ffplay's command
// line, a GStreamer pipeline from udpsrc, a MediaMTX path, a Janus streaming mountpoint.
// Built from the same learned values and sets as the file; whatever came from outside
// (a name, a path) is quoted or escaped for the form it goes into.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "learn/Learn.h"
#include "stream/SessionDescription.h"

namespace quorvel::inspect {

enum class TReceiver { Ffplay, Gstreamer, Mediamtx, Janus };
inline constexpr TReceiver kReceivers[] = {TReceiver::Ffplay, TReceiver::Gstreamer, TReceiver::Mediamtx,
                                           TReceiver::Janus};
// "ffplay", "gstreamer", "mediamtx", "janus"; nullopt for any other name.
std::optional<TReceiver> ReceiverNamed(std::string_view name);
std::string_view ReceiverName(TReceiver receiver);

struct TFormStream {
  TLearned learned;
  int port = 0;
  std::string name;         // the stream's name, its file's without .sdp
  std::string file;         // the file's path
  std::string description;  // the file's text
  std::optional<std::string> group;
  std::string listenAddress = "0.0.0.0";
  bool parameterSets = false;
  // The file names each stream's sender in a source filter: the receiver joins the
  // group from it alone.
  bool namesSource = false;
  // The camera's audio, in the same file.
  std::optional<TLearnedAudio> audio = std::nullopt;
  int audioPort = 0;
  // The interface the group is joined on, as given ("0.0.0.0": the system's choice).
  std::string interface = "0.0.0.0";
};

// A description's lines as a form quotes them: what the file's bytes mean (it is in the
// ANSI code page), in UTF-8, each ended by LF.
std::string DescriptionText(std::span<const TText> lines);

// One block per stream, in one text.
std::string Form(TReceiver receiver, std::span<const TFormStream> streams);
// What a form's file is named after its stream: ".gst", ".mediamtx.yml", ".janus.jcfg";
// empty for ffplay, which has none.
std::string_view FormExtension(TReceiver receiver);

// 'text' for a POSIX shell.
std::string ShellQuoted(std::string_view text);

}  // namespace quorvel::inspect
