// Binance orders and account operations against a local scripted peer answering the exchange's documented replies.
#include "core/log/log.hpp"
#include "exchange/query.hpp"
#include "exchange/sign/binance.hpp"
#include "ops_fixture.hpp"

using namespace kelvo_exchange;
using namespace exchange_test;
using nlohmann::json;
namespace bn = kelvo_exchange::binance;

namespace {

// This text is expected back as the order id after sending, and as newClientOrderId when meta
// names no client id.
const char* kId = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";

// POST /api/v3/order, newOrderRespType ACK, as documented.
json order_ack(json order_id = 28) {
    return {{"symbol", "BTCUSDT"}, {"orderId", order_id}, {"orderListId", -1},
            {"clientOrderId", "6gCrw2kRUAF9CvJDGP16IP"}, {"transactTime", 1507725176595}};
}

// DELETE /api/v3/order, as documented.
json cancel_reply() {
    return {{"symbol", "BTCUSDT"}, {"origClientOrderId", "myOrder1"}, {"orderId", 4}, {"orderListId", -1},
            {"clientOrderId", "cancelMyOrder1"}, {"transactTime", 1684804350068}, {"price", "2.00000000"},
            {"origQty", "1.00000000"}, {"executedQty", "0.00000000"}, {"cummulativeQuoteQty", "0.00000000"},
            {"status", "CANCELED"}, {"timeInForce", "GTC"}, {"type", "LIMIT"}, {"side", "BUY"}};
}

// The key header must match the fixture key. The value after the last "&signature=" must equal
// sign_query over the query before it followed by the body, so a form body is covered by the
// signature too. That marker is 11 characters long, hence sig + 11.
void expect_signed(const Recorded& r) {
    EXPECT_EQ(r.header("X-MBX-APIKEY"), kOpsKey);
    size_t sig = r.query.rfind("&signature=");
    ASSERT_NE(sig, std::string::npos) << r.query;
    EXPECT_EQ(r.query.substr(sig + 11), binance::sign_query(r.query.substr(0, sig) + r.body, kOpsSecret));
}

struct BuildCase {
    const char* name;
    Order order;
    std::map<std::string, std::string> meta;
    std::string params;  // expected form body, "{id}" for the order id text
};

}  // namespace

