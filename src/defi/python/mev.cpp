// MevShareConfig and MevShareClient. The relay key is held as a secret: its properties show "***" (set) or ""
// (empty), never the key; reprs show the URL only.
#include "defi/evm/rpc.hpp"
#include "defi/mev/share.hpp"
#include "defi/python/awaitable.hpp"
#include "defi/python/common.hpp"
#include "python/bind/module.hpp"

namespace kelvo_defi::python {

using namespace kelvo_bind;
using kelvo_defi::mev::MevShareClient;
using kelvo_defi::mev::MevShareConfig;
using kelvo_net::Secret;

namespace {

// Filled in register_mev. config_new and config_default build instances through g_config.
ClassCell g_config, g_client;

std::string shown(const std::string& url) { return single_quoted(kelvo_defi::evm::redact_rpc_url(url)); }
// An empty key gives empty text, and any other key gives Secret::redacted(). No getter or dict
// here returns the key itself.
std::string_view key_form(const Secret& k) { return k.empty() ? std::string_view() : k.redacted(); }

// ---- MevShareConfig ----

const Signature kNewSig{"new", {"rpc_url", "signing_key"}};
Ref config_new(PyObject*, const Args& a) {
    // The key is wrapped in a Secret right after parsing. max_wait_secs keeps the MevShareConfig
    // default.
    MevShareConfig c;
    c.rpc_url = arg<std::string>(a, 0);
    c.signing_key = Secret(arg<std::string>(a, 1));
    return new_box<MevShareConfig>(g_config, std::move(c));
}
PyObject* config_default(PyObject*, PyObject*) {
    // A raw METH_NOARGS function, so it goes through guard itself and releases the Ref to hand the
    // reference to Python. The signing key stays default, so signing_key reads as empty.
    return guard([] {
        MevShareConfig c;
        c.rpc_url = std::string(kelvo_defi::mev::kDefaultRelay);
        return new_box<MevShareConfig>(g_config, std::move(c)).release();
    });
}
Ref config_rpc_url(PyObject* self) { return str(Read<MevShareConfig>(self)->rpc_url); }
Ref config_signing_key(PyObject* self) { return str(key_form(Read<MevShareConfig>(self)->signing_key)); }
Ref config_max_wait_secs(PyObject* self) { return u64(Read<MevShareConfig>(self)->max_wait_secs); }
Ref config_to_dict(PyObject* self) {
    Read<MevShareConfig> c(self);
    Ref d = new_dict();
    set_item(d.get(), "rpc_url", str(c->rpc_url));
    set_item(d.get(), "signing_key", str(key_form(c->signing_key)));
    set_item(d.get(), "max_wait_secs", u64(c->max_wait_secs));
    return d;
}
Ref config_repr(PyObject* self) { return str("MevShareConfig(rpc_url=" + shown(Read<MevShareConfig>(self)->rpc_url) + ")"); }

PyMethodDef kConfigMethods[] = {
    static_method<kNewSig, &config_new>("new", ""),
    {"default", &config_default, METH_NOARGS | METH_STATIC, ""},
    method0<&config_to_dict>("to_dict", ""),
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef kConfigProps[] = {
    property<&config_rpc_url>("rpc_url"),
    property<&config_signing_key>("signing_key"),
    property<&config_max_wait_secs>("max_wait_secs"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- MevShareClient ----

const Signature kClientSig{"MevShareClient", {"config"}};
Ref client_new(PyTypeObject* type, const Args& a) {
    // The client holds its own copy of the config, taken from a MevShareConfig argument checked
    // against g_config.
    MevShareConfig c = *Read<MevShareConfig>(instance_arg(a, 0, g_config, "MevShareConfig"));
    return new_box<MevShareClient>(type, MevShareClient{std::move(c)});
}
Ref client_rpc_url(PyObject* self) { return str(Read<MevShareClient>(self)->config.rpc_url); }

const Signature kSubmitSig{"submit_transaction", {"signed_tx_hex", "block_number"}, {"None"}};
Ref client_submit(PyObject* self, const Args& a) {
    std::string tx = arg<std::string>(a, 0);
    // block_number defaults to None and reaches submit_transaction as an empty optional. The
    // future resolves to the string that submit_transaction returns.
    std::optional<uint64_t> block = arg<std::optional<uint64_t>>(a, 1);
    MevShareClient c = *Read<MevShareClient>(self);
    auto cancel = std::make_shared<CancelSignal>();
    return start(adapt(kelvo_defi::mev::submit_transaction(std::move(c), std::move(tx), block, cancel),
                               [](std::string h) { return h; }),
                     cancel);
}
Ref client_repr(PyObject* self) { return str("MevShareClient(rpc_url=" + shown(Read<MevShareClient>(self)->config.rpc_url) + ")"); }

PyMethodDef kClientMethods[] = {
    method<kSubmitSig, &client_submit>(
        "submit_transaction",
        "提交 signed tx hex 到 Flashbots relay"),
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef kClientProps[] = {
    property<&client_rpc_url>("rpc_url", "关联的 RPC 端点"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void register_mev(PyObject* m) {
    // MevShareConfig gets no tp_new, so it is built only through new or default.
    static ClassSpec config{
        .name = "kelvo_zudar._native.defi.MevShareConfig",
        .doc = "MEV-Share 配置",
        .methods = kConfigMethods,
        .getset = kConfigProps,
        .repr = &unary<&config_repr>,
    };
    add_class(m, make_box_class<MevShareConfig>(g_config, config));
    static ClassSpec client{
        .name = "kelvo_zudar._native.defi.MevShareClient",
        .doc = "MEV-Share 客户端",
        .methods = kClientMethods,
        .getset = kClientProps,
        .tp_new = &constructor<kClientSig, &client_new>,
        .repr = &unary<&client_repr>,
    };
    add_class(m, make_box_class<MevShareClient>(g_client, client));
}

}  // namespace kelvo_defi::python
