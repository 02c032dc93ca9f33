// EVM access internals: error texts and body cutting, 256-bit integers, addresses, hex, ABI codecs, Keccak-256 and
// node-URL checks and redaction.
#include "core/json/record_reader.hpp"
#include "defi/dex/uniswap.hpp"
#include "defi/error.hpp"
#include "defi/evm/abi.hpp"
#include "defi/evm/keccak.hpp"
#include "defi/evm/multicall.hpp"
#include "defi/evm/rpc.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace kelvo_defi;
using namespace kelvo_defi::evm;
namespace eabi = kelvo_defi::abi;  // (a bare `abi` would also name the C++ runtime ABI namespace)

namespace {

std::string hex(const Bytes& b) { return hex_encode(b).substr(2); }
std::string hex(const Hash32& h) { return hex_encode(h.data(), h.size()).substr(2); }

Bytes word(uint64_t v) {
    Bytes out;
    eabi::put_word(out, U256::from_u64(v));
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(DefiErrorTest, TruncatedBodyCutsOnCharacterBoundary) {
    EXPECT_EQ(error::truncated_body(std::string(256, 'a')), std::string(256, 'a'));
    EXPECT_EQ(error::truncated_body(std::string(257, 'a')), std::string(256, 'a') + "...<truncated>");
    std::string han;
    for (int i = 0; i < 100; ++i) han += "节";  // 3 bytes each: byte 256 falls inside the 86th character
    EXPECT_EQ(error::truncated_body(han), han.substr(0, 255) + "...<truncated>");
    std::string mixed = std::string(255, 'a') + "é";  // 257 bytes, the last character straddles byte 256
    EXPECT_EQ(error::truncated_body(mixed), std::string(255, 'a') + "...<truncated>");
    EXPECT_EQ(error::truncated_body(""), "");
}

TEST(DefiErrorTest, DisplayTexts) {
    struct Case {
        DefiError e;
        const char* code;
        const char* text;
    } cases[] = {
        {DefiError::unsupported_chain(56), "UnsupportedChain", "unsupported chain: 56"},
        {DefiError::rpc("http://h", 0, "connection refused"), "RpcError", "RPC error at http://h (status 0): connection refused"},
        {DefiError::slippage_too_high(1.25, 0.5), "SlippageTooHigh", "slippage too high: actual 1.25%, max 0.5%"},
        {DefiError::slippage_too_high(2.0, 0.5), "SlippageTooHigh", "slippage too high: actual 2%, max 0.5%"},
        {DefiError::no_route_found(), "NoRouteFound", "no route found"},
        {DefiError::chain(10, "x"), "ChainError", "chain 10 error: x"},
        {DefiError::contract("0xa", "decimals", "m"), "ContractError", "contract 0xa.decimals error: m"},
        {DefiError::contract_legacy("m"), "ContractErrorLegacy", "contract error (legacy): m"},
        {DefiError::config("m"), "ConfigError", "config error: m"},
        {DefiError::rpc_legacy("m"), "RpcErrorLegacy", "RPC error (legacy): m"},
        {DefiError::transaction_failed("m"), "TransactionFailed", "transaction failed: m"},
        {DefiError::risk_rejected("m"), "RiskRejected", "risk rejected: m"},
        {DefiError::bridge("m"), "BridgeError", "bridge error: m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.e.code(), c.code);
        EXPECT_EQ(c.e.display(), c.text);
    }
    EXPECT_EQ(DefiError::rpc("u", 0, std::string(300, 'x')).body().size(), 270u);
}

TEST(DefiU256, ParsesEveryTextForm) {
    struct Case {
        const char* text;
        const char* decimal;  // nullptr: fails with `fault`
        const char* fault;
    } cases[] = {
        {"0", "0", nullptr},
        {"1_000", "1000", nullptr},
        {"0x10", "16", nullptr},
        {"0XfF", "255", nullptr},
        {"0o777", "511", nullptr},
        {"0B1_0", "2", nullptr},
        {"115792089237316195423570985008687907853269984665640564039457584007913129639935",
         "115792089237316195423570985008687907853269984665640564039457584007913129639935", nullptr},
        {"115792089237316195423570985008687907853269984665640564039457584007913129639936", nullptr,
         "the value is too large to fit the target type"},
        {"0x1" "0000000000000000000000000000000000000000000000000000000000000000", nullptr,
         "the value is too large to fit the target type"},
        {"12a", nullptr, "digit 10 is out of range for base 10"},
        {"0o8", nullptr, "digit 8 is out of range for base 8"},
        {"+1", nullptr, "invalid digit: +"},
        {" 1", nullptr, "invalid digit:  "},
        {"", nullptr, "cannot parse integer from empty string"},
        {"0x", nullptr, "cannot parse integer from empty string"},
    };
    for (const Case& c : cases) {
        auto r = U256::parse(c.text);
        if (c.decimal) {
            ASSERT_TRUE(std::holds_alternative<U256>(r)) << c.text;
            EXPECT_EQ(std::get<U256>(r).to_decimal(), c.decimal);
        } else {
            ASSERT_TRUE(std::holds_alternative<Fault>(r)) << c.text;
            EXPECT_EQ(std::get<Fault>(r).text, c.fault);
        }
    }
}

TEST(DefiU256, DecimalTextAndBigEndianRoundTrip) {
    EXPECT_EQ(U256::from_u64(10000000000000000000ull).to_decimal(), "10000000000000000000");
    EXPECT_EQ(U256::from_u64(9999999999999999999ull).to_decimal(), "9999999999999999999");
    U256 v = std::get<U256>(U256::parse("0x0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"));
    uint8_t be[32];
    v.to_be(be);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(be[i], i + 1);
    EXPECT_EQ(U256::from_be(be), v);
    EXPECT_EQ(std::get<U256>(U256::parse("1" + std::string(40, '0'))).to_decimal(), "1" + std::string(40, '0'));
    EXPECT_TRUE(U256::from_u64(255).fits(8));
    EXPECT_FALSE(U256::from_u64(256).fits(8));
    EXPECT_TRUE(U256::from_u64(0xFFFFFF).fits(24));
}

TEST(DefiAddress, ParseFaults) {
    struct Case {
        std::string text;
        const char* fault;
    } cases[] = {
        {"0x" + std::string(41, 'a'), "odd number of digits"},
        {"0x" + std::string(38, 'a'), "invalid string length"},
        {std::string(42, 'a'), "invalid string length"},
        {"0x" + std::string(5, 'a') + "z" + std::string(34, 'a'), "invalid character 'z' at position 5"},
        {"0x" + std::string(38, 'a') + "\n1", "invalid character '\\n' at position 38"},
        {"0x" + std::string(38, 'a') + "\xc3\xa9", "invalid character '\xc3\x83' at position 38"},
    };
    for (const Case& c : cases) {
        auto r = parse_address(c.text);
        ASSERT_TRUE(std::holds_alternative<Fault>(r)) << c.text;
        EXPECT_EQ(std::get<Fault>(r).text, c.fault);
    }
    for (std::string ok : {"0x" + std::string(40, 'A'), "0X" + std::string(40, 'f'), std::string(40, '0')})
        EXPECT_TRUE(std::holds_alternative<Address>(parse_address(ok))) << ok;
}

TEST(DefiHex, EncodeDecode) {
    EXPECT_EQ(hex_encode(Bytes{}), "0x");
    EXPECT_EQ(hex_encode(Bytes{0x00, 0xab, 0x0f}), "0x00ab0f");
    EXPECT_EQ(hex_decode("0x00AB0f"), (Bytes{0x00, 0xab, 0x0f}));
    EXPECT_FALSE(hex_decode("0xabc"));
    EXPECT_FALSE(hex_decode("0xzz"));
}

TEST(DefiUtf8, InvalidSequencesBecomeReplacementCharacters) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc", "abc"},
        {"\xe4\xb8\xad", "\xe4\xb8\xad"},
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},
        {"\xe4\xb8", "\xef\xbf\xbd"},                        // truncated 3-byte sequence: one replacement
        {"\xe4\xb8" "a", "\xef\xbf\xbd" "a"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate: each byte replaced
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},            // overlong
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8_lossy(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size()), c.out);
}

