#pragma once
// Named events from the native side to the page: who listens to what, and who receives an emit.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace parvela {

struct EventTarget {
  enum class Kind { any, window, webview };
  Kind kind = Kind::any;
  std::string label;  // for window and webview targets

  static EventTarget any() { return {}; }
  static EventTarget window(std::string label) { return {Kind::window, std::move(label)}; }
  static EventTarget webview(std::string label) { return {Kind::webview, std::move(label)}; }
  bool operator==(const EventTarget&) const = default;
};

// Every character a Unicode letter or digit, '-', '/', ':' or '_'; at least one character.
bool is_valid_event_name(std::string_view name);

// {kind:"Any"} | {kind:"Window", label} | {kind:"Webview", label}
Result<EventTarget> event_target_from_json(const nlohmann::ordered_json& value);

// One delivery of an emitted event: the page (webview) and its bridge handler.
struct Delivery {
  std::string webview_label;
  std::int64_t handler_id;
};

class EventRegistry {
 public:
  // Registers a page's handler and answers the event id that unlisten takes.
  std::uint32_t listen(std::string event, EventTarget target, std::int64_t handler_id,
                       std::string webview_label);
  void unlisten(std::string_view event, std::uint32_t event_id);
  // A page that reloads loses its handlers.
  void forget_webview(std::string_view webview_label);

  // An emit to Any reaches every listener of the name; one to a window or a webview reaches
  // listeners with target Any or exactly that target.
  std::vector<Delivery> deliveries(std::string_view event, const EventTarget& emitted_to) const;

  std::size_t size() const { return listeners_.size(); }

 private:
  struct Listener {
    std::uint32_t id;
    std::string event;
    EventTarget target;
    std::int64_t handler_id;
    std::string webview_label;
  };
  std::vector<Listener> listeners_;
  std::uint32_t next_id_ = 1;
};

}  // namespace parvela
