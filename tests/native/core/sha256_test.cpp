/*
 * Checks the hasher against two fixed digests, and checks that feeding "a" then "bc" gives the
 * same digest as hashing "abc" at once.
 */
#include "core/hash/sha256.hpp"

#include <gtest/gtest.h>

using namespace kelvo_core::hash;

TEST(Sha256, KnownVectorsAndIncrementalFeedAgree) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 h;
    h.update("a");
    h.update("bc");
    EXPECT_EQ(hex(h.finish()), sha256_hex("abc"));
}
