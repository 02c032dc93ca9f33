// Adapter results as plain Python values: new dicts with their keys in a fixed order, exact decimals as their text
// with the scale they carry, times as RFC 3339 text ending in "+00:00". Keys are interned once.
#include "exchange/python/common.hpp"

#include "net/runtime.hpp"
#include "python/bind/record.hpp"

namespace kelvo_exchange::python {

using namespace kelvo_bind;

namespace {

// The decimal's plain text (its scale kept, "-" when negative), written straight into a new ASCII str: snapshot
// reads turn forty of these into text per call.
Ref decimal_text(const Decimal& d) {
    // Digits are written least significant first and copied out in reverse below.
    char digits[48];  // reversed: at most 29 digits of a mantissa below 2^96, padded to the scale + 1
    int n = 0;
    using u128 = unsigned __int128;
    u128 m = d.mantissa();
    // While the mantissa needs more than 64 bits, digits are peeled off with 128-bit division. The
    // remainder uses the cheaper 64-bit loop.
    while (m > UINT64_MAX) {
        digits[n++] = (char)('0' + (int)(m % 10));
        m /= 10;
    }
    uint64_t low = (uint64_t)m;
    // The do-while writes at least one digit, so a zero mantissa gives "0".
    do {
        digits[n++] = (char)('0' + (int)(low % 10));
        low /= 10;
    } while (low != 0);
    const int scale = (int)d.scale();
    while (n <= scale) digits[n++] = '0';
    // The length counts the digits, plus one for the point when scale > 0, plus one for a leading
    // "-".
    const Py_ssize_t length = n + (scale > 0 ? 1 : 0) + (d.negative() ? 1 : 0);
    // A max character of 127 makes a compact ASCII str, whose one-byte buffer is filled directly
    // below.
    PyObject* out = PyUnicode_New(length, 127);
    if (!out) throw PyErrorSet{};
    char* p = reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(out));
    if (d.negative()) *p++ = '-';
    for (int i = n - 1; i >= 0; --i) {
        *p++ = digits[i];
        // The point follows the digit at index `scale`, leaving exactly `scale` digits after it.
        // Mantissa 12345 at scale 2 gives "123.45".
        if (i == scale && i != 0) *p++ = '.';
    }
    return Ref::steal(out);
}

// The value is taken by Ref and released on return, while PyDict_SetItem keeps its own reference.
// A failed insert throws through check_status.
void put(PyObject* d, PyObject* key, Ref value) { check_status(PyDict_SetItem(d, key, value.get())); }

// Each use declares a function-local static k_<name>, interned on the first call of that function.
// The cast silences unused-variable warnings.
#define KEY(name)                                          \
    static PyObject* const k_##name = interned(#name);     \
    (void)k_##name

}  // namespace

// Throws NestedRuntimeError when the calling thread is already driving a runtime, so a blocking
// call is not started from inside one.
void refuse_inside_runtime() {
    if (kelvo_net::thread_drives_runtime()) throw kelvo_net::NestedRuntimeError();
}

Ref ticker_dict(const Ticker& t) {
    KEY(symbol); KEY(bid); KEY(ask); KEY(last); KEY(volume_24h); KEY(timestamp);
    Ref d = new_dict();
    put(d.get(), k_symbol, str(t.symbol.text()));
    put(d.get(), k_bid, decimal_text(t.bid));
    put(d.get(), k_ask, decimal_text(t.ask));
    put(d.get(), k_last, decimal_text(t.last));
    put(d.get(), k_volume_24h, decimal_text(t.volume_24h));
    put(d.get(), k_timestamp, str(kelvo_core::format_rfc3339(t.timestamp)));
    return d;
}

// Each level becomes a two-item list [price, quantity] of decimal strings, in the snapshot's
// order. PyList_SET_ITEM takes over each released reference into the preallocated slots.
Ref depth_levels_to_list(const std::vector<Level>& levels) {
    Ref list = new_list((Py_ssize_t)levels.size());
    for (size_t i = 0; i < levels.size(); ++i) {
        Ref pair = new_list(2);
        PyList_SET_ITEM(pair.get(), 0, decimal_text(levels[i].price).release());
        PyList_SET_ITEM(pair.get(), 1, decimal_text(levels[i].quantity).release());
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, pair.release());
    }
    return list;
}

Ref depth_dict(const DepthSnapshot& s) {
    KEY(symbol); KEY(bids); KEY(asks); KEY(timestamp);
    Ref d = new_dict();
    put(d.get(), k_symbol, str(s.symbol.text()));
    put(d.get(), k_bids, depth_levels_to_list(s.bids));
    put(d.get(), k_asks, depth_levels_to_list(s.asks));
    put(d.get(), k_timestamp, str(kelvo_core::format_rfc3339(s.timestamp)));
    return d;
}

// The outer keys come from the map in its sorted key order. Each inner dict's 'currency' comes
// from the balance itself, not from that key.
Ref balance_dict(const std::map<std::string, AccountBalance>& balances) {
    KEY(currency); KEY(available); KEY(locked);
    Ref out = new_dict();
    for (const auto& [code, b] : balances) {
        Ref d = new_dict();
        put(d.get(), k_currency, str(b.currency));
        put(d.get(), k_available, decimal_text(b.available));
        put(d.get(), k_locked, decimal_text(b.locked));
        Ref key = str(code);
        put(out.get(), key.get(), std::move(d));
    }
    return out;
}

