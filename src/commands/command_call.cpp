#include "commands/command_call.h"

namespace parvela {

Result<Json> parse_call_json(std::string_view text) {
  // The reader itself keeps its own stack, so an over-deep text is read to its end; every deep
  // value is dropped on the way and the whole call refused.
  bool too_deep = false;
  Json::parser_callback_t limit = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= max_call_json_depth)
      too_deep = true;
    return !too_deep;
  };
  Json value = Json::parse(text, limit, false);
  if (too_deep)
    return fail("the call nests deeper than " + std::to_string(max_call_json_depth) + " levels");
  return value;
}

}  // namespace parvela
