/*
 * Covers the registry's value types: SemVer parsing and printing, the allowed moves between model
 * stages, the diagnostic text of every RegistryError kind, and the defaults of ModelMetadata. Each
 * case table pairs an input with the exact result expected.
 */
#include "registry/error.hpp"
#include "registry/types.hpp"

#include <gtest/gtest.h>

using namespace kelvo_registry;

namespace {

TEST(SemVerParse, AcceptsThreeUnsignedParts) {
    struct Case {
        const char* text;
        SemVer want;
        const char* printed;
    };
    // Leading zeros and plus signs are accepted and dropped when printed. Each part can reach
    // 4294967295, the largest unsigned 32-bit value.
    for (const Case& c : {Case{"1.2.3", {1, 2, 3}, "1.2.3"}, Case{"01.002.3", {1, 2, 3}, "1.2.3"},
                          Case{"+1.+0.+7", {1, 0, 7}, "1.0.7"}, Case{"4294967295.0.0", {4294967295u, 0, 0}, "4294967295.0.0"}}) {
        auto v = SemVer::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(*v, c.want) << c.text;
        EXPECT_EQ(v->to_string(), c.printed);
    }
}

TEST(SemVerParse, RefusesEverythingElse) {
    // Refused inputs include wrong part counts, empty parts, surrounding spaces, a prefix or
    // suffix, a minus sign, a part one past the 32-bit maximum, and a plus sign that is doubled or
    // has no digits.
    for (const char* bad : {"1.2", "1.2.3.4", "", "1..3", "1.2.", " 1.2.3", "v1.2.3", "1.2.3-rc1", "-1.2.3",
                            "4294967296.0.0", "+.1.2", "1.2.++3", "1.2.3 "})
        EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

TEST(StageTransitions, FollowTheRuleAndNeverStayPut) {
    using S = ModelStage;
    const S all[] = {S::Staging, S::Production, S::Archived, S::RolledBack};
    // Staging may go to Production or Archived, Production to Archived or RolledBack, and Archived
    // back to Staging or Production. RolledBack has no way out and no stage may move to itself,
    // which gives 6 allowed pairs out of the 16 checked.
    auto allowed = [](S from, S to) {
        return (from == S::Staging && (to == S::Production || to == S::Archived)) ||
               (from == S::Production && (to == S::Archived || to == S::RolledBack)) ||
               (from == S::Archived && (to == S::Staging || to == S::Production));
    };
    int count = 0;
    for (S from : all)
        for (S to : all) {
            EXPECT_EQ(transition_allowed(from, to), allowed(from, to)) << stage_text(from) << "->" << stage_text(to);
            count += transition_allowed(from, to);
        }
    EXPECT_EQ(count, 6);
    EXPECT_EQ(stage_from_text("rolled_back"), S::RolledBack);
    // Stage text is lower case with underscores, so capitalised names are refused.
    EXPECT_FALSE(stage_from_text("Production"));
}

TEST(RegistryErrorText, MemberNameThenQuotedPayload) {
    using K = RegistryError::Kind;
    struct Case {
        RegistryError e;
        const char* text;
    };
    const Case cases[] = {
        {RegistryError::of(K::ModelNotFound, "m"), R"x(ModelNotFound("m"))x"},
        {RegistryError::version_not_found("m", "1.0.3"), R"x(VersionNotFound("m", "1.0.3"))x"},
        {RegistryError::version_not_found("a\"b", "x"), R"x(VersionNotFound("a\"b", "x"))x"},
        {RegistryError::of(K::NoProductionVersion, "m"), R"x(NoProductionVersion("m"))x"},
        {RegistryError::of(K::InvalidVersion, "1.0"), R"x(InvalidVersion("1.0"))x"},
        {RegistryError::invalid_transition(ModelStage::Archived, ModelStage::RolledBack),
         "InvalidTransition { from: Archived, to: RolledBack }"},
        {RegistryError::of(K::StorageError, "a\\b\n\t\r"), R"x(StorageError("a\\b\n\t\r"))x"},
        {RegistryError::of(K::ArtifactNotFound, "k"), R"x(ArtifactNotFound("k"))x"},
        {RegistryError::of(K::ConfigError, std::string("x\0\x01", 3)), R"x(ConfigError("x\0\u{1}"))x"},
        {RegistryError::of(K::RollbackFailed, "r"), R"x(RollbackFailed("r"))x"},
        {RegistryError::of(K::IndexCorrupted, "i"), R"x(IndexCorrupted("i"))x"},
        {RegistryError::of(K::Io, "é"), R"x(Io("é"))x"},
        {RegistryError::of(K::Serialization, "s"), R"x(Serialization("s"))x"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.e.diagnostic(), c.text);
}

TEST(ModelMetadataDefault, EmptyWithCreationTimeNow) {
    auto before = kelvo_core::UtcTime::now();
    ModelMetadata m;
    auto after = kelvo_core::UtcTime::now();
    EXPECT_TRUE(m.description.empty() && m.hyperparameters.empty() && m.metrics.empty() && m.tags.empty());
    EXPECT_FALSE(m.dataset_hash || m.git_commit || m.training_duration_secs || m.author);
    // created_at is taken at construction, so it lies between the two clock reads.
    EXPECT_LE(before, m.created_at);
    EXPECT_LE(m.created_at, after);
}

}  // namespace