Ref positions_list(const std::vector<Position>& positions) {
    KEY(symbol); KEY(side); KEY(quantity); KEY(avg_entry_price); KEY(unrealized_pnl);
    Ref list = new_list();
    for (const Position& p : positions) {
        Ref d = new_dict();
        put(d.get(), k_symbol, str(p.symbol.text()));
        put(d.get(), k_side, str(debug_text(p.side)));
        put(d.get(), k_quantity, decimal_text(p.quantity));
        put(d.get(), k_avg_entry_price, decimal_text(p.avg_entry_price));
        put(d.get(), k_unrealized_pnl, decimal_text(p.unrealized_pnl));
        append(list.get(), std::move(d));
    }
    return list;
}

Ref account_dict(const AccountInfo& a) {
    KEY(total_balance); KEY(available_balance); KEY(unrealized_pnl); KEY(margin_used); KEY(initial_margin);
    KEY(maintenance_margin); KEY(position_mode); KEY(as_of_ms);
    Ref d = new_dict();
    put(d.get(), k_total_balance, decimal_text(a.total_balance));
    put(d.get(), k_available_balance, decimal_text(a.available_balance));
    put(d.get(), k_unrealized_pnl, decimal_text(a.unrealized_pnl));
    put(d.get(), k_margin_used, decimal_text(a.margin_used));
    put(d.get(), k_initial_margin, decimal_text(a.initial_margin));
    put(d.get(), k_maintenance_margin, decimal_text(a.maintenance_margin));
    put(d.get(), k_position_mode, str(debug_text(a.position_mode)));
    put(d.get(), k_as_of_ms, i64(a.as_of_ms));
    return d;
}

Ref funding_dict(const FundingRate& f) {
    KEY(symbol); KEY(rate); KEY(next_funding_ms); KEY(mark_price); KEY(index_price);
    Ref d = new_dict();
    put(d.get(), k_symbol, str(f.symbol));
    put(d.get(), k_rate, decimal_text(f.rate));
    put(d.get(), k_next_funding_ms, i64(f.next_funding_ms));
    put(d.get(), k_mark_price, decimal_text(f.mark_price));
    put(d.get(), k_index_price, decimal_text(f.index_price));
    return d;
}

Ref open_interest_dict(const OpenInterest& o) {
    KEY(symbol); KEY(contracts); KEY(notional); KEY(timestamp_ms);
    Ref d = new_dict();
    put(d.get(), k_symbol, str(o.symbol));
    put(d.get(), k_contracts, u64(o.contracts));
    put(d.get(), k_notional, decimal_text(o.notional));
    put(d.get(), k_timestamp_ms, i64(o.timestamp_ms));
    return d;
}

Ref long_short_dict(const LongShortRatio& r) {
    KEY(symbol); KEY(long_ratio); KEY(short_ratio); KEY(long_short_ratio); KEY(timestamp_ms);
    Ref d = new_dict();
    put(d.get(), k_symbol, str(r.symbol));
    put(d.get(), k_long_ratio, f64(r.long_ratio));
    put(d.get(), k_short_ratio, f64(r.short_ratio));
    put(d.get(), k_long_short_ratio, f64(r.long_short_ratio));
    put(d.get(), k_timestamp_ms, i64(r.timestamp_ms));
    return d;
}

Ref brackets_list(const std::vector<LeverageBracket>& brackets) {
    KEY(bracket); KEY(min_leverage); KEY(max_leverage); KEY(max_notional); KEY(maint_margin_ratio);
    Ref list = new_list();
    for (const LeverageBracket& b : brackets) {
        Ref d = new_dict();
        put(d.get(), k_bracket, u64(b.bracket));
        put(d.get(), k_min_leverage, u64(b.min_leverage));
        put(d.get(), k_max_leverage, u64(b.max_leverage));
        put(d.get(), k_max_notional, decimal_text(b.max_notional));
        put(d.get(), k_maint_margin_ratio, decimal_text(b.maint_margin_ratio));
        append(list.get(), std::move(d));
    }
    return list;
}

// The value is read as a 64-bit integer and must fit 0..255, so 300 or -1 raises an out-of-range
// error.
uint8_t leverage_arg(const Args& a, size_t i) {
    int64_t v = arg<int64_t>(a, i);
    if (v < 0 || v > 255) raise_out_of_range();
    return (uint8_t)v;
}

// The text is matched in any case, so "CROSS" gives MarginType::Cross. Other text raises
// ValueError showing the lowered form.
MarginType margin_type_arg(const Args& a, size_t i) {
    Str text = arg<Str>(a, i);
    std::string low = lowered(text.obj);
    if (low == "isolated") return MarginType::Isolated;
    if (low == "cross") return MarginType::Cross;
    raise_value_error("invalid margin type: " + low + " (expected 'isolated' or 'cross')");
}

}  // namespace kelvo_exchange::python
