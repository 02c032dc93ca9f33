// EVM signing internals: RLP, EIP-1559 transaction bytes and EIP-191 signatures against vectors made with
// eth-account, low-s signatures, the nonce counter's fetch-max and hand-back, the endpoint's call data and
// selectors, receipt reading, and the bounded receipt wait against the JSON-RPC test node.
#include "defi/bridge/layerzero.hpp"
#include "defi/evm/keccak.hpp"
#include "defi/evm/rlp.hpp"
#include "defi/evm/signer.hpp"
#include "defi/evm/wallet.hpp"
#include "defi/mev/share.hpp"
#include "net/http.hpp"
#include "../net/peer_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstring>
#include <future>

using namespace kelvo_defi;
using namespace kelvo_defi::evm;

namespace {

std::string hex(const Bytes& b) { return hex_encode(b).substr(2); }
std::string hex(const Hash32& h) { return hex_encode(h.data(), h.size()).substr(2); }

const char* kKey = "0x4646464646464646464646464646464646464646464646464646464646464646";

LocalSigner make_signer(const char* key = kKey) {
    return std::get<LocalSigner>(LocalSigner::from_hex(key, Chain::Ethereum));
}

Address address_of(const char* text) { return std::get<Address>(parse_address(text)); }

template <class T>
T run(kelvo_net::Task<T> task) {
    boost::asio::io_context io;
    std::promise<T> p;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
        if (e) p.set_exception(e);
        else p.set_value(std::move(v));
    });
    io.run();
    return p.get_future().get();
}

}  // namespace

TEST(DefiRlp, Vectors) {
    auto str = [](std::string_view s) {
        Bytes out;
        put_bytes(out, reinterpret_cast<const uint8_t*>(s.data()), s.size());
        return hex(out);
    };
    auto num = [](uint64_t v) {
        Bytes out;
        put_uint(out, v);
        return hex(out);
    };
    EXPECT_EQ(str("dog"), "83646f67");
    EXPECT_EQ(str(""), "80");
    EXPECT_EQ(str("\x0f"), "0f");
    EXPECT_EQ(str("\x80"), "8180");
    EXPECT_EQ(num(0), "80");
    EXPECT_EQ(num(15), "0f");
    EXPECT_EQ(num(1024), "820400");
    EXPECT_EQ(num(~uint64_t{0}), "88ffffffffffffffff");
    Bytes u;
    put_uint(u, U256{{0, 0, 0, 1}});  // 2^192
    EXPECT_EQ(hex(u), "99" "01" + std::string(48, '0'));
    std::string lorem = "Lorem ipsum dolor sit amet, consectetur adipisicing elit";  // 56 bytes: long form
    EXPECT_EQ(str(lorem).substr(0, 4), "b838");
    Bytes cat_dog;
    put_bytes(cat_dog, reinterpret_cast<const uint8_t*>("cat"), 3);
    put_bytes(cat_dog, reinterpret_cast<const uint8_t*>("dog"), 3);
    Bytes list;
    put_list(list, cat_dog);
    EXPECT_EQ(hex(list), "c88363617483646f67");
    Bytes empty;
    put_list(empty, Bytes{});
    EXPECT_EQ(hex(empty), "c0");
    Bytes long_payload(60, 0x01), long_list;
    put_list(long_list, long_payload);
    EXPECT_EQ(hex(long_list).substr(0, 4), "f83c");
}

TEST(DefiSigner, AddressOfTheStandardVectorKey) {
    EXPECT_EQ(checksum_address(make_signer().address()), "0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F");
}

