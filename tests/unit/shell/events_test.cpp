/*
 * Tests EventHub, which turns an event name and payload into JSON text and passes it to every page
 * sink registered at that moment. It also hands out listener ids.
 */
#include "shell/events.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::shell {
namespace {

using nlohmann::ordered_json;

TEST(EventHub, SendsEachEventToEveryRegisteredPage) {
    EventHub hub;
    std::vector<std::string> main_texts;
    std::vector<std::string> splash_texts;
    hub.add_sink("main", [&](const std::string& text) { main_texts.push_back(text); });
    // add_sink returns the handle that remove_sink takes.
    auto splash =
        hub.add_sink("splash", [&](const std::string& text) { splash_texts.push_back(text); });

    hub.emit("backup-finished", nullptr);
    // Removing splash between the two emits means it gets only the first event.
    hub.remove_sink(splash);
    hub.emit("install-progress",
             ordered_json{{"component", "php"}, {"progress", 40}, {"status", "<\"x\">"}});

    ASSERT_EQ(main_texts.size(), 2U);
    EXPECT_EQ(main_texts[0], R"({"kind":"event","event":"backup-finished","payload":null})");
    EXPECT_EQ(
        main_texts[1],
        R"({"kind":"event","event":"install-progress","payload":{"component":"php","progress":40,"status":"<\"x\">"}})");
    ASSERT_EQ(splash_texts.size(), 1U);
    EXPECT_EQ(splash_texts[0], main_texts[0]);
}

TEST(EventHub, ListenerIdsAreDistinct) {
    EventHub hub;
    auto first = hub.next_listener_id();
    // Two successive ids differ.
    EXPECT_NE(first, hub.next_listener_id());
}

TEST(EventHub, TextWithBrokenUtf8StillParses) {
    // Parsing with exceptions off and checking is_discarded shows the text is valid JSON, even
    // though the payload held a 0xff byte.
    auto text = event_text("install-status", ordered_json(std::string("bad \xff byte")));
    EXPECT_FALSE(ordered_json::parse(text, nullptr, false).is_discarded());
}

}  // namespace
}  // namespace tarnwick::shell
