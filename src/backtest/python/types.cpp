#include "backtest/python/types.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kelvo_backtest::python {

using kelvo_bind::check;
using kelvo_bind::PyErrorSet;
using kelvo_bind::Ref;
using kelvo_bind::watched;
using kelvo_core::Instrument;
using kelvo_core::Order;
using kelvo_core::Side;
using kelvo_core::TimeInForce;
using kelvo_bind::match_keyword;

namespace {

// Interned keys: their hashes are cached, and dict lookups with them mostly end at a pointer comparison.
struct Keys {
    PyObject* id = interned("id");
    PyObject* instrument = interned("instrument");
    PyObject* side = interned("side");
    PyObject* type = interned("type");
    PyObject* quantity = interned("quantity");
    PyObject* tif = interned("tif");
    PyObject* price = interned("price");
    PyObject* kind = interned("kind");
    PyObject* base = interned("base");
    PyObject* quote = interned("quote");
    PyObject* settle = interned("settle");
    PyObject* contract_size = interned("contract_size");
    PyObject* fill_id = interned("fill_id");
    PyObject* taker_order_id = interned("taker_order_id");
    PyObject* maker_order_id = interned("maker_order_id");
    PyObject* taker_side = interned("taker_side");
    PyObject* timestamp_ns = interned("timestamp_ns");
    PyObject* fills = interned("fills");
    PyObject* is_filled = interned("is_filled");
    PyObject* is_partially_filled = interned("is_partially_filled");
    PyObject* remaining_quantity = interned("remaining_quantity");
    PyObject* order_count = interned("order_count");
    PyObject* buy_text = interned("BUY");
    PyObject* sell_text = interned("SELL");
    // Keyword values as literals in Python code carry them (interned): recognised by identity.
    PyObject* buy = interned("buy");
    PyObject* sell = interned("sell");
    PyObject* limit = interned("limit");
    PyObject* market = interned("market");
    PyObject* gtc = interned("gtc");
    PyObject* ioc = interned("ioc");
    PyObject* spot = interned("spot");
    PyObject* swap = interned("swap");
    // A fill dict's keys in their order.
    PyObject* const fill_keys[7] = {fill_id, taker_order_id, maker_order_id, price, quantity, taker_side, timestamp_ns};
};

// Created on first use, under the interpreter lock; read through a plain pointer afterwards (a guarded static would
// cost a guard test and a call on each of the many uses per answer).
const Keys* g_keys = nullptr;

[[gnu::noinline]] const Keys& keys_first_use() {
    static const Keys k;
    g_keys = &k;
    return k;
}

inline const Keys& keys() {
    if (g_keys) [[likely]]
        return *g_keys;
    return keys_first_use();
}

Ref text_object(std::string_view utf8_text) {
    return check(PyUnicode_DecodeUTF8(utf8_text.data(), (Py_ssize_t)utf8_text.size(), "surrogateescape"));
}

}  // namespace

Side parse_side(PyObject* text) {
    switch (match_keyword(text, {"buy", "sell"})) {
        case 0: return Side::Buy;
        case 1: return Side::Sell;
        default: kelvo_bind::raise_value_error("invalid parse_side: " + std::string(kelvo_bind::utf8(text)));
    }
}

Side parse_side(std::string_view utf8_text) { return parse_side(text_object(utf8_text).get()); }

TimeInForce parse_tif(PyObject* text) {
    switch (match_keyword(text, {"gtc", "ioc", "fok", "gfd", "fak"})) {
        case 0: return TimeInForce::GTC;
        case 1: return TimeInForce::IOC;
        case 2: return TimeInForce::FOK;
        case 3: return TimeInForce::GFD;
        case 4: return TimeInForce::FAK;
        default: kelvo_bind::raise_value_error("invalid parse_tif: " + std::string(kelvo_bind::utf8(text)));
    }
}

TimeInForce parse_tif(std::string_view utf8_text) { return parse_tif(text_object(utf8_text).get()); }

Instrument parse_instrument(PyObject* dict) {
    const Keys& k = keys();
    const kelvo_bind::Record r(dict);
    const kelvo_bind::Text kind = r.text(k.kind);
    const int which = match_keyword(kind.obj.get(), {"spot", "swap"});
    if (which < 0)
        kelvo_bind::raise_value_error("invalid instrument kind: " + lowered(kind.obj.get()) +
                                      " (expected 'spot' / 'swap')");
    std::string base(r.text(k.base).text);
    std::string quote(r.text(k.quote).text);
    if (which == 0) return Instrument::spot(kelvo_core::Symbol(std::move(base)), kelvo_core::Symbol(std::move(quote)));
    const kelvo_bind::Text settle = r.text(k.settle);
    const double contract_size = r.field<double>(k.contract_size);
    kelvo_core::SwapSettle settle_kind;
    switch (match_keyword(settle.obj.get(), {"usd_margin", "coin_margin"})) {
        case 0: settle_kind = kelvo_core::SwapSettle::UsdMargin; break;
        case 1: settle_kind = kelvo_core::SwapSettle::CoinMargin; break;
        default:
            kelvo_bind::raise_value_error("invalid settle: " + lowered(settle.obj.get()) +
                                          " (expected 'usd_margin' / 'coin_margin')");
    }
    return Instrument::swap(kelvo_core::Symbol(std::move(base)), kelvo_core::Symbol(std::move(quote)), settle_kind,
                          contract_size);
}

