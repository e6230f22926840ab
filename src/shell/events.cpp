#include "shell/events.h"

#include <glib.h>

#include <algorithm>

namespace parvela {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  const char* end = name.data() + name.size();
  for (const char* p = name.data(); p < end;) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
    if (!(g_unichar_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    p = g_utf8_next_char(p);
  }
  return true;
}

Result<EventTarget> event_target_from_json(const nlohmann::ordered_json& value) {
  if (!value.is_object() || !value.contains("kind") || !value["kind"].is_string())
    return fail("target must be an object with a kind");
  const auto& kind = value["kind"].get_ref<const std::string&>();
  if (kind == "Any") return EventTarget::any();
  if (kind != "Window" && kind != "Webview") return fail("unknown target kind " + kind);
  auto label = value.find("label");
  if (label == value.end() || !label->is_string()) return fail("target " + kind + " needs a label");
  if (kind == "Window") return EventTarget::window(label->get<std::string>());
  return EventTarget::webview(label->get<std::string>());
}

std::uint32_t EventRegistry::listen(std::string event, EventTarget target, std::int64_t handler_id,
                                    std::string webview_label) {
  std::uint32_t id = next_id_++;
  listeners_.push_back({id, std::move(event), std::move(target), handler_id,
                        std::move(webview_label)});
  return id;
}

void EventRegistry::unlisten(std::string_view event, std::uint32_t event_id) {
  std::erase_if(listeners_,
                [&](const Listener& l) { return l.id == event_id && l.event == event; });
}

void EventRegistry::forget_webview(std::string_view webview_label) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.webview_label == webview_label; });
}

std::vector<Delivery> EventRegistry::deliveries(std::string_view event,
                                                const EventTarget& emitted_to) const {
  std::vector<Delivery> out;
  for (const auto& l : listeners_) {
    if (l.event != event) continue;
    bool reaches = emitted_to.kind == EventTarget::Kind::any ||
                   l.target.kind == EventTarget::Kind::any || l.target == emitted_to;
    if (reaches) out.push_back({l.webview_label, l.handler_id});
  }
  return out;
}

}  // namespace parvela
