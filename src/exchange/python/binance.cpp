// Python class `BinanceAdapter`: a blocking Binance adapter object.
#include "exchange/adapters/binance.hpp"
#include "exchange/python/adapter.hpp"

namespace kelvo_exchange::python {

// These are the class texts for AdapterClass: kName names the constructor signature, kRepr is the
// whole repr, kExchangeText is the exchange_id value, and kExchange is passed to read_order with
// each order dict.
template <>
struct AdapterTraits<binance::BinanceAdapter> {
    static constexpr const char* kName = "BinanceAdapter";
    static constexpr const char* kRepr = "BinanceAdapter(...)";
    static constexpr const char* kExchangeText = "Binance";
    static constexpr ExchangeId kExchange = ExchangeId::Binance;
};

using namespace kelvo_bind;
using Class = AdapterClass<binance::BinanceAdapter>;

namespace {

// These signatures live at namespace scope because the method templates, place_order_def included,
// take them as reference template arguments.
const Signature kNew{"BinanceAdapter", {"config"}};
const Signature kSubscribe{"BinanceAdapter.subscribe", {"symbols"}};
// kPlace names the single order_dict argument; place_order builds its Args from it directly
// instead of going through the generic method wrapper.
const Signature kPlace{"BinanceAdapter.place_order", {"order_dict"}};
const Signature kCancel{"BinanceAdapter.cancel_order", {"order_id"}};
const Signature kDepth{"BinanceAdapter.get_depth", {"symbol"}};
const Signature kTicker{"BinanceAdapter.get_ticker", {"symbol"}};
const Signature kLeverage{"BinanceAdapter.set_leverage", {"symbol", "leverage"}};
const Signature kMargin{"BinanceAdapter.set_margin_type", {"symbol", "margin_type"}};
const Signature kBrackets{"BinanceAdapter.get_leverage_brackets", {"symbol"}};
const Signature kMode{"BinanceAdapter.set_position_mode", {"hedge_mode"}};
const Signature kFunding{"BinanceAdapter.get_funding_rate", {"symbol"}};
const Signature kInterest{"BinanceAdapter.get_open_interest", {"symbol"}};
const Signature kRatio{"BinanceAdapter.get_long_short_ratio", {"symbol"}};

// Each entry binds one AdapterClass handler: method0 for calls with no arguments, method with a
// signature. The docstrings state the behaviour seen from Python, including that market data
// arrives only during this object's blocking calls. The all-null entry ends the table.
PyMethodDef g_methods[] = {
    method0<&Class::connect>(
        "connect",
        "连接交易所:先向 REST 端点发送 ping,再在本对象的运行时上启动 WebSocket 监督任务,等待 500 毫秒后标记为已连接。\n"
        "失败时抛出 ExchangeError(ConnectionFailed、Network 或 ApiError)。再次调用会再启动一个监督任务。"),
    method0<&Class::disconnect>(
        "disconnect",
        "断开连接:标记为未连接,并通知监督任务、读循环与保活任务结束(它们在本对象的下一次阻塞调用中结束)。订阅列表保留。"),
    method<kSubscribe, &Class::subscribe>(
        "subscribe",
        "订阅行情:`symbols` 为 str 序列,使用交易所自己的写法(如 \"BTCUSDT\"),按原样传递。\n"
        "已在订阅列表中的符号不会重复记录;连接已打开时立即发送订阅,否则在(重新)连接时发送。\n"
        "行情只在本对象的阻塞调用期间接收。"),
    Class::place_order_def<kPlace>(
        "下单:接受 dict,返回 `order_id` (UUID 字符串)。\n"
        "\n"
        "键:symbol(如 \"BTCUSDT\")、side(\"buy\"/\"sell\")、type(\"market\"/\"limit\"/\"stop_loss\"/\"stop_limit\")、\n"
        "quantity、tif(\"GTC\"/\"IOC\"/\"FOK\")、price(limit 必填,market 不可填)、client_order_id(可选,UUID 字符串)、\n"
        "meta(可选,str 到 str 的 dict;\"client_order_id\" 作为交易所端的客户订单号)。文本不区分大小写。\n"
        "止损单(stop_loss、stop_limit)没有触发价,在发送任何请求之前以 OrderRejected 拒绝。\n"
        "\n"
        "ExchangeError 代码:ConnectionFailed(未连接)、OrderRejected、InsufficientBalance、ApiError、ParseError。"),
    method<kCancel, &Class::cancel_order>(
        "cancel_order",
        "取消订单。\n"
        "\n"
        "`order_id` 为 place_order 返回的 UUID 字符串;在本适配器对象自己的内存订单映射中查找(交易所端订单号与下单时的\n"
        "符号),未知的 id 抛出 ExchangeError OrderNotFound;未连接时抛出 ConnectionFailed。"),
    method0<&Class::get_balance>(
        "get_balance",
        "查询余额:返回 dict[币种, dict],值字段为 `currency` (str)、`available` (str,十进制)、`locked` (str,十进制,锁定余额)。"),
    method0<&Class::get_positions>(
        "get_positions",
        "查询持仓:返回 `list[dict]`。\n\n现货账户 `position_endpoint` 为空时直接返回空 list;\n"
        "合约账户返回 `parse_positions_from_json` 解析后的列表。查询失败时抛出 ExchangeError。"),
    method<kDepth, &Class::get_depth>(
        "get_depth",
        "同步读取缓存的深度(如 \"BTCUSDT\");WebSocket 收到深度消息时更新缓存。None 表示该符号尚无深度数据。"),
    method<kTicker, &Class::get_ticker>(
        "get_ticker", "同步读取缓存的行情(如 \"BTCUSDT\");WebSocket 收到行情消息时更新缓存。无数据时返回 None。"),
    method<kLeverage, &Class::set_leverage>("set_leverage", "设置杠杆倍数(1-125)。"),
    method<kMargin, &Class::set_margin_type>("set_margin_type", "设置保证金模式(\"isolated\" 或 \"cross\")。"),
    method<kBrackets, &Class::get_leverage_brackets>("get_leverage_brackets", "获取杠杆分层。"),
    method<kMode, &Class::set_position_mode>("set_position_mode", "设置持仓模式(`true`=对冲 hedge,`false`=单向 net)。"),
    method<kFunding, &Class::get_funding_rate>("get_funding_rate", "获取资金费率。"),
    method0<&Class::get_account_info>(
        "get_account_info", "获取完整账户信息(余额 + 盈亏 + 保证金)。"),
    method<kInterest, &Class::get_open_interest>("get_open_interest", "获取未平仓合约数。"),
    method<kRatio, &Class::get_long_short_ratio>("get_long_short_ratio", "获取多空账户比。"),
    {nullptr, nullptr, 0, nullptr},
};

// exchange_id is computed from the traits, so every object of this class reports the same text.
PyGetSetDef g_getset[] = {
    computed<Class::Box, &Class::exchange_id>("exchange_id", "交易所名称:\"Binance\"。"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// register_module calls this after register_config, in the order common.hpp lists; construct reads
// its argument through config_arg, which checks it against the ExchangeConfig class cell.
void register_binance(PyObject* m) {
    // The spec is static, so it outlives this call.
    static ClassSpec spec{
        .name = "BinanceAdapter",
        .doc = "Binance 适配器的 Python 包装:持有一个 `BinanceAdapter` 和一个单线程异步运行时,\n"
               "每个异步方法都通过在该运行时上阻塞而同步执行。`connect()` 启动 WebSocket 监督任务,\n"
               "`disconnect()` 关闭它;用完后请调用 `disconnect()`。后台任务只在本对象的阻塞调用期间运行。",
        .methods = g_methods,
        .getset = g_getset,
        .tp_new = &constructor<kNew, &Class::construct>,
        .repr = &unary<&Class::repr>,
    };
    // The new type is recorded in AdapterClass's own cell, a function-local static for this
    // adapter type; each object built by construct is a PyAdapter box holding the adapter and its
    // own runtime.
    add_class(m, make_box_class<Class::Box>(Class::cell(), spec));
}

}  // namespace kelvo_exchange::python