Order dict_to_order(PyObject* dict) {
    PlainOrder p;
    if (read_plain_order(dict, p)) {
        Instrument instrument;
        if (read_plain_instrument(p.instrument, instrument)) {
            const kelvo_core::OrderType type =
                p.market ? kelvo_core::OrderType::market() : kelvo_core::OrderType::limit(kelvo_core::Price{p.price});
            return Order::for_instrument(p.id, std::move(instrument), p.side, type, p.quantity, p.tif);
        }
    }
    const Keys& k = keys();
    const kelvo_bind::Record r(dict);
    const uint64_t id = r.field<uint64_t>(k.id);
    const Ref inst = r.item(k.instrument);
    if (!PyDict_Check(inst.get())) kelvo_bind::raise_value_error("field 'instrument' must be a dict");
    Instrument instrument = parse_instrument(inst.get());
    const Side side = parse_side(r.text(k.side).obj.get());
    const kelvo_bind::Text type = r.text(k.type);
    double quantity = r.field<double>(k.quantity);
    if (!std::isfinite(quantity)) quantity = 0.0;
    const TimeInForce tif = parse_tif(r.text(k.tif).obj.get());
    kelvo_core::OrderType order_type;
    switch (match_keyword(type.obj.get(), {"market", "limit"})) {
        case 0: order_type = kelvo_core::OrderType::market(); break;
        case 1: {
            double price = r.field<double>(k.price);
            if (!(price >= 0.0) || std::isinf(price)) price = 0.0;  // negative, infinite or NaN; 0 and -0 stay
            order_type = kelvo_core::OrderType::limit(kelvo_core::Price{price});
            break;
        }
        default:
            kelvo_bind::raise_value_error("unsupported order type: " + lowered(type.obj.get()) +
                                          " (only 'market' / 'limit')");
    }
    return Order::for_instrument(id, std::move(instrument), side, order_type, quantity, tif);
}

// ---- the quick read ----

namespace {

// The dicts the quick read takes: small (one pass over a few entries beats as many lookups) and keyed by str only
// (so that a key object identical to ours is the one entry equal to it).
constexpr Py_ssize_t kPlainMaxEntries = 16;

// ---- the entry table of a dict ----
// CPython 3.11 to 3.13 keep a dict whose keys are all exact str in one table of (key, value) entries in insertion
// order (a removed entry has no value). Reading that table directly takes a few instructions per entry where the
// iteration call takes dozens; writing a value into a dict this file has just copied (seen by no one else yet)
// skips the lookup a replacement makes. The layout is the interpreter's own and is not part of its API: it is
// used only on those versions with the interpreter lock (3.14 has not been checked; a build without the lock
// shares tables between threads), and only after a check at first use shows that dicts made there look as
// expected; otherwise, and for any dict not in that form, the calls of the API do the same work.
// (bench/l1_submit.py: on 3.12 and 3.13 the API calls alone cost about twice the time per submission.)
struct EntryTable {
    PyObject** first = nullptr;  // key, value, key, value, ...
    Py_ssize_t count = 0;
    PyObject* key(Py_ssize_t i) const { return first[2 * i]; }
    PyObject* value(Py_ssize_t i) const { return first[2 * i + 1]; }
    PyObject*& value_slot(Py_ssize_t i) const { return first[2 * i + 1]; }
};

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED)
#define KELVO_DICT_LAYOUT 1
struct KeysLayout311 {  // struct _dictkeysobject of CPython 3.11 (3.12 and 3.13 alike)
    Py_ssize_t dk_refcnt;
    uint8_t dk_log2_size;
    uint8_t dk_log2_index_bytes;
    uint8_t dk_kind;  // 1: every key an exact str (entries of key and value only)
    uint32_t dk_version;
    Py_ssize_t dk_usable;
    Py_ssize_t dk_nentries;
    char dk_indices[];  // 1 << dk_log2_index_bytes bytes, then the entries
};

bool raw_table(PyObject* dict, EntryTable& out) {
    auto* d = reinterpret_cast<PyDictObject*>(dict);
    if (d->ma_values) return false;  // a split table (an instance's attributes)
    auto* k = reinterpret_cast<KeysLayout311*>(d->ma_keys);
    if (k->dk_kind != 1) return false;
    out.first = reinterpret_cast<PyObject**>(k->dk_indices + (size_t{1} << k->dk_log2_index_bytes));
    out.count = k->dk_nentries;
    return true;
}

// Whether dicts made here have the layout above: entries in insertion order, a removed one without its value, and
// copies of a small dict alike.
bool layout_checked() {
    PyObject* a = interned("kelvo_layout_a");
    PyObject* b = interned("kelvo_layout_b");
    PyObject* c = interned("kelvo_layout_c");
    Ref one = check(PyLong_FromLong(1)), two = check(PyLong_FromLong(2)), three = check(PyLong_FromLong(3));
    Ref d = check(PyDict_New());
    bool ok = PyDict_SetItem(d.get(), a, one.get()) == 0 && PyDict_SetItem(d.get(), b, two.get()) == 0 &&
              PyDict_SetItem(d.get(), c, three.get()) == 0 && PyDict_DelItem(d.get(), b) == 0;
    Ref copy = Ref::steal(ok ? PyDict_Copy(d.get()) : nullptr);
    EntryTable t, tc;
    ok = ok && copy && raw_table(d.get(), t) && t.count == 3 && t.key(0) == a && t.value(0) == one.get() &&
         t.value(1) == nullptr && t.key(2) == c && t.value(2) == three.get();
    if (ok && raw_table(copy.get(), tc)) {  // a copy may compact the table: its live entries keep their order
        PyObject* seen[2] = {};
        int n = 0;
        for (Py_ssize_t i = 0; i < tc.count && n < 2; ++i)
            if (tc.value(i)) seen[n++] = tc.key(i);
        ok = n == 2 && seen[0] == a && seen[1] == c;
    }
    kelvo_bind::drop_error();
    kelvo_bind::release(a);
    kelvo_bind::release(b);
    kelvo_bind::release(c);
    return ok;
}
#else
bool raw_table(PyObject*, EntryTable&) { return false; }
bool layout_checked() { return false; }
#endif

// The entry table of `dict`, when the layout check passed and the dict has one.
// (The checks' outcomes are plain flags read under the interpreter lock, -1 until known: a guarded static would cost
// a guard test and a stack frame on every call.)
int g_layout_usable = -1;

[[gnu::noinline]] bool entry_table_first_use(PyObject* dict, EntryTable& out) {
    if (g_layout_usable < 0) g_layout_usable = layout_checked();
    return g_layout_usable == 1 && raw_table(dict, out);
}

inline bool entry_table(PyObject* dict, EntryTable& out) {
    if (g_layout_usable == 1) [[likely]]
        return raw_table(dict, out);
    return entry_table_first_use(dict, out);
}

}  // namespace

