// Python classes that own one native value each.
// `Box<T>` is the instance layout: the object header, an atomic borrow counter and the value itself. A `ClassCell`
// holds a class object created once per process (a second import of the module attaches the same object).
// `Read<T>` / `Write<T>` take an instance shared or exclusively for one call and release it on every path.
#pragma once

#include "python/bind/args.hpp"
#include "python/bind/py.hpp"

#include <atomic>
#include <new>
#include <utility>
#include <vector>

namespace kelvo_bind {

// Borrow counter: 0 free, n > 0 shared n times, -1 taken exclusively.
struct BoxHeader {
    PyObject_HEAD
    std::atomic<int32_t> borrow;
    bool ready;  // the value has been constructed
};

template <class T>
struct Box {
    BoxHeader head;
    alignas(T) unsigned char storage[sizeof(T)];

    T& value() { return *std::launder(reinterpret_cast<T*>(storage)); }
    static Box* of(PyObject* o) { return reinterpret_cast<Box*>(o); }
};

[[noreturn]] void raise_already_borrowed();          // "Already borrowed"
[[noreturn]] void raise_already_mutably_borrowed();  // "Already mutably borrowed"

// Every borrow and release happens on a thread that holds the interpreter lock: the guards are taken and dropped
// only inside calls from Python (trampolines, properties, slots), and no call in this extension gives the lock up
// while it holds a guard. A call that lets other Python code run while it holds one (a callback, or a future call
// that releases the lock around native work) hands the lock to the other thread and gets it back before its guard
// is dropped; each hand-over orders everything before it, so a guard on another thread sees the counter as the
// holder left it, and the holder sees its changes when it resumes. With the lock, one relaxed load and one store
// are the whole borrow: no other thread can come between them. The counter stays atomic only so that these accesses
// are well-defined. Without the lock (a free-threaded interpreter, which this module does not ask to pause for it)
// threads do run at once, and a borrow is a compare-exchange there.
#ifdef Py_GIL_DISABLED
inline void acquire_shared(BoxHeader& h) {
    int32_t cur = h.borrow.load(std::memory_order_relaxed);
    do {
        if (cur < 0) raise_already_mutably_borrowed();
    } while (!h.borrow.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire, std::memory_order_relaxed));
}
inline void release_shared(BoxHeader& h) { h.borrow.fetch_sub(1, std::memory_order_release); }
inline void acquire_exclusive(BoxHeader& h) {
    int32_t expected = 0;
    if (!h.borrow.compare_exchange_strong(expected, -1, std::memory_order_acquire, std::memory_order_relaxed))
        raise_already_borrowed();
}
inline void release_exclusive(BoxHeader& h) { h.borrow.store(0, std::memory_order_release); }
#else
inline void acquire_shared(BoxHeader& h) {
    const int32_t cur = h.borrow.load(std::memory_order_relaxed);
    if (cur < 0) raise_already_mutably_borrowed();
    h.borrow.store(cur + 1, std::memory_order_relaxed);
}
inline void release_shared(BoxHeader& h) {
    h.borrow.store(h.borrow.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}
inline void acquire_exclusive(BoxHeader& h) {
    if (h.borrow.load(std::memory_order_relaxed) != 0) raise_already_borrowed();
    h.borrow.store(-1, std::memory_order_relaxed);
}
inline void release_exclusive(BoxHeader& h) { h.borrow.store(0, std::memory_order_relaxed); }
#endif

// Shared access to the value of `self` for the guard's lifetime.
template <class T>
class Read {
public:
    explicit Read(PyObject* self) : box_(Box<T>::of(self)) { acquire_shared(box_->head); }
    ~Read() { release_shared(box_->head); }
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    const T& operator*() const { return box_->value(); }
    const T* operator->() const { return &box_->value(); }

private:
    Box<T>* box_;
};

// Exclusive access to the value of `self` for the guard's lifetime.
template <class T>
class Write {
public:
    explicit Write(PyObject* self) : box_(Box<T>::of(self)) { acquire_exclusive(box_->head); }
    ~Write() { release_exclusive(box_->head); }
    Write(const Write&) = delete;
    Write& operator=(const Write&) = delete;
    T& operator*() const { return box_->value(); }
    T* operator->() const { return &box_->value(); }

private:
    Box<T>* box_;
};

// A class object created once per process.
struct ClassCell {
    PyTypeObject* type = nullptr;
    PyTypeObject* get() const { return type; }
    PyObject* object() const { return reinterpret_cast<PyObject*>(type); }
};

// What a class is made of. `name` is the type name: a bare name is the class's name and qualified name in the
// module "builtins" (repr "<class 'Name'>"); a dotted name gives module and qualified name from its parts. `doc` starts with the text signature line where there is one
// ("Name(a, b=None)\n--\n\n..."). Without `tp_new` the class cannot be instantiated from Python.
// The method and property tables must have static storage: the class keeps pointing at them.
struct ClassSpec {
    const char* name;
    const char* doc = nullptr;
    PyMethodDef* methods = nullptr;
    PyGetSetDef* getset = nullptr;
    newfunc tp_new = nullptr;
    reprfunc repr = nullptr;
    reprfunc str = nullptr;
    richcmpfunc richcompare = nullptr;
    hashfunc hash = nullptr;
    bool subclassable = false;
    std::vector<PyType_Slot> extra_slots = {};
};

// Creates the class for a Box<T> layout on the first call; later calls return the same object. Borrowed reference.
PyTypeObject* make_class(ClassCell& cell, const ClassSpec& spec, int basicsize, destructor dealloc);

// The value's destructor keeps aside what it lets go of (`release`); it goes once the instance is gone, here, where
// an unwind may pass.
template <class T>
void box_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    auto* box = Box<T>::of(self);
    if (box->head.ready) {
        box->value().~T();
        box->head.ready = false;
    }
    tp->tp_free(self);
    Py_DECREF(tp);  // an instance's reference to its class, which outlives it
    release_deferred();
}

