/*
 * Routes each call from a page after the permission table has judged it. Refused calls get the ACL
 * error at once, admitted built-in "plugin:" commands run in built_in, and the program's own
 * commands are packed into a CommandCall for the command handler. The argument helpers pull typed
 * members out of the call body and turn a missing or wrongly typed member into an error that names
 * the short command. An exception thrown by either kind of command becomes a failure reply rather
 * than leaving the call unanswered.
 */
#include "shell/ipc.h"


namespace parvela {

namespace {

constexpr std::string_view prefix = "plugin:";

// The command part of "plugin:group|command", for argument errors.
std::string short_name(std::string_view key) {
  // With no bar the whole key is kept, so "plugin:event|listen" gives "listen".
  auto bar = key.find('|');
  return std::string(bar == std::string_view::npos ? key : key.substr(bar + 1));
}

// A member of one JSON type; `expected` names the type in the error.
template <class T>
Result<T> typed_argument(const CallBody& body, std::string_view key, std::string_view command,
                         bool (Json::*is_type)() const noexcept, std::string_view expected) {
  // A missing member leaves through PARVELA_TRY with the lookup's own error. The type test is a
  // member-function pointer such as &Json::is_string, so one template serves strings, booleans and
  // integers.
  const Json* value = PARVELA_TRY(call_argument(body, command, key));
  if (!((*value).*is_type)()) return fail(wrong_type_text(key, command, *value, expected));
  return value->get<T>();
}

Result<std::string> text_argument(const CallBody& body, std::string_view key,
                                  std::string_view command) {
  return typed_argument<std::string>(body, key, command, &Json::is_string, "a string");
}

Result<bool> flag_argument(const CallBody& body, std::string_view key, std::string_view command) {
  return typed_argument<bool>(body, key, command, &Json::is_boolean, "a boolean");
}

Result<std::int64_t> integer_argument(const CallBody& body, std::string_view key,
                                      std::string_view command) {
  return typed_argument<std::int64_t>(body, key, command, &Json::is_number_integer, "an integer");
}

// Window commands name their window; a call without a label means the caller's own.
std::string window_label(const CallBody& body, const CallOrigin& origin) {
  // An absent label, a label that is not a string, or a body that is not a JSON object all fall
  // back to the calling window.
  const Json* args = std::get_if<Json>(&body);
  if (args && args->is_object()) {
    auto label = args->find("label");
    if (label != args->end() && label->is_string()) return label->get<std::string>();
  }
  return origin.window_label;
}

// Turns a void result into the null answer of a command that returns nothing, and passes any error
// through unchanged.
Result<Json> unit(Result<void> done) {
  if (!done) return fail(std::move(done).error());
  return Json(nullptr);
}

}  // namespace

IpcRouter::IpcRouter(Shell& shell, EventRegistry& events, AppHandle& app, CommandHandler commands)
    : shell_(shell), events_(events), app_(app), commands_(std::move(commands)) {}

void IpcRouter::handle(std::string name, CallBody body, const CallOrigin& origin,
                       Responder reply) {
  // A refused call is answered here and never reaches any handler, built-in or the program's own.
  switch (shell_.context().permissions.check(name, origin)) {
    case Admission::refused:
      reply(fail(not_allowed_text(name)));
      return;
    case Admission::built_in:
      // Exceptions from the built-in handlers become a failure reply, so the page still gets an
      // answer.
      try {
        reply(built_in(name, body, origin));
      } catch (const std::exception& e) {
        reply(fail("Command " + name + " failed: " + e.what()));
      }
      return;
    case Admission::own_command:
      break;
  }

  // The window's webview labels are looked up here, on this thread, and travel with the call to
  // the handler.
  CommandCall call{
      .name = name,
      .body = std::move(body),
      .app = &app_,
      .webview = {.webview_label = origin.webview_label,
                  .window_label = origin.window_label,
                  .window_webview_labels = shell_.window_webviews(origin.window_label)},
      .responder = reply,
  };
  // An empty handler counts as not handled, and a false answer from the handler leads to the
  // not-found reply below.
  bool handled = false;
  try {
    handled = commands_ && commands_(std::move(call));
  } catch (const std::exception& e) {
    reply(fail("Command " + name + " failed: " + e.what()));
    return;
  }
  if (!handled) reply(fail(not_found_text(name)));
}

Result<Json> IpcRouter::built_in(const std::string& name, const CallBody& args,
                                 const CallOrigin& origin) {
  const std::string command = short_name(name);
  const auto& identity = shell_.context().config.identity;

  // The answer is the listener id from the registry, and the listener is tied to the calling
  // webview's label.
  if (name == "plugin:event|listen") {
    auto event = PARVELA_TRY(text_argument(args, "event", command));
    if (!is_valid_event_name(event))
      return fail(invalid_args_text("event", command, "invalid event name " + event));
    const Json* target_json = PARVELA_TRY(call_argument(args, command, "target"));
    auto target = event_target_from_json(*target_json);
    if (!target) return fail(invalid_args_text("target", command, target.error()));
    auto handler = PARVELA_TRY(integer_argument(args, "handler", command));
    return Json(events_.listen(event, *target, handler, origin.webview_label));
  }
  if (name == "plugin:event|unlisten") {
    auto event = PARVELA_TRY(text_argument(args, "event", command));
    auto id = PARVELA_TRY(integer_argument(args, "eventId", command));
    // Ids outside 1..UINT32_MAX are ignored without an error, and unlisten answers null either
    // way.
    if (id > 0 && id <= UINT32_MAX) events_.unlisten(event, static_cast<std::uint32_t>(id));
    return Json(nullptr);
  }
  if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
    auto event = PARVELA_TRY(text_argument(args, "event", command));
    // Plain emit reaches every target; only emit_to reads a target from the body.
    EventTarget target = EventTarget::any();
    if (name == "plugin:event|emit_to") {
      const Json* target_json = PARVELA_TRY(call_argument(args, command, "target"));
      auto parsed = event_target_from_json(*target_json);
      if (!parsed) return fail(invalid_args_text("target", command, parsed.error()));
      target = *parsed;
    }
    // A missing payload, or a body that is not an object, emits null as the payload.
    const Json* object = std::get_if<Json>(&args);
    auto payload = object && object->is_object() && object->contains("payload")
                       ? (*object)["payload"]
                       : Json(nullptr);
    return unit(shell_.emit_to(target, event, payload));
  }

  // Each window operation acts on the labelled window, or on the caller's own when there is no
  // label, and answers null on success.
  if (name == "plugin:window|start_dragging")
    return unit(shell_.start_dragging(window_label(args, origin)));
  if (name == "plugin:window|internal_toggle_maximize")
    return unit(shell_.toggle_maximize(window_label(args, origin)));
  if (name == "plugin:window|hide") return unit(shell_.hide_window(window_label(args, origin)));
  if (name == "plugin:window|show") return unit(shell_.show_window(window_label(args, origin)));
  if (name == "plugin:window|unminimize")
    return unit(shell_.unminimize_window(window_label(args, origin)));
  if (name == "plugin:window|set_always_on_top") {
    auto value = PARVELA_TRY(flag_argument(args, "value", command));
    return unit(shell_.set_always_on_top(window_label(args, origin), value));
  }

  if (name == "plugin:app|name") return Json(identity.product_name);
  if (name == "plugin:app|version") return Json(identity.version);
  if (name == "plugin:app|identifier") return Json(identity.identifier);

  // Granted, but not offered by this shell: the page never calls them.
  return fail(not_found_text(name));
}

}  // namespace parvela
