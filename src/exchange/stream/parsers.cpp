// Both market-data parsers are written once, over a small node interface with two readers: simdjson's DOM (the hot
// path: fully validating, and fast enough for a million frames a second; see bench/native/bench_exchange_stream.cpp)
// and nlohmann (frames whose numbers simdjson cannot hold).
#include "exchange/stream/parsers.hpp"

#include "core/json/record_reader.hpp"

#include <simdjson.h>

#include <array>
#include <cctype>
#include <new>
#include <type_traits>
#include <optional>
#include <string>

namespace kelvo_exchange {

namespace {

using kelvo_core::parse_decimal_plain;

// ---- node readers ---------------------------------------------------------------------------------------------

struct SjNode {
    // A simdjson DOM element handle that points into the thread's parser. It is valid only until
    // that parser reads the next frame.
    simdjson::dom::element e;

    bool is_object() const { return e.type() == simdjson::dom::element_type::OBJECT; }
    bool is_array() const { return e.type() == simdjson::dom::element_type::ARRAY; }
    // A non-object and a missing key both give nothing, and callers treat them the same way.
    std::optional<SjNode> get(std::string_view key) const {
        if (!is_object()) return std::nullopt;
        simdjson::dom::element out;
        if (simdjson::dom::object(e).at_key(key).get(out) != simdjson::SUCCESS) return std::nullopt;
        return SjNode{out};
    }
    bool has(std::string_view key) const { return get(key).has_value(); }
    // A view into the parsed document; a non-string gives nothing.
    std::optional<std::string_view> str() const {
        std::string_view s;
        if (e.get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
        return s;
    }
    bool is_true() const {
        bool b = false;
        return e.get_bool().get(b) == simdjson::SUCCESS && b;
    }
    template <class F>
    void each(F&& f) const {
        if (!is_array()) return;
        // Each element is wrapped as it is visited, in array order.
        for (simdjson::dom::element x : simdjson::dom::array(e)) f(SjNode{x});
    }
    std::optional<SjNode> first() const {
        if (!is_array()) return std::nullopt;
        // Returns at the first element; the loop only runs to its end for an empty array.
        for (simdjson::dom::element x : simdjson::dom::array(e)) return SjNode{x};
        return std::nullopt;
    }
    // Capped at 64, so a huge array does not reserve a huge vector up front.
    size_t size_hint() const { return is_array() ? std::min<size_t>(simdjson::dom::array(e).size(), 64) : 0; }
    template <class F>
    void each_field(F&& f) const {
        if (!is_object()) return;
        // Fields come in document order with duplicates kept, which gives Letters and Named their
        // first-wins rule on this reader.
        for (simdjson::dom::key_value_pair kv : simdjson::dom::object(e)) f(kv.key, SjNode{kv.value});
    }
};

template <class J>
struct NlNode {
    // Points into a document that the caller must keep alive for as long as the node is used.
    const J* j;

