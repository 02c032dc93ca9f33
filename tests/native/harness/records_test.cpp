/*
 * Tests how AgentIntent and TaskContext read JSON text. Text that is not a JSON object yields
 * every default, while a field of the wrong type falls back to its own default without affecting
 * the other fields. Context integers must be non-negative whole numbers, step is clamped to the
 * 32-bit maximum, and a copied context holds its own texts and metadata. A leading byte-order mark
 * or nesting deeper than 127 levels reads as not JSON, and JsonValue::parse_or_null then gives
 * null.
 */
#include "harness/records.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kelvo_harness;

TEST(HarnessTypes, TextThatIsNotJsonGivesDefaultIntent) {
    // Invalid text, an array, a bare number and an empty string all count as not an object.
    for (const char* text : {"not json", "[1,2]", "42", ""}) {
        AgentIntent a = AgentIntent::from_json_text(text);
        EXPECT_EQ(a.action, "") << text;
        EXPECT_EQ(a.reasoning, "");
        EXPECT_FALSE(a.tool.has_value());
        EXPECT_TRUE(a.params.is_null());
        EXPECT_EQ(a.confidence, 0.5);
        EXPECT_EQ(a.estimated_tokens, 0u);
    }
}

TEST(HarnessTypes, IntentFieldsOfWrongTypeFallBackOneByOne) {
    AgentIntent a = AgentIntent::from_json_text(
        R"({"action":"buy","tool":7,"params":{"q":[1,2]},"confidence":1,"reasoning":3,"estimated_tokens":-5})");
    EXPECT_EQ(a.action, "buy");
    EXPECT_FALSE(a.tool.has_value());
    EXPECT_EQ(a.params.dump(), R"({"q":[1,2]})");
    EXPECT_EQ(a.confidence, 1.0);
    EXPECT_EQ(a.reasoning, "");
    EXPECT_EQ(a.estimated_tokens, 0u);

    EXPECT_EQ(AgentIntent::from_json_text(R"({"confidence":"high"})").confidence, 0.5);
    EXPECT_EQ(AgentIntent::from_json_text(R"({"tool":"place_order"})").tool.value(), "place_order");
}

TEST(HarnessTypes, ContextIntegersMustBeNonNegativeWholeNumbersAndStepSaturatesAt32Bits) {
    struct Case { const char* json; uint32_t step; uint64_t tokens; int64_t started; };
    const Case cases[] = {
        {R"({"step":4294967296})", 4294967295u, 0, 0},
        {R"({"step":4294967306})", 4294967295u, 0, 0},
        {R"({"step":2.5,"tokens_used":-1})", 0, 0, 0},
        {R"({"step":3,"tokens_used":18446744073709551615,"started_at":1700000000})", 3, 18446744073709551615ull, 1700000000},
        {R"({"started_at":-5})", 0, 0, 0},
        {R"({"started_at":9223372036854775808})", 0, 0, 0},
    };
    for (const auto& c : cases) {
        TaskContext t = TaskContext::from_json_text(c.json);
        EXPECT_EQ(t.step, c.step) << c.json;
        EXPECT_EQ(t.tokens_used, c.tokens) << c.json;
        EXPECT_EQ(t.started_at, c.started) << c.json;
    }
}

TEST(HarnessTypes, ContextCopiesTextsAndMetadataDeeply) {
    TaskContext t = TaskContext::from_json_text(
        R"({"task_description":"hedge","current_agent":"risk","metadata":{"a":1}})");
    TaskContext copy = t;
    // Replacing the original's metadata leaves the copy's metadata unchanged.
    t.metadata = JsonValue(nlohmann::ordered_json{{"b", 2}});
    EXPECT_EQ(copy.task_description, "hedge");
    EXPECT_EQ(copy.current_agent, "risk");
    EXPECT_EQ(copy.metadata.dump(), R"({"a":1})");
    // A missing metadata field stays null rather than becoming an empty object.
    EXPECT_TRUE(TaskContext::from_json_text("{}").metadata.is_null());
}

TEST(HarnessTypes, ByteOrderMarkOrNestingBeyond127LevelsReadsAsNotJson) {
    auto nested = [](size_t levels) {
        // params holds levels − 1 nested arrays inside the outer object, so the total depth is
        // levels: 127 parses and 128 does not.
        return R"({"action":"buy","params":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    AgentIntent ok = AgentIntent::from_json_text(nested(127));
    EXPECT_EQ(ok.action, "buy");
    EXPECT_FALSE(ok.params.is_null());
    for (const std::string& text : {nested(128), nested(1'000'000), std::string("\xEF\xBB\xBF{\"action\":\"buy\"}")}) {
        AgentIntent a = AgentIntent::from_json_text(text);
        EXPECT_EQ(a.action, "");
        EXPECT_TRUE(a.params.is_null());
    }
    EXPECT_TRUE(JsonValue::parse_or_null(nested(1'000'000)).is_null());
    EXPECT_EQ(JsonValue::parse_or_null(R"({"q": [1, 2.5]})").dump(), R"({"q":[1,2.5]})");
}
