// Python classes Frequency and DataRequest of the data submodule.
#include "core/text/float_text.hpp"
#include "data/python/common.hpp"
#include "python/bind/enum_class.hpp"

#include <datetime.h>

namespace kelvo_data::python {

using namespace kelvo_bind;

// Function-local static slots for the Frequency and DataRequest class objects. They are filled
// during register_types and read by the instance checks and the boxing helpers.
ClassCell& frequency_cell() {
    static ClassCell c;
    return c;
}
ClassCell& request_cell() {
    static ClassCell c;
    return c;
}

namespace {

// Describes Frequency to the EnumClass template: its names, class name, doc, text form and class
// slot. kNames has kCount slots, so a list longer than kFrequencyCount would not compile.
struct FrequencyTraits : EnumTraits {
    using E = Frequency;
    static constexpr int kCount = kFrequencyCount;
    static constexpr const char* kClass = "Frequency";
    static constexpr const char* kNames[kCount] = {"Tick",  "Min1",  "Min5", "Min15", "Min30",
                                                   "Hour1", "Hour4", "Day1", "Week1", "Month1"};
    static constexpr const char* kDoc =
        "数据频率枚举:Tick、Min1、Min5、Min15、Min30、Hour1、Hour4、Day1、Week1、Month1。\n"
        "str() 给出稳定文本(\"1m\" 为分钟,\"1M\" 为月),int() 给出序号 0 到 9。";
    static constexpr EnumRepr kRepr = EnumRepr::called;
    // The str() and value text comes from kelvo_data::text, not from kNames, so the display name
    // and the serialised text are kept separately.
    static const char* text(Frequency f) { return kelvo_data::text(f); }
    static ClassCell& cell() { return frequency_cell(); }
};
using FrequencyClass = EnumClass<FrequencyTraits>;

// PyDateTime_IMPORT sets PyDateTimeAPI from the datetime module. If it is still null afterwards, a
// Python error is already set and is thrown as PyErrorSet.
void ensure_datetime_api() {
    if (PyDateTimeAPI == nullptr) {
        watched([] { PyDateTime_IMPORT; });  // imports datetime when no one has yet
        if (PyDateTimeAPI == nullptr) throw PyErrorSet{};
    }
}

// ---- Frequency ----

Ref frequency_value(PyObject* self) { return FrequencyClass::str(self); }
Ref frequency_is_bar(PyObject* self) { return boolean(is_bar(FrequencyClass::value_of(self))); }

// ---- Conversions of the request's arguments ----

// A datetime whose tzinfo equals datetime.timezone.utc, read field by field as a UTC instant (never converted).
UtcDateTime datetime_from_py(PyObject* o) {
    // The API must be loaded before PyDateTime_Check, which reads the datetime type from it.
    ensure_datetime_api();
    if (!PyDateTime_Check(o)) raise_not_instance(o, "datetime");
    PyObject* tz = PyDateTime_DATE_GET_TZINFO(o);
    // A naive datetime is a TypeError; an aware datetime in another zone is a ValueError below.
    if (tz == Py_None) raise_type_error("expected a datetime with non-None tzinfo");
    // The comparison may run Python code in the tzinfo's __eq__, so it is wrapped in watched. A
    // result of -1 means that code raised, and the error is passed on.
    int eq = watched([tz] { return PyObject_RichCompareBool(tz, PyDateTime_TimeZone_UTC, Py_EQ); });
    if (eq < 0) throw PyErrorSet{};
    if (eq == 0) raise_value_error("expected datetime.timezone.utc");
    // Because tzinfo equals UTC, the fields are taken as they stand with no offset applied.
    // Microseconds become nanoseconds: 250 µs gives 250000.
    return UtcDateTime::from_civil(PyDateTime_GET_YEAR(o), (unsigned)PyDateTime_GET_MONTH(o),
                                   (unsigned)PyDateTime_GET_DAY(o), (unsigned)PyDateTime_DATE_GET_HOUR(o),
                                   (unsigned)PyDateTime_DATE_GET_MINUTE(o), (unsigned)PyDateTime_DATE_GET_SECOND(o),
                                   (uint32_t)PyDateTime_DATE_GET_MICROSECOND(o) * 1000u);
}

// Builds an aware datetime in timezone.utc. Nanoseconds are truncated to microseconds, so 1999 ns
// becomes 1 µs and a round trip loses sub-microsecond digits.
Ref datetime_to_py(const UtcDateTime& t) {
    ensure_datetime_api();
    int y;
    unsigned mo, d, h, mi, s;
    t.to_civil(y, mo, d, h, mi, s);
    return check(PyDateTimeAPI->DateTime_FromDateAndTime(y, (int)mo, (int)d, (int)h, (int)mi, (int)s,
                                                         (int)(t.nanos / 1000), PyDateTime_TimeZone_UTC,
                                                         PyDateTimeAPI->DateTimeType));
}

// Any conversion error is raised again through rethrow_as_argument_error with the argument's name,
// so the message points at start or end.
UtcDateTime datetime_arg(const Args& a, size_t i) {
    try {
        return datetime_from_py(a[i]);
    } catch (const PyErrorSet&) {
        rethrow_as_argument_error(a.name(i));
    }
}

Frequency frequency_arg(const Args& a, size_t i) {
    // A non-Frequency argument gets the same renaming; value_of runs only after the instance check
    // passes.
    if (!is_instance(a[i], frequency_cell())) {
        try {
            raise_not_instance(a[i], "Frequency");
        } catch (const PyErrorSet&) {
            rethrow_as_argument_error(a.name(i));
        }
    }
    return FrequencyClass::value_of(a[i]);
}

// ---- DataRequest ----

const Signature kRequestSig{"DataRequest", {"symbol", "start", "end", "frequency", "fields", "source"}, 4};

// start and end are stored without being compared; is_valid is the separate check. An omitted or
// None fields becomes an empty list, while an omitted source stays nullopt, which is distinct from
// an empty name.
Ref request_new(PyTypeObject* type, const Args& a) {
    DataRequest r;
    r.symbol = arg<std::string>(a, 0);
    r.start = datetime_arg(a, 1);
    r.end = datetime_arg(a, 2);
    r.frequency = frequency_arg(a, 3);
    r.fields = arg_or<std::optional<std::vector<std::string>>>(a, 4, std::nullopt).value_or(std::vector<std::string>{});
    r.source = arg_or<std::optional<std::string>>(a, 5, std::nullopt);
    return new_box<DataRequest>(type, std::move(r));
}

Ref request_symbol(PyObject* self) { return str(Read<DataRequest>(self)->symbol); }
// Each read builds a new datetime object from the stored instant.
Ref request_start(PyObject* self) { return datetime_to_py(Read<DataRequest>(self)->start); }
Ref request_end(PyObject* self) { return datetime_to_py(Read<DataRequest>(self)->end); }
Ref request_frequency(PyObject* self) { return FrequencyClass::object(Read<DataRequest>(self)->frequency); }

Ref fields_list(const DataRequest& r) {
    // The list is created at its final size and every slot is then filled. PyList_SET_ITEM steals
    // the reference released from each str.
    Ref list = new_list((Py_ssize_t)r.fields.size());
    for (size_t i = 0; i < r.fields.size(); ++i) PyList_SET_ITEM(list.get(), (Py_ssize_t)i, str(r.fields[i]).release());
    return list;
}

Ref request_fields(PyObject* self) { return fields_list(*Read<DataRequest>(self)); }
Ref request_source(PyObject* self) {
    Read<DataRequest> r(self);
    // Returns None when the request names no source.
    return r->source ? str(*r->source) : none();
}
Ref request_is_valid(PyObject* self) { return boolean(Read<DataRequest>(self)->is_valid()); }

// Unlike the properties, start and end go in as RFC 3339 text and frequency as its serialised
// text, so the dict holds only strings, a list and possibly None.
Ref request_to_dict(PyObject* self) {
    Read<DataRequest> r(self);
    Ref d = new_dict();
    set_item(d.get(), "symbol", str(r->symbol));
    set_item(d.get(), "start", str(r->start.rfc3339()));
    set_item(d.get(), "end", str(r->end.rfc3339()));
    set_item(d.get(), "frequency", str(text(r->frequency)));
    set_item(d.get(), "fields", fields_list(*r));
    set_item(d.get(), "source", r->source ? str(*r->source) : none());
    return d;
}

Ref request_repr(PyObject* self) {
    using kelvo_core::text::debug_quoted;
    Read<DataRequest> r(self);
    // fields appears only as a count; source appears as Some("...") or None.
    std::string s = "DataRequest(symbol=" + debug_quoted(r->symbol) + ", frequency=" + text(r->frequency) +
                    ", fields=" + std::to_string(r->fields.size()) +
                    ", source=" + (r->source ? "Some(" + debug_quoted(*r->source) + ")" : std::string("None")) + ")";
    return str(s);
}

}  // namespace

Ref frequency_object(Frequency f) { return FrequencyClass::object(f); }

// Boxes a native request into a new object of the registered DataRequest class.
Ref request_object(const DataRequest& r) { return new_box<DataRequest>(request_cell(), r); }

// Used wherever another binding takes a DataRequest. A non-instance raises with the argument's
// name; an instance is returned by value from its box.
DataRequest request_arg(const Args& a, size_t i) {
    if (!is_instance(a[i], request_cell())) {
        try {
            raise_not_instance(a[i], "DataRequest");
        } catch (const PyErrorSet&) {
            rethrow_as_argument_error(a.name(i));
        }
    }
    return *Read<DataRequest>(a[i]);
}

void register_types(PyObject* m) {
    // The datetime API is loaded before any class is registered, so a failed import stops
    // registration.
    ensure_datetime_api();
    // The table is static because Python keeps pointers into it; the null row ends it.
    static PyGetSetDef frequency_getset[] = {
        property<&frequency_value>("value", "序列化形式:\"tick\" / \"1m\" / \"1h\" 等。"),
        property<&frequency_is_bar>("is_bar", "是否为 K 线(bar)频率:除 Tick 外均为 True。"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // Frequency is registered through EnumClass with the getset table above.
    FrequencyClass::add(m, nullptr, frequency_getset);

    static PyGetSetDef request_getset[] = {
        property<&request_symbol>("symbol"),
        property<&request_start>("start"),
        property<&request_end>("end"),
        property<&request_frequency>("frequency"),
        property<&request_fields>("fields"),
        property<&request_source>("source"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyMethodDef request_methods[] = {
        method0<&request_is_valid>("is_valid", "时间窗口是否有效(start 不晚于 end)。"),
        method0<&request_to_dict>(
            "to_dict", "转换为 dict:symbol、start、end(RFC 3339 文本)、frequency、fields、source。"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec request_spec{
        .name = "DataRequest",
        .doc = "数据请求:标的、UTC 时间窗口(start、end 须为 tzinfo 为 datetime.timezone.utc 的 datetime)、"
               "频率、字段列表与可选数据源名称。",
        .methods = request_methods,
        .getset = request_getset,
        .tp_new = &constructor<kRequestSig, &request_new>,
        .repr = &unary<&request_repr>,
    };
    // This fills request_cell(), which request_object and request_arg rely on.
    add_class(m, make_box_class<DataRequest>(request_cell(), request_spec));
}

}  // namespace kelvo_data::python
