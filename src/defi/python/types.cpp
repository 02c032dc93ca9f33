// The value classes EvmConfig, DefiOrder, SwapRoute and RiskCheckResult.
#include "core/text/float_text.hpp"
#include "defi/evm/rpc.hpp"
#include "defi/python/common.hpp"
#include "defi/types.hpp"
#include "python/bind/module.hpp"

namespace kelvo_defi::python {

using namespace kelvo_bind;
using kelvo_defi::types::DefiOrder;
using kelvo_defi::types::EvmConfig;
using kelvo_defi::types::RiskCheckResult;
using kelvo_defi::types::SwapRoute;
using kelvo_net::Secret;

namespace {

// Filled by register_types. The factory methods use g_evm_config and g_order to build instances of
// the registered classes.
ClassCell g_evm_config, g_order, g_route, g_risk;

// ---- EvmConfig ----

EvmConfig config_from(const Args& a) {
    // Shared parsing of the first three positional arguments for the constructor and both
    // EvmConfig factories. The private key goes straight into a Secret.
    EvmConfig c;
    c.chain_id = arg<uint64_t>(a, 0);
    c.rpc_url = arg<std::string>(a, 1);
    c.private_key = Secret(arg<std::string>(a, 2));
    return c;
}

const Signature kEvmConfigSig{"EvmConfig", {"chain_id", "rpc_url", "private_key"}};
Ref evm_config_new(PyTypeObject* type, const Args& a) { return new_box<EvmConfig>(type, config_from(a)); }

const Signature kWithFlashbotsSig{"with_flashbots_rpc", {"chain_id", "rpc_url", "private_key", "rpc"}};
Ref with_flashbots_rpc(PyObject*, const Args& a) {
    // Builds a new config from all four arguments rather than changing an existing one. Each
    // factory sets just one extra field, so neither produces a config with both the Flashbots RPC
    // and the 1inch key.
    EvmConfig c = config_from(a);
    // Stored as a Secret like the private key. No property, dict entry or repr here exposes it.
    c.flashbots_rpc = Secret(arg<std::string>(a, 3));
    return new_box<EvmConfig>(g_evm_config, std::move(c));
}

const Signature kWithOneinchSig{"with_oneinch_api_key", {"chain_id", "rpc_url", "private_key", "key"}};
Ref with_oneinch_api_key(PyObject*, const Args& a) {
    EvmConfig c = config_from(a);
    c.oneinch_api_key = Secret(arg<std::string>(a, 3));
    return new_box<EvmConfig>(g_evm_config, std::move(c));
}

Ref evm_config_chain_id(PyObject* self) { return u64(Read<EvmConfig>(self)->chain_id); }
Ref evm_config_rpc_url(PyObject* self) { return str(Read<EvmConfig>(self)->rpc_url); }
// Holds only chain_id and rpc_url. None of the Secret fields appear, and the URL is not redacted,
// unlike repr.
Ref evm_config_to_dict(PyObject* self) {
    Read<EvmConfig> c(self);
    Ref d = new_dict();
    set_item(d.get(), "chain_id", u64(c->chain_id));
    set_item(d.get(), "rpc_url", str(c->rpc_url));
    return d;
}
Ref evm_config_repr(PyObject* self) {
    Read<EvmConfig> c(self);
    // Shows chain_id and the redacted URL only.
    return str("EvmConfig(chain_id=" + std::to_string(c->chain_id) +
               ", rpc_url=" + single_quoted(kelvo_defi::evm::redact_rpc_url(c->rpc_url)) + ")");
}

PyMethodDef kEvmConfigMethods[] = {
    static_method<kWithFlashbotsSig, &with_flashbots_rpc>(
        "with_flashbots_rpc", "设置 Flashbots RPC"),
    static_method<kWithOneinchSig, &with_oneinch_api_key>(
        "with_oneinch_api_key", "设置 1inch API Key"),
    method0<&evm_config_to_dict>("to_dict", ""),
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef kEvmConfigProps[] = {
    property<&evm_config_chain_id>("chain_id"),
    property<&evm_config_rpc_url>("rpc_url"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- DefiOrder ----

DefiOrder order_from(const Args& a) {
    // amount stays text exactly as given, while amount_usd is a double. slippage keeps the
    // DefiOrder default unless with_slippage sets it.
    DefiOrder o;
    o.token = arg<std::string>(a, 0);
    o.amount = arg<std::string>(a, 1);
    o.amount_usd = arg<double>(a, 2);
    return o;
}

const Signature kOrderSig{"DefiOrder", {"token", "amount", "amount_usd"}};
Ref order_new(PyTypeObject* type, const Args& a) { return new_box<DefiOrder>(type, order_from(a)); }

const Signature kWithSlippageSig{"with_slippage", {"token", "amount", "amount_usd", "slippage"}};
Ref with_slippage(PyObject*, const Args& a) {
    DefiOrder o = order_from(a);
    // The value goes through DefiOrder::clamp_slippage, so an out-of-range slippage is clamped
    // rather than rejected.
    o.slippage = DefiOrder::clamp_slippage(arg<double>(a, 3));
    return new_box<DefiOrder>(g_order, std::move(o));
}

const Signature kWithToSig{"with_to", {"token", "amount", "amount_usd", "to"}};
Ref with_to(PyObject*, const Args& a) {
    DefiOrder o = order_from(a);
    // The to field is stored, but no property, to_dict entry or repr here shows it.
    o.to = arg<std::string>(a, 3);
    return new_box<DefiOrder>(g_order, std::move(o));
}

Ref order_token(PyObject* self) { return str(Read<DefiOrder>(self)->token); }
Ref order_amount(PyObject* self) { return str(Read<DefiOrder>(self)->amount); }
Ref order_amount_usd(PyObject* self) { return f64(Read<DefiOrder>(self)->amount_usd); }
Ref order_slippage(PyObject* self) { return f64(Read<DefiOrder>(self)->slippage); }
Ref order_to_dict(PyObject* self) {
    Read<DefiOrder> o(self);
    Ref d = new_dict();
    set_item(d.get(), "token", str(o->token));
    set_item(d.get(), "amount", str(o->amount));
    set_item(d.get(), "amount_usd", f64(o->amount_usd));
    set_item(d.get(), "slippage", f64(o->slippage));
    return d;
}
Ref order_repr(PyObject* self) {
    Read<DefiOrder> o(self);
    // amount_usd is printed with two decimals, so 1234.5 appears as 1234.50; slippage is left out.
    return str("DefiOrder(token=" + single_quoted(o->token) + ", amount=" + single_quoted(o->amount) +
               ", amount_usd=" + kelvo_core::text::fixed(o->amount_usd, 2) + ")");
}

PyMethodDef kOrderMethods[] = {
    static_method<kWithSlippageSig, &with_slippage>(
        "with_slippage", "设置滑点"),
    static_method<kWithToSig, &with_to>("with_to", "设置目标地址"),
    method0<&order_to_dict>("to_dict", ""),
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef kOrderProps[] = {
    property<&order_token>("token"),
    property<&order_amount>("amount"),
    property<&order_amount_usd>("amount_usd"),
    property<&order_slippage>("slippage"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- SwapRoute ----

Ref route_token_in(PyObject* self) { return str(Read<SwapRoute>(self)->token_in); }
Ref route_token_out(PyObject* self) { return str(Read<SwapRoute>(self)->token_out); }
Ref route_amount_in(PyObject* self) { return str(Read<SwapRoute>(self)->amount_in); }
Ref route_amount_out(PyObject* self) { return str(Read<SwapRoute>(self)->amount_out); }
Ref route_fee(PyObject* self) { return u64(Read<SwapRoute>(self)->fee); }
// The dict carries all five route fields, with fee as an int and the amounts as text.
Ref route_to_dict(PyObject* self) {
    Read<SwapRoute> r(self);
    Ref d = new_dict();
    set_item(d.get(), "token_in", str(r->token_in));
    set_item(d.get(), "token_out", str(r->token_out));
    set_item(d.get(), "fee", u64(r->fee));
    set_item(d.get(), "amount_in", str(r->amount_in));
    set_item(d.get(), "amount_out", str(r->amount_out));
    return d;
}
Ref route_repr(PyObject* self) {
    Read<SwapRoute> r(self);
    // Token texts appear unquoted. For example, token_in WETH, token_out USDC and fee 500 give
    // SwapRoute(WETH -> USDC, fee=500).
    return str("SwapRoute(" + r->token_in + " -> " + r->token_out + ", fee=" + std::to_string(r->fee) + ")");
}

PyMethodDef kRouteMethods[] = {
    method0<&route_to_dict>("to_dict", ""),
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef kRouteProps[] = {
    property<&route_token_in>("token_in"),   property<&route_token_out>("token_out"),
    property<&route_amount_in>("amount_in"), property<&route_amount_out>("amount_out"),
    property<&route_fee>("fee"),             {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- RiskCheckResult ----

Ref risk_approved(PyObject* self) { return boolean(Read<RiskCheckResult>(self)->approved); }
Ref risk_reason(PyObject* self) {
    Read<RiskCheckResult> r(self);
    // A missing reason becomes None; to_dict follows the same rule.
    return r->reason ? str(*r->reason) : none();
}
Ref risk_to_dict(PyObject* self) {
    Read<RiskCheckResult> r(self);
    Ref d = new_dict();
    set_item(d.get(), "approved", boolean(r->approved));
    set_item(d.get(), "reason", r->reason ? str(*r->reason) : none());
    return d;
}
Ref risk_repr(PyObject* self) {
    // Only the approved flag is shown, written by kelvo_core::text::boolean. The reason appears
    // only through the property and to_dict.
    return str(std::string("RiskCheckResult(approved=") + kelvo_core::text::boolean(Read<RiskCheckResult>(self)->approved) + ")");
}

PyMethodDef kRiskMethods[] = {
    method0<&risk_to_dict>("to_dict", ""),
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef kRiskProps[] = {
    property<&risk_approved>("approved"),
    property<&risk_reason>("reason"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void register_types(PyObject* m) {
    // Static specs, so the type objects can keep pointing at them. SwapRoute and RiskCheckResult
    // get no tp_new and no factory in these tables, so Python code cannot build them through this
    // module.
    static ClassSpec evm_config{
        .name = "kelvo_zudar._native.defi.EvmConfig",
        .doc = "EVM 链配置",
        .methods = kEvmConfigMethods,
        .getset = kEvmConfigProps,
        .tp_new = &constructor<kEvmConfigSig, &evm_config_new>,
        .repr = &unary<&evm_config_repr>,
    };
    add_class(m, make_box_class<EvmConfig>(g_evm_config, evm_config));
    static ClassSpec order{
        .name = "kelvo_zudar._native.defi.DefiOrder",
        .doc = "DeFi 订单",
        .methods = kOrderMethods,
        .getset = kOrderProps,
        .tp_new = &constructor<kOrderSig, &order_new>,
        .repr = &unary<&order_repr>,
    };
    add_class(m, make_box_class<DefiOrder>(g_order, order));
    static ClassSpec route{
        .name = "kelvo_zudar._native.defi.SwapRoute",
        .doc = "交易路由",
        .methods = kRouteMethods,
        .getset = kRouteProps,
        .repr = &unary<&route_repr>,
    };
    add_class(m, make_box_class<SwapRoute>(g_route, route));
    static ClassSpec risk{
        .name = "kelvo_zudar._native.defi.RiskCheckResult",
        .doc = "风控检查结果",
        .methods = kRiskMethods,
        .getset = kRiskProps,
        .repr = &unary<&risk_repr>,
    };
    add_class(m, make_box_class<RiskCheckResult>(g_risk, risk));
}

}  // namespace kelvo_defi::python
