// Shared pieces of the `data` bindings: the exception, the class cells, and the constructors of the objects that
// several classes hand out. Registration runs in five steps, one per file, in the order of `register_module`.
#pragma once

#include "data/dataset.hpp"
#include "data/error.hpp"
#include "data/types.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/errors.hpp"
#include "python/bind/types.hpp"

namespace kelvo_data::python {

using kelvo_bind::Ref;

kelvo_bind::ExceptionCell& error_cell();
// Sets the pending DataError exception (args: code, "[code] display") from `e`, consuming it.
void to_py_err(DataError e);
// to_py_err, then throws PyErrorSet.
[[noreturn]] void raise_error(DataError e);
void register_error(PyObject* m);

kelvo_bind::ClassCell& frequency_cell();
kelvo_bind::ClassCell& request_cell();
Ref frequency_object(Frequency f);  // the member's one object
Ref request_object(const DataRequest& r);  // a new DataRequest holding a copy
// Argument i must be a DataRequest: its request (copied); TypeError "argument '{}': ..." otherwise.
DataRequest request_arg(const kelvo_bind::Args& a, size_t i);
void register_types(PyObject* m);

kelvo_bind::ClassCell& tick_cell();
kelvo_bind::ClassCell& mock_cell();
Ref tick_object(const kelvo_core::Tick& t);
void register_sources(PyObject* m);

kelvo_bind::ClassCell& dataset_cell();
Ref dataset_object(Dataset d);
// The batch as a pyarrow.RecordBatch: pyarrow.record_batch(exporter), the exporter offering the Arrow PyCapsule
// interface over the batch's shared buffers. `record_batch` is pyarrow's function (looked up by the caller).
Ref batch_to_pyarrow(PyObject* record_batch, const RecordBatch& batch);
// pyarrow.record_batch, importing pyarrow; its errors pass unchanged.
Ref pyarrow_record_batch();
void register_dataset(PyObject* m);

void register_service(PyObject* m);

}  // namespace kelvo_data::python
