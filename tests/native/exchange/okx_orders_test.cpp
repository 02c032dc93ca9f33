// OKX orders and account operations against a local scripted peer answering the exchange's documented replies.
#include "exchange/sign/okx.hpp"
#include "ops_fixture.hpp"

using namespace kelvo_exchange;
using namespace exchange_test;
using nlohmann::json;

namespace {

// make_order gives every order this client UUID, so it is what send_order returns and what the
// client_orders map and "order not found" texts use. kSimpleId is the same 32 hex digits without
// dashes, the form sent as clOrdId.
const char* kId = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";
const char* kSimpleId = "0190a1b2c3d47e5f8a6b7c8d9e0f1a2b";

// POST /api/v5/trade/order, as documented.
json order_ok() {
    // The documented success reply carries the exchange's ordId and a clOrdId unrelated to the
    // order sent. The tests still expect send_order to return the client UUID, so neither field of
    // the row becomes the returned id.
    return {{"code", "0"}, {"msg", ""},
            {"data", json::array({{{"clOrdId", "oktswap6"}, {"ordId", "312269865356374016"}, {"tag", ""},
                                   {"ts", "1695190491421"}, {"sCode", "0"}, {"sMsg", ""}}})},
            {"inTime", "1695190491421339"}, {"outTime", "1695190491423240"}};
}

// A refused order, as documented: the reason is in the data row.
json order_refused() {
    // The top-level code is "1" with a generic msg, while the row carries sCode 51008 and sMsg.
    // The refusal test expects the error's api_code and text to come from the row, not from msg.
    return {{"code", "1"}, {"msg", "All operations failed"},
            {"data", json::array({{{"clOrdId", ""}, {"ordId", ""}, {"tag", ""}, {"ts", "1695190491421"},
                                   {"sCode", "51008"}, {"sMsg", "Order failed. Insufficient USDT balance in account."}}})},
            {"inTime", "1695190491421339"}, {"outTime", "1695190491423240"}};
}

// Only the first cancel in the place-and-cancel test uses this reply. The second cancel there is
// expected to fail without reaching the peer.
json cancel_ok() {
    return {{"code", "0"}, {"msg", ""},
            {"data", json::array({{{"clOrdId", "oktswap6"}, {"ordId", "2510789768709120"}, {"sCode", "0"},
                                   {"sMsg", ""}, {"ts", "1695190491421"}}})}};
}

// The path, timestamp and body a path A or path B request was signed over match its OK-ACCESS-SIGN.
void expect_signed(const Recorded& r) {
    // Key and passphrase travel as plain headers; only the signature is derived.
    EXPECT_EQ(r.header("OK-ACCESS-KEY"), kOpsKey);
    EXPECT_EQ(r.header("OK-ACCESS-PASSPHRASE"), kOpsPassphrase);
    // The signed path includes the query after "?" when there is one, so GET requests with
    // parameters are checked over their full target; their body is the empty recorded body.
    std::string path = r.query.empty() ? r.path : r.path + "?" + r.query;
    sign::HmacKey key(kOpsSecret);
    // Recomputes the signature from the recorded timestamp header, method, path and body with the
    // fixture secret. Any difference between what the adapter signed and what it actually sent
    // makes the two values differ.
    EXPECT_EQ(r.header("OK-ACCESS-SIGN"),
              okx::signature(key, r.header("OK-ACCESS-TIMESTAMP"), r.method, path, r.body));
}

}  // namespace

