// Codes and display texts of every DataError variant (the Python exception carries exactly these).
#include "data/error.hpp"

#include <gtest/gtest.h>

using namespace kelvo_data;

// Each case pairs a factory call with the code string and the display text it must produce.
TEST(DataErrorTexts, CodeAndDisplayOfEveryVariant) {
    struct Case {
        DataError error;
        const char* code;
        std::string display;
    };
    // corrupt_data appends " at file:line" when it is given a location, and ":column" only when
    // the column is set. The io case builds its expected text from the same error_code's message,
    // so it holds whatever the platform's text is.
    const Case cases[] = {
        {DataError::source_not_found("X"), "SourceNotFound", "data source not found: X"},
        {DataError::schema_mismatch("a", "b"), "SchemaMismatch", "schema mismatch: expected a, got b"},
        {DataError::network("down"), "Network", "network error: down"},
        {DataError::corrupt_data("a", "b", std::nullopt), "CorruptData", "corrupt data: a != b"},
        {DataError::corrupt_data("a", "b", CsvLocation{"x.csv", 3, std::nullopt}), "CorruptData",
         "corrupt data: a != b at x.csv:3"},
        {DataError::corrupt_data("a", "b", CsvLocation{"x.csv", 3, "7"}), "CorruptData",
         "corrupt data: a != b at x.csv:3:7"},
        {DataError::rate_limited(1500), "RateLimited", "rate limited, retry after 1500ms"},
        {DataError::invalid_request("r"), "InvalidRequest", "invalid request: r"},
        {DataError::io(std::make_error_code(std::errc::no_such_file_or_directory)), "Io",
         "io error: " + std::make_error_code(std::errc::no_such_file_or_directory).message()},
        {DataError::internal("ticks_to_batches try_new: x"), "Internal", "internal error: ticks_to_batches try_new: x"},
        {DataError::unsupported_frequency("2m"), "UnsupportedFrequency", "unsupported frequency: 2m"},
        {DataError::ipc_schema_mismatch(4, 3, "tick"), "IpcSchemaMismatch",
         "IPC schema mismatch: expected 4-column tick, got 3-column"},
    };
    for (const Case& c : cases) {
        // code() is a C string, so it is compared by content with STREQ.
        EXPECT_STREQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.display(), c.display);
    }
    // debug renders a struct-like form with field names and quoted strings, and shows Some or None
    // for the optional location and column.
    EXPECT_EQ(DataError::rate_limited(1500).debug(), "RateLimited { retry_after_ms: 1500 }");
    EXPECT_EQ(DataError::corrupt_data("a", "b", CsvLocation{"x.csv", 3, std::nullopt}).debug(),
              "CorruptData { expected: \"a\", actual: \"b\", location: Some(CsvLocation { file: \"x.csv\", line: 3, "
              "column: None }) }");
}
