// Argument lists for the entry-point fuzz targets, decoded from the fuzz input and built
// with the stand-in host, and the call itself, made as the stand-in loader makes it (plhs
// with max(nlhs, 1) null slots, a refusal caught as standin::CallError) but on an entry
// point linked into the target, so that libFuzzer sees the module's coverage directly.
//
// Argument-list encoding (fields in order, fuzz_common.h gives the value encodings):
//   nlhs byte     < 200: the module's usual count; otherwise byte % 6
//   nrhs byte     < 200: the module's usual count; otherwise byte % 12
//   per input:
//     class byte  150 + j, j below the slot's index: the same array as input j, and
//                 nothing more is read for this input;
//                 otherwise < 160: the class the module expects in that slot; otherwise one of
//                 kClasses (double, single, int32, uint32, int8, uint8, logical, char,
//                 int16, uint16, int64, uint64, sparse double; a sparse input reads one
//                 more byte after its dims, its nzmax % 8)
//     ndims byte  < 200: 2; otherwise 3 + byte % 2
//     one dim byte each: < 160: byte % 10; 160..223: byte - 150; otherwise a huge value
//                 (the stand-in refuses to allocate most of them; see readArray)
//     elements in storage order, as many as the array holds and the input still has, in
//     the value encoding of the class (double and single: readDouble; every other class:
//     readInt32, stored in the element's width)
#ifndef FUZZ_HOST_FUZZ_H
#define FUZZ_HOST_FUZZ_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "standin/standin.h"

