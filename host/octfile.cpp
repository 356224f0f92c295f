// The oct-file host (octfile.h): the record of the call in progress and the wrapper that every
// entry point's DEFUN_DLD runs.
//
// Octave runs oct-file functions on its interpreter thread, one at a time; the record is that
// of the innermost call on the stack.  Only the calling thread touches it: worker threads never
// call the host.
#include "octfile.h"

#include <cstdlib>
#include <forward_list>
#include <exception>
#include <new>
#include <vector>

#include <octave/quit.h>

namespace host {

namespace {

class Call {
public:
    explicit Call(const char *name) : name_(name), outer_(current_) { current_ = this; }
    ~Call() {
        for (const Owned &o : storage_)
            if (o.p) o.free(o.p);
        for (void *p : scratch_)
            if (p) std::free(p);
        current_ = outer_;
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    static Call &current() { return *current_; }
    const char *name() const { return name_; }

    // v where it can be read in place; else a converted copy, kept until the call ends.
    const octave_value *readable(const octave_value *v) {
        if (!(v->isnumeric() || v->islogical()) || v->issparse() || v->mex_get_data())
            return v;
        kept_.push_front(v->full_value());
        return &kept_.front();
    }

    // A result's storage p, freed by `free` unless taken before the call ends.  The record
    // has room before p exists, so that p is never lost.
    void roomForStorage() { roomForOneMore(storage_); }
    size_t keepStorage(void *p, void (*free)(void *)) {
        storage_.push_back({p, free});
        return storage_.size() - 1;
    }
    void *takeStorage(size_t slot) {
        void *p = storage_[slot].p;
        storage_[slot].p = nullptr;
        return p;
    }

    // Scratch blocks carry their slot in a header before the memory handed out.
    void *newScratch(size_t count, size_t size) {
        if (size != 0 && count > (SIZE_MAX - kHeader) / size) throw std::bad_alloc();
        roomForOneMore(scratch_);
        void *block = std::calloc(1, kHeader + count * size);
        if (!block) throw std::bad_alloc();
        *static_cast<size_t *>(block) = scratch_.size();
        scratch_.push_back(block);
        return static_cast<char *>(block) + kHeader;
    }
    void releaseScratch(void *p) {
        void *block = static_cast<char *>(p) - kHeader;
        scratch_[*static_cast<size_t *>(block)] = nullptr;
        std::free(block);
    }

    bool interrupted() {
        if (interrupt_) return true;
        if (!octave_signal_caught) return false;
        // Octave handles the signal here; what that raises (an interrupt, or the session's
        // end) waits until the call has freed what it took.
        try {
            octave_quit();
        } catch (...) {
            interrupt_ = std::current_exception();
        }
        return static_cast<bool>(interrupt_);
    }
    [[noreturn]] void raiseInterrupt() {
        if (interrupt_) std::rethrow_exception(interrupt_);
        throw octave::interrupt_exception();
    }

private:
    // Room for one more record, growing geometrically: reserve(size() + 1) would copy the
    // whole record on every new output of a call of many maps.
    template <typename V>
    static void roomForOneMore(V &v) {
        if (v.size() == v.capacity()) v.reserve(v.empty() ? 16 : 2 * v.size());
    }

    struct Owned {
        void *p;
        void (*free)(void *);
    };
    static constexpr size_t kHeader = 16;  // keeps calloc's alignment
    static Call *current_;

    const char *name_;
    Call *outer_;
    std::forward_list<octave_value> kept_;  // nothing to allocate while it is empty
    std::vector<Owned> storage_;
    std::vector<void *> scratch_;
    std::exception_ptr interrupt_;
};

Call *Call::current_ = nullptr;

// The Octave array of a result's elements.
template <typename T>
struct OctaveArray;
template <>
struct OctaveArray<double> {
    using Element = double;
    using Type = NDArray;
};
template <>
struct OctaveArray<int32_t> {
    using Element = octave_int32;
    using Type = int32NDArray;
};

#if HOST_OCTFILE_ADOPTS
// Plain operator new storage, which Array's adopting constructor takes over: no element is
// written before the module writes it.
void freeRaw(void *p) { ::operator delete(p); }

template <typename T>
Matrix<T> makeMatrix(int32_t m, int32_t n) {
    Call &call = Call::current();
    call.roomForStorage();
    void *p = ::operator new(static_cast<size_t>(m) * static_cast<size_t>(n) * sizeof(T));
    return {static_cast<T *>(p), call.keepStorage(p, freeRaw), m, n};
}

template <typename T>
octave_value makeResult(const Matrix<T> &a) {
    using Element = typename OctaveArray<T>::Element;
    Element *p = static_cast<Element *>(Call::current().takeStorage(a.slot));
    return octave_value(typename OctaveArray<T>::Type(::Array<Element>(p, dim_vector(a.m, a.n))));
}
#else
// An ordinary Octave array, whose constructor fills it: the elements are written twice.
template <typename T>
void freeArray(void *p) {
    delete static_cast<typename OctaveArray<T>::Type *>(p);
}

template <typename T>
Matrix<T> makeMatrix(int32_t m, int32_t n) {
    Call &call = Call::current();
    call.roomForStorage();
    auto *arr = new typename OctaveArray<T>::Type(dim_vector(m, n));
    T *data = reinterpret_cast<T *>(arr->fortran_vec());
    return {data, call.keepStorage(arr, freeArray<T>), m, n};
}

template <typename T>
octave_value makeResult(const Matrix<T> &a) {
    auto *arr = static_cast<typename OctaveArray<T>::Type *>(Call::current().takeStorage(a.slot));
    const octave_value v(*arr);
    delete arr;
    return v;
}
#endif

}  // namespace

void fail(const char *message) { error("%s: %s", Call::current().name(), message); }

const octave_value *cell(const octave_value *a, int32_t k) {
    // The elements lie in the argument's own storage, which outlives the call.
    const Cell c = a->cell_value();
    return Call::current().readable(&c.data()[k]);
}

template <>
Matrix<double> newMatrix<double>(int32_t m, int32_t n) {
    return makeMatrix<double>(m, n);
}
template <>
Matrix<int32_t> newMatrix<int32_t>(int32_t m, int32_t n) {
    return makeMatrix<int32_t>(m, n);
}
octave_value result(const Matrix<double> &m) { return makeResult(m); }
octave_value result(const Matrix<int32_t> &m) { return makeResult(m); }

void *scratch(size_t count, size_t size) { return Call::current().newScratch(count, size); }
void release(void *p) { Call::current().releaseScratch(p); }

bool interrupted() { return Call::current().interrupted(); }
void raiseInterrupt() { Call::current().raiseInterrupt(); }

octave_value_list run(const char *name, const octave_value_list &args, int nargout, Entry entry) {
    Call call(name);
    const int nrhs = args.length();
    // Slot 0 exists even when nargout is 0, as for a MEX file; set, it becomes ans.
    const int slots = nargout > 0 ? nargout : 1;
    // The modules' own counts fit on the stack; others (refused by the entry) go to the heap.
    constexpr int kFewIn = 9, kFewOut = 3;
    const octave_value *fewIn[kFewIn];
    octave_value fewOut[kFewOut];
    std::vector<const octave_value *> manyIn(nrhs > kFewIn ? size_t(nrhs) : 0);
    std::vector<octave_value> manyOut(slots > kFewOut ? size_t(slots) : 0);
    const octave_value **in = nrhs > kFewIn ? manyIn.data() : fewIn;
    octave_value *out = slots > kFewOut ? manyOut.data() : fewOut;
    for (int k = 0; k < nrhs; ++k) in[k] = call.readable(&args(k));
    entry(nargout, out, nrhs, in);
    if (nargout == 0 && out[0].is_undefined()) return octave_value_list();
    octave_value_list list(slots);
    for (int k = 0; k < slots; ++k) list(k) = std::move(out[k]);
    return list;
}

}  // namespace host