TEST(DefiKeccak, KnownVectorsAndSelectors) {
    EXPECT_EQ(hex(keccak256("")), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    EXPECT_EQ(hex(keccak256(std::string(200, 'a'))).size(), 64u);  // more than one block
    std::string multi(136, 'x');
    EXPECT_NE(hex(keccak256(multi)), hex(keccak256(multi + "x")));
    struct Case {
        const char* signature;
        const char* selector;
    } cases[] = {
        {"balanceOf(address)", "70a08231"},
        {"decimals()", "313ce567"},
        {"symbol()", "95d89b41"},
        {"aggregate3((address,bool,bytes)[])", "82ad56cb"},
        {"quoteExactInputSingle((address,address,uint256,uint24,uint160))", "c6a5026a"},
    };
    for (const Case& c : cases) {
        auto s = selector(c.signature);
        EXPECT_EQ(hex_encode(s.data(), 4).substr(2), c.selector) << c.signature;
    }
    EXPECT_EQ(checksum_address(std::get<Address>(parse_address("0xca11bde05977b3631167028862be2a173976ca11"))),
              "0xcA11bde05977b3631167028862bE2a173976CA11");
    EXPECT_EQ(checksum_address(std::get<Address>(parse_address("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"))),
              "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
}

TEST(DefiAbi, Aggregate3Encoding) {
    Address a{};
    a.fill(0x11);
    Bytes data{0x70, 0xa0, 0x82, 0x31};
    Bytes got = eabi::encode_aggregate3({eabi::Call3{a, false, data}, eabi::Call3{a, true, Bytes(33, 0xee)}});
    Bytes target(12, 0);
    target.insert(target.end(), a.begin(), a.end());
    Bytes d0 = data;
    d0.resize(32, 0);
    Bytes d1(33, 0xee);
    d1.resize(64, 0);
    Bytes want = cat({Bytes{0x82, 0xad, 0x56, 0xcb}, word(32), word(2), word(64), word(64 + 160),
                      target, word(0), word(96), word(4), d0,
                      target, word(1), word(96), word(33), d1});
    EXPECT_EQ(hex(got), hex(want));
}

TEST(DefiAbi, Aggregate3DecodingChecksEveryOffset) {
    Bytes ok = cat({word(32), word(2), word(64), word(192), word(1), word(64), word(1), Bytes(32, 7),
                    word(0), word(64), word(0)});
    auto r = eabi::decode_aggregate3(ok, 2);
    ASSERT_TRUE(std::holds_alternative<std::vector<eabi::CallResult>>(r));
    const auto& v = std::get<0>(r);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(v[0].success);
    EXPECT_EQ(Bytes(v[0].return_data.begin(), v[0].return_data.end()), Bytes{7});
    EXPECT_EQ(v[0].return_data.data(), ok.data() + 7 * 32);  // a view into the reply, not a copy
    EXPECT_FALSE(v[1].success);
    EXPECT_TRUE(v[1].return_data.empty());
    // The count is compared with the calls before any entry is read.
    auto mismatch = eabi::decode_aggregate3(cat({word(32), word(3)}), 2);
    ASSERT_TRUE(std::holds_alternative<eabi::CountMismatch>(mismatch));
    EXPECT_EQ(std::get<eabi::CountMismatch>(mismatch).got, 3u);

    const Bytes bad[] = {
        {},
        word(32),
        cat({word(32), word(1) /* no element */}),
        cat({word(32), word(uint64_t{1} << 60)}),
        cat({word(32), word(1), word(1u << 20)}),
        cat({word(32), word(1), word(32), word(1)}),
        cat({word(32), word(1), word(32), word(1), word(64), word(1000)}),
        cat({word(0xffffffffffffffe0ull), word(0)}),
    };
    for (const Bytes& b : bad) {
        auto e = eabi::decode_aggregate3(b, 1);
        ASSERT_TRUE(std::holds_alternative<Fault>(e)) << hex(b);
        EXPECT_EQ(std::get<Fault>(e).text, eabi::kOverrun);
    }
}

TEST(DefiAbi, StringDecoding) {
    auto s = eabi::decode_string(cat({word(32), word(4), Bytes{'W', 'E', 'T', 'H'}, Bytes(28, 0)}));
    EXPECT_EQ(std::get<std::string>(s), "WETH");
    // Padding is not checked: a reply that ends right after the text still decodes.
    EXPECT_EQ(std::get<std::string>(eabi::decode_string(cat({word(32), word(2), Bytes{'O', 'K'}}))), "OK");
    EXPECT_TRUE(std::holds_alternative<Fault>(eabi::decode_string(cat({word(32), word(3), Bytes{'O', 'K'}}))));
    EXPECT_TRUE(std::holds_alternative<Fault>(eabi::decode_string(Bytes(31, 0))));
}

TEST(DefiMulticall, BalancesRequireOneResultPerHolder) {
    const Bytes five = word(5), six = word(6);
    std::vector<eabi::CallResult> two{{true, five}, {true, six}};
    auto ok = balances_from(two, 2, "0xT");
    ASSERT_TRUE(std::holds_alternative<std::vector<U256>>(ok));
    EXPECT_EQ(std::get<0>(ok)[1].to_decimal(), "6");
    auto wrong = balances_from(two, 3, "0xT");
    EXPECT_EQ(std::get<DefiError>(wrong).display(),
              "contract 0xcA11bde05977b3631167028862bE2a173976CA11.aggregate3 error: expected 3 results, got 2");
}

TEST(DefiQuoter, CallDataLayout) {
    Address in{}, out{};
    in.fill(0xaa);
    out.fill(0xbb);
    Bytes d = dex::quote_call_data(in, out, U256::from_u64(1000), 0xABCDEF);
    ASSERT_EQ(d.size(), 164u);
    EXPECT_EQ(hex(Bytes(d.begin(), d.begin() + 4)), "c6a5026a");
    EXPECT_EQ(d[4 + 11], 0);
    EXPECT_EQ(d[4 + 12], 0xaa);
    EXPECT_EQ(d[36 + 31], 0xbb);
    EXPECT_EQ(d[98], 0x03);
    EXPECT_EQ(d[99], 0xe8);
    EXPECT_EQ(d[128], 0);
    EXPECT_EQ(d[129], 0xab);
    EXPECT_EQ(d[130], 0xcd);
    EXPECT_EQ(d[131], 0xef);
    for (size_t i = 132; i < 164; ++i) EXPECT_EQ(d[i], 0);
}

TEST(DefiRpcReply, ValueBudgetAndEnvelope) {
    using kelvo_core::json::more_values_than;
    // Five values, counted as six (the empty object opens a container without a first value); separators inside
    // strings, escaped quotes included, are text.
    const std::string text = R"({"a":"x,[{\",}]","b":[1,{}]})";
    EXPECT_FALSE(more_values_than(text, 6));
    EXPECT_TRUE(more_values_than(text, 5));
    EXPECT_FALSE(more_values_than("7", 1));
    EXPECT_TRUE(more_values_than("[{},{}]", 2));

    using nlohmann::ordered_json;
    auto fault = [](const char* reply, uint64_t id = 1) {
        return envelope_fault(ordered_json::parse(reply), id).value_or("ok");
    };
    EXPECT_EQ(fault(R"({"jsonrpc":"2.0","id":1,"result":null})"), "ok");
    EXPECT_EQ(fault(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700}})"), "ok");
    EXPECT_EQ(fault(R"({"jsonrpc":"2.0","id":null,"error":null,"result":"0x1"})"),
              "response id null does not match request id 1");
    EXPECT_EQ(fault(R"({"jsonrpc":"2.0","id":1.0,"result":"0x1"})"), "response id 1.0 does not match request id 1");
    EXPECT_EQ(fault(R"({"jsonrpc":"2.0","id":18446744073709551615,"result":"0x1"})"),
              "response id 18446744073709551615 does not match request id 1");
    EXPECT_EQ(fault(R"({"jsonrpc":2,"id":1,"result":"0x1"})"), "unsupported JSON-RPC version: 2");
    // The answer to request 7 carries 7: the answer to another request (or a copy of it) does not pass.
    EXPECT_EQ(fault(R"({"jsonrpc":"2.0","id":7,"result":"0x1"})", 7), "ok");
    EXPECT_EQ(fault(R"({"jsonrpc":"2.0","id":1,"result":"0x1"})", 7), "response id 1 does not match request id 7");
    EXPECT_EQ(fault(R"({"jsonrpc":"2.0","id":-7,"result":"0x1"})", 7), "response id -7 does not match request id 7");
    EXPECT_EQ(fault(R"({"jsonrpc":"2.0","id":18446744073709551615,"result":"0x1"})", 18446744073709551615u), "ok");
}

TEST(DefiRpcUrl, FaultsAndRedaction) {
    struct Case {
        const char* url;
        const char* fault;  // nullptr: accepted
    } cases[] = {
        {"http://127.0.0.1:8545", nullptr},
        {"HTTPS://user:pw@node.invalid/v3?key=1", nullptr},
        {"http://[::1]:8545/", nullptr},
        {"node.invalid", "relative URL without a base"},
        {"1http://x", "relative URL without a base"},
        {"file:///etc/passwd", "unsupported scheme: file"},
        {"ws://node.invalid", "unsupported scheme: ws"},
        {"https://", "empty host"},
        {"https://user@/x", "empty host"},
        {"http://h:65536", "invalid port number"},
        {"http://[fe80::zz]/", "invalid IPv6 address"},
        {"http://a<b/", "invalid domain character"},
    };
    for (const Case& c : cases) {
        auto f = rpc_url_fault(c.url);
        if (c.fault) {
            ASSERT_TRUE(f) << c.url;
            EXPECT_EQ(*f, c.fault);
        } else {
            EXPECT_FALSE(f) << c.url << ": " << *f;
        }
    }
    struct Shown {
        const char* url;
        const char* shown;
    } shown[] = {
        {"https://user:pw@host/v3?key=1", "https://***@host/v3?***"},
        {"https://host/v3?", "https://host/v3?"},
        {"https://host/p#a?b", "https://host/p#***"},
        {"https://host?k=1#f", "https://host?***#***"},
        {"https://host/p#", "https://host/p#"},
        {"https://user:p#w@host/v3", "https://***@host/v3"},
        {"https://user:p?w@host/v3?k#f", "https://***@host/v3?***#***"},
        {"http://@host/", "http://***@host/"},  // an empty user-info is hidden like any other
        {"http://a@b@host/x", "http://***@host/x"},
        {"https://user:p/w@host/v3?k", "https://***@host/v3?***"},
        {"user:pw@host", "***@host"},
        {"http://127.0.0.1:8545", "http://127.0.0.1:8545"},
    };
    for (const Shown& s : shown) EXPECT_EQ(redact_rpc_url(s.url), s.shown) << s.url;
}