// Quantity and price keep their text scale, the symbol is upper-cased, and Market drops
// timeInForce even when one was set. A meta client_order_id replaces the order id. The symbol and
// client id are percent-encoded after upper-casing, so "&" and "=" cannot start new parameters.
TEST(BinanceOrderRequest, ParametersPerOrderKind) {
    std::string id = kId;
    std::vector<BuildCase> cases = {
        {"limit keeps the scale and upper-cases the symbol", make_order("btcusdt", OrderType::Limit, "0.010", "30000.50"),
         {}, "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.010&price=30000.50&newClientOrderId={id}"},
        {"market carries no time in force", make_order("BTCUSDT", OrderType::Market, "1.5", std::nullopt, TimeInForce::Ioc,
                                                      Side::Sell),
         {}, "symbol=BTCUSDT&side=SELL&type=MARKET&quantity=1.5&newClientOrderId={id}"},
        {"meta client id goes out as newClientOrderId", make_order("ETHUSDT", OrderType::Limit, "2", "1800", TimeInForce::Fok),
         {{"client_order_id", "my-order_1"}},
         "symbol=ETHUSDT&side=BUY&type=LIMIT&timeInForce=FOK&quantity=2&price=1800&newClientOrderId=my-order_1"},
        {"outside text cannot add parameters", make_order("btcusdt&type=MARKET", OrderType::Limit, "1", "5"),
         {{"client_order_id", "x&side=SELL"}},
         "symbol=BTCUSDT%26TYPE%3DMARKET&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=5&newClientOrderId="
         "x%26side%3DSELL"},
    };
    for (BuildCase& c : cases) {
        c.order.meta = c.meta;
        Result<bn::OrderRequest> r = bn::build_order_request(c.order);
        ASSERT_TRUE(r) << c.name;
        std::string want = c.params;
        // The "{id}" marker is 4 characters long and is swapped for kId in the expected body.
        if (auto at = want.find("{id}"); at != std::string::npos) want.replace(at, 4, id);
        EXPECT_EQ(r.value().params, want) << c.name;
    }
    // Both stop kinds are refused while the request is built, with the OrderRejected kind.
    for (OrderType stop : {OrderType::StopLoss, OrderType::StopLimit}) {
        Result<bn::OrderRequest> r = bn::build_order_request(make_order("BTCUSDT", stop, "1", "5"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ExchangeError::Kind::OrderRejected);
    }
}

TEST_F(OpsTest, BinancePlaceAndCancelNameTheOrderAsSent) {
    Peer peer;
    peer.script("/api/v3/order", json_reply(order_ack()));
    auto a = binance(config(peer.url()));
    Order order = make_order("btcusdt", OrderType::Limit, "0.010", "30000.50");
    order.meta["client_order_id"] = "strategy-7";

    // The returned id is the order's own id, not the exchange's orderId 28 from the ack.
    Result<OrderId> sent = run(a->send_order(order));
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(sent.value().to_string(), kId);

    peer.script("/api/v3/order", json_reply(cancel_reply()));
    // The cancel names the order by the client id it was sent with, "strategy-7", and by the
    // upper-cased symbol, as checked below.
    Status cancelled = run(a->cancel_order(order.id()));
    ASSERT_TRUE(cancelled) << cancelled.error().display();
    // After a successful cancel the order is no longer known, so a second cancel fails as
    // OrderNotFound carrying the order id, and no request is sent.
    Status again = run(a->cancel_order(order.id()));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), ExchangeError::Kind::OrderNotFound);
    EXPECT_EQ(again.error().text(), kId);

    std::vector<Recorded> reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);  // the second cancel sent nothing
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/api/v3/order");
    EXPECT_EQ(reqs[0].params.at("newClientOrderId"), "strategy-7");
    EXPECT_EQ(reqs[0].params.at("symbol"), "BTCUSDT");
    EXPECT_EQ(reqs[1].method, "DELETE");
    EXPECT_EQ(reqs[1].path, "/api/v3/order");
    // The timestamp and signature follow "&timestamp=", so only the part of the query before it is
    // fixed.
    EXPECT_EQ(reqs[1].query.substr(0, reqs[1].query.find("&timestamp=")),
              "symbol=BTCUSDT&origClientOrderId=strategy-7");
    for (const Recorded& r : reqs) expect_signed(r);
}

