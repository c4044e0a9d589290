// The frames of captures as the capture tools write them: each link type, VLAN tags,
// IPv4 and IPv6 (its extension headers), fragments of either in any order, and what is
// counted rather than followed.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "capture/CaptureSource.h"
#include "capture/Frames.h"

#ifndef _WIN32
#include <pcap/pcap.h>
#endif

namespace quorvel::capture {
namespace {

using TFrame = std::vector<std::uint8_t>;

void Put16(TFrame& f, std::size_t at, std::uint16_t v) {
  f[at] = static_cast<std::uint8_t>(v >> 8);
  f[at + 1] = static_cast<std::uint8_t>(v);
}

constexpr std::uint32_t kFrom = 0x0A000001, kTo = 0xEF010101;  // 10.0.0.1 to 239.1.1.1

// An IPv4 packet: its header, then the payload as given (a UDP segment, or a fragment
// of one).
TFrame Ipv4(const TFrame& payload, std::uint16_t id = 7, std::size_t offset = 0, bool more = false,
            std::uint8_t protocol = 17) {
  TFrame p(20);
  p[0] = 0x45;
  Put16(p, 2, static_cast<std::uint16_t>(20 + payload.size()));
  Put16(p, 4, id);
  Put16(p, 6, static_cast<std::uint16_t>((more ? 0x2000 : 0) | offset / 8));
  p[8] = 64;
  p[9] = protocol;
  for (int i = 0; i < 4; ++i) {
    p[12 + i] = static_cast<std::uint8_t>(kFrom >> (24 - 8 * i));
    p[16 + i] = static_cast<std::uint8_t>(kTo >> (24 - 8 * i));
  }
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

TFrame Udp(std::size_t bytes, std::uint16_t port = 5004) {
  TFrame s(8 + bytes);
  Put16(s, 0, 40000);
  Put16(s, 2, port);
  Put16(s, 4, static_cast<std::uint16_t>(s.size()));
  std::iota(s.begin() + 8, s.end(), std::uint8_t{1});
  return s;
}

TFrame Joined(TFrame head, const TFrame& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TFrame Ethernet(const TFrame& ip, std::vector<std::uint16_t> tags = {}, std::uint16_t type = 0x0800) {
  TFrame f(12, 0xAA);
  for (const std::uint16_t tag : tags) f.insert(f.end(), {std::uint8_t(tag >> 8), std::uint8_t(tag), 0x00, 0x64});
  f.insert(f.end(), {std::uint8_t(type >> 8), std::uint8_t(type)});
  return Joined(f, ip);
}

std::optional<TUdpDatagram> One(TLink link, const TFrame& frame, TFrames* frames = nullptr) {
  TFrames own(link);
  return (frames ? *frames : own).Add(frame, 0);
}

// The datagram the fragments make, given in this order: none before the last.
std::optional<TUdpDatagram> Reassembled(TFrames& frames, const std::vector<TFrame>& parts, const std::vector<int>& order) {
  std::optional<TUdpDatagram> made;
  for (std::size_t i = 0; i < order.size(); ++i) {
    made = frames.Add(parts[static_cast<std::size_t>(order[i])], 0);
    if (i + 1 < order.size()) {
      EXPECT_FALSE(made) << i;
    }
  }
  return made;
}

TEST(Frames, each_link_type_and_tag_gives_the_datagram_whole) {
  const TFrame ip = Ipv4(Udp(100));
  TFrame sll(16, 0), sll2(20, 0);
  Put16(sll, 14, 0x0800);
  Put16(sll2, 0, 0x0800);
  const struct {
    const char* name;
    TLink link;
    TFrame frame;
  } cases[] = {
      {"Ethernet", TLink::Ethernet, Ethernet(ip)},
      {"802.1Q", TLink::Ethernet, Ethernet(ip, {0x8100})},
      {"802.1ad with an inner 802.1Q", TLink::Ethernet, Ethernet(ip, {0x88A8, 0x8100})},
      {"Ethernet padding after the packet", TLink::Ethernet, Joined(Ethernet(ip), TFrame(20, 0))},
      {"Linux cooked", TLink::LinuxSll, Joined(sll, ip)},
      {"Linux cooked v2", TLink::LinuxSll2, Joined(sll2, ip)},
      {"raw IP", TLink::Raw, ip},
      {"IPv4", TLink::Ipv4, ip},
      {"BSD loopback, little-endian writer", TLink::Null, Joined({2, 0, 0, 0}, ip)},
      {"BSD loopback, big-endian writer", TLink::Null, Joined({0, 0, 0, 2}, ip)},
      {"OpenBSD loopback", TLink::Loop, Joined({0, 0, 0, 2}, ip)},
  };
  for (const auto& c : cases) {
    const auto d = One(c.link, c.frame);
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->source, kFrom) << c.name;
    EXPECT_EQ(d->destination, kTo) << c.name;
    EXPECT_EQ(d->sourcePort, 40000) << c.name;
    EXPECT_EQ(d->destinationPort, 5004) << c.name;
    ASSERT_EQ(d->payload.size(), 100u) << c.name;
    EXPECT_EQ(d->payload[99], 100) << c.name;
  }
  for (const int type : {0, 1, 12, 101, 108, 113, 228, 276}) EXPECT_TRUE(LinkOf(type)) << type;
  EXPECT_FALSE(LinkOf(127));  // 802.11 radiotap
}

TEST(Frames, what_is_no_udp_datagram_is_counted_as_what_it_is) {
  TFrame cut = Ethernet(Ipv4(Udp(100)));
  cut.resize(cut.size() - 10);
  TFrame shortUdp = Ipv4(Udp(100));
  Put16(shortUdp, 24, 4);  // a UDP length less than its header
  TFrame longUdp = Ipv4(Udp(100));
  Put16(longUdp, 24, 400);  // a UDP length past the datagram, in a frame captured whole
  TFrames frames(TLink::Ethernet);
  for (const TFrame& f : {Ethernet(Ipv4(Udp(10)), {}, 0x0806), Ethernet(Ipv4(Udp(10), 1, 0, false, 6)),
                          Ethernet(shortUdp), TFrame(13, 0), Ethernet(TFrame{0x46, 0, 0, 20}), Ethernet(longUdp)})
    EXPECT_FALSE(frames.Add(f, 0));
  EXPECT_FALSE(frames.Add(cut, 0, false)) << "the capture kept only its first bytes";
  EXPECT_FALSE(frames.Add(cut, 0, true)) << "captured whole, and shorter than its IP length";
  const TFrameCounts& c = frames.Counts();
  EXPECT_EQ(c.frames, 8);
  EXPECT_EQ(c.datagrams, 0);
  EXPECT_EQ(c.notIp, 1);
  EXPECT_EQ(c.notUdp, 1);
  EXPECT_EQ(c.cut, 1);
  EXPECT_EQ(c.overlong, 2);
  EXPECT_EQ(c.malformed, 3);
}

// fd00::2 to ff3e::1234.
const std::array<std::uint8_t, 16> kFrom6{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
    kTo6{0xff, 0x3e, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};

// An IPv6 packet: its fixed header naming the first next header, then what follows.
TFrame Ipv6(const TFrame& payload, std::uint8_t next = 17) {
  TFrame p(40, 0);
  p[0] = 0x60;
  Put16(p, 4, static_cast<std::uint16_t>(payload.size()));
  p[6] = next;
  p[7] = 64;
  std::copy(kFrom6.begin(), kFrom6.end(), p.begin() + 8);
  std::copy(kTo6.begin(), kTo6.end(), p.begin() + 24);
  return Joined(p, payload);
}

// An extension header of options (hop-by-hop, destination) or routing: 8 bytes per unit.
TFrame Options(std::uint8_t next, std::size_t units = 1) {
  TFrame h(8 * units, 0);
  h[0] = next;
  h[1] = static_cast<std::uint8_t>(units - 1);
  return h;
}

TFrame FragmentHeader(std::uint32_t id, std::size_t offset, bool more, std::uint8_t next = 17) {
  TFrame h(8, 0);
  h[0] = next;
  Put16(h, 2, static_cast<std::uint16_t>(offset | (more ? 1 : 0)));
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
  return h;
}

TEST(Frames, ipv6_datagrams_are_followed_past_their_extension_headers) {
  const TFrame ip = Ipv6(Udp(100));
  TFrame sll(16, 0);
  Put16(sll, 14, 0x86DD);
  TFrame authentication(16, 0);  // AH: its length in 4-byte units past the first 8
  authentication[0] = 17;
  authentication[1] = 2;
  const struct {
    const char* name;
    TLink link;
    TFrame frame;
  } whole[] = {
      {"Ethernet", TLink::Ethernet, Ethernet(ip, {}, 0x86DD)},
      {"802.1Q", TLink::Ethernet, Ethernet(ip, {0x8100}, 0x86DD)},
      {"Linux cooked", TLink::LinuxSll, Joined(sll, ip)},
      {"raw IP", TLink::Raw, ip},
      {"IPv6", TLink::Ipv6, ip},
      {"BSD loopback, FreeBSD's family", TLink::Null, Joined({28, 0, 0, 0}, ip)},
      {"OpenBSD loopback", TLink::Loop, Joined({0, 0, 0, 24}, ip)},
      {"hop-by-hop and destination options", TLink::Raw, Ipv6(Joined(Joined(Options(60), Options(17, 2)), Udp(100)), 0)},
      {"routing", TLink::Raw, Ipv6(Joined(Options(17, 3), Udp(100)), 43)},
      {"authentication", TLink::Raw, Ipv6(Joined(authentication, Udp(100)), 51)},
      {"an atomic fragment", TLink::Raw, Ipv6(Joined(FragmentHeader(1, 0, false), Udp(100)), 44)},
  };
  for (const auto& c : whole) {
    TFrames frames(c.link);
    const auto d = frames.Add(c.frame, 0);
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(inspect::AddressText(d->source), "fd00::2") << c.name;
    EXPECT_EQ(inspect::AddressText(d->destination), "ff3e::1234") << c.name;
    EXPECT_EQ(d->destinationPort, 5004) << c.name;
    ASSERT_EQ(d->payload.size(), 100u) << c.name;
    EXPECT_EQ(d->payload[99], 100) << c.name;
  }
  EXPECT_TRUE(LinkOf(229));
  // TCP and ICMPv6 are not UDP; headers that do not hold together are malformed: one
  // past the packet, a chain longer than any sender's, a fixed header cut short.
  TFrame chain = Udp(10);
  for (int i = 0; i < TFrames::kMaxExtensions + 1; ++i) chain = Joined(Options(i == 0 ? 17 : 60), chain);
  TFrame past = Ipv6(Options(17, 4));
  TFrames frames(TLink::Raw);
  for (const TFrame& f : {Ipv6(TFrame(20, 0), 6), Ipv6(Joined(Options(58), TFrame(8, 0)), 0),
                          Ipv6(FragmentHeader(1, 0, true, 6), 44), past, Ipv6(chain, 60), TFrame(30, 0x60)})
    EXPECT_FALSE(frames.Add(f, 0));
  EXPECT_EQ(frames.Counts().notUdp, 3);
  EXPECT_EQ(frames.Counts().malformed, 3);
  // A payload length past what was captured: cut, or (captured whole) the sender's fault.
  TFrame longer = Ipv6(Udp(100));
  Put16(longer, 4, 400);
  EXPECT_FALSE(frames.Add(longer, 0, false));
  EXPECT_FALSE(frames.Add(longer, 0, true));
  EXPECT_EQ(frames.Counts().cut, 1);
  EXPECT_EQ(frames.Counts().overlong, 1);
}

// A 3,000-byte datagram over IPv6 as a 1,280-byte path splits it; its fragments share
// the table with IPv4's, by a 32-bit identification.
std::vector<TFrame> Fragments6(std::uint32_t id, std::size_t bytes = 3000) {
  const TFrame udp = Udp(bytes);
  std::vector<TFrame> parts;
  for (std::size_t offset = 0; offset < udp.size(); offset += 1232) {
    const std::size_t n = std::min<std::size_t>(1232, udp.size() - offset);
    const TFrame piece(udp.begin() + static_cast<std::ptrdiff_t>(offset), udp.begin() + static_cast<std::ptrdiff_t>(offset + n));
    parts.push_back(Ethernet(Ipv6(Joined(FragmentHeader(id, offset, offset + n < udp.size()), piece), 44), {}, 0x86DD));
  }
  return parts;
}

TEST(Frames, ipv6_fragments_in_any_order_make_the_datagram_and_conflicts_drop_it) {
  for (const std::vector<int>& order : {std::vector{0, 1, 2}, {2, 0, 1}, {1, 1, 0, 2}}) {
    TFrames frames(TLink::Ethernet);
    const auto made = Reassembled(frames, Fragments6(0x80000009), order);
    ASSERT_TRUE(made) << order.size();
    ASSERT_EQ(made->payload.size(), 3000u);
    EXPECT_EQ(made->payload[2999], static_cast<std::uint8_t>(3000));
    EXPECT_EQ(inspect::AddressText(made->source), "fd00::2");
    EXPECT_EQ(frames.Counts().reassembled, 1);
  }
  // Two datagrams whose identifications differ only above 16 bits are two datagrams; a
  // fragment whose bytes differ from the same one's is a conflict.
  TFrames frames(TLink::Ethernet);
  const auto one = Fragments6(0x00010001), other = Fragments6(0x00020001);
  frames.Add(one[0], 0);
  frames.Add(other[1], 0);
  TFrame forged = one[1];
  forged.back() ^= 0xFF;
  frames.Add(forged, 0);
  EXPECT_FALSE(frames.Add(one[1], 0));
  EXPECT_EQ(frames.Counts().fragmentsConflicting, 3) << "the first, the forged second and the true one";
  EXPECT_EQ(frames.PendingFragments(), 1) << "the other's";
}

// A 3,000-byte datagram as a 1,500-byte MTU splits it: three fragments.
std::vector<TFrame> Fragments(std::uint16_t id, std::size_t bytes = 3000) {
  const TFrame udp = Udp(bytes);
  std::vector<TFrame> parts;
  for (std::size_t offset = 0; offset < udp.size(); offset += 1480) {
    const std::size_t n = std::min<std::size_t>(1480, udp.size() - offset);
    parts.push_back(Ethernet(Ipv4(TFrame(udp.begin() + static_cast<std::ptrdiff_t>(offset),
                                         udp.begin() + static_cast<std::ptrdiff_t>(offset + n)),
                                  id, offset, offset + n < udp.size()),
                             {0x8100}));
  }
  return parts;
}

TEST(Frames, fragments_in_any_order_make_the_datagram_once_it_is_whole) {
  for (const std::vector<int>& order : {std::vector{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {0, 0, 2, 2, 1}}) {
    TFrames frames(TLink::Ethernet);
    const auto made = Reassembled(frames, Fragments(9), order);
    ASSERT_TRUE(made) << order.size();
    ASSERT_EQ(made->payload.size(), 3000u);
    EXPECT_EQ(made->payload[2999], static_cast<std::uint8_t>(3000));
    EXPECT_EQ(frames.Counts().reassembled, 1);
    EXPECT_EQ(frames.Counts().fragmentsDropped, 0);
  }
}

TEST(Frames, fragments_that_never_complete_or_disagree_are_dropped_and_counted_in_bounded_memory) {
  TFrames frames(TLink::Ethernet);
  // An overlap with other bytes: the datagram cannot be trusted.
  auto parts = Fragments(1);
  TFrame forged = parts[1];
  forged.back() ^= 0xFF;
  frames.Add(parts[1], 0);
  EXPECT_FALSE(frames.Add(forged, 0));
  EXPECT_EQ(frames.Counts().fragmentsConflicting, 2) << "dropped for what they are, not as never completed";
  EXPECT_EQ(frames.Counts().fragmentsDropped, 0);
  // A flood of first fragments that never end: the table stays at its bound, the
  // oldest give way, and a datagram sent whole among them still completes.
  for (std::uint16_t id = 100; id < 100 + 10 * TFrames::kReassemblies; ++id) frames.Add(Fragments(id)[0], 1);
  EXPECT_EQ(frames.Counts().fragmentsDropped, 9 * static_cast<std::int64_t>(TFrames::kReassemblies));
  std::optional<TUdpDatagram> made;
  for (const TFrame& f : Fragments(5)) made = frames.Add(f, 2);
  EXPECT_TRUE(made);
  // Past the wait, what is left is dropped as the next fragment comes (the one that
  // gave way to the datagram sent whole is counted already).
  frames.Add(Fragments(6)[0], 2 + TFrames::kFragmentWait + 1);
  EXPECT_EQ(frames.Counts().fragmentsDropped, 10 * static_cast<std::int64_t>(TFrames::kReassemblies));
  // What is under way when the capture ends never completed: that one fragment.
  EXPECT_EQ(frames.PendingFragments(), 1);
  // A fragment that would reach past 64 KiB, and one not of whole 8-byte blocks.
  const std::int64_t malformed = frames.Counts().malformed;
  EXPECT_FALSE(frames.Add(Ethernet(Ipv4(TFrame(1000, 0), 3, 65000, false)), 3));
  EXPECT_FALSE(frames.Add(Ethernet(Ipv4(TFrame(1001, 0), 3, 0, true)), 3));
  EXPECT_EQ(frames.Counts().malformed, malformed + 2);
}

#ifndef _WIN32
// What the kernel filter lets through, as libpcap compiles it for the link: every
// fragment of every UDP datagram (only the first names the port, and a datagram to
// another port must complete to be passed over), VLAN tags on Ethernet alone.
TEST(KernelFilter, lets_whole_datagrams_through_and_names_tags_only_on_ethernet) {
  const inspect::TListenPort ports[] = {{{"0.0.0.0", false, "0.0.0.0"}, 5004}};
  const auto passes = [&](int link, const TFrame& frame) {
    pcap_t* dead = pcap_open_dead(link, 65535);
    bpf_program program{};
    EXPECT_EQ(pcap_compile(dead, &program, KernelFilter(ports, link).c_str(), 1, PCAP_NETMASK_UNKNOWN), 0)
        << link << ": " << pcap_geterr(dead);
    pcap_pkthdr header{};
    header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
    const bool passed = pcap_offline_filter(&program, &header, frame.data()) != 0;
    pcap_freecode(&program);
    pcap_close(dead);
    return passed;
  };
  TFrame toOther = Udp(100);
  Put16(toOther, 2, 6000);
  // A datagram to port 6000 in fragments: the first, and the rest.
  TFrame first = Ipv4(TFrame(toOther.begin(), toOther.begin() + 64), 3, 0, true);
  TFrame rest = Ipv4(TFrame(toOther.begin() + 64, toOther.end()), 3, 64, false);
  constexpr int kEthernet = 1, kLinuxSll = 113, kRaw = 12;
  EXPECT_TRUE(passes(kEthernet, Ethernet(Ipv4(Udp(100)))));
  EXPECT_FALSE(passes(kEthernet, Ethernet(Ipv4(toOther))));
  EXPECT_TRUE(passes(kEthernet, Ethernet(first))) << "the first fragment of a datagram to another port";
  EXPECT_TRUE(passes(kEthernet, Ethernet(rest)));
  EXPECT_TRUE(passes(kEthernet, Ethernet(Ipv4(Udp(100)), {0x8100})));
  EXPECT_TRUE(passes(kRaw, Ipv4(Udp(100))));
  TFrame cooked(16, 0);  // Linux cooked (SLL): its protocol last
  Put16(cooked, 14, 0x0800);
  const TFrame datagram = Ipv4(Udp(100));
  cooked.insert(cooked.end(), datagram.begin(), datagram.end());
  EXPECT_TRUE(passes(kLinuxSll, cooked)) << "any's link: the filter compiles, without tags";
  // IPv6: to the port, and every fragment and packet with options before its UDP.
  TFrame toOther6 = Ipv6(toOther);
  EXPECT_TRUE(passes(kEthernet, Ethernet(Ipv6(Udp(100)), {}, 0x86DD)));
  EXPECT_TRUE(passes(kEthernet, Ethernet(Ipv6(Udp(100)), {0x8100}, 0x86DD)));
  EXPECT_FALSE(passes(kEthernet, Ethernet(toOther6, {}, 0x86DD)));
  EXPECT_TRUE(passes(kEthernet, Fragments6(4)[1]));
  EXPECT_TRUE(passes(kRaw, Ipv6(Joined(Options(17), Udp(100)), 0)));
  EXPECT_FALSE(passes(kRaw, Ipv6(TFrame(20, 0), 6))) << "TCP";
}

// With senders named, only theirs, as a join by source would let in; ports of one group
// with other senders are no range of one.
TEST(KernelFilter, follows_only_the_senders_a_join_by_source_admits) {
  constexpr std::uint32_t kOther = 0x0A000009;
  const auto from = [](std::uint32_t sender, std::uint16_t port) {
    TFrame frame = Ethernet(Ipv4(Udp(100, port)));
    for (int i = 0; i < 4; ++i) frame[26 + i] = static_cast<std::uint8_t>(sender >> (24 - 8 * i));
    return frame;
  };
  const inspect::TSourceFilter only{.exclude = false, .sources = {kFrom}}, allBut{.exclude = true, .sources = {kFrom}},
      other{.exclude = false, .sources = {kOther}};
  const inspect::TListenPort ports[] = {{{"239.1.1.1", true, "0.0.0.0", only}, 5004},
                                        {{"239.1.1.1", true, "0.0.0.0", other}, 5005},
                                        {{"0.0.0.0", false, "0.0.0.0", allBut}, 5006}};
  pcap_t* dead = pcap_open_dead(1, 65535);
  bpf_program program{};
  ASSERT_EQ(pcap_compile(dead, &program, KernelFilter(ports, 1).c_str(), 1, PCAP_NETMASK_UNKNOWN), 0)
      << pcap_geterr(dead) << ": " << KernelFilter(ports, 1);
  const auto passes = [&](const TFrame& frame) {
    pcap_pkthdr header{};
    header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
    return pcap_offline_filter(&program, &header, frame.data()) != 0;
  };
  EXPECT_TRUE(passes(from(kFrom, 5004)));
  EXPECT_FALSE(passes(from(kOther, 5004)));
  EXPECT_TRUE(passes(from(kOther, 5005)));
  EXPECT_FALSE(passes(from(kFrom, 5005)));
  EXPECT_FALSE(passes(from(kFrom, 5006)));
  EXPECT_TRUE(passes(from(kOther, 5006)));
  pcap_freecode(&program);
  // An IPv6 group joined from its sender: fd00::2's datagrams, not another's.
  const inspect::TListenPort six[] = {
      {{"ff3e::1234", true, "::", inspect::TSourceFilter{.exclude = false, .sources = {inspect::TIpAddress::V6(kFrom6)}}},
       5004}};
  ASSERT_EQ(pcap_compile(dead, &program, KernelFilter(six, 1).c_str(), 1, PCAP_NETMASK_UNKNOWN), 0)
      << pcap_geterr(dead) << ": " << KernelFilter(six, 1);
  TFrame fromOther = Ethernet(Ipv6(Udp(100)), {}, 0x86DD);
  fromOther[14 + 8 + 15] = 9;  // fd00::9
  EXPECT_TRUE(passes(Ethernet(Ipv6(Udp(100)), {}, 0x86DD)));
  EXPECT_FALSE(passes(fromOther));
  pcap_freecode(&program);
  pcap_close(dead);
}
#endif

}  // namespace
}  // namespace quorvel::capture
