/*
 * Builds the DataError variants that carry payloads and renders every variant three ways: its bare
 * name, the user-visible message, and a debug text that names each field. The variants share
 * storage: text_ holds the single text or the expected side, actual_ holds the other side,
 * number_a_ and number_b_ hold the numbers, and io_ holds the system error. Each renderer reads
 * only the fields its variant's factory set.
 */
#include "data/error.hpp"

#include "core/text/float_text.hpp"

namespace kelvo_data {

std::string CsvLocation::display() const {
    std::string out = file + ":" + std::to_string(line);
    if (column) out += ":" + *column;
    return out;
}

DataError DataError::schema_mismatch(std::string expected, std::string actual) {
    DataError e(Kind::SchemaMismatch, std::move(expected));
    e.actual_ = std::move(actual);
    return e;
}

DataError DataError::corrupt_data(std::string expected, std::string actual, std::optional<CsvLocation> location) {
    DataError e(Kind::CorruptData, std::move(expected));
    e.actual_ = std::move(actual);
    e.location_ = std::move(location);
    return e;
}

DataError DataError::rate_limited(uint64_t retry_after_ms) {
    DataError e(Kind::RateLimited);
    e.number_a_ = retry_after_ms;
    return e;
}

DataError DataError::io(std::error_code code) {
    DataError e(Kind::Io);
    e.io_ = code;
    return e;
}

// The expected type goes in text_, and the two column counts go in number_a_ and number_b_.
DataError DataError::ipc_schema_mismatch(uint64_t expected, uint64_t actual, std::string expected_type) {
    DataError e(Kind::IpcSchemaMismatch, std::move(expected_type));
    e.number_a_ = expected;
    e.number_b_ = actual;
    return e;
}

const char* DataError::code() const {
    switch (kind_) {
        case Kind::SourceNotFound: return "SourceNotFound";
        case Kind::SchemaMismatch: return "SchemaMismatch";
        case Kind::Network: return "Network";
        case Kind::CorruptData: return "CorruptData";
        case Kind::RateLimited: return "RateLimited";
        case Kind::InvalidRequest: return "InvalidRequest";
        case Kind::Io: return "Io";
        case Kind::Internal: return "Internal";
        case Kind::UnsupportedFrequency: return "UnsupportedFrequency";
        case Kind::IpcSchemaMismatch: return "IpcSchemaMismatch";
    }
    // Reached only for a kind value outside the listed enumerators, which is then named Internal.
    return "Internal";
}

std::string DataError::display() const {
    switch (kind_) {
        case Kind::SourceNotFound: return "data source not found: " + text_;
        case Kind::SchemaMismatch: return "schema mismatch: expected " + text_ + ", got " + actual_;
        case Kind::Network: return "network error: " + text_;
        case Kind::CorruptData:
            // Example: "corrupt data: X != Y at ticks.csv:12:price"; the " at ..." part is left
            // out when no location was given.
            return "corrupt data: " + text_ + " != " + actual_ + (location_ ? " at " + location_->display() : "");
        case Kind::RateLimited: return "rate limited, retry after " + std::to_string(number_a_) + "ms";
        case Kind::InvalidRequest: return "invalid request: " + text_;
        case Kind::Io: return "io error: " + io_.message();
        case Kind::Internal: return "internal error: " + text_;
        case Kind::UnsupportedFrequency: return "unsupported frequency: " + text_;
        case Kind::IpcSchemaMismatch:
            // Example: expected 4, actual 3 and type "struct" give "IPC schema mismatch: expected
            // 4-column struct, got 3-column".
            return "IPC schema mismatch: expected " + std::to_string(number_a_) + "-column " + text_ + ", got " +
                   std::to_string(number_b_) + "-column";
    }
    // Only a kind outside the enumerators gets here, and it yields an empty message.
    return {};
}

// Every text field goes through debug_quoted. An absent location or column is written None, and a
// present one is written Some(...).
std::string DataError::debug() const {
    using kelvo_core::text::debug_quoted;
    std::string name = code();
    switch (kind_) {
        case Kind::SchemaMismatch:
            return name + " { expected: " + debug_quoted(text_) + ", actual: " + debug_quoted(actual_) + " }";
        case Kind::CorruptData: {
            std::string loc = "None";
            if (location_) {
                loc = "Some(CsvLocation { file: " + debug_quoted(location_->file) +
                      ", line: " + std::to_string(location_->line) + ", column: " +
                      (location_->column ? "Some(" + debug_quoted(*location_->column) + ")" : std::string("None")) +
                      " })";
            }
            return name + " { expected: " + debug_quoted(text_) + ", actual: " + debug_quoted(actual_) +
                   ", location: " + loc + " }";
        }
        case Kind::RateLimited: return name + " { retry_after_ms: " + std::to_string(number_a_) + " }";
        case Kind::Io:
            // Shows both the error code's numeric value and its system message.
            return name + "(Os { code: " + std::to_string(io_.value()) + ", message: " + debug_quoted(io_.message()) +
                   " })";
        case Kind::IpcSchemaMismatch:
            return name + " { expected: " + std::to_string(number_a_) + ", actual: " + std::to_string(number_b_) +
                   ", expected_type: " + debug_quoted(text_) + " }";
        // The five single-text variants (SourceNotFound, Network, InvalidRequest, Internal,
        // UnsupportedFrequency) are written as name(quoted text).
        default: return name + "(" + debug_quoted(text_) + ")";
    }
}

}  // namespace kelvo_data