// Pins the exact JSON body per case. The expected strings list keys in alphabetical order, so the
// serializer's key order is part of what is checked.
TEST(OkxOrderRequest, BodyPerOrderKindAndInstrument) {
    struct Case {
        const char* name;
        Order order;
        const char* margin;
        std::string body;
    };
    std::string id = kSimpleId;
    // The cases pin these rules. Spot symbols trade with tdMode cash whatever margin is passed,
    // and other instruments use the margin argument. Market orders drop px even when a price is
    // set, and spot market adds tgtCcy base_ccy. A limit with IOC or FOK becomes ordType ioc or
    // fok, while a market FOK stays market. A limit without a price omits px.
    std::vector<Case> cases = {
        {"spot limit trades cash", make_order("BTC-USDT", OrderType::Limit, "0.5", "30000"), "cross",
         R"({"clOrdId":"{id}","instId":"BTC-USDT","ordType":"limit","px":"30000","side":"buy","sz":"0.5","tdMode":"cash"})"},
        {"spot market sizes in the base currency, never a price",
         make_order("BTC-USDT", OrderType::Market, "0.010", "30000", TimeInForce::Fok, Side::Sell), "cross",
         R"({"clOrdId":"{id}","instId":"BTC-USDT","ordType":"market","side":"sell","sz":"0.010","tdMode":"cash","tgtCcy":"base_ccy"})"},
        {"swap IOC", make_order("BTC-USDT-SWAP", OrderType::Limit, "3", "30000.1", TimeInForce::Ioc), "cross",
         R"({"clOrdId":"{id}","instId":"BTC-USDT-SWAP","ordType":"ioc","px":"30000.1","side":"buy","sz":"3","tdMode":"cross"})"},
        {"future FOK in its recorded margin mode", make_order("BTC-USD-240329", OrderType::Limit, "1", "2", TimeInForce::Fok),
         "isolated",
         R"({"clOrdId":"{id}","instId":"BTC-USD-240329","ordType":"fok","px":"2","side":"buy","sz":"1","tdMode":"isolated"})"},
        {"swap market", make_order("ETH-USDT-SWAP", OrderType::Market, "1"), "cross",
         R"({"clOrdId":"{id}","instId":"ETH-USDT-SWAP","ordType":"market","side":"buy","sz":"1","tdMode":"cross"})"},
        {"limit without price", make_order("BTC-USDT", OrderType::Limit, "1"), "cross",
         R"({"clOrdId":"{id}","instId":"BTC-USDT","ordType":"limit","side":"buy","sz":"1","tdMode":"cash"})"},
        {"a quote in the symbol stays inside its string",
         make_order(R"(BTC-USDT","tdMode":"isolated)", OrderType::Limit, "1", "5"), "cross",
         R"({"clOrdId":"{id}","instId":"BTC-USDT\",\"tdMode\":\"isolated","ordType":"limit","px":"5","side":"buy","sz":"1","tdMode":"cash"})"},
    };
    for (Case& c : cases) {
        Result<okx::OrderRequest> r = okx::build_order_request(c.order, c.margin);
        ASSERT_TRUE(r) << c.name;
        std::string want = c.body;
        // Puts the dashless id into the single {id} placeholder that each expected body has. A
        // body without it would make find return npos, and replace would then throw.
        want.replace(want.find("{id}"), 4, id);
        EXPECT_EQ(r.value().body, want) << c.name;
        // The request's client_id is the dashless form, the same one placed in the body.
        EXPECT_EQ(r.value().client_id, id);
    }
    // Stop kinds are refused as OrderRejected while the request is built, before anything could be
    // sent.
    for (OrderType stop : {OrderType::StopLoss, OrderType::StopLimit}) {
        Result<okx::OrderRequest> r = okx::build_order_request(make_order("BTC-USDT", stop, "1", "5"), "cross");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ExchangeError::Kind::OrderRejected);
    }
}