bool scan_keys(PyObject* dict, PyObject* const* keys, PyObject** values, size_t n) {
    if (PyDict_GET_SIZE(dict) > kPlainMaxEntries) return false;
    EntryTable t;
    if (entry_table(dict, t) && t.count <= 4 * kPlainMaxEntries) {  // every key an exact str
        for (Py_ssize_t e = 0; e < t.count; ++e) {
            PyObject* key = t.key(e);
            if (!t.value(e)) continue;
            if ((size_t)e < n && key == keys[e]) {  // keys written in the usual order
                values[e] = t.value(e);
                continue;
            }
            for (size_t i = 0; i < n; ++i)
                if (key == keys[i]) {
                    values[i] = t.value(e);
                    break;
                }
        }
        return true;
    }
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) return false;
        for (size_t i = 0; i < n; ++i)
            if (key == keys[i]) {
                values[i] = value;
                break;
            }
    }
    return true;
}

namespace {

template <size_t N>
bool scan(PyObject* dict, PyObject* const (&keys)[N], PyObject* (&values)[N]) {
    return scan_keys(dict, keys, values, N);
}

// An ASCII str matched against lower-case keywords (any letter case), as the general read matches it; -1 otherwise.
int plain_keyword(PyObject* v, std::initializer_list<std::string_view> keywords) {
    if (!v || !PyUnicode_CheckExact(v) || !PyUnicode_IS_COMPACT_ASCII(v)) return -1;
    return match_keyword(v, keywords);
}

// An int or float that converts to a double as the general read converts it.
bool plain_double(PyObject* v, double& out) {
    if (!v) return false;
    if (PyFloat_CheckExact(v)) {
        out = PyFloat_AS_DOUBLE(v);
        return true;
    }
    if (!PyLong_CheckExact(v)) return false;
    out = PyLong_AsDouble(v);
    if (out == -1.0 && PyErr_Occurred()) {
        kelvo_bind::drop_error();
        return false;
    }
    return true;
}

// An ASCII str's text (a symbol).
bool plain_text(PyObject* v, std::string_view& out) {
    if (!v || !PyUnicode_CheckExact(v) || !PyUnicode_IS_COMPACT_ASCII(v)) return false;
    out = std::string_view(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(v)), (size_t)PyUnicode_GET_LENGTH(v));
    return true;
}

}  // namespace

bool read_plain_order(PyObject* dict, PlainOrder& out) {
    const Keys& k = keys();
    enum { kId, kInstrument, kSide, kType, kQuantity, kTif, kPrice, kCount };
    PyObject* const names[kCount] = {k.id, k.instrument, k.side, k.type, k.quantity, k.tif, k.price};
    PyObject* v[kCount] = {};
    if (!scan(dict, names, v)) return false;

    if (!v[kId] || !PyLong_CheckExact(v[kId])) return false;
    const unsigned long long id = PyLong_AsUnsignedLongLong(v[kId]);
    if (id == (unsigned long long)-1 && PyErr_Occurred()) {
        kelvo_bind::drop_error();
        return false;
    }
    out.id = id;

    if (!v[kInstrument] || !PyDict_Check(v[kInstrument])) return false;
    out.instrument = v[kInstrument];

    PyObject* side = v[kSide];
    if (side == k.buy) {
        out.side = Side::Buy;
    } else if (side == k.sell) {
        out.side = Side::Sell;
    } else {
        const int which = plain_keyword(side, {"buy", "sell"});
        if (which < 0) return false;
        out.side = which == 0 ? Side::Buy : Side::Sell;
    }

    PyObject* type = v[kType];
    if (type == k.limit) {
        out.market = false;
    } else if (type == k.market) {
        out.market = true;
    } else {
        const int which = plain_keyword(type, {"market", "limit"});
        if (which < 0) return false;
        out.market = which == 0;
    }

    if (!plain_double(v[kQuantity], out.quantity)) return false;
    if (!std::isfinite(out.quantity)) out.quantity = 0.0;

    PyObject* tif = v[kTif];
    if (tif == k.gtc) {
        out.tif = TimeInForce::GTC;
    } else if (tif == k.ioc) {
        out.tif = TimeInForce::IOC;
    } else {
        static constexpr TimeInForce kTifs[] = {TimeInForce::GTC, TimeInForce::IOC, TimeInForce::FOK,
                                                TimeInForce::GFD, TimeInForce::FAK};
        const int which = plain_keyword(tif, {"gtc", "ioc", "fok", "gfd", "fak"});
        if (which < 0) return false;
        out.tif = kTifs[which];
    }

    out.price = 0.0;
    if (!out.market) {  // a market order's "price" is not read
        if (!plain_double(v[kPrice], out.price)) return false;
        if (!(out.price >= 0.0) || std::isinf(out.price)) out.price = 0.0;  // negative, infinite or NaN; 0 and -0 stay
    }
    return true;
}

bool read_plain_instrument(PyObject* dict, Instrument& out) {
    const Keys& k = keys();
    enum { kKind, kBase, kQuote, kSettle, kContractSize, kCount };
    PyObject* const names[kCount] = {k.kind, k.base, k.quote, k.settle, k.contract_size};
    PyObject* v[kCount] = {};
    if (!scan(dict, names, v)) return false;
    int kind = v[kKind] == k.spot ? 0 : v[kKind] == k.swap ? 1 : plain_keyword(v[kKind], {"spot", "swap"});
    std::string_view base, quote;
    if (kind < 0 || !plain_text(v[kBase], base) || !plain_text(v[kQuote], quote)) return false;
    if (kind == 0) {
        out = Instrument::spot(kelvo_core::Symbol(base), kelvo_core::Symbol(quote));
        return true;
    }
    double contract_size = 0.0;
    const int settle = plain_keyword(v[kSettle], {"usd_margin", "coin_margin"});
    if (settle < 0 || !plain_double(v[kContractSize], contract_size)) return false;
    out = Instrument::swap(kelvo_core::Symbol(base), kelvo_core::Symbol(quote),
                           settle == 0 ? kelvo_core::SwapSettle::UsdMargin : kelvo_core::SwapSettle::CoinMargin,
                           contract_size);
    return true;
}

// The stamp is the dict's version tag, which 3.11 to 3.13 keep and give a new value on every change (and every new
// dict); 3.12 declares it deprecated, 3.14 has none. Used only after a check at first use that it behaves so.
#ifdef KELVO_DICT_LAYOUT
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
inline uint64_t version_tag(PyObject* dict) { return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag; }
#pragma GCC diagnostic pop

