// Binance orders and account operations. Orders and cancels use the spot order path; balances the spot account;
// account figures and settings the futures paths. Every query and form body is built with `Query`, so symbols, ids
// and meta values from outside stay single percent-encoded values under the signature.
#include "exchange/adapters/binance.hpp"
#include "exchange/adapters/readers.hpp"
#include "exchange/adapters/upper_case.hpp"
#include "exchange/query.hpp"

#include "core/log/log.hpp"

#include <limits>

namespace kelvo_exchange::binance {

using adapters::decimal_member;
using adapters::decimal_text;
using adapters::member;
using adapters::read_position_rows;

using kelvo_core::log::Level;
using kelvo_net::Task;

namespace {

constexpr std::string_view kTarget = "kelvo_exchange::adapters::binance";
// Placing and cancelling both use this spot path; only the HTTP method differs.
constexpr std::string_view kOrderPath = "/api/v3/order";

// Chooses between the futures base and the spot REST base for a configured endpoint, e.g.
// "/fapi/v2/positionRisk" goes to futures and "/api/v3/account" to spot.
bool futures_path(std::string_view path) { return path.starts_with("/fapi/"); }

}  // namespace

Result<OrderRequest> build_order_request(const Order& order) {
    // Stop orders are refused before anything is built, so `send_order` sends nothing for them and
    // makes no client-order entry.
    if (order.order_type == OrderType::StopLoss || order.order_type == OrderType::StopLimit)
        return ExchangeError::order_rejected(
            std::string(order.order_type == OrderType::StopLoss ? "StopLoss" : "StopLimit") +
            " orders are not supported (an order has no trigger price)");
    OrderRequest r;
    r.symbol = adapters::unicode_upper(order.symbol.text());
    auto meta = order.meta.find("client_order_id");
    // A "client_order_id" meta value replaces the order's own id on the wire, but `send_order`
    // still remembers the entry under the order's own id text.
    r.client_id = meta != order.meta.end() ? meta->second : order.client_order_id.to_string();
    Query q;
    q.add("symbol", r.symbol).add("side", binance_wire(order.side)).add("type", binance_wire(order.order_type));
    // Only limit orders send timeInForce; every other type goes without it.
    if (order.order_type == OrderType::Limit) q.add("timeInForce", wire(order.time_in_force));
    // One buffer serves both the quantity and the price texts; it is cleared before the price so
    // the two values do not run together.
    std::string scratch;
    order.quantity.append_to(scratch);
    q.add("quantity", scratch);
    if (order.price) {
        scratch.clear();
        order.price->append_to(scratch);
        q.add("price", scratch);
    }
    // Sent last, after the optional price; the order of `add` calls is the order the parameters
    // are signed in.
    q.add("newClientOrderId", r.client_id);
    r.params = q.text();
    return r;
}

Task<Result<OrderId>> BinanceAdapter::send_order(Order order) {
    // `connect_market_data` sets this flag and `disconnect_market_data` clears it; while it is
    // false nothing is sent or remembered.
    if (!state_->connected.load()) co_return ExchangeError::connection_failed("not connected");
    Result<OrderRequest> req = build_order_request(order);
    if (!req) co_return req.error();
    std::string id_text = order.client_order_id.to_string();
    // Made before sending and kept whatever happens: a failed send (a 5xx or a lost reply) may still have
    // placed the order, and only this entry lets it be cancelled.
    remember_client_order(state_->client_orders, id_text, ClientOrder{req.value().symbol, req.value().client_id});
    JsonResult reply = co_await rest_post(std::string(kOrderPath), std::move(req.value().params));
    if (!reply) co_return reply.error();
    // A missing member, a non-integer or an unsigned id above the int64 maximum leaves
    // `exchange_id` empty, which ends in `ParseError` even though the reply was 2xx.
    const Json* oid = member(reply.value(), "orderId");
    std::optional<int64_t> exchange_id;
    if (oid && oid->is_number_unsigned()) {
        if (oid->get<uint64_t>() <= (uint64_t)std::numeric_limits<int64_t>::max()) exchange_id = (int64_t)oid->get<uint64_t>();
    } else if (oid && oid->is_number_integer()) {
        exchange_id = oid->get<int64_t>();
    }
    if (!exchange_id) co_return ExchangeError::parse_error("missing orderId");
    kelvo_core::log::event(Level::Info, kTarget,
                           "Order sent: client_id=" + id_text + ", exchange_id=" + std::to_string(*exchange_id));
    // The exchange id is only logged; the caller gets the order's own id, which is the key
    // `cancel_order` looks up.
    co_return order.id();
}

Task<Status> BinanceAdapter::cancel_order(OrderId id) {
    if (!state_->connected.load()) co_return ExchangeError::connection_failed("not connected");
    std::string id_text = id.to_string();
    // The cancel needs the symbol and wire client id that `send_order` recorded in this state; an
    // order sent any other way has no entry.
    std::optional<ClientOrder> entry = find_client_order(state_->client_orders, id_text);
    if (!entry) {
        kelvo_core::log::event(Level::Warn, kTarget,
                               "cancel_order: no symbol mapping for client_order_id=" + id_text +
                                   ", Binance API requires symbol; consider providing it via order meta");
        co_return ExchangeError::order_not_found(id_text);
    }
    // origClientOrderId is the id that went out on the wire, which may be the meta override rather
    // than `id_text`.
    std::string query = Query().add("symbol", entry->symbol).add("origClientOrderId", entry->client_id).text();
    JsonResult reply = co_await rest_delete(std::string(kOrderPath), std::move(query));
    if (!reply) co_return reply.error();
    // The entry is dropped only after a successful cancel, so a failed cancel can be retried with
    // the same id.
    forget_client_order(state_->client_orders, id_text);
    kelvo_core::log::event(Level::Info, kTarget, "Order cancelled: " + id_text);
    co_return Unit{};
}

Task<Result<std::map<std::string, AccountBalance>>> BinanceAdapter::get_balance() {
    // A signed spot call with an empty query, so the URL query holds only the timestamp and
    // signature.
    JsonResult reply = co_await rest_get("/api/v3/account", "");
    if (!reply) co_return reply.error();
    const Json* balances = member(reply.value(), "balances");
    if (!balances || !balances->is_array()) co_return ExchangeError::parse_error("missing balances");
    std::map<std::string, AccountBalance> out;
    for (const Json& b : *balances) {
        const Json* asset = member(b, "asset");
        std::optional<Decimal> free = decimal_text(member(b, "free"));
        std::optional<Decimal> locked = decimal_text(member(b, "locked"));
        // Rows lacking a string asset, or with free or locked not readable as decimals, are
        // skipped without error; a repeated asset keeps its last row.
        if (!asset || !asset->is_string() || !free || !locked) continue;
        std::string name = asset->get<std::string>();
        out[name] = AccountBalance{name, *free, *locked};
    }
    co_return out;
}

Task<Result<std::vector<Position>>> BinanceAdapter::get_positions() {
    std::string endpoint = config().position_endpoint;
    // An empty endpoint means no positions, and no request is made.
    if (endpoint.empty()) {
        kelvo_core::log::event(Level::Debug, kTarget, "Binance position_endpoint empty, returning empty positions");
        co_return std::vector<Position>{};
    }
    JsonResult reply;
    if (futures_path(endpoint)) reply = co_await fapi_get(endpoint, "");
    else reply = co_await rest_get(endpoint, "");
    if (!reply) {
        kelvo_core::log::event(Level::Warn, kTarget,
                               "Binance get_positions: " + endpoint + " query failed: " + reply.error().display());
        co_return reply.error();
    }
    const Json& doc = reply.value();
    // The rows may be the reply array itself or sit under "data"; with no "data" member, a null
    // JSON value is passed to `read_position_rows`.
    if (doc.is_array()) co_return read_position_rows(doc);
    const Json* data = member(doc, "data");
    co_return read_position_rows(data ? *data : Json());
}

Task<Result<AccountInfo>> BinanceAdapter::get_account_info() {
    JsonResult reply = co_await fapi_get("/fapi/v2/account", "");
    if (!reply) co_return reply.error();
    // The two calls run one after the other, and a failure of either fails the whole result, so no
    // partial `AccountInfo` is returned.
    JsonResult dual = co_await fapi_get("/fapi/v1/positionSide/dual", "");
    if (!dual) co_return dual.error();
    const Json& doc = reply.value();
    AccountInfo info;
    info.total_balance = decimal_member(doc, "totalWalletBalance");
    info.available_balance = decimal_member(doc, "availableBalance");
    info.unrealized_pnl = decimal_member(doc, "totalUnrealizedProfit");
    info.initial_margin = decimal_member(doc, "totalInitialMargin");
    // No separate member is read for margin used; it copies the initial margin figure.
    info.margin_used = info.initial_margin;
    info.maintenance_margin = decimal_member(doc, "totalMaintMargin");
    const Json* mode = member(dual.value(), "dualSidePosition");
    // Anything but a JSON boolean true reads as Net, including a missing member or the string
    // "true".
    info.position_mode = mode && mode->is_boolean() && mode->get<bool>() ? PositionMode::Hedge : PositionMode::Net;
    // The local clock in nanoseconds, divided down to milliseconds: 5,250,000,000 ns gives 5,250
    // ms.
    info.as_of_ms = kelvo_core::UtcTime::now().ns / 1000000;
    co_return info;
}

Task<Status> BinanceAdapter::set_leverage(Symbol symbol, unsigned leverage) {
    // Checked locally, before any request: 0 and 126 are refused as `OrderRejected` without
    // reaching the exchange.
    if (leverage == 0 || leverage > 125)
        co_return ExchangeError::order_rejected("leverage " + std::to_string(leverage) + " out of range 1..=125");
    std::string query = Query().add("symbol", symbol.text()).add("leverage", std::to_string(leverage)).text();
    JsonResult reply = co_await fapi_post("/fapi/v1/leverage", std::move(query));
    if (!reply) co_return reply.error();
    co_return Unit{};
}

Task<Status> BinanceAdapter::set_margin_type(Symbol symbol, MarginType margin) {
    std::string query = Query().add("symbol", symbol.text()).add("marginType", binance_wire(margin)).text();
    JsonResult reply = co_await fapi_post("/fapi/v1/marginType", std::move(query));
    if (!reply) co_return reply.error();
    co_return Unit{};
}

Task<Status> BinanceAdapter::set_position_mode(bool hedge) {
    // The flag goes out as the text "true" or "false" in the signed query.
    std::string query = Query().add("dualSidePosition", hedge ? "true" : "false").text();
    JsonResult reply = co_await fapi_post("/fapi/v1/positionSide/dual", std::move(query));
    if (!reply) co_return reply.error();
    co_return Unit{};
}

}  // namespace kelvo_exchange::binance
