/*
 * Tests the optimisation module's error texts, its config reader and its 2-D hypervolume.
 * read_hpo_config accepts both an object form and a positional array form. A missing run section
 * gives zero trials and jobs, while an empty one fills in the field defaults, and a short array is
 * a length error. The hypervolume sweep is checked against a brute-force count of covered cells on
 * a random integer grid.
 */
#include "hpo/config.hpp"
#include "hpo/error.hpp"
#include "hpo/pareto.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace kelvo_hpo;

namespace {

TEST(HpoError, DisplayTextsPutPayloadsInTheirPlaces) {
    // Builds an error from a kind, a message and a trial id. display places the message and id in
    // the spot each kind defines.
    auto with = [](HPOError::Kind k, std::string m, int32_t id = 0) {
        HPOError e{k, std::move(m)};
        e.trial_id = id;
        return e.display();
    };
    EXPECT_EQ(with(HPOError::Kind::Config, "c"), "config error: c");
    EXPECT_EQ(with(HPOError::Kind::SearchSpace, "s"), "search space error: s");
    EXPECT_EQ(with(HPOError::Kind::TrialFailed, "boom", 7), "trial 7 failed: boom");
    EXPECT_EQ(with(HPOError::Kind::Optuna, "o"), "optuna error: o");
    EXPECT_EQ(with(HPOError::Kind::NoValues, "", -2), "no values for trial -2");
    EXPECT_EQ(with(HPOError::Kind::Io, "i"), "io error: i");
    EXPECT_EQ(with(HPOError::Kind::Serialization, "z"), "serialization error: z");
    // directions_length_mismatch puts the expected count before the count received.
    EXPECT_EQ(HPOError::directions_length_mismatch(2, 3).display(), "directions length mismatch: expected 2, got 3");
}

TEST(HpoConfig, AbsentAndEmptyRunSectionsDiffer) {
    // head leaves the outer object open, so each case appends its own ending.
    const char* head = R"({"study":{"study_name":"s","direction":"minimize"},"search_space":{},)"
                       R"("objective":{"type":"single","direction":"maximize"})";
    auto absent = read_hpo_config(std::string(head) + "}");
    auto empty = read_hpo_config(std::string(head) + R"(,"hpo":{}})");
    ASSERT_TRUE(std::holds_alternative<HPOConfig>(absent));
    ASSERT_TRUE(std::holds_alternative<HPOConfig>(empty));
    const HPOConfig& a = std::get<HPOConfig>(absent);
    // Without an "hpo" key, n_trials and n_jobs stay 0, while "hpo": {} fills n_trials with 50.
    EXPECT_EQ(a.hpo.n_trials, 0u);
    EXPECT_EQ(a.hpo.n_jobs, 0u);
    EXPECT_EQ(std::get<HPOConfig>(empty).hpo.n_trials, 50u);
    EXPECT_EQ(a.study.sampler.type, SamplerConfig::Type::Tpe);
    EXPECT_EQ(a.study.sampler.n_startup_trials, 10u);
    EXPECT_EQ(a.study.pruner.type, PrunerConfig::Type::Median);
    EXPECT_EQ(a.study.pruner.n_startup_trials, 5u);
    EXPECT_EQ(a.objective.resource_name, "episode_reward");
    // Sections that are not given take their defaults, and the single objective's direction
    // becomes a one-element direction list.
    EXPECT_EQ(a.objective.def.to_optuna_directions(), std::vector<StudyDirection>{StudyDirection::Maximize});
}

TEST(HpoConfig, HpoDocumentInArrayForm) {
    // The array form is positional. In the sampler object, sampler_type 1 reads as Random. The run
    // section [5] sets n_trials and leaves n_jobs at its default of 1.
    auto r = read_hpo_config(R"([["s","maximize",{"sampler_type":1,"seed":3},{"pruner_type":"successive_halving",)"
                             R"("reduction_factor":2},null],{},{"type":"multi","directions":[]},[5]])");
    ASSERT_TRUE(std::holds_alternative<HPOConfig>(r)) << std::get<kelvo_core::json::ReadError>(r).text();
    const HPOConfig& c = std::get<HPOConfig>(r);
    EXPECT_EQ(c.study.sampler.type, SamplerConfig::Type::Random);
    EXPECT_EQ(c.study.sampler.seed, std::optional<uint64_t>(3));
    EXPECT_EQ(c.study.pruner.min_resource, 1u);
    EXPECT_EQ(c.study.pruner.reduction_factor, 2.0);
    EXPECT_FALSE(c.study.load_if_exists);
    EXPECT_EQ(c.hpo.n_trials, 5u);
    EXPECT_EQ(c.hpo.n_jobs, 1u);
    auto short_doc = read_hpo_config(R"([["s","maximize"],{}])");
    ASSERT_TRUE(std::holds_alternative<kelvo_core::json::ReadError>(short_doc));
    // An array with two of the four elements fails with this length message.
    EXPECT_EQ(std::get<kelvo_core::json::ReadError>(short_doc).message,
              "invalid length 2, expected struct HPOConfig with 4 elements");
}

// The 2-D sweep agrees with counting covered cells of an integer grid.
TEST(Hypervolume, TwoDimensionalSweepMatchesGridCount) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> coord(0, 19);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::pair<double, double>> pts;
        for (int i = 0; i < 8; ++i) pts.emplace_back(coord(rng), coord(rng));
        int covered = 0;
        for (int x = 0; x < 20; ++x)
            for (int y = 0; y < 20; ++y)
                for (auto [px, py] : pts)
                    if (px <= x && py <= y) {
                        ++covered;
                        break;
                    }
        EXPECT_EQ(compute_hypervolume_2d(pts, {20.0, 20.0}), (double)covered);
    }
}

}  // namespace