    bool is_object() const { return j->is_object(); }
    bool is_array() const { return j->is_array(); }
    std::optional<NlNode> get(std::string_view key) const {
        if (!j->is_object()) return std::nullopt;
        auto it = j->find(key);
        if (it == j->end()) return std::nullopt;
        return NlNode{&*it};
    }
    bool has(std::string_view key) const { return get(key).has_value(); }
    std::optional<std::string_view> str() const {
        if (!j->is_string()) return std::nullopt;
        // Views the stored string, valid while the document lives.
        return std::string_view(j->template get_ref<const std::string&>());
    }
    bool is_true() const { return j->is_boolean() && j->template get<bool>(); }
    template <class F>
    void each(F&& f) const {
        if (!j->is_array()) return;
        for (const auto& x : *j) f(NlNode{&x});
    }
    std::optional<NlNode> first() const {
        if (!j->is_array() || j->empty()) return std::nullopt;
        return NlNode{&j->front()};
    }
    size_t size_hint() const { return j->is_array() ? std::min<size_t>(j->size(), 64) : 0; }
    template <class F>
    void each_field(F&& f) const {
        if (!j->is_object()) return;
        // nlohmann::json stores members sorted by key, so on this reader fields arrive in key
        // order.
        for (auto it = j->begin(); it != j->end(); ++it) f(std::string_view(it.key()), NlNode{&it.value()});
    }
};

// The one-letter members of an object (Binance events name their fields with single letters), gathered in one pass
// so that each read is a scan of a few bytes rather than of the object's keys. Other keys read the object itself.
// The first of repeated keys wins (reads scan from the front), as in the object's own lookup.
template <class N>
class Letters {
public:
    // Only one-letter keys are gathered, and only the first 48 of them. Any later one-letter key
    // reads as absent. A repeated letter fills two slots, and find returns the earlier one.
    explicit Letters(const N& object) : object_(object) {
        object.each_field([&](std::string_view key, const N& value) {
            if (key.size() != 1 || count_ == kCapacity) return;
            keys_[count_] = key[0];
            new (&values_[count_++].value) N(value);
        });
    }
    // Longer keys fall back to the object's own lookup. One-letter keys are only searched among
    // the gathered slots.
    std::optional<N> get(std::string_view key) const {
        if (key.size() != 1) return object_.get(key);
        int i = find(key[0]);
        if (i < 0) return std::nullopt;
        return values_[i].value;
    }
    bool has(std::string_view key) const { return get(key).has_value(); }

private:
    int find(char c) const {
        for (int i = 0; i < count_; ++i)
            if (keys_[i] == c) return i;
        return -1;
    }
    static constexpr int kCapacity = 48;
    // Slots are constructed only when filled (the nodes are plain handles, trivially destructible).
    union Slot {
        Slot() {}
        N value;
    };
    // No destructor ever runs for the slots, which holds up only because N's destructor does
    // nothing.
    static_assert(std::is_trivially_destructible_v<N>);
    // A reference, so a Letters must not outlive the node it was built from.
    const N& object_;
    int count_ = 0;
    char keys_[kCapacity];
    Slot values_[kCapacity];
};

// ---- field rules ----------------------------------------------------------------------------------------------

std::optional<Decimal> decimal_text(std::string_view s) {
    // Only text that parse_decimal_plain accepts gives a value; anything else gives nothing.
    auto p = parse_decimal_plain(s);
    if (!p) return std::nullopt;
    return *p.value;
}

// A missing key, a non-string value (a JSON number included) or unparsable text all give the
// default Decimal, so a bad field never fails the frame.
template <class N>
Decimal dec(const N& obj, std::string_view key) {
    auto v = obj.get(key);
    if (!v) return {};
    auto s = v->str();
    if (!s) return {};
    return decimal_text(*s).value_or(Decimal{});
}

// Empty for a missing or non-string value.
template <class N>
std::string text(const N& obj, std::string_view key) {
    auto v = obj.get(key);
    if (!v) return {};
    auto s = v->str();
    return s ? std::string(*s) : std::string();
}

// Only a JSON true counts; the string "true" or the number 1 read as false.
template <class N>
bool flag(const N& obj, std::string_view key) {
    auto v = obj.get(key);
    return v && v->is_true();
}

// The documented depth of the books: Binance's partial books and updates carry at most 20 levels a side, OKX's
// "books5" 5; levels a peer sends beyond that are not kept.
constexpr size_t kBinanceBookDepth = 20;
constexpr size_t kOkxBookDepth = 5;

// Each level must be an array whose first two elements are strings that parse as decimals. Extra
// elements are ignored, and any other item is skipped without ending the list. For
// [["1.5","2"],["x","3"],["2.0","1","0"]] the result is (1.5, 2), (2.0, 1). Once `keep` levels are
// accepted, the remaining items are not read.
template <class N>
std::vector<Level> levels(const std::optional<N>& value, size_t keep = SIZE_MAX) {
    std::vector<Level> out;
    if (!value || !value->is_array()) return out;
    out.reserve(std::min(value->size_hint(), keep));
    value->each([&](const N& item) {
        if (out.size() >= keep || !item.is_array()) return;
        std::optional<std::string_view> price, qty;
        int i = 0;
        item.each([&](const N& x) {
            if (i == 0) price = x.str();
            else if (i == 1) qty = x.str();
            ++i;
        });
        if (i < 2 || !price || !qty) return;
        auto p = decimal_text(*price);
        auto q = decimal_text(*qty);
        if (p && q) out.push_back(Level{*p, *q});
    });
    return out;
}

// A malformed id gives a default Uuid rather than an error.
Uuid uuid_or_nil(std::string_view s) {
    auto p = kelvo_core::parse_uuid(s);
    return p.ok ? p.value : Uuid{};
}

// ---- Binance ----------------------------------------------------------------------------------------------------

template <class N>
WsMessage binance_order_update(const Letters<N>& o, UtcTime now) {
    // Reads the one-letter fields of an execution report: "c" and "i" for the ids, "z" and "Z" for
    // fills, "X" for status and "r" for the reject reason.
    ws::OrderUpdate u;
    auto c = o.get("c");
    auto cs = c ? c->str() : std::nullopt;
    u.client_order_id = cs ? uuid_or_nil(*cs) : Uuid{};
    auto i = o.get("i");
    auto is = i ? i->str() : std::nullopt;
    u.exchange_order_id = is ? std::string(*is) : std::string();
    u.filled_qty = dec(o, "z");
    // The event carries the cumulative filled quantity "z" and quote quantity "Z": their ratio is the average
    // price per unit (0 while nothing is filled).
    if (!u.filled_qty.is_zero()) {
        // If checked_div yields nothing, avg_price keeps its default. For example, z "2" and Z
        // "50.5" give 25.25.
        if (auto avg = kelvo_core::checked_div(dec(o, "Z"), u.filled_qty)) u.avg_price = *avg;
    }
    u.timestamp = now;
    std::string x = text(o, "X");
    // Both spellings of cancelled map to the same status, and any unlisted X value becomes
    // pending.
    if (x == "NEW") u.status = OrderStatus::acknowledged();
    else if (x == "PARTIALLY_FILLED") u.status = OrderStatus::partially_filled(u.filled_qty, u.avg_price);
    else if (x == "FILLED") u.status = OrderStatus::filled(u.filled_qty, u.avg_price);
    else if (x == "CANCELED" || x == "CANCELLED") u.status = OrderStatus::cancelled(u.filled_qty);
    else if (x == "REJECTED") {
        auto r = o.get("r");
        auto rs = r ? r->str() : std::nullopt;
        u.status = OrderStatus::rejected(rs ? std::string(*rs) : std::string("rejected"));
    } else u.status = OrderStatus::pending();
    return u;
}

template <class N>
WsMessage binance_event(const Letters<N>& o, UtcTime now) {
    // An object without a string "e" is not an event and yields Other.
    auto e = o.get("e");
    auto es = e ? e->str() : std::nullopt;
    if (!es) return ws::Other{};
    std::string_view kind = *es;
    if (kind == "24hrTicker") {
        return Ticker{Symbol(text(o, "s")), dec(o, "b"), dec(o, "a"), dec(o, "c"), dec(o, "v"), now};
    }
    if (kind == "kline") {
        ws::Kline k;
        k.symbol = Symbol(text(o, "s"));
        if (auto inner_object = o.get("k")) {
            // A kline's fields sit in the nested "k" object, which is also read by letter. A
            // missing "k" leaves them at their defaults.
            Letters<N> inner(*inner_object);
            k.interval = text(inner, "i");
            k.closed = flag(inner, "x");
            k.open = dec(inner, "o");
            k.high = dec(inner, "h");
            k.low = dec(inner, "l");
            k.close = dec(inner, "c");
            k.volume = dec(inner, "v");
        }
        k.timestamp = now;
        return k;
    }
    if (kind == "trade" || kind == "aggTrade") {
        // Both trade kinds are read through the same letters: s, p, q and m.
        return ws::Trade{Symbol(text(o, "s")), dec(o, "p"), dec(o, "q"), flag(o, "m"), now};
    }
    if (kind == "depthUpdate") {
        return DepthSnapshot{Symbol(text(o, "s")), levels(o.get("b"), kBinanceBookDepth),
                             levels(o.get("a"), kBinanceBookDepth), now};
    }
    if (kind == "executionReport" || kind == "executionReportAlgo") return binance_order_update(o, now);
    return ws::Other{};
}

// The symbol is the stream name up to the first '@', upper-cased: "btcusdt@depth20@100ms" gives
// "BTCUSDT". Without an '@', the whole name is used.
std::string stream_symbol(std::string_view stream) {
    std::string out(stream.substr(0, stream.find('@')));
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');  // ASCII only, whatever the locale
    return out;
}

// The named members of one object, gathered in one pass (the first of repeated keys wins).
template <class N, size_t K>
struct Named {
    std::array<std::optional<N>, K> values;
    // Each key is compared with every name not yet found, so a later duplicate never replaces the
    // first.
    Named(const N& object, const std::array<std::string_view, K>& names) {
        object.each_field([&](std::string_view key, const N& value) {
            for (size_t i = 0; i < K; ++i) {
                const std::string_view& name = names[i];
                // Length and first byte first: most keys differ there.
                if (!values[i] && key.size() == name.size() && !key.empty() && key[0] == name[0] && key == name)
                    values[i] = value;
            }
        });
    }
};

template <class N>
WsMessage binance_message(const N& o) {
    if (!o.is_object()) return ws::Other{};
    // A "ping" or "result" member makes this a control frame, whatever else the frame holds.
    Named<N, 4> outer(o, {"ping", "result", "stream", "data"});
    if (outer.values[0] || outer.values[1]) return ws::Control{};
    UtcTime now = UtcTime::now();
    // Combined streams wrap each payload: {"stream": "<sym>@<kind>", "data": {...}}.
    const auto& stream = outer.values[2];
    const auto& data = outer.values[3];
    auto name = stream ? stream->str() : std::nullopt;
    // Only a string "stream" together with an object "data" takes the combined path. Any other
    // frame is read as a bare event below.
    if (name && data && data->is_object()) {
        Letters<N> event(*data);  // one pass over an event's many members
        if (event.has("e")) return binance_event(event, now);
        // A partial book ("<sym>@depth<N>[@100ms]") carries no event type and no symbol of its own.
        Named<N, 3> book(*data, {"lastUpdateId", "bids", "asks"});
        // Only lastUpdateId marks the payload as a book; a missing bids or asks array just gives
        // an empty side.
        if (book.values[0])
            return DepthSnapshot{Symbol(stream_symbol(*name)), levels(book.values[1], kBinanceBookDepth),
                                 levels(book.values[2], kBinanceBookDepth), now};
        return ws::Other{};
    }
    // An uncombined stream sends the event object itself.
    return binance_event(Letters<N>(o), now);
}

// ---- OKX --------------------------------------------------------------------------------------------------------

template <class N>
WsMessage okx_order_update(const N& entry, UtcTime now) {
    ws::OrderUpdate u;
    auto c = entry.get("clOrdId");
    auto cs = c ? c->str() : std::nullopt;
    u.client_order_id = uuid_or_nil(cs ? *cs : std::string_view("00000000-0000-0000-0000-000000000000"));
    auto o = entry.get("ordId");
    auto os = o ? o->str() : std::nullopt;
    u.exchange_order_id = os ? std::string(*os) : std::string();
    u.filled_qty = dec(entry, "accFillSz");
    // The average price is read directly rather than derived from totals.
    u.avg_price = dec(entry, "avgPx");
    u.timestamp = now;
    std::string state = text(entry, "state");
    // Only the four listed states are mapped; any other state text becomes pending.
    if (state == "live") u.status = OrderStatus::acknowledged();
    else if (state == "partially_filled") u.status = OrderStatus::partially_filled(u.filled_qty, u.avg_price);
    else if (state == "filled") u.status = OrderStatus::filled(u.filled_qty, u.avg_price);
    else if (state == "canceled") u.status = OrderStatus::cancelled(u.filled_qty);
    else u.status = OrderStatus::pending();
    return u;
}

template <class N>
WsMessage okx_message(const N& o) {
    if (o.is_object()) {
        auto ev = o.get("event");
        auto op = o.get("op");
        auto evs = ev ? ev->str() : std::nullopt;
        auto ops = op ? op->str() : std::nullopt;
        // A pong in JSON form, under either "event" or "op", is a control frame.
        if ((evs && *evs == "pong") || (ops && *ops == "pong")) return ws::Control{};
        // Event frames without "data" become Other; an event that carries data goes on to the
        // channel dispatch.
        if (ev && !o.has("data")) return ws::Other{};
    }
    // A missing "arg" leaves the channel empty, which matches no branch below and gives Other.
    std::string channel, inst;
    if (auto arg = o.get("arg")) {
        channel = text(*arg, "channel");
        inst = text(*arg, "instId");
    }
    auto data = o.get("data");
    // Only the first entry of the "data" array becomes a message; a missing or empty array gives
    // Other.
    std::optional<N> entry = data ? data->first() : std::nullopt;
    if (!entry) return ws::Other{};
    UtcTime now = UtcTime::now();
    if (channel == "tickers") {
        return Ticker{Symbol(std::move(inst)), dec(*entry, "bidPx"), dec(*entry, "askPx"), dec(*entry, "last"),
                      dec(*entry, "vol24h"), now};
    }
    if (channel == "books5") {
        return DepthSnapshot{Symbol(std::move(inst)), levels(entry->get("bids"), kOkxBookDepth),
                             levels(entry->get("asks"), kOkxBookDepth), now};
    }
    if (channel == "trades") {
        auto side = entry->get("side");
        auto ss = side ? side->str() : std::nullopt;
        // Any side other than the string "sell" is passed as false.
        return ws::Trade{Symbol(std::move(inst)), dec(*entry, "px"), dec(*entry, "sz"), ss && *ss == "sell", now};
    }
    if (channel == "orders") return okx_order_update(*entry, now);
    return ws::Other{};
}

// ---- reading a frame --------------------------------------------------------------------------------------------

constexpr size_t kMaxDepth = 1024;

// Whether brackets nest deeper than `kMaxDepth` (outside strings): such text is refused before the fallback reader.
bool too_deep(std::string_view s) { return kelvo_core::json::bracket_at_depth(s, kMaxDepth + 1).has_value(); }

template <class Fn>
Result<WsMessage> read_frame(std::string_view text, Fn&& fn) {
    // One parser per thread, reused for every frame, with its maximum capacity set to 1 MiB. A
    // longer frame fails with a capacity error, and since that is not a number error, it is
    // reported as a serialization error.
    thread_local simdjson::dom::parser parser(size_t{1} << 20);
    simdjson::dom::element doc;
    auto err = parser.parse(text.data(), text.size()).get(doc);
    if (err == simdjson::SUCCESS) return fn(SjNode{doc});
    // Only number errors get the second reader; any other simdjson error is final.
    if ((err == simdjson::NUMBER_ERROR || err == simdjson::NUMBER_OUT_OF_RANGE) &&
        !too_deep(text)) {
        // Parses without exceptions: malformed text gives a discarded value, and the simdjson
        // message is reported instead.
        auto j = nlohmann::json::parse(text, nullptr, false);
        // j must outlive the call to fn, since the node points into it.
        if (!j.is_discarded()) return fn(NlNode<nlohmann::json>{&j});
    }
    return ExchangeError::serialization(std::string(simdjson::error_message(err)));
}

}  // namespace

namespace binance {
Result<WsMessage> parse_ws_message(std::string_view text) {
    return read_frame(text, [](const auto& node) { return binance_message(node); });
}
}  // namespace binance

namespace okx {
Result<WsMessage> parse_ws_message(std::string_view text) {
    // OKX answers the "ping" text with the plain text "pong".
    if (text == "pong") return WsMessage(ws::Control{});
    return read_frame(text, [](const auto& node) { return okx_message(node); });
}

// Reads every level, with no depth cap, from an already parsed value; a null pointer gives an
// empty list.
std::vector<Level> parse_okx_levels(const Json* value) {
    if (!value) return {};
    return levels(std::optional<NlNode<Json>>(NlNode<Json>{value}));
}
}  // namespace okx

namespace adapters {

// Each field is read by the first key of its pair, then the second: instId or symbol, pos or
// positionAmt, avgPx or entryPrice, upl or unRealizedProfit. An entry lacking a symbol, a readable
// quantity or a readable price is skipped, and so is one with zero quantity.
std::vector<Position> parse_positions_from_json(const std::vector<Json>& items) {
    std::vector<Position> out;
    auto str = [](const Json& o, const char* key) -> const std::string* {
        auto it = o.find(key);
        // Only string values count, so a numeric field reads as missing.
        if (it == o.end() || !it->is_string()) return nullptr;
        return &it->get_ref<const std::string&>();
    };
    auto first = [&](const Json& o, const char* a, const char* b) {
        const std::string* v = str(o, a);
        return v ? v : str(o, b);
    };
    for (const Json& item : items) {
        if (!item.is_object()) continue;
        const std::string* sym = first(item, "instId", "symbol");
        if (!sym) continue;
        const std::string* qty_text = first(item, "pos", "positionAmt");
        if (!qty_text) continue;
        auto qty = decimal_text(*qty_text);
        if (!qty || qty->is_zero()) continue;
        const std::string* pos_side = str(item, "posSide");
        Side side;
        // posSide "long" or "short" decides the side. Otherwise the sign of the quantity does:
        // "-0.5" gives Sell with quantity 0.5.
        if (pos_side && *pos_side == "long") side = Side::Buy;
        else if (pos_side && *pos_side == "short") side = Side::Sell;
        else side = qty->negative() ? Side::Sell : Side::Buy;
        const std::string* px_text = first(item, "avgPx", "entryPrice");
        if (!px_text) continue;
        auto px = decimal_text(*px_text);
        if (!px) continue;
        const std::string* upl_text = first(item, "upl", "unRealizedProfit");
        // An unreadable unrealized profit does not drop the position; it falls back to the default
        // Decimal.
        Decimal upl = upl_text ? decimal_text(*upl_text).value_or(Decimal{}) : Decimal{};
        out.push_back(Position{Symbol(*sym), side, qty->abs(), *px, upl});
    }
    return out;
}

}  // namespace adapters

}  // namespace kelvo_exchange
