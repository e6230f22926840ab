#include "support/command_env.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "commands/command_dispatcher.h"

namespace parvela::testing {

namespace {

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void put_env(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name, value ? value->c_str() : "");
#else
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
#endif
}

}  // namespace

ScratchHome::ScratchHome() {
  std::random_device device;
  root_ = std::filesystem::temp_directory_path() /
          ("parvela-cmd-" + std::to_string(device()) + std::to_string(device()));
  std::filesystem::create_directories(root_ / "home");
  root_ = std::filesystem::canonical(root_);
  saved_home_ = get_env("HOME");
  saved_config_home_ = get_env("XDG_CONFIG_HOME");
  put_env("HOME", home().string());
  put_env("XDG_CONFIG_HOME", config_home().string());
}

ScratchHome::~ScratchHome() {
  put_env("HOME", saved_home_);
  put_env("XDG_CONFIG_HOME", saved_config_home_);
  std::error_code ignored;
  // Tests may leave read-only folders behind.
  for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(root_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::filesystem::path> FakeApp::pick_file_dialog(const DialogSettings& s) {
  dialogs.push_back("file: " + s.title);
  if (picks.empty()) return std::nullopt;
  auto pick = picks.front();
  picks.pop_front();
  return pick;
}

std::optional<std::filesystem::path> FakeApp::pick_folder_dialog(const DialogSettings& s) {
  dialogs.push_back("folder: " + s.title);
  if (picks.empty()) return std::nullopt;
  auto pick = picks.front();
  picks.pop_front();
  return pick;
}

Result<void> FakeApp::send_window_message(const std::string& label, const WindowRequest& r) {
  if (window_failure) return fail(*window_failure);
  if (r.kind == WindowRequest::Kind::set_always_on_top)
    window_requests.push_back(label + " set_always_on_top " + (r.enabled ? "true" : "false"));
  else
    window_requests.push_back(label + " start_drag");
  return {};
}

StartRecorder::StartRecorder() {
  previous_ = set_program_start_hook([this](const ProgramStart& start) -> Result<void> {
    starts.push_back(start);
    if (failure) return fail(*failure);
    return {};
  });
}

StartRecorder::~StartRecorder() { set_program_start_hook(std::move(previous_)); }

Answer dispatch(AppHandle& app, const std::string& name, CallBody body, CallingWebview webview) {
  Answer answer;
  CommandCall call;
  call.name = name;
  call.body = std::move(body);
  call.app = &app;
  call.webview = std::move(webview);
  call.responder = [&answer](Result<Json> result) {
    ++answer.responses;
    if (result)
      answer.ok = std::move(result).value();
    else
      answer.error = std::move(result).error();
  };
  answer.handled = command_dispatcher(std::move(call));
  return answer;
}

}  // namespace parvela::testing