TEST_F(OpsTest, BinanceRefusalsBeforeSendingLeaveNoTrace) {
    Peer peer;
    // Built as not connected: both send and cancel fail before any request is made and leave no
    // client order entry.
    auto offline = binance(config(peer.url()), false);
    Order order = make_order("BTCUSDT", OrderType::Limit, "1", "5");
    Result<OrderId> r = run(offline->send_order(order));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ExchangeError::Kind::ConnectionFailed);
    EXPECT_EQ(r.error().text(), "not connected");
    EXPECT_EQ(run(offline->cancel_order(order.id())).error().kind(), ExchangeError::Kind::ConnectionFailed);
    EXPECT_TRUE(offline->state().client_orders.value.empty());

    auto a = binance(config(peer.url()));
    Result<OrderId> stop = run(a->send_order(make_order("BTCUSDT", OrderType::StopLimit, "1", "5")));
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error().kind(), ExchangeError::Kind::OrderRejected);
    EXPECT_EQ(stop.error().text(), "StopLimit orders are not supported (an order has no trigger price)");
    EXPECT_TRUE(a->state().client_orders.value.empty());
    // Leverage must lie in 1..=125, so 0 and 126 are refused locally.
    for (unsigned lev : {0u, 126u}) {
        Status s = run(a->set_leverage(Symbol("BTCUSDT"), lev));
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().display(), "order rejected: leverage " + std::to_string(lev) + " out of range 1..=125");
    }
    // No refusal in this test reached the peer.
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(OpsTest, BinanceFailedSendsKeepTheOrderCancellable) {
    Peer peer;
    auto a = binance(config(peer.url()));
    struct Case {
        const char* name;
        json reply;
        ExchangeError::Kind kind;
        std::string text;
    };
    // The ack's orderId must be a JSON integer within i64. Text, a fraction and
    // 9223372036854775808 (one past the i64 maximum) all read as a missing orderId. Replies with a
    // code and msg become ApiError with the msg as their text.
    std::vector<Case> cases = {
        {"orderId as a string", json_reply(order_ack("28")), ExchangeError::Kind::ParseError, "missing orderId"},
        {"orderId as a float", json_reply(order_ack(28.5)), ExchangeError::Kind::ParseError, "missing orderId"},
        {"orderId above i64", json_reply(order_ack(json(9223372036854775808ull))), ExchangeError::Kind::ParseError,
         "missing orderId"},
        {"documented refusal", json_reply({{"code", -1106}, {"msg", "Parameter 'timeInForce' sent when not required."}}, 400),
         ExchangeError::Kind::ApiError, "Parameter 'timeInForce' sent when not required."},
        {"server error", json_reply({{"code", -1000}, {"msg", "An unknown error occurred while processing the request."}},
                                    500),
         ExchangeError::Kind::ApiError, "An unknown error occurred while processing the request."},
    };
    for (const Case& c : cases) {
        peer.script("/api/v3/order", c.reply);
        Order order = make_order("BTCUSDT", OrderType::Market, "1");
        // A fresh client id per case gives each failed send its own entry, so a count of one shows
        // that this send's entry was kept.
        order.client_order_id = kelvo_core::Uuid::now_v7();
        Result<OrderId> r = run(a->send_order(order));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind(), c.kind) << c.name;
        EXPECT_EQ(r.error().text(), c.text) << c.name;
        expect_clean(r.error());
        // The entry survives a failed send, so the order can still be cancelled later.
        EXPECT_EQ(a->state().client_orders.value.count(order.id().to_string()), 1u) << c.name;
    }
    // A refused cancel keeps the entry; the next one succeeds and removes it.
    Order order = make_order("BTCUSDT", OrderType::Market, "1");
    // One script holds three replies for the path, served in order: the ack, then a -2011 refusal
    // for the first cancel, then the cancel reply.
    peer.script("/api/v3/order", json::array({json_reply(order_ack()),
                                              json_reply({{"code", -2011}, {"msg", "Unknown order sent."}}, 400),
                                              json_reply(cancel_reply())}));
    ASSERT_TRUE(run(a->send_order(order)));
    Status refused = run(a->cancel_order(order.id()));
    ASSERT_FALSE(refused);
    // The exchange's own code from the body is kept on the error.
    EXPECT_EQ(refused.error().api_code(), -2011);
    expect_clean(refused.error());
    ASSERT_TRUE(run(a->cancel_order(order.id())));
    // Only the successful cancel removes the entry, which is keyed by the order id text.
    EXPECT_EQ(a->state().client_orders.value.count(kId), 0u);
}

TEST_F(OpsTest, BinanceBalancesSkipMalformedEntries) {
    Peer peer;
    // Of the five entries, only BTC and LTC have an asset and text amounts that parse. ETH's free
    // amount is a JSON number, BNB's is not a decimal, and the last entry has no asset, so those
    // three are dropped.
    json account = {{"makerCommission", 15}, {"takerCommission", 15}, {"canTrade", true}, {"accountType", "SPOT"},
                    {"balances", json::array({{{"asset", "BTC"}, {"free", "4723846.89208129"}, {"locked", "0.00000000"}},
                                              {{"asset", "LTC"}, {"free", "4763368.68006011"}, {"locked", "1.5"}},
                                              {{"asset", "ETH"}, {"free", 1.0}, {"locked", "0"}},
                                              {{"asset", "BNB"}, {"free", "abc"}, {"locked", "0"}},
                                              {{"free", "1"}, {"locked", "0"}}})},
                    {"permissions", json::array({"SPOT"})}};
    peer.script("/api/v3/account", json::array({json_reply(account), json_reply({{"balances", "none"}})}));
    auto a = binance(config(peer.url()), false);  // no connection needed
    auto r = run(a->get_balance());
    ASSERT_TRUE(r);
    ASSERT_EQ(r.value().size(), 2u);
    EXPECT_EQ(r.value().at("BTC").available.to_string(), "4723846.89208129");
    // Amounts keep the scale of their text, trailing zeros included.
    EXPECT_EQ(r.value().at("BTC").locked.to_string(), "0.00000000");
    EXPECT_EQ(r.value().at("LTC").locked.to_string(), "1.5");
    auto bad = run(a->get_balance());
    ASSERT_FALSE(bad);
    // A balances field that is not an array fails the whole call.
    EXPECT_EQ(bad.error().display(), "parse error: missing balances");
    expect_signed(peer.requests().at(0));
}

