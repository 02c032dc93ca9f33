/*
 * Checks the log module's sink contract: with no sink installed a Warn level is reported disabled,
 * and an installed callback receives each event until an empty sink replaces it.
 */
#include "core/log/log.hpp"

#include <gtest/gtest.h>

using namespace kelvo_core::log;

TEST(Log, NothingIsEmittedWithoutASinkAndACapturingSinkSeesEvents) {
    EXPECT_FALSE(enabled(Level::Warn));
    std::vector<Event> seen;
    set_sink([&](const Event& e) { seen.push_back(e); });
    event(Level::Warn, "kelvo_core::test", "hello", {{"n", "1"}});
    set_sink({});
    event(Level::Warn, "kelvo_core::test", "dropped");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "kelvo_core::test");
    EXPECT_EQ(seen[0].level, Level::Warn);
    EXPECT_EQ(seen[0].fields[0].key, "n");
}
