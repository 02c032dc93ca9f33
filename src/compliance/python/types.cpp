// Python classes ComplianceConfig, the five enumeration classes and TradeRecord, and the text parsers of the
// trade and filter dicts.
#include "python/bind/record.hpp"
#include "compliance/python/common.hpp"
#include "core/text/float_text.hpp"
#include "python/bind/enum_class.hpp"
#include "python/bind/module.hpp"

#include <string_view>

namespace kelvo_compliance::python {

using namespace kelvo_bind;

// Wraps the core quoting helper so every repr and ValueError message in this file quotes text the
// same way.
std::string quoted_text(std::string_view s) { return kelvo_core::text::debug_quoted(s); }

// The function-local static gives one ClassCell for ComplianceConfig, created on first call;
// config_object and register_types both reach the class through this same cell.
ClassCell& config_cell() {
    static ClassCell c;
    return c;
}

// Builds a new Python ComplianceConfig from a native config, using the class held in config_cell.
Ref config_object(const ComplianceConfig& c) { return new_box<ComplianceConfig>(config_cell(), c); }

namespace {

using kelvo_bind::lowered;

// ---- ComplianceConfig ----

static const Signature kConfigSig{"ComplianceConfig",
                                  {"account_id", "base_currency", "large_trade_threshold", "position_limit",
                                   "max_portfolio_concentration", "data_retention_years", "regulators"}};

// Arguments arrive in kConfigSig order, so index 0 is account_id and index 6 is regulators; each
// Str's text is turned into an owned std::string, so the config keeps no view into the Python
// argument.
Ref config_new(PyTypeObject* type, const Args& a) {
    ComplianceConfig c;
    c.account_id = std::string(arg<Str>(a, 0).text);
    c.base_currency = std::string(arg<Str>(a, 1).text);
    c.large_trade_threshold = arg<double>(a, 2);
    c.position_limit = arg<double>(a, 3);
    c.max_portfolio_concentration = arg<double>(a, 4);
    c.data_retention_years = arg<uint32_t>(a, 5);
    c.regulators = arg<std::vector<std::string>>(a, 6);
    // The finished config is moved into a box of `type`, the class object handed to tp_new.
    return new_box<ComplianceConfig>(type, std::move(c));
}

// Each getter reads one field through Read<ComplianceConfig> and returns a new Python str, float
// or int built from it.
Ref config_account_id(PyObject* self) { return str(Read<ComplianceConfig>(self)->account_id); }
Ref config_base_currency(PyObject* self) { return str(Read<ComplianceConfig>(self)->base_currency); }
Ref config_threshold(PyObject* self) { return f64(Read<ComplianceConfig>(self)->large_trade_threshold); }
Ref config_position_limit(PyObject* self) { return f64(Read<ComplianceConfig>(self)->position_limit); }
Ref config_concentration(PyObject* self) { return f64(Read<ComplianceConfig>(self)->max_portfolio_concentration); }
// data_retention_years is a uint32_t and is widened for the u64 conversion, so every stored value
// fits.
Ref config_retention(PyObject* self) { return u64(Read<ComplianceConfig>(self)->data_retention_years); }
Ref config_regulators(PyObject* self) {
    Read<ComplianceConfig> c(self);
    // The list is created at its final length, and each slot is filled once with PyList_SET_ITEM,
    // which takes over the released reference.
    Ref list = new_list((Py_ssize_t)c->regulators.size());
    for (size_t i = 0; i < c->regulators.size(); ++i)
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, str(c->regulators[i]).release());
    return list;
}

// The repr shows only account_id, base_currency and regulators, each text passed through
// quoted_text; the four numeric fields are left out.
Ref config_repr(PyObject* self) {
    Read<ComplianceConfig> c(self);
    std::string regs = "[";
    for (size_t i = 0; i < c->regulators.size(); ++i) {
        // The separator goes before every element except the first, so two regulators give "[a,
        // b]" with no trailing comma, and none give "[]".
        if (i) regs += ", ";
        regs += quoted_text(c->regulators[i]);
    }
    regs += "]";
    return str("ComplianceConfig(account_id=" + quoted_text(c->account_id) + ", base_currency=" +
               quoted_text(c->base_currency) + ", regulators=" + regs + ")");
}

// ---- Enumeration classes: one shared object per member, equality with members of the same class and with
// integers, no ordering, no hash. ----

const char* const kOrderTypeTexts[] = {"market", "limit", "stop_loss", "take_profit", "stop_limit", "trailing_stop"};
// In every text table, an entry's position is the enumerator's integer value, since text(e)
// returns Texts[(int)e].
const char* const kSideTexts[] = {"buy", "sell"};
const char* const kStatusTexts[] = {"pending", "filled", "partially_filled", "cancelled", "rejected"};
const char* const kLiquidityTexts[] = {"maker", "taker"};
const char* const kEventTexts[] = {
    "trade_executed", "order_placed", "order_cancelled", "order_modified", "position_opened", "position_closed",
    "strategy_started", "strategy_stopped", "config_changed", "user_login", "user_logout", "api_key_created",
    "api_key_revoked", "report_generated", "data_exported", "system_error", "compliance_alert"};

// One class per enumeration: the lower-case member texts (str(), repr() "Class.text"), the attribute names.
template <class E>
struct EnumInfo;
// ComplianceEnum supplies the traits shared by all five enums: the member count N from the text
// array, the equality mode and text lookup by index. Because cell() holds a static local inside a
// template, each distinct instantiation gets its own ClassCell.
template <class E, int N, const char* const (&Texts)[N]>
struct ComplianceEnum : EnumTraits {
    static constexpr int kCount = N;
    static constexpr EnumEquality kEquality = EnumEquality::integers_wide_unequal;
    static const char* text(E e) { return Texts[(int)e]; }
    static ClassCell& cell() {  // one per enumeration type
        static ClassCell c;
        return c;
    }
};
template <>
struct EnumInfo<OrderType> : ComplianceEnum<OrderType, 6, kOrderTypeTexts> {
    using E = OrderType;
    static constexpr const char* kClass = "OrderType";
    // Attribute names follow kOrderTypeTexts position by position, so OrderType.StopLoss has value
    // 2 and text "stop_loss".
    static constexpr const char* kNames[kCount] = {"Market",     "Limit",     "StopLoss",
                                                   "TakeProfit", "StopLimit", "TrailingStop"};
    static constexpr const char* kDoc = "Python 端订单类型枚举(小写字符串 `__str__`)。";
};
template <>
struct EnumInfo<TradeSide> : ComplianceEnum<TradeSide, 2, kSideTexts> {
    using E = TradeSide;
    static constexpr const char* kClass = "TradeSide";
    static constexpr const char* kNames[kCount] = {"Buy", "Sell"};
    static constexpr const char* kDoc = "Python 端交易方向枚举(小写字符串 `__str__`)。";
};
template <>
struct EnumInfo<TradeStatus::Kind> : ComplianceEnum<TradeStatus::Kind, 5, kStatusTexts> {
    using E = TradeStatus::Kind;
    static constexpr const char* kClass = "TradeStatus";
    static constexpr const char* kNames[kCount] = {"Pending", "Filled", "PartiallyFilled", "Cancelled", "Rejected"};
    static constexpr const char* kDoc = "Python 端交易状态枚举。";
};
template <>
struct EnumInfo<LiquidityType> : ComplianceEnum<LiquidityType, 2, kLiquidityTexts> {
    using E = LiquidityType;
    static constexpr const char* kClass = "LiquidityType";
    static constexpr const char* kNames[kCount] = {"Maker", "Taker"};
    static constexpr const char* kDoc = "Python 端流动性类型枚举(小写字符串 `__str__`)。";
};
// The array-reference parameter ties N to the array's length, so kAuditEventTypeCount must equal
// the 17 entries of kEventTexts or this specialization does not compile.
template <>
struct EnumInfo<AuditEventType> : ComplianceEnum<AuditEventType, kAuditEventTypeCount, kEventTexts> {
    using E = AuditEventType;
    static constexpr const char* kClass = "AuditEventType";
    static constexpr const char* kNames[kCount] = {
        "TradeExecuted",   "OrderPlaced",     "OrderCancelled", "OrderModified", "PositionOpened", "PositionClosed",
        "StrategyStarted", "StrategyStopped", "ConfigChanged",  "UserLogin",     "UserLogout",     "ApiKeyCreated",
        "ApiKeyRevoked",   "ReportGenerated", "DataExported",   "SystemError",   "ComplianceAlert"};
    static constexpr const char* kDoc = "Python 端审计事件类型枚举(只读,记录在审计日志里的事件种类)。";
};
// Enum<E> is the Python class machinery for E, driven by EnumInfo<E>.
template <class E>
using Enum = EnumClass<EnumInfo<E>>;

// Accepted spellings (after lower-casing) for from_str and the parsers: index of the member, or -1.
struct Spelling {
    const char* text;
    int value;
};
// A linear scan where the first match wins. The input must already be lower-case, so "Buy" gives
// -1 unless it is lowered first.
int lookup(std::string_view low, std::initializer_list<Spelling> table) {
    for (const Spelling& s : table)
        if (low == s.text) return s.value;
    return -1;
}

// Accepts both the underscore and the run-together spelling: "StopLoss" lowered to "stoploss" and
// "stop_loss" both give 2, while "stop-loss" gives -1.
int order_type_index(std::string_view low) {
    return lookup(low, {{"market", 0}, {"limit", 1}, {"stoploss", 2}, {"stop_loss", 2}, {"takeprofit", 3},
                        {"take_profit", 3}, {"stoplimit", 4}, {"stop_limit", 4}, {"trailingstop", 5},
                        {"trailing_stop", 5}});
}
int side_index(std::string_view low) { return lookup(low, {{"buy", 0}, {"sell", 1}}); }
// Both "canceled" and "cancelled" map to 3.
int status_index(std::string_view low) {
    return lookup(low, {{"pending", 0}, {"filled", 1}, {"partiallyfilled", 2}, {"partially_filled", 2},
                        {"canceled", 3}, {"cancelled", 3}, {"rejected", 4}});
}
int liquidity_index(std::string_view low) { return lookup(low, {{"maker", 0}, {"taker", 1}}); }

// from_str(s) of one class: the shared member, or ValueError with `message_head` + quoted text + `tail`.
const Signature kFromStrSig{"from_str", {"s"}};
// Template parameters carry the index function and the message pieces, so one body serves each
// enum with no runtime state. Head and Tail must be named arrays rather than string literals,
// since literals cannot be template arguments.
template <class E, int (*Index)(std::string_view), const char* Head, const char* Tail>
Ref from_str(PyObject*, const Args& a) {
    Str s = arg<Str>(a, 0);
    // Lowering first makes "BUY" and "buy" both give index 0; the error message quotes the lowered
    // text, not the caller's original.
    std::string low = lowered(s.obj);
    int i = Index(low);
    if (i < 0) raise_value_error(std::string(Head) + quoted_text(low) + Tail);
    // Returns the class's shared member for index i.
    return Enum<E>::object((E)i);
}

constexpr char kOrderTypeHead[] = "invalid OrderType: ";
constexpr char kSideHead[] = "invalid TradeSide: ";
constexpr char kStatusHead[] = "invalid TradeStatus: ";
constexpr char kLiquidityHead[] = "invalid LiquidityType: ";
// An empty tail ends the message right after the quoted text; only TradeSide's from_str adds the
// expected spellings.
constexpr char kNoTail[] = "";
constexpr char kSideTail[] = " (expected 'buy' / 'sell')";

// Expands to one PyMethodDef entry: a static method named from_str bound to the from_str
// instantiation for enum D.
#define KELVO_FROM_STR(D, I, H, T, DOC) static_method<kFromStrSig, &from_str<D, &I, H, T>>("from_str", DOC)

// ---- TradeRecord: the field lists of a trade dict ----

const char* const kRequired[] = {"strategy_id", "symbol", "side", "quantity", "price", "fee", "fee_currency",
                                 "exchange"};
// required_fields and optional_fields return these names in table order.
const char* const kOptional[] = {"order_id",  "trade_id",          "execution_time", "settlement_time",
                                 "status",    "order_type",        "exchange_trade_id", "liquidity",
                                 "realized_pnl", "funding_rate",   "slippage"};

// N is deduced from the array, so the list length always follows the table.
template <size_t N>
Ref names_list(const char* const (&names)[N]) {
    Ref list = new_list((Py_ssize_t)N);
    for (size_t i = 0; i < N; ++i) PyList_SET_ITEM(list.get(), (Py_ssize_t)i, str(names[i]).release());
    return list;
}

Ref required_fields(PyObject*) { return names_list(kRequired); }
Ref optional_fields(PyObject*) { return names_list(kOptional); }
// Ignores the instance and returns fixed text that points callers to record_trade.
Ref record_repr(PyObject*) { return str("TradeRecord(use record_trade(dict) on ComplianceModule)"); }

}  // namespace

