#include "core/toml/toml.hpp"

#include <toml++/toml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
        fill(doc_.root_, root);
    }

    size_t offset_of(const ::toml::source_position& p) const {
        if (p.line == 0 || p.line > line_starts_.size()) return 1;
        return line_starts_[p.line - 1] + (p.column ? p.column : 1);
    }

private:
    void fill(Value& out, const ::toml::node& n) {
        out.doc_ = &doc_;
        out.end_ = offset_of(n.source().begin);
        if (auto t = n.as_table()) {
            out.kind_ = Value::Kind::Object;
            out.members_.reserve(t->size());
            for (const auto& [key, child] : *t) {
                out.members_.push_back(Value::Member{std::string(key.str()), offset_of(key.source().begin), Value{}});
                fill(out.members_.back().value, child);
            }
        } else if (auto a = n.as_array()) {
            out.kind_ = Value::Kind::Array;
            out.items_.resize(a->size());
            for (size_t i = 0; i < a->size(); ++i) fill(out.items_[i], *a->get(i));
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

std::variant<json::Document*, std::string> parse_into(json::Document& doc, std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    json::TomlBuilder builder(doc, text);
    try {
        ::toml::table root = ::toml::parse(text);
        builder.build(root);
    } catch (const ::toml::parse_error& e) {
        const auto& where = e.source();
        return region_diagnostic(text, where.begin.line, where.begin.column, where.end.line, where.end.column,
                                 e.description());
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
