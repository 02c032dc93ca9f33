/*
 * Checks the identifier and time helpers. Version-7 UUIDs carry their version, variant and the
 * current Unix milliseconds, and they sort in creation order both as values and as text, with no
 * repeats across threads. parse_uuid accepts four textual forms and reports specific faults.
 * parse_rfc3339 converts offsets to UTC, and format_rfc3339 prints the fraction only as wide as
 * needed. uuid_v4 sets its version and variant bits and gives a forked child ids that differ from
 * the parent's.
 */
#include "core/id/uuid.hpp"
#include "core/id/uuid_v4.hpp"
#include "core/time/utc.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

using kelvo_core::parse_rfc3339;
using kelvo_core::parse_uuid;
using kelvo_core::Uuid;

TEST(UuidV7, LayoutCarriesVersionVariantAndMillisecondsAndIdsSortInCreationOrder) {
    std::vector<Uuid> ids;
    // Strict < on every neighbouring pair, both as values and as hyphenated text, requires that
    // ids made within one millisecond still increase.
    for (int i = 0; i < 5000; ++i) ids.push_back(Uuid::now_v7());
    for (size_t i = 1; i < ids.size(); ++i) {
        ASSERT_LT(ids[i - 1], ids[i]);
        ASSERT_LT(ids[i - 1].to_string(), ids[i].to_string());
    }
    const Uuid& u = ids.back();
    EXPECT_EQ(u.version(), 7u);
    EXPECT_EQ(u.bytes[8] & 0xC0, 0x80);  // RFC 9562 variant
    // ns is nanoseconds, and dividing by 1,000,000 gives milliseconds. The id's time must fall
    // within the 5 seconds before now, with 1 ms of slack after it.
    auto now_ms = (uint64_t)(kelvo_core::UtcTime::now().ns / 1000000);
    EXPECT_LE(u.unix_millis(), now_ms + 1);
    EXPECT_GT(u.unix_millis() + 5000, now_ms);
    std::string text = u.to_string();
    ASSERT_EQ(text.size(), 36u);
    // Index 14 is the first digit of the third group, which holds the version nibble.
    EXPECT_EQ(text[14], '7');
}

TEST(UuidV7, ThreadsNeverShareAnId) {
    std::vector<std::vector<Uuid>> per(4);
    std::vector<std::thread> threads;
    for (auto& v : per)
        threads.emplace_back([&v] {
            for (int i = 0; i < 2000; ++i) v.push_back(Uuid::now_v7());
        });
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (auto& v : per)
        for (auto& u : v) all.insert(u.to_string());
    // 4 threads times 2000 ids: a set of 8000 texts means no two ids were equal.
    EXPECT_EQ(all.size(), 8000u);
}

TEST(UuidParse, AcceptsTheFourStandardFormsAndDescribesFaults) {
    const std::string canon = "0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b";
    for (const char* form : {"0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b", "0190A5B27C3D7E4F8A1B2C3D4E5F6A7B",
                             "{0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b}",
                             "urn:uuid:0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b"}) {
        auto p = parse_uuid(form);
        ASSERT_TRUE(p.ok) << form << ": " << p.error;
        EXPECT_EQ(p.value.to_string(), canon);
    }
    // Without hyphens the input is read as the simple form, hence the expected length of 32.
    EXPECT_EQ(parse_uuid("abc").error, "invalid length: expected length 32 for simple format, found 3");
    EXPECT_EQ(parse_uuid("0190a5b2-7c3d-7e4f-8a1b").error, "invalid group count: expected 5, found 4");
    // Groups are counted from zero, so group 3 is "8a1b2", which has five digits.
    EXPECT_EQ(parse_uuid("0190a5b2-7c3d-7e4f-8a1b2-c3d4e5f6a7b").error,
              "invalid group length in group 3: expected 4, found 5");
    EXPECT_NE(parse_uuid("0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7x").error.find("invalid character"), std::string::npos);
}

TEST(Rfc3339, ParsesOffsetsToUtcAndFormatsWithShortestFraction) {
    struct Case {
        const char* text;
        const char* formatted;  // UTC form, or the fault
    };
    // Offsets are subtracted to reach UTC, so 23:30 at -01:00 becomes 00:30 the next day.
    // Fractions widen to 3 digits (.5 becomes .500) and keep 6 or 9 digits when needed. Lowercase
    // t and z and a space separator are accepted. 2023 has no Feb 29, and year 9999 is reported
    // out of range.
    const Case cases[] = {
        {"2024-01-01T08:00:00+08:00", "2024-01-01T00:00:00+00:00"},
        {"2024-01-01T00:00:00Z", "2024-01-01T00:00:00+00:00"},
        {"2023-12-31T23:30:00-01:00", "2024-01-01T00:30:00+00:00"},
        {"2024-02-29t12:00:00.5z", "2024-02-29T12:00:00.500+00:00"},
        {"2024-02-29 12:00:00.000123Z", "2024-02-29T12:00:00.000123+00:00"},
        {"1969-12-31T23:59:59.123456789Z", "1969-12-31T23:59:59.123456789+00:00"},
        {"2023-02-29T00:00:00Z", "input is out of range"},
        {"2024-01-01T00:00:00", "premature end of input"},
        {"2024-01-01T00:00:00Zjunk", "trailing input"},
        {"not a time", "input contains invalid characters"},
        {"9999-01-01T00:00:00Z", "input is out of range"},
    };
    for (const Case& c : cases) {
        auto p = parse_rfc3339(c.text);
        EXPECT_EQ(p.ok ? kelvo_core::format_rfc3339(p.value) : p.error, c.formatted) << c.text;
    }
    EXPECT_EQ(kelvo_core::format_rfc3339(kelvo_core::UtcTime{0}), "1970-01-01T00:00:00+00:00");
}

TEST(UuidV4, VersionAndVariantBitsAndAForkedChildNeverRepeatsItsParentsIds) {
    auto first = kelvo_core::uuid_v4();  // fills this thread's pool
    ASSERT_TRUE(first);
    // The high nibble of byte 6 holds version 4, and the top two bits of byte 8 hold variant 2
    // (binary 10).
    EXPECT_EQ(first->bytes[6] >> 4, 4);
    EXPECT_EQ(first->bytes[8] >> 6, 2);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The child inherits a copy of the parent's memory, including any pooled bytes. The child's id
    // comes back through the pipe and must differ from the parent's next id.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto child = kelvo_core::uuid_v4();
        ssize_t w = child ? ::write(fds[1], child->bytes.data(), 16) : -1;
        ::_exit(w == 16 ? 0 : 1);
    }
    ::close(fds[1]);
    kelvo_core::Uuid child;
    // The parent closed its write end first, so if the child exits without writing, read returns 0
    // instead of blocking.
    ASSERT_EQ(::read(fds[0], child.bytes.data(), 16), 16);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto parent = kelvo_core::uuid_v4();
    ASSERT_TRUE(parent);
    EXPECT_NE(child.bytes, parent->bytes);
    EXPECT_NE(first->bytes, parent->bytes);
}
