/*
 * Carries out the test helpers on Linux itself, where host paths and our own are the same.
 * THeldFile talks to its forked child over two pipes: one byte on the first says whether the lock
 * was taken, and closing the second tells the child to end.
 */
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "TestSupport.h"

namespace quorvel::test {

bool RunningUnderWine() { return false; }
std::string HostPath(const fs::path& path) { return path.string(); }

std::optional<int> RunHost(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status == -1) return std::nullopt;
  // A shell ended by a signal has no exit status, so 128 stands for it and cannot pass as success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

struct THeldFile::TImpl {
  pid_t child = -1;
  int release = -1;
};

// The child takes the lock a Windows program's open would: a reader that does not
// share writing locks shared, a writer exclusive.
THeldFile::THeldFile(const fs::path& path, THold how) : impl_(std::make_unique<TImpl>()) {
  int ready[2], release[2];
  if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("pipe");
  impl_->child = fork();
  if (impl_->child == 0) {
    close(ready[0]);
    // If the child kept its own copy of this end, its read below would never see the end of the
    // pipe.
    close(release[1]);
    const int fd = how == THold::Reading ? open(path.c_str(), O_RDONLY) : open(path.c_str(), O_WRONLY | O_CREAT, 0666);
    const char ok = fd >= 0 && flock(fd, how == THold::Reading ? LOCK_SH : LOCK_EX) == 0 ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    char byte;
    while (read(release[0], &byte, 1) > 0) {
    }
    // Leaves without running the exit handlers or flushing the buffers copied from the test
    // process.
    _exit(0);
  }
  // With this copy closed, a child that dies before writing gives the read below an end of file
  // instead of a hang.
  close(ready[1]);
  close(release[0]);
  impl_->release = release[1];
  char ok = '0';
  const bool got = read(ready[0], &ok, 1) == 1;
  close(ready[0]);
  if (!got || ok != '1') ADD_FAILURE() << "holder could not open " << path;
}

THeldFile::~THeldFile() {
  close(impl_->release);
  int status;
  // Waiting for the child ensures that its lock is gone when the destructor returns.
  waitpid(impl_->child, &status, 0);
}

bool RunHolderIfAsked(int, char**, int&) { return false; }

TRun RunProgram(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& standardOutput) {
  TTempDir outputs;
  const std::string out = standardOutput.empty() ? (outputs / "out").string() : standardOutput.string();
  const std::string err = (outputs / "err").string();
  const pid_t child = fork();
  if (child == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | (standardOutput.empty() ? O_TRUNC : 0), 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  TRun run;
  // 6000 rounds of 10 ms make the limit of one minute.
  for (int i = 0; i < 6000; ++i) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      break;
    }
    usleep(10000);
  }
  // The exit code stays -1 for the caller, while the child is killed and reaped.
  if (run.exitCode < 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  if (standardOutput.empty()) run.out = ReadBytes(out);
  run.err = ReadBytes(err);
  return run;
}

void DropPermissionOverride() {
  if (geteuid() != 0) return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return;
  // Only the effective set: the permitted one keeps them, so nothing is lost for good.
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  syscall(SYS_capset, &header, data);
}

}  // namespace quorvel::test
