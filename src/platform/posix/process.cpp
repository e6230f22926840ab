// Detached start: double fork, the middle child reaped at once, the program in a session of its
// own and reparented to init, so it never lingers as our zombie. A pipe closed on exec tells
// whether the exec happened. The startup id goes into the program's environment, so the window
// it opens may come to the front.
#include "platform/process.h"
#include "platform/filesystem.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/stand_ins.h"

extern char** environ;

namespace parvela {

namespace {

[[noreturn]] void report_and_exit(int pipe_fd, int code) {
  ssize_t ignored = write(pipe_fd, &code, sizeof code);
  (void)ignored;
  _exit(127);
}

// Runs in the grandchild, between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(int pipe_fd, const char* file, char* const* argv, char* const* envp) {
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) signal(sig, SIG_DFL);
  // The program outlives us: it must not hold our standard streams (parvela-ipc answers on stdout).
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0) report_and_exit(pipe_fd, errno);
  for (int fd = 0; fd < 3; ++fd)
    if (dup2(null_fd, fd) < 0) report_and_exit(pipe_fd, errno);
  if (null_fd > 2) close(null_fd);
  execve(file, argv, envp);
  report_and_exit(pipe_fd, errno);
}

// Our environment without the startup ids we were started with (they belong to our own window),
// with this start's id under both names: X11 reads DESKTOP_STARTUP_ID, Wayland
// XDG_ACTIVATION_TOKEN.
std::vector<std::string> child_environment(const std::string& startup_id) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    if (text.starts_with("DESKTOP_STARTUP_ID=") || text.starts_with("XDG_ACTIVATION_TOKEN="))
      continue;
    entries.emplace_back(text);
  }
  if (!startup_id.empty()) {
    entries.push_back("DESKTOP_STARTUP_ID=" + startup_id);
    entries.push_back("XDG_ACTIVATION_TOKEN=" + startup_id);
  }
  return entries;
}

}  // namespace

Result<void> start_detached_process(const ProgramStart& start) {
  return posix::start_stand_in(start);
}

Result<void> posix::run_detached(const std::vector<std::string>& command, const std::string& file,
                                 const std::string& startup_id) {
  // Everything the child needs is built before the fork.
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = child_environment(startup_id);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));

  pid_t middle = fork();
  if (middle < 0) {
    int code = errno;
    close(fds[0]);
    close(fds[1]);
    return fail(os_error_text(code));
  }
  if (middle == 0) {
    close(fds[0]);
    if (setsid() < 0) report_and_exit(fds[1], errno);
    pid_t child = fork();
    if (child < 0) report_and_exit(fds[1], errno);
    if (child == 0) exec_child(fds[1], file.c_str(), argv.data(), envp.data());
    _exit(0);
  }

  close(fds[1]);
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  int code = 0;
  ssize_t got;
  do {
    got = read(fds[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  close(fds[0]);
  if (got == static_cast<ssize_t>(sizeof code)) return fail(os_error_text(code));
  return {};
}

}  // namespace parvela