TEST_F(OpsTest, BinancePositionsFromTheFuturesBaseAndTheirFailures) {
    Peer spot, futures;
    json risk = json::array({{{"entryPrice", "0.00000"}, {"marginType", "isolated"}, {"positionAmt", "0.000"},
                              {"symbol", "BTCUSDT"}, {"unRealizedProfit", "0.00000000"}, {"positionSide", "BOTH"}},
                             {{"entryPrice", "1800.5"}, {"marginType", "cross"}, {"positionAmt", "-2.5"},
                              {"symbol", "ETHUSDT"}, {"unRealizedProfit", "-12.25"}, {"positionSide", "BOTH"}}});
    futures.script("/fapi/v2/positionRisk",
                   json::array({json_reply(risk), json_reply({{"code", -2015}, {"msg", "Invalid API-key"}}, 401)}));
    spot.script("/custom/positions", json_reply({{"data", risk}}));
    ExchangeConfig c = config(spot.url(), futures.url());

    // A /fapi/ endpoint is queried on the futures base, while the custom path used later goes to
    // the spot base.
    c.position_endpoint = "/fapi/v2/positionRisk";
    auto a = binance(c);
    auto r = run(a->get_positions());
    ASSERT_TRUE(r);
    ASSERT_EQ(r.value().size(), 1u);  // the zero position is no position
    EXPECT_EQ(r.value()[0].symbol.text(), "ETHUSDT");
    // The short position reads as Sell, with the sign dropped from -2.5; the unrealized profit
    // keeps its sign.
    EXPECT_EQ(r.value()[0].side, Side::Sell);
    EXPECT_EQ(r.value()[0].quantity.to_string(), "2.5");
    EXPECT_EQ(r.value()[0].unrealized_pnl.to_string(), "-12.25");
    std::vector<kelvo_core::log::Event> events;
    // A sink collects log events so the test can check the single warning the failure writes; it
    // is reset to empty straight after.
    kelvo_core::log::set_sink([&](const kelvo_core::log::Event& e) { events.push_back(e); });
    auto failed = run(a->get_positions());  // a failure is an error, not "no positions"
    kelvo_core::log::set_sink({});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().api_code(), -2015);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, kelvo_core::log::Level::Warn);
    EXPECT_EQ(events[0].message, "Binance get_positions: /fapi/v2/positionRisk query failed: api error: code=-2015, msg=Invalid API-key");

    c.position_endpoint = "/custom/positions";
    // The custom endpoint's reply wraps the list in "data", which is unwrapped to give the same
    // single position.
    ASSERT_EQ(run(binance(c)->get_positions()).value().size(), 1u);
    // An empty endpoint yields no positions and sends nothing, as the counts below confirm: two
    // requests to futures and one to spot.
    c.position_endpoint = "";
    EXPECT_TRUE(run(binance(c)->get_positions()).value().empty());
    EXPECT_EQ(futures.requests().size(), 2u);
    EXPECT_EQ(spot.requests().size(), 1u);
}

