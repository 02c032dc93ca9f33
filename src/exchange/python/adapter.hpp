// The two adapter classes share one body: an object owns its adapter and a single-threaded runtime of its own, and
// every network method blocks the calling thread on that runtime (the interpreter lock stays held) until the
// adapter's operation is done. The runtime runs only inside these calls: between them no market data is read, no
// keep-alive is sent and the caches do not change.
//
// Each blocking method takes its access to the object first (exclusive for connect, disconnect, subscribe,
// place_order and cancel_order), then converts its arguments, then runs the operation: Python code that an argument
// runs (an order quantity's __str__) and that uses the same object meets the access conflict. Access is released on
// every path.
#pragma once

#include "exchange/python/common.hpp"

#include "net/asio.hpp"
#include "net/runtime.hpp"
#include "python/bind/method.hpp"
#include "python/bind/module.hpp"

#include <memory>
#include <system_error>
#include <thread>

namespace kelvo_exchange::python {

template <class A>
struct PyAdapter {
    std::shared_ptr<A> adapter;
    std::unique_ptr<kelvo_net::Runtime> runtime;

    PyAdapter(std::shared_ptr<A> a, std::unique_ptr<kelvo_net::Runtime> r)
        : adapter(std::move(a)), runtime(std::move(r)) {}
    PyAdapter(PyAdapter&&) = default;
    // The adapter goes first, then the runtime with every task still on it (their connections close). Dropping a
    // runtime waits for its host-name resolutions; a thread that drives another runtime must not wait there, so
    // from such a thread the two are dropped on a thread of their own, which touches no Python object.
    ~PyAdapter() {
        if (!runtime) return;
        if (kelvo_net::thread_drives_runtime()) {
            try {
                std::thread([a = std::move(adapter), r = std::move(runtime)]() mutable {
                    a.reset();
                    r.reset();
                }).detach();
                return;
            } catch (const std::system_error&) {
                // No thread to be had: drop them here.
            }
        }
        adapter.reset();
        runtime.reset();
    }
};

// Runs one adapter operation to completion on the object's runtime. A thread that already drives a runtime is
// refused (RuntimeError) before the operation starts.
template <class A, class T>
T run(const PyAdapter<A>& p, kelvo_net::Task<T> task) {
    return kelvo_net::block_on(*p.runtime, std::move(task));
}

template <class T>
T value_or_raise(Result<T> r) {
    if (!r) to_py_err(r.error()).raise();
    return std::move(r.value());
}

// The class-specific texts and the native adapter of one class.
template <class A>
struct AdapterTraits;

template <class A>
struct AdapterClass {
    using Traits = AdapterTraits<A>;
    using Box = PyAdapter<A>;

    static kelvo_bind::ClassCell& cell() {
        static kelvo_bind::ClassCell c;
        return c;
    }

    static const kelvo_bind::Signature& new_sig() {
        static const kelvo_bind::Signature s{Traits::kName, {"config"}};
        return s;
    }

    static kelvo_bind::Ref construct(PyTypeObject* type, const kelvo_bind::Args& a) {
        ExchangeConfig config = config_arg(a, 0);
        std::unique_ptr<kelvo_net::Runtime> runtime;
        try {
            runtime = std::make_unique<kelvo_net::Runtime>();
        } catch (const std::system_error& e) {
            kelvo_bind::raise_runtime_error("kelvo runtime: " + e.code().message());
        }
        auto made = A::create(std::move(config));
        if (auto* err = std::get_if<std::string>(&made)) kelvo_bind::raise_value_error(*err);
        return kelvo_bind::new_box<Box>(type, std::get<std::shared_ptr<A>>(std::move(made)), std::move(runtime));
    }

    static kelvo_bind::Ref connect(PyObject* self) {
        kelvo_bind::Write<Box> w(self);
        value_or_raise(run(*w, w->adapter->connect()));
        return kelvo_bind::none();
    }

    static kelvo_net::Task<Status> disconnect_task(std::shared_ptr<A> adapter) {
        adapter->disconnect();
        co_return Unit{};
    }
    static kelvo_bind::Ref disconnect(PyObject* self) {
        kelvo_bind::Write<Box> w(self);
        value_or_raise(run(*w, disconnect_task(w->adapter)));
        return kelvo_bind::none();
    }

    static kelvo_bind::Ref subscribe(PyObject* self, const kelvo_bind::Args& a) {
        kelvo_bind::Write<Box> w(self);
        std::vector<Symbol> symbols;
        for (std::string& s : kelvo_bind::arg<std::vector<std::string>>(a, 0)) symbols.emplace_back(std::move(s));
        value_or_raise(run(*w, w->adapter->subscribe(std::move(symbols))));
        return kelvo_bind::none();
    }

