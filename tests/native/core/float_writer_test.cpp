/*
 * Checks the JSON writers: the float rule of append_float, string escaping in append_string, and
 * the pretty and compact layouts with kept or sorted key order. Finite floats are written as the
 * shortest text that reads back to the same double, with a fraction or an exponent, and non-finite
 * values become null.
 */
#include "core/json/float_writer.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

using namespace kelvo_core::json;
using nlohmann::ordered_json;

namespace {

std::string f(double v) {
    std::string s;
    append_float(s, v);
    return s;
}

struct FloatCase {
    double v;
    const char* text;
};

class JsonFloatRule : public ::testing::TestWithParam<FloatCase> {};

TEST_P(JsonFloatRule, WritesShortestTextWithFractionOrExponent) { EXPECT_EQ(f(GetParam().v), GetParam().text); }

// The exponent starts at 1e16 and below 1e-5: 1e15 prints in full with ".0", 1e-5 stays plain and
// 1.5e-6 does not. JSON has no literal for NaN or infinity, so all three become null.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonFloatRule,
    ::testing::Values(FloatCase{1.0, "1.0"}, FloatCase{0.25, "0.25"}, FloatCase{1e300, "1e300"},
                      FloatCase{1e-7, "1e-7"}, FloatCase{1e-5, "0.00001"}, FloatCase{1.5e-6, "1.5e-6"},
                      FloatCase{1e16, "1e16"}, FloatCase{1e15, "1000000000000000.0"}, FloatCase{123.456, "123.456"},
                      FloatCase{-2.5, "-2.5"}, FloatCase{0.0, "0.0"}, FloatCase{-0.0, "-0.0"}, FloatCase{0.1, "0.1"},
                      FloatCase{1.1805916207174113e21, "1.1805916207174113e21"}, FloatCase{5e-324, "5e-324"},
                      FloatCase{1.7976931348623157e308, "1.7976931348623157e308"},
                      FloatCase{std::numeric_limits<double>::quiet_NaN(), "null"},
                      FloatCase{std::numeric_limits<double>::infinity(), "null"},
                      FloatCase{-std::numeric_limits<double>::infinity(), "null"}));

TEST(JsonFloatWriter, EveryTextReadsBackToTheSameDouble) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 100000; ++i) {
        // Random bit patterns reach every exponent, including subnormals, and the fixed seed makes
        // a failure repeatable.
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) continue;
        std::string s = f(v);
        // Without a '.' or an 'e', the text would read back as an integer.
        ASSERT_TRUE(s.find_first_of(".e") != std::string::npos) << s;
        ASSERT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
    }
}

TEST(JsonStringWriter, EscapesQuotesBackslashesAndControlsOnly) {
    std::string out;
    append_string(out, std::string("a\"b\\c\b\f\n\r\t\x01\x1f/é\x7f", 16));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f/é\x7f\"");
    out.clear();
    append_string(out, std::string("\0", 1));
    EXPECT_EQ(out, "\"\\u0000\"");
}

TEST(JsonLayouts, PrettyAndCompactKeepDeclaredKeyOrder) {
    ordered_json doc = ordered_json::object();
    doc["z"] = 1;
    doc["a"] = ordered_json::array({1.0, nullptr, "x"});
    doc["empty_list"] = ordered_json::array();
    doc["empty_obj"] = ordered_json::object();
    doc["nested"] = ordered_json::object({{"k", false}});
    // Pretty output indents by two spaces, puts ": " after each key, and writes empty containers
    // as [] or {} on one line.
    EXPECT_EQ(dump_pretty(doc),
              "{\n"
              "  \"z\": 1,\n"
              "  \"a\": [\n"
              "    1.0,\n"
              "    null,\n"
              "    \"x\"\n"
              "  ],\n"
              "  \"empty_list\": [],\n"
              "  \"empty_obj\": {},\n"
              "  \"nested\": {\n"
              "    \"k\": false\n"
              "  }\n"
              "}");
    EXPECT_EQ(dump_compact(doc), R"x({"z":1,"a":[1.0,null,"x"],"empty_list":[],"empty_obj":{},"nested":{"k":false}})x");
    EXPECT_EQ(dump_pretty(ordered_json::array()), "[]");
    EXPECT_EQ(dump_compact(ordered_json(-3)), "-3");
    // The largest unsigned 64-bit value is written exactly.
    EXPECT_EQ(dump_compact(ordered_json(18446744073709551615ull)), "18446744073709551615");
}

TEST(JsonLayouts, CompactWithSortedKeysSortsEveryObjectInsideArraysToo) {
    ordered_json doc = ordered_json::object();
    doc["z"] = ordered_json::array({ordered_json::object({{"b", 1}, {"a", 2}})});
    doc["a"] = ordered_json::object({{"y", true}, {"x", nullptr}});
    doc["m"] = 0.5;
    // Sorting reaches objects nested inside arrays, while the default keeps insertion order.
    EXPECT_EQ(dump_compact(doc, KeyOrder::sorted), R"x({"a":{"x":null,"y":true},"m":0.5,"z":[{"a":2,"b":1}]})x");
    EXPECT_EQ(dump_compact(doc), R"x({"z":[{"b":1,"a":2}],"a":{"y":true,"x":null},"m":0.5})x");
}

}  // namespace
