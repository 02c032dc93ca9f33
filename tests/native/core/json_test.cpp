/*
 * Checks the JSON facade: parse errors with positions and a nesting limit, the RecordReader field
 * reader, and the writer's float rule.
 */
#include "core/json/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using kelvo_core::json::Json;
using kelvo_core::json::parse;
using kelvo_core::json::RecordReader;
using kelvo_core::json::write;

TEST(Json, ParseErrorsCarryLineAndColumnOfTheOffendingByte) {
    struct Case { const char* text; const char* starts; size_t line, column; };
    // Lines and columns count from 1 and point at the offending byte. The third bracket passes the
    // limit of 2 at column 3, and an unfinished array reports the column just past its end.
    const Case cases[] = {
        {"{\"a\": 1,\n \"b\": x}", "syntax error", 2, 7},
        {"[1, 2", "syntax error", 1, 6},
        {"\xEF\xBB\xBF{}", "byte order mark", 1, 1},
        {"[[[1]]]", "recursion limit exceeded", 1, 3},
    };
    for (const Case& c : cases) {
        auto r = parse(c.text, /*max_nesting=*/2);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error->message.rfind(c.starts, 0), 0u) << r.error->text();
        EXPECT_EQ(r.error->line, c.line) << c.text;
        EXPECT_EQ(r.error->column, c.column) << c.text;
        EXPECT_TRUE(r.value.is_null());
    }
    // Nesting exactly at the limit is accepted.
    EXPECT_EQ(parse("[[1]]", 2).value.dump(), "[[1]]");
}

TEST(Json, RecordReaderKeepsTheFirstError) {
    const Json v = Json::parse(R"({"name":"a","size":-1,"on":true,"tag":null})");
    RecordReader ok(v);
    EXPECT_EQ(ok.text("name"), "a");
    EXPECT_EQ(ok.i64("size"), -1);
    EXPECT_TRUE(ok.flag("on"));
    // A null value and an absent key both give nullopt without setting an error.
    EXPECT_EQ(ok.optional_text("tag"), std::nullopt);
    EXPECT_EQ(ok.optional_text("absent"), std::nullopt);
    EXPECT_TRUE(ok.ok());

    RecordReader bad(v);
    // The failed read returns 0 and sets the error, and the later missing field does not replace
    // it.
    EXPECT_EQ(bad.u64("size"), 0u);
    (void)bad.text("missing");
    EXPECT_EQ(bad.error(), "invalid type for field `size`: expected a non-negative integer");

    RecordReader missing(v);
    (void)missing.f64("price");
    EXPECT_EQ(missing.error(), "missing field `price`");
    // A non-object is reported as soon as the reader is built, before any field is read.
    EXPECT_EQ(RecordReader(Json::array()).error(), "invalid type: expected an object");
}

TEST(Json, WriterUsesTheFloatRuleAndWritesNonFiniteAsNull) {
    Json v = Json::object();
    v["whole"] = 100.0;
    v["small"] = 1.5e-5;
    v["big"] = 1e16;
    v["nan"] = std::nan("");
    v["inf"] = -std::numeric_limits<double>::infinity();
    v["int"] = 7;
    v["text"] = "q\"\n";
    v["list"] = Json::array({0.1, nullptr, false});
    const std::string text = write(v);
    // Keys keep insertion order, integers print without a fraction, and non-finite numbers become
    // null. The output then parses back.
    EXPECT_EQ(text, R"({"whole":100.0,"small":1.5e-5,"big":1e16,"nan":null,"inf":null,"int":7,"text":"q\"\n","list":[0.1,null,false]})");
    EXPECT_TRUE(parse(text));
}