TEST(DefiSigner, KeyRefusals) {
    struct Case { std::string text, fault; };
    for (const Case& c : std::vector<Case>{
             {std::string(63, '1'), "invalid private key: odd number of digits"},
             {"0x" + std::string(62, '1'), "invalid private key: invalid string length"},
             {std::string(64, '0'), "invalid private key: signature error"},
             {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141", "invalid private key: signature error"},
             {"11111g" + std::string(58, '1'), "invalid private key: invalid character 'g' at position 5"},
         }) {
        auto r = LocalSigner::from_hex(c.text, Chain::Ethereum);
        ASSERT_TRUE(std::holds_alternative<SignerError>(r)) << c.text;
        EXPECT_EQ(std::get<SignerError>(r).display(), c.fault);
    }
}

TEST(DefiSigner, Eip1559TransactionsMatchEthAccount) {
    auto s = make_signer();
    Eip1559Tx tx;
    tx.chain_id = 1;
    tx.nonce = 9;
    tx.max_priority_fee_per_gas = U256::from_u64(1'000'000'000);
    tx.max_fee_per_gas = U256::from_u64(20'000'000'000);
    tx.gas_limit = 21000;
    tx.to = address_of("0x3535353535353535353535353535353535353535");
    tx.value = U256::from_u64(1'000'000'000'000'000'000ull);
    auto signed_tx = sign_transaction(s, tx);
    EXPECT_EQ(hex(signed_tx.raw),
              "02f8730109843b9aca008504a817c800825208943535353535353535353535353535353535353535880de0b6b3a764000080c080"
              "a04e87ced8b47d801c979c6baa52bbd78b42c9db2515c9d1f473e06f65d49aaa90a02357671517c59544ebd95012d1988c102292"
              "eb570cc840ac9af72bb4c52e5edd");
    EXPECT_EQ(hex(signed_tx.hash), "85c29adc6584224bbd5a304d2e7a3a2f26ca67e4e4dd69e64cc0c71a028a12a3");

    tx.chain_id = 42161;
    tx.nonce = 0;
    tx.value = U256{};
    for (int i = 0; i < 100; ++i) tx.input.push_back((uint8_t)i);
    signed_tx = sign_transaction(s, tx);
    EXPECT_EQ(hex(signed_tx.hash), "fc752c2db81b449fa087c027c0eab84ef6284fbe3ea1a751de5608d5aa784e36");
}

TEST(DefiSigner, PersonalSignMatchesEthAccount) {
    EXPECT_EQ(personal_sign(make_signer(), "hello"),
              "0xf63c93dc642a4839770b35abf9cb304ac2f1b5463d9a9abd87546feaa0af992e659cf087c433e45c45f6135cb819ab1922c6359d"
              "bb1b8c8d7a54141de2cd4beb1b");
}

TEST(DefiSigner, SignaturesAreLowS) {
    // n / 2, big-endian.
    const std::string half = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0";
    auto s = make_signer();
    for (int i = 0; i < 200; ++i) {
        Hash32 digest = keccak256(std::to_string(i));
        auto sig = s.sign_hash(digest);
        EXPECT_LE(hex_encode(sig.s.data(), 32).substr(2), half);
        EXPECT_LE(sig.recovery_id, 1);
    }
}

TEST(DefiSigner, CopiesShareOneCounterThatWraps) {
    auto a = make_signer();
    auto b = a;
    EXPECT_EQ(a.next_nonce(), 0u);
    EXPECT_EQ(b.next_nonce(), 1u);
    raise_to(a.nonce_counter(), 7);
    raise_to(a.nonce_counter(), 3);  // never lowers
    EXPECT_EQ(b.next_nonce(), 7u);
    EXPECT_TRUE(give_back(a.nonce_counter(), 7));  // 8 -> 7: nothing taken after it
    uint64_t n = a.next_nonce();
    EXPECT_EQ(n, 7u);
    a.next_nonce();                                    // 9: a later nonce was taken
    EXPECT_FALSE(give_back(a.nonce_counter(), n));
    a.nonce_counter().store(~uint64_t{0});
    EXPECT_EQ(a.next_nonce(), ~uint64_t{0});
    EXPECT_EQ(b.next_nonce(), 0u);
}

TEST(DefiSigner, RefusedNoncesAreTakenAgainBeforeTheCounter) {
    auto a = make_signer();
    auto b = a;
    uint64_t first = a.take_nonce(0), second = b.take_nonce(0);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);
    a.release_nonce(first);  // refused while 1 is out: kept for the next transfer, not a gap
    EXPECT_EQ(b.take_nonce(0), 0u);
    EXPECT_EQ(a.take_nonce(0), 2u);
    // Released nonces the node has already passed are dropped; the counter steps back over a released tail.
    a.release_nonce(0);
    EXPECT_EQ(a.take_nonce(1), 3u);
    a.release_nonce(2);
    a.release_nonce(3);
    EXPECT_EQ(a.next_nonce(), 2u);
}

TEST(DefiBridge, SelectorsAndCallDataLayout) {
    using namespace kelvo_defi::bridge;
    EXPECT_EQ(selector("quote((uint32,bytes32,bytes,bytes,bool),address)"), kQuoteSelector);
    EXPECT_EQ(selector("send((uint32,bytes32,bytes,bytes,bool),address)"), kSendSelector);
    MessagingParamsInput p;
    p.dst_eid = 30101;
    p.receiver[31] = 0xaa;
    p.message = Bytes(33, 0x11);
    p.pay_in_lz_token = true;
    Address refund = address_of("0x00000000000000000000000000000000000000bb");
    Bytes data = call_data(kSendSelector, p, refund);
    ASSERT_EQ(data.size(), 4u + 288 + 64);
    auto word_at = [&](size_t i) { return U256::from_be(data.data() + 4 + 32 * i); };
    EXPECT_EQ(word_at(0), U256::from_u64(64));
    EXPECT_EQ(word_at(1), U256::from_u64(0xbb));
    EXPECT_EQ(word_at(2), U256::from_u64(30101));
    EXPECT_EQ(word_at(3), U256::from_u64(0xaa));
    EXPECT_EQ(word_at(4), U256::from_u64(160));
    EXPECT_EQ(word_at(5), U256::from_u64(160 + 32 + 64));
    EXPECT_EQ(word_at(6), U256::from_u64(1));
    EXPECT_EQ(word_at(7), U256::from_u64(33));
    EXPECT_EQ(word_at(10), U256::from_u64(0));  // options: empty
}

TEST(DefiWallet, ReceiptReading) {
    using nlohmann::ordered_json;
    const std::string h = "0x" + std::string(64, 'a');
    auto read = [&](const char* text) { return read_receipt(ordered_json::parse(text), h); };
    auto ok = read(R"({"transactionHash":"0xAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                      "blockNumber":"0x11","status":"0x0","gasUsed":"0x5208"})");
    auto& r = std::get<std::optional<Receipt>>(ok);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->block_number, 17u);
    EXPECT_FALSE(r->status);
    EXPECT_EQ(r->gas_used, 21000u);
    EXPECT_FALSE(std::get<std::optional<Receipt>>(read("null")));
    auto root = read(R"({"transactionHash":"0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                        "blockNumber":null,"root":"0x01","gasUsed":"0x1"})");
    EXPECT_TRUE(std::get<std::optional<Receipt>>(root)->status);
    EXPECT_EQ(std::get<std::optional<Receipt>>(root)->block_number, 0u);
    for (const char* bad : {R"({"transactionHash":"0x01","status":"0x1","gasUsed":"0x1"})",
                            R"({"transactionHash":"0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","status":"0x2","gasUsed":"0x1"})",
                            R"({"transactionHash":"0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","status":"0x1"})",
                            R"({"transactionHash":"0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","gasUsed":"0x1"})",
                            R"([1])"})
        EXPECT_TRUE(std::holds_alternative<std::string>(read(bad))) << bad;
    EXPECT_FALSE(quantity(ordered_json("0x")));
    EXPECT_FALSE(quantity(ordered_json("0x1" + std::string(64, '0'))));  // past 256 bits
    EXPECT_EQ(*quantity(ordered_json("0xFF")), U256::from_u64(255));
}

