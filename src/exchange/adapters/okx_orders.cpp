// OKX orders and account operations. Every request body comes from one JSON writer (sorted keys, compact), so an
// instrument id or any other value from outside stays one JSON string under the signature.
#include "exchange/adapters/okx.hpp"
#include "exchange/adapters/readers.hpp"

#include "core/json/float_writer.hpp"
#include "core/log/log.hpp"

#include <limits>

#include <algorithm>

namespace kelvo_exchange::okx {

using adapters::decimal_member;
using adapters::decimal_text;
using adapters::member;
using adapters::read_position_rows;

using kelvo_core::log::Level;
using kelvo_net::Task;

namespace {

// Log target used for this file's order and cancel events.
constexpr std::string_view kTarget = "kelvo_exchange::adapters::okx";

// The UUID's 32 hex digits: OKX client ids are at most 32 letters and digits.
std::string simple_form(const Uuid& id) {
    // Writes each byte as two lowercase hex digits, high nibble first. A byte 0xA5, for example,
    // becomes "a5", so 16 bytes yield exactly 32 characters.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (size_t i = 0; i < 16; ++i) {
        out[2 * i] = kHex[id.bytes[i] >> 4];
        out[2 * i + 1] = kHex[id.bytes[i] & 15];
    }
    return out;
}

// BTC-USDT is spot; BTC-USDT-SWAP and BTC-USD-240329 are derivatives.
bool spot_instrument(std::string_view inst_id) { return std::count(inst_id.begin(), inst_id.end(), '-') <= 1; }

// Returns null when "data" is missing, not an array or empty. The first row is returned without
// checking that it is an object.
const Json* first_row(const Json& doc) {
    const Json* data = member(doc, "data");
    if (!data || !data->is_array() || data->empty()) return nullptr;
    return &(*data)[0];
}

}  // namespace

// Keys are sorted before writing. Example: {{"sz","1"},{"instId","X"}} becomes
// {"instId":"X","sz":"1"}, and an empty list becomes {}. Duplicate keys are both written.
std::string write_body(std::vector<BodyMember> members) {
    std::sort(members.begin(), members.end(), [](const BodyMember& a, const BodyMember& b) { return a.first < b.first; });
    std::string out;
    out.reserve(160);
    out.push_back('{');
    for (const BodyMember& m : members) {
        // A size above 1 means something follows the opening brace, so every member except the
        // first is preceded by a comma.
        if (out.size() > 1) out.push_back(',');
        kelvo_core::json::append_string(out, m.first);
        out.push_back(':');
        kelvo_core::json::append_string(out, m.second);
    }
    out.push_back('}');
    return out;
}

Result<OrderRequest> build_order_request(const Order& order, std::string_view margin_mode) {
    // Stop orders are refused before anything is built or recorded.
    if (order.order_type == OrderType::StopLoss || order.order_type == OrderType::StopLimit)
        return ExchangeError::order_rejected(
            std::string(order.order_type == OrderType::StopLoss ? "StopLoss" : "StopLimit") +
            " orders are not supported (an order has no trigger price)");
    OrderRequest r;
    r.inst_id = order.symbol.text();
    r.client_id = simple_form(order.client_order_id);
    // A spot id sends tdMode "cash" whatever margin_mode is passed.
    bool spot = spot_instrument(r.inst_id);
    std::string size = order.quantity.to_string();
    // The string_views in m point into size, price and r's fields, so these strings must stay
    // alive until write_body has copied them.
    std::string price;
    std::vector<BodyMember> m;
    m.reserve(8);
    m.emplace_back("clOrdId", r.client_id);
    m.emplace_back("instId", r.inst_id);
    m.emplace_back("side", okx_wire(order.side));
    m.emplace_back("sz", size);
    m.emplace_back("tdMode", spot ? std::string_view("cash") : margin_mode);
    // A market order never carries px, even when the order has a price.
    if (order.order_type == OrderType::Market) {
        m.emplace_back("ordType", "market");
        if (spot) m.emplace_back("tgtCcy", "base_ccy");  // the size is in the base currency, as for other orders
    } else {
        // Non-market orders take their ordType from the time in force: Gtc gives "limit", Ioc
        // gives "ioc" and Fok gives "fok".
        switch (order.time_in_force) {
            case TimeInForce::Gtc: m.emplace_back("ordType", "limit"); break;
            case TimeInForce::Ioc: m.emplace_back("ordType", "ioc"); break;
            case TimeInForce::Fok: m.emplace_back("ordType", "fok"); break;
        }
        // Without a price no px member is written.
        if (order.price) {
            price = order.price->to_string();
            m.emplace_back("px", price);
        }
    }
    r.body = write_body(std::move(m));
    return r;
}

