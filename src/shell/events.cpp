/*
 * Checks event names, reads emit targets from JSON, and keeps the registry that matches emitted
 * events to page handlers. On Windows the name check decodes UTF-8 itself and asks the system for
 * letter and digit types; elsewhere GLib does both. The registry is a flat list in registration
 * order: listen appends, unlisten and forget_webview erase, and deliveries scans the whole list on
 * each emit.
 */
#include "shell/events.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <glib.h>
#endif

#include <algorithm>
#include <optional>

namespace parvela {

#ifdef _WIN32

namespace {

// One code point from UTF-8, or none for an invalid or overlong sequence.
std::optional<char32_t> next_code_point(std::string_view& text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The caller passes only non-empty text, because is_valid_event_name loops only while text
  // remains.
  unsigned char lead = byte(0);
  // The length comes from the lead byte's high bits: 0xxxxxxx, 110xxxxx, 1110xxxx or 11110xxx. A
  // stray continuation byte or a lead of 0xF8 and above gives 0.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || length > text.size()) return std::nullopt;
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three and 0x07
  // for four.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Example: C0 80 decodes to 0, below the two-byte minimum of 0x80, so it is refused as overlong.
  // Surrogate values and anything above U+10FFFF are refused too.
  if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  // The view advances only on success.
  text.remove_prefix(length);
  return c;
}

// Letters and digits as the system's character types tell them (those of the basic plane).
bool is_letter_or_digit(char32_t c) {
  // Characters outside the basic plane would need a surrogate pair, so they never count as letters
  // or digits here.
  if (c > 0xFFFF) return false;
  wchar_t unit = static_cast<wchar_t>(c);
  WORD type = 0;
  // A failed system call counts as neither a letter nor a digit.
  return GetStringTypeW(CT_CTYPE1, &unit, 1, &type) && (type & (C1_ALPHA | C1_DIGIT)) != 0;
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  while (!name.empty()) {
    auto c = next_code_point(name);
    if (!c) return false;
    if (!(is_letter_or_digit(*c) || *c == '-' || *c == '/' || *c == ':' || *c == '_')) return false;
  }
  return true;
}

#else

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  const char* end = name.data() + name.size();
  for (const char* p = name.data(); p < end;) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    // GLib answers -1 for an invalid sequence and -2 for one cut short by the end of the text.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
    if (!(g_unichar_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    p = g_utf8_next_char(p);
  }
  return true;
}

#endif

Result<EventTarget> event_target_from_json(const nlohmann::ordered_json& value) {
  if (!value.is_object() || !value.contains("kind") || !value["kind"].is_string())
    return fail("target must be an object with a kind");
  const auto& kind = value["kind"].get_ref<const std::string&>();
  // "Any" ignores any label, and kind names must match exactly, case included.
  if (kind == "Any") return EventTarget::any();
  if (kind != "Window" && kind != "Webview") return fail("unknown target kind " + kind);
  auto label = value.find("label");
  // An empty label string is accepted.
  if (label == value.end() || !label->is_string()) return fail("target " + kind + " needs a label");
  if (kind == "Window") return EventTarget::window(label->get<std::string>());
  return EventTarget::webview(label->get<std::string>());
}

std::uint32_t EventRegistry::listen(std::string event, EventTarget target, std::int64_t handler_id,
                                    std::string webview_label) {
  // Ids start at 1 and rise with each call.
  std::uint32_t id = next_id_++;
  listeners_.push_back({id, std::move(event), std::move(target), handler_id,
                        std::move(webview_label)});
  return id;
}

void EventRegistry::unlisten(std::string_view event, std::uint32_t event_id) {
  // Both the id and the name must match; a pair that matches no listener leaves the list as it
  // was.
  std::erase_if(listeners_,
                [&](const Listener& l) { return l.id == event_id && l.event == event; });
}

void EventRegistry::forget_webview(std::string_view webview_label) {
  // Removes every listener of that page, whatever its event.
  std::erase_if(listeners_, [&](const Listener& l) { return l.webview_label == webview_label; });
}

std::vector<Delivery> EventRegistry::deliveries(std::string_view event,
                                                const EventTarget& emitted_to) const {
  std::vector<Delivery> out;
  for (const auto& l : listeners_) {
    if (l.event != event) continue;
    // Example: an emit to Window "main" reaches listeners with target Any or Window "main" but not
    // Webview "main", because equality compares the kind as well as the label.
    bool reaches = emitted_to.kind == EventTarget::Kind::any ||
                   l.target.kind == EventTarget::Kind::any || l.target == emitted_to;
    // Deliveries keep registration order, and a handler registered twice is delivered twice.
    if (reaches) out.push_back({l.webview_label, l.handler_id});
  }
  return out;
}

}  // namespace parvela
