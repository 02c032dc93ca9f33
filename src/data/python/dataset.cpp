// Python classes DataType, SchemaField and Dataset of the data submodule, and the hand-over of record batches to
// pyarrow through the Arrow C data interface (PyCapsules "arrow_schema" / "arrow_array" over shared buffers, and
// "arrow_array_stream" for a whole dataset).
#include "core/text/float_text.hpp"
#include "data/arrow_c.hpp"
#include "data/python/common.hpp"
#include "python/bind/enum_class.hpp"
#include "python/bind/callback.hpp"

namespace kelvo_data::python {

using namespace kelvo_bind;

// Function-local static, so the cell exists on first use whatever the static-initialization order.
// register_dataset hands it to make_box_class, and dataset_object boxes into it, so Dataset
// objects are made from the class created there.
ClassCell& dataset_cell() {
    static ClassCell c;
    return c;
}

namespace {

// One cell per class in this file, reachable only from here. exporter_cell and
// stream_exporter_cell back classes that register_dataset makes but never adds to the module.
ClassCell& data_type_cell() {
    static ClassCell c;
    return c;
}
ClassCell& schema_field_cell() {
    static ClassCell c;
    return c;
}
ClassCell& exporter_cell() {
    static ClassCell c;
    return c;
}
ClassCell& stream_exporter_cell() {
    static ClassCell c;
    return c;
}

// Traits consumed by EnumClass. kNames follows the ordinals given in kDoc (F64 = 0 through
// Timestamp = 4), and text supplies the form that str() shows and that SchemaField's constructor
// matches against.
struct DataTypeTraits : EnumTraits {
    using E = DataType;
    static constexpr int kCount = kDataTypeCount;
    static constexpr const char* kClass = "DataType";
    static constexpr const char* kNames[kCount] = {"F64", "I64", "Bool", "String", "Timestamp"};
    static constexpr const char* kDoc =
        "列类型枚举:F64、I64、Bool、String、Timestamp(序号 0 到 4)。\n"
        "str() 给出 \"f64\" / \"i64\" / \"bool\" / \"string\" / \"timestamp\"。";
    static constexpr EnumRepr kRepr = EnumRepr::called;
    static const char* text(DataType t) { return kelvo_data::text(t); }
    static ClassCell& cell() { return data_type_cell(); }
};
using DataTypeClass = EnumClass<DataTypeTraits>;

// The `value` property returns exactly what str() gives, so the two always agree for every member.
Ref data_type_value(PyObject* self) { return DataTypeClass::str(self); }

// ---- SchemaField ----

const Signature kSchemaFieldSig{"SchemaField", {"name", "dtype"}};

// Parses the dtype text by a scan over every DataType ordinal, comparing against text() exactly.
// For example "i64" matches at i = 1 and gives DataType::I64. A text that matches no ordinal, such
// as "int" or a differently cased spelling, raises ValueError listing the accepted texts.
Ref schema_field_new(PyTypeObject* type, const Args& a) {
    SchemaField f;
    f.name = arg<std::string>(a, 0);
    std::string dtype = arg<std::string>(a, 1);
    // Stays false only when no ordinal's text equals the argument; that is the single case that is
    // rejected.
    bool found = false;
    for (int i = 0; i < kDataTypeCount; ++i) {
        if (dtype == text((DataType)i)) {
            f.dtype = (DataType)i;
            found = true;
        }
    }
    if (!found) raise_value_error("unknown dtype: " + dtype + " (expected one of: f64/i64/bool/string/timestamp)");
    return new_box<SchemaField>(type, std::move(f));
}

Ref schema_field_name(PyObject* self) { return str(Read<SchemaField>(self)->name); }
// Returns a DataType enum instance, not the text the constructor accepted, so rebuilding a field
// from another one needs str(f.dtype).
Ref schema_field_dtype(PyObject* self) { return DataTypeClass::object(Read<SchemaField>(self)->dtype); }
Ref schema_field_repr(PyObject* self) {
    Read<SchemaField> f(self);
    // The name goes through debug_quoted so empty names or names with separators stay readable,
    // while the dtype text is printed bare.
    return str("SchemaField(name=" + kelvo_core::text::debug_quoted(f->name) + ", dtype=" + text(f->dtype) + ")");
}

// ---- The exporter: one record batch offered through the Arrow PyCapsule interface ----

void schema_capsule_free(PyObject* capsule) {
    // Capsule destructor: it cannot report errors, so a failed lookup (a wrong capsule name) has
    // its pending error dropped instead of leaking into unrelated code.
    auto* s = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, "arrow_schema"));
    if (s == nullptr) {
        kelvo_bind::drop_error();
        return;
    }
    if (s->release != nullptr) s->release(s);  // never consumed: release it here
    // The struct was allocated with new in schema_capsule, so it is deleted here whether or not a
    // consumer moved its contents out.
    delete s;
}

