// Registration of the `compliance` submodule, and the Python class ComplianceModule with load_config_from_toml.
// ComplianceModule holds one native module behind a lock: every call reads and checks its arguments first, then
// runs the module under the lock, then converts the result.
#include "compliance/config.hpp"
#include "core/files/confined.hpp"
#include "core/id/uuid_v4.hpp"
#include "compliance/python/common.hpp"
#include "python/bind/module.hpp"
#include "python/registrations.hpp"
#include "python/bind/callback.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>

namespace kelvo_compliance::python {

namespace files = kelvo_core::files;

using namespace kelvo_bind;

namespace {

// The type-object cell of ComplianceModule, filled at registration; load_config_from_toml builds
// its instances from it.
ClassCell& module_cell() {
    static ClassCell c;
    return c;
}

// The native state boxed inside each Python ComplianceModule object.
struct PyCompliance {
    // The directory as the caller gave it, kept for the property and the repr.
    std::string storage_path;
    std::unique_ptr<ComplianceModule> module;
    std::mutex mu;
    // Set by Locked when an exception leaves a locked section; once it is true, every later call
    // is refused.
    bool poisoned = false;
};

// The module under the object's lock. A failure escaping while the lock is held poisons it for every later call.
// Every call holds the interpreter lock throughout, so the lock can only be found taken by a re-entrant call on the
// same thread (a finaliser run while a result is built): that call is refused instead of waiting for ever.
class Locked {
public:
    // obj_ is declared before lock_, so the mutex reference is ready when the lock is taken. If
    // this constructor throws, the destructor below does not run; lock_, if taken, is still
    // released as a member, without poisoning.
    explicit Locked(PyObject* self) : obj_(Box<PyCompliance>::of(self)->value()), lock_(obj_.mu, std::try_to_lock) {
        if (!lock_.owns_lock()) raise_already_borrowed();
        if (obj_.poisoned) raise_value_error("compliance module lock poisoned");
        // Counting the exceptions already in flight lets the destructor poison only for one thrown
        // while this lock is held. A Locked made during unwinding then does not poison.
        unwinding_ = std::uncaught_exceptions();
    }
    ~Locked() {
        // The flag is set before lock_ is released, because members are destroyed after the
        // destructor body.
        if (std::uncaught_exceptions() > unwinding_) obj_.poisoned = true;
    }
    ComplianceModule& operator*() const { return *obj_.module; }
    ComplianceModule* operator->() const { return obj_.module.get(); }

private:
    PyCompliance& obj_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_ = 0;
};

// ---- Reading trade and filter dicts ----

PyObject* key_object(const char* key) {
    // Interned once per key for the process's life.
    PyObject* k = PyUnicode_InternFromString(key);
    if (!k) throw PyErrorSet{};
    return k;
}

// Each use site is its own lambda with its own static. The key string is interned on first use at
// that site and reused afterwards, and a failure to intern throws from that first use.
#define KEY(name)                                       \
    ([]() -> PyObject* {                                 \
        static PyObject* const k = key_object(name);     \
        return k;                                        \
    }())

// The value under `key` (borrowed), or nullptr when absent.
PyObject* item(PyObject* dict, PyObject* key) {
    // An absent key and a lookup error both give null. PyErr_Occurred tells them apart, and only
    // an error throws.
    PyObject* v = PyDict_GetItemWithError(dict, key);
    if (!v && PyErr_Occurred()) throw PyErrorSet{};
    return v;
}

std::string field_message(const char* key, const char* what) {
    return std::string("field '") + key + "' must be " + what;
}

// A str that cannot be encoded as UTF-8, such as one holding a lone surrogate, is reported like a
// non-string, after the interpreter's error is dropped.
std::string text_of(PyObject* v, const char* key) {
    if (!PyUnicode_Check(v)) raise_value_error(field_message(key, "a string"));
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(v, &n);
    if (!p) {
        kelvo_bind::drop_error();
        raise_value_error(field_message(key, "a string"));
    }
    return std::string(p, (size_t)n);
}

double float_of(PyObject* v, const char* key) {
    // An exact float is read directly. A str is refused even if float() would accept its text.
    // Other objects go through float_value, where -1.0 with an error set marks failure; that error
    // is cleared and replaced by the ValueError.
    if (PyFloat_CheckExact(v)) return PyFloat_AS_DOUBLE(v);
    if (!PyUnicode_Check(v)) {
        double d = float_value(v);
        if (!(d == -1.0 && PyErr_Occurred())) return d;
        kelvo_bind::clear_failure();
    }
    raise_value_error(field_message(key, "a float"));
}

// A present None counts as present here, and then fails the type check of the caller.
PyObject* required(PyObject* dict, PyObject* key, const char* name) {
    PyObject* v = item(dict, key);
    if (!v) raise_key_error(std::string("missing required field '") + name + "'");
    return v;
}

std::string required_text(PyObject* dict, PyObject* key, const char* name) {
    return text_of(required(dict, key, name), name);
}
double required_float(PyObject* dict, PyObject* key, const char* name) {
    return float_of(required(dict, key, name), name);
}
// Absent or None: nullptr; otherwise a str (ValueError "field '{}' must be a string").
PyObject* optional_str_object(PyObject* dict, PyObject* key, const char* name) {
    PyObject* v = item(dict, key);
    // Absent and None are treated alike, and the caller's default applies.
    if (!v || v == Py_None) return nullptr;
    if (!PyUnicode_Check(v)) raise_value_error(field_message(name, "a string"));
    return v;
}
std::optional<double> optional_float(PyObject* dict, PyObject* key, const char* name) {
    PyObject* v = item(dict, key);
    if (!v || v == Py_None) return std::nullopt;
    return float_of(v, name);
}

Uuid uuid_field(PyObject* dict, PyObject* key, const char* name) {
    PyObject* v = item(dict, key);
    // An absent id is replaced by a fresh random UUID. A present None is refused as not a string.
    if (!v) {
        auto id = kelvo_core::uuid_v4();
        if (!id) raise_runtime_error(std::string("the system random source failed: no ") + name + " can be made");
        return *id;
    }
    if (!PyUnicode_Check(v)) raise_value_error(field_message(name, "a string (UUID)"));
    std::string text = text_of(v, name);
    kelvo_core::UuidParse p = kelvo_core::parse_uuid(text);
    if (!p.ok) raise_value_error(std::string("invalid ") + name + " UUID: " + p.error);
    return p.value;
}

std::optional<UtcDateTime> time_field(PyObject* dict, PyObject* key, const char* name) {
    // Unlike the optional strings, None is not taken as absent here: it fails the type check.
    PyObject* v = item(dict, key);
    if (!v) return std::nullopt;
    if (!PyUnicode_Check(v)) raise_value_error(field_message(name, "a string (RFC3339)"));
    std::string text = text_of(v, name);
    kelvo_core::UtcDateTimeParse p = kelvo_core::parse_rfc3339_datetime(text);
    if (!p.ok) raise_value_error(std::string("invalid ") + name + " RFC3339: " + p.error);
    return p.value;
}

// Fields are read in this order, so when several are bad, the first one here is reported. The
// side's type is checked early, but its value is parsed only after status and order_type.
TradeRecord read_trade(PyObject* d) {
    TradeRecord t;
    t.strategy_id = required_text(d, KEY("strategy_id"), "strategy_id");
    t.symbol = required_text(d, KEY("symbol"), "symbol");
    PyObject* side = required(d, KEY("side"), "side");
    if (!PyUnicode_Check(side)) raise_value_error(field_message("side", "a string"));
    Ref side_ref = Ref::borrow(side);  // the float conversions below may run code that changes the dict
    t.quantity = required_float(d, KEY("quantity"), "quantity");
    t.price = required_float(d, KEY("price"), "price");
    t.fee = required_float(d, KEY("fee"), "fee");
    t.fee_currency = required_text(d, KEY("fee_currency"), "fee_currency");
    t.exchange = required_text(d, KEY("exchange"), "exchange");
    t.trade_id = uuid_field(d, KEY("trade_id"), "trade_id");
    t.order_id = uuid_field(d, KEY("order_id"), "order_id");
    std::optional<UtcDateTime> exec = time_field(d, KEY("execution_time"), "execution_time");
    // A missing execution_time means the trade executed now.
    t.execution_time = exec ? *exec : UtcDateTime::now();
    t.settlement_time = time_field(d, KEY("settlement_time"), "settlement_time");
    t.status = parse_status(optional_str_object(d, KEY("status"), "status"));
    t.order_type = parse_order_type(optional_str_object(d, KEY("order_type"), "order_type"));
    t.side = parse_side(side_ref.get());
    if (PyObject* v = optional_str_object(d, KEY("exchange_trade_id"), "exchange_trade_id"))
        t.exchange_trade_id = text_of(v, "exchange_trade_id");
    t.liquidity = parse_liquidity(optional_str_object(d, KEY("liquidity"), "liquidity"));
    t.realized_pnl = optional_float(d, KEY("realized_pnl"), "realized_pnl");
    t.funding_rate = optional_float(d, KEY("funding_rate"), "funding_rate");
    t.slippage = optional_float(d, KEY("slippage"), "slippage");
    // The notional is computed here rather than read, so the mismatch check in record_trade does
    // not refuse trades built here.
    t.notional_value = t.quantity * t.price;
    t.created_at = UtcDateTime::now();
    return t;
}

UtcDateTime rfc3339_or_raise(std::string_view text, const char* what) {
    kelvo_core::UtcDateTimeParse p = kelvo_core::parse_rfc3339_datetime(text);
    if (!p.ok) raise_value_error(std::string("invalid ") + what + " RFC3339: " + p.error);
    return p.value;
}

// Every filter field is optional, and absent or None leaves it unset. start_time and end_time are
// parsed as RFC 3339 here, before any lock is taken.
TradeFilter read_filter(PyObject* d) {
    TradeFilter f;
    if (PyObject* v = optional_str_object(d, KEY("symbol"), "symbol")) f.symbol = text_of(v, "symbol");
    if (PyObject* v = optional_str_object(d, KEY("strategy_id"), "strategy_id"))
        f.strategy_id = text_of(v, "strategy_id");
    if (PyObject* v = optional_str_object(d, KEY("side"), "side")) f.side = parse_side(v);
    if (PyObject* v = optional_str_object(d, KEY("status"), "status")) f.status = parse_status(v);
    if (PyObject* v = optional_str_object(d, KEY("start_time"), "start_time"))
        f.start_time = rfc3339_or_raise(text_of(v, "start_time"), "start_time");
    if (PyObject* v = optional_str_object(d, KEY("end_time"), "end_time"))
        f.end_time = rfc3339_or_raise(text_of(v, "end_time"), "end_time");
    f.min_notional = optional_float(d, KEY("min_notional"), "min_notional");
    return f;
}

// ---- Results ----

// A float as json.loads would give it back from the JSON text: non-finite values become None.
Ref json_float(double v) { return std::isfinite(v) ? f64(v) : none(); }
// None stands both for a missing value and for a non-finite one.
Ref opt_float(const std::optional<double>& v) { return v ? json_float(*v) : none(); }
Ref time_str(UtcDateTime t) { return str(json::time_text(t)); }

// PyDict_SetItem adds its own reference, so the one held by value is dropped when the Ref goes out
// of scope.
void put(PyObject* d, PyObject* key, Ref value) { check_status(PyDict_SetItem(d, key, value.get())); }

// Two statuses carry data and become one-key dicts: {"PartiallyFilled": {"filled_qty": x}} and
// {"Rejected": {"reason": text}}. Every other kind is its name as a string.
Ref status_value(const TradeStatus& s) {
    if (s.kind == TradeStatus::Kind::PartiallyFilled) {
        Ref inner = new_dict();
        set_item(inner.get(), "filled_qty", json_float(s.filled_qty));
        Ref outer = new_dict();
        set_item(outer.get(), "PartiallyFilled", std::move(inner));
        return outer;
    }
    if (s.kind == TradeStatus::Kind::Rejected) {
        Ref inner = new_dict();
        set_item(inner.get(), "reason", str(s.reason));
        Ref outer = new_dict();
        set_item(outer.get(), "Rejected", std::move(inner));
        return outer;
    }
    return str(name(s.kind));
}

// The dict of one trade, with the keys and values of its JSON form (built directly: a query over many trades
// would spend most of its time in json.loads otherwise).
Ref trade_dict(const TradeRecord& t) {
    // 21 is the number of keys put below, so the dict is sized once.
    Ref d = check(_PyDict_NewPresized(21));
    PyObject* o = d.get();
    put(o, KEY("trade_id"), str(t.trade_id.to_string()));
    put(o, KEY("order_id"), str(t.order_id.to_string()));
    put(o, KEY("strategy_id"), str(t.strategy_id));
    put(o, KEY("symbol"), str(t.symbol));
    // The side's value reuses the interned "Buy" and "Sell" strings instead of making new ones.
    put(o, KEY("side"), Ref::borrow(t.side == TradeSide::Buy ? KEY("Buy") : KEY("Sell")));
    put(o, KEY("quantity"), json_float(t.quantity));
    put(o, KEY("price"), json_float(t.price));
    put(o, KEY("notional_value"), json_float(t.notional_value));
    put(o, KEY("fee"), json_float(t.fee));
    put(o, KEY("fee_currency"), str(t.fee_currency));
    put(o, KEY("exchange"), str(t.exchange));
    put(o, KEY("execution_time"), time_str(t.execution_time));
    put(o, KEY("settlement_time"), t.settlement_time ? time_str(*t.settlement_time) : none());
    put(o, KEY("status"), status_value(t.status));
    put(o, KEY("order_type"), str(name(t.order_type)));
    put(o, KEY("exchange_trade_id"), t.exchange_trade_id ? str(*t.exchange_trade_id) : none());
    put(o, KEY("liquidity"), str(name(t.liquidity)));
    put(o, KEY("realized_pnl"), opt_float(t.realized_pnl));
    put(o, KEY("funding_rate"), opt_float(t.funding_rate));
    put(o, KEY("slippage"), opt_float(t.slippage));
    put(o, KEY("created_at"), time_str(t.created_at));
    return d;
}

// ---- Building ----

[[noreturn]] void raise_os_error(const std::string& message) { raise(PyExc_OSError, message); }

// An existing directory is not an error. Other failures become OSError with the path quoted.
void create_storage_dir(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path), ec);
    if (ec) raise_os_error("create_dir_all(" + quoted_text(path) + ") failed: " + files::os_error_text(ec.value()));
}

