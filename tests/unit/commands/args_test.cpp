/*
 * Tests read_arg and ArgReader, which turn JSON command arguments into C++ values. Every error
 * text has the form "invalid args `key` for command `name`: reason", and the reason names the
 * rejected JSON value and the expected type.
 */
#include "commands/args.h"

#include <gtest/gtest.h>

namespace tarnwick::commands {
namespace {

using nlohmann::ordered_json;

// Builds a check_port_status call from parsed JSON, with an empty reply callback.
CommandCall call_with(const std::string& json) {
    return {"check_port_status", ordered_json::parse(json), {}};
}

// Only integers from 0 to 65535 are accepted. 3306.0 is refused even though its value is whole,
// strings, null and booleans are refused, keys are case-sensitive, and an array payload counts as
// a missing key.
TEST(ReadArg, PortAcceptsOnlyWholeNumbersInRange) {
    struct Case {
        const char* json;
        std::optional<std::uint16_t> value = {};
        const char* reason = nullptr;
    };
    const std::vector<Case> cases{
        {.json = R"({"port":3306})", .value = 3306},
        {.json = R"({"port":0})", .value = 0},
        {.json = R"({"port":65535})", .value = 65535},
        {.json = R"({"port":70000})", .reason = "invalid value: integer `70000`, expected u16"},
        {.json = R"({"port":-1})", .reason = "invalid value: integer `-1`, expected u16"},
        {.json = R"({"port":3306.0})",
         .reason = "invalid type: floating point `3306.0`, expected u16"},
        {.json = R"({"port":"3306"})", .reason = "invalid type: string \"3306\", expected u16"},
        {.json = R"({"port":null})", .reason = "invalid type: null, expected u16"},
        {.json = R"({"port":true})", .reason = "invalid type: boolean `true`, expected u16"},
        {.json = R"({"Port":3306})",
         .reason = "command check_port_status missing required key port"},
        {.json = R"([3306])", .reason = "command check_port_status missing required key port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto result = read_arg<std::uint16_t>(call_with(c.json), "port");
        if (c.value) {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(*result, *c.value);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(
                result.error(),
                std::string("invalid args `port` for command `check_port_status`: ") + c.reason);
        }
    }
}

// 4294967295 (2^32 - 1) fits in u32 and 4294967296 does not. A list fails at its first non-string
// element, with that element's reason.
TEST(ReadArg, OtherTypesAreStrict) {
    auto call = call_with(
        R"({"pid":4294967295,"big":4294967296,"name":"x","flag":false,"list":["a","b"],"mixed":["a",1],"n":1})");
    EXPECT_EQ(read_arg<std::uint32_t>(call, "pid").value(), 4294967295u);
    EXPECT_EQ(read_arg<std::uint32_t>(call, "big").error(),
              "invalid args `big` for command `check_port_status`: invalid value: integer "
              "`4294967296`, expected u32");
    EXPECT_EQ(read_arg<std::string>(call, "name").value(), "x");
    EXPECT_EQ(read_arg<std::string>(call, "n").error(),
              "invalid args `n` for command `check_port_status`: invalid type: integer `1`, "
              "expected a string");
    EXPECT_FALSE(read_arg<bool>(call, "flag").value());
    EXPECT_FALSE(read_arg<bool>(call, "name").has_value());
    EXPECT_EQ(read_arg<std::vector<std::string>>(call, "list").value(),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(read_arg<std::vector<std::string>>(call, "mixed").error(),
              "invalid args `mixed` for command `check_port_status`: invalid type: integer `1`, "
              "expected a string");
}

// An absent key gives the default. A present key of the wrong type is recorded in the reader,
// which then reports not ok and gives the failure text.
TEST(ReadArg, AnOptionalArgumentIsItsValueWhenGivenAndTheDefaultWhenAbsent) {
    auto call = call_with(R"({"on":true,"off":false,"text":"true"})");
    ArgReader args(call);
    EXPECT_TRUE(args.read_optional<bool>("on", false));
    EXPECT_FALSE(args.read_optional<bool>("off", true));
    EXPECT_TRUE(args.read_optional<bool>("missing", true));
    EXPECT_FALSE(args.read_optional<bool>("missing", false));
    EXPECT_TRUE(args.ok());
    // Given, it is as strict as any other.
    EXPECT_FALSE(args.read_optional<bool>("text", false));
    ASSERT_FALSE(args.ok());
    EXPECT_EQ(args.failure().error(),
              "invalid args `text` for command `check_port_status`: invalid type: string "
              "\"true\", expected a boolean");
}

// A bytes payload has no keys, so any argument read from it fails with this dedicated reason.
TEST(ReadArg, BytesPayloadIsRefusedWithItsOwnText) {
    CommandCall call{"delete_file", std::vector<std::uint8_t>{1, 2, 3}, {}};
    EXPECT_EQ(read_arg<std::string>(call, "path").error(),
              "invalid args `path` for command `delete_file`: command delete_file expected a value "
              "for key path but "
              "the IPC call used a bytes payload");
}

}  // namespace
}  // namespace tarnwick::commands
