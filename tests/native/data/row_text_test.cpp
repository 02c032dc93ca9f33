// Native internals of the data component that Python cannot reach directly: the SipHash cache key, the row-text
// float form against the system's shared display form, and the checksum's independence of batch boundaries.
#include "core/hash/sha256.hpp"
#include "core/text/float_text.hpp"
#include "data/dataset.hpp"
#include "data/siphash.hpp"
#include "data/types.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

using namespace kelvo_data;

namespace {

std::string float_text(double v) {
    char buf[400];
    return std::string(buf, write_float_text(buf, v));
}

std::string row_text(int64_t ts, double p, double q, std::string_view side) {
    // kMaxRowText sizes the buffer for one row; the string is built from the buffer and the value
    // write_row_text returns.
    char buf[kMaxRowText];
    return std::string(buf, write_row_text(buf, ts, p, q, side));
}

}  // namespace

// Reference values: CPython's bytes hash under PYTHONHASHSEED=0 (SipHash-1-3, zero key), as unsigned 64-bit.
TEST(DataSipHash, MatchesCPythonBytesHashWithZeroSeed) {
    EXPECT_EQ(siphash13_zero_key("abc"), 13851880170939887858ULL);
    // Lengths 3, 8, 17 and 64 cover a short tail, exactly one 8-byte block, two blocks plus one
    // byte, and eight whole blocks.
    EXPECT_EQ(siphash13_zero_key("abcdefgh"), 4574395652268504554ULL);
    EXPECT_EQ(siphash13_zero_key("0123456789abcdefX"), 5562423908738683027ULL);
    std::string bytes;
    for (int i = 0; i < 64; ++i) bytes.push_back((char)i);
    EXPECT_EQ(siphash13_zero_key(bytes), 8493894268803903686ULL);
}

TEST(DataSipHash, RequestKeyFollowsEveryFieldAndTheirOrder) {
    DataRequest a{"BTC", UtcDateTime::from_civil(2026, 1, 1, 0, 0, 0, 0), UtcDateTime::from_civil(2026, 1, 2, 0, 0, 0, 0),
                  Frequency::Min1, {"open", "close"}, std::nullopt};
    DataRequest b = a;
    EXPECT_EQ(hash_input(a), hash_input(b));
    // Reversing the field order changes the input, so field lists are hashed in sequence.
    b.fields = {"close", "open"};
    EXPECT_NE(hash_input(a), hash_input(b));
    // Texts are terminated, so moving a byte between symbol and field changes the input.
    DataRequest c = a, d = a;
    c.symbol = "BTCo";
    c.fields = {"pen", "close"};
    EXPECT_NE(hash_input(a), hash_input(c));
    // Setting source to an empty text changes the input compared with no source, so the optional's
    // presence is part of the key.
    d.source = "";
    EXPECT_NE(hash_input(a), hash_input(d));
    d.source.reset();
    // Moving end by a single nanosecond is enough to change the input.
    d.end.nanos = 1;
    EXPECT_NE(hash_input(a), hash_input(d));
}

TEST(DataRowText, FloatFormMatchesTheSharedDisplayForm) {
    const double specials[] = {0.0, -0.0, 1.0, -1.0, 100.0, 100.5, 0.1, 1e21, 1e-7, 1e-4, 0.3, 2.5e-5,
                               123456789.123456, 999999999.999999, 1e9 + 0.5, 9007199254740993.0, 1e300, 5e-324,
                               std::numeric_limits<double>::max(), -123.456, 100.01, 0.000001, 0.0000015,
                               std::nan(""), INFINITY, -INFINITY};
    // write_float_text must match kelvo_core::text::display exactly. The values cover signed
    // zeros, integers, exponent boundaries such as 1e21 and 1e-7, the smallest subnormal, max, NaN
    // and both infinities.
    for (double v : specials) EXPECT_EQ(float_text(v), kelvo_core::text::display(v)) << v;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> uni(-2e9, 2e9);
    for (int i = 0; i < 200000; ++i) {
        // Odd iterations use random bit patterns, so NaNs, infinities and subnormals appear. Even
        // iterations use decimals with 0 to 6 fractional digits, built by rounding and dividing by
        // a power of ten.
        double v = i % 2 ? std::bit_cast<double>(rng()) : std::round(uni(rng) * 1e4) / std::pow(10.0, i % 7);
        ASSERT_EQ(float_text(v), kelvo_core::text::display(v)) << std::bit_cast<uint64_t>(v);
    }
}

TEST(DataRowText, RowTemplateAndSideWords) {
    EXPECT_EQ(row_text(5, 100.5, 10.0, "buy"), "5|100.5|10|\"Buy\";");
    // Each row is ts|price|qty|"Side" followed by ;, with floats in the display form: 1e21 is
    // written out in full and -0.0 as -0.
    EXPECT_EQ(row_text(-7, 1e21, -0.0, "sell"), "-7|1000000000000000000000|-0|\"Sell\";");
    EXPECT_EQ(row_text(0, 1e-7, NAN, "B"), "0|0.0000001|NaN|\"Buy\";");
    EXPECT_EQ(row_text(0, INFINITY, -INFINITY, "BuY"), "0|inf|-inf|\"Buy\";");
    // "buy" in any letter case and "B" give "Buy". The other words tried here, including empty
    // text and "buyer", give "Sell".
    for (std::string_view s : {"", "s", "bid", "SELL", "buyer"}) EXPECT_EQ(row_text(1, 1, 1, s), "1|1|1|\"Sell\";");
}

TEST(DataChecksum, DependsOnRowsNotOnBatchBoundaries) {
    std::vector<kelvo_core::Tick> ticks;
    for (int i = 0; i < 2500; ++i)
        ticks.push_back({i * 10, kelvo_core::Price(100.0 + i * 0.25), 1.5, i % 3 ? kelvo_core::Side::Buy : kelvo_core::Side::Sell});
    std::string whole;
    char buf[kMaxRowText];
    for (const auto& t : ticks)
        whole.append(buf, write_row_text(buf, t.ts_ns, t.price.value, t.qty, t.side == kelvo_core::Side::Buy ? "buy" : "sell"));
    // The expected digest hashes every row concatenated in order. Equal checksums for each batch
    // size therefore show that splitting into batches leaves the row stream unchanged.
    std::string expected = kelvo_core::hash::sha256_hex(whole);
    // Size 0 is accepted, 7 gives many small batches, 1024 and 1025 sit on either side of a power
    // of two, and 5000 exceeds the 2500 rows.
    for (uint64_t size : {0, 7, 1024, 1025, 5000}) {
        auto batches = ticks_to_batches(ticks, size);
        ASSERT_TRUE(batches.ok());
        EXPECT_EQ(rows_checksum(batches.value()), expected) << size;
    }
    EXPECT_EQ(rows_checksum({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