// Read under the lock. An instrument with no recorded mode reads as Cross.
std::string OkxAdapter::margin_mode(const std::string& inst_id) const {
    std::lock_guard lock(margin_modes_.mu);
    auto it = margin_modes_.value.find(inst_id);
    return std::string(okx_wire(it == margin_modes_.value.end() ? MarginType::Cross : it->second));
}

// The margin mode recorded for the symbol becomes tdMode for derivative orders. The order goes
// through path A, rest_post.
Task<Result<OrderId>> OkxAdapter::send_order(Order order) {
    // Nothing is built or recorded while disconnected.
    if (!state_->connected.load()) co_return ExchangeError::connection_failed("not connected");
    Result<OrderRequest> req = build_order_request(order, margin_mode(order.symbol.text()));
    if (!req) co_return req.error();
    // The UUID's own text form keys client_orders. It is not the 32-digit client id sent as
    // clOrdId.
    std::string id_text = order.client_order_id.to_string();
    // Made before sending and kept whatever happens: a failed send (a 5xx or a lost reply) may still have
    // placed the order, and only this entry lets it be cancelled.
    remember_client_order(state_->client_orders, id_text, ClientOrder{req.value().inst_id, req.value().client_id});
    JsonResult reply = co_await rest_post("/api/v5/trade/order", std::move(req.value().body));
    if (!reply) co_return reply.error();
    // A reply that passed the code check still needs a first row with a string ordId; otherwise
    // the result is a parse error, and the recorded entry is kept.
    const Json* row = first_row(reply.value());
    if (!row) co_return ExchangeError::parse_error("missing order data");
    const Json* ord_id = member(*row, "ordId");
    if (!ord_id || !ord_id->is_string()) co_return ExchangeError::parse_error("missing ordId");
    kelvo_core::log::event(Level::Info, kTarget,
                           "Order sent: client_id=" + id_text + ", ord_id=" + ord_id->get<std::string>());
    // Returns the order's own id. The exchange's ordId is only logged.
    co_return order.id();
}

// Needs the entry stored by send_order, because the cancel body sends the instId and clOrdId
// recorded there. Without that entry the result is order_not_found and no request is made.
Task<Status> OkxAdapter::cancel_order(OrderId id) {
    if (!state_->connected.load()) co_return ExchangeError::connection_failed("not connected");
    std::string id_text = id.to_string();
    std::optional<ClientOrder> entry = find_client_order(state_->client_orders, id_text);
    if (!entry) {
        kelvo_core::log::event(Level::Warn, kTarget,
                               "cancel_order: no instId mapping for clOrdId=" + id_text +
                                   ", OKX API requires instId; consider providing it via order meta");
        co_return ExchangeError::order_not_found(id_text);
    }
    std::string text = write_body({{"clOrdId", entry->client_id}, {"instId", entry->symbol}});
    JsonResult reply = co_await rest_post("/api/v5/trade/cancel-order", std::move(text));
    if (!reply) co_return reply.error();
    // The entry is dropped only after a successful reply, so a failed cancel can be tried again
    // with the same id.
    forget_client_order(state_->client_orders, id_text);
    kelvo_core::log::event(Level::Info, kTarget, "Order cancelled: " + id_text);
    co_return Unit{};
}

// Reads the "details" of the first data row through path A. A missing row or details list is a
// parse error.
Task<Result<std::map<std::string, AccountBalance>>> OkxAdapter::get_balance() {
    JsonResult reply = co_await rest_get("/api/v5/account/balance");
    if (!reply) co_return reply.error();
    const Json* row = first_row(reply.value());
    const Json* details = row ? member(*row, "details") : nullptr;
    if (!details || !details->is_array()) co_return ExchangeError::parse_error("missing balance details");
    std::map<std::string, AccountBalance> out;
    for (const Json& d : *details) {
        const Json* ccy = member(d, "ccy");
        std::optional<Decimal> avail = decimal_text(member(d, "availBal"));
        std::optional<Decimal> frozen = decimal_text(member(d, "frozenBal"));
        // A row without a string ccy or with an unparsable availBal or frozenBal is skipped rather
        // than failing the whole call.
        if (!ccy || !ccy->is_string() || !avail || !frozen) continue;
        std::string name = ccy->get<std::string>();
        // If a currency appears twice, the later row replaces the earlier one.
        out[name] = AccountBalance{name, *avail, *frozen};
    }
    co_return out;
}

