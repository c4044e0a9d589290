// Addresses of both families as users write them and as the companion prints them:
// RFC 4291's text forms read, RFC 5952's written, and a sender with its port.

#include <gtest/gtest.h>

#include <vector>

#include "learn/Describe.h"
#include "net/Address.h"
#include "net/UdpSocket.h"
#include "stream/Utf8.h"

namespace quorvel::inspect {
namespace {

TEST(Address, reads_either_family_and_prints_the_one_canonical_text) {
  const struct {
    const char* text;
    const char* printed;  // nullptr: no address
  } cases[] = {
      {"10.0.0.2", "10.0.0.2"},
      {"0.0.0.0", "0.0.0.0"},
      {"::", "::"},
      {"::1", "::1"},
      {"FD00:0:0:0:0:0:0:2", "fd00::2"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // the first of two equal runs
      {"2001:db8:0:0:0:1:0:0", "2001:db8::1:0:0"},     // the longest run
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group is never ::
      {"ff3e::8000:1", "ff3e::8000:1"},
      {"0001:0db8::", "1:db8::"},
      {"::ffff:192.0.2.1", "192.0.2.1"},  // IPv4-mapped: the IPv4 sender it is
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      // Not addresses: IPv4's leading zeros, ranges and words, IPv6's second ::, a
      // group too many or too long, a lone colon, a zone, a prefix, brackets.
      {"010.0.0.2", nullptr},   {"10.0.0.256", nullptr},  {"10.0.0", nullptr},
      {"camera.example", nullptr}, {"", nullptr},       {"1::2::3", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr}, {"1:2:3:4:5:6:7::8", nullptr}, {"12345::1", nullptr},
      {":1::2", nullptr},       {"1::2:", nullptr},       {"fe80::1%eth0", nullptr},
      {"fd00::/8", nullptr},    {"[::1]", nullptr},       {"::1.2.3", nullptr},
      {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = ParseAddress(c.text);
    ASSERT_EQ(address.has_value(), c.printed != nullptr);
    if (c.printed) {
      EXPECT_EQ(AddressText(*address), c.printed);
      EXPECT_EQ(ParseAddress(AddressText(*address)), address);  // printed, it reads back the same
    }
  }
  // What kind of group each names.
  const struct {
    const char* text;
    bool multicast, sourceSpecific;
  } groups[] = {
      {"239.1.1.1", true, false}, {"232.1.1.1", true, true}, {"10.0.0.2", false, false},
      {"ff15::101", true, false}, {"ff3e::1234", true, true}, {"ff35::1", true, true},
      {"ff3e:1::1", true, false},  // a prefix-based group (RFC 3306), not RFC 4607's range
      {"fd00::2", false, false},   {"::ffff:232.1.1.1", true, true},
  };
  for (const auto& g : groups) {
    SCOPED_TRACE(g.text);
    EXPECT_EQ(ParseAddress(g.text)->Multicast(), g.multicast);
    EXPECT_EQ(ParseAddress(g.text)->SourceSpecific(), g.sourceSpecific);
  }
  // IPv4 before IPv6, each by value: the order senders are listed in.
  std::vector<TIpAddress> sorted{*ParseAddress("fd00::2"), *ParseAddress("10.0.0.3"), *ParseAddress("::1"),
                                 *ParseAddress("10.0.0.2")};
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(AddressText(sorted[0]) + " " + AddressText(sorted[1]) + " " + AddressText(sorted[2]) + " " +
                AddressText(sorted[3]),
            "10.0.0.2 10.0.0.3 ::1 fd00::2");
}

TEST(Address, a_sender_with_its_port_has_an_ipv6_address_in_brackets) {
  EXPECT_EQ(SenderText({0x7F000001, 5004}), "127.0.0.1:5004");
  EXPECT_EQ(SenderText({*ParseAddress("fd00::2"), 5004}), "[fd00::2]:5004");
  EXPECT_EQ(WithPort("group ff15::101", 5004), "group [ff15::101]:5004");
  EXPECT_EQ(WithPort("0.0.0.0", 5004), "0.0.0.0:5004");
  for (const char* text : {"127.0.0.1:5004", "[::1]:5004", "[fd00::2]:65535"})
    EXPECT_EQ(SenderText(*ParseSender(text)), text);
  // Without brackets an IPv6 address and a port cannot be told apart; a port is 1..65535.
  for (const char* text : {"::1:5004", "[127.0.0.1]:5004", "[::1]", "[::1]:0", "[::1]:65536", "127.0.0.1:", "localhost:5004"})
    EXPECT_FALSE(ParseSender(text)) << text;
}

// write's lines of an IPv6 source say IN IP6 on o= and c=; every other source's are
// the window's bytes, whatever it is (the window never reads its values).
TEST(Address, write_of_an_ipv6_source_says_in_ip6_and_of_any_other_the_windows_lines) {
  const auto lines = [](const char* source) {
    const TStreamSettings settings{FromUtf8(source, false), u"cam", u"5004", u"96", TCodec::H264};
    std::string text;
    for (const TText& line : WriteLines(settings)) text += ToUtf8(line) + "\n";
    const TSdpLines window = BuildSdpLines(settings);
    std::string windows;
    for (const TText& line : window) windows += ToUtf8(line) + "\n";
    return std::pair(text, windows);
  };
  const auto [six, windowsSix] = lines("fd00::2");
  EXPECT_EQ(six.substr(0, six.find("t=")), "v=0\no=- 0 0 IN IP6 fd00::2\ns=cam\nc=IN IP6 fd00::2\n");
  EXPECT_EQ(six.substr(six.find("t=")), windowsSix.substr(windowsSix.find("t=")));
  for (const char* source : {"192.168.1.10", "239.1.1.1", "camera.example", "fd00::2::3", ""}) {
    const auto [text, windows] = lines(source);
    EXPECT_EQ(text, windows) << source;
  }
}

}  // namespace
}  // namespace quorvel::inspect
