// The network classes: ProviderConfig, EvmProvider, LocalSigner, TokenInfo, Erc20Client, V3Quoter, V3Router and
// Multicall.
// Every network method copies what its task needs and returns a future of the caller's loop (awaitable.hpp).
#include "defi/dex/uniswap.hpp"
#include "defi/evm/erc20.hpp"
#include "defi/evm/multicall.hpp"
#include "defi/evm/provider.hpp"
#include "defi/evm/signer.hpp"
#include "defi/python/awaitable.hpp"
#include "defi/python/common.hpp"
#include "core/text/float_text.hpp"
#include "python/bind/module.hpp"

#include <cctype>

namespace kelvo_defi::python {

using namespace kelvo_bind;
using kelvo_defi::evm::ProviderConfig;
using kelvo_defi::evm::U256;
using kelvo_defi::evm::Erc20Client;
using kelvo_defi::evm::TokenInfo;
using kelvo_defi::evm::Multicall;
using kelvo_defi::evm::EvmProvider;
using dex::V3Quoter;
using dex::V3Router;

namespace {

// One cell per exposed class, filled in register_evm. new_box(cell, …) uses a cell to build
// instances from factories and properties, so these must be filled before those methods run.
ClassCell g_provider_config, g_provider, g_signer, g_token_info, g_erc20, g_quoter, g_router, g_multicall;

// Network results of type U256 reach Python as base-10 text, not as ints.
std::string decimal(U256 v) { return v.to_decimal(); }

// Only reprs go through redact_rpc_url. The rpc_url properties and to_dict return the stored URL
// unchanged.
std::string shown(const std::string& url) { return single_quoted(kelvo_defi::evm::redact_rpc_url(url)); }

ProviderConfig provider_arg(const Args& a, size_t i) {
    // Copies the whole config out of an EvmProvider argument, including its connections pointer.
    // Clients built from one provider therefore share that provider's connections object.
    return Read<EvmProvider>(instance_arg(a, i, g_provider, "EvmProvider"))->config;
}

// ---- ProviderConfig ----

const Signature kForChainSig{"for_chain", {"chain", "rpc_url"}};
Ref config_for_chain(PyObject*, const Args& a) {
    // Builds through ProviderConfig::for_chain with no connections of its own; EvmProvider adds
    // those when it is constructed.
    Chain chain = chain_arg(a, 0);
    std::string url = arg<std::string>(a, 1);
    return new_box<ProviderConfig>(g_provider_config, ProviderConfig::for_chain(chain, std::move(url)));
}
Ref config_rpc_url(PyObject* self) { return str(Read<ProviderConfig>(self)->rpc_url); }
Ref config_timeout_ms(PyObject* self) { return u64(Read<ProviderConfig>(self)->timeout_ms); }
Ref config_max_retries(PyObject* self) { return u64(Read<ProviderConfig>(self)->max_retries); }
// Unlike repr, the dict holds the unredacted rpc_url.
Ref config_to_dict(PyObject* self) {
    Read<ProviderConfig> c(self);
    Ref d = new_dict();
    set_item(d.get(), "rpc_url", str(c->rpc_url));
    set_item(d.get(), "timeout_ms", u64(c->timeout_ms));
    set_item(d.get(), "max_retries", u64(c->max_retries));
    return d;
}
Ref config_repr(PyObject* self) { return str("ProviderConfig(rpc_url=" + shown(Read<ProviderConfig>(self)->rpc_url) + ")"); }

PyMethodDef kConfigMethods[] = {
    static_method<kForChainSig, &config_for_chain>("for_chain", "按链 + RPC URL 快速构造"),
    method0<&config_to_dict>("to_dict", ""),
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef kConfigProps[] = {
    property<&config_rpc_url>("rpc_url"),
    property<&config_timeout_ms>("timeout_ms"),
    property<&config_max_retries>("max_retries"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- EvmProvider ----

const Signature kProviderSig{"EvmProvider", {"config"}};
Ref provider_new(PyTypeObject* type, const Args& a) {
    // Works on a copy, so the ProviderConfig passed in is left as it was. Replacing connections
    // here means two providers built from one config do not share connections.
    ProviderConfig c = *Read<ProviderConfig>(instance_arg(a, 0, g_provider_config, "ProviderConfig"));
    c.connections = std::make_shared<kelvo_defi::evm::NodeConnections>();  // this provider's own kept connections
    return new_box<EvmProvider>(type, EvmProvider{std::move(c)});
}
Ref provider_chain_id(PyObject* self) {
    // The config is copied out before the task starts, so the task never reads the Python object.
    // The cancel signal is shared by the task and the returned future. The identity lambda hands
    // the uint64_t result to the conversion done by start.
    ProviderConfig c = Read<EvmProvider>(self)->config;
    auto cancel = std::make_shared<CancelSignal>();
    return start(adapt(kelvo_defi::evm::chain_id(std::move(c), cancel), [](uint64_t v) { return v; }),
                     cancel);
}
Ref provider_block_number(PyObject* self) {
    // Same pattern as chain_id: copied config, shared cancel signal, and the value passed through
    // unchanged.
    ProviderConfig c = Read<EvmProvider>(self)->config;
    auto cancel = std::make_shared<CancelSignal>();
    return start(
        adapt(kelvo_defi::evm::block_number(std::move(c), cancel), [](uint64_t v) { return v; }), cancel);
}
Ref provider_rpc_url(PyObject* self) { return str(Read<EvmProvider>(self)->config.rpc_url); }
Ref provider_repr(PyObject* self) { return str("EvmProvider(rpc_url=" + shown(Read<EvmProvider>(self)->config.rpc_url) + ")"); }

PyMethodDef kProviderMethods[] = {
    method0<&provider_chain_id>("chain_id", "查链 ID(走真 RPC)"),
    method0<&provider_block_number>("block_number", "查最新 block number(走真 RPC)"),
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef kProviderProps[] = {
    property<&provider_rpc_url>("rpc_url"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- LocalSigner ----
// The key text is read in place from the Python string (no copy of it is made) and kept only as key bytes.

using kelvo_defi::evm::LocalSigner;

// Hex text of the first 20 bytes of the signer's address.
std::string signer_address(const LocalSigner& s) { return kelvo_defi::evm::hex_encode(s.address().data(), 20); }

const Signature kFromHexSig{"from_hex", {"hex", "chain"}};
Ref signer_from_hex(PyObject*, const Args& a) {
    Str hex = arg<Str>(a, 0);
    Chain chain = chain_arg(a, 1);
    // from_hex returns either a signer or a SignerError. The error is raised as ValueError with
    // its display text, not as DefiError.
    auto made = LocalSigner::from_hex(hex.text, chain);
    if (auto* e = std::get_if<kelvo_defi::evm::SignerError>(&made)) raise_value_error(e->display());
    return new_box<LocalSigner>(g_signer, std::get<LocalSigner>(std::move(made)));
}
Ref signer_address_prop(PyObject* self) { return str(signer_address(*Read<LocalSigner>(self))); }
// A property getter that calls LocalSigner::next_nonce on every read. The value is whatever that
// call returns at read time; nothing is cached here.
Ref signer_next_nonce(PyObject* self) { return u64(Read<LocalSigner>(self)->next_nonce()); }
Ref signer_repr(PyObject* self) { return str("LocalSigner(address=" + signer_address(*Read<LocalSigner>(self)) + ")"); }

PyMethodDef kSignerMethods[] = {
    static_method<kFromHexSig, &signer_from_hex>("from_hex",
                                                 "从 hex 私钥构造(0x 前缀 + 64 hex chars)"),
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef kSignerProps[] = {
    property<&signer_address_prop>("address", "签名地址"),
    property<&signer_next_nonce>("next_nonce", "分配并返回下一个 nonce"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- TokenInfo ----

Ref info_address(PyObject* self) { return str(Read<TokenInfo>(self)->address); }
Ref info_symbol(PyObject* self) {
    Read<TokenInfo> t(self);
    // Unknown fields come back as None rather than empty text or zero; decimals works the same
    // way.
    return t->symbol ? str(*t->symbol) : none();
}
Ref info_decimals(PyObject* self) {
    Read<TokenInfo> t(self);
    return t->decimals ? u64(*t->decimals) : none();
}
Ref info_repr(PyObject* self) {
    Read<TokenInfo> t(self);
    std::string sym = t->symbol ? "Some(" + kelvo_core::text::debug_quoted(*t->symbol) + ")" : "None";
    // Optional fields are shown as Some(...) or None. For example, decimals 6 prints as Some(6),
    // and a missing symbol prints as None.
    std::string dec = t->decimals ? "Some(" + std::to_string(*t->decimals) + ")" : "None";
    return str("TokenInfo(address=" + single_quoted(t->address) + ", symbol=" + sym + ", decimals=" + dec + ")");
}

PyGetSetDef kInfoProps[] = {
    property<&info_address>("address"),
    property<&info_symbol>("symbol"),
    property<&info_decimals>("decimals"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- Erc20Client ----

const Signature kErc20Sig{"Erc20Client", {"address", "provider"}};
Ref erc20_new(PyTypeObject* type, const Args& a) {
    Str address = arg<Str>(a, 0);
    ProviderConfig c = provider_arg(a, 1);
    // No network call happens here; Erc20Client::make builds the client, including its info, from
    // the address text and the copied provider config.
    return new_box<Erc20Client>(type, Erc20Client::make(address.text, std::move(c)));
}
// Builds a new TokenInfo object on each read from the client's stored info. It does not reflect
// later RPC results from decimals() or symbol().
Ref erc20_info(PyObject* self) { return new_box<TokenInfo>(g_token_info, Read<Erc20Client>(self)->info); }
Ref erc20_decimals(PyObject* self) {
    Erc20Client c = *Read<Erc20Client>(self);
    auto cancel = std::make_shared<CancelSignal>();
    // The uint8_t result is widened to uint64_t for the Python conversion.
    return start(
        adapt(kelvo_defi::evm::decimals(std::move(c), cancel), [](uint8_t v) { return (uint64_t)v; }), cancel);
}
Ref erc20_symbol(PyObject* self) {
    Erc20Client c = *Read<Erc20Client>(self);
    auto cancel = std::make_shared<CancelSignal>();
    return start(adapt(kelvo_defi::evm::symbol(std::move(c), cancel), [](std::string s) { return s; }),
                     cancel);
}
const Signature kBalanceOfSig{"balance_of", {"holder"}};
Ref erc20_balance_of(PyObject* self, const Args& a) {
    // The holder text is passed through unchecked. The balance arrives as a decimal string.
    std::string holder = arg<std::string>(a, 0);
    Erc20Client c = *Read<Erc20Client>(self);
    auto cancel = std::make_shared<CancelSignal>();
    return start(adapt(kelvo_defi::evm::balance_of(std::move(c), std::move(holder), cancel), &decimal),
                     cancel);
}
Ref erc20_repr(PyObject* self) { return str("Erc20Client(address=" + single_quoted(Read<Erc20Client>(self)->info.address) + ")"); }

PyMethodDef kErc20Methods[] = {
    method0<&erc20_decimals>("decimals", "token decimals(走真 RPC,已知名预设)"),
    method0<&erc20_symbol>("symbol", "token symbol(走真 RPC,已知名预设)"),
    method<kBalanceOfSig, &erc20_balance_of>("balance_of", "查询某地址 token 余额"),
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef kErc20Props[] = {
    property<&erc20_info>("info", "token 元信息(地址 / decimals / symbol 缓存)"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- V3Quoter / V3Router ----

const Signature kQuoterSig{"V3Quoter", {"provider", "chain"}};
Ref quoter_new(PyTypeObject* type, const Args& a) {
    ProviderConfig c = provider_arg(a, 0);
    Chain chain = chain_arg(a, 1);
    // A default-constructed V3Quoter, then the provider config and chain are set. The address
    // property reports the address field of this object.
    V3Quoter q;
    q.config = std::move(c);
    q.chain = chain;
    return new_box<V3Quoter>(type, std::move(q));
}
Ref quoter_address(PyObject* self) { return str(Read<V3Quoter>(self)->address); }
const Signature kQuoteSig{"quote_exact_input_single", {"token_in", "token_out", "amount_in", "fee"}};
Ref quoter_quote(PyObject* self, const Args& a) {
    std::string token_in = arg<std::string>(a, 0);
    std::string token_out = arg<std::string>(a, 1);
    std::string amount_in = arg<std::string>(a, 2);
    uint32_t fee = arg<uint32_t>(a, 3);
    // All four arguments are parsed before the copy and the task. A bad argument therefore raises
    // right away and no request starts. amount_in stays text, and the quoted amount out comes back
    // as a decimal string.
    V3Quoter q = *Read<V3Quoter>(self);
    auto cancel = std::make_shared<CancelSignal>();
    return start(adapt(dex::quote_exact_input_single(std::move(q), std::move(token_in), std::move(token_out),
                                                             std::move(amount_in), fee, cancel),
                               &decimal),
                     cancel);
}
Ref quoter_repr(PyObject* self) { return str("V3Quoter(quoter=" + single_quoted(Read<V3Quoter>(self)->address) + ")"); }

PyMethodDef kQuoterMethods[] = {
    method<kQuoteSig, &quoter_quote>(
        "quote_exact_input_single",
        "真链 quote(token_in, token_out, amount_in, fee) → amount_out (string)"),
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef kQuoterProps[] = {
    property<&quoter_address>("address", "QuoterV2 合约地址"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const Signature kRouterSig{"V3Router", {"provider", "chain"}};
// V3Router only stores config and chain; it has no methods table, so Python sees only the address
// property and repr.
Ref router_new(PyTypeObject* type, const Args& a) {
    ProviderConfig c = provider_arg(a, 0);
    Chain chain = chain_arg(a, 1);
    V3Router r;
    r.config = std::move(c);
    r.chain = chain;
    return new_box<V3Router>(type, std::move(r));
}
Ref router_address(PyObject* self) { return str(Read<V3Router>(self)->address); }
Ref router_repr(PyObject* self) { return str("V3Router(router=" + single_quoted(Read<V3Router>(self)->address) + ")"); }

PyGetSetDef kRouterProps[] = {
    property<&router_address>("address"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- Multicall ----

std::string lower_address() {
    // Lowercases a copy of kMulticall3, for example "0xAbC" becomes "0xabc". The result does not
    // depend on the instance or its chain.
    std::string s(kelvo_defi::evm::kMulticall3);
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

const Signature kMulticallSig{"Multicall", {"provider", "chain"}};
Ref multicall_new(PyTypeObject* type, const Args& a) {
    ProviderConfig c = provider_arg(a, 0);
    Chain chain = chain_arg(a, 1);
    // Stores the copied provider config and chain; only the config is passed to balance_of_batch.
    return new_box<Multicall>(type, Multicall{std::move(c), chain});
}
Ref multicall_address(PyObject*) { return str(lower_address()); }
const Signature kBatchSig{"balance_of_batch", {"token", "holders"}};
Ref multicall_balance_of_batch(PyObject* self, const Args& a) {
    std::string token = arg<std::string>(a, 0);
    // The holders sequence becomes a vector of strings. Output element i is the decimal text of
    // balances[i], so results keep the order of the holders the task returns.
    std::vector<std::string> holders = arg<std::vector<std::string>>(a, 1);
    ProviderConfig c = Read<Multicall>(self)->config;
    auto to_texts = [](std::vector<U256> balances) {
        std::vector<std::string> out;
        out.reserve(balances.size());
        for (const U256& b : balances) out.push_back(b.to_decimal());
        return out;
    };
    auto cancel = std::make_shared<CancelSignal>();
    return start(adapt(kelvo_defi::evm::balance_of_batch(std::move(c), std::move(token),
                                                                            std::move(holders), cancel),
                               to_texts),
                     cancel);
}
Ref multicall_repr(PyObject*) { return str("Multicall(address=" + single_quoted(lower_address()) + ")"); }

PyMethodDef kMulticallMethods[] = {
    method<kBatchSig, &multicall_balance_of_batch>(
        "balance_of_batch",
        "批量查 balanceOf(token, [holder1, holder2, ...]) -> [bal1, bal2, ...] (string)"),
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef kMulticallProps[] = {
    property<&multicall_address>("address", "Multicall3 合约地址"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Gives other files access to these two cells, so they can type-check EvmProvider and LocalSigner
// arguments.
kelvo_bind::ClassCell& provider_cell() { return g_provider; }
kelvo_bind::ClassCell& signer_cell() { return g_signer; }

void register_evm(PyObject* m) {
    // Each ClassSpec is static, so its tables outlive this call. ProviderConfig, LocalSigner and
    // TokenInfo get no tp_new, so Python gets them only from for_chain, from_hex and
    // Erc20Client.info.
    static ClassSpec config{
        .name = "kelvo_zudar._native.defi.ProviderConfig",
        .doc = "Provider 配置",
        .methods = kConfigMethods,
        .getset = kConfigProps,
        .repr = &unary<&config_repr>,
    };
    add_class(m, make_box_class<ProviderConfig>(g_provider_config, config));
    static ClassSpec provider{
        .name = "kelvo_zudar._native.defi.EvmProvider",
        .doc = "EVM Provider(真链 RPC 客户端)",
        .methods = kProviderMethods,
        .getset = kProviderProps,
        .tp_new = &constructor<kProviderSig, &provider_new>,
        .repr = &unary<&provider_repr>,
    };
    add_class(m, make_box_class<EvmProvider>(g_provider, provider));
    static ClassSpec signer{
        .name = "kelvo_zudar._native.defi.LocalSigner",
        .doc = "本地私钥签名器",
        .methods = kSignerMethods,
        .getset = kSignerProps,
        .repr = &unary<&signer_repr>,
    };
    add_class(m, make_box_class<LocalSigner>(g_signer, signer));
    static ClassSpec info{
        .name = "kelvo_zudar._native.defi.TokenInfo",
        .doc = "token 元信息(未知时可选字段在 Python 侧为 None)",
        .getset = kInfoProps,
        .repr = &unary<&info_repr>,
    };
    add_class(m, make_box_class<TokenInfo>(g_token_info, info));
    static ClassSpec erc20{
        .name = "kelvo_zudar._native.defi.Erc20Client",
        .doc = "ERC-20 客户端",
        .methods = kErc20Methods,
        .getset = kErc20Props,
        .tp_new = &constructor<kErc20Sig, &erc20_new>,
        .repr = &unary<&erc20_repr>,
    };
    add_class(m, make_box_class<Erc20Client>(g_erc20, erc20));
    static ClassSpec quoter{
        .name = "kelvo_zudar._native.defi.V3Quoter",
        .doc = "V3 Quoter 客户端",
        .methods = kQuoterMethods,
        .getset = kQuoterProps,
        .tp_new = &constructor<kQuoterSig, &quoter_new>,
        .repr = &unary<&quoter_repr>,
    };
    add_class(m, make_box_class<V3Quoter>(g_quoter, quoter));
    static ClassSpec router{
        .name = "kelvo_zudar._native.defi.V3Router",
        .doc = "V3 SwapRouter02 客户端",
        .getset = kRouterProps,
        .tp_new = &constructor<kRouterSig, &router_new>,
        .repr = &unary<&router_repr>,
    };
    add_class(m, make_box_class<V3Router>(g_router, router));
    static ClassSpec multicall{
        .name = "kelvo_zudar._native.defi.Multicall",
        .doc = "Multicall3 批量查询",
        .methods = kMulticallMethods,
        .getset = kMulticallProps,
        .tp_new = &constructor<kMulticallSig, &multicall_new>,
        .repr = &unary<&multicall_repr>,
    };
    add_class(m, make_box_class<Multicall>(g_multicall, multicall));
}

}  // namespace kelvo_defi::python