TEST_F(OpsTest, BinanceAccountFiguresAndPositionMode) {
    Peer spot, futures;
    json account = {{"feeTier", 0}, {"canTrade", true}, {"totalInitialMargin", "0.33683000"},
                    {"totalMaintMargin", "0.02695000"}, {"totalWalletBalance", "126.72469206"},
                    {"totalUnrealizedProfit", "-0.01000000"}, {"totalMarginBalance", "126.71469206"},
                    {"availableBalance", "126.37786206"}, {"positionMode", "HEDGE"},
                    {"assets", json::array()}, {"positions", json::array()}};
    // Each account read makes two requests, the account and then the dual-side setting, so two
    // reads use up both scripted replies on each path.
    futures.script("/fapi/v2/account", json::array({json_reply(account), json_reply({{"canTrade", true}})}));
    futures.script("/fapi/v1/positionSide/dual",
                   json::array({json_reply({{"dualSidePosition", true}}), json_reply({{"dualSidePosition", "true"}})}));
    auto a = binance(config(spot.url(), futures.url()), false);
    auto r = run(a->get_account_info());
    ASSERT_TRUE(r);
    // Both margin_used and initial_margin come from totalInitialMargin, and the position mode
    // comes from the dualSidePosition reply.
    const AccountInfo& info = r.value();
    EXPECT_EQ(info.total_balance.to_string(), "126.72469206");
    EXPECT_EQ(info.available_balance.to_string(), "126.37786206");
    EXPECT_EQ(info.unrealized_pnl.to_string(), "-0.01000000");
    EXPECT_EQ(info.margin_used.to_string(), "0.33683000");
    EXPECT_EQ(info.initial_margin.to_string(), "0.33683000");
    EXPECT_EQ(info.maintenance_margin.to_string(), "0.02695000");
    EXPECT_EQ(info.position_mode, PositionMode::Hedge);
    // The reply carries no time, so as_of_ms is stamped from the local clock.
    EXPECT_GT(info.as_of_ms, 1700000000000);
    auto sparse = run(a->get_account_info());  // missing amounts read as zero; only JSON true is hedge mode
    ASSERT_TRUE(sparse);
    EXPECT_TRUE(sparse.value().total_balance.is_zero());
    EXPECT_EQ(sparse.value().position_mode, PositionMode::Net);
    std::vector<Recorded> reqs = futures.requests();
    // Two reads of two requests each, all signed and none sent to the spot base.
    ASSERT_EQ(reqs.size(), 4u);
    for (const Recorded& q : reqs) expect_signed(q);
    EXPECT_EQ(reqs[1].path, "/fapi/v1/positionSide/dual");
    EXPECT_TRUE(spot.requests().empty());
}

TEST_F(OpsTest, BinanceSettingsGoToTheFuturesBase) {
    Peer spot, futures;
    futures.script("/fapi/v1/leverage", json_reply({{"leverage", 21}, {"maxNotionalValue", "1000000"}, {"symbol", "BTCUSDT"}}));
    futures.script("/fapi/v1/marginType", json_reply({{"code", 200}, {"msg", "success"}}));
    futures.script("/fapi/v1/positionSide/dual", json_reply({{"code", 200}, {"msg", "success"}}));
    auto a = binance(config(spot.url(), futures.url()), false);
    // The leverage symbol goes out as given, lower case included, unlike order symbols; both ends
    // of the range, 1 and 125, are accepted.
    ASSERT_TRUE(run(a->set_leverage(Symbol("btcusdt"), 1)));
    ASSERT_TRUE(run(a->set_leverage(Symbol("BTCUSDT"), 125)));
    ASSERT_TRUE(run(a->set_margin_type(Symbol("BTCUSDT"), MarginType::Isolated)));
    ASSERT_TRUE(run(a->set_margin_type(Symbol("BTCUSDT"), MarginType::Cross)));
    ASSERT_TRUE(run(a->set_position_mode(true)));
    ASSERT_TRUE(run(a->set_position_mode(false)));
    std::vector<Recorded> reqs = futures.requests();
    ASSERT_EQ(reqs.size(), 6u);
    // Margin types are sent as ISOLATED and CROSSED, and position mode as the text true or false.
    const char* expected[] = {"symbol=btcusdt&leverage=1",        "symbol=BTCUSDT&leverage=125",
                              "symbol=BTCUSDT&marginType=ISOLATED", "symbol=BTCUSDT&marginType=CROSSED",
                              "dualSidePosition=true",             "dualSidePosition=false"};
    for (size_t i = 0; i < reqs.size(); ++i) {
        EXPECT_EQ(reqs[i].method, "POST");
        EXPECT_EQ(reqs[i].query.substr(0, reqs[i].query.find("&timestamp=")), expected[i]);
        expect_signed(reqs[i]);
    }
    EXPECT_TRUE(spot.requests().empty());
}