// Same pattern as schema_capsule_free, for the "arrow_array" capsule made by array_capsule.
void array_capsule_free(PyObject* capsule) {
    auto* a = static_cast<ArrowArray*>(PyCapsule_GetPointer(capsule, "arrow_array"));
    if (a == nullptr) {
        kelvo_bind::drop_error();
        return;
    }
    if (a->release != nullptr) a->release(a);
    delete a;
}

// The struct is heap-allocated so the capsule can own it. If export fails, the bare struct is
// deleted and the C++ exception propagates. If capsule creation fails, the exported schema is
// released by hand first, since no capsule destructor will ever run, and PyErrorSet carries the
// pending Python error.
Ref schema_capsule() {
    auto* s = new ArrowSchema{};
    try {
        arrow::export_schema(s);
    } catch (...) {
        delete s;
        throw;
    }
    // The capsule name must equal both the name schema_capsule_free looks up and the name the
    // Arrow PyCapsule protocol requires.
    PyObject* cap = PyCapsule_New(s, "arrow_schema", &schema_capsule_free);
    if (cap == nullptr) {
        s->release(s);
        delete s;
        throw PyErrorSet{};
    }
    return Ref::steal(cap);
}

// Mirrors schema_capsule for one batch: export_batch fills the array, the capsule owns it, and
// every failure path frees what was made before rethrowing.
Ref array_capsule(const RecordBatch& batch) {
    auto* a = new ArrowArray{};
    try {
        arrow::export_batch(batch, a);
    } catch (...) {
        delete a;
        throw;
    }
    PyObject* cap = PyCapsule_New(a, "arrow_array", &array_capsule_free);
    if (cap == nullptr) {
        a->release(a);
        delete a;
        throw PyErrorSet{};
    }
    return Ref::steal(cap);
}

// export_schema takes no batch, so every exporter offers the same fixed schema whatever batch it
// holds.
Ref exporter_schema(PyObject*) { return schema_capsule(); }

const Signature kArrayCapsuleSig{"__arrow_c_array__", {"requested_schema"}, 0};

// The requested schema is advisory in the protocol; the batch is always offered in its own tick schema.
Ref exporter_array(PyObject* self, const Args&) {
    // Takes its own RecordBatch value so the Read guard ends with this statement, before any
    // capsule is made or any Python call runs.
    RecordBatch batch = *Read<RecordBatch>(self);
    Ref schema = schema_capsule();
    Ref array = array_capsule(batch);
    // PyTuple_Pack takes its own references, so the two Refs may drop theirs on return. The
    // (schema, array) order is the one the protocol defines, and check turns a NULL result into a
    // thrown PyErrorSet.
    return check(PyTuple_Pack(2, schema.get(), array.get()));
}

// ---- Dataset ----

Ref len_of(PyObject* self) { return u64(Read<Dataset>(self)->len()); }
Ref is_empty_of(PyObject* self) { return boolean(Read<Dataset>(self)->is_empty()); }
// The id is handed to Python as its text form, not as a UUID object.
Ref id_of(PyObject* self) { return str(Read<Dataset>(self)->id().to_string()); }
Ref source_of(PyObject* self) { return str(Read<Dataset>(self)->source()); }
// The stored nanosecond timestamp is converted to RFC 3339 text on every read.
Ref loaded_at_of(PyObject* self) { return str(rfc3339_of_ns(Read<Dataset>(self)->loaded_at_ns())); }
Ref checksum_of(PyObject* self) { return str(Read<Dataset>(self)->checksum()); }
Ref request_of(PyObject* self) { return request_object(Read<Dataset>(self)->request()); }
Ref num_batches_of(PyObject* self) { return u64(Read<Dataset>(self)->num_batches()); }