namespace fuzz {

using MexFunction = void (*)(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

// Largest input the stand-in is asked to allocate: bigger requests come back as nullptr.
constexpr size_t kMaxInputBytes = size_t(1) << 20;

// Class bytes kAliasTag .. kAliasTag + 9 pass an earlier input again (see readArgList).
constexpr int kAliasTag = 150;

// Stand-in class tag for a sparse double input.
constexpr int kSparse = -1;

inline int pickClass(uint8_t b, int expected) {
    static const int classes[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT32_CLASS, mxUINT32_CLASS,
                                  mxINT8_CLASS,   mxUINT8_CLASS,  mxLOGICAL_CLASS, mxCHAR_CLASS,
                                  mxINT16_CLASS,  mxUINT16_CLASS, mxINT64_CLASS,  mxUINT64_CLASS,
                                  kSparse};
    if (b < 160) return expected;
    return classes[(b - 160) % (sizeof classes / sizeof classes[0])];
}

inline size_t readDim(Reader &r) {
    static const size_t huge[] = {2147483647u,         2147483648u,          4294967295u,
                                  4294967296u,         4294967297u,          4294967298u,
                                  65536u,              46341u,               size_t(1) << 40,
                                  (size_t(1) << 62) + 1, SIZE_MAX,           100000u,
                                  (size_t(1) << 32) + 3, 1u << 20,            (size_t(1) << 33) + 2,
                                  2147483649u};
    const uint8_t b = r.u8();
    if (b < 160) return b % 10;
    if (b < 224) return static_cast<size_t>(b) - 150;
    return huge[(b - 224) % (sizeof huge / sizeof huge[0])];
}

// Writes element i of a stand-in array from the stream, in the width of its class.
inline void fillElement(mxArray *a, int cls, size_t i, Reader &r) {
    void *p = mxGetData(a);
    switch (cls) {
        case mxDOUBLE_CLASS:
        case kSparse:
            static_cast<double *>(p)[i] = readDouble(r);
            break;
        case mxSINGLE_CLASS:
            static_cast<float *>(p)[i] = static_cast<float>(readDouble(r));
            break;
        default: {
            const int32_t v = readInt32(r);
            const size_t es = standin::elementSize(static_cast<mxClassID>(cls));
            if (es == 8) {
                const int64_t w = v;
                std::memcpy(static_cast<char *>(p) + i * 8, &w, 8);
            } else {
                std::memcpy(static_cast<char *>(p) + i * es, &v, es);  // little-endian low bytes
            }
        }
    }
}

// Bytes stored for an array (what mxGetPr addresses).
inline size_t storedElements(const mxArray *a) {
    const size_t es = standin::elementSize(mxGetClassID(a));
    return es ? standin::bytes(a).size() / es : 0;
}

// Product of the dimensions, saturated at SIZE_MAX.
inline size_t elementCount(const std::vector<size_t> &dims) {
    size_t n = 1;
    for (size_t d : dims) {
        if (d == 0) return 0;
        n = n > SIZE_MAX / d ? SIZE_MAX : n * d;
    }
    return n;
}

// The inputs of one call: the arrays it owns, and the argument slots, in which one array
// may appear more than once (MATLAB passes the same array for the same variable).
struct ArgList {
    std::vector<mxArray *> owned;
    std::vector<const mxArray *> slots;
    ArgList() = default;
    ArgList(const ArgList &) = delete;
    ArgList &operator=(const ArgList &) = delete;
    ~ArgList() {
        for (mxArray *a : owned) standin::destroy(a);
    }
    void add(mxArray *a) {
        owned.push_back(a);
        slots.push_back(a);
    }
    // True for an array without storage (a shell), which is never passed a second time.
    static bool isShell(const mxArray *a) {
        return standin::bytes(a).empty() && mxGetNumberOfElements(a) != 0;
    }
    // Replaces slot k by a new array (the old one stays owned until the end).
    void replace(size_t k, mxArray *a) {
        owned.push_back(a);
        slots[k] = a;
    }
    const std::vector<const mxArray *> &inputs() const { return slots; }
};

// What a slot may receive when its array is too large for the stand-in.  A shell reports
// the dimensions and holds no elements, so any read of it is an overflow the address
// sanitizer reports; it stands in only for arrays that the module must refuse before it
// reads any element of them, by the slot's own rule:
enum class Huge {
    Skip,          // no such rule: the input ends (a real host would hold the elements)
    ManyElements,  // more than 2^31-1 elements are refused (deformpool's val and parameters)
    WideDim,       // a dimension beyond 2^31-1 is refused (the seqlab x and nodeAcc)
};

inline bool hugeRefused(Huge rule, const std::vector<size_t> &dims) {
    switch (rule) {
        case Huge::ManyElements:
            return elementCount(dims) > static_cast<size_t>(INT32_MAX);
        case Huge::WideDim:
            for (size_t d : dims)
                if (d > static_cast<size_t>(INT32_MAX)) return true;
            return false;
        default:
            return false;
    }
}

// Decodes one input array; nullptr when the stand-in refuses to allocate it and the slot
// takes no shell.
inline mxArray *readArray(Reader &r, int expectedClass, Huge huge = Huge::Skip) {
    const int cls = pickClass(r.u8(), expectedClass);
    const uint8_t nd = r.u8();
    const int ndims = nd < 200 ? 2 : 3 + nd % 2;
    std::vector<size_t> dims;
    for (int k = 0; k < ndims; ++k) dims.push_back(readDim(r));
    mxArray *a;
    if (cls == kSparse) {
        // Sparse storage holds at most nzmax elements; take nzmax from the next byte.
        a = standin::createSparse(dims[0], dims[1], r.u8() % 8);
    } else {
        a = standin::create(static_cast<mxClassID>(cls), dims, kMaxInputBytes);
    }
    if (!a) {
        if (cls == kSparse || !hugeRefused(huge, dims)) return nullptr;
        return standin::createShell(static_cast<mxClassID>(cls), dims);
    }
    const size_t n = storedElements(a);
    for (size_t i = 0; i < n && !r.empty(); ++i) fillElement(a, cls, i, r);
    return a;
}

// Decodes nlhs, nrhs and the inputs; false when an input could not be allocated.
inline bool readArgList(Reader &r, int usualNlhs, int usualNrhs, const int *expectedClasses,
                        int nExpected, int &nlhs, ArgList &args, const Huge *huge = nullptr) {
    const uint8_t bl = r.u8();
    nlhs = bl < 200 ? usualNlhs : bl % 6;
    const uint8_t br = r.u8();
    const int nrhs = br < 200 ? usualNrhs : br % 12;
    for (int k = 0; k < nrhs; ++k) {
        const int expected = k < nExpected ? expectedClasses[k] : mxDOUBLE_CLASS;
        // A class byte of kAliasTag + j passes input j again (when j < k).
        if (r.peek() >= kAliasTag && r.peek() < kAliasTag + 10 && r.peek() - kAliasTag < k &&
            !ArgList::isShell(args.slots[r.peek() - kAliasTag])) {
            args.slots.push_back(args.slots[r.u8() - kAliasTag]);
            continue;
        }
        mxArray *a = readArray(r, expected, huge && k < nExpected ? huge[k] : Huge::Skip);
        if (!a) return false;
        args.add(a);
    }
    return true;
}

// The inputs of the call under test, printed when a property fails.
inline std::vector<const mxArray *> &currentInputs() {
    static std::vector<const mxArray *> in;
    return in;
}

inline void dumpInputs() {
    const std::vector<const mxArray *> &in = currentInputs();
    for (size_t k = 0; k < in.size(); ++k) {
        const mxArray *a = in[k];
        const mxClassID cls = mxGetClassID(a);
        std::fprintf(stderr, "input %zu: class %d%s dims", k + 1, static_cast<int>(cls),
                     mxIsSparse(a) ? " sparse" : "");
        for (size_t d : standin::dims(a)) std::fprintf(stderr, " %zu", d);
        std::fprintf(stderr, " :");
        const size_t n = storedElements(a);
        for (size_t i = 0; i < n && i < 64; ++i) {
            if (cls == mxDOUBLE_CLASS)
                std::fprintf(stderr, " %.17g", mxGetPr(a)[i]);
            else if (cls == mxINT32_CLASS)
                std::fprintf(stderr, " %d", static_cast<const int32_t *>(mxGetData(a))[i]);
        }
        std::fprintf(stderr, "%s\n", n > 64 ? " ..." : "");
    }
}

struct Snapshot {
    std::vector<std::vector<unsigned char>> bytes;
    std::vector<std::vector<size_t>> dims;
    std::vector<int> classes;
};

// An array's element bytes and, for a cell, its elements' classes, shapes and bytes in turn
// (an unpopulated element as one 0xff byte).
inline std::vector<unsigned char> deepBytes(const mxArray *a) {
    std::vector<unsigned char> b = standin::bytes(a);
    if (mxGetClassID(a) != mxCELL_CLASS) return b;
    const size_t n = mxGetNumberOfElements(a);
    for (size_t k = 0; k < n && k < (size_t(1) << 20); ++k) {
        const mxArray *e = mxGetCell_700(a, static_cast<int>(k));
        if (!e) {
            b.push_back(0xff);
            continue;
        }
        b.push_back(static_cast<unsigned char>(mxGetClassID(e)));
        for (size_t d : standin::dims(e))
            for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(d >> (8 * i)));
        const std::vector<unsigned char> eb = deepBytes(e);
        b.insert(b.end(), eb.begin(), eb.end());
    }
    return b;
}

inline Snapshot snapshot(const std::vector<const mxArray *> &in) {
    Snapshot s;
    for (const mxArray *a : in) {
        s.bytes.push_back(deepBytes(a));
        s.dims.push_back(standin::dims(a));
        s.classes.push_back(mxGetClassID(a));
    }
    return s;
}

struct Outcome {
    bool ok = false;
    std::string error;
    std::vector<mxArray *> outputs;  // plhs after an accepted call
    size_t scratchLeft = 0;
    size_t arraysCreated = 0;
    ~Outcome() {
        for (mxArray *a : outputs) standin::destroy(a);
    }
};

// Calls the entry point as the stand-in loader does.
inline void invoke(MexFunction fn, int nlhs, const std::vector<const mxArray *> &in, Outcome &o) {
    currentInputs() = in;
    dumpHook() = dumpInputs;
    // FUZZ_TRACE=1 prints each call's inputs and verdict, to see what a corpus reaches.
    static const bool trace = std::getenv("FUZZ_TRACE") != nullptr;
    if (trace) dumpInputs();
    std::vector<mxArray *> plhs(nlhs > 1 ? nlhs : 1, nullptr);
    const size_t scratchBefore = standin::liveScratch();
    const size_t createdBefore = standin::arraysCreated();
    try {
        fn(nlhs, plhs.data(), static_cast<int>(in.size()),
           const_cast<const mxArray **>(in.data()));
        o.ok = true;
        o.outputs = plhs;
    } catch (const standin::CallError &e) {
        o.error = e.message;
        for (mxArray *a : plhs) standin::destroy(a);
    }
    o.scratchLeft = standin::liveScratch() - scratchBefore;
    o.arraysCreated = standin::arraysCreated() - createdBefore;
    if (trace)
        std::fprintf(stderr, "call: nlhs %d nrhs %zu -> %s\n", nlhs, in.size(),
                     o.ok ? "accepted" : o.error.c_str());
}

// What holds for every call: its scratch is released; a refused call stored no output,
// created no array and changed no input.  `mayWrite[k]` marks the inputs an accepted call
// writes into.
inline void checkCommon(const Outcome &o, const std::vector<const mxArray *> &in,
                        const Snapshot &before, const std::vector<bool> &mayWrite) {
    FUZZ_CHECK(o.scratchLeft == 0, "the call left scratch from mxCalloc unreleased");
    const Snapshot after = snapshot(in);
    for (size_t k = 0; k < in.size(); ++k) {
        FUZZ_CHECK(after.dims[k] == before.dims[k] && after.classes[k] == before.classes[k],
                   "an input changed its shape or class");
        if (!o.ok || k >= mayWrite.size() || !mayWrite[k])
            FUZZ_CHECK(after.bytes[k] == before.bytes[k], "an input's elements changed");
    }
    if (!o.ok) FUZZ_CHECK(o.arraysCreated == 0, "a refused call created an array");
    FUZZ_CHECK(o.ok || !o.error.empty(), "a refused call without a message");
}

inline bool isMatrixOf(const mxArray *a, mxClassID cls, size_t m, size_t n) {
    if (!a || mxGetClassID(a) != cls) return false;
    const std::vector<size_t> d = standin::dims(a);
    return d.size() == 2 && d[0] == m && d[1] == n;
}

}  // namespace fuzz

#endif
