/*
 * Turns stream settings into the lines of an SDP description and writes them to a file named after
 * the stream. The calls that take settings lead to the one that takes finished lines, which forms
 * the path, writes the file and returns that path.
 */
#include "SessionDescription.h"

#include "FileSystem.h"
#include "LineTextFile.h"

namespace quorvel {

TSdpLines BuildSdpLines(const TStreamSettings& s) {
  const TText codecSuffix = s.Codec == TCodec::H264 ? u" H264/90000" : u" H265/90000";
  // Receivers ignore these H.265 parameters on an H.264 stream, and existing
  // descriptions carry them for both codecs.
  const TText formatParameters = u" profile-space=0;profile-id=1;tier-flag=0;level-id=0";
  // With port 5004, payload type 96 and H265 this gives "m=video 5004 RTP/AVP 96" and "a=rtpmap:96
  // H265/90000". PTYPE must be the same in the last three lines, since it ties them together.
  return {
      u"v=0",
      u"o=- 0 0 IN IP4 " + s.SIN,
      u"s=" + s.SNAME,
      u"c=IN IP4 " + s.SIN,
      u"t=0 0",
      u"a=tool:libavformat 58.29.100",
      u"m=video " + s.DPORT + u" RTP/AVP " + s.PTYPE,
      u"a=rtpmap:" + s.PTYPE + codecSuffix,
      u"a=fmtp:" + s.PTYPE + formatParameters,
  };
}

TText SdpFilePath(TTextView directory, TTextView streamName) {
  return JoinPath(directory, TText(streamName) + u".sdp");
}

TText CreateSdpFileIn(TTextView directory, const TStreamSettings& settings) {
  return CreateSdpFileIn(directory, settings.SNAME, BuildSdpLines(settings));
}

TText CreateSdpFileIn(TTextView directory, TTextView streamName, const TSdpLines& lines) {
  TText path = SdpFilePath(directory, streamName);
  WriteLineTextFile(path, lines);
  return path;
}

TText CreateSdpFile(const TStreamSettings& settings) { return CreateSdpFileIn(CurrentDirectory(), settings); }

}  // namespace quorvel
