// Fuzz target for the deformpool_batch entry point, against the deformpool entry point called
// once per map (both linked into the target; deformpool's is renamed deformpoolEntry).
//
// Input encoding (fields in order; host_fuzz.h gives readArray's, fuzz_common.h the values'):
//   nlhs byte, nrhs byte   as in host_fuzz.h (< 200: 3 and 9)
//   vals byte              >= 240: vals is an array (readArray) instead of a cell;
//                          otherwise byte % 7 maps, in a cell shaped by byte / 7 % 4
//                          (1 x n, n x 1, 2 x n/2 where n is even, 1 x 1 x n)
//   per map                a byte >= 240: unpopulated; otherwise readArray, the byte being
//                          its class byte
//   per parameter (six)    an even byte: one shared array (readArray); odd: a cell, of
//                          numel(vals) entries below 240 and byte % 5 from 240 up, each read
//                          as a map is
//   outN, outM             readArray each (any class and count)
// Inputs past nrhs are not read; fewer than 9 inputs leave the later ones out.
//
// Properties checked on every call:
//  - no crash, no sanitizer report; scratch released; a refused call stored no output,
//    created no array and changed no input, elements of cells included;
//  - the message is the first failing test's: the counts, then the form (vals a cell, each
//    parameter cell of numel(vals) entries, each size of 1 or numel(vals) elements), then map
//    by map deformpool's own message for that map, named after the element it concerns
//    ("val{k}: ", "NAME{k}: ", "outN(k): ") or unchanged for a shared input;
//  - an accepted call returns three cells of vals' shape, and element k of each has the class,
//    shape and bits of what deformpool returns for map k.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_fuzz.h"

extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
extern "C" void deformpoolEntry(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

namespace {

enum { kVals = 0, kOutN = 7, kOutM = 8 };

const char *const kNames[] = {"val", "cpWeights", "pcWeights", "cpMean",
                              "cpVar", "pcMean",   "pcVar"};

// Grids and tables larger than this are not worth the fuzzer's time.
constexpr int64_t kMaxGridElements = int64_t(1) << 18;

bool startsWith(const std::string &s, const char *p) { return s.compare(0, std::strlen(p), p) == 0; }

// A cell of `count` elements decoded from the stream (an unpopulated one for a byte of 240
// or more); false when an element could not be made.  Shells (elements too large to hold)
// are among them: the call must refuse them before reading any element.
bool readCell(fuzz::Reader &r, std::vector<size_t> dims, size_t count, fuzz::ArgList &args) {
    mxArray *c = standin::create(mxCELL_CLASS, dims);
    args.add(c);
    for (size_t k = 0; k < count && !r.empty(); ++k) {
        if (r.peek() >= 240) {
            r.u8();
            continue;
        }
        mxArray *e = fuzz::readArray(r, mxDOUBLE_CLASS, fuzz::Huge::ManyElements);
        if (!e) return false;
        standin::setCell(c, k, e);
    }
    return true;
}

bool isNumber(const mxArray *a) {
    const mxClassID c = mxGetClassID(a);
    return c == mxLOGICAL_CLASS || (c >= mxDOUBLE_CLASS && c <= mxUINT64_CLASS);
}

// Which input a deformpool message is about: 0 val (and the size limits that involve it, which
// take the map's name), 1..6 the parameters, 7 outN, 8 outM, 9 the grid (both sizes); -1 for
// none of them.
int subject(const std::string &m) {
    if (m == "Invalid input val" || startsWith(m, "val ") || startsWith(m, "Columns of val"))
        return 0;
    if (startsWith(m, "outM times outN")) return 9;
    static const char *const params[] = {"Invalid child->parent deformation weights",
                                         "Invalid parent->child deformation weights",
                                         "Invalid child->parent mean", "Invalid child->parent var",
                                         "Invalid parent->child mean", "Invalid parent->child var"};
    for (int k = 1; k <= 6; ++k)
        if (m == params[k - 1] || startsWith(m, (std::string(kNames[k]) + " must").c_str())) return k;
    if (startsWith(m, "outN ")) return kOutN;
    if (startsWith(m, "outM ")) return kOutM;
    return -1;
}

std::string named(const char *name, size_t k, bool cell, const std::string &m) {
    return std::string(name) + (cell ? "{" : "(") + std::to_string(k + 1) + (cell ? "}: " : "): ") + m;
}

// Map k's inputs for deformpool, made from the batch's: see the file comment.
struct MapCall {
    std::vector<const mxArray *> in;
    fuzz::ArgList made;
    bool sparseSize[2] = {};
};

void mapCall(const std::vector<const mxArray *> &in, size_t k, MapCall &c) {
    for (int j = kVals; j <= 6; ++j) {
        const mxArray *a = in[j];
        if (j == kVals || mxIsCell(a)) {
            a = mxGetCell_700(a, static_cast<int>(k));
            if (!a) {
                mxArray *empty = standin::create(mxDOUBLE_CLASS, {0, 0});
                c.made.add(empty);
                a = empty;
            }
        }
        c.in.push_back(a);
    }
    for (int s = 0; s < 2; ++s) {
        const mxArray *a = in[kOutN + s];
        if (mxGetNumberOfElements(a) != 1 && isNumber(a) && !mxIsComplex(a)) {
            // Element k as a scalar of its class; a sparse array holds too few elements to
            // read, and is refused before its value matters.
            mxArray *one = standin::create(mxGetClassID(a), {1, 1});
            c.made.add(one);
            c.sparseSize[s] = mxIsSparse(a);
            if (!c.sparseSize[s]) {
                const size_t es = standin::elementSize(mxGetClassID(a));
                std::memcpy(mxGetData(one), static_cast<const char *>(mxGetData(a)) + k * es, es);
            }
            a = one;
        }
        c.in.push_back(a);
    }
}

// The size a size input gives, as deformpool takes it; false when it gives none.
bool requestedSize(const mxArray *a, int64_t &n) {
    if (!isNumber(a) || mxGetNumberOfElements(a) == 0) return false;
    const double v = std::trunc(mxGetScalar(a));
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) return false;
    n = v < 0 ? 0 : static_cast<int64_t>(v);
    return true;
}

std::string fingerprint(const mxArray *a) {
    if (!a) return "null";
    std::string s = std::to_string(mxGetClassID(a)) + "[";
    for (size_t d : standin::dims(a)) s += std::to_string(d) + ",";
    const std::vector<unsigned char> b = standin::bytes(a);
    return s + "]" + std::string(b.begin(), b.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Reader r(data, size);
    const uint8_t bl = r.u8();
    const int nlhs = bl < 200 ? 3 : bl % 6;
    const uint8_t br = r.u8();
    const int nrhs = br < 200 ? 9 : br % 12;

    fuzz::ArgList args;
    size_t maps = 0;
    if (nrhs > 0) {
        const uint8_t vb = r.peek();
        if (vb >= 240) {
            r.u8();
            mxArray *a = fuzz::readArray(r, mxDOUBLE_CLASS);
            if (!a) return 0;
            args.add(a);
        } else {
            r.u8();
            maps = vb % 7;
            const size_t n = maps;
            std::vector<size_t> dims;
            switch (vb / 7 % 4) {
                case 0: dims = {1, n}; break;
                case 1: dims = {n, 1}; break;
                case 2: dims = n % 2 == 0 ? std::vector<size_t>{2, n / 2} : std::vector<size_t>{1, n}; break;
                default: dims = {1, 1, n}; break;
            }
            if (!readCell(r, dims, n, args)) return 0;
        }
    }
    for (int k = 1; k < nrhs; ++k) {
        if (k <= 6) {
            const uint8_t pb = r.u8();
            if (pb % 2 == 1) {
                const size_t n = pb < 240 ? maps : pb % 5;
                if (!readCell(r, {n, 1}, n, args)) return 0;
                continue;
            }
        }
        mxArray *a = fuzz::readArray(r, mxDOUBLE_CLASS, k <= 6 ? fuzz::Huge::ManyElements
                                                               : fuzz::Huge::Skip);
        if (!a) return 0;
        args.add(a);
    }
    const std::vector<const mxArray *> in = args.inputs();

    // The expected outcome: the message of the first failing test, or "" for an accepted
    // call, whose maps' deformpool results are kept.
    std::string expected;
    std::vector<std::vector<std::string>> want;
    if (nrhs != 9) {
        expected = "Wrong number of inputs";
    } else if (nlhs != 3) {
        expected = "Wrong number of outputs";
    } else if (!mxIsCell(in[kVals])) {
        expected = "vals must be a cell array";
    } else {
        for (int k = 1; k <= 6 && expected.empty(); ++k)
            if (mxIsCell(in[k]) && mxGetNumberOfElements(in[k]) != maps)
                expected = std::string(kNames[k]) + " must have numel(vals) entries where it is a cell array";
        for (int s = 0; s < 2 && expected.empty(); ++s) {
            const size_t n = mxGetNumberOfElements(in[kOutN + s]);
            if (n != 1 && n != maps)
                expected = std::string(s == 0 ? "outN" : "outM") +
                           " must have 1 or numel(vals) elements";
        }
    }
    for (size_t k = 0; expected.empty() && k < maps; ++k) {
        MapCall c;
        mapCall(in, k, c);
        int64_t outN = 0, outM = 0;
        if (requestedSize(c.in[kOutN], outN) && requestedSize(c.in[kOutM], outM)) {
            const int64_t N = static_cast<int64_t>(mxGetN(c.in[kVals]) > INT32_MAX ? INT32_MAX : mxGetN(c.in[kVals]));
            if (outN * outM > kMaxGridElements && outN * outM <= INT32_MAX) return 0;
            if (N * outM > kMaxGridElements && N * outM <= INT32_MAX && outN > 0 &&
                mxGetM(c.in[kVals]) > 0)
                return 0;
        }
        fuzz::Outcome one;
        fuzz::invoke(deformpoolEntry, 3, c.in, one);
        const int about = one.ok ? 99 : subject(one.error);
        if (about < 0) return 0;  // the stand-in's own refusal: nothing to compare
        // A size given per map in sparse storage is refused once its map reaches it.
        if (c.sparseSize[0] && about >= kOutN) {
            expected = "outN must be full, not sparse";
        } else if (c.sparseSize[1] && about >= kOutM) {
            expected = "outM must be full, not sparse";
        } else if (!one.ok) {
            const std::string &m = one.error;
            if (about == kVals) {
                expected = named("val", k, true, m);
            } else if (about <= 6) {
                expected = mxIsCell(in[about]) ? named(kNames[about], k, true, m) : m;
            } else if (about == 9) {
                // The map's own grid where one of its sizes is given per map.
                const bool own = mxGetNumberOfElements(in[kOutN]) != 1 ||
                                 mxGetNumberOfElements(in[kOutM]) != 1;
                expected = own ? named("val", k, true, m) : m;
            } else {
                // Of a size per map only the value test is the element's; the class tests
                // concern the whole array.
                const char *name = about == kOutN ? "outN" : "outM";
                const bool element = mxGetNumberOfElements(in[about]) != 1 &&
                                     startsWith(m, (std::string(name) + " must be a finite").c_str());
                expected = element ? named(name, k, false, m) : m;
            }
        } else {
            std::vector<std::string> outs;
            for (mxArray *a : one.outputs) outs.push_back(fingerprint(a));
            want.push_back(outs);
        }
    }

    const fuzz::Snapshot before = fuzz::snapshot(in);
    fuzz::Outcome o;
    fuzz::invoke(mexFunction, nlhs, in, o);
    fuzz::checkCommon(o, in, before, {});
    if (!expected.empty()) {
        if (o.error != expected)
            std::fprintf(stderr, "message \"%s\", expected \"%s\"\n", o.error.c_str(), expected.c_str());
        FUZZ_CHECK(!o.ok && o.error == expected, "not the first failing test's message");
        return 0;
    }
    if (!o.ok) std::fprintf(stderr, "refused: %s\n", o.error.c_str());
    FUZZ_CHECK(o.ok, "refused a call that every map's deformpool accepts");
    FUZZ_CHECK(o.outputs.size() == 3, "plhs has not three slots");
    for (int j = 0; j < 3; ++j) {
        const mxArray *cell = o.outputs[j];
        FUZZ_CHECK(cell && mxIsCell(cell), "an output is not a cell");
        FUZZ_CHECK(standin::dims(cell) == standin::dims(in[kVals]), "an output cell's shape is not vals'");
        for (size_t k = 0; k < maps; ++k)
            FUZZ_CHECK(fingerprint(mxGetCell_700(cell, static_cast<int>(k))) == want[k][j],
                       "an element differs from deformpool's result for its map");
    }
    return 0;
}