bool stamps_checked() {
    Ref a = check(PyDict_New()), b = check(PyDict_New());
    const uint64_t a0 = version_tag(a.get()), b0 = version_tag(b.get());
    Ref key = check(PyUnicode_FromString("kelvo_stamp"));
    bool ok = PyDict_SetItem(a.get(), key.get(), Py_None) == 0;
    const uint64_t a1 = version_tag(a.get());
    ok = ok && PyDict_DelItem(a.get(), key.get()) == 0;
    const uint64_t a2 = version_tag(a.get());
    kelvo_bind::drop_error();
    return ok && a0 != 0 && b0 != 0 && a0 != b0 && a1 != a0 && a1 != b0 && a2 != a1 && a2 != a0;
}

int g_stamps_usable = -1;  // as g_layout_usable

[[gnu::noinline]] uint64_t dict_stamp_first_use(PyObject* dict) {
    if (g_stamps_usable < 0) g_stamps_usable = stamps_checked();
    return g_stamps_usable == 1 ? version_tag(dict) : 0;
}

}  // namespace
#endif

uint64_t dict_stamp(PyObject* dict) {
#ifdef KELVO_DICT_LAYOUT
    if (g_stamps_usable == 1) [[likely]]
        return version_tag(dict);
    return dict_stamp_first_use(dict);
#else
    (void)dict;
    return 0;
#endif
}

namespace {

// ---- stamps written directly ----
// The fill dicts of an answer filled again in place take the stamp that the answer dict has just got through the
// usual call. It is newer than every stamp any of them had (the interpreter's counter only grows), so whoever keeps
// what a dict held by its stamp sees each of them changed, as after a change through the API, for the price of a
// store instead of a call per dict. The stamp is then shared by the dicts of one answer; only a comparison of two
// dicts' stamps could tell, and stamps are only ever compared with earlier stamps of the same dict. The low bits of
// a stamp that 3.12 and 3.13 keep for the dict itself (its watchers) are never written: a dict with any of them set
// gets its stamp through the usual call, which also tells its watchers (a dict that became watched has another stamp
// than the one it was returned with, which already keeps it from serving again). Used after a check at first use: the counter
// steps by a power of two above those bits, and a stamp written directly leaves the counter alone.
// (bench/l1_submit.py, submit_market_take_ten_levels: a change through the API per fill dict was a quarter of the
// cost of each further fill.)
#ifdef KELVO_DICT_LAYOUT
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
inline void set_version_tag(PyObject* dict, uint64_t v) { reinterpret_cast<PyDictObject*>(dict)->ma_version_tag = v; }
#pragma GCC diagnostic pop

uint64_t g_stamp_own_bits = 0;  // the low bits a dict keeps for itself
int g_stamp_writes_usable = -1;  // as g_layout_usable

bool stamp_writes_checked() {
    if (g_stamps_usable < 0) g_stamps_usable = stamps_checked();
    if (g_stamps_usable != 1) return false;
    Ref d = check(PyDict_New());
    Ref key = check(PyUnicode_FromString("kelvo_stamp"));
    bool ok = PyDict_SetItem(d.get(), key.get(), Py_None) == 0;
    const uint64_t v1 = version_tag(d.get());
    ok = ok && PyDict_SetItem(d.get(), key.get(), Py_True) == 0;
    const uint64_t v2 = version_tag(d.get());
    const uint64_t step = v2 - v1;
    ok = ok && v2 > v1 && (step & (step - 1)) == 0 && (v1 & (step - 1)) == 0;
    if (ok) {
        set_version_tag(d.get(), v1);  // an older stamp, written directly
        ok = PyDict_SetItem(d.get(), key.get(), Py_False) == 0 && version_tag(d.get()) > v2 &&
             (version_tag(d.get()) & (step - 1)) == 0;
    }
    kelvo_bind::drop_error();
    if (ok) g_stamp_own_bits = step - 1;
    return ok;
}

// The stamp the fill dicts of an answer take from `answer` (just changed through the usual call); 0 when stamps
// cannot be written.
uint64_t fill_stamp_from(PyObject* answer) {
    if (g_stamp_writes_usable < 0) g_stamp_writes_usable = stamp_writes_checked();
    return g_stamp_writes_usable == 1 ? version_tag(answer) & ~g_stamp_own_bits : 0;
}

// Gives `dict` the stamp `fresh` (from fill_stamp_from); false, with nothing written, when it cannot take it.
inline bool write_stamp(PyObject* dict, uint64_t fresh) {
    if (fresh == 0 || (version_tag(dict) & g_stamp_own_bits) != 0) return false;
    set_version_tag(dict, fresh);
    return true;
}
#else
uint64_t fill_stamp_from(PyObject*) { return 0; }
inline bool write_stamp(PyObject*, uint64_t) { return false; }
#endif

}  // namespace

namespace {

void put(PyObject* d, PyObject* key, Ref value) { kelvo_bind::check_status(PyDict_SetItem(d, key, value.get())); }

}  // namespace