// Reads a configuration file: OSError "read_to_string({}) failed: {}" or ValueError "parse TOML config failed: {}".
ComplianceConfig read_config_file(const std::string& path) {
    std::string text;
    {
        // The file is read in binary mode, so its bytes, line endings included, reach the parser
        // unchanged.
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) raise_os_error("read_to_string(" + path + ") failed: " + files::os_error_text(errno));
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        // errno is taken before fclose, which could change it.
        int err = std::ferror(f) ? errno : 0;
        std::fclose(f);
        if (err) raise_os_error("read_to_string(" + path + ") failed: " + files::os_error_text(err));
    }
    // Must be UTF-8: decode it the interpreter's way to check.
    PyObject* u = PyUnicode_DecodeUTF8(text.data(), (Py_ssize_t)text.size(), "strict");
    if (!u) {
        kelvo_bind::drop_error();
        raise_os_error("read_to_string(" + path + ") failed: stream did not contain valid UTF-8");
    }
    // The decoded object serves only as a check and is released at once; parsing uses the original
    // bytes.
    kelvo_bind::release(u);
    auto parsed = parse_config_toml(text);
    if (auto* err = std::get_if<std::string>(&parsed)) raise_value_error("parse TOML config failed: " + *err);
    return std::get<ComplianceConfig>(std::move(parsed));
}

