#pragma once
// One call of the program's own commands, as the shell hands it to command_dispatcher.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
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

// Answers a call exactly once, a JSON value or the error text (sent to the page as a string),
// however many hands it passes through: copies share one answer, later answers are dropped, and a
// call whose last copy goes unanswered is answered with dropped_call_text. This is the one place
// that keeps the rule; the shell, the dispatcher and parvela-ipc only answer.
class Responder {
 public:
  using Sink = std::function<void(Result<Json>)>;
  Responder() = default;
  explicit Responder(Sink sink);
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Responder> && std::is_invocable_v<F&, Result<Json>>)
  Responder(F answer) : Responder(Sink(std::move(answer))) {}
  void operator()(Result<Json> answer) const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

inline constexpr std::string_view dropped_call_text = "The call was dropped without an answer";

// "invalid args `{key}` for command `{command}`: {reason}", the one form of an argument error.
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

// The member `key` of a call's arguments, or the argument error for a bytes body or a missing key.
Result<const Json*> call_argument(const CallBody& body, std::string_view command,
                                  std::string_view key);

// The argument error for a member of the wrong type, worded as the JSON reader words it:
// "invalid type: {found}, expected {expected}".
std::string wrong_type_text(std::string_view key, std::string_view command, const Json& found,
                            std::string_view expected);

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
