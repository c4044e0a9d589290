// libpcap (Debian's libpcap0.8), loaded when a command first captures or reads a
// capture: it links nine libraries more (dbus, systemd, gcrypt, ...), whose loading
// would cost every command its start-up, the many that never capture too. Its header
// is libpcap's own (libpcap-dev): each function called has the type it gives.

#include <dlfcn.h>
#include <poll.h>
#include <pcap/pcap.h>

#include <memory>

#include "Capture.h"

namespace quorvel::capture {
namespace {

#define QUORVEL_PCAP_FUNCTIONS(X)                                                                             \
  X(pcap_close) X(pcap_open_offline_with_tstamp_precision) X(pcap_create) X(pcap_set_snaplen)              \
  X(pcap_set_promisc) X(pcap_set_immediate_mode) X(pcap_set_buffer_size) X(pcap_set_tstamp_precision)      \
  X(pcap_activate) X(pcap_geterr) X(pcap_datalink) X(pcap_compile) X(pcap_setfilter) X(pcap_freecode)      \
  X(pcap_setnonblock) X(pcap_stats) X(pcap_get_tstamp_precision) X(pcap_get_selectable_fd) X(pcap_dispatch) \
  X(pcap_next_ex)

struct TLibpcap {
#define QUORVEL_PCAP_MEMBER(name) decltype(&::name) name = nullptr;
  QUORVEL_PCAP_FUNCTIONS(QUORVEL_PCAP_MEMBER)
#undef QUORVEL_PCAP_MEMBER
  std::string missing;  // why it could not be loaded; empty when it was
};

// The soname of Debian's libpcap0.8 (libpcap 1.x keeps it), and upstream's.
constexpr const char* kLibraries[] = {"libpcap.so.0.8", "libpcap.so.1"};

TLibpcap Load() {
  TLibpcap pcap;
  void* library = nullptr;
  std::string reason;
  for (const char* name : kLibraries) {
    // Never unloaded: a handle may be closed at any time before the end.
    if ((library = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))) break;
    const char* said = dlerror();
    if (reason.empty()) reason = said ? said : std::string(name) + ": cannot be loaded";
  }
  if (!library) {
    pcap.missing = "libpcap is not installed (" + reason + "): install it (Debian: sudo apt install libpcap0.8)";
    return pcap;
  }
#define QUORVEL_PCAP_FIND(name)                                               \
  pcap.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));     \
  if (!pcap.name && pcap.missing.empty()) pcap.missing = #name " is not in the libpcap installed: it is older than 1.5";
  QUORVEL_PCAP_FUNCTIONS(QUORVEL_PCAP_FIND)
#undef QUORVEL_PCAP_FIND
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

double Seconds(const timeval& ts, bool nano) {
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_usec) * (nano ? 1e-9 : 1e-6);
}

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

bool CanCapture() { return true; }

TPcap::TPcap(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}
TPcap::TPcap(TPcap&&) noexcept = default;
TPcap& TPcap::operator=(TPcap&&) noexcept = default;
TPcap::~TPcap() = default;

TPcap TPcap::OpenFile(const std::string& path) {
  char error[PCAP_ERRBUF_SIZE] = "";
  const std::string name = path == "-" ? "standard input" : path;
  const TLibpcap& pcap = Needed(name + ": cannot read the capture");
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
  impl->handle = pcap.pcap_create(interface.c_str(), error);
  if (!impl->handle) throw ECaptureError("cannot capture on " + interface + ": " + Words(error));
  pcap_t* p = impl->handle;
  pcap.pcap_set_snaplen(p, kSnapLength);
  pcap.pcap_set_promisc(p, 0);  // what is sent to this machine, as a receiver sees it
  pcap.pcap_set_immediate_mode(p, 1);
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
    pollfd wait{pcap.pcap_get_selectable_fd(i.handle), POLLIN, 0};
    if (poll(&wait, 1, timeoutMs) <= 0) return;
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