// The default storage directory "data/compliance/{account_id}", refused for an account id that would leave it.
std::string default_storage(const ComplianceConfig& c) {
    // The account id becomes a path component, so an id that could name a different directory is
    // refused.
    if (!is_safe_directory_name(c.account_id))
        raise_value_error("invalid account_id for the default storage directory: " + quoted_text(c.account_id));
    return "data/compliance/" + c.account_id;
}

Ref build(PyTypeObject* type, ComplianceConfig config, std::string storage) {
    // The native module is created before the Python object, so a storage failure raises
    // ComplianceError before any object exists.
    auto made = ComplianceModule::create(std::move(config), std::filesystem::path(storage));
    if (auto* err = std::get_if<ComplianceError>(&made)) raise_compliance(*err);
    Ref obj = new_box<PyCompliance>(type);
    PyCompliance& p = Box<PyCompliance>::of(obj.get())->value();
    p.storage_path = std::move(storage);
    p.module = std::move(std::get<std::unique_ptr<ComplianceModule>>(made));
    return obj;
}

std::optional<std::string> storage_arg(const Args& a, size_t i) {
    PyObject* v = a[i];
    // A missing or None storage path means the caller's default applies.
    if (!v || v == Py_None) return std::nullopt;
    return std::string(arg<Str>(a, i).text);
}

