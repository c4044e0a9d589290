// quorvel-sdp: the window's session description from a script, a check of what
// actually arrives on the port a description names, and a description learned from
// the stream itself.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Sources.h"
#include "Service.h"
#include "Signals.h"
#include "Output.h"
#include "Version.h"
#include "capture/Capture.h"
#include "decode/Decoder.h"
#include "net/UdpSocket.h"

#ifdef _WIN32
#include "Utf8.h"
#endif

// The C++ runtime's default terminate handler brings the demangler and prints a type
// name no user can act on. Every failure the companion expects is caught and reported
// with its exit code, so terminate means a fault: end at once.
namespace __gnu_cxx {
// Takes the place of the libstdc++ function of the same name when the program is linked. abort
// runs no destructors and no atexit handlers, so nothing may count on cleanup after a fault.
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace quorvel::companion {
namespace {

// The command an argument list runs, or the program itself before one.
const CLI::App& CommandOf(const CLI::App& app, const std::vector<std::string>& arguments) {
  // Starts at 1 because arguments[0] is the program's name. The first match wins, so in "learn
  // --name check" the command is learn and the value "check" is not reached. The result refers
  // into app, and app itself comes back when no command is named; Run tells that case by comparing
  // addresses.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const auto named = app.get_subcommands([&](const CLI::App* sub) { return sub->check_name(arguments[i]); });
    if (!named.empty()) return *named.front();
  }
  return app;
}

// CLI11 2.1 takes "--port=" as "--port" and the next argument as its value, so a
// script's empty variable would silently swallow the option after it. Such an
// argument means the empty value, as with getopt: it is split so that CLI11 reads it so.
std::vector<std::string> WithEmptyValues(const CLI::App& app, std::vector<std::string> arguments) {
  const CLI::App& command = CommandOf(app, arguments);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--") break;
    // The shortest argument of this form is "--x=", four characters. The first '=' must also be
    // the last character, so "--name=a=" keeps its value "a=" and is left alone.
    if (a.size() < 4 || !a.starts_with("--") || a.find('=') != a.size() - 1) continue;
    // A copy, because the assignment and the insertion below change or move the string that a
    // refers to; a must not be read after them.
    const std::string name = a.substr(0, a.size() - 1);
    const CLI::Option* option = command.get_option_no_throw(name);
    // An option the command does not know is left as typed as well, so that the parser refuses it
    // and Mistyped can name it.
    if (!option || option->get_items_expected_max() == 0) continue;  // a flag: CLI11's own rule
    arguments[i] = name;
    // "--port=" becomes the two arguments "--port" and "". The extra step of i passes over the
    // inserted empty value.
    arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::string());
    ++i;
  }
  return arguments;
}

// The edits (insertions, deletions, changes, swaps of two neighbours) from one word to another.
std::size_t Edits(const std::string& a, const std::string& b) {
  // d[i][j] is the number of edits from the first i letters of a to the first j letters of b. The
  // first row and column are the cost of inserting or deleting everything, and the answer stands
  // in the last cell.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The three candidates are a deletion, an insertion, and a change that costs nothing when
      // the two letters are equal.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      // Two neighbours swapped count as one edit: "prot" to "port" is 1 here, where changes alone
      // would make it 2. The tests of i and j keep the indexes from going below zero.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The first option the command does not have, with the one of its options nearest to
// it (two edits at most, or one that begins with it); nullopt when every one is its own.
std::optional<std::pair<std::string, std::optional<std::string>>> Mistyped(const CLI::App& command,
                                                                           const std::vector<std::string>& arguments) {
  // Run calls this after a failed parse, to find a better message than the parser's. Scanning
  // stops at "--", after which words are no longer options, and single-dash arguments are passed
  // over.
  for (const std::string& a : arguments) {
    if (a == "--") break;
    if (!a.starts_with("--") || a.size() < 3) continue;
    // The name without its value, so "--prot=5004" is looked up as "--prot".
    const std::string typed = a.substr(0, a.find('='));
    // --version is set on the program and not on a command, so it is excepted by name; otherwise
    // it would be reported as an unknown option of the command.
    if (command.get_option_no_throw(typed) || typed == "--help" || typed == "--version") continue;
    std::optional<std::string> nearest;
    // One more than the two edits allowed, since a candidate must be strictly below it. On a tie
    // the option found first stays.
    std::size_t best = 3;
    for (const CLI::Option* option : command.get_options())
      for (const std::string& name : option->get_lnames()) {
        // A typed beginning costs 1 however much is missing: "--snap" leads to "--snapshot",
        // although the full distance is 4 and would be over the limit. The typed dashes are
        // dropped for Edits because CLI11 keeps long names without them.
        const std::size_t edits = ("--" + name).starts_with(typed) ? 1 : Edits(typed.substr(2), name);
        if (edits < best) {
          best = edits;
          nearest = "--" + name;
        }
      }
    // Returned even when nothing was near enough: the unknown option is then named without a
    // suggestion.
    return std::pair(typed, nearest);
  }
  return std::nullopt;
}

// CLI11's Range lets NaN through, since no comparison with it is true.
CLI::Validator FiniteIn(double low, double high) {
  // Built once and copied into the validator, which outlives this call; capturing by reference
  // there would leave it with dangling bounds.
  const std::string range = "a number of seconds in " + CLI::detail::to_string(low) + ".." + CLI::detail::to_string(high);
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        double value = 0;
        // from_chars ignores the locale, so the decimal sign is a point everywhere. It must use up
        // the whole text, which refuses "5s", and it reads "nan" and "inf", which isfinite then
        // refuses. Both bounds themselves are accepted.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < low ||
            value > high)
          return "\"" + text + "\" is not " + range;
        // For a CLI11 validator the empty string means accepted; other text is the error message.
        return {};
      },
      "in " + CLI::detail::to_string(low) + ".." + CLI::detail::to_string(high));
}

