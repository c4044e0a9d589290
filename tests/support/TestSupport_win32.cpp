/*
 * Helpers that let tests check their results from outside the process: they run commands on the
 * Linux host beneath Wine, hold a file open from a second process, and run a program while
 * capturing its output. The second process is this same executable, started with a special
 * argument. The constructor of THeldFile starts it and RunHolderIfAsked takes over inside it, and
 * the two meet through a pair of named events. Waits for another process have a time limit, so a
 * hung one cannot block the run.
 */
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <random>
#include <thread>

#include "TestSupport.h"

namespace quorvel::test {

// Wine's ntdll exports wine_get_version and the one in Windows does not. The answer cannot change
// while the process runs, so it is looked up once.
bool RunningUnderWine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// Turns a path on drive Z:, which Wine maps to the host's root, into the host's form: Z:\tmp\a
// becomes /tmp/a. Another drive letter stays in place, so C:\a becomes C:/a.
std::string HostPath(const fs::path& path) {
  std::string p = path.string();
  if (p.size() >= 2 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':') p.erase(0, 2);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

namespace {

// Owns one handle. Null and INVALID_HANDLE_VALUE both count as no handle, because CreateEventW
// reports failure with the first and CreateFileW with the second.
struct THandle {
  HANDLE h = nullptr;
  explicit THandle(HANDLE handle) : h(handle) {}
  ~THandle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
};

// The command line is taken by value because CreateProcessW may write into the buffer it gets. On
// success the caller owns both handles in info.
bool Spawn(std::wstring commandLine, PROCESS_INFORMATION& info) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
}

}  // namespace

// Wine starts a Linux program from CreateProcess but hands back no handle that can be
// waited for, so the command leaves its status in a file that is polled for.
std::optional<int> RunHost(const std::string& command) {
  if (!RunningUnderWine()) return std::nullopt;
  static int counter = 0;
  // Every test runs in a Wine prefix of its own, and process ids repeat across prefixes:
  // a random part keeps two tests running at once from taking each other's status.
  static const std::string token = std::to_string(std::random_device{}());
  const std::string marker = "/tmp/quorvel-host-" + token + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(counter++);
  // The parentheses keep an exit inside the command from ending the outer shell before it writes
  // the status. Renaming a finished file makes the marker appear with its content, so the poll
  // cannot read it half written.
  const std::string script = "(" + command + "); echo $? > " + marker + ".tmp; mv " + marker + ".tmp " + marker;
  // The script is passed between double quotes below, and one inside it would end the argument
  // early.
  if (script.find('"') != std::string::npos) throw std::logic_error("host commands cannot hold double quotes");
  PROCESS_INFORMATION info{};
  if (!Spawn(L"/bin/sh -c \"" + fs::path(script).wstring() + L"\"", info)) return std::nullopt;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // The marker starts with a root directory, so joining it to the drive gives Z:\tmp\... and not a
  // path relative to Z:.
  const fs::path markerPath = fs::path(L"Z:") / fs::path(marker).make_preferred();
  // 3000 rounds of 10 ms allow the command about 30 seconds.
  for (int i = 0; i < 3000; ++i) {
    if (fs::exists(markerPath)) {
      const std::string status = ReadBytes(markerPath);
      fs::remove(markerPath);
      return std::atoi(status.c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A timeout is a test failure, whereas running outside Wine or failing to start the shell just
  // returns an empty result.
  ADD_FAILURE() << "host command did not finish: " << command;
  return std::nullopt;
}

// The holder is a second Windows process, this test program started again, because
// Wine enforces share modes only between its own processes.
struct THeldFile::TImpl {
  // Stays null when the holder could not be started, and the destructor then skips the wait.
  HANDLE process = nullptr;
  HANDLE release = nullptr;
};

namespace {
constexpr std::wstring_view kHoldArgument = L"--quorvel-hold";
}

// Returns once the holder has the file open, or after reporting a failure. Both events exist
// before the process starts, since the holder opens them by name and does not create them.
THeldFile::THeldFile(const fs::path& path, THold how) : impl_(std::make_unique<TImpl>()) {
  static int counter = 0;
  const std::wstring base = L"Local\\quorvel-hold-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
  THandle ready(CreateEventW(nullptr, TRUE, FALSE, (base + L"-ready").c_str()));
  impl_->release = CreateEventW(nullptr, TRUE, FALSE, (base + L"-release").c_str());
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring command = L"\"" + std::wstring(self) + L"\" " + std::wstring(kHoldArgument) + L" " +
                               (how == THold::Reading ? L"r " : L"w ") + base + L" \"" + path.wstring() + L"\"";
  PROCESS_INFORMATION info{};
  if (!Spawn(command, info)) {
    ADD_FAILURE() << "cannot start the holder";
    return;
  }
  CloseHandle(info.hThread);
  impl_->process = info.hProcess;
  // Waiting on the process as well ends the wait at once if the holder exits early. That gives
  // WAIT_OBJECT_0 + 1, which counts as failure like a timeout does.
  const HANDLE waits[2] = {ready.h, info.hProcess};
  if (WaitForMultipleObjects(2, waits, FALSE, 20000) != WAIT_OBJECT_0) ADD_FAILURE() << "holder could not open " << path;
}

// Signals first, then waits for the process to end, so that the file is normally free again when
// the destructor returns.
THeldFile::~THeldFile() {
  if (impl_->release) SetEvent(impl_->release);
  if (impl_->process) {
    WaitForSingleObject(impl_->process, 20000);
    CloseHandle(impl_->process);
  }
  if (impl_->release) CloseHandle(impl_->release);
}

// Returns true in a holder process, after the hold is over, with exitCode set. The arguments are
// read from the wide command line, which keeps paths the narrow argv could not represent.
bool RunHolderIfAsked(int, char**, int& exitCode) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  // The five are the program, the flag, r or w, the base of the event names and the path, in the
  // order the constructor of THeldFile writes them.
  if (argc != 5 || argv[1] != kHoldArgument) {
    LocalFree(argv);
    return false;
  }
  const bool reading = std::wstring(argv[2]) == L"r";
  const std::wstring base = argv[3];
  // A reader that does not share writing, or a writer that lets others read.
  THandle file(CreateFileW(argv[4], reading ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           reading ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  LocalFree(argv);
  THandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, (base + L"-ready").c_str()));
  THandle release(OpenEventW(SYNCHRONIZE, FALSE, (base + L"-release").c_str()));
  // Leaving without signalling ready is how the starter learns of the failure.
  if (file.h == INVALID_HANDLE_VALUE || !ready.h || !release.h) {
    exitCode = 1;
    return true;
  }
  SetEvent(ready.h);
  // The limit ends the holder even if the test process dies without signalling.
  WaitForSingleObject(release.h, 60000);
  exitCode = 0;
  return true;
}

// Output goes to files, so a program that prints a lot cannot block on a full pipe. run.out is
// filled only when no standardOutput is given; exitCode is set only if the program ends within 60
// seconds.
TRun RunProgram(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& standardOutput) {
  TTempDir outputs;
  // The child can use the files only if the handles are inheritable and CreateProcessW is told to
  // pass handles on; the TRUE in that call is the other half.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const auto create = [&](const fs::path& path, DWORD disposition) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  TRun run;
  {
    THandle out(standardOutput.empty() ? create(outputs / "out", CREATE_ALWAYS) : create(standardOutput, OPEN_EXISTING));
    THandle err(create(outputs / "err", CREATE_ALWAYS));
    // Quoted for CommandLineToArgvW; no argument of ours holds a quote.
    std::wstring command = L"\"" + program.wstring() + L"\"";
    // The arguments are UTF-8. Going through u8string converts them as such, where a plain string
    // would be read in the system's code page.
    for (const std::string& a : arguments) command += L" \"" + fs::path(std::u8string(a.begin(), a.end())).wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out.h;
    startup.hStdError = err.h;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
      ADD_FAILURE() << "cannot start " << program;
      return run;
    }
    THandle process(info.hProcess), thread(info.hThread);
    DWORD code = 0;
    if (WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0 && GetExitCodeProcess(info.hProcess, &code))
      run.exitCode = static_cast<int>(code);
    else
      TerminateProcess(info.hProcess, 1);
  }
  // Read after the block above has ended, when this process has closed its own handles to the
  // files.
  if (standardOutput.empty()) run.out = ReadBytes(outputs / "out");
  run.err = ReadBytes(outputs / "err");
  return run;
}

void DropPermissionOverride() {}  // under Wine the runner drops it for the whole prefix

}  // namespace quorvel::test