static const Signature kNewSig{"ComplianceModule", {"config_or_path", "storage_path"}};

Ref module_new(PyTypeObject* type, const Args& a) {
    // The storage argument is read first, so a non-str storage path is refused whatever form the
    // first argument takes.
    std::optional<std::string> storage = storage_arg(a, 1);
    PyObject* first = a[0];
    // With a config object, storage_path is required. With a path string, it defaults from the
    // file's account_id.
    if (is_instance(first, config_cell())) {
        if (!storage) raise_value_error("ComplianceModule(config, ...) requires `storage_path` arg");
        create_storage_dir(*storage);
        ComplianceConfig config = *Read<ComplianceConfig>(first);
        return build(type, std::move(config), std::move(*storage));
    }
    if (PyUnicode_Check(first)) {
        std::string path(utf8(first));
        ComplianceConfig config = read_config_file(path);
        std::string dir = storage ? *storage : default_storage(config);
        create_storage_dir(dir);
        return build(type, std::move(config), std::move(dir));
    }
    raise_value_error("ComplianceModule expects (ComplianceConfig, storage_path) or (str_toml_path)");
}

static const Signature kRecordSig{"ComplianceModule.record_trade", {"trade"}};
static const Signature kQuerySig{"ComplianceModule.query_trades", {"filter"}};
static const Signature kStatsSig{"ComplianceModule.get_trade_stats", {"start_time", "end_time"}};
static const Signature kDailySig{"ComplianceModule.generate_daily_report", {"date", "starting_balance"}};
static const Signature kMonthlySig{"ComplianceModule.generate_monthly_report", {"year", "month"}};
static const Signature kAnnualSig{"ComplianceModule.generate_annual_report", {"year", "initial_balance"}};