// sq_length slot behind len(ds). A C slot cannot throw, so both the overflow case and any C++
// exception become -1 with a Python error set. The `len` property goes through u64 and has no such
// limit; only counts above PY_SSIZE_T_MAX differ.
Py_ssize_t dataset_length(PyObject* self) {
    try {
        uint64_t n = Read<Dataset>(self)->len();
        if (n > (uint64_t)PY_SSIZE_T_MAX) {
            PyErr_SetString(PyExc_OverflowError, "cannot fit 'int' into an index-sized integer");
            return -1;
        }
        return (Py_ssize_t)n;
    } catch (...) {
        translate_current_exception();
        return -1;
    }
}

// Float64, Int64 and Boolean map to their own DataType; every other Arrow type falls to String.
DataType dtype_of(arrow::Type t) {
    switch (t) {
        case arrow::Type::Float64: return DataType::F64;
        case arrow::Type::Int64: return DataType::I64;
        case arrow::Type::Boolean: return DataType::Bool;
        default: return DataType::String;
    }
}

// The shared_ptr keeps the schema alive after the temporary Read guard ends. Each call builds
// fresh SchemaField objects, in the schema's field order.
Ref dataset_schema_list(PyObject* self) {
    std::shared_ptr<const arrow::Schema> schema = Read<Dataset>(self)->schema();
    Ref list = new_list(0);
    for (const arrow::Field& f : schema->fields)
        append(list.get(), new_box<SchemaField>(schema_field_cell(), SchemaField{std::string(f.name), dtype_of(f.type)}));
    return list;
}

const Signature kToArrowSig{"Dataset.to_arrow", {"index"}};

// The bounds check and the batch copy happen under one Read guard, which ends before pyarrow is
// imported or called. For example, with num_batches = 3, index 3 raises IndexError "batch index 3
// out of range (num_batches=3)".
Ref dataset_to_arrow(PyObject* self, const Args& a) {
    uint64_t index = arg<uint64_t>(a, 0);
    RecordBatch batch;
    {
        Read<Dataset> d(self);
        if (index >= d->num_batches())
            raise(PyExc_IndexError, "batch index " + std::to_string(index) +
                                        " out of range (num_batches=" + std::to_string(d->num_batches()) + ")");
        batch = d->batches()[(size_t)index];
    }
    // Looked up on every call; see pyarrow_record_batch.
    Ref record_batch = pyarrow_record_batch();
    return batch_to_pyarrow(record_batch.get(), batch);
}

// ---- The whole dataset as Arrow streams, one per column (PyCapsule "arrow_array_stream") ----

// One column of every batch of one hand-over; the exporter object holds the batch list until pyarrow takes it.
struct ColumnStream {
    // A counted reference to the dataset's batch list, so each stream can still be exported after
    // the Dataset object itself is gone.
    std::shared_ptr<const std::vector<RecordBatch>> batches;
    // Column position within every batch; dataset_to_arrow_table uses 0 through 3.
    size_t column = 0;
};

// Same destructor pattern as the array and schema capsules, for "arrow_array_stream".
void stream_capsule_free(PyObject* capsule) {
    auto* s = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, "arrow_array_stream"));
    if (s == nullptr) {
        kelvo_bind::drop_error();
        return;
    }
    if (s->release != nullptr) s->release(s);  // never consumed: release it here
    // Allocated with new in stream_exporter_stream, so it is deleted whether or not it was
    // consumed.
    delete s;
}

const Signature kStreamCapsuleSig{"__arrow_c_stream__", {"requested_schema"}, 0};

