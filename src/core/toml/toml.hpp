// TOML for every configuration file, over toml++: text or file in (a leading UTF-8 byte-order mark ignored), the
// record reader's value tree out, so a TOML document is read into typed records with exactly the readers and
// messages of JSON documents (core/json/record_reader.hpp). Tables become objects, arrays arrays, integers and
// floats numbers (NaN and infinities kept), dates and times strings holding their TOML text.
// Every failure, of the TOML syntax or of a typed read, is reported as one diagnostic:
//   TOML parse error at line L, column C
//     |
//   L | <the line>
//     |     ^
//   <reason>
#pragma once

#include "core/json/record_reader.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvo_core::toml {

// The diagnostic text of a failure at (line, column) of `text` (both 1-based), the caret `width` characters wide.
std::string diagnostic(std::string_view text, size_t line, size_t column, size_t width, std::string_view reason);
// The same for a source region from (line, column) to (end_line, end_column): the caret spans the region when it
// stays on one line, else one character.
std::string region_diagnostic(std::string_view text, size_t line, size_t column, size_t end_line, size_t end_column,
                              std::string_view reason);

// A tree nested deeper than this below its root table is refused with the reason kTooDeep: the key parts of a table
// header or dotted key count one level each, and so does each array or inline table.
inline constexpr size_t kMaxDepth = 128;
inline constexpr std::string_view kTooDeep = "recursion limit exceeded";

// The diagnostic for a text whose tree would nest deeper than kMaxDepth, found by a scan of the text alone (cheap,
// and safe to run before the TOML library, which recurses once per level); nothing for any other text. Every reader
// of TOML text runs it before parsing.
std::optional<std::string> check_nesting(std::string_view text);

// Parses `text` into `doc`; on failure, the diagnostic.
std::variant<json::Document*, std::string> parse_into(json::Document& doc, std::string_view text);

// Parses `text` and reads the root table with `read(const json::Value&)`, which may throw json::ReadFailure (its
// message and position become the diagnostic).
template <class T, class F>
std::variant<T, std::string> read_document(std::string_view text, F&& read) {
    json::Document doc;
    auto parsed = kelvo_core::toml::parse_into(doc, text);
    if (auto* err = std::get_if<std::string>(&parsed)) return std::move(*err);
    try {
        return read(doc.root());
    } catch (json::ReadFailure& f) {
        return diagnostic(doc.text(), f.error.line, f.error.column, 1, f.error.message);
    }
}

// The whole file as UTF-8 text, or the I/O error's text (no such file, unreadable, not valid UTF-8).
std::variant<std::string, std::string> read_text_file(const std::string& path);

}  // namespace kelvo_core::toml
