#include "core/toml/toml.hpp"

#include <toml++/toml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <sstream>
#include <vector>

namespace kelvo_core::json {

// Builds the record reader's tree from a toml++ table. Each value's position is where it begins in the text, so a
// typed read that fails points at the value (or, for a missing field, at its table).
class TomlBuilder {
public:
    TomlBuilder(Document& doc, std::string_view text) : doc_(doc) {
        doc_.text_.assign(text.data(), text.size());
        line_starts_.push_back(0);
        for (size_t i = 0; i < doc_.text_.size(); ++i)
            if (doc_.text_[i] == '\n') line_starts_.push_back(i + 1);
    }

    void build(const ::toml::table& root) {
        doc_.root_ = Value{};
        fill(doc_.root_, root, 0);
    }

    size_t offset_of(const ::toml::source_position& p) const {
        if (p.line == 0 || p.line > line_starts_.size()) return 1;
        return line_starts_[p.line - 1] + (p.column ? p.column : 1);
    }

    // Thrown when the tree nests deeper than the limit (the scan before parsing keeps it from happening).
    struct TooDeep {
        ::toml::source_position where;
    };

private:
    void fill(Value& out, const ::toml::node& n, size_t depth) {
        if (depth > kelvo_core::toml::kMaxDepth) throw TooDeep{n.source().begin};
        out.doc_ = &doc_;
        out.end_ = offset_of(n.source().begin);
        if (auto t = n.as_table()) {
            out.kind_ = Value::Kind::Object;
            out.members_.reserve(t->size());
            for (const auto& [key, child] : *t) {
                out.members_.push_back(Value::Member{std::string(key.str()), offset_of(key.source().begin), Value{}});
                fill(out.members_.back().value, child, depth + 1);
            }
        } else if (auto a = n.as_array()) {
            out.kind_ = Value::Kind::Array;
            out.items_.resize(a->size());
            for (size_t i = 0; i < a->size(); ++i) fill(out.items_[i], *a->get(i), depth + 1);
        } else if (auto s = n.as_string()) {
            out.kind_ = Value::Kind::String;
            out.s_ = s->get();
        } else if (auto i = n.as_integer()) {
            const int64_t v = i->get();
            out.kind_ = v >= 0 ? Value::Kind::Unsigned : Value::Kind::Signed;
            out.i_ = v;
            out.u_ = v >= 0 ? uint64_t(v) : 0;
        } else if (auto f = n.as_floating_point()) {
            out.kind_ = Value::Kind::Float;
            out.f_ = f->get();
        } else if (auto b = n.as_boolean()) {
            out.kind_ = Value::Kind::Bool;
            out.b_ = b->get();
        } else {
            // Dates and times: their TOML text, an RFC 3339 form.
            std::ostringstream text;
            if (auto d = n.as_date()) text << d->get();
            else if (auto t = n.as_time()) text << t->get();
            else if (auto dt = n.as_date_time()) text << dt->get();
            out.kind_ = Value::Kind::String;
            out.s_ = text.str();
        }
    }

    Document& doc_;
    std::vector<size_t> line_starts_;
};

}  // namespace kelvo_core::json

namespace kelvo_core::toml {

std::string diagnostic(std::string_view text, size_t line_no, size_t col, size_t width, std::string_view reason) {
    if (line_no == 0) line_no = 1;
    if (col == 0) col = 1;
    size_t start = 0;
    for (size_t l = 1; l < line_no && start < text.size(); ++l) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            start = text.size();
            break;
        }
        start = nl + 1;
    }
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (width == 0) width = 1;
    std::string num = std::to_string(line_no);
    std::string pad(num.size(), ' ');
    std::string out = "TOML parse error at line " + num + ", column " + std::to_string(col) + "\n";
    out += pad + " |\n";
    out += num + " | " + std::string(line) + "\n";
    out += pad + " | " + std::string(col - 1, ' ') + std::string(width, '^') + "\n";
    out += reason;
    out += "\n";
    return out;
}

