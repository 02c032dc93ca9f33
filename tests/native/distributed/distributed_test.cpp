// The shared TOML layer, the distributed error's debug form, and the checkpoint reader's fast path agreeing with
// the full reader.
#include "core/toml/toml.hpp"
#include "distributed/checkpoint.hpp"
#include "distributed/config.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvo_distributed;
namespace json = kelvo_core::json;

namespace {
std::string read_error(std::string_view toml_text) {
    auto r = kelvo_core::toml::read_document<int>(toml_text, [](const json::Value& v) {
        json::Fields f(v, "T", {"n", "when"});
        (void)f.required(1).as_string();
        return int(f.required(0).as_u64());
    });
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "ok " + std::to_string(std::get<int>(r));
}
}  // namespace

TEST(Toml, TypedReadsPointAtTheValueAndDatesReadAsText) {
    // The date must reach the callback as text for this read to succeed, and extra bytes ahead of
    // the first key do not stop it, giving "ok 3".
    EXPECT_EQ(read_error("\xEF\xBB\xBFn = 3\nwhen = 2024-01-02\n"), "ok 3");
    // The column is that of the value. In "n = -1" the minus sign is the fifth character, so the
    // caret sits under it, and the message names both the rejected integer and the wanted u64.
    EXPECT_EQ(read_error("when = 1979-05-27T07:32:00Z\nn = -1\n"),
              "TOML parse error at line 2, column 5\n  |\n2 | n = -1\n  |     ^\ninvalid value: integer `-1`, expected u64\n");
    EXPECT_NE(read_error("n = [\n").find("TOML parse error at line"), std::string::npos);
    EXPECT_NE(read_error("n = 1\n").find("missing field `when`"), std::string::npos);
}

TEST(DistributedError, DebugFormEscapes) {
    DistributedError e{DistributedError::Kind::Validation, "a \"b\" \\ \n\t\x01"};
    EXPECT_EQ(e.debug(), R"(Validation("a \"b\" \\ \n\t\u{1}"))");
}

TEST(Checkpoint, FastPathAndFullReaderAgree) {
    TrainingCheckpoint c;
    c.iteration = 3;
    c.policy_state = {1, 2, 255, 0, 10};
    c.rng_state = {7};
    c.timestamp_ms = 123;
    const std::string text = c.to_json();
    // to_json writes every field in a fixed order with no spaces, empty vectors included; this
    // compact text is the shape the fast path reads.
    EXPECT_EQ(text, R"({"iteration":3,"policy_state":[1,2,255,0,10],"optimizer_state":[],"rng_state":[7],)"
                    R"("metrics_history":[],"timestamp_ms":123})");
    // The same document in shapes the fast path declines: spaces, reordered keys, an extra key, a history.
    for (std::string variant : {std::string(R"({ "timestamp_ms" : 123 , "rng_state":[7], "iteration":3,)"
                                            R"( "policy_state":[ 1, 2,255,0 ,10 ], "optimizer_state":[],)"
                                            R"( "metrics_history":[], "x": {"y": [1.5]} })"),
                                text}) {
        auto r = TrainingCheckpoint::from_json(variant);
        ASSERT_TRUE(std::holds_alternative<TrainingCheckpoint>(r)) << std::get<std::string>(r);
        const auto& got = std::get<TrainingCheckpoint>(r);
        EXPECT_EQ(got.policy_state, c.policy_state);
        EXPECT_EQ(got.rng_state, c.rng_state);
        EXPECT_EQ(got.timestamp_ms, 123u);
    }
    // Each must be refused: a byte above 255, a leading zero, a negative byte, exponent notation
    // and a repeated key.
    for (const char* bad : {R"({"iteration":3,"policy_state":[256],"optimizer_state":[],"rng_state":[],"metrics_history":[],"timestamp_ms":1})",
                            R"({"iteration":03,"policy_state":[],"optimizer_state":[],"rng_state":[],"metrics_history":[],"timestamp_ms":1})",
                            R"({"iteration":3,"policy_state":[-1],"optimizer_state":[],"rng_state":[],"metrics_history":[],"timestamp_ms":1})",
                            R"({"iteration":3,"policy_state":[1e2],"optimizer_state":[],"rng_state":[],"metrics_history":[],"timestamp_ms":1})",
                            R"({"iteration":3,"iteration":3,"policy_state":[],"optimizer_state":[],"rng_state":[],"metrics_history":[],"timestamp_ms":1})"}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(TrainingCheckpoint::from_json(bad))) << bad;
    }
}

TEST(Checkpoint, NonFiniteMetricsWriteNullAndReadBackAsNaN) {
    TrainingCheckpoint c;
    StepMetrics m;
    m.step = 2;
    m.policy_loss = std::nan("");
    m.fps = INFINITY;
    c.metrics_history.push_back(m);
    // NaN and infinity are both written as null, and null reads back as NaN, so the infinite fps
    // returns as NaN rather than infinity.
    auto r = TrainingCheckpoint::from_json(c.to_json());
    ASSERT_TRUE(std::holds_alternative<TrainingCheckpoint>(r));
    EXPECT_TRUE(std::isnan(std::get<TrainingCheckpoint>(r).metrics_history[0].policy_loss));
    EXPECT_TRUE(std::isnan(std::get<TrainingCheckpoint>(r).metrics_history[0].fps));
}
