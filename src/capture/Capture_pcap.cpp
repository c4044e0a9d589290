// libpcap, loaded when a command first captures or reads a capture: on Linux Debian's
// libpcap0.8, which links nine libraries more (dbus, systemd, gcrypt, ...), whose
// loading would cost every command its start-up, the many that never capture too; on
// Windows Npcap's wpcap.dll (or WinPcap's). Its header is libpcap's own (libpcap-dev):
// each function called has the type it gives.

#include <pcap/pcap.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

#include <algorithm>
#include <memory>

#include "Capture.h"
#include "loader/Library.h"

namespace quorvel::capture {
namespace {

// Those every libpcap 1.5 and later has, Npcap's and Wine's too. Wine's wpcap has no
// pcap_open_offline_with_tstamp_precision: there capture files are not read (and its
// pcap_open_offline and pcap_getevent abort whoever calls them, so neither is).
#define QUORVEL_PCAP_FUNCTIONS(X)                                                                             \
  X(pcap_close) X(pcap_create) X(pcap_set_snaplen) X(pcap_set_promisc) X(pcap_set_buffer_size)             \
  X(pcap_set_tstamp_precision) X(pcap_set_timeout) X(pcap_activate) X(pcap_geterr) X(pcap_datalink)        \
  X(pcap_compile) X(pcap_setfilter) X(pcap_freecode) X(pcap_setnonblock) X(pcap_stats)                     \
  X(pcap_get_tstamp_precision) X(pcap_dispatch) X(pcap_next_ex) X(pcap_findalldevs) X(pcap_freealldevs)

struct TLibpcap {
#define QUORVEL_PCAP_MEMBER(name) decltype(&::name) name = nullptr;
  QUORVEL_PCAP_FUNCTIONS(QUORVEL_PCAP_MEMBER)
#undef QUORVEL_PCAP_MEMBER
  decltype(&::pcap_set_immediate_mode) pcap_set_immediate_mode = nullptr;
  decltype(&::pcap_open_offline_with_tstamp_precision) pcap_open_offline_with_tstamp_precision = nullptr;
#ifndef _WIN32
  decltype(&::pcap_get_selectable_fd) pcap_get_selectable_fd = nullptr;
#endif
  std::string missing;  // why it could not be loaded; empty when it was
};

#ifdef _WIN32
// Npcap's, in a folder of its own under the system's (where it keeps it unless installed
// in WinPcap's compatible mode); else the system folder's (WinPcap, or Npcap's
// compatible mode, or Wine's).
std::vector<std::string> Libraries() { return {"Npcap\\wpcap.dll", "wpcap.dll"}; }
constexpr const char* kInstall = "install Npcap (https://npcap.com), with its WinPcap API-compatible mode or without";
#else
// The soname of Debian's libpcap0.8 (libpcap 1.x keeps it), and upstream's.
std::vector<std::string> Libraries() { return {"libpcap.so.0.8", "libpcap.so.1"}; }
constexpr const char* kInstall = "install it (Debian: sudo apt install libpcap0.8)";
#endif

TLibpcap Load() {
  TLibpcap pcap;
  loader::TLibrary library;
  std::string reason;
  for (const std::string& name : Libraries()) {
    std::string why;
    if ((library = loader::TLibrary::Open(name, why, loader::TFrom::System))) break;
    if (reason.empty()) reason = why;
  }
  if (!library) {
    pcap.missing = "libpcap is not installed (" + reason + "): " + kInstall;
    return pcap;
  }
#define QUORVEL_PCAP_FIND(name)                                                    \
  pcap.name = reinterpret_cast<decltype(&::name)>(library.Find(#name));            \
  if (!pcap.name && pcap.missing.empty()) pcap.missing = #name " is not in the libpcap installed: it is older than 1.5";
  QUORVEL_PCAP_FUNCTIONS(QUORVEL_PCAP_FIND)
#undef QUORVEL_PCAP_FIND
#ifndef _WIN32
  pcap.pcap_get_selectable_fd = reinterpret_cast<decltype(&::pcap_get_selectable_fd)>(library.Find("pcap_get_selectable_fd"));
  if (!pcap.pcap_get_selectable_fd && pcap.missing.empty()) pcap.missing = "pcap_get_selectable_fd is not in the libpcap installed";
#endif
  pcap.pcap_open_offline_with_tstamp_precision = reinterpret_cast<decltype(&::pcap_open_offline_with_tstamp_precision)>(
      library.Find("pcap_open_offline_with_tstamp_precision"));
  // Npcap has it; Wine's wpcap does not: there a capture's read timeout stands in.
  pcap.pcap_set_immediate_mode = reinterpret_cast<decltype(&::pcap_set_immediate_mode)>(library.Find("pcap_set_immediate_mode"));
  return pcap;
}

// Loaded once, at the first need, and kept to the end.
const TLibpcap& Libpcap() {
  static const TLibpcap pcap = Load();
  return pcap;
}

// The library, or the error that says why a capture cannot be had.
const TLibpcap& Needed(const std::string& what) {
  const TLibpcap& pcap = Libpcap();
  if (!pcap.missing.empty()) throw ECaptureError(what + ": " + pcap.missing);
  return pcap;
}

}  // namespace

struct TPcap::TImpl {
  pcap_t* handle = nullptr;
  bool live = false;
  bool ended = false;
  std::optional<std::string> error;
  ~TImpl() {
    if (handle) Libpcap().pcap_close(handle);
  }
};

namespace {

constexpr int kSnapLength = 262144;  // tcpdump's: every frame whole
constexpr int kReadTimeoutMs = 10;

// The device of the interface named: on Windows, whose devices are \\Device\\NPF_{GUID},
// the one of that name, or whose description or friendly name is it ("lo", "Ethernet");
// on Linux the name itself.
std::string DeviceNamed(const TLibpcap& pcap, const std::string& interface) {
#ifdef _WIN32
  char error[PCAP_ERRBUF_SIZE] = "";
  pcap_if_t* all = nullptr;
  if (pcap.pcap_findalldevs(&all, error) != 0) return interface;
  std::string device = interface;
  for (const pcap_if_t* d = all; d; d = d->next)
    if (interface == d->name || (d->description && interface == d->description)) {
      device = d->name;
      break;
    }
  pcap.pcap_freealldevs(all);
  return device;
#else
  (void)pcap;
  return interface;
#endif
}

// At nanosecond precision libpcap puts nanoseconds into tv_usec: 10 s and 500000000 give 10.5, as
// 500000 does in microseconds.
double Seconds(const timeval& ts, bool nano) {
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_usec) * (nano ? 1e-9 : 1e-6);
}

// Strips closing full stops and newlines, so that the text fits inside a longer message. The text
// must not be null.
std::string Words(const char* text) {
  std::string words = text;
  while (!words.empty() && (words.back() == '\n' || words.back() == '.')) words.pop_back();
  // What libpcap cannot read, said as what the file is and how to get one that reads.
  if (words.find("different from the type of the first interface") != std::string::npos)
    words = "it holds interfaces of different link types, as a capture of several interfaces at once makes "
            "(dumpcap -i lo -i any), which libpcap reads no further (" + words +
            "): capture one interface, or any alone";
  return words;
}

}  // namespace

// These stand after TImpl because unique_ptr needs the complete type to delete it. A moved-from
// TPcap has no impl_ and may only be assigned to or destroyed.
TPcap::TPcap(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}
TPcap::TPcap(TPcap&&) noexcept = default;
TPcap& TPcap::operator=(TPcap&&) noexcept = default;
TPcap::~TPcap() = default;

TPcap TPcap::OpenFile(const std::string& path) {
  char error[PCAP_ERRBUF_SIZE] = "";
  const std::string name = path == "-" ? "standard input" : path;
  const TLibpcap& pcap = Needed(name + ": cannot read the capture");
  if (!pcap.pcap_open_offline_with_tstamp_precision)
    throw ECaptureError(name + ": cannot read the capture: the libpcap installed reads no capture files (Wine's "
                        "wpcap reads none): " + kInstall);
  auto impl = std::make_unique<TImpl>();
  // Nanoseconds where the file has them; microseconds are scaled up by libpcap.
  impl->handle = pcap.pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, error);
  if (!impl->handle) throw ECaptureError(name + ": cannot read the capture: " + Words(error));
  return TPcap(std::move(impl));
}

TPcap TPcap::OpenLive(const std::string& interface, const std::function<std::string(int linkType)>& filterFor) {
  char error[PCAP_ERRBUF_SIZE] = "";
  const TLibpcap& pcap = Needed("cannot capture on " + interface);
  auto impl = std::make_unique<TImpl>();
  impl->live = true;
  impl->handle = pcap.pcap_create(DeviceNamed(pcap, interface).c_str(), error);
  if (!impl->handle) throw ECaptureError("cannot capture on " + interface + ": " + Words(error));
  pcap_t* p = impl->handle;
  pcap.pcap_set_snaplen(p, kSnapLength);
  pcap.pcap_set_promisc(p, 0);  // what is sent to this machine, as a receiver sees it
  if (pcap.pcap_set_immediate_mode) pcap.pcap_set_immediate_mode(p, 1);
  pcap.pcap_set_timeout(p, kReadTimeoutMs);  // where there is no immediate mode, how late a packet is handed over
  pcap.pcap_set_buffer_size(p, static_cast<int>(kBuffer));
  pcap.pcap_set_tstamp_precision(p, PCAP_TSTAMP_PRECISION_NANO);
  const int activated = pcap.pcap_activate(p);
  if (activated == PCAP_ERROR_PERM_DENIED || activated == PCAP_ERROR_PROMISC_PERM_DENIED)
    throw ECaptureError("cannot capture on " + interface +
                        ": capturing needs root or the CAP_NET_RAW capability: run it with sudo, or give it the "
                        "right once: sudo setcap cap_net_raw+ep \"$(command -v quorvel-sdp)\"");
  if (activated == PCAP_ERROR_NO_SUCH_DEVICE)
    throw ECaptureError("cannot capture on " + interface + ": no such interface (ip link lists them; any is all of them)");
  if (activated < 0) throw ECaptureError("cannot capture on " + interface + ": " + Words(pcap.pcap_geterr(p)));
  const std::string filter = filterFor(pcap.pcap_datalink(p));
  bpf_program program{};
  if (pcap.pcap_compile(p, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0)
    throw ECaptureError("cannot capture on " + interface + ": the filter " + filter + ": " + Words(pcap.pcap_geterr(p)));
  const int set = pcap.pcap_setfilter(p, &program);
  pcap.pcap_freecode(&program);
  if (set != 0) throw ECaptureError("cannot capture on " + interface + ": " + Words(pcap.pcap_geterr(p)));
  if (pcap.pcap_setnonblock(p, 1, error) != 0) throw ECaptureError("cannot capture on " + interface + ": " + Words(error));
  return TPcap(std::move(impl));
}

bool TPcap::Live() const { return impl_->live; }
int TPcap::LinkType() const { return Libpcap().pcap_datalink(impl_->handle); }
bool TPcap::Ended() const { return impl_->ended; }
const std::optional<std::string>& TPcap::Error() const { return impl_->error; }

std::uint64_t TPcap::Dropped() const {
  const TLibpcap& pcap = Libpcap();
  pcap_stat stats{};
  if (!impl_->live || pcap.pcap_stats(impl_->handle, &stats) != 0) return 0;
  return static_cast<std::uint64_t>(stats.ps_drop) + stats.ps_ifdrop;
}

void TPcap::Next(int timeoutMs, std::size_t max, const TFrameSink& sink) {
  const TLibpcap& pcap = Libpcap();
  TImpl& i = *impl_;
  if (i.ended) return;
  const bool nano = pcap.pcap_get_tstamp_precision(i.handle) == PCAP_TSTAMP_PRECISION_NANO;
  if (i.live) {
#ifndef _WIN32
    pollfd wait{pcap.pcap_get_selectable_fd(i.handle), POLLIN, 0};
    if (poll(&wait, 1, timeoutMs) <= 0) return;
#endif
    struct TCall {
      const TFrameSink* sink;
      bool nano;
    } call{&sink, nano};
    const int got = pcap.pcap_dispatch(
        i.handle, static_cast<int>(max),
        [](u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
          const auto* c = reinterpret_cast<const TCall*>(user);
          (*c->sink)(inspect::TBytes(bytes, header->caplen), Seconds(header->ts, c->nano), header->caplen >= header->len);
        },
        reinterpret_cast<u_char*>(&call));
    if (got == PCAP_ERROR) {
      i.error = Words(pcap.pcap_geterr(i.handle));
      i.ended = true;
    }
#ifdef _WIN32
    // No descriptor to wait on, and Wine's pcap_getevent aborts whoever calls it (and
    // its reads in blocking mode wait past their timeout): an idle capture looks again
    // a read timeout later.
    if (got == 0) Sleep(static_cast<DWORD>(std::min(timeoutMs, kReadTimeoutMs)));
#endif
    return;
  }
  for (std::size_t n = 0; n < max; ++n) {
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    const int got = pcap.pcap_next_ex(i.handle, &header, &bytes);
    if (got == 1) {
      sink(inspect::TBytes(bytes, header->caplen), Seconds(header->ts, nano), header->caplen >= header->len);
      continue;
    }
    i.ended = true;
    if (got == PCAP_ERROR) i.error = Words(pcap.pcap_geterr(i.handle));
    return;
  }
}

}  // namespace quorvel::capture
