// Shared pieces of the risk bindings: the class cells, the constructors of the value objects that several classes
// hand out, and the registration function of each class (called by module.cpp in the submodule's fixed order).
#pragma once

#include "python/bind/convert.hpp"
#include "python/bind/errors.hpp"
#include "python/bind/types.hpp"
#include "risk/circuit_breaker.hpp"
#include "risk/config.hpp"
#include "risk/error.hpp"
#include "risk/metrics.hpp"

namespace kelvo_risk::python {

using kelvo_bind::Ref;

kelvo_bind::ClassCell& config_cell();
kelvo_bind::ClassCell& result_cell();
kelvo_bind::ClassCell& reason_cell();
kelvo_bind::ClassCell& metrics_cell();

// The Python `CircuitBreaker`: one breaker and the constructor's arguments as given.
struct PyCircuitBreaker {
    CircuitBreaker breaker;
    double daily_loss_limit;
    uint64_t cooldown_seconds;

    PyCircuitBreaker(double limit, uint64_t cooldown) : breaker(limit, cooldown), daily_loss_limit(limit),
                                                        cooldown_seconds(cooldown) {}
};

// New objects (new references).
Ref result_object(FlatResult r);
Ref reason_dict(const FlatReason& r);  // "kind", then the numeric fields, then the text fields
Ref metrics_dict(const RiskMetrics& m);


// A dict of str -> float as a concentration map; the binding layer's conversion TypeErrors on a non-dict, a non-str
// key or a value that does not convert. Each item is held while it converts (a value's __float__ may change the dict).
Concentration read_concentration(PyObject* obj);

void register_error(PyObject* m);
void register_config(PyObject* m);
void register_engine(PyObject* m);
void register_result(PyObject* m);
void register_reason(PyObject* m);
void register_circuit_breaker(PyObject* m);
void register_metrics(PyObject* m);

}  // namespace kelvo_risk::python
