// Fuzzes command_dispatcher with arbitrary names, argument objects and raw bodies: no crash, and
// every call of the set answered exactly once, every other name not at all.
//
// An input is one byte and a body. The byte picks the name (its value modulo 20: the set's names
// in order, 19 for a name of its own on the body's first line), a raw-bytes body (0x80) and a
// foreign webview in the calling window (0x40); the rest is the JSON argument object. The seed
// corpus (tests/fuzz/corpus) uses "(" for load_config up to ":" for pick_folder_for_export.
//
// The commands run for real, in a scratch home and working folder that is laid anew before every
// input, so each input meets the same small tree and a crash reproduces from that input alone.
// Program starts are recorded, never made, and path-like text values lose their "/" and "." so no
// call reaches outside the scratch folder: paths are names in the working folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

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

// The reset runs before every input, so it uses plain system calls relative to the scratch
// folder: std::filesystem needs about three times as many, and the reset is most of a call's time.
int scratch_fd = -1;

void check(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::abort();
  }
}

// Removes everything inside the folder open as `folder`, never following a link.
void empty_folder(int folder) {
  DIR* listing = fdopendir(dup(folder));
  check(listing != nullptr, "fdopendir");
  rewinddir(listing);  // the duplicate shares the offset where the last listing ended
  while (dirent* entry = readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (unlinkat(folder, entry->d_name, 0) == 0) continue;
    check(errno == EISDIR || errno == EPERM, "unlinkat");
    int inner = openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    check(inner >= 0, "openat");
    empty_folder(inner);
    close(inner);
    check(unlinkat(folder, entry->d_name, AT_REMOVEDIR) == 0, "rmdir");
  }
  closedir(listing);
}

void make_folder(const char* path) { check(mkdirat(scratch_fd, path, 0755) == 0, path); }

void make_file(const char* path, std::string_view content) {
  int fd = openat(scratch_fd, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  check(fd >= 0, path);
  check(write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()), path);
  close(fd);
}

// The tree every input starts from: a configuration, a default storage folder with a category,
// and in the working folder a file, a folder tree, a link, a dangling link, a storage root whose
// category already holds names the moves want ("photos", "notes"), and a destination folder.
void lay_scratch() {
  empty_folder(scratch_fd);
  for (const char* folder : {"home", "home/.config", "home/.config/com.brissom.parvela", "home/Documents",
                             "home/Documents/Parvela_Storage", "home/Documents/Parvela_Storage/Files",
                             "home/Documents/Parvela_Storage/Files/album", "home/Desktop", "photos",
                             "photos/deep", "store", "store/Docs", "out"})
    make_folder(folder);
  make_file("home/.config/user-dirs.dirs",
            "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  make_file("home/.config/com.brissom.parvela/parvela.json", "{\"activeGroupId\": \"files\"}");
  make_file("home/Documents/Parvela_Storage/Files/report", "report");
  make_file("home/Documents/Parvela_Storage/Files/album/a", "a");
  make_file("notes", "notes");
  make_file("photos/a", "a");
  make_file("photos/deep/b", "b");
  check(symlinkat("notes", scratch_fd, "link") == 0, "link");
  check(symlinkat("missing", scratch_fd, "dangling") == 0, "dangling");
  make_file("store/Docs/photos", "taken");
  make_file("store/Docs/notes", "taken");
  make_file("kept", "kept");
  make_file("out/notes", "taken");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where there is a tmpfs: the file commands flush what they write, which on a disk
  // shared with other work costs milliseconds a call.
  std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/parvela-fuzz-XXXXXX" : "/tmp/parvela-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  scratch = pattern;
  scratch_fd = open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(scratch_fd >= 0, "scratch");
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
  lay_scratch();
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
