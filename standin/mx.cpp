// Stand-in libmx: host arrays over column-major buffers, tracked scratch.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <set>

#include "standin.h"

struct mxArray_tag {
    mxClassID cls;
    std::vector<size_t> dims;
    std::vector<int> dims700;  // low 32 bits of each dimension, as the _700 interface gives
    bool sparse = false;
    bool complex = false;
    size_t storedElems = 0;
    void *data = nullptr;
};

namespace {

std::set<void *> &scratchBlocks() {
    static std::set<void *> blocks;
    return blocks;
}
size_t createdCount = 0;

bool journalOpen = false;
std::vector<standin::Event> &journalEvents() {
    static std::vector<standin::Event> events;
    return events;
}
void record(const standin::Event &e) {
    if (journalOpen) journalEvents().push_back(e);
}

[[noreturn]] void refuse(const char *message) { throw standin::CallError{message}; }

// Element count, or SIZE_MAX on overflow.
size_t product(const std::vector<size_t> &dims) {
    size_t n = 1;
    for (size_t d : dims) {
        if (d != 0 && n > std::numeric_limits<size_t>::max() / d) return SIZE_MAX;
        n *= d;
    }
    return n;
}

mxArray *make(mxClassID cls, std::vector<size_t> dims, size_t stored, size_t maxBytes) {
    const size_t es = standin::elementSize(cls);
    if (stored == SIZE_MAX || (es != 0 && stored > maxBytes / es)) return nullptr;
    while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
    auto *a = new mxArray_tag;
    a->cls = cls;
    a->dims = dims;
    for (size_t d : dims) a->dims700.push_back(static_cast<int>(static_cast<uint32_t>(d)));
    a->storedElems = stored;
    // Distinct, non-null storage for every array; an array without elements gets a single
    // byte, so that reading an element of it is an overflow the address sanitizer sees.
    a->data = stored == 0 ? std::calloc(1, 1) : std::calloc(stored, es == 0 ? 1 : es);
    if (!a->data) {
        delete a;
        return nullptr;
    }
    return a;
}

mxArray *createMatrix(int m, int n, mxClassID cls) {
    if (m < 0 || n < 0) refuse("stand-in host: negative dimension requested");
    mxArray *a = make(cls, {static_cast<size_t>(m), static_cast<size_t>(n)},
                      static_cast<size_t>(m) * static_cast<size_t>(n), size_t(1) << 34);
    if (!a) refuse("stand-in host: out of memory");
    ++createdCount;
    record({standin::Event::Create, a, cls, m, n, 0, 0});
    return a;
}

}  // namespace

namespace standin {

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

mxArray *create(mxClassID cls, const std::vector<size_t> &dims, size_t maxBytes) {
    std::vector<size_t> d = dims;
    while (d.size() < 2) d.push_back(1);
    return make(cls, d, product(d), maxBytes);
}

mxArray *createSparse(size_t m, size_t n, size_t nzmax) {
    mxArray *a = make(mxDOUBLE_CLASS, {m, n}, nzmax, size_t(1) << 30);
    if (a) a->sparse = true;
    return a;
}

mxArray *createComplex(mxClassID cls, const std::vector<size_t> &dims) {
    mxArray *a = create(cls, dims);
    if (a) a->complex = true;
    return a;
}

mxArray *createShell(mxClassID cls, const std::vector<size_t> &dims) {
    std::vector<size_t> d = dims;
    while (d.size() < 2) d.push_back(1);
    return make(cls, d, 0, 0);
}

void destroy(mxArray *a) {
    if (!a) return;
    std::free(a->data);
    delete a;
}

std::vector<unsigned char> bytes(const mxArray *a) {
    const auto *p = static_cast<const unsigned char *>(a->data);
    return std::vector<unsigned char>(p, p + a->storedElems * elementSize(a->cls));
}

std::vector<size_t> dims(const mxArray *a) { return a->dims; }

size_t liveScratch() { return scratchBlocks().size(); }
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

bool mxIsClass(const mxArray *pa, const char *name) {
    static const char *const names[] = {"unknown", "cell",   "struct", "logical", "char",
                                        "void",    "double", "single", "int8",    "uint8",
                                        "int16",   "uint16", "int32",  "uint32",  "int64",
                                        "uint64",  "function_handle"};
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
    if (standin::elementSize(classid) == 0) refuse("stand-in host: not a numeric class");
    return createMatrix(m, n, classid);
}

mxArray *mxCreateDoubleMatrix_700(int m, int n, mxComplexity flag) {
    return mxCreateNumericMatrix_700(m, n, mxDOUBLE_CLASS, flag);
}

void *mxCalloc(size_t n, size_t size) {
    if (size != 0 && n > (size_t(1) << 34) / size) refuse("stand-in host: out of memory");
    void *p = std::calloc(n == 0 ? 1 : n, size == 0 ? 1 : size);
    if (!p) refuse("stand-in host: out of memory");
    scratchBlocks().insert(p);
    record({standin::Event::Calloc, p, mxUNKNOWN_CLASS, 0, 0, n, size});
    return p;
}

void mxFree(void *ptr) {
    if (!ptr) return;
    if (scratchBlocks().erase(ptr) == 0) std::abort();  // not a block from mxCalloc
    record({standin::Event::Free, ptr, mxUNKNOWN_CLASS, 0, 0, 0, 0});
    std::free(ptr);
}

}  // extern "C"