Ref module_record_trade(PyObject* self, const Args& a) {
    Dict d = arg<Dict>(a, 0);
    // The dict is read and checked before the lock is taken, so a bad field raises without
    // touching the module.
    TradeRecord trade = read_trade(d.obj);
    std::optional<ComplianceError> err;
    {
        Locked m(self);
        err = m->record_trade(std::move(trade));
    }
    // The module's error is raised after the lock is released, so it does not poison the object.
    if (err) raise_compliance(*err);
    return none();
}

Ref module_query_trades(PyObject* self, const Args& a) {
    Dict d = arg<Dict>(a, 0);
    TradeFilter filter = read_filter(d.obj);
    Locked m(self);
    std::vector<const TradeRecord*> found = m->query_trades(filter);
    // Trades never change once recorded, and no Python code runs while the list is built.
    Ref list = new_list((Py_ssize_t)found.size());
    // PyList_SET_ITEM takes over the reference that release() hands it and fills the new list's
    // slots without checks.
    for (size_t i = 0; i < found.size(); ++i) PyList_SET_ITEM(list.get(), (Py_ssize_t)i, trade_dict(*found[i]).release());
    return list;
}

Ref module_get_trade_stats(PyObject* self, const Args& a) {
    Str start = arg<Str>(a, 0);
    Str end = arg<Str>(a, 1);
    // Both texts are parsed before the lock. The result is serialised to JSON under the lock and
    // loaded back after it, so only native code runs while the lock is held.
    UtcDateTime s = rfc3339_or_raise(start.text, "start_time");
    UtcDateTime e = rfc3339_or_raise(end.text, "end_time");
    std::string text;
    {
        Locked m(self);
        text = to_json(m->get_trade_stats(s, e));
    }
    return json_loads(text);
}

