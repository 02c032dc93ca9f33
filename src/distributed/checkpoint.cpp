/*
 * Turns training checkpoints and step metrics into compact JSON text and back. Writing appends
 * straight into one reserved string, and bytes go through a table of 256 precomputed texts.
 * Reading first tries FastReader, a scanner over the raw text that accepts only the plain six-key
 * object with an empty history. If it refuses, read_checkpoint runs on the general value tree, so
 * every error message comes from that reader alone.
 */
#include "distributed/checkpoint.hpp"

#include "core/json/float_writer.hpp"
#include "core/json/record_reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace kelvo_distributed {

using kelvo_core::json::Fields;
using kelvo_core::json::Value;

namespace {

// Twenty-four chars exceed the twenty digits of the largest uint64_t, so to_chars cannot fail
// here.
void append_u64(std::string& out, uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// [1,2,255]: written through a lookup table, the hot loop of a large policy state.
void append_bytes(std::string& out, const std::vector<uint8_t>& bytes) {
    // Each entry holds the value's decimal text, a comma and its length: 7 gives "7," with length
    // 2, and 255 gives "255," with length 4, which fills the four-char buffer exactly.
    static const auto kTexts = [] {
        std::array<std::pair<std::array<char, 4>, uint8_t>, 256> t{};
        for (int b = 0; b < 256; ++b) {
            auto r = std::to_chars(t[b].first.data(), t[b].first.data() + 4, b);
            *r.ptr = ',';
            t[b].second = uint8_t(r.ptr - t[b].first.data() + 1);
        }
        return t;
    }();
    out.push_back('[');
    for (uint8_t b : bytes) out.append(kTexts[b].first.data(), kTexts[b].second);
    // Every byte leaves a trailing comma, so the last one becomes the closing bracket: {1,2} gives
    // "[1,2]". An empty vector gets "[]".
    if (!bytes.empty()) out.back() = ']';
    else out.push_back(']');
}

std::vector<uint8_t> read_bytes(const Value& v) {
    const std::vector<Value>& items = v.items();
    std::vector<uint8_t> out;
    out.reserve(items.size());
    for (const Value& b : items) {
        uint64_t x = b.as_u64();
        // Values above 255 are reported through invalid_value as not fitting a u8 instead of being
        // truncated.
        if (x > 255) b.invalid_value("u8");
        out.push_back(uint8_t(x));
    }
    return out;
}

// A metric: any JSON number; null stands for NaN (the writer's form of a non-finite value).
double metric(const Value& v) { return v.is_null() ? std::numeric_limits<double>::quiet_NaN() : v.as_f64(); }

// Fields are taken by their index in the key list. A null metric reads back as NaN, while step
// must be an unsigned integer.
StepMetrics read_metrics(const Value& v) {
    Fields f(v, "StepMetrics",
             {"step", "episode_reward_mean", "episode_len_mean", "policy_loss", "value_loss", "entropy", "fps"},
             Fields::ArrayForm{7});
    StepMetrics m;
    m.step = f.required(0).as_u64();
    m.episode_reward_mean = metric(f.required(1));
    m.episode_len_mean = metric(f.required(2));
    m.policy_loss = metric(f.required(3));
    m.value_loss = metric(f.required(4));
    m.entropy = metric(f.required(5));
    m.fps = metric(f.required(6));
    return m;
}

TrainingCheckpoint read_checkpoint(const Value& v) {
    Fields f(v, "TrainingCheckpoint",
             {"iteration", "policy_state", "optimizer_state", "rng_state", "metrics_history", "timestamp_ms"},
             Fields::ArrayForm{6});
    TrainingCheckpoint c;
    c.iteration = f.required(0).as_u64();
    c.policy_state = read_bytes(f.required(1));
    c.optimizer_state = read_bytes(f.required(2));
    c.rng_state = read_bytes(f.required(3));
    // Each history entry is read as a full StepMetrics record, in order.
    for (const Value& m : f.required(4).items()) c.metrics_history.push_back(read_metrics(m));
    c.timestamp_ms = f.required(5).as_u64();
    return c;
}

// The common case read without building a tree: an object with exactly the six keys, byte arrays of plain
// integers and an empty history. Anything else (other keys, repeats, the array form, metrics, any irregularity)
// returns false and the full reader decides, so every message comes from that one reader. A 10 MB policy state is
// 35 MB of text; the tree would cost a node per byte.
class FastReader {
public:
    explicit FastReader(std::string_view t) : p_(t.data()), end_(t.data() + t.size()) {}

    // The loop accepts exactly six key/value pairs. A seventh key is rejected because the closing
    // brace is expected right after the sixth value.
    bool read(TrainingCheckpoint& c) {
        ws();
        if (!eat('{')) return false;
        unsigned seen = 0;
        for (int k = 0; k < 6; ++k) {
            ws();
            std::string_view key;
            if (!string(key)) return false;
            ws();
            if (!eat(':')) return false;
            ws();
            int idx = key == "iteration" ? 0 : key == "policy_state" ? 1 : key == "optimizer_state" ? 2
                    : key == "rng_state" ? 3 : key == "metrics_history" ? 4 : key == "timestamp_ms" ? 5 : -1;
            // The seen bitmask rejects unknown keys and repeats alike, so "iteration" twice falls
            // back to the full reader.
            if (idx < 0 || (seen & (1u << idx))) return false;
            seen |= 1u << idx;
            bool ok = idx == 0 ? integer(c.iteration)
                    : idx == 1 ? bytes(c.policy_state)
                    : idx == 2 ? bytes(c.optimizer_state)
                    : idx == 3 ? bytes(c.rng_state)
                    : idx == 4 ? empty_array()
                               : integer(c.timestamp_ms);
            if (!ok) return false;
            ws();
            // No comma is allowed after the sixth pair, which keeps out trailing commas.
            if (k < 5 && !eat(',')) return false;
        }
        if (!eat('}')) return false;
        ws();
        // Anything but whitespace after the closing brace makes the fast path refuse.
        return p_ == end_;
    }

private:
    void ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool eat(char c) {
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool string(std::string_view& out) {
        if (!eat('"')) return false;
        const char* start = p_;
        while (p_ < end_ && *p_ != '"') {
            // Escapes and control chars are left to the full reader, so a key is always the raw
            // text between its quotes.
            if (*p_ == '\\' || (unsigned char)*p_ < 0x20) return false;
            ++p_;
        }
        if (p_ == end_) return false;
        out = std::string_view(start, size_t(p_ - start));
        ++p_;
        return true;
    }
    bool integer(uint64_t& out) {
        const char* start = p_;
        // from_chars for an unsigned type rejects a minus sign and reports values above 2^64-1 as
        // out of range, so both fall back.
        auto r = std::from_chars(p_, end_, out);
        if (r.ec != std::errc() || r.ptr == start) return false;
        if (*start == '0' && r.ptr - start > 1) return false;  // leading zeros are not JSON
        p_ = r.ptr;
        // A number followed by '.', 'e' or 'E' such as "5.0" or "1e3" is not a plain integer and
        // is left to the full reader.
        return p_ == end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E');
    }
    bool bytes(std::vector<uint8_t>& out) {
        if (!eat('[')) return false;
        ws();
        if (eat(']')) return true;
        // Each byte takes at least two chars ("0,"), so this estimate over the remaining text is
        // enough for the byte array.
        out.reserve(size_t(end_ - p_) / 4);
        for (;;) {
            // One to three digits, no leading zero, at most 255.
            if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
            // A leading 0 must stand alone: "0" is accepted and "07" fails. For other values,
            // "255" passes, "256" fails at v > 255, and "1000" fails on its fourth digit.
            unsigned v = unsigned(*p_++ - '0');
            if (v != 0) {
                for (int i = 0; i < 2 && p_ < end_ && *p_ >= '0' && *p_ <= '9'; ++i) v = v * 10 + unsigned(*p_++ - '0');
                if (v > 255 || (p_ < end_ && *p_ >= '0' && *p_ <= '9')) return false;
            } else if (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                return false;
            }
            out.push_back(uint8_t(v));
            // A comma right after the digits is taken without calling ws, the common case of
            // compact text.
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            ws();
            if (eat(']')) return true;
            if (!eat(',')) return false;
            ws();
        }
    }
    bool empty_array() {
        if (!eat('[')) return false;
        ws();
        return eat(']');
    }

    const char* p_;
    const char* end_;
};

}  // namespace

void StepMetrics::append_json(std::string& out) const {
    using kelvo_core::json::append_float;
    out += "{\"step\":";
    append_u64(out, step);
    out += ",\"episode_reward_mean\":";
    append_float(out, episode_reward_mean);
    out += ",\"episode_len_mean\":";
    append_float(out, episode_len_mean);
    out += ",\"policy_loss\":";
    append_float(out, policy_loss);
    out += ",\"value_loss\":";
    append_float(out, value_loss);
    out += ",\"entropy\":";
    append_float(out, entropy);
    out += ",\"fps\":";
    append_float(out, fps);
    out += '}';
}

std::string StepMetrics::to_json() const {
    std::string out;
    append_json(out);
    return out;
}

std::string TrainingCheckpoint::to_json() const {
    std::string out;
    // Ninety-six chars cover the fixed keys, four per byte covers "255," and about 160 chars is
    // allowed per metrics entry.
    out.reserve(96 + 4 * (policy_state.size() + optimizer_state.size() + rng_state.size()) +
                160 * metrics_history.size());
    out += "{\"iteration\":";
    append_u64(out, iteration);
    out += ",\"policy_state\":";
    append_bytes(out, policy_state);
    out += ",\"optimizer_state\":";
    append_bytes(out, optimizer_state);
    out += ",\"rng_state\":";
    append_bytes(out, rng_state);
    out += ",\"metrics_history\":[";
    for (size_t i = 0; i < metrics_history.size(); ++i) {
        if (i) out += ',';
        metrics_history[i].append_json(out);
    }
    out += "],\"timestamp_ms\":";
    append_u64(out, timestamp_ms);
    out += '}';
    return out;
}

std::variant<TrainingCheckpoint, std::string> TrainingCheckpoint::from_json(std::string_view text) {
    {
        TrainingCheckpoint c;
        // The scratch checkpoint lives only in this block, so a half-filled result from a refused
        // fast read is thrown away before the full read.
        if (FastReader(text).read(c)) return c;
    }
    auto r = kelvo_core::json::read_document<TrainingCheckpoint>(text, read_checkpoint);
    if (auto* e = std::get_if<kelvo_core::json::ReadError>(&r)) return e->text();
    return std::get<TrainingCheckpoint>(std::move(r));
}

}  // namespace kelvo_distributed
