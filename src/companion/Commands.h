#pragma once

// The companion's commands, called with their options parsed, one file each; and
// what two of them share.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "learn/Describe.h"
#include "forms/Forms.h"
#include "stream/SessionDescription.h"

namespace quorvel::companion {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // an I/O error, or a stream that will not decode or be described
inline constexpr int kExitUsage = 2;   // a usage error, or a command that could not run
inline constexpr int kExitNothingArrived = 3;

// What --snapshot says where the build has no decoder.

// The pictures check and learn write: at most this wide and tall.
inline constexpr int kSnapshotWidth = 640;
// How long the key frames handed on may take to be decoded once a listen is over.
inline constexpr double kDecodeWait = 3.0;

struct TWriteOptions {
  // Each given on the command line, or absent.
  std::optional<std::string> source, name, port, payloadType, codec;
  std::optional<std::string> directory;
  // The sender a receiver joins the group from: a source filter after the nine lines.
  std::optional<std::string> sourceFilter;
  bool fromSettings = false;
  bool remember = false;
  bool toStdout = false;
};
int Write(const TWriteOptions& options);

// Where the datagrams come from instead of the ports' sockets: --capture INTERFACE or
// --pcap FILE.
struct TCaptureOptions {
  std::optional<std::string> interface;  // --capture
  std::optional<std::string> file;  // --pcap; "-" for standard input
  bool Any() const { return interface || file; }
};

struct TCheckOptions {
  std::vector<std::string> files;  // each on a port of its own
  std::string bind = "0.0.0.0";
  std::string interface = "0.0.0.0";  // where to join the file's group, when it names one
  bool interfaceGiven = false;
  // The senders to join each file's group from, in place of its source filter.
  std::vector<inspect::TIpAddress> sources;
  double seconds = 5;
  bool json = false;  // the whole report as one JSON object
  std::optional<std::string> snapshot;  // a PNG of the last key frame decoded (one file)
  TCaptureOptions capture;
};
int Check(const TCheckOptions& options);

struct TLearnOptions {
  std::vector<int> ports;  // ascending, each once
  std::string bind = "0.0.0.0";
  std::optional<std::string> group;  // a multicast group to listen on instead
  std::string interface = "0.0.0.0";
  std::vector<inspect::TIpAddress> sources;  // the group's senders to join, or the capture's to follow
  inspect::TSourceFilterChoice sourceFilter = inspect::TSourceFilterChoice::Auto;  // in the files
  double seconds = 10;
  std::optional<std::string> name, directory;
  bool toStdout = false;
  bool parameterSets = false;
  std::optional<int> payloadType;  // of several streams on a port, the one to describe
  std::optional<inspect::TReceiver> form;  // what that receiver takes, besides the file
  bool snapshot = false;  // NAME.png beside each file: its last key frame decoded
  TCaptureOptions capture;  // with a file and no ports: every RTP flow it holds
  // The port of the audio that goes with the one video port, listened on too: one file.
  std::optional<int> audioPort;
  bool apart = false;  // each stream its own file, audio beside video or not
};
int Learn(const TLearnOptions& options);

// Where watch serves its page and metrics unless told otherwise: loopback, on a port
// that no well-known exporter has.
inline constexpr int kWatchHttpPort = 8574;
struct THttpAddress {
  std::string address;  // "127.0.0.1", "::1"
  int port = 0;
};
// "127.0.0.1:8574", "0.0.0.0:80", "[::1]:8574"; nullopt for anything else.
std::optional<THttpAddress> ParseHttpAddress(std::string_view text);

struct TWatchOptions {
  std::vector<int> ports;
  std::string bind = "0.0.0.0";
  std::optional<std::string> group;
  std::string interface = "0.0.0.0";
  std::vector<inspect::TIpAddress> sources;
  inspect::TSourceFilterChoice sourceFilter = inspect::TSourceFilterChoice::Auto;
  std::optional<std::string> name, directory;
  bool parameterSets = false;
  double stall = 5;
  double lookEvery = 10, freeze = 10, freezeNoise = -60, black = 10;  // the pictures' health: seconds, dB
  double silence = 10;  // seconds below -60 dBFS before an audio stream is silent
  double seconds = 1e9;  // until a signal
  bool json = false;
  std::optional<THttpAddress> http = THttpAddress{"127.0.0.1", kWatchHttpPort};
  std::vector<std::string> httpNames;  // the Host names it answers besides localhost and addresses
  std::optional<std::string> capture;  // an interface to capture on
};
int Watch(const TWatchOptions& options);

// An IPv4 address and a UDP port: "127.0.0.1:5004"; nullopt for anything else.
struct TUdpAddress {
  std::string address;
  int port = 0;
};
std::optional<TUdpAddress> ParseUdpAddress(std::string_view text);

struct TReplayOptions {
  std::string file;  // "-": standard input
  TUdpAddress to;
  std::optional<TUdpAddress> flow;  // by where it went; the only one when absent
  double speed = 1;  // 0: as fast as it can
};
int Replay(const TReplayOptions& options);

// "5004", "5004,6004", "5000-5098" and any list of these: ascending, each once; nullopt
// for anything else, a port outside 1..65535 or more than kMaxPorts.
inline constexpr std::size_t kMaxPorts = 4096;
std::optional<std::vector<int>> ParsePorts(std::string_view text);

// Shared by write and learn: where the files go (the current directory, or --directory
// against it), and a description's bytes on standard output.
TText OutputDirectory(const std::optional<std::string>& directory);
void PrintDescription(std::span<const TText> lines);
// Warnings for values receivers refuse, and for values the file (and with settingsFile
// ini) does not keep as given: control characters, and what the ANSI code page lacks.
void WarnAboutReceivers(const TStreamSettings& settings);
void WarnAboutValues(const TStreamSettings& settings, bool settingsFile);

}  // namespace quorvel::companion
