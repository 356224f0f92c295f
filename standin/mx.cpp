// Stand-in libmx: host arrays over column-major buffers, cell arrays of such arrays, tracked
// scratch.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <limits>
#include <mutex>
#include <new>
#include <set>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "standin.h"

// Dimensions and storage are kept apart: storedElems counts what data really holds, which is nzmax
// for a sparse array and 0 for a shell or a cell, whatever dims say. The array owns data and,
// through cells, its elements; container is the link back that the loader follows to the outermost
// array.
struct mxArray_tag {
    mxClassID cls;
    std::vector<size_t> dims;
    std::vector<int> dims700;  // low 32 bits of each dimension, as the _700 interface gives
    bool sparse = false;
    bool complex = false;
    size_t storedElems = 0;
    void *data = nullptr;
    std::vector<mxArray_tag *> cells;  // a cell array's elements; null: unpopulated
    mxArray_tag *container = nullptr;  // the cell this array was set into
    bool moduleMade = false;           // created through the interface (mxCreate*)
};

namespace {

// Several host threads may call modules at once: the scratch bookkeeping is shared under a
// lock (held across a fork, so that a child never inherits it taken), and each thread has a
// journal of its own, as each call runs on one thread.
std::mutex &scratchLock() {
    static std::mutex lock;
#if !defined(_WIN32)
    static const bool forkSafe = [] {
        // The forking thread takes the lock first, then parent and child each release their own
        // copy. The static initializer registers the three handlers just once.
        pthread_atfork([] { lock.lock(); }, [] { lock.unlock(); }, [] { lock.unlock(); });
        return true;
    }();
    (void)forkSafe;
#endif
    return lock;
}
std::set<void *> &scratchBlocks() {
    static std::set<void *> blocks;
    return blocks;
}
std::atomic<size_t> createdCount{0};

thread_local bool journalOpen = false;
std::vector<standin::Event> &journalEvents() {
    static thread_local std::vector<standin::Event> events;
    return events;
}
// Events outside an open journal are dropped, so what the host does between calls leaves no trace.
void record(const standin::Event &e) {
    if (journalOpen) journalEvents().push_back(e);
}

[[noreturn]] void refuse(const char *message) { throw standin::CallError{message}; }

// A request no real host would survive: the stand-in stops the program where it happens.
[[noreturn]] void misuse(const char *what) {
    std::fprintf(stderr, "stand-in host: %s\n", what);
    std::abort();
}

// Element count, or SIZE_MAX on overflow.
size_t product(const std::vector<size_t> &dims) {
    size_t n = 1;
    for (size_t d : dims) {
        // Tested by division before multiplying: with a 64-bit size_t, {2^33, 2^33} meets a limit
        // of 2^31 - 1 while n is 2^33, so SIZE_MAX comes back. The test for 0 avoids dividing by
        // zero.
        if (d != 0 && n > std::numeric_limits<size_t>::max() / d) return SIZE_MAX;
        n *= d;
    }
    return n;
}

mxArray *make(mxClassID cls, std::vector<size_t> dims, size_t stored, size_t maxBytes) {
    const bool isCell = cls == mxCELL_CLASS;
    const size_t es = isCell ? sizeof(mxArray *) : standin::elementSize(cls);
    // Dividing the limit avoids an overflow in stored * es: with 2^34 bytes, 2^31 doubles pass and
    // one more is refused. Failure comes back as null, which the mxCreate functions turn into a
    // CallError.
    if (stored == SIZE_MAX || (es != 0 && stored > maxBytes / es)) return nullptr;
    while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
    auto *a = new mxArray_tag;
    a->cls = cls;
    a->dims = dims;
    // Going through uint32_t keeps the low 32 bits: 2^32 + 5 is reported as 5.
    for (size_t d : dims) a->dims700.push_back(static_cast<int>(static_cast<uint32_t>(d)));
    a->storedElems = stored;
    // Distinct, non-null storage for every array; an array without elements gets a single
    // byte, so that reading an element of it is an overflow the address sanitizer sees.
    // A cell holds its elements in `cells`; its element storage is empty.
    a->data = stored == 0 || isCell ? std::calloc(1, 1) : std::calloc(stored, es == 0 ? 1 : es);
    if (!a->data) {
        delete a;
        return nullptr;
    }
    if (isCell) {
        a->cells.assign(stored, nullptr);
        // With no stored elements, bytes gives nothing and mxGetScalar 0 for a cell; its element
        // count still comes from dims.
        a->storedElems = 0;
    }
    return a;
}

void recordCreate(mxArray *a) {
    // mxSetCell_700 asks for this mark. Arrays the host makes with standin::create do not get it,
    // nor do they enter the journal or the count.
    a->moduleMade = true;
    ++createdCount;
    const size_t m = a->dims[0], n = mxGetN(a);
    record({standin::Event::Create, a, a->cls, static_cast<int>(m), static_cast<int>(n), 0, 0});
}

mxArray *cellArray(std::vector<size_t> dims) {
    mxArray *a = make(mxCELL_CLASS, dims, product(dims), size_t(1) << 34);
    if (!a) refuse("stand-in host: out of memory");
    recordCreate(a);
    return a;
}

// The index is linear and counts from 0. A null result means an unpopulated element, as a bad
// index has already stopped the program.
mxArray *cellAt(const mxArray *pa, int i) {
    if (!pa || pa->cls != mxCELL_CLASS) misuse("mxGetCell or mxSetCell on an array that is not a cell");
    if (i < 0 || static_cast<size_t>(i) >= pa->cells.size()) misuse("cell index out of range");
    return pa->cells[static_cast<size_t>(i)];
}

mxArray *createMatrix(int m, int n, mxClassID cls) {
    if (m < 0 || n < 0) refuse("stand-in host: negative dimension requested");
    // Two ints below 2^31 multiply to less than 2^62, which a 64-bit size_t holds, so this needs
    // no overflow test like the one in product.
    mxArray *a = make(cls, {static_cast<size_t>(m), static_cast<size_t>(n)},
                      static_cast<size_t>(m) * static_cast<size_t>(n), size_t(1) << 34);
    if (!a) refuse("stand-in host: out of memory");
    recordCreate(a);
    return a;
}

}  // namespace

