// Typed methods and member properties: the binding style every class uses (see TEMPLATE.md).
//
// `bound<S, F>` makes a method from a plain C++ function that receives the object's value and its converted
// arguments:
//     Ref with_seed(PyObject* self, Engine& e, uint64_t seed);          // exclusive: mutates the value
//     Ref get_position(PyObject* self, const Engine& e, Instrument i);  // shared: reads it
// The trampoline binds the call to the Signature S, converts EVERY argument (ArgOf<T>, in parameter order; a type
// may ask to be converted after the others), and only then takes the object shared (const T&) or exclusively (T&)
// for the body. A re-entrant `__float__` or `__index__` in an argument therefore meets a free object, never
// "Already mutably borrowed" by accident; a body that calls back into Python still holds the object.
//
// `member<&T::field>` and `computed<T, fn>` make read-only properties; `to_py` builds each value.
#pragma once

#include "python/bind/convert.hpp"
#include "python/bind/types.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kelvo_bind {

// ---- native value -> Python object ----
// bool -> bool; floating -> float; integers -> int; text -> str; std::optional -> None or the value; Ref as is;
// any other type through ToPy<V>, which a component specialises for its own types (a decimal as its text, ...):
//     template <> struct kelvo_bind::ToPy<Decimal> { static Ref from(const Decimal& d) { return decimal_out(d); } };
template <class V> struct ToPy;
template <class V> Ref to_py(const V& v);
template <class V>
Ref to_py_optional(const std::optional<V>& v) {
    return v ? to_py(*v) : none();
}
template <class V>
Ref to_py(const V& v) {
    if constexpr (std::is_same_v<V, Ref>) {
        return v;
    } else if constexpr (std::is_same_v<V, bool>) {
        return boolean(v);
    } else if constexpr (std::is_floating_point_v<V>) {
        return f64((double)v);
    } else if constexpr (std::is_integral_v<V> && std::is_unsigned_v<V>) {
        return u64((unsigned long long)v);
    } else if constexpr (std::is_integral_v<V>) {
        return i64((long long)v);
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        return str(std::string_view(v));
    } else if constexpr (requires { to_py_optional(v); }) {
        return to_py_optional(v);
    } else {
        return ToPy<V>::from(v);
    }
}

// ---- properties ----
template <class T> struct MemberOf;
template <class T, class V> struct MemberOf<V T::*> {
    using Owner = T;
};

template <auto M, class T>
PyObject* member_get(PyObject* self, void*) {
    static_assert(std::is_base_of_v<typename MemberOf<decltype(M)>::Owner, T>);
    return guard([&] {
        Read<T> r(self);
        return to_py((*r).*M).release();
    });
}
// A read-only property showing data member M of the boxed value (shared access), e.g. member<&PyEntry::price>.
// T is the boxed type; name it when M belongs to a base class: member<&RunResult::fills, RunResult>.
template <auto M, class T = typename MemberOf<decltype(M)>::Owner>
constexpr PyGetSetDef member(const char* name, const char* doc = nullptr) {
    return {name, &member_get<M, T>, nullptr, doc, nullptr};
}

template <class T, auto F>
PyObject* computed_get(PyObject* self, void*) {
    return guard([&] {
        Read<T> r(self);
        return to_py(F(*r)).release();
    });
}
// A read-only property computed from the boxed value (shared access) by F (a function or a capture-less lambda
// taking const T&), e.g. computed<Order, [](const Order& o) { return o.id.to_string(); }>("id").
template <class T, auto F>
constexpr PyGetSetDef computed(const char* name, const char* doc = nullptr) {
    return {name, &computed_get<T, F>, nullptr, doc, nullptr};
}

// ---- typed methods ----

// How a parameter of type T is read from a call. Specialise for a component's own types (e.g. an instrument read
// from a dict); `late` ones are converted after all others, so a refused instrument is reported last.
template <class T> struct ArgOf {
    static constexpr bool late = false;
    static T get(const Args& a, size_t i) { return arg<T>(a, i); }
};

template <class F> struct BodyOf;
template <class V, class... P> struct BodyOf<Ref (*)(PyObject*, V&, P...)> {
    using Value = std::remove_const_t<V>;
    static constexpr bool exclusive = !std::is_const_v<V>;
    using Params = std::tuple<std::decay_t<P>...>;
    static constexpr size_t arity = sizeof...(P);
};

template <auto F, size_t... I>
Ref call_bound(PyObject* self, const Args& a, std::index_sequence<I...>) {
    using B = BodyOf<decltype(F)>;
    using Params = typename B::Params;
    std::tuple<std::optional<std::tuple_element_t<I, Params>>...> slots;
    auto convert = [&]<size_t K>(std::integral_constant<size_t, K>, bool late) {
        using T = std::tuple_element_t<K, Params>;
        if (ArgOf<T>::late == late) std::get<K>(slots).emplace(ArgOf<T>::get(a, K));
    };
    (convert(std::integral_constant<size_t, I>{}, false), ...);  // a comma fold runs left to right
    (convert(std::integral_constant<size_t, I>{}, true), ...);
    if constexpr (B::exclusive) {
        Write<typename B::Value> w(self);
        return F(self, *w, std::move(*std::get<I>(slots))...);
    } else {
        Read<typename B::Value> r(self);
        return F(self, *r, std::move(*std::get<I>(slots))...);
    }
}

template <const Signature& S, auto F>
PyObject* bound_fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    (void)kSignatureNoted<&bound_fastcall<S, F>, S>;
    return guard([&] {
        Args a(S, args, nargs, kwnames);
        return call_bound<F>(self, a, std::make_index_sequence<BodyOf<decltype(F)>::arity>{}).release();
    });
}

// A method table entry for a typed method; its text signature is written from S at class creation.
template <const Signature& S, auto F>
constexpr PyMethodDef bound(const char* name, const char* doc) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&bound_fastcall<S, F>)),
            METH_FASTCALL | METH_KEYWORDS, doc};
}

}  // namespace kelvo_bind
