// libpcap: Debian's libpcap-dev.

#include <poll.h>
#include <pcap/pcap.h>

#include "Capture.h"

namespace quorvel::capture {

// Owns the capture handle. The factories store it here at once, so a throw at a later step still
// closes it.
struct TPcap::TImpl {
  pcap_t* handle = nullptr;
  bool live = false;
  bool ended = false;
  std::optional<std::string> error;
  ~TImpl() {
    if (handle) pcap_close(handle);
  }
};

namespace {

constexpr int kSnapLength = 262144;  // tcpdump's: every frame whole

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

bool CanCapture() { return true; }

// These stand after TImpl because unique_ptr needs the complete type to delete it. A moved-from
// TPcap has no impl_ and may only be assigned to or destroyed.
TPcap::TPcap(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}
TPcap::TPcap(TPcap&&) noexcept = default;
TPcap& TPcap::operator=(TPcap&&) noexcept = default;
TPcap::~TPcap() = default;

// libpcap itself takes "-" as standard input; name serves the error message only.
TPcap TPcap::OpenFile(const std::string& path) {
  char error[PCAP_ERRBUF_SIZE] = "";
  auto impl = std::make_unique<TImpl>();
  const std::string name = path == "-" ? "standard input" : path;
  // Nanoseconds where the file has them; microseconds are scaled up by libpcap.
  impl->handle = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, error);
  if (!impl->handle) throw ECaptureError(name + ": cannot read the capture: " + Words(error));
  return TPcap(std::move(impl));
}

// The order is libpcap's: options go between create and activate, and the link type that the
// filter depends on is known only after activation.
TPcap TPcap::OpenLive(const std::string& interface, const std::function<std::string(int linkType)>& filterFor) {
  char error[PCAP_ERRBUF_SIZE] = "";
  auto impl = std::make_unique<TImpl>();
  impl->live = true;
  impl->handle = pcap_create(interface.c_str(), error);
  if (!impl->handle) throw ECaptureError("cannot capture on " + interface + ": " + Words(error));
  pcap_t* p = impl->handle;
  pcap_set_snaplen(p, kSnapLength);
  pcap_set_promisc(p, 0);  // what is sent to this machine, as a receiver sees it
  // Frames are handed over as they come, not held back until a buffer fills, so the poll in Next
  // wakes for the first.
  pcap_set_immediate_mode(p, 1);
  pcap_set_buffer_size(p, static_cast<int>(kBuffer));
  pcap_set_tstamp_precision(p, PCAP_TSTAMP_PRECISION_NANO);
  const int activated = pcap_activate(p);
  if (activated == PCAP_ERROR_PERM_DENIED || activated == PCAP_ERROR_PROMISC_PERM_DENIED)
    throw ECaptureError("cannot capture on " + interface +
                        ": capturing needs root or the CAP_NET_RAW capability: run it with sudo, or give it the "
                        "right once: sudo setcap cap_net_raw+ep \"$(command -v quorvel-sdp)\"");
  if (activated == PCAP_ERROR_NO_SUCH_DEVICE)
    throw ECaptureError("cannot capture on " + interface + ": no such interface (ip link lists them; any is all of them)");
  // A positive result is only a warning, and the capture goes on.
  if (activated < 0) throw ECaptureError("cannot capture on " + interface + ": " + Words(pcap_geterr(p)));
  const std::string filter = filterFor(pcap_datalink(p));
  bpf_program program{};
  if (pcap_compile(p, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0)
    throw ECaptureError("cannot capture on " + interface + ": the filter " + filter + ": " + Words(pcap_geterr(p)));
  const int set = pcap_setfilter(p, &program);
  // The handle keeps its own copy of the filter, so the program is freed before the result is
  // checked, whichever it is.
  pcap_freecode(&program);
  if (set != 0) throw ECaptureError("cannot capture on " + interface + ": " + Words(pcap_geterr(p)));
  // Next waits in poll, with its own timeout; pcap_dispatch must then return at once when there is
  // nothing to read.
  if (pcap_setnonblock(p, 1, error) != 0) throw ECaptureError("cannot capture on " + interface + ": " + Words(error));
  return TPcap(std::move(impl));
}

bool TPcap::Live() const { return impl_->live; }
int TPcap::LinkType() const { return pcap_datalink(impl_->handle); }
bool TPcap::Ended() const { return impl_->ended; }
const std::optional<std::string>& TPcap::Error() const { return impl_->error; }

// Adds the drops of the interface or its driver to those of the full buffer, in 64 bits so that
// the sum cannot wrap. A file, or a failed query, gives 0.
std::uint64_t TPcap::Dropped() const {
  pcap_stat stats{};
  if (!impl_->live || pcap_stats(impl_->handle, &stats) != 0) return 0;
  return static_cast<std::uint64_t>(stats.ps_drop) + stats.ps_ifdrop;
}

// The bytes belong to libpcap and hold only during the sink's call. max must be at least 1, since
// pcap_dispatch takes 0 as no limit.
void TPcap::Next(int timeoutMs, std::size_t max, const TFrameSink& sink) {
  TImpl& i = *impl_;
  if (i.ended) return;
  const bool nano = pcap_get_tstamp_precision(i.handle) == PCAP_TSTAMP_PRECISION_NANO;
  if (i.live) {
    pollfd wait{pcap_get_selectable_fd(i.handle), POLLIN, 0};
    // A timeout and a failed or interrupted wait both return without frames and leave the capture
    // open.
    if (poll(&wait, 1, timeoutMs) <= 0) return;
    // libpcap calls a plain function, which can capture nothing, so the sink and the precision
    // travel through its user pointer.
    struct TCall {
      const TFrameSink* sink;
      bool nano;
    } call{&sink, nano};
    const int got = pcap_dispatch(
        i.handle, static_cast<int>(max),
        [](u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
          const auto* c = reinterpret_cast<const TCall*>(user);
          (*c->sink)(inspect::TBytes(bytes, header->caplen), Seconds(header->ts, c->nano), header->caplen >= header->len);
        },
        reinterpret_cast<u_char*>(&call));
    if (got == PCAP_ERROR) {
      i.error = Words(pcap_geterr(i.handle));
      i.ended = true;
    }
    return;
  }
  // With max 256, a file of 300 frames gives 256, then 44 and the end. One of exactly 256 shows
  // its end only on the second call.
  for (std::size_t n = 0; n < max; ++n) {
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    const int got = pcap_next_ex(i.handle, &header, &bytes);
    if (got == 1) {
      sink(inspect::TBytes(bytes, header->caplen), Seconds(header->ts, nano), header->caplen >= header->len);
      continue;
    }
    // The end of the file and an error both stop the reading; only an error leaves a text.
    i.ended = true;
    if (got == PCAP_ERROR) i.error = Words(pcap_geterr(i.handle));
    return;
  }
}

}  // namespace quorvel::capture