namespace {

// Scripts the test node through its control interface.
void script(const kelvo_net::testing::PeerProcess& peer, const std::string& method, const std::string& replies) {
    run([&]() -> kelvo_net::Task<int> {
        auto client = std::get<0>(kelvo_net::HttpClient::create({}));
        kelvo_net::HttpRequest req;
        req.method = "POST";
        req.url = "http://" + peer.base() + "/_peer/rpc";
        req.body = R"({"method":")" + method + R"(","replies":)" + replies + "}";
        co_await client->send(std::move(req), [](unsigned) { return true; });
        co_return 0;
    }());
}

}  // namespace

TEST(DefiWallet, ReceiptWaitIsBounded) {
    kelvo_net::testing::PeerProcess peer("../defi/rpc_peer.py");
    script(peer, "eth_chainId", R"([{"result":"0x1"}])");
    script(peer, "eth_estimateGas", R"([{"result":"0x5208"}])");
    script(peer, "eth_getBlockByNumber", R"([{"result":{"baseFeePerGas":"0x1"}}])");
    script(peer, "eth_maxPriorityFeePerGas", R"([{"result":"0x1"}])");
    script(peer, "eth_getTransactionCount", R"([{"result":"0x0"}])");
    script(peer, "eth_sendRawTransaction", R"([{"node":"send"}])");
    script(peer, "eth_getTransactionReceipt", R"([{"result":null}])");
    ProviderConfig config = ProviderConfig::for_chain(Chain::Ethereum, "http://" + peer.base());
    auto client = std::get<RpcClient>(RpcClient::connect(config));
    auto s = make_signer();
    SendOptions options;
    options.receipt_timeout = std::chrono::milliseconds(400);
    options.first_poll = std::chrono::milliseconds(50);
    options.timeout_secs_shown = 300;
    auto out = run(send_and_wait(client, s, address_of("0x3535353535353535353535353535353535353535"),
                                         U256::from_u64(1), Bytes{}, options));
    ASSERT_TRUE(std::holds_alternative<DefiError>(out));
    std::string text = std::get<DefiError>(out).display();
    EXPECT_EQ(text.substr(0, 37), "transaction failed: no receipt for 0x");
    EXPECT_EQ(text.substr(text.size() - 13), " within 300 s");
    EXPECT_EQ(s.next_nonce(), 1u);  // the sent transaction keeps its nonce
}

TEST(DefiRelay, SilentRelayEndsAtTheConfiguredWait) {
    kelvo_net::testing::PeerProcess peer("../defi/rpc_peer.py");
    script(peer, "eth_sendBundle", R"([{"result":{"bundleHash":"0x1"},"delay_ms":60000}])");
    mev::MevShareClient client;
    client.config.rpc_url = "http://" + peer.base() + "/";
    client.config.signing_key = kelvo_net::Secret(kKey);
    client.config.max_wait_secs = 1;
    auto out = run(mev::submit_transaction(client, "0x02", 5, nullptr));
    ASSERT_TRUE(std::holds_alternative<DefiError>(out));
    std::string text = std::get<DefiError>(out).display();
    EXPECT_EQ(text, "RPC error at " + client.config.rpc_url + " (status 0): error sending request for url (" +
                        client.config.rpc_url + "): operation timed out");
}