namespace {

// Answer dicts are copies of a template holding their keys in their order (a copy of a small dict clones its table
// in one step, where a new dict takes its entries one insertion at a time); the copy's values are then replaced.
// A template never leaves this file. Created on first use, under the interpreter lock, and kept for the process.
PyObject* new_template(std::initializer_list<std::pair<PyObject*, PyObject*>> entries) {
    Ref d = check(PyDict_New());  // filled key by key, as a dict display in Python code is
    for (const auto& [key, value] : entries) kelvo_bind::check_status(PyDict_SetItem(d.get(), key, value));
    return d.release();
}

// {"fill_id", "taker_order_id", "maker_order_id", "price", "quantity", "taker_side", "timestamp_ns"}, the taker
// side already in place.
PyObject* fill_template(Side side) {
    auto make = [](PyObject* side_text) {
        const Keys& k = keys();
        return new_template({{k.fill_id, Py_None}, {k.taker_order_id, Py_None}, {k.maker_order_id, Py_None},
                             {k.price, Py_None}, {k.quantity, Py_None}, {k.taker_side, side_text},
                             {k.timestamp_ns, Py_None}});
    };
    static PyObject* const buy = make(keys().buy_text);
    static PyObject* const sell = make(keys().sell_text);
    return side == Side::Buy ? buy : sell;
}

// {"fills", "is_filled", "is_partially_filled", "remaining_quantity"}, both flags False.
PyObject* result_template() {
    static PyObject* const t = [] {
        const Keys& k = keys();
        return new_template({{k.fills, Py_None}, {k.is_filled, Py_False}, {k.is_partially_filled, Py_False},
                             {k.remaining_quantity, Py_None}});
    }();
    return t;
}

// Puts `value` in entry `i` of `d`, a dict just copied from a template whose entry `i` is `key`, or by the usual
// call when the copy does not have that entry there. The dict is not yet seen by anyone else, so nothing can tell
// the two ways apart.
void put_at(PyObject* d, const EntryTable& t, Py_ssize_t i, PyObject* key, Ref value) {
    if (i < t.count && t.key(i) == key && t.value(i)) {
        PyObject* old = std::exchange(t.value_slot(i), value.release());
        kelvo_bind::release(old);
        return;
    }
    put(d, key, std::move(value));
}

// A copy of `source` (a template or a fill dict of this answer) and its entry table (empty when it has none).
Ref copy_of(PyObject* source, EntryTable& t) {
    Ref d = check(PyDict_Copy(source));
    if (!entry_table(d.get(), t)) t = EntryTable{};
    return d;
}

// The fill dicts of one answer. Consecutive fills of one taker repeat its id, side and time stamp and often a price
// or quantity: each fill after the first starts as a copy of the one before, and only the values that differ are
// replaced (equal in every bit: immutable values, so nothing can tell a shared int or float from a new one). A
// previous fill dict whose stamp moved (changed by whatever reached it meanwhile) is not copied.
struct FillValues {
    enum { kFillId, kTakerOrderId, kMakerOrderId, kPrice, kQuantity, kTakerSide, kTimestamp };
    Ref previous;
    uint64_t previous_stamp = 0;
    MatchFill last{};

    static bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

    Ref dict(const MatchFill& fill) {
        const Keys& k = keys();
        const bool first = !previous || previous_stamp == 0 || dict_stamp(previous.get()) != previous_stamp ||
                           last.taker_side != fill.taker_side;
        EntryTable t;
        Ref d = copy_of(first ? fill_template(fill.taker_side) : previous.get(), t);
        PyObject* o = d.get();
        put_at(o, t, kFillId, k.fill_id, kelvo_bind::u64(fill.fill_id));
        if (first || last.taker_order_id != fill.taker_order_id)
            put_at(o, t, kTakerOrderId, k.taker_order_id, kelvo_bind::u64(fill.taker_order_id));
        put_at(o, t, kMakerOrderId, k.maker_order_id, kelvo_bind::u64(fill.maker_order_id));
        if (first || !same(last.price.value, fill.price.value))
            put_at(o, t, kPrice, k.price, kelvo_bind::f64(fill.price.value));
        if (first || !same(last.quantity, fill.quantity))
            put_at(o, t, kQuantity, k.quantity, kelvo_bind::f64(fill.quantity));
        if (first || last.timestamp_ns != fill.timestamp_ns)
            put_at(o, t, kTimestamp, k.timestamp_ns, kelvo_bind::i64(fill.timestamp_ns));
        previous = d;
        previous_stamp = dict_stamp(o);
        last = fill;
        return d;
    }
};

}  // namespace

Ref match_fill_to_dict(const MatchFill& fill) { return FillValues{}.dict(fill); }

namespace {

// ---- value objects given their next value ----
// An int or float held by one value slot of a dict that only this file holds (a kept answer's, or a fill dict of it
// or of the pool) is out of everyone else's reach: giving it the next value in place cannot be told from putting a
// new object there, and saves an allocation and a release (on 3.13, where each reaches the thread's state, most of
// what a fill dict costs). A float's value is its one field, as the API's own macro reads it. An int's digits are
// rewritten only for a value with as many digits as it holds now (the object keeps its size), and only above the
// interpreter's shared small ints (a small value is always the one shared object). The layout of int objects is the
// interpreter's own: used on 3.11 to 3.13 only (where the dict table is), after a check at first use.
// (bench/l1_submit.py, submit_market_take_ten_levels: the figure that pays for these the most.)
#if defined(KELVO_DICT_LAYOUT) && PyLong_SHIFT == 30
#define KELVO_INT_LAYOUT 1
constexpr uint64_t kSharedIntMax = 256;  // 0 to 256: the shared small ints of 3.11 to 3.13

Py_ssize_t digits_for(uint64_t v) { return v >> 30 == 0 ? 1 : v >> 60 == 0 ? 2 : 3; }

#if PY_VERSION_HEX >= 0x030C0000
// Whether `o` (an exact int) is a positive int of `n` digits (not marked immortal).
bool has_digits(PyObject* o, Py_ssize_t n) {
    return reinterpret_cast<PyLongObject*>(o)->long_value.lv_tag == (uintptr_t)n << _PyLong_NON_SIZE_BITS;
}
digit* digits_of(PyObject* o) { return reinterpret_cast<PyLongObject*>(o)->long_value.ob_digit; }
#else
bool has_digits(PyObject* o, Py_ssize_t n) { return Py_SIZE(o) == n; }
digit* digits_of(PyObject* o) { return reinterpret_cast<PyLongObject*>(o)->ob_digit; }
#endif

// Gives `o` (an exact int no one else can reach) the value `v` when it has the digits for it.
inline bool rewrite_int(PyObject* o, uint64_t v) {
    const Py_ssize_t n = digits_for(v);
    if (!has_digits(o, n)) return false;
    digit* d = digits_of(o);
    for (Py_ssize_t i = 0; i < n; ++i, v >>= PyLong_SHIFT) d[i] = (digit)(v & PyLong_MASK);
    return true;
}

// Whether ints made here look as expected: rewritten, they read, hash and compare as new ints of the value; the
// shared small ints end at 256; a negative int is never taken for a positive one.
bool ints_checked() {
    static constexpr uint64_t kFrom[] = {1000, (uint64_t{1} << 30) + 5, (uint64_t{1} << 62) + 7};
    static constexpr uint64_t kTo[] = {(uint64_t{1} << 30) - 1, (uint64_t{1} << 60) - 3, ~uint64_t{0}};
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
        Ref a = check(PyLong_FromUnsignedLongLong(kFrom[i]));
        Ref b = check(PyLong_FromUnsignedLongLong(kFrom[i]));
        Ref want = check(PyLong_FromUnsignedLongLong(kTo[i]));
        ok = a.get() != b.get() && Py_REFCNT(a.get()) == 1 && rewrite_int(a.get(), kTo[i]) &&
             PyLong_AsUnsignedLongLong(a.get()) == kTo[i] && watched([&] {
                 return PyObject_Hash(a.get()) == PyObject_Hash(want.get()) &&
                        PyObject_RichCompareBool(a.get(), want.get(), Py_EQ) == 1;
             }) && !has_digits(a.get(), digits_for(kTo[i]) + 1);
    }
    Ref below = check(PyLong_FromLong(256)), below2 = check(PyLong_FromLong(256));
    Ref above = check(PyLong_FromLong(257)), above2 = check(PyLong_FromLong(257));
    Ref negative = check(PyLong_FromLong(-1000));
    ok = ok && below.get() == below2.get() && above.get() != above2.get() && !has_digits(negative.get(), 1);
    kelvo_bind::drop_error();
    return ok;
}