// ---- Parsers of dict texts ----

namespace {

// A null text selects the fallback, which then goes through the same lookup and validation as a
// supplied value.
std::string lowered_or(PyObject* text, const char* fallback) { return text ? lowered(text) : std::string(fallback); }

}  // namespace

// Unlike the other three parsers there is no fallback text, so side has no default; "SELL" lowers
// to "sell" and gives Sell.
TradeSide parse_side(PyObject* text) {
    std::string low = lowered(text);
    int i = side_index(low);
    if (i < 0) raise_value_error("invalid side: " + quoted_text(low) + " (expected 'buy' / 'sell')");
    return (TradeSide)i;
}

// Defaults to "filled". A Rejected status gets the reason "unknown" because the text carries none;
// for example "REJECTED" gives index 4, which is Rejected with reason "unknown".
TradeStatus parse_status(PyObject* text) {
    std::string low = lowered_or(text, "filled");
    int i = status_index(low);
    if (i < 0) raise_value_error("invalid status: " + quoted_text(low));
    TradeStatus s;
    s.kind = (TradeStatus::Kind)i;
    if (s.kind == TradeStatus::Kind::Rejected) s.reason = "unknown";
    return s;
}

// Defaults to "taker" when no text is given.
LiquidityType parse_liquidity(PyObject* text) {
    std::string low = lowered_or(text, "taker");
    int i = liquidity_index(low);
    if (i < 0) raise_value_error("invalid liquidity: " + quoted_text(low) + " (expected 'maker' / 'taker')");
    return (LiquidityType)i;
}

