#include "core/decimal/decimal.hpp"

#include <algorithm>
#include <array>

namespace kelvo_core {

namespace {

using u128 = Decimal::u128;
constexpr u128 kLimit = Decimal::kMantissaLimit;
constexpr int kMaxScale = (int)Decimal::kMaxScale;

constexpr uint64_t kPow10u64[20] = {1ULL,
                                    10ULL,
                                    100ULL,
                                    1000ULL,
                                    10000ULL,
                                    100000ULL,
                                    1000000ULL,
                                    10000000ULL,
                                    100000000ULL,
                                    1000000000ULL,
                                    10000000000ULL,
                                    100000000000ULL,
                                    1000000000000ULL,
                                    10000000000000ULL,
                                    100000000000000ULL,
                                    1000000000000000ULL,
                                    10000000000000000ULL,
                                    100000000000000000ULL,
                                    1000000000000000000ULL,
                                    10000000000000000000ULL};

// Unsigned 256-bit integer for the slow paths (rescaled sums, wide products, rounding).
struct U256 {
    uint64_t w[4] = {0, 0, 0, 0};  // little-endian limbs

    static U256 of(u128 v) {
        U256 r;
        r.w[0] = (uint64_t)v;
        r.w[1] = (uint64_t)(v >> 64);
        return r;
    }
    bool is_zero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
    bool fits96() const { return w[3] == 0 && w[2] == 0 && (w[1] >> 32) == 0; }
    u128 low128() const { return ((u128)w[1] << 64) | w[0]; }