Task<Result<std::vector<Position>>> OkxAdapter::get_positions() {
    // A configured position endpoint replaces the default path.
    std::string path = config().position_endpoint.empty() ? "/api/v5/account/positions" : config().position_endpoint;
    JsonResult reply = co_await rest_get(path);
    if (!reply) co_return reply.error();
    const Json* data = member(reply.value(), "data");
    // A reply without "data" hands a null Json to read_position_rows.
    co_return read_position_rows(data ? *data : Json());
}

// Makes two signed requests in sequence through send_okx_signed, and either failing fails the
// call. margin_used repeats the initial margin.
Task<Result<AccountInfo>> OkxAdapter::get_account_info() {
    JsonResult balance = co_await send_okx_signed("GET", "/api/v5/account/balance", std::nullopt);
    if (!balance) co_return balance.error();
    const Json* row = first_row(balance.value());
    if (!row) co_return ExchangeError::parse_error("balance: empty data");
    AccountInfo info;
    info.total_balance = decimal_member(*row, "totalEq");
    info.initial_margin = decimal_member(*row, "imr");
    info.margin_used = info.initial_margin;
    info.maintenance_margin = decimal_member(*row, "mmr");
    info.unrealized_pnl = decimal_member(*row, "upl");
    // Available balance is totalEq minus imr. When checked_sub yields nothing, it falls back to a
    // default Decimal.
    info.available_balance = kelvo_core::checked_sub(info.total_balance, info.initial_margin).value_or(Decimal());
    JsonResult config_reply = co_await send_okx_signed("GET", "/api/v5/account/config", std::nullopt);
    if (!config_reply) co_return config_reply.error();
    const Json* cfg = first_row(config_reply.value());
    const Json* mode = cfg ? member(*cfg, "posMode") : nullptr;
    // Only the string "long_short_mode" gives Hedge. Any other value, or a missing config row,
    // gives Net.
    info.position_mode = mode && mode->is_string() && *mode == "long_short_mode" ? PositionMode::Hedge : PositionMode::Net;
    // Nanoseconds divided by 1000000 gives milliseconds.
    info.as_of_ms = kelvo_core::UtcTime::now().ns / 1000000;
    co_return info;
}

Task<Status> OkxAdapter::set_leverage(Symbol symbol, unsigned leverage) {
    // Leverage outside 1..125 is refused before any request.
    if (leverage == 0 || leverage > 125)
        co_return ExchangeError::order_rejected("leverage " + std::to_string(leverage) + " out of range 1..=125");
    std::string lever = std::to_string(leverage);
    std::string mode = margin_mode(symbol.text());
    // Example: leverage 20 with no recorded mode gives
    // {"instId":…,"lever":"20","mgnMode":"cross"}.
    std::string text = write_body({{"instId", symbol.text()}, {"lever", lever}, {"mgnMode", mode}});
    JsonResult reply = co_await send_okx_signed("POST", "/api/v5/account/set-leverage", std::move(text));
    if (!reply) co_return reply.error();
    co_return Unit{};
}

// Records the mode under the lock and sends nothing, so it succeeds for any symbol.
Task<Status> OkxAdapter::set_margin_type(Symbol symbol, MarginType margin) {
    std::lock_guard lock(margin_modes_.mu);
    margin_modes_.value[symbol.text()] = margin;
    co_return Unit{};
}

Task<Status> OkxAdapter::set_position_mode(bool hedge) {
    // true sends "long_short_mode" and false sends "net_mode", through send_okx_signed.
    std::string text = write_body({{"posMode", hedge ? "long_short_mode" : "net_mode"}});
    JsonResult reply = co_await send_okx_signed("POST", "/api/v5/account/set-position-mode", std::move(text));
    if (!reply) co_return reply.error();
    co_return Unit{};
}

}  // namespace kelvo_exchange::okx