// The requested schema is advisory in the protocol; the column is always offered in its own type.
Ref stream_exporter_stream(PyObject* self, const Args&) {
    // Each call exports a new stream over the same shared batches, so one exporter can be asked
    // more than once. The Read guard lives only inside the try and ends before the capsule is
    // created.
    auto* s = new ArrowArrayStream{};
    try {
        Read<ColumnStream> c(self);
        arrow::export_column_stream(c->batches, c->column, s);
    } catch (...) {
        delete s;
        throw;
    }
    PyObject* cap = PyCapsule_New(s, "arrow_array_stream", &stream_capsule_free);
    if (cap == nullptr) {
        s->release(s);
        delete s;
        throw PyErrorSet{};
    }
    return Ref::steal(cap);
}

// Hot path (bench/data_bench.py, peers/arrow_handover.py): the dataset leaves in one hand-over, each column as one
// Arrow stream of its chunks that pyarrow imports in native code, instead of one Python record batch per 1,024
// rows; plain column arrays import at about half the cost of struct batches. The table is then put together with
// Table.set_column / append_column, which check each column's length and type only: Table.from_arrays would
// validate every chunk again (~4,000 chunks, 0.4 ms per million rows), and these arrays are valid by construction.
// It starts as a one-column table of nulls of the dataset's length whose column the first stream replaces. The
// table is the one `pa.Table.from_batches` would give: the same schema, one chunk per batch, the batches' own
// buffers.
Ref dataset_to_arrow_table(PyObject* self) {
    // The batch list and row count are read under one Read guard so they describe the same
    // dataset; the guard ends before any Python call.
    std::shared_ptr<const std::vector<RecordBatch>> batches;
    uint64_t rows = 0;
    {
        Read<Dataset> d(self);
        batches = d->shared_batches();
        rows = d->len();
    }
    // The error prefix is chosen now, because batches is reset further down. For an empty dataset
    // a pyarrow failure reads "pyarrow.Table from empty: …".
    const char* failure = batches->empty() ? "pyarrow.Table from empty: " : "pyarrow.Table: ";
    // The import sits outside the try, so a failure to import pyarrow reaches the caller without
    // the prefix.
    Ref pa = check(watched([&] { return PyImport_ImportModule("pyarrow"); }));
    try {
        Ref chunked_array = check(watched([&] { return PyObject_GetAttrString(pa.get(), "chunked_array"); }));
        // The count 4 is fixed in this loop and in the field loop below; it must equal the number
        // of fields in the exported tick schema.
        Ref columns[4];
        for (size_t i = 0; i < 4; ++i) {
            Ref exporter = new_box<ColumnStream>(stream_exporter_cell(), ColumnStream{batches, i});
            PyObject* argv[] = {exporter.get()};
            // pyarrow.chunked_array reads the exporter through its __arrow_c_stream__ method and
            // yields one chunk per batch of column i.
            columns[i] = check(watched([&] { return PyObject_Vectorcall(chunked_array.get(), argv, 1, nullptr); }));
        }
        // Drops this function's own reference to the batch list once all four columns are
        // imported.
        batches.reset();
        // The schema as pyarrow reads it from the C data interface (non-nullable fields, no metadata).
        Ref schema_fn = check(watched([&] { return PyObject_GetAttrString(pa.get(), "schema"); }));
        // export_schema ignores the batch, so any batch gives the same schema; an empty 0×0 batch
        // is the cheapest one to hand to pa.schema.
        Ref exporter = new_box<RecordBatch>(exporter_cell(), RecordBatch(arrow::BatchData::allocate(0, 0)));
        PyObject* schema_argv[] = {exporter.get()};
        Ref schema = check(watched([&] { return PyObject_Vectorcall(schema_fn.get(), schema_argv, 1, nullptr); }));
        Ref fields[4];
        for (size_t i = 0; i < 4; ++i)
            fields[i] = check(watched([&] { return PySequence_GetItem(schema.get(), (Py_ssize_t)i); }));
        Ref nulls_fn = check(watched([&] { return PyObject_GetAttrString(pa.get(), "nulls"); }));
        Ref length = u64(rows);
        PyObject* nulls_argv[] = {length.get()};
        // Placeholder column of the dataset's length, so set_column's length check accepts the
        // first real column. For example, rows = 2048 gives pa.nulls(2048).
        Ref nulls = check(watched([&] { return PyObject_Vectorcall(nulls_fn.get(), nulls_argv, 1, nullptr); }));
        Ref table_type = check(watched([&] { return PyObject_GetAttrString(pa.get(), "Table"); }));
        Ref from_arrays = check(watched([&] { return PyObject_GetAttrString(table_type.get(), "from_arrays"); }));
        Ref arrays = new_list(1);
        // PyList_SET_ITEM steals a reference, hence release() on both list items.
        PyList_SET_ITEM(arrays.get(), 0, nulls.release());
        Ref names = new_list(1);
        // The placeholder is named after the tick schema's first field; set_column replaces both
        // its name and its data with fields[0] and columns[0].
        PyList_SET_ITEM(names.get(), 0, str(arrow::tick_schema()->fields[0].name).release());
        // Vectorcall form of from_arrays(arrays, names=names): one positional argument, then the
        // values for the keyword names in this tuple.
        Ref kwnames = check(Py_BuildValue("(s)", "names"));
        PyObject* table_argv[] = {arrays.get(), names.get()};
        Ref table =
            check(watched([&] { return PyObject_Vectorcall(from_arrays.get(), table_argv, 1, kwnames.get()); }));
        Ref set_column = str("set_column");
        Ref zero = u64(0);
        // For VectorcallMethod argv[0] is the receiver, so this is table.set_column(0, fields[0],
        // columns[0]).
        PyObject* set_argv[] = {table.get(), zero.get(), fields[0].get(), columns[0].get()};
        table = check(watched([&] { return PyObject_VectorcallMethod(set_column.get(), set_argv, 4, nullptr); }));
        Ref append_column = str("append_column");
        // Columns 1 to 3 are appended in schema order. Each call returns a new table, which is why
        // table is reassigned every time.
        for (size_t i = 1; i < 4; ++i) {
            PyObject* argv[] = {table.get(), fields[i].get(), columns[i].get()};
            table = check(watched([&] { return PyObject_VectorcallMethod(append_column.get(), argv, 3, nullptr); }));
        }
        return table;
    } catch (const PyErrorSet&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;  // an interruption reaches the caller as it is
        // An Exception subclass raised by pyarrow becomes a RuntimeError whose text starts with
        // the prefix chosen above.
        raise_runtime_error(std::string(failure) + take_error_text());
    }
}

