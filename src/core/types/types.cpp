/*
 * Renders prices, quantities, symbols and instruments as debug or display text through the
 * float-text helpers, hashes instruments in step with their equality, and reads the wall clock as
 * a Timestamp.
 */
#include "core/text/float_text.hpp"
#include "core/types/instrument.hpp"
#include "core/types/market.hpp"
#include "core/types/price.hpp"

#include <chrono>
#include <cstring>
#include <string_view>

namespace kelvo_core {

std::string debug_price(Price p) { return "Price(" + text::debug(p.value) + ")"; }
std::string display_price(Price p) { return text::display(p.value); }
std::string debug_quantity(Quantity q) { return "Quantity(" + text::debug(q) + ")"; }

std::string Symbol::debug() const { return "Symbol(" + text::debug_quoted(text) + ")"; }

std::string Instrument::display() const {
    std::string out = base.text + "/" + quote.text;
    if (kind == Kind::Swap) out += ":SWAP";
    return out;
}

std::string Instrument::debug() const {
    if (kind == Kind::Spot)
        return "Spot(SpotInstrument { base: " + base.debug() + ", quote: " + quote.debug() + " })";
    return "Swap(SwapInstrument { base: " + base.debug() + ", quote: " + quote.debug() +
           ", settle: " + kelvo_core::debug(settle) + ", contract_size: " + text::debug(contract_size) + " })";
}

namespace {

// Folds v into the running hash with the 64-bit golden-ratio constant and two shifts, so the order
// of mixing changes the result.
inline uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

inline uint64_t hash_bytes(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a: symbols are short
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace

// Kind, base and quote are always mixed in, but settle and contract size only for swaps, matching
// operator==, so two spot instruments differing only in settle hash and compare alike.
size_t InstrumentHash::operator()(const Instrument& i) const noexcept {
    uint64_t h = mix(0, (uint64_t)i.kind);
    h = mix(h, hash_bytes(i.base.text));
    h = mix(h, hash_bytes(i.quote.text));
    if (i.kind == Instrument::Kind::Swap) {
        h = mix(h, (uint64_t)i.settle);
        // 0.0 and -0.0 are equal keys, so they must hash alike.
        double cs = i.contract_size == 0.0 ? 0.0 : i.contract_size;
        uint64_t bits;
        // Copying the bytes reads the double's bit pattern without breaking aliasing rules.
        std::memcpy(&bits, &cs, sizeof bits);
        h = mix(h, bits);
    }
    return (size_t)h;
}

Timestamp now_ns() {
    using namespace std::chrono;
    auto since = system_clock::now().time_since_epoch();
    // system_clock counts nanoseconds in a signed 64-bit integer here; a wider clock is clamped to 0.
    auto ns = duration_cast<duration<long double, std::nano>>(since).count();
    // The long double count cannot overflow, so it is tested against plus and minus 2^63 before
    // the integer cast.
    if (ns > 9.2233720368547758e18L || ns < -9.2233720368547758e18L) return 0;
    return (Timestamp)duration_cast<nanoseconds>(since).count();
}

}  // namespace kelvo_core
