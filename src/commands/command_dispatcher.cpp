// Matches the command name, takes the parameters of its row in order, runs the body and answers
// the call once.
#include "commands/command_dispatcher.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>

#include "commands/config_store.h"
#include "commands/launching.h"
#include "commands/storage_folder.h"

namespace parvela {

namespace {

// Every call the dispatcher handles is answered here; the responder keeps it to one answer.
void respond_to_invoke(CommandCall& call, Result<Json> answer) { call.responder(std::move(answer)); }

// A failed outcome keeps its error text; a success becomes a JSON string.
Result<Json> resolve_text_result(Result<std::string> outcome) {
  if (!outcome) return fail(std::move(outcome).error());
  return Json(std::move(outcome).value());
}

// A success answers JSON null, which is what the page gets from commands that return nothing.
Result<Json> resolve_unit_result(Result<void> outcome) {
  if (!outcome) return fail(std::move(outcome).error());
  return Json(nullptr);
}

// No choice is not an error: it answers null, and a chosen path answers its string.
Result<Json> resolve_optional_text_result(std::optional<std::string> outcome) {
  if (!outcome) return Json(nullptr);
  return Json(std::move(*outcome));
}

// Each entry uses its own JSON conversion; an empty list answers [] rather than null.
Result<Json> resolve_entry_list_result(Result<std::vector<StorageEntry>> outcome) {
  if (!outcome) return fail(std::move(outcome).error());
  Json list = Json::array();
  for (const StorageEntry& entry : *outcome) list.push_back(Json(entry));
  return list;
}

// What a text argument becomes: a path, a name or a program argument (which no NUL can be part
// of: the system would cut it there), or the configuration's content.
enum class TextUse { name, content };

// Content skips the NUL check, so configuration text keeps any character its JSON string holds;
// every name use refuses a NUL.
Result<std::string> text_argument(const CommandCall& call, std::string_view command,
                                  std::string_view key, TextUse use = TextUse::name) {
  const Json* member = PARVELA_TRY(call_argument(call.body, command, key));
  // For example, 5 gives "invalid type: integer `5`, expected a string".
  if (!member->is_string()) return fail(wrong_type_text(key, command, *member, "a string"));
  const std::string& text = member->get_ref<const std::string&>();
  if (use == TextUse::name && text.find('\0') != std::string::npos)
    return fail(invalid_args_text(key, command,
                                  "the text holds a NUL character, which no path, name or "
                                  "program argument can hold"));
  return text;
}

Result<bool> flag_argument(const CommandCall& call, std::string_view command,
                           std::string_view key) {
  const Json* member = PARVELA_TRY(call_argument(call.body, command, key));
  // Only JSON booleans pass; 1 or "true" get the wrong-type error.
  if (!member->is_boolean())
    return fail(wrong_type_text(key, command, *member, "a boolean"));
  return member->get<bool>();
}

// Precondition: the shell has set call.app before dispatch, since it is dereferenced directly.
AppHandle& app_handle_argument(const CommandCall& call) { return *call.app; }

Result<CallingWindow> calling_window_argument(const CommandCall& call) {
  const CallingWebview& webview = call.webview;
  const auto& labels = webview.window_webview_labels;
  // all_of is true for an empty list, so a window with no listed webviews passes.
  bool all_match = std::all_of(labels.begin(), labels.end(), [&](const std::string& label) {
    return label == webview.window_label;
  });
  // For example, window "main" hosting webviews "main" and "panel" is refused with this text.
  if (!all_match) return fail("current webview is not a webview window");
  return CallingWindow{*call.app, webview.window_label};
}

// The body of each row: takes its parameters in order and gives the answer as JSON.
using CommandBody = Result<Json> (*)(CommandCall& call, std::string_view name);

// Matched by exact name; the name is handed back to the body so that argument errors can quote it.
struct CommandRow {
  std::string_view name;
  CommandBody run;
};

// Each macro returns from the body with the reading error, so arguments are checked in the order
// written and the first bad one decides the answer.
#define TEXT(key) PARVELA_TRY(text_argument(call, name, key))
#define FLAG(key) PARVELA_TRY(flag_argument(call, name, key))
#define APP app_handle_argument(call)
// WINDOW gives a CallingWindow or returns its refusal; APP never fails.
#define WINDOW PARVELA_TRY(calling_window_argument(call))

// Looked up by name; the rows follow the set's list of names, the four pickers last.
const CommandRow command_set[] = {
    {"load_config", [](CommandCall& call, std::string_view) {
       return resolve_text_result(load_config(APP));
     }},
    {"save_config", [](CommandCall& call, std::string_view name) -> Result<Json> {
       AppHandle& app = APP;
       std::string config_json =
           PARVELA_TRY(text_argument(call, name, "configJson", TextUse::content));
       return resolve_unit_result(save_config(app, std::move(config_json)));
     }},
    {"get_default_storage_dir", [](CommandCall& call, std::string_view) {
       return resolve_text_result(get_default_storage_dir(APP));
     }},
    {"open_config_folder", [](CommandCall& call, std::string_view) {
       return resolve_unit_result(open_config_folder(APP));
     }},
    {"open_storage_folder", [](CommandCall& call, std::string_view name) -> Result<Json> {
       std::string storage_dir = TEXT("storageDir");
       return resolve_unit_result(open_storage_folder(std::move(storage_dir), APP));
     }},
    {"launch_target", [](CommandCall& call, std::string_view name) -> Result<Json> {
       // A missing or bad target returns before launch_target runs.
       return resolve_unit_result(launch_target(TEXT("target"), &APP));
     }},
    {"reveal_target", [](CommandCall& call, std::string_view name) -> Result<Json> {
       return resolve_unit_result(reveal_target(TEXT("target"), &APP));
     }},
    {"move_to_storage", [](CommandCall& call, std::string_view name) -> Result<Json> {
       // The order of the reads decides which error a call with several bad arguments gets: source
       // first, then storageDir, then groupName.
       std::string source = TEXT("source");
       std::string storage_dir = TEXT("storageDir");
       std::string group_name = TEXT("groupName");
       return resolve_text_result(
           move_to_storage(std::move(source), std::move(storage_dir), std::move(group_name), APP));
     }},
    {"hide_window", [](CommandCall& call, std::string_view) {
       // hide_window reports nothing, so this always answers null.
       hide_window(APP);
       return resolve_unit_result({});
     }},
    {"set_always_on_top", [](CommandCall& call, std::string_view name) -> Result<Json> {
       // The window is checked before the flag, so a call from a shared window is refused even
       // when enabled is also bad.
       CallingWindow window = WINDOW;
       bool enabled = FLAG("enabled");
       return resolve_unit_result(set_always_on_top(window, enabled));
     }},
    {"start_window_drag", [](CommandCall& call, std::string_view) -> Result<Json> {
       return resolve_unit_result(start_window_drag(WINDOW));
     }},
    {"get_desktop_dir", [](CommandCall& call, std::string_view) {
       return resolve_text_result(get_desktop_dir(APP));
     }},
    {"scan_storage", [](CommandCall& call, std::string_view name) -> Result<Json> {
       std::string storage_dir = TEXT("storageDir");
       return resolve_entry_list_result(scan_storage(std::move(storage_dir), APP));
     }},
    {"copy_to_folder", [](CommandCall& call, std::string_view name) -> Result<Json> {
       std::string source = TEXT("source");
       std::string destination_dir = TEXT("destinationDir");
       return resolve_text_result(copy_to_folder(std::move(source), std::move(destination_dir)));
     }},
    {"move_out_of_storage", [](CommandCall& call, std::string_view name) -> Result<Json> {
       std::string source = TEXT("source");
       std::string destination_dir = TEXT("destinationDir");
       return resolve_text_result(
           move_out_of_storage(std::move(source), std::move(destination_dir)));
     }},
    {"pick_file", [](CommandCall& call, std::string_view) {
       return resolve_optional_text_result(pick_file(APP));
     }},
    {"pick_folder", [](CommandCall& call, std::string_view) {
       return resolve_optional_text_result(pick_folder(APP));
     }},
    {"pick_storage_dir", [](CommandCall& call, std::string_view) {
       return resolve_optional_text_result(pick_storage_dir(APP));
     }},
    {"pick_folder_for_export", [](CommandCall& call, std::string_view) {
       return resolve_optional_text_result(pick_folder_for_export(APP));
     }},
};

#undef TEXT
#undef FLAG
#undef APP
#undef WINDOW

}  // namespace

// With no row of that name it returns false and leaves the call untouched. Any other call is moved
// in, run and answered once, then true is returned.
bool command_dispatcher(CommandCall&& call) {
  auto row = std::find_if(std::begin(command_set), std::end(command_set),
                          [&](const CommandRow& r) { return r.name == call.name; });
  if (row == std::end(command_set)) return false;

  // Moving into a local empties the caller's call; the responder comes along and answers from
  // here.
  CommandCall owned = std::move(call);
  // Only a start value: both the normal path and the catch below overwrite it.
  Result<Json> answer = fail("");
  // An exception derived from std::exception becomes an error naming the row, for example
  // "Internal error in command save_config: " followed by its what().
  try {
    answer = row->run(owned, row->name);
  } catch (const std::exception& error) {
    // A body must never leave a call unanswered; this is a fault of ours, not the user's.
    answer = fail(std::string("Internal error in command ") + std::string(row->name) + ": " +
                  error.what());
  }
  respond_to_invoke(owned, std::move(answer));
  return true;
}

}  // namespace parvela
