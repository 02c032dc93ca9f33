// BridgeConfig and BridgeManager. The params dict is read completely at the call, before any awaitable exists; the
// task gets copies of the manager, the provider and the signer (whose copy shares the nonce counter).
#include "defi/bridge/layerzero.hpp"
#include "defi/evm/provider.hpp"
#include "defi/python/awaitable.hpp"
#include "defi/python/common.hpp"
#include "core/text/float_text.hpp"
#include "python/bind/module.hpp"
#include "python/bind/callback.hpp"

#include <cstring>

namespace kelvo_defi::python {

using namespace kelvo_bind;
using kelvo_defi::bridge::BridgeConfig;
using kelvo_defi::bridge::BridgeManager;
using kelvo_defi::bridge::MessagingParamsInput;
using kelvo_defi::evm::Bytes;
using kelvo_defi::evm::U256;

namespace {

// Class cells filled by register_bridge; config_default, manager_new and manager_config box or
// check BridgeConfig values through g_config, so those calls work only after registration.
ClassCell g_config, g_manager;

// Renders chain ids as a bracketed, comma-separated list for the config's repr, e.g. {1, 10} gives
// "[1, 10]" and an empty vector gives "[]".
std::string chain_list(const std::vector<uint64_t>& ids) {
    std::string out = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(ids[i]);
    }
    return out + "]";
}

// ---- Reading the params dict ----

// The pending exception as "{qualified type name}: {message}", cleared.
std::string fetched_error() {
    // PyErr_Fetch takes ownership of the pending error and clears it, so the lookups below run
    // with no error set.
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    // Normalizing turns a lazily-raised (type, args) pair into a real exception instance, so str()
    // below gives its message.
    watched([&] { PyErr_NormalizeException(&type, &value, &tb); });
    Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
    std::string name = "Exception";
    if (t) {
        // __qualname__ carries no module, so a nested class reads "Outer.Inner" and a builtin
        // reads e.g. "OverflowError".
        Ref q = Ref::steal(watched([&] { return PyObject_GetAttrString(t.get(), "__qualname__"); }));
        if (q && PyUnicode_Check(q.get())) name = std::string(utf8(q.get()));
        // Whether the lookup succeeded or not, any error it raised is dropped; on failure the name
        // stays "Exception".
        kelvo_bind::drop_error();
    }
    std::string msg;
    if (v) {
        Ref s = Ref::steal(watched([&] { return PyObject_Str(v.get()); }));
        if (s) msg = std::string(utf8(s.get()));
        // A failing str() leaves msg empty, giving e.g. "OverflowError: " rather than raising from
        // inside the error path.
        kelvo_bind::drop_error();
    }
    return name + ": " + msg;
}

// The value under `key` (new reference) or an empty Ref when it is missing.
Ref item(PyObject* d, const char* key) {
    // PyDict_GetItemString returns a borrowed pointer or null and sets no error for a missing key;
    // borrow takes a reference of its own, so the result does not depend on the dict keeping the
    // value alive.
    PyObject* v = PyDict_GetItemString(d, key);  // borrowed
    return Ref::borrow(v);
}

// Maps one ASCII hex digit of either case to 0..15; every other byte, including any part of a
// multibyte UTF-8 sequence, gives -1.
int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The hex decoder's description of a fault in `s` (even length assumed), or empty when it decodes into `out`.
std::string decode_hex(std::string_view s, Bytes& out) {
    // The odd-length check comes before any output is written, so on this fault `out` keeps its
    // previous contents.
    if (s.size() % 2 != 0) return "odd number of digits";
    out.resize(s.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) {
        int d = hex_digit((unsigned char)s[i]);
        if (d < 0) {
            // The character as text: the whole UTF-8 sequence that starts here.
            size_t n = 1;
            while (i + n < s.size() && ((unsigned char)s[i + n] & 0xC0) == 0x80) ++n;
            // Position is a byte offset into the text after any prefix was stripped, e.g. "0xzz"
            // fails with "invalid character 'z' at position 0".
            return "invalid character '" + std::string(s.substr(i, n)) + "' at position " + std::to_string(i);
        }
        // Even i stores the high digit, odd i shifts it up and adds the low one: "1B" gives 1,
        // then 0x1B.
        out[i / 2] = (uint8_t)(out[i / 2] << 4 | d);
    }
    return {};
}

// The items of a non-str sequence whose items are all integers 0..255, or nullopt.
std::optional<Bytes> small_int_sequence(PyObject* v) {
    // Text and dicts are refused up front even though PySequence_Check may accept them; bytes and
    // bytearray never get here because read_bytes handles them first.
    if (PyUnicode_Check(v) || PyDict_Check(v) || !PySequence_Check(v)) return std::nullopt;
    // PySequence_Fast yields a list or tuple view, so the loop indexes items directly; a failure
    // is cleared and reported as no match.
    Ref seq = Ref::steal(watched([&] { return PySequence_Fast(v, ""); }));
    if (!seq) {
        kelvo_bind::clear_failure();
        return std::nullopt;
    }
    Bytes out;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        PyObject* x = PySequence_Fast_GET_ITEM(seq.get(), i);
        // bool is a subclass of int, so True and False pass as 1 and 0; any other non-int item
        // makes the whole value no match.
        if (!PyLong_Check(x)) return std::nullopt;
        long n = PyLong_AsLong(x);
        if (n == -1 && PyErr_Occurred()) {
            kelvo_bind::drop_error();
            return std::nullopt;
        }
        // A value outside one byte, e.g. [1, 256], makes the whole sequence no match, and
        // read_bytes then rejects the value.
        if (n < 0 || n > 255) return std::nullopt;
        out.push_back((uint8_t)n);
    }
    return out;
}