    // this *= m; the caller keeps the product below 2^256.
    void mul_small(uint64_t m) {
        u128 carry = 0;
        for (auto& x : w) {
            u128 p = (u128)x * m + carry;
            x = (uint64_t)p;
            carry = p >> 64;
        }
    }
    // this /= d; returns the remainder.
    uint64_t div_small(uint64_t d) {
        int top = 3;
        while (top > 0 && w[top] == 0) --top;
        uint64_t rem = 0;
        for (int i = top; i >= 0; --i) w[i] = div_128_by_64(rem, w[i], d, rem);
        return rem;
    }
    // (hi:lo) / d with hi < d, so the quotient fits 64 bits.
    static uint64_t div_128_by_64(uint64_t hi, uint64_t lo, uint64_t d, uint64_t& rem) {
#if defined(__x86_64__)
        uint64_t q;
        __asm__("divq %4" : "=a"(q), "=d"(rem) : "a"(lo), "d"(hi), "r"(d));
        return q;
#else
        u128 cur = ((u128)hi << 64) | lo;
        rem = (uint64_t)(cur % d);
        return (uint64_t)(cur / d);
#endif
    }
    int bit_length() const {
        for (int i = 3; i >= 0; --i)
            if (w[i]) return 64 * i + 64 - __builtin_clzll(w[i]);
        return 0;
    }
    void add(const U256& o) {
        u128 carry = 0;
        for (int i = 0; i < 4; ++i) {
            u128 s = (u128)w[i] + o.w[i] + carry;
            w[i] = (uint64_t)s;
            carry = s >> 64;
        }
    }
    void sub(const U256& o) {  // requires *this >= o
        uint64_t borrow = 0;
        for (int i = 0; i < 4; ++i) {
            uint64_t a = w[i], b = o.w[i];
            uint64_t d = a - b - borrow;
            borrow = (a < b || (a - b) < borrow) ? 1 : 0;
            w[i] = d;
        }
    }
    void add_one() {
        for (auto& x : w)
            if (++x != 0) break;
    }
    static int cmp(const U256& a, const U256& b) {
        for (int i = 3; i >= 0; --i)
            if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
        return 0;
    }
    void mul_pow10(int k) {
        while (k > 0) {
            int step = std::min(k, 19);
            mul_small(kPow10u64[step]);
            k -= step;
        }
    }
    static U256 mul(u128 a, u128 b) {
        uint64_t a0 = (uint64_t)a, a1 = (uint64_t)(a >> 64), b0 = (uint64_t)b, b1 = (uint64_t)(b >> 64);
        U256 r;
        u128 p00 = (u128)a0 * b0, p01 = (u128)a0 * b1, p10 = (u128)a1 * b0, p11 = (u128)a1 * b1;
        r.w[0] = (uint64_t)p00;
        u128 mid = (p00 >> 64) + (uint64_t)p01 + (uint64_t)p10;
        r.w[1] = (uint64_t)mid;
        u128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + p11;
        r.w[2] = (uint64_t)high;
        r.w[3] = (uint64_t)(high >> 64);
        return r;
    }
};

// Drops the last k decimal digits of v, rounding half to even.
U256 round_drop(U256 v, int k) {
    if (k <= 0) return v;
    bool sticky = false;
    int rest = k - 1;
    while (rest > 0) {
        int step = std::min(rest, 19);
        if (v.div_small(kPow10u64[step]) != 0) sticky = true;
        rest -= step;
    }
    uint64_t last = v.div_small(10);
    if (last > 5 || (last == 5 && (sticky || (v.w[0] & 1)))) v.add_one();
    return v;
}

// 2^96 * 10^k for k = 0..48 (the largest that fits 256 bits): a magnitude below entry k fits the mantissa once
// k digits are dropped.
struct LimitTable {
    U256 t[49];
    LimitTable() {
        t[0] = U256::of(kLimit);
        for (int k = 1; k < 49; ++k) {
            t[k] = t[k - 1];
            t[k].mul_small(10);
        }
    }
};
const LimitTable& limit_table() {
    static const LimitTable table;
    return table;
}

std::optional<Decimal> normalize_wide(const U256& v, int scale, bool negative);

// 2^96 * 10^k for k = 0..9 (the entries below 2^128): a magnitude at or above entry k fits the mantissa only once
// more than k digits are dropped. Every 128-bit magnitude is below 2^96 * 10^10.
constexpr auto kLimit128 = [] {
    std::array<u128, 10> t{};
    for (int k = 0; k < 10; ++k) t[k] = kLimit * kPow10u64[k];
    return t;
}();

// normalize for a magnitude below 2^128 that drops at most 19 digits (one hardware division pair); the rare rest,
// a rounding that carries up to 2^96 included, goes the general way.
inline std::optional<Decimal> normalize128(u128 v, int scale, bool negative) {
    if (v < kLimit && scale <= kMaxScale) return Decimal::from_parts(v, (uint32_t)scale, negative);
    int k = std::max(1, scale - kMaxScale);
    while (k < 10 && v >= kLimit128[k]) ++k;
    if (k > scale) return std::nullopt;
    if (k > 19) return normalize_wide(U256::of(v), scale, negative);
    const uint64_t d = kPow10u64[k];
    const uint64_t hi = (uint64_t)(v >> 64);
    uint64_t rem;
    const uint64_t q_lo = U256::div_128_by_64(hi % d, (uint64_t)v, d, rem);
    u128 q = ((u128)(hi / d) << 64) | q_lo;
    const uint64_t half = d / 2;
    if (rem > half || (rem == half && (q & 1))) ++q;
    if (q >= kLimit) return normalize_wide(U256::of(v), scale, negative);
    return Decimal::from_parts(q, (uint32_t)(scale - k), negative);
}

// Builds a decimal from an exact magnitude at `scale` (scale may exceed 28), keeping as many decimals as fit and
// rounding half to even once, in the last kept digit.
std::optional<Decimal> normalize(const U256& v, int scale, bool negative) {
    if (v.w[3] == 0 && v.w[2] == 0) return normalize128(v.low128(), scale, negative);
    return normalize_wide(v, scale, negative);
}

std::optional<Decimal> normalize_wide(const U256& v, int scale, bool negative) {
    if (v.fits96() && scale <= kMaxScale) return Decimal::from_parts(v.low128(), (uint32_t)scale, negative);
    // Digits to drop: at least the excess scale, and enough for the rest to fit. The bit-length estimate never
    // overshoots (log10(2) > 0.30102999); the table finds the exact count from there.
    int k = std::max(1, scale - kMaxScale);
    int bits = v.bit_length();
    if (bits > 97) k = std::max(k, (int)((bits - 97) * 0.30102999));
    const LimitTable& limits = limit_table();
    while (k < 49 && U256::cmp(v, limits.t[k]) >= 0) ++k;
    if (k > scale) return std::nullopt;
    // Divide by 10^k in chunks of at most 19 digits; the last chunk's remainder decides the rounding and the earlier
    // ones only whether anything below it was non-zero.
    U256 q = v;
    bool sticky = false;
    int rest = k;
    while (rest > 19) {
        if (q.div_small(kPow10u64[19]) != 0) sticky = true;
        rest -= 19;
    }
    const uint64_t rem = q.div_small(kPow10u64[rest]);
    const uint64_t half = kPow10u64[rest] / 2;
    if (rem > half || (rem == half && (sticky || (q.w[0] & 1)))) q.add_one();
    if (!q.fits96()) {  // rounded up to exactly 2^96: keep one decimal less
        if (++k > scale) return std::nullopt;
        q = round_drop(q, 1);
    }
    return Decimal::from_parts(q.low128(), (uint32_t)(scale - k), negative);
}

inline u128 pow10_128(int k) {
    u128 r = 1;
    while (k > 0) {
        int step = std::min(k, 19);
        r *= kPow10u64[step];
        k -= step;
    }
    return r;
}

// 10^k for k = 0..38 (the powers below 2^127).
constexpr auto kPow10u128 = [] {
    std::array<u128, 39> t{};
    t[0] = 1;
    for (int k = 1; k < 39; ++k) t[k] = t[k - 1] * 10;
    return t;
}();

// 2^127 / 10^k for k = 0..38: the largest mantissas that can be rescaled by 10^k and stay below 2^127.
constexpr auto kRescaleLimit = [] {
    std::array<u128, 39> t{};
    for (int k = 0; k < 39; ++k) t[k] = ((u128)1 << 127) / kPow10u128[k];
    return t;
}();

// m * 10^k when that stays below 2^127 (so the sum of two such values cannot wrap).
inline bool rescale_fits(u128 m, int k, u128& out) {
    if (k > 38 || m >= kRescaleLimit[k]) return false;
    out = m * kPow10u128[k];
    return true;
}

// n / B and n % B where n = r * 10^k with r < B and k <= 10 (k <= 9 when B reaches 2^64, so that n fits 128 bits):
// with B below 2^64 the quotient fits 64 bits, so one hardware division does it.
inline u128 divmod_below(u128 n, u128 B, u128& rem) {
    if ((B >> 64) == 0) {
        uint64_t r64;
        uint64_t q = U256::div_128_by_64((uint64_t)(n >> 64), (uint64_t)n, (uint64_t)B, r64);
        rem = r64;
        return q;
    }
    rem = n % B;
    return n / B;
}

}  // namespace

std::optional<Decimal> decimal_detail::add_signed(const Decimal& a, const Decimal& b, bool b_negative) {
    if (a.is_zero()) return Decimal::from_parts(b.mantissa(), b.scale(), b_negative);
    if (b.is_zero()) return a;
    int sa = (int)a.scale(), sb = (int)b.scale();
    int s = std::max(sa, sb);
    bool an = a.negative();
    u128 ma = a.mantissa(), mb = b.mantissa();
    // Fast path: both rescaled magnitudes fit in 128 bits (their sum then fits too: each is below 2^127).
    u128 A, B;
    if (rescale_fits(ma, s - sa, A) && rescale_fits(mb, s - sb, B)) {
        u128 mag;
        bool neg;
        if (an == b_negative) {
            mag = A + B;
            neg = an;
        } else if (A >= B) {
            mag = A - B;
            neg = an;
        } else {
            mag = B - A;
            neg = b_negative;
        }
        return normalize128(mag, s, neg);
    }
    U256 WA = U256::of(ma), WB = U256::of(mb);
    WA.mul_pow10(s - sa);
    WB.mul_pow10(s - sb);
    bool neg;
    if (an == b_negative) {
        WA.add(WB);
        neg = an;
    } else if (U256::cmp(WA, WB) >= 0) {
        WA.sub(WB);
        neg = an;
    } else {
        WB.sub(WA);
        WA = WB;
        neg = b_negative;
    }
    return normalize(WA, s, neg);
}

std::string Decimal::to_string() const {
    std::string out;
    append_to(out);
    return out;
}

void Decimal::append_to(std::string& out) const {
    char buf[64];
    int n = 0;
    // Split the mantissa (below 2^96) into a high part and 19 low digits with one hardware division, then print
    // 64-bit halves.
    u128 m = mantissa();
    uint64_t high = 0, low = (uint64_t)m;
    bool split = (m >> 64) != 0 || low >= kPow10u64[19];
    if (split) {
        uint64_t hi = (uint64_t)(m >> 64);
        high = U256::div_128_by_64(hi, (uint64_t)m, kPow10u64[19], low);  // hi < 2^32 < 10^19
    }
    do {
        buf[n++] = (char)('0' + (int)(low % 10));
        low /= 10;
    } while (low != 0);
    if (split) {
        while (n < 19) buf[n++] = '0';
        while (high != 0) {
            buf[n++] = (char)('0' + (int)(high % 10));
            high /= 10;
        }
    }
    while (n <= (int)scale_) buf[n++] = '0';
    if (neg_) out.push_back('-');
    for (int i = n - 1; i >= 0; --i) {
        out.push_back(buf[i]);
        if (i == (int)scale_ && i != 0) out.push_back('.');
    }
}

int Decimal::compare_general(const Decimal& a, const Decimal& b) {
    bool az = a.is_zero(), bz = b.is_zero();
    if (az && bz) return 0;
    bool an = a.negative() && !az, bn = b.negative() && !bz;
    if (an != bn) return an ? -1 : 1;
    // Same sign: compare magnitudes, then flip for negatives.
    int mag;
    int sa = (int)a.scale(), sb = (int)b.scale();
    if (sa == sb) {
        u128 x = a.mantissa(), y = b.mantissa();
        mag = x == y ? 0 : (x < y ? -1 : 1);
    } else if (u128 x, y; rescale_fits(a.mantissa(), std::max(0, sb - sa), x) &&
                          rescale_fits(b.mantissa(), std::max(0, sa - sb), y)) {
        mag = x == y ? 0 : (x < y ? -1 : 1);
    } else {
        U256 wx = U256::of(a.mantissa()), wy = U256::of(b.mantissa());
        if (sa < sb)
            wx.mul_pow10(sb - sa);
        else
            wy.mul_pow10(sa - sb);
        mag = U256::cmp(wx, wy);
    }
    return an ? -mag : mag;
}

std::optional<Decimal> decimal_detail::mul(const Decimal& a, const Decimal& b) {
    if (a.is_zero() || b.is_zero()) return Decimal();
    bool neg = a.negative() != b.negative();
    int s = (int)a.scale() + (int)b.scale();
    u128 ma = a.mantissa(), mb = b.mantissa();
    if ((ma >> 64) == 0 && (mb >> 64) == 0) {
        return normalize128(ma * mb, s, neg);
    }
    return normalize(U256::mul(ma, mb), s, neg);
}

std::optional<Decimal> checked_div(const Decimal& a, const Decimal& b) {
    if (b.is_zero()) return std::nullopt;
    if (a.is_zero()) return Decimal();
    bool neg = a.negative() != b.negative();
    const u128 B = b.mantissa();
    u128 q, r;
    if ((B >> 64) == 0) {
        const u128 A = a.mantissa();
        const uint64_t hi = (uint64_t)(A >> 64), b64 = (uint64_t)B;
        uint64_t rem;
        if (hi < b64) {  // the quotient fits 64 bits: one division
            q = U256::div_128_by_64(hi, (uint64_t)A, b64, rem);
        } else {
            const uint64_t q_lo = U256::div_128_by_64(hi % b64, (uint64_t)A, b64, rem);
            q = ((u128)(hi / b64) << 64) | q_lo;
        }
        r = rem;
    } else {
        q = a.mantissa() / B;
        r = a.mantissa() % B;
    }
    int c = (int)a.scale() - (int)b.scale();
    const int base = std::max(c, 0);
    // Bring the quotient up to scale 0 at least: these digits are part of the integer value and must fit.
    while (c < 0) {
        int k = std::min(-c, 9);
        u128 r10 = r * kPow10u64[k];
        u128 rem;
        q = q * kPow10u64[k] + divmod_below(r10, B, rem);
        r = rem;
        if (q >= kLimit) return std::nullopt;
        c += k;
    }
    if (q >= kLimit) return std::nullopt;
    // Extend with fractional digits until exact, out of scale, or out of mantissa: the result is the longest prefix of
    // the quotient's digits that fits, and the digit after it decides the rounding. Each division takes the digits
    // the table says certainly fit and, where scale allows, one more that is tried: kept when it fits, otherwise it
    // is the rounding digit.
    static constexpr auto kChunkFit = [] {
        std::array<u128, 10> t{};
        for (int k = 0; k < 10; ++k) t[k] = kLimit / kPow10u64[k];
        return t;
    }();
    bool have_round_digit = false;
    u128 round_digit = 0, round_rest = 0;
    // r * 10^(k + 1) must stay within 128 bits: r < B, and B may reach 2^96.
    const int most = (B >> 64) == 0 ? 9 : 8;
    while (r != 0 && c < kMaxScale) {
        const int room = kMaxScale - c;
        int k = std::min(room, most);
        while (k > 0 && q >= kChunkFit[k]) --k;
        if (k == room) {  // every remaining digit fits
            u128 nr;
            const u128 d = divmod_below(r * kPow10u64[k], B, nr);
            q = q * kPow10u64[k] + d;
            r = nr;
            c += k;
            continue;
        }
        // k certain digits and one tried digit (at most 10 digits: the quotient stays below 2^64).
        u128 rest;
        const u128 d = divmod_below(r * kPow10u64[k + 1], B, rest);
        const u128 head = q * kPow10u64[k] + (uint64_t)d / 10;
        const u128 last = (uint64_t)d % 10;
        const u128 n1 = head * 10 + last;
        if (n1 < kLimit) {
            q = n1;
            r = rest;
            c += k + 1;
            continue;
        }
        q = head;
        c += k;
        have_round_digit = true;
        round_digit = last;
        round_rest = rest;
        break;
    }
    if (r != 0) {
        if (!have_round_digit) round_digit = divmod_below(r * 10, B, round_rest);
        if (round_digit > 5 || (round_digit == 5 && (round_rest != 0 || (q & 1)))) {
            ++q;
            if (q >= kLimit) {
                if (c == 0) return std::nullopt;
                U256 v = round_drop(U256::of(q), 1);
                q = v.low128();
                --c;
            }
        }
    }
    // Drop trailing zeros; x mod 10 from the two 64-bit halves (2^64 mod 10 = 6) avoids a 128-bit division.
    auto mod10 = [](u128 x) { return ((uint64_t)(x >> 64) % 10 * 6 + (uint64_t)x % 10) % 10; };
    while (c > base && mod10(q) == 0) {
        uint64_t rem;
        uint64_t hi = (uint64_t)(q >> 64);
        uint64_t lo = U256::div_128_by_64(hi % 10, (uint64_t)q, 10, rem);
        q = ((u128)(hi / 10) << 64) | lo;
        --c;
    }
    return Decimal::from_parts(q, (uint32_t)c, neg);
}

// ---- Parsing ----

namespace {

DecimalParse fail(const char* message) { return DecimalParse{std::nullopt, message}; }

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

DecimalParse parse_decimal_plain(std::string_view s) {
    if (s.empty()) return fail("Invalid decimal: empty");
    if (Decimal d; parse_decimal_short(s, d)) return DecimalParse{d, ""};
    size_t i = 0;
    bool neg = false;
    if (s[0] == '-' || s[0] == '+') {
        neg = s[0] == '-';
        i = 1;
    }
    if (i < s.size() && s[i] == '_') return fail("Invalid decimal: must start lead with a number");
    u128 mant = 0;
    int scale = 0;
    bool point = false, any_digit = false;
    for (; i < s.size(); ++i) {
        char ch = s[i];
        if (is_digit(ch)) {
            any_digit = true;
            unsigned d = (unsigned)(ch - '0');
            if (mant < 1000000000000000000ULL && (!point || scale < kMaxScale)) {
                // Small mantissas: plain 64-bit arithmetic.
                mant = (u128)((uint64_t)mant * 10 + d);
                if (point) ++scale;
                continue;
            }
            u128 next = mant * 10 + d;
            if (point && scale < kMaxScale && next < kLimit) {
                mant = next;
                ++scale;
                continue;
            }
            if (!point) {
                if (next >= kLimit) return fail("Invalid decimal: overflow from too many digits");
                mant = next;
                continue;
            }
            // Fractional digit beyond what the decimal holds: round it and everything after it away.
            bool sticky = false;
            for (size_t j = i + 1; j < s.size(); ++j) {
                char cj = s[j];
                if (is_digit(cj)) {
                    if (cj != '0') sticky = true;
                } else if (cj == '.') {
                    return fail("Invalid decimal: two decimal points");
                } else if (cj != '_') {
                    return fail("Invalid decimal: unknown character");
                }
            }
            if (d > 5 || (d == 5 && (sticky || (mant & 1)))) {
                ++mant;
                if (mant >= kLimit) return fail("Invalid decimal: overflow from mantissa after rounding");
            }
            break;
        } else if (ch == '.') {
            if (point) return fail("Invalid decimal: two decimal points");
            point = true;
        } else if (ch == '_') {
            continue;
        } else {
            return fail("Invalid decimal: unknown character");
        }
    }
    if (!any_digit) return fail("Invalid decimal: no digits found");
    return DecimalParse{Decimal::from_parts(mant, (uint32_t)scale, neg), ""};
}

DecimalParse parse_decimal_scientific(std::string_view s) {
    size_t e = s.find_first_of("eE");
    if (e == std::string_view::npos) return fail("Invalid decimal: unknown character");
    DecimalParse base = parse_decimal_plain(s.substr(0, e));
    if (!base) return base;
    std::string_view exp = s.substr(e + 1);
    bool exp_neg = false;
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) {
        exp_neg = exp[0] == '-';
        exp.remove_prefix(1);
    }
    if (exp.empty()) return fail("Invalid decimal: no digits found");
    uint64_t power = 0;
    for (char ch : exp) {
        if (!is_digit(ch)) return fail("Invalid decimal: unknown character");
        power = std::min<uint64_t>(power * 10 + (uint64_t)(ch - '0'), 1000000);
    }
    const Decimal v = *base.value;
    const int scale = (int)v.scale();
    if (exp_neg) {
        uint64_t want = (uint64_t)scale + power;
        if (want <= (uint64_t)kMaxScale) return DecimalParse{Decimal::from_parts(v.mantissa(), (uint32_t)want, v.negative()), ""};
        uint64_t drop = want - kMaxScale;
        if (drop > 40) return DecimalParse{Decimal::from_parts(0, kMaxScale, false), ""};
        U256 r = round_drop(U256::of(v.mantissa()), (int)drop);
        return DecimalParse{Decimal::from_parts(r.low128(), kMaxScale, v.negative()), ""};
    }
    if (power <= (uint64_t)scale)
        return DecimalParse{Decimal::from_parts(v.mantissa(), (uint32_t)(scale - (int)power), v.negative()), ""};
    uint64_t grow = power - (uint64_t)scale;
    if (v.is_zero()) return DecimalParse{Decimal(), ""};
    const char* too_big = v.negative() ? "Number less than minimum value that can be represented."
                                       : "Number exceeds maximum value that can be represented.";
    if (grow > 29) return fail(too_big);
    U256 m = U256::of(v.mantissa());
    m.mul_pow10((int)grow);
    if (!m.fits96()) return fail(too_big);
    return DecimalParse{Decimal::from_parts(m.low128(), 0, v.negative()), ""};
}

DecimalParse parse_decimal(std::string_view s) {
    // Without an exponent mark the plain result is the answer, built straight into the caller's value.
    bool mark = false;
    for (char ch : s) mark |= (ch == 'e') | (ch == 'E');
    if (!mark) return parse_decimal_plain(s);
    DecimalParse plain = parse_decimal_plain(s);
    if (plain) return plain;
    return parse_decimal_scientific(s);
}

}  // namespace kelvo_core
