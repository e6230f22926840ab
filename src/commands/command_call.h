#pragma once
// One call of the program's own commands, as the shell hands it to command_dispatcher.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app_handle.h"
#include "platform/result.h"

namespace parvela {

using Json = nlohmann::ordered_json;

// A body the page sent as raw bytes: no argument can be read from it.
struct RawBody {
  std::vector<std::uint8_t> bytes;
};

using CallBody = std::variant<Json, RawBody>;

// The webview that made the call and the window that hosts it.
struct CallingWebview {
  std::string webview_label;               // "main" in this program
  std::string window_label;                // label of the hosting window
  std::vector<std::string> window_webview_labels;  // labels of every webview in that window
};

// Answers a call exactly once: a JSON value, or the error text (sent to the page as a string).
using Responder = std::function<void(Result<Json>)>;

// How deep a call's JSON may nest: far deeper than any call the page makes, far shallower than
// what copying the value (recursive, on the caller's stack) can take.
inline constexpr std::size_t max_call_json_depth = 512;

// Reads a call's JSON text as the shell and parvela-ipc receive it. Fails only when the value
// nests deeper than max_call_json_depth; a text that is no JSON gives a discarded value, which
// every caller already refuses as naming no command.
Result<Json> parse_call_json(std::string_view text);

struct CommandCall {
  std::string name;
  CallBody body = Json::object();
  AppHandle* app = nullptr;  // injected, never read from the body
  CallingWebview webview;
  Responder responder;
};

}  // namespace parvela