// "%Y-%m-%d" read the strptime way: a four-digit year, then month and day of one or two digits, forming a real date.
bool parse_date(std::string_view s, json::Date& out) {
    // Digits are gathered greedily: at most four for the year, which needs exactly four, and one
    // or two each for month and day. "2024-2-29" passes as a leap day, while "2023-02-29",
    // "24-02-01" and "2024-02-001" fail.
    int v[3] = {0, 0, 0};
    size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (i >= s.size() || s[i] != '-') return false;
            ++i;
        }
        size_t start = i, max = k == 0 ? 4 : 2;
        while (i < s.size() && i - start < max && s[i] >= '0' && s[i] <= '9') v[k] = v[k] * 10 + (s[i++] - '0');
        if (i - start == 0 || (k == 0 && i - start != 4)) return false;
    }
    if (i != s.size()) return false;
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 2000 is a leap year, 1900 is not.
    bool leap = (v[0] % 4 == 0 && v[0] % 100 != 0) || v[0] % 400 == 0;
    if (v[1] < 1 || v[1] > 12) return false;
    int dim = kDays[v[1] - 1] + (v[1] == 2 && leap ? 1 : 0);
    if (v[2] < 1 || v[2] > dim) return false;
    out = json::Date{v[0], (unsigned)v[1], (unsigned)v[2]};
    return true;
}

Ref module_daily(PyObject* self, const Args& a) {
    Str date = arg<Str>(a, 0);
    double balance = arg<double>(a, 1);
    json::Date d{};
    // The date text appears unquoted in the message.
    if (!parse_date(date.text, d)) raise_value_error("invalid date (YYYY-MM-DD): " + std::string(date.text));
    std::string text;
    {
        Locked m(self);
        text = report::to_json(m->generate_daily_report(d, balance));
    }
    return json_loads(text);
}

Ref module_monthly(PyObject* self, const Args& a) {
    uint32_t year = arg<uint32_t>(a, 0);
    uint32_t month = arg<uint32_t>(a, 1);
    std::variant<report::MonthlyReport, ComplianceError> r;
    {
        Locked m(self);
        // The monthly report can fail. Its error is kept and raised only after the lock is
        // released.
        r = m->generate_monthly_report(year, month);
    }
    if (auto* err = std::get_if<ComplianceError>(&r)) raise_compliance(*err);
    return json_loads(report::to_json(std::get<report::MonthlyReport>(r)));
}

Ref module_annual(PyObject* self, const Args& a) {
    uint32_t year = arg<uint32_t>(a, 0);
    double balance = arg<double>(a, 1);
    std::string text;
    {
        Locked m(self);
        text = report::to_json(m->generate_annual_report(year, balance));
    }
    return json_loads(text);
}

Ref module_verify(PyObject* self) {
    Locked m(self);
    // The whole verification, file reads included, runs while the lock is held.
    return boolean(m->verify_audit_integrity());
}

Ref module_trade_count(PyObject* self) {
    Locked m(self);
    return u64(m->trade_count());
}
Ref module_audit_count(PyObject* self) {
    Locked m(self);
    return u64(m->audit_log().size());
}
Ref module_config(PyObject* self) {
    ComplianceConfig c;
    {
        Locked m(self);
        // The config is copied under the lock and turned into a Python object after the lock is
        // released.
        c = m->config();
    }
    return config_object(c);
}
// Read without the lock; in this file the path is set only in build.
Ref module_storage_path(PyObject* self) { return str(Box<PyCompliance>::of(self)->value().storage_path); }

Ref module_repr(PyObject* self) {
    std::string account, currency;
    {
        Locked m(self);
        account = m->config().account_id;
        currency = m->config().base_currency;
    }
    // The storage path is read outside the lock, as in the property.
    return str("ComplianceModule(account_id=" + quoted_text(account) + ", base_currency=" + quoted_text(currency) +
               ", storage_path=" + quoted_text(Box<PyCompliance>::of(self)->value().storage_path) + ")");
}