// Bytes from bytes, bytearray, a sequence of small integers, or hex text; `key` names the field in errors.
Bytes read_bytes(PyObject* v, const char* key) {
    if (PyBytes_Check(v)) {
        auto* p = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(v));
        return Bytes(p, p + PyBytes_GET_SIZE(v));
    }
    if (PyByteArray_Check(v)) {
        auto* p = reinterpret_cast<const uint8_t*>(PyByteArray_AS_STRING(v));
        return Bytes(p, p + PyByteArray_GET_SIZE(v));
    }
    // Order matters: bytes and bytearray are copied as they are, then integer sequences are tried,
    // and only text is decoded as hex.
    if (auto seq = small_int_sequence(v)) return std::move(*seq);
    if (!PyUnicode_Check(v)) raise_value_error(std::string(key) + " must be bytes or 0x-prefixed hex string");
    std::string_view s = utf8(v);
    if (s.substr(0, 2) == "0x") s.remove_prefix(2);
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    Bytes out;
    std::string fault = decode_hex(s, out);
    if (!fault.empty()) raise_value_error(std::string(key) + ": invalid hex: " + fault);
    return out;
}

bool is_numpy_bool(PyObject* v) {
    const char* name = Py_TYPE(v)->tp_name;
    return std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0;
}

MessagingParamsInput read_params(PyObject* d) {
    MessagingParamsInput p;
    // Fields are read in a fixed order and the first bad one raises, so a call with several faults
    // reports only dst_eid first, then receiver, message, options, pay_in_lz_token.
    Ref eid = item(d, "dst_eid");
    if (!eid) raise_value_error("params.dst_eid is required");
    try {
        // A failed conversion leaves its error pending; fetched_error reads and clears it so the
        // ValueError raised carries its type and text.
        p.dst_eid = to_u32(eid.get());
    } catch (const PyErrorSet&) {
        raise_value_error("invalid dst_eid: " + fetched_error());
    }

    Ref receiver = item(d, "receiver");
    if (!receiver) raise_value_error("params.receiver is required");
    std::string_view r;
    try {
        r = to_str_view(receiver.get());
    } catch (const PyErrorSet&) {
        raise_value_error("invalid receiver: " + fetched_error());
    }
    if (r.size() >= 2 && r.substr(0, 2) == "0x") r.remove_prefix(2);
    // Exactly 40 hex digits are required after an optional lowercase 0x, e.g. "0x" plus 38 digits
    // reports "got 38".
    if (r.size() != 40) raise_value_error("address must be 20 bytes (40 hex chars), got " + std::to_string(r.size()));
    Bytes addr;
    std::string fault = decode_hex(r, addr);
    if (!fault.empty()) raise_value_error("invalid hex: " + fault);
    // The 20 decoded bytes are written from offset 12 of receiver; the bytes before that offset
    // keep the values receiver was constructed with.
    std::memcpy(p.receiver.data() + 12, addr.data(), 20);

    Ref message = item(d, "message");
    if (!message) raise_value_error("params.message is required");
    p.message = read_bytes(message.get(), "message");

    // Executor options follow the message's rules when given; absent or None means none.
    Ref options = item(d, "options");
    // Without options, or with None, p.options keeps its default value.
    if (options && options.get() != Py_None) p.options = read_bytes(options.get(), "options");

    // A missing pay_in_lz_token leaves the field's default; a present one must convert or the call
    // fails.
    Ref lz = item(d, "pay_in_lz_token");
    if (lz) {
        // numpy booleans are matched by type name, so numpy is never imported, and they go through
        // Python truthiness; a failure there propagates unchanged rather than as a ValueError.
        if (is_numpy_bool(lz.get())) {
            int t = watched([&] { return PyObject_IsTrue(lz.get()); });
            if (t < 0) throw PyErrorSet{};
            p.pay_in_lz_token = t != 0;
        } else {
            try {
                p.pay_in_lz_token = to_bool(lz.get());
            } catch (const PyErrorSet&) {
                raise_value_error("invalid pay_in_lz_token: " + fetched_error());
            }
        }
    }
    return p;
}

