// Fuzzes command_dispatcher with arbitrary names, argument objects and raw bodies: no crash, and
// every call of the set answered exactly once, every other name not at all.
//
// The commands run for real, in a scratch home and working folder. Program starts are recorded,
// never made, and path-like text values lose their "/" and "." so no call reaches outside the
// scratch folder.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands/command_dispatcher.h"
#include "platform/process.h"

namespace {

using parvela::Json;

const char* const names[] = {
    "load_config",      "save_config",       "get_default_storage_dir", "open_config_folder",
    "open_storage_folder", "launch_target",  "reveal_target",           "move_to_storage",
    "hide_window",      "set_always_on_top", "start_window_drag",       "get_desktop_dir",
    "scan_storage",     "copy_to_folder",    "move_out_of_storage",     "pick_file",
    "pick_folder",      "pick_storage_dir",  "pick_folder_for_export"};
constexpr std::size_t name_count = sizeof names / sizeof names[0];

class FuzzApp : public parvela::AppHandle {
 public:
  std::string identifier() const override { return "com.brissom.parvela"; }
  void hide_main_window() override {}
  std::optional<std::filesystem::path> pick_file_dialog(const parvela::DialogSettings&) override {
    return flip() ? std::optional<std::filesystem::path>("picked") : std::nullopt;
  }
  std::optional<std::filesystem::path> pick_folder_dialog(const parvela::DialogSettings&) override {
    return flip() ? std::optional<std::filesystem::path>("picked \xff") : std::nullopt;
  }
  parvela::Result<void> send_window_message(const std::string&,
                                            const parvela::WindowRequest&) override {
    if (flip()) return parvela::fail("runtime error: failed to send message to the webview");
    return {};
  }
  bool flip() { return (++turn_ & 1) != 0; }

 private:
  unsigned turn_ = 0;
};

void confine(Json& value) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    for (char& c : text)
      if (c == '/' || c == '.') c = '_';
    value = text;
  } else if (value.is_structured()) {
    for (auto& member : value) confine(member);
  }
}

std::filesystem::path scratch;

void remove_scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/parvela-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  scratch = pattern;
  std::filesystem::create_directories(scratch / "home");
  setenv("HOME", (scratch / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (scratch / "home" / ".config").c_str(), 1);
  std::filesystem::current_path(scratch);
  std::atexit(remove_scratch);
  parvela::set_program_start_hook(
      [](const parvela::ProgramStart&) -> parvela::Result<void> { return {}; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  // Counted before the call exists: a call left unanswered is answered as dropped when it goes.
  int responses = 0;
  parvela::CommandCall call;
  std::size_t pick = data[0] % (name_count + 1);
  std::string rest = input;
  if (pick < name_count) {
    call.name = names[pick];
  } else {
    std::size_t newline = input.find('\n');
    call.name = input.substr(0, newline);
    rest = newline == std::string::npos ? "" : input.substr(newline + 1);
  }
  if (data[0] & 0x80) {
    call.body = parvela::RawBody{{rest.begin(), rest.end()}};
  } else {
    Json body = Json::parse(rest, nullptr, false);
    if (body.is_discarded()) body = Json::object();
    confine(body);
    call.body = std::move(body);
  }
  FuzzApp app;
  call.app = &app;
  call.webview = {"main", "main", {"main"}};
  if (data[0] & 0x40) call.webview.window_webview_labels.push_back("other");

  call.responder = [&responses](parvela::Result<Json>) { ++responses; };
  bool handled = parvela::command_dispatcher(std::move(call));
  if (handled ? responses != 1 : responses != 0) __builtin_trap();
  return 0;
}