// A sender's address: IPv4 dotted-decimal or IPv6, unicast.
const CLI::Validator kSender(
    [](std::string& text) -> std::string {
      const auto address = inspect::ParseAddress(text);
      return address && !address->Unspecified() && !address->Multicast()
                 ? std::string()
                 : "\"" + text + "\" is not a sender's address (IPv4 dotted-decimal or IPv6, unicast)";
    },
    "SENDER");

// An address to listen on, of either family.
const CLI::Validator kBind(
    [](std::string& text) -> std::string {
      return inspect::ParseAddress(text) ? std::string()
                                         : "\"" + text + "\" is not an address (IPv4 dotted-decimal or IPv6)";
    },
    "ADDRESS");

// Keeps the order given and drops repeats, comparing the parsed addresses and not their text. The
// texts have passed kSender by the time Run calls this, so the test for a failed parse is not
// expected to drop one.
std::vector<inspect::TIpAddress> Addresses(const std::vector<std::string>& texts) {
  std::vector<inspect::TIpAddress> addresses;
  for (const std::string& text : texts)
    if (const auto address = inspect::ParseAddress(text);
        address && std::find(addresses.begin(), addresses.end(), *address) == addresses.end())
      addresses.push_back(*address);
  return addresses;
}

// learn's and watch's: the senders to join the group from, and whether the files name
// them.
struct TSourceOptions {
  // CLI11 writes the values here through a reference taken in Add, so the object must stay where
  // it is until the parse is over. The two option pointers are null before Add and belong to the
  // command afterwards.
  std::vector<std::string> sources;
  CLI::Option* filter = nullptr;
  CLI::Option* noFilter = nullptr;
  void Add(CLI::App* command, std::string_view what) {
    command->add_option("--source", sources,
                        "join the group from this sender only (again for more); with --capture, follow only its packets")
        ->check(kSender)
        ->allow_extra_args(false);  // one value each time: the next word is no sender
    filter = command->add_flag("--source-filter")
                 ->description("name the sender in " + std::string(what) +
                               " for any group, not only a source-specific one (232.0.0.0/8)");
    noFilter = command->add_flag("--no-source-filter")->description("name no sender in " + std::string(what));
    // Giving both flags is a parse error, so the order in which Choice tests them does not matter.
    filter->excludes(noFilter);
  }
  // Needs Add to have run, for the pointers, and the parse to be over, for the counts. Before the
  // parse both counts are zero and the answer would be Auto whatever the user typed.
  inspect::TSourceFilterChoice Choice() const {
    return filter->count() > 0     ? inspect::TSourceFilterChoice::Always
           : noFilter->count() > 0 ? inspect::TSourceFilterChoice::Never
                                   : inspect::TSourceFilterChoice::Auto;
  }
};

