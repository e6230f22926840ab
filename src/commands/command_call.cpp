/*
 * Reads a call's JSON under a nesting limit, keeps each call to one answer and words argument
 * errors. Every copy of a Responder shares one State: the first answer flips its atomic flag and
 * reaches the sink. When the last copy goes and nothing answered, the destructor sends
 * dropped_call_text. call_argument and wrong_type_text build the argument errors that the
 * dispatcher returns.
 */
#include "commands/command_call.h"

#include <atomic>

namespace parvela {

Result<Json> parse_call_json(std::string_view text) {
  // The reader itself keeps its own stack, so an over-deep text is read to its end; every deep
  // value is dropped on the way and the whole call refused.
  bool too_deep = false;
  Json::parser_callback_t limit = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    // Once a container opens at max_call_json_depth or deeper, too_deep stays set, and returning
    // false discards that value and each one after it.
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= max_call_json_depth)
      too_deep = true;
    return !too_deep;
  };
  // With exceptions off, malformed text gives a discarded value rather than a throw.
  Json value = Json::parse(text, limit, false);
  if (too_deep)
    return fail("the call nests deeper than " + std::to_string(max_call_json_depth) + " levels");
  return value;
}

}  // namespace parvela

namespace parvela {

struct Responder::State {
  Sink sink;
  std::atomic<bool> answered = false;
  ~State() {
    // exchange marks the call answered. The error is sent only when no answer came first and a
    // sink exists.
    if (!answered.exchange(true) && sink) sink(fail(std::string(dropped_call_text)));
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

void Responder::operator()(Result<Json> answer) const {
  // A default-constructed Responder has no state and ignores answers; the atomic exchange lets
  // only the first answer through.
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(std::move(answer));
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

Result<const Json*> call_argument(const CallBody& body, std::string_view command,
                                  std::string_view key) {
  const Json* object = std::get_if<Json>(&body);
  if (!object)
    return fail(invalid_args_text(key, command,
                                  "command " + std::string(command) + " expected a value for key " +
                                      std::string(key) + " but the IPC call used a bytes payload"));
  if (object->is_object()) {
    auto member = object->find(key);
    // An array or scalar body, or an object without the key, falls through to the missing-key
    // error.
    if (member != object->end()) return &*member;
  }
  return fail(invalid_args_text(
      key, command,
      "command " + std::string(command) + " missing required key " + std::string(key)));
}

namespace {

// How the JSON reader names a value of the wrong type.
std::string describe_found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // Quoted as written, with invalid UTF-8 replaced; for example, a text of abc reads string
      // "abc".
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    // A discarded value has no name of its own and falls through to "unknown value".
    case Json::value_t::discarded: break;
  }
  return "unknown value";
}

}  // namespace

std::string wrong_type_text(std::string_view key, std::string_view command, const Json& found,
                            std::string_view expected) {
  return invalid_args_text(
      key, command, "invalid type: " + describe_found(found) + ", expected " + std::string(expected));
}

}  // namespace parvela
