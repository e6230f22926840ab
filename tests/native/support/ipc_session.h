#pragma once
// Drives a real parvela-ipc process: one request line in, one answer line out.
#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace parvela::testing {

class IpcSession {
 public:
  // Starts the tool with the given options, in the current environment.
  explicit IpcSession(const std::string& program, const std::vector<std::string>& options = {});
  IpcSession(const IpcSession&) = delete;
  IpcSession& operator=(const IpcSession&) = delete;
  ~IpcSession();

  // Sends one line and waits for one answer line.
  std::string exchange(const std::string& line);
  nlohmann::ordered_json call(const nlohmann::ordered_json& request);
  nlohmann::ordered_json call(const std::string& cmd, const nlohmann::ordered_json& args);

  // Closes the tool's input and waits for it; its exit status.
  int finish();

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;
};

}  // namespace parvela::testing