    // place_order has its own trampoline: a refused order dict returns straight to the interpreter with its error
    // set, without unwinding a C++ exception.
    template <const kelvo_bind::Signature& S>
    static PyObject* place_order(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        (void)kelvo_bind::kSignatureNoted<&place_order<S>, S>;
        return kelvo_bind::guard([&]() -> PyObject* {
            kelvo_bind::Args a(S, args, nargs, kwnames);
            kelvo_bind::Write<Box> w(self);
            kelvo_bind::Dict d = kelvo_bind::arg<kelvo_bind::Dict>(a, 0);
            Order order;
            if (!read_order(d.obj, Traits::kExchange, order)) return nullptr;
            OrderId id = value_or_raise(run(*w, w->adapter->send_order(std::move(order))));
            return kelvo_bind::str(id.to_string()).release();
        });
    }
    template <const kelvo_bind::Signature& S>
    static constexpr PyMethodDef place_order_def(const char* doc) {
        return {"place_order",
                reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&place_order<S>)),
                METH_FASTCALL | METH_KEYWORDS, doc};
    }

    static kelvo_bind::Ref cancel_order(PyObject* self, const kelvo_bind::Args& a) {
        kelvo_bind::Write<Box> w(self);
        OrderId id = parse_order_id(kelvo_bind::arg<kelvo_bind::Str>(a, 0).text);
        value_or_raise(run(*w, w->adapter->cancel_order(id)));
        return kelvo_bind::none();
    }

    // ---- snapshot reads: shared access, no runtime ----

    static kelvo_bind::Ref get_ticker(PyObject* self, const kelvo_bind::Args& a) {
        kelvo_bind::Read<Box> r(self);
        kelvo_bind::Str symbol = kelvo_bind::arg<kelvo_bind::Str>(a, 0);
        refuse_inside_runtime();
        std::optional<Ticker> t = r->adapter->get_ticker(Symbol(std::string(symbol.text)));
        if (!t) return kelvo_bind::none();
        return ticker_dict(*t);
    }

    static kelvo_bind::Ref get_depth(PyObject* self, const kelvo_bind::Args& a) {
        kelvo_bind::Read<Box> r(self);
        kelvo_bind::Str symbol = kelvo_bind::arg<kelvo_bind::Str>(a, 0);
        refuse_inside_runtime();
        std::optional<DepthSnapshot> d = r->adapter->get_depth(Symbol(std::string(symbol.text)));
        if (!d) return kelvo_bind::none();
        return depth_dict(*d);
    }

    // ---- account reads and settings: shared access, blocking ----

    static kelvo_bind::Ref get_balance(PyObject* self) {
        kelvo_bind::Read<Box> r(self);
        auto balances = value_or_raise(run(*r, r->adapter->get_balance()));
        return balance_dict(balances);
    }

    static kelvo_bind::Ref get_positions(PyObject* self) {
        kelvo_bind::Read<Box> r(self);
        return positions_list(value_or_raise(run(*r, r->adapter->get_positions())));
    }

    static kelvo_bind::Ref get_account_info(PyObject* self) {
        kelvo_bind::Read<Box> r(self);
        return account_dict(value_or_raise(run(*r, r->adapter->get_account_info())));
    }

    static kelvo_bind::Ref set_leverage(PyObject* self, const kelvo_bind::Args& a) {
        kelvo_bind::Read<Box> r(self);
        kelvo_bind::Str symbol = kelvo_bind::arg<kelvo_bind::Str>(a, 0);
        uint8_t leverage = leverage_arg(a, 1);
        value_or_raise(run(*r, r->adapter->set_leverage(Symbol(std::string(symbol.text)), leverage)));
        return kelvo_bind::none();
    }

    static kelvo_bind::Ref set_margin_type(PyObject* self, const kelvo_bind::Args& a) {
        kelvo_bind::Read<Box> r(self);
        kelvo_bind::Str symbol = kelvo_bind::arg<kelvo_bind::Str>(a, 0);
        MarginType margin = margin_type_arg(a, 1);
        value_or_raise(run(*r, r->adapter->set_margin_type(Symbol(std::string(symbol.text)), margin)));
        return kelvo_bind::none();
    }

    static kelvo_bind::Ref set_position_mode(PyObject* self, const kelvo_bind::Args& a) {
        kelvo_bind::Read<Box> r(self);
        bool hedge = kelvo_bind::arg<bool>(a, 0);
        value_or_raise(run(*r, r->adapter->set_position_mode(hedge)));
        return kelvo_bind::none();
    }

    // ---- derivatives statistics ----

    static kelvo_bind::Ref get_funding_rate(PyObject* self, const kelvo_bind::Args& a) {
        kelvo_bind::Read<Box> r(self);
        Symbol symbol(std::string(kelvo_bind::arg<kelvo_bind::Str>(a, 0).text));
        return funding_dict(value_or_raise(run(*r, r->adapter->get_funding_rate(std::move(symbol)))));
    }
    static kelvo_bind::Ref get_open_interest(PyObject* self, const kelvo_bind::Args& a) {
        kelvo_bind::Read<Box> r(self);
        Symbol symbol(std::string(kelvo_bind::arg<kelvo_bind::Str>(a, 0).text));
        return open_interest_dict(value_or_raise(run(*r, r->adapter->get_open_interest(std::move(symbol)))));
    }
    static kelvo_bind::Ref get_long_short_ratio(PyObject* self, const kelvo_bind::Args& a) {
        kelvo_bind::Read<Box> r(self);
        Symbol symbol(std::string(kelvo_bind::arg<kelvo_bind::Str>(a, 0).text));
        return long_short_dict(value_or_raise(run(*r, r->adapter->get_long_short_ratio(std::move(symbol)))));
    }
    static kelvo_bind::Ref get_leverage_brackets(PyObject* self, const kelvo_bind::Args& a) {
        kelvo_bind::Read<Box> r(self);
        Symbol symbol(std::string(kelvo_bind::arg<kelvo_bind::Str>(a, 0).text));
        return brackets_list(value_or_raise(run(*r, r->adapter->get_leverage_brackets(std::move(symbol)))));
    }

    static const char* exchange_id(const Box&) { return Traits::kExchangeText; }

    static kelvo_bind::Ref repr(PyObject* self) {
        kelvo_bind::Read<Box> r(self);
        return kelvo_bind::str(Traits::kRepr);
    }
};

}  // namespace kelvo_exchange::python