// Declares the commands, parses, then turns the parsed texts into one options struct and hands it
// to that command's function, whose result is the exit code. The options write into local
// variables by reference, so those must live until the parse is done. Checks that concern one
// value are validators; those that need several options together come after the parse.
int Run(std::vector<std::string> arguments) {
  CLI::App app{"Writes the session description of an RTP video stream, as the Quorvel window does, checks what "
               "arrives on the ports a description names (its picture and its sound), learns the description from the "
               "streams themselves, and watches them for as long as they run.",
               "quorvel-sdp"};
  // Exactly one command is required, which the end of this function relies on: what is not one of
  // the commands tested there is check.
  app.require_subcommand(1);
  // Options are --long everywhere. CLI11 would also take /name on Windows, and so read
  // a path from the drive's root (/cams/a.sdp) as an unknown option.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "quorvel-sdp " QUORVEL_VERSION_TEXT);

  TWriteOptions write;
  CLI::App* writeCommand = app.add_subcommand("write", "write <directory>/<name>.sdp and print its path");
  // These stay text and are passed on as optional strings, so that Write can tell an option left
  // out from one given empty. The port and payload type of write are not validated here, unlike
  // those of learn.
  std::string source, name, port, payloadType, codec, directory;
  CLI::Option* sourceOption = writeCommand->add_option("--source", source, "source IP address (192.168.1.10)");
  CLI::Option* nameOption = writeCommand->add_option("--name", name, "stream name, the file's name (mux1)");
  CLI::Option* portOption = writeCommand->add_option("--port", port, "destination port (5004)");
  CLI::Option* typeOption = writeCommand->add_option("--payload-type", payloadType, "RTP payload type (96)");
  CLI::Option* codecOption =
      writeCommand->add_option("--codec", codec, "H264 or H265 (H265)")->check(CLI::IsMember({"H264", "H265"}));
  CLI::Option* directoryOption =
      writeCommand->add_option("--directory", directory, "where to write (the current directory)");
  writeCommand->add_flag("--from-settings", write.fromSettings,
                         "start from the values in the file ini of the current directory");
  writeCommand->add_flag("--remember", write.remember, "also save the values to ini, as the window does");
  writeCommand->add_flag("--stdout", write.toStdout, "print the description instead of writing a file");
  std::string writeFilter;
  CLI::Option* writeFilterOption =
      writeCommand->add_option("--source-filter", writeFilter, "the sender a receiver joins the group from (a=source-filter)")
          ->check(kSender);

  // Options bound straight to a field of the struct leave its initial value in place when they are
  // not given; the others go through a local and a count.
  TCheckOptions check;
  CLI::App* checkCommand =
      app.add_subcommand("check", "listen on each file's port and say whether a receiver using it will decode");
  checkCommand->add_option("FILE", check.files, "the session descriptions, each naming a port of its own")->required();
  checkCommand->add_option("--bind", check.bind, "the address to listen on (0.0.0.0: all of IPv4, :: all of IPv6)")->check(kBind);
  // Kept as a pointer because Check is told whether the option was given at all, apart from the
  // text it holds.
  CLI::Option* checkInterfaceOption = checkCommand->add_option(
      "--interface", check.interface, "the interface to join the file's multicast group on: its address (IPv6: or its name or index); the system's choice");
  std::vector<std::string> checkSources;
  checkCommand->add_option("--source", checkSources,
                           "join each file's group from this sender only (again for more), in place of its source filter")
      ->check(kSender)
      ->allow_extra_args(false);  // one value each time: the files follow
  checkCommand->add_option("--seconds", check.seconds, "how long to listen (5)")->check(FiniteIn(0.1, 3600.0));
  checkCommand->add_flag("--json", check.json, "print the report as one JSON object");
  std::string checkSnapshot;
  CLI::Option* checkSnapshotOption = checkCommand->add_option(
      "--snapshot", checkSnapshot, "write the last key frame decoded as a PNG picture (one FILE)");
  // Capture instead of the sockets: live on an interface, or from a file.
  const auto captureOptions = [](CLI::App* command, std::string& interface, std::string& file, bool withFile) {
    CLI::Option* live = command->add_option(
        "--capture", interface,
        "capture on this interface (lo, eth0, any) instead of binding the ports: a player keeps them");
    // Without a file option both halves of the pair are the same option, so a caller should then
    // use the first only, as watch does.
    if (!withFile) return std::pair(live, live);
    CLI::Option* recorded = command->add_option(
        "--pcap", file,
        "read the datagrams from this capture file (pcap or pcapng; - for standard input)");
    // A run reads either a live interface or a recording: giving --capture and --pcap together is
    // a parse error.
    recorded->excludes(live);
    return std::pair(live, recorded);
  };
  std::string checkCapture, checkPcap;
  const auto [checkCaptureOption, checkPcapOption] = captureOptions(checkCommand, checkCapture, checkPcap, true);

  TLearnOptions learn;
  CLI::App* learnCommand = app.add_subcommand(
      "learn", "listen on ports and write the description of the stream that arrives on each");
  std::string ports, learnName, learnDirectory;
  const CLI::Validator portList(
      [](std::string& text) -> std::string {
        // The ports found are thrown away here; the text is parsed again after the parse. Because
        // this check has passed, the result can be dereferenced there without a test.
        return ParsePorts(text) ? std::string()
                                : "\"" + text + "\" is not a list of ports 1..65535 such as 5004, 5004,6004 or "
                                  "5000-5098, of at most " + std::to_string(kMaxPorts);
      },
      "PORTS");
  const CLI::Validator multicastGroup(
      [](std::string& text) -> std::string {
        return inspect::IsMulticast(text) ? std::string()
                                          : "\"" + text + "\" is not a multicast group (224.0.0.0/4, ff00::/8)";
      },
      "GROUP");
  // Not marked as required, since with --pcap the absence of ports has a meaning of its own. That
  // one of the two is present is tested after the parse.
  CLI::Option* learnPortOption =
      learnCommand->add_option("--port", ports, "the ports: 5004, 5004,6004 or 5000-5098, and lists of these (with --pcap: every RTP flow when none)")
          ->check(portList);
  CLI::Option* learnBindOption =
      learnCommand->add_option("--bind", learn.bind, "the address to listen on (0.0.0.0: all of IPv4, :: all of IPv6)")->check(kBind);
  std::string group;
  CLI::Option* groupOption =
      learnCommand->add_option("--group", group, "a multicast group to join and listen on, and the files' source")
          ->check(multicastGroup);
  // A group or an address: one or the other.
  groupOption->excludes(learnBindOption);
  CLI::Option* learnInterfaceOption = learnCommand->add_option(
      "--interface", learn.interface, "the interface to join the group on: its address (IPv6: or its name or index); the system's choice");
  TSourceOptions learnSources;
  learnSources.Add(learnCommand, "each file");
  learnCommand->add_option("--seconds", learn.seconds, "how long to listen at most (10)")->check(FiniteIn(0.1, 3600.0));
  CLI::Option* learnNameOption = learnCommand->add_option(
      "--name", learnName, "stream name: the file is NAME.sdp for one port, NAME-PORT.sdp for several (stream-PORT)");
  CLI::Option* learnDirectoryOption =
      learnCommand->add_option("--directory", learnDirectory, "where to write (the current directory)");
  learnCommand->add_flag("--stdout", learn.toStdout, "print the description instead of writing a file (one port)");
  learnCommand->add_flag("--parameter-sets", learn.parameterSets,
                         "wait for the stream's parameter sets and write them into the file's a=fmtp line");
  learnCommand->add_flag("--snapshot", learn.snapshot,
                         "also write the last key frame decoded as NAME.png beside each file");
  std::string learnFor;
  CLI::Option* learnForOption =
      learnCommand
          ->add_option("--for", learnFor,
                       "also what this receiver takes: ffplay (its command line), gstreamer (a pipeline), mediamtx "
                       "(a path), janus (a streaming mountpoint); beside each file with --directory")
          ->check(CLI::IsMember({"ffplay", "gstreamer", "mediamtx", "janus"}));
  // A plain int because 0 is a valid payload type and cannot stand for "not given"; the optional
  // in the struct is set from the option's count.
  int learnPayloadType = 0;
  CLI::Option* learnTypeOption =
      learnCommand
          ->add_option("--payload-type", learnPayloadType,
                       "of several streams on one port, describe the one of this payload type")
          ->check(CLI::Range(0, 127));
  int learnAudioPort = 0;
  CLI::Option* learnAudioOption =
      learnCommand
          ->add_option("--audio-port", learnAudioPort,
                       "the port of the camera's audio, listened on too: one file with the video of the one --port")
          ->check(CLI::Range(1, 65535));
  CLI::Option* learnApartOption =
      learnCommand->add_flag("--apart", learn.apart, "each stream its own file, audio beside its video or not");
  // The two ask for opposite things: --audio-port puts audio and video into one file, --apart
  // gives each stream its own.
  learnApartOption->excludes(learnAudioOption);
  std::string learnCapture, learnPcap;
  const auto [learnCaptureOption, learnPcapOption] = captureOptions(learnCommand, learnCapture, learnPcap, true);
  // Held so that a --seconds typed together with --pcap can be told from the default and warned
  // about.
  CLI::Option* learnSecondsOption = learnCommand->get_option("--seconds");

  TWatchOptions watch;
  CLI::App* watchCommand = app.add_subcommand(
      "watch", "watch the streams on ports until stopped: each file kept current, one line for each event");
  std::string watchPorts, watchGroup, watchName, watchDirectory;
  // Required here, unlike in learn: watch reads no capture file, so there is no case of learning
  // flows without ports.
  watchCommand->add_option("--port", watchPorts, "the ports: 5004, 5004,6004 or 5000-5098, and lists of these")
      ->required()
      ->check(portList);
  CLI::Option* watchBindOption =
      watchCommand->add_option("--bind", watch.bind, "the address to listen on (0.0.0.0: all of IPv4, :: all of IPv6)")->check(kBind);
  CLI::Option* watchGroupOption =
      watchCommand->add_option("--group", watchGroup, "a multicast group to join and listen on, and the files' source")
          ->check(multicastGroup);
  watchGroupOption->excludes(watchBindOption);
  CLI::Option* watchInterfaceOption = watchCommand->add_option(
      "--interface", watch.interface, "the interface to join the group on: its address (IPv6: or its name or index); the system's choice");
  TSourceOptions watchSources;
  watchSources.Add(watchCommand, "the files");
  CLI::Option* watchNameOption = watchCommand->add_option(
      "--name", watchName, "stream name: the file is NAME.sdp for one port, NAME-PORT.sdp for several (stream-PORT)");
  CLI::Option* watchDirectoryOption =
      watchCommand->add_option("--directory", watchDirectory, "where to write (the current directory)");
  watchCommand->add_flag("--parameter-sets", watch.parameterSets,
                         "write the stream's parameter sets into each file's a=fmtp line, and rewrite it when they change");
  watchCommand->add_option("--stall", watch.stall, "seconds without a packet before a stream is stalled (5)")
      ->check(FiniteIn(0.1, 3600.0));
  watchCommand->add_option("--look-every", watch.lookEvery,
                           "seconds between two pictures of a stream, at most, as the decoding's share allows (10)")
      ->check(FiniteIn(0.5, 3600.0));
  watchCommand->add_option("--freeze", watch.freeze, "seconds of pictures each the same before a stream is frozen (10)")
      ->check(FiniteIn(0.5, 86400.0));
  watchCommand->add_option("--freeze-noise", watch.freezeNoise,
                           "dB of full scale: a mean luma difference below it is the same picture (-60)")
      ->check(FiniteIn(-120.0, 0.0));
  watchCommand->add_option("--black", watch.black, "seconds of dark pictures before a stream is black (10)")
      ->check(FiniteIn(0.5, 86400.0));
  watchCommand->add_option("--silence", watch.silence, "seconds below -60 dBFS before an audio stream is silent (10)")
      ->check(FiniteIn(1.0, 86400.0));
  // The upper bound of 1e8 seconds is a little over three years.
  watchCommand->add_option("--seconds", watch.seconds, "end after this long (until SIGINT or SIGTERM)")
      ->check(FiniteIn(0.1, 1e8));
  watchCommand->add_flag("--json", watch.json, "print the events as JSON Lines");
  std::string watchHttp;
  CLI::Option* watchHttpOption =
      watchCommand
          ->add_option("--http", watchHttp,
                       "serve the page, /api/streams and /metrics at ADDR:PORT (127.0.0.1:" +
                           std::to_string(kWatchHttpPort) + ")")
          ->check(CLI::Validator(
              [](const std::string& text) {
                // Parsed here to check the text and again after the parse for the value, as with
                // the port lists.
                return ParseHttpAddress(text) ? std::string() : "ADDR:PORT, such as 127.0.0.1:8574 or [::1]:8574";
              },
              "ADDR:PORT", "http address"));
  bool watchNoHttp = false;
  CLI::Option* watchNoHttpOption = watchCommand->add_flag("--no-http", watchNoHttp, "serve nothing over HTTP");
  // With --no-http there is no server to address, so --http is refused beside it, and --http-name
  // below for the same reason.
  watchNoHttpOption->excludes(watchHttpOption);
  watchCommand
      ->add_option("--http-name", watch.httpNames,
                   "a name the page is reached by, besides localhost and addresses (repeatable): other Host names get 421")
      ->excludes(watchNoHttpOption);
  // The second string is never filled: captureOptions takes a reference for the file's path, and
  // watch offers no --pcap.
  std::string watchCapture, watchNoFile;
  CLI::Option* watchCaptureOption = captureOptions(watchCommand, watchCapture, watchNoFile, false).first;

  TReplayOptions replay;
  CLI::App* replayCommand = app.add_subcommand(
      "replay", "send the RTP packets of one flow of a capture file to a port, paced as they were captured");
  replayCommand->add_option("FILE", replay.file, "the capture file (pcap or pcapng; - for standard input)")->required();
  const CLI::Validator addressAndPort(
      [](const std::string& text) {
        return ParseUdpAddress(text) ? std::string()
                                     : "ADDR:PORT, an address and a port, such as 127.0.0.1:5004 or [::1]:5004";
      },
      "ADDR:PORT", "udp address");
  std::string replayTo, replayFlow;
  replayCommand->add_option("--to", replayTo, "where to send: ADDR:PORT")->required()->check(addressAndPort);
  // Left unset when not given; Replay then receives no flow, which is not the same as an empty
  // address.
  CLI::Option* replayFlowOption = replayCommand->add_option(
      "--flow", replayFlow, "the flow to send, by where it went: ADDR:PORT (the only one when not given)")->check(addressAndPort);
  // The lower bound includes 0, which has a meaning of its own here: no pacing.
  replayCommand->add_option("--speed", replay.speed, "faster or slower than captured (1; 0: as fast as it can)")
      ->check(FiniteIn(0, 1000));

#ifdef _WIN32
  CLI::App* serviceCommand = app.add_subcommand(
      "service", "watch as a Windows service: install it (with watch's options after) to start at boot, or remove it");
  std::string serviceAction, serviceName;
  serviceCommand->add_option("ACTION", serviceAction, "install or remove (run: what the service manager starts)")
      ->required()
      ->check(CLI::IsMember({"install", "remove", "run"}));
  CLI::Option* serviceNameOption =
      serviceCommand->add_option("--service-name", serviceName, "the service's name (quorvel-sdp-watch)");
  // Words this command does not know are collected rather than refused, and remaining() passes
  // them on below. Without it "service install --port 5004" would fail the parse at --port.
  serviceCommand->allow_extras();  // watch's options, for its service
#endif

  // CLI11 would say only that a command is required.
  if (arguments.size() > 1 && !arguments[1].starts_with("-") &&
      app.get_subcommands([&](const CLI::App* sub) { return sub->check_name(arguments[1]); }).empty()) {
    // Reached when the first word is neither an option nor a command. The word is escaped, as it
    // may hold control characters that would act on a terminal. If even this message cannot be
    // written, the exit code alone tells.
    try {
      Print(kErr, "quorvel-sdp: \"" + Escaped(arguments[1]) + "\" is no command: the commands are write, check, learn, watch and replay\n\n" +
                      app.help());
    } catch (const EInOutError&) {
    }
    return kExitUsage;
  }
  try {
    // Must come before argv is built: it inserts strings, and argv holds pointers into them. From
    // there until the parse returns, arguments must not change.
    arguments = WithEmptyValues(app, std::move(arguments));
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::Success& e) {  // --help, --version
    // CLI::Success derives from CLI::ParseError, so its handler has to stand first or --help would
    // end as a usage error. The text is gathered in streams instead of going to std::cout, so that
    // Print writes it as it does the rest.
    std::ostringstream out, err;
    const int code = app.exit(e, out, err);
    try {
      Print(kOut, out.str());
    } catch (const EInOutError&) {
      // Help that could not be written, to a full disk for instance, is a failure and not the
      // success CLI11 reports.
      return kExitFailed;
    }
    return code;
  } catch (const CLI::ParseError& e) {
    try {
      // An option the command does not have is named, with the one that was likely meant,
      // and the help is that command's.
      const CLI::App& command = CommandOf(app, arguments);
      if (const auto mistyped = Mistyped(command, arguments)) {
        // The same address means that no command was named, so the program's own name goes into
        // the message.
        const std::string name = &command == &app ? "quorvel-sdp" : command.get_name();
        Print(kErr, "quorvel-sdp: " + name + " has no option " + Escaped(mistyped->first) +
                        (mistyped->second ? ": did you mean " + *mistyped->second + "?" : "") + "\n\n" + command.help());
        return kExitUsage;
      }
      Print(kErr, "quorvel-sdp: " + std::string(e.what()) + "\n\n" + app.help());
    } catch (const EInOutError&) {
    }
    // CLI11 has a code of its own for each kind of parse error; these are replaced by the one code
    // for wrong usage.
    return kExitUsage;
  }

  // The count decides, not the text: "--name=" gives an empty string, while no --name gives
  // nullopt. It is meaningful only after the parse.
  const auto given = [](CLI::Option* option, const std::string& value) {
    return option->count() > 0 ? std::optional<std::string>(value) : std::nullopt;
  };
#ifdef _WIN32
  // Run is handed over as a function, so that a command line for the service goes through the same
  // options and checks as one typed by hand.
  if (*serviceCommand)
    return Service(serviceAction, given(serviceNameOption, serviceName), serviceCommand->remaining(),
                   [](std::vector<std::string> command) { return Run(std::move(command)); });
#endif
  if (*replayCommand) {
    // --to is required and checked by addressAndPort, so the dereference always has a value here.
    replay.to = *ParseUdpAddress(replayTo);
    if (replayFlowOption->count() > 0) replay.flow = ParseUdpAddress(replayFlow);
    return Replay(replay);
  }
  if (*learnCommand) {
    if (learnPortOption->count() == 0 && learnPcapOption->count() == 0) {
      Fail("--port is required: the ports to listen on (or --pcap FILE to learn every flow of a capture)");
      return kExitUsage;
    }
    if (learnPortOption->count() > 0) learn.ports = *ParsePorts(ports);
    learn.capture.interface = given(learnCaptureOption, learnCapture);
    learn.capture.file = given(learnPcapOption, learnPcap);
    // Only a warning: the option has no effect on a recording, and the work asked for can still be
    // done.
    if (learn.capture.file && learnSecondsOption->count() > 0)
      Warn("--seconds is how long to listen: a capture file is read whole");
    // No ports means every flow of the capture, which may be several descriptions. More than one
    // port is refused further down, once the other checks have passed.
    if (learn.toStdout && learn.ports.empty()) {
      Fail("--stdout prints one description: give one port");
      return kExitUsage;
    }
    learn.name = given(learnNameOption, learnName);
    learn.directory = given(learnDirectoryOption, learnDirectory);
    learn.group = given(groupOption, group);
    if (learnTypeOption->count() > 0) learn.payloadType = learnPayloadType;
    if (learnForOption->count() > 0) learn.form = inspect::ReceiverNamed(learnFor);
    if (learn.form && learn.toStdout) {
      Fail("--for goes with a file: without --stdout");
      return kExitUsage;
    }
    if (learnInterfaceOption->count() > 0 && !learn.group)
      Warn("--interface chooses where to join a group: without --group it is not used");
    learn.sources = Addresses(learnSources.sources);
    learn.sourceFilter = learnSources.Choice();
    // Has to follow the assignments of group, sources and capture, since it judges them together.
    // It gives the message to print, or nothing when they fit.
    if (const auto misused = SourcesMisused(learn.group, learn.sources, learn.capture.Any())) {
      Fail(*misused);
      return kExitUsage;
    }
    if (learn.snapshot && learn.toStdout) {
      Fail("--snapshot writes a picture beside each file: without --stdout");
      return kExitUsage;
    }
    // Asked before listening starts, so that a missing decoder is told at once and not after the
    // whole time of listening.
    if (learn.snapshot && !decode::HaveDecoder()) {
      Fail("--snapshot needs a decoder, and " + decode::DecoderMissing());
      return kExitUsage;
    }
    if (learn.toStdout && learn.ports.size() > 1) {
      Fail("--stdout prints one description: give one port");
      return kExitUsage;
    }
    if (learnAudioOption->count() > 0) {
      // ParsePorts has removed repeats, so "5004,5004" counts as one port. A capture learned
      // without --port has none and is refused here too, which makes ports[0] below valid.
      if (learn.ports.size() != 1) {
        Fail("--audio-port goes with the one video port of --port: give one port");
        return kExitUsage;
      }
      if (learnAudioPort == learn.ports[0]) {
        Fail("--audio-port names the port of --port: give the port the audio is sent to");
        return kExitUsage;
      }
      // Set only after both tests, so Learn can take it that an audio port comes with exactly one
      // other port.
      learn.audioPort = learnAudioPort;
    }
    return Learn(learn);
  }
  if (*watchCommand) {
    watch.ports = *ParsePorts(watchPorts);
    watch.capture = given(watchCaptureOption, watchCapture);
    watch.name = given(watchNameOption, watchName);
    watch.directory = given(watchDirectoryOption, watchDirectory);
    watch.group = given(watchGroupOption, watchGroup);
    // Three cases: --no-http clears the address, --http replaces it, and with neither the initial
    // value of the struct stands.
    if (watchNoHttpOption->count() > 0)
      watch.http.reset();
    else if (watchHttpOption->count() > 0)
      watch.http = ParseHttpAddress(watchHttp);
    if (watchInterfaceOption->count() > 0 && !watch.group)
      Warn("--interface chooses where to join a group: without --group it is not used");
    watch.sources = Addresses(watchSources.sources);
    watch.sourceFilter = watchSources.Choice();
    if (const auto misused = SourcesMisused(watch.group, watch.sources, watch.capture.has_value())) {
      Fail(*misused);
      return kExitUsage;
    }
    return Watch(watch);
  }
  if (*writeCommand) {
    // No further checks here: Write receives what was typed, and nullopt for what was not.
    write.source = given(sourceOption, source);
    write.name = given(nameOption, name);
    write.port = given(portOption, port);
    write.payloadType = given(typeOption, payloadType);
    write.codec = given(codecOption, codec);
    write.directory = given(directoryOption, directory);
    write.sourceFilter = given(writeFilterOption, writeFilter);
    return Write(write);
  }
  // Reached for check alone, as the commands above have returned. Its files, port checks aside,
  // need at least one entry, which the parser has ensured.
  check.interfaceGiven = checkInterfaceOption->count() > 0;
  check.sources = Addresses(checkSources);
  check.capture.interface = given(checkCaptureOption, checkCapture);
  check.capture.file = given(checkPcapOption, checkPcap);
  if (check.capture.file && checkCommand->get_option("--seconds")->count() > 0)
    Warn("--seconds is how long to listen: a capture file is read whole");
  check.snapshot = given(checkSnapshotOption, checkSnapshot);
  // One path can hold one picture, while several files would each bring a stream of their own.
  if (check.snapshot && check.files.size() > 1) {
    Fail("--snapshot writes the picture of one stream: give one file");
    return kExitUsage;
  }
  if (check.snapshot && !decode::HaveDecoder()) {
    Fail("--snapshot needs a decoder, and " + decode::DecoderMissing());
    return kExitUsage;
  }
  return Check(check);
}

}  // namespace
}  // namespace quorvel::companion

#ifdef _WIN32
// The arguments as UTF-16, so that a name in any script survives.
int wmain(int argc, wchar_t** argv) {
  // wchar_t is 16 bits wide on Windows, which is what lets argv be read as char16_t. The program's
  // name is kept as the first entry, where the code that reads the arguments expects it.
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i)
    arguments.push_back(quorvel::companion::ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  return quorvel::companion::Run(std::move(arguments));
}
#else
int main(int argc, char** argv) {
  // First of all, before any thread starts: they all inherit the signals blocked.
  quorvel::companion::TakeSignalsOnOneThread();
  // Copies argv whole, the program's name included, so that the words to examine start at index 1.
  // Run needs strings of its own because it may insert empty values among them.
  return quorvel::companion::Run(std::vector<std::string>(argv, argv + argc));
}
#endif