template <class T>
PyTypeObject* make_box_class(ClassCell& cell, const ClassSpec& spec) {
    return make_class(cell, spec, (int)sizeof(Box<T>), &box_dealloc<T>);
}

// ---- Classes whose value holds Python references take part in the cyclic garbage collector. ----
// `Traverse(value, visit, arg)` visits every reference the value owns, each exactly once (Py_VISIT); `Clear(value)`
// drops them all, leaving a value whose callbacks answer neutrally. The collector calls these on any instance,
// also one whose value is taken by a running call (traverse only reads) or whose value is not built yet (skipped).
template <class T>
using TraverseFn = int (*)(const T& value, visitproc visit, void* arg);
template <class T>
using ClearFn = void (*)(T& value);

template <class T, TraverseFn<T> Traverse>
int box_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));  // an instance of a heap type owns a reference to its type
    auto* box = Box<T>::of(self);
    if (!box->head.ready) return 0;
    return Traverse(box->value(), visit, arg);
}

template <class T, ClearFn<T> Clear>
int box_clear(PyObject* self) {
    auto* box = Box<T>::of(self);
    if (box->head.ready) Clear(box->value());
    release_deferred();
    return 0;
}

template <class T>
void box_gc_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);  // before the value goes: the collector must not visit a half-destroyed value
    box_dealloc<T>(self);
}

// As make_box_class, for a value that holds Python references: the class takes part in the garbage collector.
template <class T, TraverseFn<T> Traverse, ClearFn<T> Clear>
PyTypeObject* make_gc_box_class(ClassCell& cell, const ClassSpec& spec) {
    ClassSpec gc_spec = spec;
    gc_spec.extra_slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(&box_traverse<T, Traverse>)});
    gc_spec.extra_slots.push_back({Py_tp_clear, reinterpret_cast<void*>(&box_clear<T, Clear>)});
    return make_class(cell, gc_spec, (int)sizeof(Box<T>), &box_gc_dealloc<T>);
}

// A native part that owns references to Python objects on behalf of the instance holding it (an adapter over a
// caller's object inside a native engine). The instance's Traverse and Clear reach it through the helpers below.
class PyRefHolder {
public:
    virtual int traverse_refs(visitproc visit, void* arg) const = 0;
    virtual void clear_refs() = 0;

protected:
    ~PyRefHolder() = default;
};

// Visits the references of `part` when it is a PyRefHolder (a polymorphic native part of any kind).
template <class B>
int traverse_part(const B* part, visitproc visit, void* arg) {
    auto* holder = dynamic_cast<const PyRefHolder*>(part);
    return holder ? holder->traverse_refs(visit, arg) : 0;
}
template <class B>
void clear_part(B* part) {
    if (auto* holder = dynamic_cast<PyRefHolder*>(part)) holder->clear_refs();
}