int g_ints_usable = -1;  // as g_layout_usable

[[gnu::noinline]] bool ints_first_use() {
    if (g_ints_usable < 0) g_ints_usable = ints_checked();
    return g_ints_usable == 1;
}

inline bool ints_usable() {
    if (g_ints_usable == 1) [[likely]]
        return true;
    return ints_first_use();
}
#endif

bool ints_rewritable() {
#ifdef KELVO_INT_LAYOUT
    return ints_usable();
#else
    return false;
#endif
}

// Puts `v` in `slot`, a value slot of a dict no one else holds: the int there given the value when only the slot
// holds it, else a new int (the shared one for a small value). The old value is an int, a float or a text: letting
// it go runs no Python code. `rewrite`: ints can be rewritten here (ints_rewritable(), asked once per answer).
// (Inline, with the allocation out of line: a few of these per fill dict.)
[[gnu::noinline]] void replace_u64(PyObject*& slot, uint64_t v) {
    kelvo_bind::release(std::exchange(slot, kelvo_bind::u64(v).release()));
}

[[gnu::always_inline]] inline void put_u64(PyObject*& slot, uint64_t v, bool rewrite) {
#ifdef KELVO_INT_LAYOUT
    PyObject* o = slot;
    if (rewrite && v > kSharedIntMax && Py_REFCNT(o) == 1 && PyLong_CheckExact(o) && rewrite_int(o, v)) return;
#else
    (void)rewrite;
#endif
    replace_u64(slot, v);
}

// The same for a float: one equal in every bit stays (immutable values: nothing tells a kept one from a new one).
[[gnu::noinline]] void replace_f64(PyObject*& slot, double v) {
    kelvo_bind::release(std::exchange(slot, kelvo_bind::f64(v).release()));
}

[[gnu::always_inline]] inline void put_f64(PyObject*& slot, double v) {
    PyObject* o = slot;
    if (PyFloat_CheckExact(o)) {
        if (FillValues::same(PyFloat_AS_DOUBLE(o), v)) return;
        if (Py_REFCNT(o) == 1) {
            reinterpret_cast<PyFloatObject*>(o)->ob_fval = v;
            return;
        }
    }
    replace_f64(slot, v);
}

// The same for an object that stays someone else's too (a text, a flag, an int the answer's fill dicts share).
inline void put_object(PyObject*& slot, PyObject* v) {
    if (slot == v) return;
    Py_INCREF(v);
    kelvo_bind::release(std::exchange(slot, v));
}

// A new stamp for `d` (a dict no one else holds, its table in `t`), as any change through the API gives, its values
// kept: the value of entry `i` (key `key`) is replaced through the usual call, then put back in place. `t` is read
// again (a replaced value leaves the table where it was, but nothing here relies on that).
void restamp(PyObject* d, PyObject* key, Py_ssize_t i, EntryTable& t) {
    PyObject* v = t.value(i);
    PyObject* other = v == Py_None ? Py_False : Py_None;  // the usual call gives no stamp for the same object
    Py_INCREF(v);
    if (PyDict_SetItem(d, key, other) < 0 || !entry_table(d, t) || i >= t.count || t.key(i) != key) {
        kelvo_bind::release(v);
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "answer dict changed its table");
        throw PyErrorSet{};
    }
    kelvo_bind::release(std::exchange(t.value_slot(i), v));
}

// The answer dict returned last, kept so that the next answer can be that same dict filled again once its caller
// has let it go: only this holds it then, and its stamp shows it is as it was returned, so nothing can tell the
// reused dict from a new one (a loop that drops each answer then makes and frees no dict per call). The same goes
// for its fill dicts, each with its own stamp. An answer or fill dict still held elsewhere, or changed, is left
// alone and a new one made. Whatever is filled again gets a new stamp, as any change gives.
struct SpareAnswer {
    PyObject* dict = nullptr;  // strong reference, or null
    uint64_t stamp = 0;
    std::vector<uint64_t> fill_stamps;  // of the fill dicts in its list, in order
};
SpareAnswer g_spare_answer;  // under the interpreter lock

enum { kFills, kIsFilled, kIsPartiallyFilled, kRemaining };

// The spare answer when it can be filled again (taken out of the slot either way: letting go of one that cannot
// may run Python code, so this comes before anything else).
Ref reusable_answer(EntryTable& t) {
    Ref d = Ref::steal(std::exchange(g_spare_answer.dict, nullptr));
    if (!d || Py_REFCNT(d.get()) != 1 || g_spare_answer.stamp == 0 || dict_stamp(d.get()) != g_spare_answer.stamp ||
        !entry_table(d.get(), t) || t.count != 4)
        return Ref{};
    const Keys& k = keys();
    if (t.key(kFills) != k.fills || t.key(kIsFilled) != k.is_filled ||
        t.key(kIsPartiallyFilled) != k.is_partially_filled || t.key(kRemaining) != k.remaining_quantity ||
        !t.value(0) || !t.value(1) || !t.value(2) || !t.value(3))
        return Ref{};
    return d;
}

