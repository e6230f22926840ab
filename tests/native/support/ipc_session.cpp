/*
 * Starts a child process wired through two pipes, writes newline-ended requests to its standard
 * input and reads newline-ended answers from its standard output. Bytes read past the first
 * newline stay in pending_ for the next exchange. The JSON calls serialise a request to one line
 * and parse the answer line. finish closes the child's input, reaps it and returns its status; the
 * destructor calls it too.
 */
#include "support/ipc_session.h"

// Only the POSIX tests start the tool.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace parvela::testing {

IpcSession::IpcSession(const std::string& program, const std::vector<std::string>& options) {
  int in[2], out[2];
  // O_CLOEXEC keeps stray pipe ends out of the executed program; the copies made by dup2 at 0 and
  // 1 do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> args{program};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // argv points into the strings in args, so args must outlive execv.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the atexit handlers the child inherited.
    _exit(127);
  }
  // The parent drops the child's ends so that read sees end of file once the child exits.
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
}

IpcSession::~IpcSession() { finish(); }

std::string IpcSession::exchange(const std::string& line) {
  std::string text = line + "\n";
  // Loops because write may accept only part of the text.
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(to_child_, text.data() + done, text.size() - done);
    if (n < 0) throw std::runtime_error("write to parvela-ipc failed");
    done += static_cast<size_t>(n);
  }
  // The answer must come while our side of the pipe is still open: the tool may not buffer.
  while (true) {
    size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string answer = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return answer;
    }
    char buffer[4096];
    ssize_t n = read(from_child_, buffer, sizeof buffer);
    // An interrupted read is retried; end of file or any other error throws.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("parvela-ipc closed its output without answering");
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

nlohmann::ordered_json IpcSession::call(const nlohmann::ordered_json& request) {
  return nlohmann::ordered_json::parse(exchange(request.dump()));
}

nlohmann::ordered_json IpcSession::call(const std::string& cmd,
                                        const nlohmann::ordered_json& args) {
  return call(nlohmann::ordered_json{{"cmd", cmd}, {"args", args}});
}

int IpcSession::finish() {
  // A pid_ of -1 means the session is already finished, so the destructor does nothing after an
  // explicit finish.
  if (pid_ < 0) return -1;
  close(to_child_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  close(from_child_);
  pid_ = -1;
  // A child killed by signal 9 reports 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace parvela::testing

#endif  // _WIN32
