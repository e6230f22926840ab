/*
 * Chooses how to open a target given as text by testing it in order: empty, a shell: location, the
 * Control Panel, an existing path, then a known address prefix; anything else fails. Each start is
 * detached and goes to explorer.exe, control.exe or rundll32.exe with the default handler entry.
 * reveal_target shares the first steps, selects an existing path in Explorer, and otherwise falls
 * back to launch_target. Prefix tests use trimmed lower-case text, while path tests use
 * path_text_as_meant on the untrimmed target.
 */
#include "commands/launching.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "commands/storage_folder.h"
#include "platform/filesystem.h"
#include "platform/process.h"

namespace parvela {

namespace {

constexpr std::string_view default_handler_entry = "url.dll,FileProtocolHandler";

// Only ASCII letters matter for the prefixes tested here.
std::string lower_case(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    // Only A to Z change, and bytes of multi-byte UTF-8 characters are at least 0x80, so they pass
    // through unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return out;
}

bool is_address(std::string_view lowered) {
  static constexpr std::array<std::string_view, 5> prefixes = {"http://", "https://", "mailto:",
                                                                "file://", "ms-settings:"};
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view prefix) { return lowered.starts_with(prefix); });
}

bool is_shell_location(std::string_view lowered) { return lowered.starts_with("shell:"); }

bool is_control_panel(std::string_view lowered) {
  // Only an exact match counts, so "control.exe /name x" is not treated as the Control Panel and
  // goes on to the path and address tests.
  return lowered == "control" || lowered == "control.exe";
}

// The host's startup id, asked for only when a start is about to happen.
StartupIdSource startup_id_of(AppHandle* host) {
  // Without a host, the start gets an empty id source.
  if (!host) return {};
  // The pointer is captured, not the host, so the host must still exist when the spawn asks for
  // the id.
  return [host](const StartupSubject& subject) { return host->startup_id(subject); };
}

// Steps 1 to 4, shared by both rule sets: nullopt when the target is none of these.
std::optional<Result<void>> launch_special(const std::string& trimmed, const std::string& lowered,
                                           AppHandle* host) {
  // A target made only of white space trims to empty and fails here before any start.
  if (trimmed.empty()) return Result<void>(fail("Empty target"));
  if (is_shell_location(lowered))
    return spawn_detached("explorer.exe", {trimmed}, "Could not open Windows shell location",
                          startup_id_of(host));
  if (is_control_panel(lowered))
    return spawn_detached("control.exe", {}, "Could not open Control Panel", startup_id_of(host));
  return std::nullopt;
}

}  // namespace

Result<void> launch_target(std::string target, AppHandle* host) {
  const std::string trimmed = trim_white_space(target);
  const std::string lowered = lower_case(trimmed);
  if (auto special = launch_special(trimmed, lowered, host)) return *special;

  // The untrimmed target is used here, so " a.txt" keeps its leading space when that exact name
  // exists and is trimmed otherwise.
  const std::filesystem::path path = path_from_text(path_text_as_meant(target));
  if (path_metadata(path)) {
    const std::string path_text = path_to_text_lossy(path);
    if (is_existing_folder(path))
      return spawn_detached("explorer.exe", {path_text}, "Could not open folder in File Explorer",
                            startup_id_of(host));
    return spawn_detached("rundll32.exe", {std::string(default_handler_entry), path_text},
                          "Could not open file with Windows default app", startup_id_of(host));
  }

  // Addresses are tested only after the path test fails, so an existing path always wins over an
  // address reading.
  if (is_address(lowered))
    return spawn_detached("rundll32.exe", {std::string(default_handler_entry), trimmed},
                          "Could not open URL/mail link", startup_id_of(host));

  return fail("Target does not exist or is not a recognized URL: " + trimmed);
}

Result<void> reveal_target(std::string target, AppHandle* host) {
  const std::string trimmed = trim_white_space(target);
  const std::string lowered = lower_case(trimmed);
  if (auto special = launch_special(trimmed, lowered, host)) return *special;

  const std::filesystem::path path = path_from_text(path_text_as_meant(target));
  // "/select," and the path form one argument for Explorer.
  if (path_metadata(path))
    return spawn_detached("explorer.exe", {"/select," + path_to_text_lossy(path)},
                          "Could not reveal item in Explorer", startup_id_of(host));

  // The special steps already returned nullopt here, so only the address test or the failure
  // remains for a missing path.
  return launch_target(std::move(target), host);
}

}  // namespace parvela