// Argument i must be a dict; its contents are converted here, at the call, so bad params raise
// before start creates a future.
MessagingParamsInput params_arg(const Args& a, size_t i) {
    Dict d = arg<Dict>(a, i);
    return read_params(d.obj);
}

// ---- BridgeConfig ----

PyObject* config_default(PyObject*, PyObject*) {
    // guard turns a PyErrorSet thrown while boxing into a null return with the error left set.
    return guard([] { return new_box<BridgeConfig>(g_config, BridgeConfig{}).release(); });
}
Ref config_endpoint(PyObject* self) { return str(Read<BridgeConfig>(self)->endpoint); }
Ref chains_list(const std::vector<uint64_t>& ids) {
    Ref out = new_list();
    for (uint64_t id : ids) append(out.get(), u64(id));
    return out;
}
Ref config_supported_chains(PyObject* self) { return chains_list(Read<BridgeConfig>(self)->supported_chains); }
// Converts the four BridgeConfig fields into a fresh dict on every call, so changing the dict
// never changes the config.
Ref config_to_dict(PyObject* self) {
    Read<BridgeConfig> c(self);
    Ref d = new_dict();
    set_item(d.get(), "endpoint", str(c->endpoint));
    set_item(d.get(), "supported_chains", chains_list(c->supported_chains));
    set_item(d.get(), "default_slippage", f64(c->default_slippage));
    set_item(d.get(), "timeout_secs", u64(c->timeout_secs));
    return d;
}
Ref config_repr(PyObject* self) {
    Read<BridgeConfig> c(self);
    return str("BridgeConfig(endpoint=" + single_quoted(c->endpoint) + ", chains=" + chain_list(c->supported_chains) + ")");
}