TEST_F(OpsTest, OkxPlaceAndCancelUseTheShortClientId) {
    Peer peer;
    peer.script("/api/v5/trade/order", json_reply(order_ok()));
    peer.script("/api/v5/trade/cancel-order", json_reply(cancel_ok()));
    auto a = okx(config(peer.url()));
    Order order = make_order("BTC-USDT-SWAP", OrderType::Limit, "2", "30000");

    Result<OrderId> sent = run(a->send_order(order));
    ASSERT_TRUE(sent) << sent.error().display();
    // The result is the client UUID in dashed form, not the exchange's ordId from the reply.
    EXPECT_EQ(sent.value().to_string(), kId);
    ASSERT_TRUE(run(a->cancel_order(order.id())));
    // After a successful cancel the order is no longer known. The repeat fails with the dashed id
    // in the text and, as the request count below shows, sends nothing.
    Status again = run(a->cancel_order(order.id()));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), std::string("order not found: ") + kId);

    std::vector<Recorded> reqs = peer.requests();
    // One order and one cancel: the failed second cancel made no request.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(json::parse(reqs[0].body)["clOrdId"], kSimpleId);
    EXPECT_EQ(reqs[1].path, "/api/v5/trade/cancel-order");
    // The cancel names the order only by the dashless clOrdId and its instrument, with keys in
    // alphabetical order.
    EXPECT_EQ(reqs[1].body, std::string(R"({"clOrdId":")") + kSimpleId + R"(","instId":"BTC-USDT-SWAP"})");
    // Every trading request, POST bodies included, must be signed and sent as JSON.
    for (const Recorded& r : reqs) {
        expect_signed(r);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
}

TEST_F(OpsTest, OkxRefusalsAndRepliesWithoutAnOrderId) {
    Peer peer;
    // Built with connected false, so both calls fail before any request. No client order is
    // recorded for a send that never went out.
    auto offline = okx(config(peer.url()), false);
    Order order = make_order("BTC-USDT", OrderType::Limit, "1", "5");
    EXPECT_EQ(run(offline->send_order(order)).error().display(), "connection failed: not connected");
    EXPECT_EQ(run(offline->cancel_order(order.id())).error().display(), "connection failed: not connected");
    EXPECT_TRUE(offline->state().client_orders.value.empty());

    auto a = okx(config(peer.url()));
    // Local refusals on a connected adapter: a stop order, and leverage outside 1..125 at both
    // ends (0 and 126).
    EXPECT_EQ(run(a->send_order(make_order("BTC-USDT", OrderType::StopLoss, "1", "5"))).error().kind(),
              ExchangeError::Kind::OrderRejected);
    for (unsigned lev : {0u, 126u})
        EXPECT_EQ(run(a->set_leverage(Symbol("BTC-USDT-SWAP"), lev)).error().display(),
                  "order rejected: leverage " + std::to_string(lev) + " out of range 1..=125");
    // None of the refusals above reached the peer.
    EXPECT_TRUE(peer.requests().empty());

    struct Case {
        json reply;
        ExchangeError::Kind kind;
        int32_t code;
        std::string text;
    };
    // Each reply shape maps to an outcome. A refused row gives ApiError with the row's sCode and
    // sMsg. Code 0 with empty data gives ParseError. An ordId sent as a JSON number rather than a
    // string counts as missing. An HTTP 503 carrying an OKX code gives ApiError with that code and
    // msg.
    std::vector<Case> cases = {
        {json_reply(order_refused()), ExchangeError::Kind::ApiError, 51008,
         "Order failed. Insufficient USDT balance in account."},
        {json_reply({{"code", "0"}, {"msg", ""}, {"data", json::array()}}), ExchangeError::Kind::ParseError, 0,
         "missing order data"},
        {json_reply({{"code", "0"}, {"msg", ""}, {"data", json::array({{{"ordId", 312269865356374016}}})}}),
         ExchangeError::Kind::ParseError, 0, "missing ordId"},
        {json_reply({{"code", "50001"}, {"msg", "Service temporarily unavailable. Please try again later."}}, 503),
         ExchangeError::Kind::ApiError, 50001, "Service temporarily unavailable. Please try again later."},
    };
    for (const Case& c : cases) {
        // Each pass scripts the next reply for the order path, then sends the same order again.
        peer.script("/api/v5/trade/order", c.reply);
        Result<OrderId> r = run(a->send_order(order));
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind(), c.kind) << c.text;
        EXPECT_EQ(r.error().text(), c.text);
        // Only ApiError carries an exchange code worth checking; the parse error cases hold 0 in
        // the table.
        if (c.kind == ExchangeError::Kind::ApiError) {
            EXPECT_EQ(r.error().api_code(), c.code);
        }
        expect_clean(r.error());
        // Kept: the exchange may have placed it.
        EXPECT_EQ(a->state().client_orders.value.at(kId).client_id, kSimpleId);
    }
}

