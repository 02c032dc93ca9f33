/*
 * Checks the text forms of tracker values by building them directly and comparing whole strings.
 * It covers the debug text of each TrackerError kind, the externally tagged JSON of parameter and
 * metric values, and the one-line JSON of a metric entry. Any change in field order, quoting or
 * float form therefore fails a test.
 */
#include "core/json/float_writer.hpp"
#include "tracker/error.hpp"
#include "tracker/types.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace kelvo_tracker;

namespace {

// Each kind prints its name with the message quoted and escaped. RateLimited prints the bare name
// and ignores its message. ArtifactTooLarge prints its two numbers as size and limit fields
// instead of the message.
TEST(TrackerErrorText, DebugFormOfEveryVariant) {
    using K = TrackerError::Kind;
    struct Case {
        TrackerError e;
        const char* text;
    };
    const Case cases[] = {
        {{K::Network, "n"}, R"x(Network("n"))x"},
        {{K::Io, "No such file or directory (os error 2)"}, R"x(Io("No such file or directory (os error 2)"))x"},
        {{K::Parse, "a\"b"}, R"x(Parse("a\"b"))x"},
        {{K::Auth, "x"}, R"x(Auth("x"))x"},
        {{K::RateLimited, ""}, "RateLimited"},
        {{K::ExperimentNotFound, "e"}, R"x(ExperimentNotFound("e"))x"},
        {{K::RunNotFound, "r"}, R"x(RunNotFound("r"))x"},
        {{K::ArtifactTooLarge, "", 1, 2}, "ArtifactTooLarge { size: 1, limit: 2 }"},
        {{K::Config, "c\n"}, R"x(Config("c\n"))x"},
        {{K::Serialization, "s"}, R"x(Serialization("s"))x"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.e.debug(), c.text);
}

TEST(TrackerJson, ExternallyTaggedValues) {
    using kelvo_core::json::dump_compact;
    // 1.0 / 0.0 is an infinity. The expected text shows that a non-finite float is still tagged
    // Float but written as null.
    ParamValue list{ParamList{ParamValue{int64_t{1}}, ParamValue{std::string("a")}, ParamValue{1.0 / 0.0}}};
    EXPECT_EQ(dump_compact(param_json(list)), R"x({"List":[{"Int":1},{"String":"a"},{"Float":null}]})x");
    EXPECT_EQ(dump_compact(param_json(ParamValue{true})), R"x({"Bool":true})x");
    // Whole floats keep their ".0" (1.0, 0.0), so these values go through the float writer rather
    // than plain integer output.
    EXPECT_EQ(dump_compact(metric_value_json(MetricValue{Histogram{{1.0, 2.5}, {0.0}}})),
              R"x({"Histogram":{"values":[1.0,2.5],"bins":[0.0]}})x");
    EXPECT_EQ(dump_compact(metric_value_json(MetricValue{Image{{0, 255}, ImageFormat::Svg, 640, 480}})),
              R"x({"Image":{"data":[0,255],"format":"Svg","width":640,"height":480}})x");
    EXPECT_EQ(dump_compact(metric_value_json(MetricValue{Table{{"a"}, {{"1"}, {"2"}}}})),
              R"x({"Table":{"columns":["a"],"rows":[["1"],["2"]]}})x");
}

TEST(TrackerJson, MetricLineLayout) {
    std::string line;
    // The timestamp is in nanoseconds: 12'000'000'005 splits into 12 whole seconds and 5 leftover
    // nanoseconds.
    ASSERT_TRUE(append_metric_line(line, MetricEntry{"loss", MetricValue{0.25}, 3, 12'000'000'005}));
    EXPECT_EQ(line,
              R"x({"key":"loss","value":{"Scalar":0.25},"step":3,"timestamp":{"secs_since_epoch":12,"nanos_since_epoch":5}})x");
    line.clear();
    // A negative timestamp is refused. The call returns false and appends nothing, so a caller can
    // keep one buffer and skip bad entries.
    EXPECT_FALSE(append_metric_line(line, MetricEntry{"loss", MetricValue{0.25}, 3, -1}));
    EXPECT_TRUE(line.empty());
}

}  // namespace
