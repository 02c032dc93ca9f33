/*
 * Checks the JSON record reader. A record function pulls values through Fields, which accepts
 * either an object keyed by the listed names or a positional array, and read_document returns
 * either the record or a ReadError. The parametrized table pins each error text with its line and
 * column: missing and duplicate keys, type and range mismatches, unknown variants, wrong array
 * lengths, trailing input and syntax faults. Further cases cover the array form, variant lookup by
 * text or index, top-level scalars, the 128-level nesting cap and conversion to an nlohmann value.
 */
#include "core/json/record_reader.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

using namespace kelvo_core::json;

namespace {

struct Rec {
    uint64_t a = 0;
    int64_t b = 7;
    double c = 0.5;
    std::string d;
    size_t kind = 0;
};

// A record with a required unsigned, a defaulted signed and float, a required text and a variant; array form 2..5.
Rec read_rec(const Value& v) {
    // The indices used below are positions in this name list, so index 3 is "d" in object form and
    // the fourth element in array form.
    Fields f(v, "Rec", {"a", "b", "c", "d", "kind"}, Fields::ArrayForm{2});
    Rec r;
    r.a = f.required(0).as_u64();
    // or_default returns the given default when the field is absent and otherwise applies the
    // lambda. So for {"a":1,"d":"x"}, b stays 7 and c stays 0.5.
    r.b = f.or_default<int64_t>(1, 7, [](const Value& x) { return x.as_i64(); });
    r.c = f.or_default<double>(2, 0.5, [](const Value& x) { return x.as_f64(); });
    r.d = f.required(3).as_string();
    // Each inner list is one variant with its accepted names, so "one" and "uno" both give index
    // 0. The result is the position of the list.
    if (f.get(4)) r.kind = read_variant(*f.get(4), {{"one", "uno"}, {"two"}, {"three"}});
    return r;
}

// Collapses a result into "ok" or the error text, so each table row compares a single string.
std::string error_of(const std::string& text) {
    auto r = read_document<Rec>(text, read_rec);
    if (auto* e = std::get_if<ReadError>(&r)) return e->text();
    return "ok";
}

struct Case {
    const char* text;
    const char* expected;
};

class RecordReaderErrors : public ::testing::TestWithParam<Case> {};

TEST_P(RecordReaderErrors, NamesTheProblemAndItsPosition) {
    EXPECT_EQ(error_of(GetParam().text), GetParam().expected) << GetParam().text;
}

// Unknown keys are skipped without a duplicate check, so a repeated "zz" passes while a repeated
// "a" fails. Columns point at the last character of the offending value: in {"a":1.0 that is
// column 8. 1e2 is reported as 100.0, and 2^63 exceeds i64.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordReaderErrors,
    ::testing::Values(
        Case{R"({"a":1,"d":"x"})", "ok"},
        Case{R"({"a":1,"d":"x","zz":[{"deep":null}],"zz":3})", "ok"},
        Case{R"({"d":"x"})", "missing field `a` at line 1 column 9"},
        Case{"{\"a\":1,\n\"a\":2,\"d\":\"x\"}", "duplicate field `a` at line 2 column 3"},
        Case{R"({"a":1.0,"d":"x"})", "invalid type: floating point `1.0`, expected u64 at line 1 column 8"},
        Case{R"({"a":-1,"d":"x"})", "invalid value: integer `-1`, expected u64 at line 1 column 7"},
        Case{R"({"a":1e2,"d":"x"})", "invalid type: floating point `100.0`, expected u64 at line 1 column 8"},
        Case{R"({"a":"1","d":"x"})", "invalid type: string \"1\", expected u64 at line 1 column 8"},
        Case{R"({"a":null,"d":"x"})", "invalid type: null, expected u64 at line 1 column 9"},
        Case{R"({"a":true,"d":"x"})", "invalid type: boolean `true`, expected u64 at line 1 column 9"},
        Case{R"({"a":1,"b":9223372036854775808,"d":"x"})",
             "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
        Case{R"({"a":1,"d":"x","kind":"One"})",
             "unknown variant `One`, expected one of `one`, `uno`, `two`, `three` at line 1 column 27"},
        Case{R"({"a":1,"d":"x","kind":3})",
             "invalid value: integer `3`, expected variant index 0 <= i < 3 at line 1 column 23"},
        Case{R"({"a":1,"d":"x","kind":1.0})",
             "invalid type: floating point `1.0`, expected variant identifier at line 1 column 25"},
        Case{R"([1])", "invalid length 1, expected struct Rec with 5 elements at line 1 column 3"},
        Case{R"([1,2,3,"x",0,5])", "invalid length 6, expected struct Rec with 5 elements at line 1 column 15"},
        Case{R"("rec")", "invalid type: string \"rec\", expected struct Rec at line 1 column 5"},
        Case{R"({"a":1,"d":"x"} x)", "trailing characters at line 1 column 17"},
        Case{R"({"a":1,"d":"x"}{})", "trailing characters at line 1 column 16"},
        Case{R"({"a":NaN,"d":"x"})", "syntax error while parsing value - invalid literal; last read: '\"a\":N' at line 1 column 6"},
        Case{"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0"}));

// The four elements fill a, b, c and d by position. kind is absent and stays 0, and the integer 2
// is accepted as the double c.
TEST(RecordReader, ArrayFormFillsFieldsInOrderAndDefaultsTheRest) {
    auto r = read_document<Rec>(R"([3, -4, 2, "t"])", read_rec);
    ASSERT_TRUE(std::holds_alternative<Rec>(r));
    const Rec& rec = std::get<Rec>(r);
    EXPECT_EQ(rec.a, 3u);
    EXPECT_EQ(rec.b, -4);
    EXPECT_EQ(rec.c, 2.0);
    EXPECT_EQ(rec.d, "t");
    EXPECT_EQ(rec.kind, 0u);
}

TEST(RecordReader, VariantsReadByAnyOfTheirTextsOrByIndex) {
    // The integer 1 selects the second variant by position; this matches the table, where 3 falls
    // outside 0..2.
    for (auto [text, idx] : {std::pair{"\"uno\"", 0}, {"\"three\"", 2}, {"1", 1}}) {
        auto r = read_document<Rec>(std::string(R"({"a":1,"d":"x","kind":)") + text + "}", read_rec);
        ASSERT_TRUE(std::holds_alternative<Rec>(r)) << text;
        EXPECT_EQ(std::get<Rec>(r).kind, (size_t)idx);
    }
}

TEST(RecordReader, TopLevelNumbersAndTrailingWhitespace) {
    auto u = read_document<uint64_t>("  42 \n\t", [](const Value& v) { return v.as_u64(); });
    ASSERT_TRUE(std::holds_alternative<uint64_t>(u));
    EXPECT_EQ(std::get<uint64_t>(u), 42u);
    auto bad = read_document<uint64_t>("42 43", [](const Value& v) { return v.as_u64(); });
    ASSERT_TRUE(std::holds_alternative<ReadError>(bad));
    // Column 4 is the first digit of the second number, after "42 ".
    EXPECT_EQ(std::get<ReadError>(bad).text(), "trailing characters at line 1 column 4");
    auto max = read_document<uint64_t>("18446744073709551615", [](const Value& v) { return v.as_u64(); });
    EXPECT_EQ(std::get<uint64_t>(max), UINT64_MAX);
}

TEST(RecordReader, NestingIsCappedAt128Levels) {
    auto depth = [](size_t n) {
        std::string t = std::string(n, '[') + std::string(n, ']');
        auto r = read_document<int>(t, [](const Value&) { return 0; });
        return std::holds_alternative<ReadError>(r) ? std::get<ReadError>(r).text() : std::string("ok");
    };
    EXPECT_EQ(depth(128), "ok");
    // Each '[' adds one level, so the 129th bracket, at column 129, trips the limit.
    EXPECT_EQ(depth(129), "recursion limit exceeded at line 1 column 129");
}

TEST(RecordReader, JsonValuesKeepNumberClassesAndSortObjectKeys) {
    auto r = read_document<std::string>(R"([1, -2, 2.5, {"b": 1, "a": [null, true], "b": 3}, "s"])",
                                        [](const Value& v) { return to_json_value(v).dump(); });
    // The duplicate key "b" keeps its later value 3, and keys come out sorted. 1 and -2 stay
    // integers while 2.5 stays floating.
    EXPECT_EQ(std::get<std::string>(r), R"([1,-2,2.5,{"a":[null,true],"b":3},"s"])");
}

}  // namespace
