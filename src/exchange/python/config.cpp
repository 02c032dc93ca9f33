// The configuration classes: ExchangeId (two shared members), RateLimitConfig, ReconnectConfig and ExchangeConfig.
// All are immutable values. An ExchangeConfig holds the finished native configuration; its credentials are never
// readable back in clear and never appear in a repr.
#include "exchange/python/common.hpp"

#include "core/text/float_text.hpp"
#include "net/url.hpp"
#include "python/bind/enum_class.hpp"
#include "python/bind/method.hpp"
#include "python/bind/module.hpp"

namespace kelvo_exchange::python {

using namespace kelvo_bind;

namespace {

// These are the default position paths, picked by exchange in config_new when position_endpoint
// yields no value.
constexpr const char* kBinancePositions = "/fapi/v2/positionRisk";
constexpr const char* kOkxPositions = "/api/v5/account/positions";

// Each class cell is a function-local static created on first use, so the traits, the argument
// checks and registration all reach the same cell.
ClassCell& exchange_id_cell() {
    static ClassCell c;
    return c;
}
ClassCell& rate_limit_cell() {
    static ClassCell c;
    return c;
}
ClassCell& reconnect_cell() {
    static ClassCell c;
    return c;
}

// These are the traits for the enum class; names index by the enum's value, 0 for Binance and 1
// for Okx, as its doc says.
struct ExchangeIdTraits : EnumTraits {
    using E = ExchangeId;
    static constexpr int kCount = 2;
    static constexpr const char* kClass = "ExchangeId";
    static constexpr const char* kNames[kCount] = {"Binance", "Okx"};
    static constexpr const char* kDoc =
        "交易所标识:`ExchangeId.Binance`(0)与 `ExchangeId.Okx`(1)。每个成员只有一个共享对象;"
        "可与整数比较相等,不可排序,不可哈希。";
    static ClassCell& cell() { return exchange_id_cell(); }
    // The text goes through the shared display() of ExchangeId, the same text config_repr prints.
    static std::string text(ExchangeId id) { return std::string(display(id)); }
};
using ExchangeIdClass = EnumClass<ExchangeIdTraits>;

// ---- RateLimitConfig ----

const Signature kRateSig{"RateLimitConfig",
                         {"requests_per_second", "orders_per_minute", "ws_messages_per_second"},
                         {"10", "60", "50"}};

// Each field converts with arg<uint32_t>; the signature's text defaults are 10, 60 and 50.
Ref rate_new(PyTypeObject* type, const Args& a) {
    RateLimitConfig r;
    r.requests_per_second = arg<uint32_t>(a, 0);
    r.orders_per_minute = arg<uint32_t>(a, 1);
    r.ws_messages_per_second = arg<uint32_t>(a, 2);
    return new_box<RateLimitConfig>(type, r);
}

// The repr shortens the field names to rps, opm and ws_mps.
Ref rate_repr(PyObject* self) {
    Read<RateLimitConfig> r(self);
    return str("RateLimitConfig(rps=" + std::to_string(r->requests_per_second) +
               ", opm=" + std::to_string(r->orders_per_minute) +
               ", ws_mps=" + std::to_string(r->ws_messages_per_second) + ")");
}

// ---- ReconnectConfig ----

const Signature kReconnectSig{"ReconnectConfig",
                              {"max_retries", "initial_backoff_ms", "max_backoff_sec", "backoff_multiplier",
                               "circuit_breaker_threshold", "circuit_breaker_reset_sec"},
                              {"10", "500", "30", "2.0", "5", "60"}};

// This follows the same pattern with mixed widths: counts as uint32_t, times as uint64_t, the
// multiplier as double.
Ref reconnect_new(PyTypeObject* type, const Args& a) {
    ReconnectConfig r;
    r.max_retries = arg<uint32_t>(a, 0);
    r.initial_backoff_ms = arg<uint64_t>(a, 1);
    r.max_backoff_sec = arg<uint64_t>(a, 2);
    r.backoff_multiplier = arg<double>(a, 3);
    r.circuit_breaker_threshold = arg<uint32_t>(a, 4);
    r.circuit_breaker_reset_sec = arg<uint64_t>(a, 5);
    return new_box<ReconnectConfig>(type, r);
}

// The multiplier goes through the shared float display rather than std::to_string, which would
// print six fixed decimals, such as 2.000000.
Ref reconnect_repr(PyObject* self) {
    Read<ReconnectConfig> r(self);
    return str("ReconnectConfig(max_retries=" + std::to_string(r->max_retries) +
               ", init=" + std::to_string(r->initial_backoff_ms) + "ms, max=" + std::to_string(r->max_backoff_sec) +
               "s, mult=" + kelvo_core::text::display(r->backoff_multiplier) +
               ", cb_threshold=" + std::to_string(r->circuit_breaker_threshold) +
               ", cb_reset=" + std::to_string(r->circuit_breaker_reset_sec) + "s)");
}

// ---- ExchangeConfig ----

const Signature kConfigSig{"ExchangeConfig",
                           {"exchange_id", "api_key", "api_secret", "rest_base_url", "ws_url", "testnet",
                            "passphrase", "rate_limit", "reconnect", "proxy", "position_endpoint", "fapi_base_url"},
                           {"True", "None", "None", "None", "None", "None", "None"}};

// These match the signature defaults of the two classes field by field, so an omitted rate_limit
// or reconnect equals a default-constructed Python object.
RateLimitConfig default_rate_limit() { return RateLimitConfig{10, 60, 50}; }
ReconnectConfig default_reconnect() { return ReconnectConfig{10, 500, 30, 2.0, 5, 60}; }

Ref config_new(PyTypeObject* type, const Args& a) {
    ExchangeConfig c;
    // instance_arg refuses anything that is not an ExchangeId instance; value_of maps the shared
    // member object back to the native enum.
    c.exchange_id = ExchangeIdClass::value_of(instance_arg(a, 0, exchange_id_cell(), "ExchangeId"));
    // Key and secret are wrapped in Secret at once; the getters below decide what of them shows.
    c.api_key = kelvo_net::Secret(arg<std::string>(a, 1));
    c.api_secret = kelvo_net::Secret(arg<std::string>(a, 2));
    c.rest_base_url = arg<std::string>(a, 3);
    c.ws_url = arg<std::string>(a, 4);
    c.testnet = arg<bool>(a, 5);
    // passphrase stays unset unless a str is given.
    if (auto p = arg<std::optional<std::string>>(a, 6)) c.passphrase = kelvo_net::Secret(std::move(*p));
    // A given RateLimitConfig is copied out under shared access; the config keeps its own value.
    c.rate_limit = a.present(7) ? *Read<RateLimitConfig>(instance_arg(a, 7, rate_limit_cell(), "RateLimitConfig"))
                                : default_rate_limit();
    c.reconnect = a.present(8) ? *Read<ReconnectConfig>(instance_arg(a, 8, reconnect_cell(), "ReconnectConfig"))
                               : default_reconnect();
    c.proxy = arg<std::optional<std::string>>(a, 9);
    // Each exchange has its own positions path: a Binance path would make every OKX position read fail.
    auto endpoint = arg<std::optional<std::string>>(a, 10);
    // For example, ExchangeId.Okx with no position_endpoint gets /api/v5/account/positions, and
    // any other id gets /fapi/v2/positionRisk; a given path is kept as is, even one meant for the
    // other exchange.
    c.position_endpoint = endpoint ? std::move(*endpoint)
                                   : std::string(c.exchange_id == ExchangeId::Okx ? kOkxPositions : kBinancePositions);
    c.fapi_base_url = arg<std::optional<std::string>>(a, 11);
    return new_box<ExchangeConfig>(type, std::move(c));
}

// The two URLs as every shown URL is shown: user information, query and fragment (where keys are written) as "***".
Ref config_repr(PyObject* self) {
    Read<ExchangeConfig> c(self);
    // Only the exchange, testnet and the two redacted URLs appear; keys, passphrase and proxy are
    // left out.
    return str("ExchangeConfig(" + std::string(display(c->exchange_id)) + ", testnet=" +
               (c->testnet ? "True" : "False") + ", rest=" + kelvo_net::redact_url(c->rest_base_url) +
               ", ws=" + kelvo_net::redact_url(c->ws_url) + ")");
}

// This returns the shared member object, so an identity test against ExchangeId.Okx holds.
Ref config_exchange_id(const ExchangeConfig& c) { return ExchangeIdClass::object(c.exchange_id); }
// The api_key getter returns the key's full text through expose(); no getter exists for
// api_secret.
std::string config_api_key(const ExchangeConfig& c) { return c.api_key.expose(); }
// A credential like the secret: only whether one is set shows.
std::optional<std::string> config_passphrase(const ExchangeConfig& c) {
    // When unset this gives None; a set passphrase shows only its redacted() text.
    if (!c.passphrase) return std::nullopt;
    return std::string(c.passphrase->redacted());
}

// The proxy as configured, its password (if any) shown as "***": the user information ends at the last "@" (a
// password may hold "/", "?", "#" or "@"), the password at its first ":".
std::optional<std::string> config_proxy(const ExchangeConfig& c) {
    if (!c.proxy) return std::nullopt;
    const std::string& text = *c.proxy;
    size_t scheme = text.find("://");
    size_t begin = scheme == std::string::npos ? 0 : scheme + 3;
    size_t at = text.rfind('@');
    // No @ after the scheme means there is no user information, so the text comes back unchanged.
    if (at == std::string::npos || at < begin) return text;
    size_t colon = text.find(':', begin);
    if (colon == std::string::npos || colon > at) return text;
    return text.substr(0, colon + 1) + "***" + text.substr(at);
}

// The rate fields are plain members; their docs say the values are carried but never enforced.
PyGetSetDef g_rate_getset[] = {
    member<&RateLimitConfig::requests_per_second>("requests_per_second", "每秒 REST 请求数上限(仅携带,不执行)。"),
    member<&RateLimitConfig::orders_per_minute>("orders_per_minute", "每分钟下单数上限(仅携带,不执行)。"),
    member<&RateLimitConfig::ws_messages_per_second>("ws_messages_per_second",
                                                     "每秒 WebSocket 消息数上限(仅携带,不执行)。"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// These are the reconnect getters; the docs mark the two circuit-breaker fields as carried only.
PyGetSetDef g_reconnect_getset[] = {
    member<&ReconnectConfig::max_retries>("max_retries", "连续失败多少次后放弃重连。"),
    member<&ReconnectConfig::initial_backoff_ms>("initial_backoff_ms", "首次重连等待(毫秒)。"),
    member<&ReconnectConfig::max_backoff_sec>("max_backoff_sec", "重连等待上限(秒)。"),
    member<&ReconnectConfig::backoff_multiplier>("backoff_multiplier", "每次失败后等待时间的倍数。"),
    member<&ReconnectConfig::circuit_breaker_threshold>("circuit_breaker_threshold", "熔断阈值(仅携带,不执行)。"),
    member<&ReconnectConfig::circuit_breaker_reset_sec>("circuit_breaker_reset_sec",
                                                        "熔断恢复时间(秒,仅携带,不执行)。"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// No entry reads api_secret; passphrase and proxy go through the masking getters above, and the
// rest are plain members.
PyGetSetDef g_config_getset[] = {
    computed<ExchangeConfig, config_exchange_id>("exchange_id", "交易所(`ExchangeId` 的共享成员对象)。"),
    computed<ExchangeConfig, config_api_key>("api_key", "API key。"),
    computed<ExchangeConfig, config_passphrase>("passphrase", "OKX passphrase:已设置时为 \"***\",未设置时为 None。"),
    member<&ExchangeConfig::testnet>("testnet", "是否使用测试网。"),
    member<&ExchangeConfig::rest_base_url>("rest_base_url", "REST 基础地址。"),
    member<&ExchangeConfig::ws_url>("ws_url", "行情 WebSocket 地址。"),
    computed<ExchangeConfig, config_proxy>("proxy", "代理地址(密码显示为 \"***\"),或 None。"),
    member<&ExchangeConfig::position_endpoint>(
        "position_endpoint", "持仓查询路径(默认 Binance \"/fapi/v2/positionRisk\",OKX \"/api/v5/account/positions\")。"),
    member<&ExchangeConfig::fapi_base_url>("fapi_base_url", "Binance 合约 REST 基础地址,或 None。"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The config cell sits at namespace scope, unlike the others, since exchange_config_cell and
// config_arg hand it out.
ClassCell g_config_cell;

}  // namespace

ClassCell& exchange_config_cell() { return g_config_cell; }

// This checks the argument against the ExchangeConfig cell, then copies the held config under
// shared access; the adapter constructor takes that copy.
ExchangeConfig config_arg(const Args& a, size_t i) {
    PyObject* o = instance_arg(a, i, g_config_cell, "ExchangeConfig");
    return *Read<ExchangeConfig>(o);
}

void register_config(PyObject* m) {
    // ExchangeId is added first; config_new checks its exchange_id argument against that enum's
    // cell.
    ExchangeIdClass::add(m);
    // Each spec is static, so it outlives this call.
    static ClassSpec rate_spec{
        .name = "RateLimitConfig",
        .doc = "限速配置:REST 请求、下单与 WebSocket 消息的速率上限。这些值随配置携带并显示,任何操作都不据此限速。",
        .getset = g_rate_getset,
        .tp_new = &constructor<kRateSig, &rate_new>,
        .repr = &unary<&rate_repr>,
    };
    // Each box class is given the same cell that instance_arg uses when checking arguments of that
    // class.
    add_class(m, make_box_class<RateLimitConfig>(rate_limit_cell(), rate_spec));
    static ClassSpec reconnect_spec{
        .name = "ReconnectConfig",
        .doc = "行情 WebSocket 的重连配置:最大重试次数、初始与最大等待、等待倍数;熔断设置仅携带,不执行。",
        .getset = g_reconnect_getset,
        .tp_new = &constructor<kReconnectSig, &reconnect_new>,
        .repr = &unary<&reconnect_repr>,
    };
    add_class(m, make_box_class<ReconnectConfig>(reconnect_cell(), reconnect_spec));
    static ClassSpec config_spec{
        .name = "ExchangeConfig",
        .doc = "交易所适配器的完整配置。构造后不可修改;api_secret 不可读,passphrase 只显示 \"***\","
               "repr 不显示任何凭据与代理。",
        .getset = g_config_getset,
        .tp_new = &constructor<kConfigSig, &config_new>,
        .repr = &unary<&config_repr>,
    };
    // ExchangeConfig is added last, after the two classes its constructor accepts as rate_limit
    // and reconnect.
    add_class(m, make_box_class<ExchangeConfig>(g_config_cell, config_spec));
}

}  // namespace kelvo_exchange::python
