// The market-data component's one error enumeration. Every fallible operation of the component returns a value or a
// `DataError`; nothing is thrown for these faults. `code()` is the variant's name, `display()` the user-visible text.
#pragma once

#include "core/types/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace kelvo_data {

// A place in a CSV input: "{file}:{line}" or "{file}:{line}:{column}".
struct CsvLocation {
    std::string file;
    uint64_t line = 0;
    std::optional<std::string> column;

    std::string display() const;
};

class DataError {
public:
    enum class Kind : uint8_t {
        SourceNotFound = 0,
        SchemaMismatch = 1,
        Network = 2,
        CorruptData = 3,
        RateLimited = 4,
        InvalidRequest = 5,
        Io = 6,
        Internal = 7,
        UnsupportedFrequency = 8,
        IpcSchemaMismatch = 9,
    };

    static DataError source_not_found(std::string name) { return {Kind::SourceNotFound, std::move(name)}; }
    static DataError schema_mismatch(std::string expected, std::string actual);
    static DataError network(std::string text) { return {Kind::Network, std::move(text)}; }
    static DataError corrupt_data(std::string expected, std::string actual, std::optional<CsvLocation> location);
    static DataError rate_limited(uint64_t retry_after_ms);
    static DataError invalid_request(std::string text) { return {Kind::InvalidRequest, std::move(text)}; }
    static DataError io(std::error_code code);
    static DataError internal(std::string text) { return {Kind::Internal, std::move(text)}; }
    static DataError unsupported_frequency(std::string text) { return {Kind::UnsupportedFrequency, std::move(text)}; }
    static DataError ipc_schema_mismatch(uint64_t expected, uint64_t actual, std::string expected_type);

    Kind kind() const { return kind_; }
    // The variant's name: "SourceNotFound", ..., "IpcSchemaMismatch".
    const char* code() const;
    // The user-visible message ("data source not found: X").
    std::string display() const;
    // Variant name and payload with field names, for internal failure messages only.
    std::string debug() const;
    // The text payload of the single-text variants (the message of `Internal`); empty for the others.
    const std::string& text() const { return text_; }

    friend bool operator==(const DataError&, const DataError&) = default;

private:
    DataError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
    DataError(Kind k) : kind_(k) {}

    Kind kind_;
    std::string text_;      // single text payload, or `expected` of the two-text variants, or `expected_type`
    std::string actual_;
    std::optional<CsvLocation> location_;
    uint64_t number_a_ = 0;  // retry_after_ms, or expected column count
    uint64_t number_b_ = 0;  // actual column count
    std::error_code io_;
};

inline bool operator==(const CsvLocation& a, const CsvLocation& b) {
    return a.file == b.file && a.line == b.line && a.column == b.column;
}

// A value or a DataError.
template <class T>
using Result = kelvo_core::Result<T, DataError>;

}  // namespace kelvo_data