// Every row is copied into a C++ vector under the Read guard, and Tick objects are built only
// after it ends. The whole dataset is materialized at once.
Ref ticks_list(PyObject* self) {
    std::vector<kelvo_core::Tick> rows;
    {
        Read<Dataset> d(self);
        rows.reserve((size_t)d->len());
        for (kelvo_core::Tick t : d->iter_rows()) rows.push_back(t);
    }
    // The list is created at its final size and each slot is filled once by PyList_SET_ITEM, which
    // steals the Tick reference.
    Ref list = new_list((Py_ssize_t)rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, tick_object(rows[i]).release());
    return list;
}

const Signature kTakeSig{"Dataset.take", {"n"}};
const Signature kSkipSig{"Dataset.skip", {"n"}};
const Signature kLastNSig{"Dataset.last_n", {"n"}};
const Signature kByTimeRangeSig{"Dataset.by_time_range", {"start_ts_ns", "end_ts_ns"}};

// take, skip and last_n pass n straight to Dataset and box the new Dataset it returns. What
// happens when n exceeds len is decided there, not here.
Ref dataset_take(PyObject* self, const Args& a) {
    uint64_t n = arg<uint64_t>(a, 0);
    return dataset_object(Read<Dataset>(self)->take(n));
}
Ref dataset_skip(PyObject* self, const Args& a) {
    uint64_t n = arg<uint64_t>(a, 0);
    return dataset_object(Read<Dataset>(self)->skip(n));
}
Ref dataset_last_n(PyObject* self, const Args& a) {
    uint64_t n = arg<uint64_t>(a, 0);
    return dataset_object(Read<Dataset>(self)->last_n(n));
}
// Internal-kind errors become ValueError using the error's text; every other kind becomes
// RuntimeError using its display form.
Ref dataset_by_time_range(PyObject* self, const Args& a) {
    int64_t start = arg<int64_t>(a, 0);
    int64_t end = arg<int64_t>(a, 1);
    Result<Dataset> r = Read<Dataset>(self)->by_time_range(start, end);
    if (!r) {
        const DataError& e = r.error();
        if (e.kind() == DataError::Kind::Internal) raise_value_error("by_time_range: " + e.text());
        raise_runtime_error("by_time_range: " + e.display());
    }
    return dataset_object(std::move(r).value());
}

