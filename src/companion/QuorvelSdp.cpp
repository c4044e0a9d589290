// quorvel-sdp: the window's session description from a script, and a check of what
// actually arrives on the port a description names.

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "Utf8.h"
#endif

namespace quorvel::companion {
namespace {

int Run(std::vector<std::string> arguments) {
  CLI::App app{"Writes the session description of one RTP video stream, as the Quorvel window does, "
               "and checks what arrives on the port a description names.",
               "quorvel-sdp"};
  app.require_subcommand(1);

  TWriteOptions write;
  CLI::App* writeCommand = app.add_subcommand("write", "write <directory>/<name>.sdp and print its path");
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

  TCheckOptions check;
  CLI::App* checkCommand =
      app.add_subcommand("check", "listen on the file's port and say whether a receiver using it will decode");
  checkCommand->add_option("FILE", check.file, "the session description")->required();
  checkCommand->add_option("--bind", check.bind, "the IPv4 address to listen on (0.0.0.0: all)");
  checkCommand->add_option("--seconds", check.seconds, "how long to listen (5)")->check(CLI::Range(0.1, 3600.0));

  try {
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "quorvel-sdp: " << e.what() << "\n\n" << app.help();
    return kExitUsage;
  }

  if (*writeCommand) {
    const auto given = [](CLI::Option* option, const std::string& value) {
      return option->count() > 0 ? std::optional<std::string>(value) : std::nullopt;
    };
    write.source = given(sourceOption, source);
    write.name = given(nameOption, name);
    write.port = given(portOption, port);
    write.payloadType = given(typeOption, payloadType);
    write.codec = given(codecOption, codec);
    write.directory = given(directoryOption, directory);
    return Write(write);
  }
  return Check(check);
}

}  // namespace
}  // namespace quorvel::companion

#ifdef _WIN32
// The arguments as UTF-16, so that a name in any script survives; the description goes
// to standard output byte for byte, CR LF as written.
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i)
    arguments.push_back(quorvel::companion::ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  return quorvel::companion::Run(std::move(arguments));
}
#else
int main(int argc, char** argv) { return quorvel::companion::Run(std::vector<std::string>(argv, argv + argc)); }
#endif
