// What the seqlab module tests share: input arrays made from values, the element bits of
// the results, and the check of a refused call (the message, no argument changed, nothing
// created, nothing left behind).
#ifndef TESTS_SEQLAB_MODULE_UTIL_H
#define TESTS_SEQLAB_MODULE_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "standin/loader.h"

namespace seqlab_test {

using Owned = std::unique_ptr<mxArray, void (*)(mxArray *)>;

// Owned pairs the array with standin::destroy, so it is released when its holder goes away or
// takes over another array.
inline Owned make(mxClassID cls, const std::vector<size_t> &dims) {
    mxArray *a = standin::create(cls, dims);
    EXPECT_NE(a, nullptr);
    return Owned(a, standin::destroy);
}

// Values go in storage order, column by column: {1, 2, 0, 1} with dims {2, 2} is the rows (1, 0)
// and (2, 1). T must be the element type of cls, because the bytes are copied without conversion.
template <typename T>
Owned filled(mxClassID cls, const std::vector<size_t> &dims, const std::vector<T> &values) {
    Owned a = make(cls, dims);
    EXPECT_EQ(standin::bytes(a.get()).size(), values.size() * sizeof(T));
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(mxGetData(a.get()), values.data(), values.size() * sizeof(T));
    return a;
}
inline Owned i32(const std::vector<size_t> &dims, const std::vector<int32_t> &v) {
    return filled(mxINT32_CLASS, dims, v);
}
inline Owned f64(const std::vector<size_t> &dims, const std::vector<double> &v) {
    return filled(mxDOUBLE_CLASS, dims, v);
}
// A bare braced list of integers would fit both overloads, so callers spell out the vector type.
inline Owned column(const std::vector<int32_t> &v) { return i32({v.size(), 1}, v); }
inline Owned column(const std::vector<double> &v) { return f64({v.size(), 1}, v); }
inline Owned row(const std::vector<int32_t> &v) { return i32({1, v.size()}, v); }
inline Owned row(const std::vector<double> &v) { return f64({1, v.size()}, v); }
inline Owned scalar(int32_t v) { return i32({1, 1}, {v}); }
inline Owned complexOf(mxClassID cls, const std::vector<size_t> &dims) {
    return Owned(standin::createComplex(cls, dims), standin::destroy);
}

// The array must hold doubles: the byte count is divided by their size, then the bytes are copied
// as they are.
inline std::vector<double> elements(const mxArray *a) {
    const std::vector<unsigned char> b = standin::bytes(a);
    std::vector<double> d(b.size() / sizeof(double));
    if (!d.empty()) std::memcpy(d.data(), b.data(), b.size());
    return d;
}
// With == the values -0.0 and 0.0 are equal; their bits differ, which is how the tests see whether
// an element was visited.
inline std::vector<uint64_t> bits(const std::vector<double> &d) {
    std::vector<uint64_t> u(d.size());
    if (!d.empty()) std::memcpy(u.data(), d.data(), d.size() * sizeof(double));
    return u;
}

// The pointers are borrowed, so args must outlive the call that uses them.
inline std::vector<const mxArray *> raw(const std::vector<Owned> &args) {
    std::vector<const mxArray *> r;
    for (const Owned &a : args) r.push_back(a.get());
    return r;
}

// The assignment takes over the new array and destroys the one that was in slot k.
template <typename T>
void set(std::vector<Owned> &a, size_t k, T &&v) {
    a[k] = std::forward<T>(v);
}

// One refused call: `change` turns the base call into the refused one.
struct Refusal {
    const char *what;
    std::function<void(std::vector<Owned> &)> change;
    size_t inputs;  // how many of the arguments are passed
    const char *message;
    int nlhs = -1;  // outputs asked for; -1: as many as the module returns
};

inline void expectRefused(const char *module, std::vector<Owned> (*base)(), const Refusal &c,
                          int usualNlhs) {
    std::vector<Owned> a = base();
    c.change(a);
    std::vector<std::vector<unsigned char>> before;
    // Taken after the change, so the comparison at the end sees only what the call itself did.
    for (const Owned &arg : a) before.push_back(standin::bytes(arg.get()));
    std::vector<const mxArray *> in = raw(a);
    // Cuts the list passed to the module; a still owns the dropped arrays, and they are compared
    // too.
    in.resize(c.inputs);
    standin::CallResult r = standin::call(module, c.nlhs < 0 ? usualNlhs : c.nlhs, in);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.error, c.message) << c.what;
    EXPECT_EQ(r.arraysCreated, 0u) << c.what;
    EXPECT_EQ(r.scratchLeft, 0u) << c.what;
    EXPECT_TRUE(r.outputs.empty()) << c.what;
    EXPECT_EQ(r.outputsSet, 0u) << c.what;
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(standin::bytes(a[i].get()), before[i]) << c.what << ": argument " << i;
    standin::destroyOutputs(r);
}

}  // namespace seqlab_test

#endif