// Only the first 8 characters of the checksum are shown. substr(0, 8) returns a shorter checksum
// whole rather than failing.
Ref dataset_repr(PyObject* self) {
    Read<Dataset> d(self);
    return str("Dataset(source=" + d->source() + ", len=" + std::to_string(d->len()) +
               ", num_batches=" + std::to_string(d->num_batches()) + ", checksum=" + d->checksum().substr(0, 8) + ")");
}

}  // namespace

// Boxes into the Dataset class made by register_dataset; used by the slicing methods here and by
// DataService.load.
Ref dataset_object(Dataset d) { return new_box<Dataset>(dataset_cell(), std::move(d)); }

// Imports pyarrow on each call and returns pyarrow.record_batch. A NULL from either step turns
// into a thrown PyErrorSet through check.
Ref pyarrow_record_batch() {
    Ref pa = check(watched([&] { return PyImport_ImportModule("pyarrow"); }));
    return check(watched([&] { return PyObject_GetAttrString(pa.get(), "record_batch"); }));
}

// Wraps the batch in a short-lived exporter and calls record_batch(exporter), which reads it
// through __arrow_c_array__. The exporter's Ref is dropped on return.
Ref batch_to_pyarrow(PyObject* record_batch, const RecordBatch& batch) {
    Ref exporter = new_box<RecordBatch>(exporter_cell(), batch);
    PyObject* argv[] = {exporter.get()};
    return check(watched([&] { return PyObject_Vectorcall(record_batch, argv, 1, nullptr); }));
}

