// Event names and who receives an emitted event.
#include <gtest/gtest.h>

#include <set>

#include "shell/events.h"

namespace parvela {
namespace {

// Letters and digits from any script are accepted, along with the marks - / : _. Empty names,
// whitespace, dots, stars, bytes that are not UTF-8 and other symbols are refused.
TEST(EventName, LettersDigitsAndFourMarks) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"parvela-files-dragging", true},
      {"parvela-files-dropped", true},
      {"parvela://drag-enter", true},
      {"a_b:c/d-e9", true},
      {"\xC3\xA9v\xC3\xA9nement", true},  // letters outside ASCII
      {"\xD9\xA3", true},                 // an Arabic-Indic digit
      {"", false},
      {"with space", false},
      {"dot.ted", false},
      {"tab\t", false},
      {"star*", false},
      {"bad\xFF", false},  // not UTF-8
      {"emoji\xF0\x9F\x98\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_event_name(c.name), c.valid);
  }
}

// Kind names are case-sensitive, so "any" is refused. Window and Webview need a label, and a bare
// string in place of an object is refused.
TEST(EventTarget, ReadsTheThreeKinds) {
  using Json = nlohmann::ordered_json;
  EXPECT_EQ(*event_target_from_json(Json{{"kind", "Any"}}), EventTarget::any());
  EXPECT_EQ(*event_target_from_json(Json{{"kind", "Window"}, {"label", "main"}}),
            EventTarget::window("main"));
  EXPECT_EQ(*event_target_from_json(Json{{"kind", "Webview"}, {"label", "main"}}),
            EventTarget::webview("main"));
  EXPECT_FALSE(event_target_from_json(Json{{"kind", "Window"}}));
  EXPECT_FALSE(event_target_from_json(Json{{"kind", "any"}}));
  EXPECT_FALSE(event_target_from_json(Json("Any")));
}

class Registry : public ::testing::Test {
 protected:
  // Four listeners on "drop" with different targets and one on "dragging", with handler ids 1 to
  // 5, all from webview "main". The returned event ids are what unlisten takes.
  void SetUp() override {
    any = registry.listen("drop", EventTarget::any(), 1, "main");
    window = registry.listen("drop", EventTarget::window("main"), 2, "main");
    webview = registry.listen("drop", EventTarget::webview("main"), 3, "main");
    other_window = registry.listen("drop", EventTarget::window("other"), 4, "main");
    other_event = registry.listen("dragging", EventTarget::any(), 5, "main");
  }

  // Reduces deliveries to their handler ids, in the order returned.
  static std::vector<std::int64_t> handlers(const std::vector<Delivery>& deliveries) {
    std::vector<std::int64_t> out;
    for (const auto& d : deliveries) out.push_back(d.handler_id);
    return out;
  }

  EventRegistry registry;
  std::uint32_t any, window, webview, other_window, other_event;
};

TEST_F(Registry, TargetsDecideWhoReceives) {
  using V = std::vector<std::int64_t>;
  // Any reaches every listener of the event. A window or webview target reaches the listeners on
  // exactly that target, plus the Any listener. Order follows registration.
  EXPECT_EQ(handlers(registry.deliveries("drop", EventTarget::any())), (V{1, 2, 3, 4}));
  EXPECT_EQ(handlers(registry.deliveries("drop", EventTarget::window("main"))), (V{1, 2}));
  EXPECT_EQ(handlers(registry.deliveries("drop", EventTarget::webview("main"))), (V{1, 3}));
  EXPECT_EQ(handlers(registry.deliveries("drop", EventTarget::window("other"))), (V{1, 4}));
  EXPECT_EQ(handlers(registry.deliveries("dragging", EventTarget::any())), (V{5}));
  EXPECT_TRUE(registry.deliveries("nobody", EventTarget::any()).empty());
}

TEST_F(Registry, UnlistenNeedsTheRightEventAndId) {
  // unlisten matches on the event name and the id together, so the wrong name removes nothing.
  registry.unlisten("dragging", any);  // wrong event: nothing goes
  EXPECT_EQ(registry.size(), 5u);
  registry.unlisten("drop", any);
  EXPECT_EQ(handlers(registry.deliveries("drop", EventTarget::window("main"))),
            std::vector<std::int64_t>{2});
  // A second unlisten of the same id changes nothing.
  registry.unlisten("drop", any);  // twice is harmless
  EXPECT_EQ(registry.size(), 4u);
}

TEST_F(Registry, EventIdsAreDistinctAndAReloadedPageLosesItsHandlers) {
  std::set<std::uint32_t> ids{any, window, webview, other_window, other_event};
  EXPECT_EQ(ids.size(), 5u);
  // forget_webview("main") removes all five listeners from that webview and keeps this one from
  // "second".
  registry.listen("drop", EventTarget::any(), 9, "second");
  registry.forget_webview("main");
  EXPECT_EQ(registry.size(), 1u);
  ASSERT_EQ(registry.deliveries("drop", EventTarget::any()).size(), 1u);
  EXPECT_EQ(registry.deliveries("drop", EventTarget::any())[0].webview_label, "second");
}

}  // namespace
}  // namespace parvela