// ---- load_config_from_toml ----

static const Signature kLoadSig{"load_config_from_toml", {"config_path", "storage_path"}, 1};

PyObject* load_config_from_toml(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Same steps as the path form of the constructor, except that the class comes from module_cell
    // rather than from a type argument.
    return guard([&] {
        Args a(kLoadSig, args, nargs, kwnames);
        std::string path(arg<Str>(a, 0).text);
        std::optional<std::string> storage = storage_arg(a, 1);
        ComplianceConfig config = read_config_file(path);
        std::string dir = storage ? *storage : default_storage(config);
        create_storage_dir(dir);
        // release hands the new reference to the caller.
        return build(module_cell().get(), std::move(config), std::move(dir)).release();
    });
}

}  // namespace

void register_compliance_module(PyObject* m) {
    // The tables are static because the type keeps pointers to them for the life of the process.
    // Each table ends with an all-null sentinel entry.
    static PyMethodDef methods[] = {
        method<kRecordSig, &module_record_trade>(
            "record_trade", "记录一笔成交(字典),校验后写入审计哈希链与当日审计文件。"),
        method<kQuerySig, &module_query_trades>(
            "query_trades", "按过滤字典查询已记录的成交,按记录顺序返回字典列表。"),
        method<kStatsSig, &module_get_trade_stats>(
            "get_trade_stats",
            "统计成交时间在 [start_time, end_time] 内的成交(RFC 3339)。"),
        method<kDailySig, &module_daily>(
            "generate_daily_report",
            "生成某个 UTC 日期(YYYY-MM-DD)的日报。"),
        method<kMonthlySig, &module_monthly>(
            "generate_monthly_report", "生成某个 UTC 月份的月报。"),
        method<kAnnualSig, &module_annual>(
            "generate_annual_report",
            "生成某个 UTC 年份的年报(含合规评分与备注)。"),
        method0<&module_verify>(
            "verify_audit_integrity",
            "校验内存中的审计哈希链以及存储目录中的全部审计文件。"),
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getset[] = {
        property<&module_trade_count>("trade_count", "已记录的成交数"),
        property<&module_audit_count>("audit_event_count", "本对象写入审计链的事件数"),
        property<&module_config>("config", "配置的副本(ComplianceConfig)"),
        property<&module_storage_path>("storage_path", "存储目录"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static ClassSpec spec{
        .name = "ComplianceModule",
        .doc = "持有一个合规模块,并把每个方法转发给它。",
        .methods = methods,
        .getset = getset,
        .tp_new = &constructor<kNewSig, &module_new>,
        .repr = &unary<&module_repr>,
    };
    add_class(m, make_box_class<PyCompliance>(module_cell(), spec));

    // The docstring's first line followed by "--" is the signature that introspection shows for
    // the function.
    static PyMethodDef load_def = {
        "load_config_from_toml",
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&load_config_from_toml)),
        METH_FASTCALL | METH_KEYWORDS,
        "load_config_from_toml(config_path, storage_path=None)\n--\n\n"
        "从 TOML 配置文件一步创建 ComplianceModule(兼容旧的调用方式)。\n\n"
        "参数:\n"
        "    config_path: str,TOML 配置文件路径\n"
        "    storage_path: Optional[str],存储目录,默认 data/compliance/{account_id}\n\n"
        "TOML 格式:\n"
        "    account_id = \"acc-001\"\n"
        "    base_currency = \"USDT\"\n"
        "    large_trade_threshold = 100000.0\n"
        "    position_limit = 1000000.0\n"
        "    max_portfolio_concentration = 0.4\n"
        "    data_retention_years = 7\n"
        "    regulators = [\"SEC\"]",
    };
    add_function(m, &load_def);
}

// The steps are called in the order the shared header lists them.
void register_module(PyObject* m) {
    register_error(m);
    register_types(m);
    register_compliance_module(m);
}

}  // namespace kelvo_compliance::python