// The PyGetSetDef, PyMethodDef and ClassSpec tables are static because the created types keep
// pointers into them. Classes are made in dependency order: DataType, then SchemaField, whose
// dtype getter needs it, then the exporters, then Dataset.
void register_dataset(PyObject* m) {
    static PyGetSetDef data_type_getset[] = {
        property<&data_type_value>("value", "序列化为稳定字符串(用于 JSON / 配置 / 跨语言协议)。"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    DataTypeClass::add(m, nullptr, data_type_getset);

    static PyGetSetDef field_getset[] = {
        property<&schema_field_name>("name", "字段名。"),
        property<&schema_field_dtype>("dtype", "字段类型(`DataType` 枚举实例)。"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static ClassSpec field_spec{
        .name = "SchemaField",
        .doc = "列描述:字段名与类型。dtype 为文本 \"f64\" / \"i64\" / \"bool\" / \"string\" / \"timestamp\" 之一。",
        .getset = field_getset,
        .tp_new = &constructor<kSchemaFieldSig, &schema_field_new>,
        .repr = &unary<&schema_field_repr>,
    };
    add_class(m, make_box_class<SchemaField>(schema_field_cell(), field_spec));

    // The exporter is internal: made here, never added to the module.
    static PyMethodDef exporter_methods[] = {
        method0<&exporter_schema>("__arrow_c_schema__",
                                  "导出 schema 的 PyCapsule(\"arrow_schema\")。"),
        method<kArrayCapsuleSig, &exporter_array>(
            "__arrow_c_array__",
            "导出 (schema, array) 两个 PyCapsule(\"arrow_schema\"、\"arrow_array\"),共享列缓冲区。"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec exporter_spec{
        .name = "kelvo_zudar._native.data.ArrowBatchExporter",
        .doc = "以 Arrow PyCapsule 接口导出一个 record batch(内部类型)。",
        .methods = exporter_methods,
    };
    // Only the cell keeps this type reachable, and batch_to_pyarrow and dataset_to_arrow_table box
    // exporters through it.
    make_box_class<RecordBatch>(exporter_cell(), exporter_spec);

    // The whole-dataset stream exporter, internal too.
    static PyMethodDef stream_exporter_methods[] = {
        method<kStreamCapsuleSig, &stream_exporter_stream>(
            "__arrow_c_stream__",
            "__arrow_c_stream__($self, requested_schema=None)\n--\n\n"
            "导出一列全部 batch 的 PyCapsule(\"arrow_array_stream\"),共享列缓冲区。"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec stream_exporter_spec{
        .name = "kelvo_zudar._native.data.ArrowStreamExporter",
        .doc = "以 Arrow PyCapsule 流接口导出数据集一列的全部 batch(内部类型)。",
        .methods = stream_exporter_methods,
    };
    make_box_class<ColumnStream>(stream_exporter_cell(), stream_exporter_spec);

    static PyGetSetDef dataset_getset[] = {
        property<&len_of>("len", "总行数(所有 `batches.num_rows()` 求和)。"),
        property<&is_empty_of>("is_empty", "是否为空。"),
        property<&id_of>("id", "数据集 ID(UUID v4 字符串)。"),
        property<&source_of>("source", "数据源名称(创建时指定)。"),
        property<&loaded_at_of>("loaded_at", "加载时间(UTC ISO 8601 字符串)。"),
        property<&checksum_of>("checksum", "SHA256 校验和(64 字符 hex)。"),
        property<&request_of>("request", "关联请求(可追溯)。"),
        property<&num_batches_of>("num_batches", "数据 batch 数。"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // iter_ticks and ticks share ticks_list, so both return the same fully built list.
    static PyMethodDef dataset_methods[] = {
        method0<&dataset_schema_list>("schema", "数据集的列描述(SchemaField 列表)。"),
        method<kToArrowSig, &dataset_to_arrow>(
            "to_arrow", "第 index 个 batch 转为 pyarrow.RecordBatch(零拷贝,共享缓冲区)。"),
        method0<&dataset_to_arrow_table>(
            "to_arrow_table", "全部 batch 合成一个 pyarrow.Table(列数据不拷贝)。"),
        method0<&ticks_list>("iter_ticks", "按行顺序返回 Tick 对象列表。"),
        method<kTakeSig, &dataset_take>("take", "前 n 行组成的新数据集(零拷贝切片)。"),
        method<kSkipSig, &dataset_skip>("skip", "跳过前 n 行后的新数据集(零拷贝切片)。"),
        method<kLastNSig, &dataset_last_n>("last_n", "最后 n 行组成的新数据集(零拷贝切片)。"),
        method<kByTimeRangeSig, &dataset_by_time_range>(
            "by_time_range",
            "时间戳在 [start_ts_ns, end_ts_ns](两端都包含)内的行组成的新数据集。"),
        method0<&ticks_list>("ticks", "与 iter_ticks() 相同:按行顺序返回 Tick 对象列表。"),
        {nullptr, nullptr, 0, nullptr},
    };
    // The extra Py_sq_length slot is what makes len(ds) work; it goes through dataset_length.
    static ClassSpec dataset_spec{
        .name = "Dataset",
        .doc = "不可变的 tick 数据集:按 1024 行切分的 Arrow record batch,附带数据源名称、请求、"
               "行的 SHA256 校验和、UUID v4 标识与加载时间。由 DataService.load 与切片方法得到。",
        .methods = dataset_methods,
        .getset = dataset_getset,
        .repr = &unary<&dataset_repr>,
        .extra_slots = {{Py_sq_length, reinterpret_cast<void*>(&dataset_length)}},
    };
    add_class(m, make_box_class<Dataset>(dataset_cell(), dataset_spec));
}

}  // namespace kelvo_data::python