TEST_F(OpsTest, OkxMarginModeIsRecordedAndUsed) {
    Peer peer;
    peer.script("/api/v5/trade/order", json_reply(order_ok()));
    peer.script("/api/v5/account/set-leverage",
                json_reply({{"code", "0"}, {"msg", ""},
                            {"data", json::array({{{"lever", "30"}, {"mgnMode", "isolated"},
                                                   {"instId", "BTC-USDT-SWAP"}, {"posSide", ""}}})}}));
    peer.script("/api/v5/account/set-position-mode",
                json_reply({{"code", "0"}, {"msg", ""}, {"data", json::array({{{"posMode", "net_mode"}}})}}));
    auto a = okx(config(peer.url()));
    // No margin type is recorded yet, so this leverage call sends mgnMode cross, as the first
    // recorded body shows.
    ASSERT_TRUE(run(a->set_leverage(Symbol("BTC-USDT-SWAP"), 1)));
    // set_margin_type only stores the mode per symbol; the later leverage and order calls read it.
    ASSERT_TRUE(run(a->set_margin_type(Symbol("BTC-USDT-SWAP"), MarginType::Isolated)));
    EXPECT_TRUE(peer.requests().size() == 1u);  // recording the mode sends nothing
    // This call carries mgnMode isolated from the recorded mode, and the market order after it
    // takes tdMode isolated too.
    ASSERT_TRUE(run(a->set_leverage(Symbol("BTC-USDT-SWAP"), 125)));
    ASSERT_TRUE(run(a->send_order(make_order("BTC-USDT-SWAP", OrderType::Market, "1"))));
    ASSERT_TRUE(run(a->set_margin_type(Symbol("BTC-USDT-SWAP"), MarginType::Cross)));
    // true asks for hedge (long_short_mode) and false for net_mode; each call sends its own
    // request.
    ASSERT_TRUE(run(a->set_position_mode(true)));
    ASSERT_TRUE(run(a->set_position_mode(false)));

    std::vector<Recorded> reqs = peer.requests();
    // Two leverage calls, one order and two position-mode calls; the two set_margin_type calls
    // added no requests.
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[0].body, R"({"instId":"BTC-USDT-SWAP","lever":"1","mgnMode":"cross"})");
    EXPECT_EQ(reqs[1].body, R"({"instId":"BTC-USDT-SWAP","lever":"125","mgnMode":"isolated"})");
    EXPECT_EQ(json::parse(reqs[2].body)["tdMode"], "isolated");
    EXPECT_EQ(reqs[3].body, R"({"posMode":"long_short_mode"})");
    EXPECT_EQ(reqs[4].body, R"({"posMode":"net_mode"})");
    for (const Recorded& r : reqs) expect_signed(r);
    // The last recorded mode wins: Cross replaced Isolated.
    EXPECT_EQ(a->margin_mode("BTC-USDT-SWAP"), "cross");

    // A quote in a symbol stays inside its JSON string: it cannot rewrite a signed setting.
    std::string odd = R"(BTC-USDT-SWAP","mgnMode":"isolated)";
    // The odd symbol has no recorded mode of its own. Its mgnMode therefore falls back to cross
    // rather than the isolated written into the text.
    ASSERT_TRUE(run(a->set_leverage(Symbol(odd), 3)));
    json body = json::parse(peer.requests().back().body);
    // Exactly instId, lever and mgnMode appear. The embedded quotes were escaped, so no extra or
    // duplicate key was created.
    EXPECT_EQ(body.size(), 3u);
    EXPECT_EQ(body["instId"], odd);
    EXPECT_EQ(body["mgnMode"], "cross");
}

