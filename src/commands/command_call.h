#pragma once
// One call of the program's own commands, as the shell hands it to command_dispatcher.
#include <cstdint>
#include <functional>
#include <string>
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

struct CommandCall {
  std::string name;
  CallBody body = Json::object();
  AppHandle* app = nullptr;  // injected, never read from the body
  CallingWebview webview;
  Responder responder;
};

}  // namespace parvela
