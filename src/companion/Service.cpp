// watch as a Windows service: installed with the service control manager to start at
// boot and to be started again when it fails, stopped cleanly by it (as Ctrl+C stops
// watch in a console), and its events in a log file beside the descriptions, where a
// service's standard output would be lost.

#include "Service.h"

#ifdef _WIN32

#include <windows.h>

#include <memory>
#include <optional>

#include "Output.h"
#include "Utf8.h"
#include "net/UdpSocket.h"

namespace quorvel::companion {
namespace {

constexpr const char* kDefaultName = "quorvel-sdp-watch";
constexpr const char* kLogName = "quorvel-sdp-watch.log";

std::wstring Wide(const std::string& text) {
  const TText t = FromUtf8(text);
  return std::wstring(t.begin(), t.end());
}

std::string Narrow(const std::wstring& text) { return ToUtf8(TTextView(reinterpret_cast<const char16_t*>(text.data()), text.size())); }

std::string LastError() {
  const DWORD error = GetLastError();
  wchar_t text[256] = L"";
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, 256, nullptr);
  std::wstring said(text, n);
  while (!said.empty() && (said.back() == L'\n' || said.back() == L'\r' || said.back() == L'.')) said.pop_back();
  return Narrow(said) + " (error " + std::to_string(error) + ")";
}

struct TCloseService {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using TServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, TCloseService>;

// A command line's argument, quoted as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    quoted += c;
  }
  quoted.append(2 * slashes, L'\\');
  return quoted + L"\"";
}

// The value of a watch option among the arguments; nullopt where it is not given.
std::optional<std::string> OptionValue(const std::vector<std::string>& arguments, const std::string& option) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == option && i + 1 < arguments.size()) return arguments[i + 1];
    if (arguments[i].starts_with(option + "=")) return arguments[i].substr(option.size() + 1);
  }
  return std::nullopt;
}

// What the service manager knows of the one running here.
SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
SERVICE_STATUS gStatus{};
std::string gName;
std::vector<std::string> gWatch;
TServiceRun gRun;

void Report(DWORD state, DWORD exitCode = 0, DWORD waitHint = 0) {
  gStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  gStatus.dwCurrentState = state;
  gStatus.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  // A watch that ended with a failure is the service's own error: the manager's
  // failure actions start it again.
  gStatus.dwWin32ExitCode = exitCode ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
  gStatus.dwServiceSpecificExitCode = exitCode;
  gStatus.dwWaitHint = waitHint;
  ++gStatus.dwCheckPoint;
  SetServiceStatus(gStatusHandle, &gStatus);
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    Report(SERVICE_STOP_PENDING, 0, 10000);
    inspect::StopListening();  // as a first Ctrl+C: the listening ends, what was learned is kept
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  gStatusHandle = RegisterServiceCtrlHandlerExW(Wide(gName).c_str(), OnControl, nullptr);
  if (!gStatusHandle) return;
  Report(SERVICE_START_PENDING, 0, 5000);
  // Its events, appended to the log beside its files; unbuffered, so that each line is
  // there as it is said.
  const std::wstring log = Wide(OptionValue(gWatch, "--directory").value_or(".")) + L"\\" + Wide(kLogName);
  const HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {  // kept open to the end: the process's standard output and error
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    SetStdHandle(STD_ERROR_HANDLE, file);
  }
  Report(SERVICE_RUNNING);
  std::vector<std::string> command{"quorvel-sdp", "watch"};
  command.insert(command.end(), gWatch.begin(), gWatch.end());
  const int code = gRun(std::move(command));
  Report(SERVICE_STOPPED, static_cast<DWORD>(code));
}

int Install(const std::string& name, std::vector<std::string> watch) {
  // A service starts in the system's folder: its files go where the options say, else
  // under ProgramData.
  if (!OptionValue(watch, "--directory")) {
    wchar_t data[MAX_PATH] = L"";
    const DWORD n = GetEnvironmentVariableW(L"ProgramData", data, MAX_PATH);
    const std::wstring folder = (n > 0 && n < MAX_PATH ? std::wstring(data, n) : std::wstring(L"C:\\ProgramData")) + L"\\Quorvel";
    CreateDirectoryW(folder.c_str(), nullptr);
    watch.insert(watch.end(), {"--directory", Narrow(folder)});
  }
  std::wstring exe(MAX_PATH, L'\0');
  DWORD length = 0;
  while ((length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()))) == exe.size())
    exe.resize(exe.size() * 2);
  exe.resize(length);
  std::wstring line = Quoted(exe) + L" service run --service-name " + Quoted(Wide(name));
  for (const std::string& a : watch) line += L" " + Quoted(Wide(a));

  const TServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (!manager) {
    Fail("cannot install the service: " + LastError() + ": run it from an administrator's prompt");
    return kExitFailed;
  }
  const std::wstring wide = Wide(name);
  const TServiceHandle service(CreateServiceW(manager.get(), wide.c_str(), L"Quorvel watch", SERVICE_ALL_ACCESS,
                                              SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                              line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) {
    Fail("cannot install the service " + name + ": " + LastError());
    return kExitFailed;
  }
  std::wstring about = L"Keeps the session description of each RTP stream current and says each change (quorvel-sdp watch)";
  SERVICE_DESCRIPTIONW description{about.data()};
  ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
  // Started again 5 s after it fails, twice more; the count starts anew after a day.
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}};
  SERVICE_FAILURE_ACTIONSW failure{86400, nullptr, nullptr, 3, actions};
  ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
  SERVICE_FAILURE_ACTIONS_FLAG onExit{TRUE};  // an exit with an error code is a failure too
  ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onExit);
  const bool started = StartServiceW(service.get(), 0, nullptr);
  const std::string log = *OptionValue(watch, "--directory") + "\\" + kLogName;
  Print(kOut, "installed the service " + name + ", started at boot and again when it fails; its events in " + log +
                  (started ? "\nstarted it\n" : "\nnot started: " + LastError() + "\n"));
  return started ? kExitOk : kExitFailed;
}

int Remove(const std::string& name) {
  const TServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  const TServiceHandle service(manager ? OpenServiceW(manager.get(), Wide(name).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE)
                                       : nullptr);
  if (!service) {
    Fail("cannot remove the service " + name + ": " + LastError());
    return kExitFailed;
  }
  SERVICE_STATUS status{};
  if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status))
    for (int wait = 0; wait < 300 && QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED; ++wait)
      Sleep(100);
  if (!DeleteService(service.get())) {
    Fail("cannot remove the service " + name + ": " + LastError());
    return kExitFailed;
  }
  Print(kOut, "removed the service " + name + "\n");
  return kExitOk;
}

}  // namespace

int Service(const std::string& action, const std::optional<std::string>& name, const std::vector<std::string>& watch,
            TServiceRun run) {
  const std::string service = name.value_or(kDefaultName);
  if (action == "install") return Install(service, watch);
  if (action == "remove") return Remove(service);
  gName = service;
  gWatch = watch;
  gRun = std::move(run);
  std::wstring wide = Wide(service);
  SERVICE_TABLE_ENTRYW table[] = {{wide.data(), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    Fail("service run is the service control manager's: install the service with quorvel-sdp service install (" +
         LastError() + ")");
    return kExitUsage;
  }
  return static_cast<int>(gStatus.dwServiceSpecificExitCode);
}

}  // namespace quorvel::companion

#endif