void track(PyObject* o) {
    if (!PyObject_GC_IsTracked(o)) PyObject_GC_Track(o);
}

// Whether `f` is a fill dict this file returned, unchanged since (`stamp`), and held only by its list.
bool refillable_fill(PyObject* f, uint64_t stamp, EntryTable& t) {
    if (!PyDict_CheckExact(f) || Py_REFCNT(f) != 1 || stamp == 0 || dict_stamp(f) != stamp || !entry_table(f, t) ||
        t.count != 7)
        return false;
    PyObject* const* order = keys().fill_keys;
    for (int i = 0; i < 7; ++i)
        if (t.key(i) != order[i] || !t.value(i)) return false;
    return true;
}

// Fill dicts taken from answers let go (see SpareAnswer), each held only here and filled again for a later answer.
// They hold ints, floats and texts only, so the collector does not track them.
std::vector<PyObject*> g_fill_pool;  // strong references; under the interpreter lock
constexpr size_t kFillPoolMax = 64;

// Moves the fill dicts of a reusable fill list from position `from` on to the pool (as many as it takes) and cuts
// the list there. Runs no Python code (the rest are fill dicts of ints, floats and texts).
void pool_fills(PyObject* list, Py_ssize_t from = 0) {
    const Py_ssize_t n = PyList_GET_SIZE(list);
    for (Py_ssize_t i = from; i < n; ++i) {
        PyObject* f = std::exchange(PyList_GET_ITEM(list, i), nullptr);
        if (g_fill_pool.size() < kFillPoolMax)
            g_fill_pool.push_back(f);
        else
            kelvo_bind::release(f);
    }
    Py_SET_SIZE(list, from);
}

// The int objects that the fill dicts of one answer share: its taker's id and its time stamp (the same for every
// fill of an answer the engines make; a fill with other values gets objects of its own). An int that the dicts
// filled again hold and no one else does (`candidate`) serves again with the new value.
struct SharedInt {
    PyObject* candidate = nullptr;  // borrowed
    Ref obj;
    uint64_t v = 0;

    PyObject* get(uint64_t value, bool negative, bool rewrite) {
        if (obj && v == value) [[likely]]
            return obj.get();
        return make(value, negative, rewrite);
    }

    [[gnu::noinline]] PyObject* make(uint64_t value, bool negative, bool rewrite) {
        PyObject* c = std::exchange(candidate, nullptr);
#ifdef KELVO_INT_LAYOUT
        if (c && rewrite && !negative && value > kSharedIntMax && rewrite_int(c, value))
            obj = Ref::borrow(c);
        else
#endif
            obj = negative ? kelvo_bind::i64((int64_t)value) : kelvo_bind::u64(value);
        (void)c;
        (void)rewrite;
        v = value;
        return obj.get();
    }
};

struct SharedInts {
    SharedInt taker, stamp;
    bool rewrite = ints_rewritable();
};

// Fills `f` (a fill dict no one else holds, as refillable_fill checks it or from the pool) with `fill`; its stamp is
// `fresh` (see fill_stamp_from) when it can take that, else a new one through the usual call. Returns its stamp.
uint64_t refill(PyObject* f, const MatchFill& fill, SharedInts& shared, uint64_t fresh) {
    const Keys& k = keys();
    EntryTable t;
    entry_table(f, t);
    const bool stamped = write_stamp(f, fresh);
    if (!stamped) restamp(f, k.fill_id, FillValues::kFillId, t);
    const bool rewrite = shared.rewrite;
    put_u64(t.value_slot(FillValues::kFillId), fill.fill_id, rewrite);
    put_object(t.value_slot(FillValues::kTakerOrderId), shared.taker.get(fill.taker_order_id, false, rewrite));
    put_u64(t.value_slot(FillValues::kMakerOrderId), fill.maker_order_id, rewrite);
    put_f64(t.value_slot(FillValues::kPrice), fill.price.value);
    put_f64(t.value_slot(FillValues::kQuantity), fill.quantity);
    put_object(t.value_slot(FillValues::kTakerSide), fill.taker_side == Side::Buy ? k.buy_text : k.sell_text);
    put_object(t.value_slot(FillValues::kTimestamp),
               shared.stamp.get((uint64_t)fill.timestamp_ns, fill.timestamp_ns < 0, rewrite));
    return stamped ? fresh : dict_stamp(f);
}

// The dict of `fill`: a pooled one filled again, else a new one.
Ref fill_dict(const MatchFill& fill, SharedInts& shared, FillValues& fresh) {
    if (g_fill_pool.empty()) return fresh.dict(fill);
    Ref f = Ref::steal(g_fill_pool.back());
    g_fill_pool.pop_back();
    refill(f.get(), fill, shared, 0);
    return f;
}

void keep_answer(PyObject* d, PyObject* fills) {
    Ref previous = Ref::steal(g_spare_answer.dict);  // released last: freeing it may run Python code
    g_spare_answer.dict = Ref::borrow(d).release();
    g_spare_answer.stamp = dict_stamp(d);
    g_spare_answer.fill_stamps.clear();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(fills); ++i) {
        PyObject* f = PyList_GET_ITEM(fills, i);
        g_spare_answer.fill_stamps.push_back(PyDict_CheckExact(f) ? dict_stamp(f) : 0);
    }
}

// Whether the spare answer's fill list (`answer`'s first value) and every fill dict in it can be used again; with
// `shared`, also finds the taker and time stamp objects that the fill dicts alone hold. Runs no Python code.
bool reusable_fills(const EntryTable& answer, SharedInts* shared = nullptr) {
    PyObject* list = answer.value(kFills);
    if (!PyList_CheckExact(list) || Py_REFCNT(list) != 1) return false;
    const Py_ssize_t n = PyList_GET_SIZE(list);
    if ((size_t)n != g_spare_answer.fill_stamps.size()) return false;
    const uint64_t* stamps = g_spare_answer.fill_stamps.data();
    PyObject* taker = nullptr;
    PyObject* stamp = nullptr;
    Py_ssize_t takers = 0, stamps_held = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        EntryTable t;
        if (!refillable_fill(PyList_GET_ITEM(list, i), stamps[i], t)) return false;
        if (i == 0) {
            taker = t.value(FillValues::kTakerOrderId);
            stamp = t.value(FillValues::kTimestamp);
        }
        takers += t.value(FillValues::kTakerOrderId) == taker;
        stamps_held += t.value(FillValues::kTimestamp) == stamp;
    }
    if (!shared) return true;
    if (taker && PyLong_CheckExact(taker) && Py_REFCNT(taker) == takers) shared->taker.candidate = taker;
    if (stamp && PyLong_CheckExact(stamp) && Py_REFCNT(stamp) == stamps_held && stamp != taker)
        shared->stamp.candidate = stamp;
    return true;
}