namespace standin {

// A size of 0 marks a class without plain elements, which mxCreateNumericMatrix_700 refuses.
size_t elementSize(mxClassID cls) {
    switch (cls) {
        case mxDOUBLE_CLASS:
        case mxINT64_CLASS:
        case mxUINT64_CLASS:
            return 8;
        case mxSINGLE_CLASS:
        case mxINT32_CLASS:
        case mxUINT32_CLASS:
            return 4;
        case mxINT16_CLASS:
        case mxUINT16_CLASS:
        case mxCHAR_CLASS:
            return 2;
        case mxINT8_CLASS:
        case mxUINT8_CLASS:
        case mxLOGICAL_CLASS:
            return 1;
        default:
            return 0;
    }
}

// Missing dimensions become 1, so {5} is 5 x 1 and an empty list 1 x 1. Past maxBytes it returns
// null instead of throwing.
mxArray *create(mxClassID cls, const std::vector<size_t> &dims, size_t maxBytes) {
    std::vector<size_t> d = dims;
    while (d.size() < 2) d.push_back(1);
    return make(cls, d, product(d), maxBytes);
}

mxArray *createSparse(size_t m, size_t n, size_t nzmax) {
    // Only nzmax elements are allocated: a 1000 x 1000 array with nzmax 10 holds 10 doubles, yet
    // reports 1000000 elements.
    mxArray *a = make(mxDOUBLE_CLASS, {m, n}, nzmax, size_t(1) << 30);
    if (a) a->sparse = true;
    return a;
}

mxArray *createComplex(mxClassID cls, const std::vector<size_t> &dims) {
    mxArray *a = create(cls, dims);
    // Only the flag is set; no imaginary part is stored.
    if (a) a->complex = true;
    return a;
}

mxArray *createShell(mxClassID cls, const std::vector<size_t> &dims) {
    std::vector<size_t> d = dims;
    while (d.size() < 2) d.push_back(1);
    // The product of dims is not formed here, so they can claim a huge size without the memory
    // behind it; mxGetScalar gives 0 for such an array.
    return make(cls, d, 0, 0);
}

// Takes the elements down with a cell but leaves the slot of a containing cell untouched. Call it
// only on an array that is in no cell, or that slot keeps a dead pointer which is freed again
// later.
void destroy(mxArray *a) {
    if (!a) return;
    for (mxArray *e : a->cells) destroy(e);
    std::free(a->data);
    delete a;
}

void setCell(mxArray *cell, size_t k, mxArray *element) {
    if (!cell || cell->cls != mxCELL_CLASS || k >= cell->cells.size())
        misuse("setCell: not a cell, or index out of range");
    if (element && element->container) misuse("setCell: the element is in a cell already");
    // The host-side setter destroys the element it displaces, where mxSetCell_700 hands it back.
    // The container test above also stops an element from being set into its own slot again, which
    // would destroy it here and then store it.
    destroy(cell->cells[k]);
    cell->cells[k] = element;
    if (element) element->container = cell;
}

const mxArray *container(const mxArray *a) { return a->container; }

std::vector<unsigned char> bytes(const mxArray *a) {
    const auto *p = static_cast<const unsigned char *>(a->data);
    return std::vector<unsigned char>(p, p + a->storedElems * elementSize(a->cls));
}

std::vector<size_t> dims(const mxArray *a) { return a->dims; }

size_t liveScratch() {
    const std::lock_guard<std::mutex> hold(scratchLock());
    return scratchBlocks().size();
}
size_t arraysCreated() { return createdCount; }

void openJournal() {
    journalEvents().clear();
    journalOpen = true;
}

std::vector<Event> closeJournal() {
    journalOpen = false;
    std::vector<Event> events;
    events.swap(journalEvents());
    return events;
}

}  // namespace standin

