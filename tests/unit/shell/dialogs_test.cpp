/*
 * Tests parse_open_dialog_args, which reads the page's options object into typed dialog options
 * and refuses wrong types. It also tests QueuedDialogs, which answers each open from values pushed
 * beforehand and records every request.
 */
#include "shell/dialogs.h"

#include <gtest/gtest.h>

namespace tarnwick::shell {
namespace {

using nlohmann::ordered_json;

// defaultPath becomes default_path, and the unknown key "recursive" is ignored rather than
// refused.
TEST(DialogOptions, ReadsWhatThePagesPass) {
    auto options = parse_open_dialog_args(ordered_json::parse(R"({"options": {
        "directory": false, "multiple": true, "title": "Select backup",
        "defaultPath": "/srv/backups",
        "filters": [{"name": "Backups", "extensions": ["sql", "gz"]}], "recursive": true}})"));
    ASSERT_TRUE(options.has_value()) << options.error();
    EXPECT_FALSE(options->directory);
    EXPECT_TRUE(options->multiple);
    EXPECT_EQ(options->title, "Select backup");
    EXPECT_EQ(options->default_path, "/srv/backups");
    ASSERT_EQ(options->filters.size(), 1U);
    EXPECT_EQ(options->filters[0].name, "Backups");
    EXPECT_EQ(options->filters[0].extensions, (std::vector<std::string>{"sql", "gz"}));

    // Options that are left out default to false.
    auto folder =
        parse_open_dialog_args(ordered_json::parse(R"({"options": {"directory": true}})"));
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->directory);
    EXPECT_FALSE(folder->multiple);
    // Args with no options key at all are accepted.
    EXPECT_TRUE(parse_open_dialog_args(ordered_json::object()).has_value());
}

TEST(DialogOptions, RefusesWrongTypes) {
    // Each case has exactly one wrong part: options not an object, directory a string, title a
    // number, filters an object, an extension a number, or a filter without a name.
    for (const char* json :
         {R"({"options": 3})", R"({"options": {"directory": "yes"}})",
          R"({"options": {"title": 1}})", R"({"options": {"filters": {"name": "x"}}})",
          R"({"options": {"filters": [{"name": "x", "extensions": [1]}]}})",
          R"({"options": {"filters": [{"extensions": ["sql"]}]}})"}) {
        auto options = parse_open_dialog_args(ordered_json::parse(json));
        EXPECT_FALSE(options.has_value()) << json;
        if (!options)
            EXPECT_TRUE(options.error().starts_with("invalid dialog option")) << options.error();
    }
}

// Answers come out in push order; the array answers a multiple selection. The third open finds the
// queue empty and answers null, and seen still counts all three.
TEST(QueuedDialogs, AnswersInOrderThenCancels) {
    QueuedDialogs dialogs;
    dialogs.push("/srv/a.sql");
    dialogs.push(ordered_json::array({"/srv/b.sql", "/srv/c.sql"}));
    std::vector<ordered_json> answers;
    for (int i = 0; i < 3; ++i) {
        dialogs.open("main", {}, [&](Answer answer) { answers.push_back(answer.value()); });
    }
    ASSERT_EQ(answers.size(), 3U);
    EXPECT_EQ(answers[0], "/srv/a.sql");
    EXPECT_EQ(answers[1].size(), 2U);
    EXPECT_TRUE(answers[2].is_null());
    EXPECT_EQ(dialogs.seen().size(), 3U);
}

}  // namespace
}  // namespace tarnwick::shell