// The quick way to an answer: the spare answer `d` (its table in `t`), its fill list and fill dicts and the pool
// make it without a container made (no collection can start) and without Python code run; every value is put in
// place. False, with nothing changed, when they cannot (the general way then takes over).
bool refill_answer(PyObject* d, EntryTable& t, const SubmitResult& result) {
    PyObject* list = t.value(kFills);
    const size_t m = result.fills.size();
    if (PyList_CheckExact(list) && m > g_fill_pool.size() + (size_t)PyList_GET_SIZE(list)) return false;
    SharedInts shared;
    if (!reusable_fills(t, &shared)) return false;
    const Py_ssize_t n = PyList_GET_SIZE(list);
    std::vector<uint64_t>& stamps = g_spare_answer.fill_stamps;

    const Keys& k = keys();
    restamp(d, k.remaining_quantity, kRemaining, t);  // first: the fill dicts take its new stamp
    const uint64_t fresh = fill_stamp_from(d);
    size_t i = 0;
    for (; i < m && (Py_ssize_t)i < n; ++i)
        stamps[i] = refill(PyList_GET_ITEM(list, (Py_ssize_t)i), result.fills[i], shared, fresh);
    if ((Py_ssize_t)m < n) {
        pool_fills(list, (Py_ssize_t)m);
        stamps.resize(m);
    }
    for (; i < m; ++i) {  // the rest from the pool
        Ref f = Ref::steal(g_fill_pool.back());
        g_fill_pool.pop_back();
        const uint64_t stamp = refill(f.get(), result.fills[i], shared, fresh);
        kelvo_bind::check_status(PyList_Append(list, f.get()));  // grows the item array at most: no collection
        stamps.push_back(stamp);
    }
    put_object(t.value_slot(kIsFilled), result.is_filled ? Py_True : Py_False);
    put_object(t.value_slot(kIsPartiallyFilled), result.is_partially_filled ? Py_True : Py_False);
    put_f64(t.value_slot(kRemaining), result.remaining_quantity);
    g_spare_answer.stamp = dict_stamp(d);
    g_spare_answer.dict = Ref::borrow(d).release();  // the slot was emptied when `d` was taken
    return true;
}

}  // namespace

Ref submit_result_to_dict(const SubmitResult& result) {
    const Keys& k = keys();
    EntryTable t;
    Ref d = reusable_answer(t);
    if (d && refill_answer(d.get(), t, result)) return d;

    // The general way makes dicts and a list: a collection that starts may run Python code, which cannot see the
    // spare answer (out of the collector's sight meanwhile, tracked again when it is returned); it is checked again
    // before it is filled all the same.
    if (d) {
        PyObject_GC_UnTrack(d.get());
        if (reusable_fills(t)) pool_fills(t.value(kFills));
    }
    // The fill dicts first, then their list: a collection that starts while dicts are made meets no list with empty
    // places.
    SharedInts shared;
    FillValues fresh;
    std::vector<Ref> dicts;
    dicts.reserve(result.fills.size());
    for (const MatchFill& fill : result.fills) dicts.push_back(fill_dict(fill, shared, fresh));
    Ref fills = kelvo_bind::new_list((Py_ssize_t)dicts.size());
    for (size_t i = 0; i < dicts.size(); ++i) PyList_SET_ITEM(fills.get(), (Py_ssize_t)i, dicts[i].release());
    Ref remaining = kelvo_bind::f64(result.remaining_quantity);

    if (d && Py_REFCNT(d.get()) == 1 && dict_stamp(d.get()) == g_spare_answer.stamp && entry_table(d.get(), t) &&
        t.count == 4 && t.key(kFills) == k.fills) {
        PyObject* o = d.get();
        // Its values go once it is filled again (a list the caller filled may hold objects with finalizers).
        Ref old_fills = Ref::steal(std::exchange(t.value_slot(kFills), Ref(fills).release()));
        Ref old_filled = Ref::steal(std::exchange(t.value_slot(kIsFilled), kelvo_bind::boolean(result.is_filled).release()));
        Ref old_partial = Ref::steal(
            std::exchange(t.value_slot(kIsPartiallyFilled), kelvo_bind::boolean(result.is_partially_filled).release()));
        // One change through the usual call gives the dict a new stamp (a new float is never the old value).
        put(o, k.remaining_quantity, std::move(remaining));
        track(o);
        keep_answer(o, fills.get());
        return d;
    }
    // Not expected (the spare answer was out of sight).
    Ref answer = copy_of(result_template(), t);
    PyObject* o = answer.get();
    put_at(o, t, kFills, k.fills, fills);
    track(o);  // it holds a list now, as the usual call would note
    if (result.is_filled) put_at(o, t, kIsFilled, k.is_filled, kelvo_bind::boolean(true));
    if (result.is_partially_filled) put_at(o, t, kIsPartiallyFilled, k.is_partially_filled, kelvo_bind::boolean(true));
    put_at(o, t, kRemaining, k.remaining_quantity, std::move(remaining));
    keep_answer(o, fills.get());
    return answer;
}

Ref levels_to_pylist(const std::vector<DepthLevel>& levels) {
    const Keys& k = keys();
    Ref list = kelvo_bind::new_list((Py_ssize_t)levels.size());
    for (size_t i = 0; i < levels.size(); ++i) {
        Ref d = kelvo_bind::new_dict();
        put(d.get(), k.price, kelvo_bind::f64(levels[i].price.value));
        put(d.get(), k.quantity, kelvo_bind::f64(levels[i].quantity));
        put(d.get(), k.order_count, kelvo_bind::u64(levels[i].order_count));
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, d.release());
    }
    return list;
}

}  // namespace kelvo_backtest::python