TEST_F(OpsTest, OkxBalancesPositionsAndAccountFigures) {
    Peer peer;
    // GET /api/v5/account/balance, as documented (abridged), plus two unusable details.
    json balance = {{"code", "0"}, {"msg", ""},
                    {"data", json::array({{{"adjEq", "55415.624719833286"}, {"imr", "8.57068529"},
                                           {"mmr", "0.3428274116"}, {"totalEq", "55837.43556134779"},
                                           {"upl", "-7.543562688000006"}, {"uTime", "1705474164160"},
                                           {"details", json::array({{{"availBal", "4834.317093622894"},
                                                                     {"ccy", "USDT"}, {"frozenBal", "158.573"},
                                                                     {"eq", "4992.890093622894"}},
                                                                    {{"ccy", "BTC"}, {"frozenBal", "0"}},
                                                                    {{"ccy", "ETH"}, {"availBal", 1}, {"frozenBal", "0"}}})}}})}};
    // A single isolated long future position; posSide long is expected to map to Side::Buy.
    json positions = {{"code", "0"}, {"msg", ""},
                      {"data", json::array({{{"adl", "1"}, {"availPos", "1"}, {"avgPx", "2566.31"}, {"ccy", "ETH"},
                                             {"instId", "ETH-USD-210430"}, {"instType", "FUTURES"},
                                             {"mgnMode", "isolated"}, {"pos", "1"}, {"posSide", "long"},
                                             {"upl", "0.0000693595"}}})}};
    json config_reply = {{"code", "0"}, {"msg", ""},
                         {"data", json::array({{{"acctLv", "2"}, {"autoLoan", false}, {"posMode", "long_short_mode"},
                                                {"uid", "44705892343619584"}}})}};
    // The three balance replies are consumed in order: one by get_balance, one by the first
    // get_account_info, and the empty one by the second get_account_info.
    peer.script("/api/v5/account/balance",
                json::array({json_reply(balance), json_reply(balance),
                             json_reply({{"code", "0"}, {"msg", ""}, {"data", json::array()}})}));
    peer.script("/api/v5/account/positions", json_reply(positions));
    peer.script("/api/v5/account/config", json_reply(config_reply));
    // The adapter is not connected, yet the reads below succeed, so these account reads do not
    // check the connected flag that trading checks.
    auto a = okx(config(peer.url()), false);

    auto bal = run(a->get_balance());
    ASSERT_TRUE(bal);
    // Only USDT survives. The BTC detail has no availBal and the ETH detail gives it as a number,
    // and both details are dropped.
    ASSERT_EQ(bal.value().size(), 1u);
    // available is availBal and locked is frozenBal, kept as decimal text without rounding.
    EXPECT_EQ(bal.value().at("USDT").available.to_string(), "4834.317093622894");
    EXPECT_EQ(bal.value().at("USDT").locked.to_string(), "158.573");

    auto pos = run(a->get_positions());
    ASSERT_TRUE(pos);
    ASSERT_EQ(pos.value().size(), 1u);
    EXPECT_EQ(pos.value()[0].symbol.text(), "ETH-USD-210430");
    EXPECT_EQ(pos.value()[0].side, Side::Buy);
    EXPECT_EQ(pos.value()[0].avg_entry_price.to_string(), "2566.31");

    auto info = run(a->get_account_info());
    ASSERT_TRUE(info);
    EXPECT_EQ(info.value().total_balance.to_string(), "55837.43556134779");
    // The subtraction is exact in decimal: 55837.43556134779 - 8.57068529 = 55828.86487605779.
    EXPECT_EQ(info.value().available_balance.to_string(), "55828.86487605779");  // totalEq - imr
    EXPECT_EQ(info.value().margin_used.to_string(), "8.57068529");
    EXPECT_EQ(info.value().maintenance_margin.to_string(), "0.3428274116");
    EXPECT_EQ(info.value().unrealized_pnl.to_string(), "-7.543562688000006");
    // posMode long_short_mode from the config reply becomes PositionMode::Hedge.
    EXPECT_EQ(info.value().position_mode, PositionMode::Hedge);

    auto empty = run(a->get_account_info());
    ASSERT_FALSE(empty);
    // With empty balance data the account read fails at once, so no config request follows it.
    EXPECT_EQ(empty.error().display(), "parse error: balance: empty data");

    std::vector<Recorded> reqs = peer.requests();
    // Requests in order: balance, positions, then balance and config for the first account info,
    // then the failing balance. Account info asks for the balance before the config.
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[1].path, "/api/v5/account/positions");
    EXPECT_EQ(reqs[3].path, "/api/v5/account/config");
    for (const Recorded& r : reqs) expect_signed(r);
}

TEST_F(OpsTest, OkxBalanceAndPositionReplyShapes) {
    Peer peer;
    // Three balance shapes in turn: a row with no details, no rows at all, and an HTTP 401
    // carrying OKX code 50113.
    peer.script("/api/v5/account/balance",
                json::array({json_reply({{"code", "0"}, {"msg", ""}, {"data", json::array({{{"details", json::array()}}})}}),
                             json_reply({{"code", "0"}, {"msg", ""}, {"data", json::array()}}),
                             json_reply({{"code", "50113"}, {"msg", "Invalid Sign"}}, 401)}));
    peer.script("/custom/positions", json_reply({{"code", "0"}, {"msg", ""}, {"data", "none"}}));
    ExchangeConfig c = config(peer.url());
    // The positions request goes to this configured endpoint instead of the default path.
    c.position_endpoint = "/custom/positions";
    auto a = okx(c, false);
    // A row with an empty details list is a valid empty balance map. Empty data, by contrast, is a
    // parse error.
    EXPECT_TRUE(run(a->get_balance()).value().empty());
    EXPECT_EQ(run(a->get_balance()).error().display(), "parse error: missing balance details");
    auto refused = run(a->get_balance());
    ASSERT_FALSE(refused);
    // The OKX code survives an HTTP 401.
    EXPECT_EQ(refused.error().api_code(), 50113);
    expect_clean(refused.error());
    // data given as a string rather than an array yields an empty position list, not an error.
    auto pos = run(a->get_positions());
    ASSERT_TRUE(pos);
    EXPECT_TRUE(pos.value().empty());
}