extern "C" {

// The class is not checked: any array's storage comes back as double, so the caller must test the
// class first.
double *mxGetPr(const mxArray *pa) { return static_cast<double *>(pa->data); }
void *mxGetData(const mxArray *pa) { return pa->data; }
size_t mxGetM(const mxArray *pa) { return pa->dims[0]; }
size_t mxGetN(const mxArray *pa) {
    // Columns are the product of every dimension after the first.
    size_t n = 1;
    for (size_t k = 1; k < pa->dims.size(); ++k) n *= pa->dims[k];
    return n;
}
int mxGetNumberOfDimensions_700(const mxArray *pa) { return static_cast<int>(pa->dims.size()); }
const int *mxGetDimensions_700(const mxArray *pa) { return pa->dims700.data(); }
size_t mxGetNumberOfElements(const mxArray *pa) { return product(pa->dims); }
mxClassID mxGetClassID(const mxArray *pa) { return pa->cls; }
bool mxIsCell(const mxArray *pa) { return pa->cls == mxCELL_CLASS; }

mxArray *mxGetCell_700(const mxArray *pa, int i) { return cellAt(pa, i); }

// As in MATLAB, the element displaced is not destroyed: it is the module's again.  Only what
// the module created may be set, into a cell it created: anything else would change an input
// or let two arrays own one element.
void mxSetCell_700(mxArray *pa, int i, mxArray *value) {
    cellAt(pa, i);
    if (!pa->moduleMade) misuse("mxSetCell on a cell the module did not create");
    if (value && (!value->moduleMade || value->container))
        misuse("mxSetCell of an array the module did not create or that is in a cell already");
    mxArray *&slot = pa->cells[static_cast<size_t>(i)];
    // Without its container link the displaced element is an outermost array again, so the loader
    // destroys it after the call unless it is stored elsewhere.
    if (slot) slot->container = nullptr;
    slot = value;
    if (value) value->container = pa;
    standin::Event e{standin::Event::SetCell, pa, mxCELL_CLASS, 0, 0, static_cast<size_t>(i), 0};
    e.element = value;
    record(e);
}

mxArray *mxCreateCellMatrix_700(int m, int n) {
    if (m < 0 || n < 0) refuse("stand-in host: negative dimension requested");
    return cellArray({static_cast<size_t>(m), static_cast<size_t>(n)});
}

mxArray *mxCreateCellArray_700(int ndim, const int *dims) {
    std::vector<size_t> d;
    // An ndim of 1 with {4} gives 4 x 1, and an ndim of 0 gives 1 x 1.
    for (int k = 0; k < ndim; ++k) {
        if (dims[k] < 0) refuse("stand-in host: negative dimension requested");
        d.push_back(static_cast<size_t>(dims[k]));
    }
    while (d.size() < 2) d.push_back(1);
    return cellArray(d);
}

bool mxIsClass(const mxArray *pa, const char *name) {
    static const char *const names[] = {"unknown", "cell",   "struct", "logical", "char",
                                        "void",    "double", "single", "int8",    "uint8",
                                        "int16",   "uint16", "int32",  "uint32",  "int64",
                                        "uint64",  "function_handle"};
    // The class number indexes names, so the table must keep the order of mxClassID.
    const int c = pa->cls;
    return c >= 0 && c <= mxFUNCTION_CLASS && std::strcmp(names[c], name) == 0;
}

bool mxIsSparse(const mxArray *pa) { return pa->sparse; }
bool mxIsComplex(const mxArray *pa) { return pa->complex; }

double mxGetScalar(const mxArray *pa) {
    if (pa->storedElems == 0) return 0.0;  // as MATLAB does for an empty array
    const void *p = pa->data;
    switch (pa->cls) {
        case mxDOUBLE_CLASS: return *static_cast<const double *>(p);
        case mxSINGLE_CLASS: return *static_cast<const float *>(p);
        case mxINT8_CLASS: return *static_cast<const int8_t *>(p);
        case mxUINT8_CLASS: return *static_cast<const uint8_t *>(p);
        case mxLOGICAL_CLASS: return *static_cast<const uint8_t *>(p);
        case mxCHAR_CLASS: return *static_cast<const uint16_t *>(p);
        case mxINT16_CLASS: return *static_cast<const int16_t *>(p);
        case mxUINT16_CLASS: return *static_cast<const uint16_t *>(p);
        case mxINT32_CLASS: return *static_cast<const int32_t *>(p);
        case mxUINT32_CLASS: return *static_cast<const uint32_t *>(p);
        case mxINT64_CLASS: return static_cast<double>(*static_cast<const int64_t *>(p));
        case mxUINT64_CLASS: return static_cast<double>(*static_cast<const uint64_t *>(p));
        default: return 0.0;
    }
}

mxArray *mxCreateNumericMatrix_700(int m, int n, mxClassID classid, mxComplexity flag) {
    if (flag != mxREAL) refuse("stand-in host: only real arrays are supported");
    // Char and logical have an element size, so they pass this test too.
    if (standin::elementSize(classid) == 0) refuse("stand-in host: not a numeric class");
    return createMatrix(m, n, classid);
}

mxArray *mxCreateDoubleMatrix_700(int m, int n, mxComplexity flag) {
    return mxCreateNumericMatrix_700(m, n, mxDOUBLE_CLASS, flag);
}

void *mxCalloc(size_t n, size_t size) {
    if (size != 0 && n > (size_t(1) << 34) / size) refuse("stand-in host: out of memory");
    // A request for zero bytes still gets a block of its own, so there is a distinct pointer to
    // track and free. The memory starts zeroed.
    void *p = std::calloc(n == 0 ? 1 : n, size == 0 ? 1 : size);
    if (!p) refuse("stand-in host: out of memory");
    {
        const std::lock_guard<std::mutex> hold(scratchLock());
        scratchBlocks().insert(p);
    }
    // Recorded outside the lock, as the journal belongs to this thread.
    record({standin::Event::Calloc, p, mxUNKNOWN_CLASS, 0, 0, n, size});
    return p;
}

void mxFree(void *ptr) {
    if (!ptr) return;
    {
        const std::lock_guard<std::mutex> hold(scratchLock());
        // Erased before the memory is freed: after std::free another thread's mxCalloc could get
        // the same address, and erasing then would remove that thread's entry.
        if (scratchBlocks().erase(ptr) == 0) std::abort();  // not a block from mxCalloc
    }
    record({standin::Event::Free, ptr, mxUNKNOWN_CLASS, 0, 0, 0, 0});
    std::free(ptr);
}

}  // extern "C"