// Constructs the value of `obj`, an instance fresh from its class's tp_alloc, in place.
template <class T, class... A>
void init_box(PyObject* obj, A&&... a) {
    auto* box = Box<T>::of(obj);
    new (&box->head.borrow) std::atomic<int32_t>(0);
    new (box->storage) T(std::forward<A>(a)...);
    box->head.ready = true;
}

// Allocates an instance of `type` and constructs its value in place. New reference.
template <class T, class... A>
Ref new_box(PyTypeObject* type, A&&... a) {
    Ref obj = check(type->tp_alloc(type, 0));
    init_box<T>(obj.get(), std::forward<A>(a)...);
    return obj;
}
template <class T, class... A>
Ref new_box(const ClassCell& cell, A&&... a) {
    return new_box<T>(cell.get(), std::forward<A>(a)...);
}

// Whether `o` is an instance of the class in `cell`.
inline bool is_instance(PyObject* o, const ClassCell& cell) {
    return cell.type && PyObject_TypeCheck(o, cell.type);
}

// ---- Text signatures ----
// Each trampoline with declared parameters notes its Signature when the extension loads, so that class creation
// (`make_class`) can write every method's and constructor's text signature from the Signature: a doc without a
// signature line gets the generated one; a doc with a hand-written line must agree with the Signature (names,
// which parameters have defaults, and the default texts where declared), or class creation fails with SystemError.
void note_signature(const void* trampoline, const Signature* sig);
const Signature* signature_of(const void* trampoline);
template <class Fn>
const void* trampoline_key(Fn* fn) { return reinterpret_cast<const void*>(fn); }
template <auto Fn, const Signature& S>
inline const bool kSignatureNoted = (note_signature(trampoline_key(Fn), &S), true);

// ---- Trampolines: C++ functions that throw become CPython callables. ----
using MethodBody = Ref (*)(PyObject* self, const Args& args);
using NoArgBody = Ref (*)(PyObject* self);

template <const Signature& S, MethodBody F>
PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    (void)kSignatureNoted<&fastcall<S, F>, S>;
    return guard([&] {
        Args a(S, args, nargs, kwnames);
        return F(self, a).release();
    });
}

template <NoArgBody F>
PyObject* noargs(PyObject* self, PyObject*) {
    return guard([&] { return F(self).release(); });
}

template <NoArgBody F>
PyObject* getter(PyObject* self, void*) {
    return guard([&] { return F(self).release(); });
}

template <NoArgBody F>
PyObject* unary(PyObject* self) {
    return guard([&] { return F(self).release(); });
}

// Constructor: `F(type, args)` returns the new object.
using NewBody = Ref (*)(PyTypeObject* type, const Args& args);
template <const Signature& S, NewBody F>
PyObject* constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    (void)kSignatureNoted<&constructor<S, F>, S>;
    return guard([&] {
        Args a(S, args, kwargs);
        return F(type, a).release();
    });
}

// A method table entry for a method with declared parameters.
template <const Signature& S, MethodBody F>
constexpr PyMethodDef method(const char* name, const char* doc) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&fastcall<S, F>)),
            METH_FASTCALL | METH_KEYWORDS, doc};
}
// The same entry as a static method (no self; its text signature is written without "$self").
constexpr PyMethodDef static_method(PyMethodDef def) {
    def.ml_flags |= METH_STATIC;
    return def;
}
// A static method with declared parameters (self is NULL), in one step.
template <const Signature& S, MethodBody F>
constexpr PyMethodDef static_method(const char* name, const char* doc) {
    return static_method(method<S, F>(name, doc));
}
// A method without parameters.
template <NoArgBody F>
constexpr PyMethodDef method0(const char* name, const char* doc) {
    return {name, &noargs<F>, METH_NOARGS, doc};
}
// A static method without parameters (F receives NULL).
template <NoArgBody F>
constexpr PyMethodDef static_method0(const char* name, const char* doc) {
    return static_method(method0<F>(name, doc));
}
// A read-only property.
template <NoArgBody F>
constexpr PyGetSetDef property(const char* name, const char* doc = nullptr) {
    return {name, &getter<F>, nullptr, doc, nullptr};
}

}  // namespace kelvo_bind