PyMethodDef kConfigMethods[] = {
    {"default", &config_default, METH_NOARGS | METH_STATIC, "默认配置(支持 4 链)"},
    method0<&config_to_dict>("to_dict", ""),
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef kConfigProps[] = {
    property<&config_endpoint>("endpoint"),
    property<&config_supported_chains>("supported_chains"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- BridgeManager ----

const Signature kManagerSig{"BridgeManager", {"config"}};
Ref manager_new(PyTypeObject* type, const Args& a) {
    // The config is copied out of its box, so later use of the passed BridgeConfig object does not
    // reach this manager.
    BridgeConfig c = *Read<BridgeConfig>(instance_arg(a, 0, g_config, "BridgeConfig"));
    return new_box<BridgeManager>(type, BridgeManager{std::move(c)});
}
// Returns a new BridgeConfig box holding a copy, so each read of the property yields a distinct
// object.
Ref manager_config(PyObject* self) { return new_box<BridgeConfig>(g_config, Read<BridgeManager>(self)->config); }

const Signature kIsSupportedSig{"is_supported", {"chain"}};
Ref manager_is_supported(PyObject* self, const Args& a) {
    Chain chain = chain_arg(a, 0);
    return boolean(Read<BridgeManager>(self)->is_supported(chain));
}

// Only the provider's configuration is copied; the task gets no reference to the Python
// EvmProvider object.
kelvo_defi::evm::ProviderConfig provider_of(const Args& a, size_t i) {
    return Read<kelvo_defi::evm::EvmProvider>(instance_arg(a, i, provider_cell(), "EvmProvider"))->config;
}

const Signature kEstimateSig{"estimate_fee", {"provider", "params"}};
Ref manager_estimate_fee(PyObject* self, const Args& a) {
    auto provider = provider_of(a, 0);
    auto params = params_arg(a, 1);
    // The manager is copied out of its box so the task owns its state and never reads the Python
    // object while it runs without the interpreter lock.
    BridgeManager m = *Read<BridgeManager>(self);
    // One signal is shared by the task and start: cancelling the returned future fires it and the
    // fee estimate sees it.
    auto cancel = std::make_shared<CancelSignal>();
    // The fee is turned into decimal text on the worker, so Python gets a str rather than an int.
    return start(adapt(kelvo_defi::bridge::estimate_fee(std::move(m), std::move(provider), std::move(params), cancel),
                               [](U256 fee) { return fee.to_decimal(); }),
                     cancel);
}

const Signature kBridgeSig{"bridge_tokens", {"signer", "provider", "dst_chain", "params"}};
Ref manager_bridge_tokens(PyObject* self, const Args& a) {
    using kelvo_defi::evm::LocalSigner;
    // The signer is copied before the task starts; the header comment has the copy sharing the
    // nonce counter with the Python signer.
    LocalSigner signer = *Read<LocalSigner>(instance_arg(a, 0, signer_cell(), "LocalSigner"));
    auto provider = provider_of(a, 1);
    Chain dst = chain_arg(a, 2);
    auto params = params_arg(a, 3);
    BridgeManager m = *Read<BridgeManager>(self);
    auto cancel = std::make_shared<CancelSignal>();
    return start(adapt(kelvo_defi::bridge::bridge_tokens(std::move(m), std::move(signer), std::move(provider), dst,
                                                                std::move(params), cancel),
                               [](kelvo_defi::evm::Receipt r) { return r; }),
                     cancel);
}

Ref manager_repr(PyObject* self) {
    return str("BridgeManager(endpoint=" + single_quoted(Read<BridgeManager>(self)->config.endpoint) + ")");
}

PyMethodDef kManagerMethods[] = {
    method<kIsSupportedSig, &manager_is_supported>("is_supported", "验证目标链支持"),
    method<kEstimateSig, &manager_estimate_fee>(
        "estimate_fee", "估算跨链 native fee(走真 EndpointV2.quote)"),
    method<kBridgeSig, &manager_bridge_tokens>(
        "bridge_tokens",
        "通过 LayerZero V2 EndpointV2.send 发起跨链转账(本地签名 EIP-1559 交易,支付 quote 得到的 native fee,等待回执)。\n\n"
        "params (dict):\n"
        "    dst_eid (int): 目标链 LayerZero endpoint id\n"
        "    receiver (str): 接收地址,0x 前缀 + 20 字节 hex\n"
        "    message (bytes | str): 消息,bytes 或 0x hex;由调用方按接收应用的格式序列化,本模块不做 ABI 编码\n"
        "    options (bytes | str, 可选): executor options,bytes 或 0x hex,默认空 bytes\n"
        "    pay_in_lz_token (bool, 可选): 是否以 LZ token 支付,False 表示以原生币支付\n\n"
        "返回 (tx_hash, block_number, status, gas_used)"),
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef kManagerProps[] = {
    property<&manager_config>("config"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void register_bridge(PyObject* m) {
    // The specs are function-local statics, so they live for the rest of the process once
    // registration runs.
    static ClassSpec config{
        .name = "kelvo_zudar._native.defi.BridgeConfig",
        .doc = "Bridge 配置",
        .methods = kConfigMethods,
        .getset = kConfigProps,
        .repr = &unary<&config_repr>,
    };
    // BridgeConfig is registered first; make_box_class fills g_config here, and the manager's
    // methods use it when they are called.
    add_class(m, make_box_class<BridgeConfig>(g_config, config));
    static ClassSpec manager{
        .name = "kelvo_zudar._native.defi.BridgeManager",
        .doc = "Bridge 管理器",
        .methods = kManagerMethods,
        .getset = kManagerProps,
        .tp_new = &constructor<kManagerSig, &manager_new>,
        .repr = &unary<&manager_repr>,
    };
    add_class(m, make_box_class<BridgeManager>(g_manager, manager));
}

}  // namespace kelvo_defi::python
