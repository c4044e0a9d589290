/*
 * Turns what was learned from a port into the SDP lines of its file and into the description a
 * check reads. Both take the address by the same rule, the group if there is one and otherwise the
 * sender, so file and check agree on it.
 */
#include "Describe.h"

#include "StreamCheck.h"
#include "stream/Utf8.h"

namespace quorvel::inspect {
namespace {

TText Text(const std::string& utf8) { return FromUtf8(utf8, kNamesAreBytes); }

}  // namespace

TDescribed Describe(const TLearned& l, int port, const std::string& name, const std::optional<std::string>& group,
                    bool parameterSets) {
  const TText payloadType = Text(std::to_string(l.payloadType));
  // A receiver joins the group, whoever sends to it: the file names the group.
  const TStreamSettings settings{Text(group.value_or(AddressText(l.source))), Text(name), Text(std::to_string(port)),
                                 payloadType, l.codec == TVideoCodec::H264 ? TCodec::H264 : TCodec::H265};
  TSdpLines lines = BuildSdpLines(settings);
  // The last built line is overwritten, not added to, so the line count stays the same.
  if (parameterSets) lines.back() = u"a=fmtp:" + payloadType + u" " + Text(ParameterSetFormat(l));
  return {settings, lines};
}

std::string StreamName(int port, bool onePort, const std::optional<std::string>& name) {
  const std::string portText = std::to_string(port);
  // For port 5004, the name cam gives cam alone or cam-5004 among several.
  return onePort ? name.value_or("stream-" + portText) : name.value_or("stream") + "-" + portText;
}

TDescription AsDescription(const TLearned& l, int port, const std::optional<std::string>& group) {
  return {port, l.payloadType, std::string(CodecName(l.codec)), group.value_or(AddressText(l.source)), l.vps, l.sps, l.pps};
}

}  // namespace quorvel::inspect
