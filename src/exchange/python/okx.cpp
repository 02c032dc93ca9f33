// Python class `OkxAdapter`: a blocking OKX adapter object.
#include "exchange/adapters/okx.hpp"
#include "exchange/python/adapter.hpp"

namespace kelvo_exchange::python {

// These are the constants AdapterClass reads for this adapter: the class name, the repr text, the
// exchange name as text and the ExchangeId value.
template <>
struct AdapterTraits<adapters::okx::OkxAdapter> {
    static constexpr const char* kName = "OkxAdapter";
    static constexpr const char* kRepr = "OkxAdapter(...)";
    static constexpr const char* kExchangeText = "okx";
    static constexpr ExchangeId kExchange = ExchangeId::Okx;
};

namespace okx {

using namespace kelvo_bind;
using Class = AdapterClass<adapters::okx::OkxAdapter>;

namespace {

// Each Signature pairs the qualified name with the argument names that the constructor and method
// templates receive. kNew takes one argument, 'config'.
const Signature kNew{"OkxAdapter", {"config"}};
const Signature kSubscribe{"OkxAdapter.subscribe", {"symbols"}};
const Signature kPlace{"OkxAdapter.place_order", {"order_dict"}};
const Signature kCancel{"OkxAdapter.cancel_order", {"order_id"}};

// connect and disconnect take no arguments (method0). place_order_def builds the whole place_order
// entry from kPlace, so only its docstring is given here.
PyMethodDef g_methods[] = {
    method0<&Class::connect>(
        "connect",
        "connect($self)\n--\n\n"
        "连接交易所:先向 REST 端点发送 ping,再在本对象的运行时上启动 WebSocket 监督任务,等待 500 毫秒后标记为已连接。\n"
        "失败时抛出 ExchangeError(ConnectionFailed、Network 或 ApiError)。再次调用会再启动一个监督任务。"),
    method0<&Class::disconnect>(
        "disconnect",
        "disconnect($self)\n--\n\n"
        "断开连接:标记为未连接,并通知监督任务、读循环与保活任务结束(它们在本对象的下一次阻塞调用中结束)。订阅列表保留。"),
    method<kSubscribe, &Class::subscribe>(
        "subscribe",
        "订阅行情:`symbols` 为 str 序列,使用交易所自己的写法(如 \"BTC-USDT\"),按原样传递。\n"
        "已在订阅列表中的符号不会重复记录;连接已打开时立即发送订阅,否则在(重新)连接时发送。\n"
        "行情只在本对象的阻塞调用期间接收。"),
    Class::place_order_def<kPlace>(
        "下单:接受 dict,返回 `order_id` (UUID 字符串)。\n"
        "\n"
        "键:symbol(如 \"BTC-USDT\")、side(\"buy\"/\"sell\")、type(\"market\"/\"limit\")、\n"
        "quantity、tif(\"GTC\"/\"IOC\"/\"FOK\")、price(limit 必填,market 不可填)、client_order_id(可选,UUID 字符串)、\n"
        "meta(可选,str 到 str 的 dict;OKX 不使用)。文本不区分大小写。\n"
        "\n"
        "ExchangeError 代码:ConnectionFailed(未连接)、OrderRejected、InsufficientBalance、ApiError、ParseError。"),
    method<kCancel, &Class::cancel_order>(
        "cancel_order",
        "取消订单。\n"
        "\n"
        "`order_id` 为 place_order 返回的 UUID 字符串;在本适配器对象自己的内存订单映射中查找(交易所端订单号与下单时的\n"
        "符号),未知的 id 抛出 ExchangeError OrderNotFound;未连接时抛出 ConnectionFailed。"),
    {nullptr, nullptr, 0, nullptr},
};

// exchange_id is exposed through computed as an attribute rather than a method. The table ends
// with an all-null sentinel.
PyGetSetDef g_getset[] = {
    computed<Class::Box, &Class::exchange_id>("exchange_id", "交易所名称:\"okx\"。"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The static spec is built once. Construction goes through Class::construct with the single
// 'config' argument, and repr goes through Class::repr.
void register_(PyObject* m) {
    static ClassSpec spec{
        .name = "OkxAdapter",
        .doc = "OKX 适配器的 Python 包装:持有一个 `OkxAdapter` 和一个单线程异步运行时,\n"
               "每个异步方法都通过在该运行时上阻塞而同步执行。`connect()` 启动 WebSocket 监督任务,\n"
               "`disconnect()` 关闭它;用完后请调用 `disconnect()`。\n"
               "OKX 的 passphrase 通过配置的 `passphrase` 传入。后台任务只在本对象的阻塞调用期间运行。",
        .methods = g_methods,
        .getset = g_getset,
        .tp_new = &constructor<kNew, &Class::construct>,
        .repr = &unary<&Class::repr>,
    };
    add_class(m, make_box_class<Class::Box>(Class::cell(), spec));
}

}  // namespace okx
}  // namespace kelvo_exchange::python