std::string region_diagnostic(std::string_view text, size_t line, size_t column, size_t end_line, size_t end_column,
                              std::string_view reason) {
    size_t width = end_line == line && end_column > column ? end_column - column : 1;
    return diagnostic(text, line, column, width, reason);
}

namespace {

// Where the tree of `text` first nests deeper than kMaxDepth, found by one pass over the text before the TOML library
// sees it: the library bounds nested arrays and inline tables but not dotted keys ([a.b.c...] or a.b.c... = 1), and
// both its parser and every walk of the tree recurse once per level, so a long key path would exhaust the stack.
// The pass follows the lexical structure only as far as depth needs: comments and strings are skipped, a table
// header sets the depth of the lines below it, a key of n parts puts its value n levels below its table or inline
// table, and an array or inline table holds its items one level below itself. It refuses nothing else (syntax is
// the library's affair), and on text that is not TOML it may count more levels, never fewer than the library builds.
std::optional<size_t> too_deep_at(std::string_view t) {
    const size_t n = t.size();
    size_t i = 0;
    auto blank = [&](size_t k) { return k < n && (t[k] == ' ' || t[k] == '\t'); };
    auto skip_blanks = [&] {
        while (blank(i)) ++i;
    };
    auto bare = [](char c) {
        return !(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '.' || c == ',' || c == '=' || c == '[' ||
                 c == ']' || c == '{' || c == '}' || c == '#' || c == '"' || c == '\'');
    };
    // Skips the string opening at i (basic or literal, one line or multi-line).
    auto skip_string = [&] {
        const char q = t[i];
        if (i + 2 < n && t[i + 1] == q && t[i + 2] == q) {
            i += 3;
            while (i < n) {
                if (q == '"' && t[i] == '\\') {
                    i += 2;
                } else if (t[i] == q && i + 2 < n && t[i + 1] == q && t[i + 2] == q) {
                    i += 3;
                    for (int extra = 0; extra < 2 && i < n && t[i] == q; ++extra) ++i;  // quotes ending the content
                    return;
                } else {
                    ++i;
                }
            }
            return;
        }
        ++i;
        while (i < n && t[i] != '\n') {
            if (q == '"' && t[i] == '\\') {
                i += 2;
            } else if (t[i++] == q) {
                return;
            }
        }
    };
    // The number of dot-separated parts of the key or value starting at i.
    auto run = [&] {
        size_t parts = 0;
        for (;;) {
            if (t[i] == '"' || t[i] == '\'') {
                skip_string();
            } else {
                while (i < n && bare(t[i])) ++i;
            }
            ++parts;
            size_t after = i;
            while (blank(after)) ++after;
            if (after >= n || t[after] != '.') break;
            ++after;
            while (blank(after)) ++after;
            if (after >= n || !(bare(t[after]) || t[after] == '"' || t[after] == '\'')) {
                i = after;
                break;
            }
            i = after;
        }
        return parts;
    };

    struct Open {
        char close;    // ']' for an array, '}' for an inline table
        size_t depth;  // its own depth (the root table is at 0)
    };
    std::vector<Open> open;
    size_t table = 0;         // depth of the table that the current top-level lines fill
    bool arrays_of_tables = false;
    bool want_value = false;  // after '=': the next value sits at `value_depth`
    size_t value_depth = 0;
    // Depth of a value that starts here (keys are handled where they are read).
    auto next_value_depth = [&]() -> size_t {
        if (want_value) return value_depth;
        if (!open.empty()) return open.back().depth + 1;
        return table + 1;
    };
    while (i < n) {
        const char c = t[i];
        const size_t at = i;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '\n') {
            if (open.empty()) want_value = false;
            ++i;
        } else if (c == '#') {
            while (i < n && t[i] != '\n') ++i;
        } else if (c == '[' && open.empty() && !want_value) {
            // A table header: [a.b.c] names a table at depth 3. Once arrays of tables exist, a part may name one, whose
            // element tables sit a level below the array, so every part then counts twice: [[a.b]] under [[a]] is an
            // element at depth 4.
            ++i;
            if (i < n && t[i] == '[') {
                ++i;
                arrays_of_tables = true;
            }
            skip_blanks();
            size_t parts = 0;
            if (i < n && (bare(t[i]) || t[i] == '"' || t[i] == '\'')) parts = run();
            if (parts > kMaxDepth) return at;
            table = arrays_of_tables ? 2 * parts : parts;
            if (table > kMaxDepth) return at;
        } else if (c == '[' || c == '{') {
            const size_t depth = next_value_depth();
            if (depth > kMaxDepth) return at;
            open.push_back({c == '[' ? ']' : '}', depth});
            want_value = false;
            ++i;
        } else if (c == ']' || c == '}') {
            if (!open.empty()) open.pop_back();
            want_value = false;
            ++i;
        } else if (c == ',') {
            want_value = false;
            ++i;
        } else if (c == '=') {
            // A stray '=' (no key before it): its value is counted one level below the current container.
            value_depth = next_value_depth();
            want_value = true;
            ++i;
        } else if (bare(c) || c == '"' || c == '\'') {
            const bool in_array = !open.empty() && open.back().close == ']';
            const bool key_allowed = !want_value && !in_array;
            const size_t depth = next_value_depth();
            const size_t parts = run();
            if (parts > kMaxDepth) return at;
            size_t after = i;
            while (blank(after)) ++after;
            if (key_allowed && after < n && t[after] == '=') {
                // A key of n parts: its value sits n levels below the table or inline table holding it.
                value_depth = (open.empty() ? table : open.back().depth) + parts;
                if (value_depth > kMaxDepth) return at;
                want_value = true;
                i = after + 1;
            } else {
                // A value: a number, date, boolean or string.
                if (depth > kMaxDepth) return at;
                want_value = false;
            }
        } else {
            ++i;  // a '.' out of place and the like: the library's to refuse
        }
    }
    return std::nullopt;
}

