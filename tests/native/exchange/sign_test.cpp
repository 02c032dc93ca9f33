// Signing vectors: Binance's documented examples; OKX values recomputed with Python's hmac and base64 modules
// (base64.b64encode(hmac.new(secret, prehash, hashlib.sha256).digest())).
#include "exchange/query.hpp"
#include "exchange/sign/binance.hpp"
#include "exchange/sign/okx.hpp"

#include <gtest/gtest.h>

using namespace kelvo_exchange;
namespace bn = kelvo_exchange::binance;
namespace ok = kelvo_exchange::okx;

namespace {
constexpr const char* kBinanceSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
}

TEST(BinanceSigning, DocumentedVectors) {
    EXPECT_EQ(bn::sign_query("symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000"
                             "&timestamp=1499827319559",
                             kBinanceSecret),
              "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
    // Query and body: the signature covers the query, then the body, with nothing between them.
    EXPECT_EQ(bn::sign_payload(sign::HmacKey(kBinanceSecret), "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC",
                               "quantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559"),
              "0fd168b8ddb4876a0358a8d14d0c9f3da0e9b20c5d52b2a00fcf7d1c602f9a77");
}

TEST(BinanceSigning, EmptyAndLongKeysSign) {
    EXPECT_EQ(bn::sign_query("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    EXPECT_EQ(bn::sign_query("timestamp=1", std::string(100, 'k')),
              "09ccfa63841732503bd5471525e6ac48258c38120ab29aa5f00b9fe286a08ff0");
}

TEST(BinanceSigning, SignedQueryAppendsTimestampThenSignatureOfEverythingBefore) {
    sign::HmacKey key(kBinanceSecret);
    struct Case {
        const char* query;
        const char* body;
        const char* signed_part;
    };
    const Case cases[] = {
        {"", "", "timestamp=1499827319559"},
        {"symbol=BTCUSDT", "", "symbol=BTCUSDT&timestamp=1499827319559"},
        {"", "symbol=BTCUSDT&side=BUY", "timestamp=1499827319559"},
    };
    for (const Case& c : cases) {
        std::string q = bn::signed_query(key, c.query, 1499827319559, c.body);
        std::string expected = std::string(c.signed_part) + "&signature=" +
                               bn::sign_query(std::string(c.signed_part) + c.body, kBinanceSecret);
        EXPECT_EQ(q, expected) << c.query << "|" << c.body;
    }
}

TEST(OkxSigning, TimestampTextTruncatesToMilliseconds) {
    struct Case {
        int64_t ns;
        const char* text;
    };
    const Case cases[] = {
        {1607418537715000000, "2020-12-08T09:08:57.715Z"},
        {1607418537715999999, "2020-12-08T09:08:57.715Z"},
        {1607418537000000000, "2020-12-08T09:08:57.000Z"},
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400000000000 - 1, "2000-02-28T23:59:59.999Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(ok::timestamp_text(c.ns), c.text);
    EXPECT_EQ(ok::timestamp_now().size(), 24u);
}

TEST(OkxSigning, SignatureMatchesPythonHmacOverThePreHashText) {
    struct Case {
        const char* secret;
        const char* method;
        const char* path;
        const char* body;
        const char* expected;
    };
    const Case cases[] = {
        {"okx-secret", "GET", "/api/v5/account/positions?instType=SWAP", "",
         "g5ML1iJR3utwCCM5quUE57HSclHxdSFwOV63m7pbsuE="},
        {"okx-secret", "POST", "/api/v5/trade/order", R"({"instId":"BTC-USDT","sz":"1"})",
         "mOgiYruvqdVNZlC95y3eNs4an2+ogz5vLMsWWyLg9pE="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ok::signature(sign::HmacKey(c.secret), "2020-12-08T09:08:57.715Z", c.method, c.path, c.body),
                  c.expected);
    }
    EXPECT_EQ(ok::signature(sign::HmacKey(""), "2020-12-08T09:08:57.000Z", "GET", "/api/v5/public/time", ""),
              "+CpYa72G7BexVNhC6JawiKGNqPBx/JjJfQTuY1jw4tA=");
}

TEST(OkxSigning, BuildHeadersSignsWithItsOwnTimestampAndUpperCasedMethod) {
    ok::OkxHeaders h = ok::build_headers("key", "okx-secret", "", "get", "/api/v5/account/balance", "");
    EXPECT_EQ(h.api_key, "key");
    EXPECT_EQ(h.passphrase, "");
    ASSERT_EQ(h.sign.size(), 44u);
    EXPECT_EQ(h.sign.back(), '=');
    EXPECT_EQ(h.sign, ok::signature(sign::HmacKey("okx-secret"), h.timestamp, "GET", "/api/v5/account/balance", ""));
}

TEST(PercentEncoding, ValuesCannotAddOrOverrideParameters) {
    struct Case {
        const char* value;
        const char* encoded;
    };
    const Case cases[] = {
        {"BTCUSDT", "BTCUSDT"},
        {"BTC-USDT-SWAP", "BTC-USDT-SWAP"},
        {"6f9619ff-8b86-d011-b42d-00c04fc964ff", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
        {"a.b_c~d", "a.b_c~d"},
        {"X&side=SELL", "X%26side%3DSELL"},
        {"X#frag", "X%23frag"},
        {"a b+c/d?e%", "a%20b%2Bc%2Fd%3Fe%25"},
        {"\xe5\xb8\x81", "%E5%B8%81"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(percent_encode(c.value), c.encoded) << c.value;
    Query q;
    q.add("symbol", "BTCUSDT&timestamp=1").add("origClientOrderId", "id=2");
    EXPECT_EQ(q.text(), "symbol=BTCUSDT%26timestamp%3D1&origClientOrderId=id%3D2");
    EXPECT_EQ(with_query("/api/v5/public/funding-rate", Query().add("instId", "BTC-USDT-SWAP")),
              "/api/v5/public/funding-rate?instId=BTC-USDT-SWAP");
    EXPECT_EQ(with_query("/p", Query()), "/p");
}