// Defaults to "market"; "Trailing_Stop" lowers to "trailing_stop" and gives index 5.
OrderType parse_order_type(PyObject* text) {
    std::string low = lowered_or(text, "market");
    int i = order_type_index(low);
    if (i < 0) raise_value_error("invalid order_type: " + quoted_text(low));
    return (OrderType)i;
}

void register_types(PyObject* m) {
    // Static storage because CPython keeps pointers into getset and method tables for the type's
    // lifetime; the all-null entry ends the table.
    static PyGetSetDef config_getset[] = {
        property<&config_account_id>("account_id"),
        property<&config_base_currency>("base_currency"),
        property<&config_threshold>("large_trade_threshold"),
        property<&config_position_limit>("position_limit"),
        property<&config_concentration>("max_portfolio_concentration"),
        property<&config_retention>("data_retention_years"),
        property<&config_regulators>("regulators"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // The first doc line followed by "\n--\n\n" follows CPython's convention for exposing a text
    // signature for the constructor.
    static ClassSpec config_spec{
        .name = "ComplianceConfig",
        .doc = "ComplianceConfig(account_id, base_currency, large_trade_threshold, position_limit, "
               "max_portfolio_concentration, data_retention_years, regulators)\n--\n\n"
               "Python 端合规配置。\n\n"
               "示例:\n"
               "    cfg = ComplianceConfig(\"acc-001\", \"USDT\", 100_000.0, 1_000_000.0, 0.4, 7, [\"SEC\"])",
        .getset = config_getset,
        .tp_new = &constructor<kConfigSig, &config_new>,
        .repr = &unary<&config_repr>,
    };
    // Registers the class through config_cell, the same cell config_object boxes into.
    add_class(m, make_box_class<ComplianceConfig>(config_cell(), config_spec));

    // Each from_str table is static for the same lifetime reason as the getset table.
    static PyMethodDef side_methods[] = {
        KELVO_FROM_STR(TradeSide, side_index, kSideHead, kSideTail,
                       "字符串 → TradeSide(case-insensitive),失败抛 `ValueError`。"),
        {nullptr, nullptr, 0, nullptr}};
    static PyMethodDef order_type_methods[] = {
        KELVO_FROM_STR(OrderType, order_type_index, kOrderTypeHead, kNoTail,
                       "字符串 → OrderType(case-insensitive),失败抛 `ValueError`。"),
        {nullptr, nullptr, 0, nullptr}};
    static PyMethodDef liquidity_methods[] = {
        KELVO_FROM_STR(LiquidityType, liquidity_index, kLiquidityHead, kNoTail, ""),
        {nullptr, nullptr, 0, nullptr}};
    static PyMethodDef status_methods[] = {
        KELVO_FROM_STR(TradeStatus::Kind, status_index, kStatusHead, kNoTail, ""),
        {nullptr, nullptr, 0, nullptr}};

    // AuditEventType is added without a method table, so it has no from_str, while the other four
    // enums do.
    Enum<TradeSide>::add(m, side_methods);
    Enum<OrderType>::add(m, order_type_methods);
    Enum<LiquidityType>::add(m, liquidity_methods);
    Enum<TradeStatus::Kind>::add(m, status_methods);
    Enum<AuditEventType>::add(m);

    static PyMethodDef record_methods[] = {
        static_method0<&required_fields>("required_fields", "交易字典必须提供的字段名列表。"),
        static_method0<&optional_fields>("optional_fields", "可选字段名列表(可缺省)"),
        {nullptr, nullptr, 0, nullptr},
    };
    // TradeRecord has only the two static field-list methods and a fixed repr.
    static ClassSpec record_spec{
        .name = "TradeRecord",
        .doc = "交易记录的字段清单。\n\n"
               "原生交易记录有 17 个字段(13 个必填、4 个可选),Python 调用方不必逐一手工构造;"
               "本类只返回交易字典的必填字段名与可选字段名。\n\n"
               "设计决定:交易记录本身只通过字典协议(ComplianceModule.record_trade(dict))进入 Python 边界,"
               "因为其日期时间、标识符与枚举字段会让从 Python 直接构造它过于繁琐。",
        .methods = record_methods,
        .repr = &unary<&record_repr>,
    };
    // The lambda creates a private static ClassCell that nothing else in this file reaches.
    add_class(m, make_box_class<int>(*[] {
        static ClassCell c;
        return &c;
    }(), record_spec));
}

}  // namespace kelvo_compliance::python