// 1-based line and column (in characters) of byte `offset` of `text`.
std::pair<size_t, size_t> line_column(std::string_view text, size_t offset) {
    size_t line = 1, column = 1;
    for (size_t k = 0; k < offset && k < text.size(); ++k) {
        if (text[k] == '\n') {
            ++line;
            column = 1;
        } else if (((unsigned char)text[k] & 0xC0) != 0x80) {
            ++column;
        }
    }
    return {line, column};
}

}  // namespace

std::optional<std::string> check_nesting(std::string_view text) {
    auto at = too_deep_at(text);
    if (!at) return std::nullopt;
    auto [line, column] = line_column(text, *at);
    return diagnostic(text, line, column, 1, kTooDeep);
}

std::variant<json::Document*, std::string> parse_into(json::Document& doc, std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (auto e = check_nesting(text)) return std::move(*e);
    json::TomlBuilder builder(doc, text);
    try {
        ::toml::table root = ::toml::parse(text);
        builder.build(root);
    } catch (const ::toml::parse_error& e) {
        const auto& where = e.source();
        return region_diagnostic(text, where.begin.line, where.begin.column, where.end.line, where.end.column,
                                 e.description());
    } catch (const json::TomlBuilder::TooDeep& e) {
        return diagnostic(text, e.where.line, e.where.column, 1, kTooDeep);
    }
    return &doc;
}

namespace {

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = (unsigned char)s[i];
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < n; ++k) {
            unsigned char d = (unsigned char)s[i + k];
            if ((d >> 6) != 0x2) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

}  // namespace

std::variant<std::string, std::string> read_text_file(const std::string& path) {
    using R = std::variant<std::string, std::string>;
    auto os_error = [](int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; };
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return R(std::in_place_index<1>, os_error(errno));
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    const int err = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (err != 0) return R(std::in_place_index<1>, os_error(err));
    if (!valid_utf8(text)) return R(std::in_place_index<1>, "stream did not contain valid UTF-8");
    return R(std::in_place_index<0>, std::move(text));
}

}  // namespace kelvo_core::toml
