// deformpool_batch.mexa64 through the stand-in host, against deformpool.mexa64 called once per
// map: accepted calls give, element for element, deformpool's classes, shapes and bits;
// refused calls give the first failing test's message, named after the element it concerns,
// and create, hold and change nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "standin/loader.h"
#include "tests/memory_refusal.h"
#include "tests/reference/pool_inputs.h"
#include "tests/thread_test_util.h"


namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Converts the doubles in v to the element type T of the array. The array must hold at least
// v.size() elements, since nothing checks it; a shorter v leaves the remaining elements at the
// zeros they were created with, and an empty v leaves the whole array zero.
template <typename T>
void fill(mxArray *a, const std::vector<double> &v) {
    for (size_t i = 0; i < v.size(); ++i) static_cast<T *>(mxGetData(a))[i] = static_cast<T>(v[i]);
}

// Logical elements are stored as bytes and char elements as 16-bit units, so the cases choose the
// C++ type by storage, not by meaning. A class without a case, such as a struct, keeps its initial
// contents, and an empty v is the short way to ask for an all-zero array of the given shape.
mxArray *ofClass(mxClassID cls, std::vector<size_t> dims, const std::vector<double> &v) {
    mxArray *a = standin::create(cls, dims);
    switch (cls) {
        case mxDOUBLE_CLASS: fill<double>(a, v); break;
        case mxSINGLE_CLASS: fill<float>(a, v); break;
        case mxINT32_CLASS: fill<int32_t>(a, v); break;
        case mxUINT8_CLASS:
        case mxLOGICAL_CLASS: fill<uint8_t>(a, v); break;
        case mxCHAR_CLASS: fill<uint16_t>(a, v); break;
        default: break;
    }
    return a;
}
mxArray *dbl(std::vector<size_t> dims, const std::vector<double> &v) {
    return ofClass(mxDOUBLE_CLASS, std::move(dims), v);
}
mxArray *row(const std::vector<double> &v) { return dbl({1, v.size()}, v); }
mxArray *scalar(double v) { return dbl({1, 1}, {v}); }
mxArray *complexOf(mxClassID cls, std::vector<size_t> dims) {
    return standin::createComplex(cls, dims);
}

mxArray *map(size_t M, size_t N, uint32_t seed) {
    return dbl({M, N}, poolinputs::scoreMap(int32_t(M), int32_t(N), seed));
}

// A cell of the given shape holding `elements` in linear order (null: unpopulated).
mxArray *cellOf(std::vector<size_t> dims, const std::vector<mxArray *> &elements) {
    // The new cell takes ownership of the elements, so a caller must not destroy them as well. The
    // list must name one entry for each position, nulls included: a 2x3 cell takes six, running
    // down the columns first.
    mxArray *c = standin::create(mxCELL_CLASS, dims);
    EXPECT_EQ(mxGetNumberOfElements(c), elements.size());
    for (size_t k = 0; k < elements.size(); ++k) standin::setCell(c, k, elements[k]);
    return c;
}

// The values are the positions of the inputs in the call and index Batch::in directly. Loops run
// from kCpWeights to kPcVar to cover the six parameters, so those must stay contiguous, with vals
// before them and the two sizes after.
enum Input { kVals, kCpWeights, kPcWeights, kCpMean, kCpVar, kPcMean, kPcVar, kOutN, kOutM };

// deformpool's baseline parameters, one set per input.
std::vector<double> parameter(int k, double shift = 0) {
    // The table is indexed by Input, so the empty first entry stands for kVals, which has no
    // parameter set; k may go up to kPcVar. The shift is added to every value: parameter(kCpMean,
    // 0.01) gives {0.51, -0.49}.
    static const std::vector<double> base[] = {{},
                                               {0.2, 0.1, 0.3, -0.05},
                                               {0.1, -0.02, 0.05, 0.03},
                                               {0.5, -0.5},
                                               {1.5, 2},
                                               {0.25, 1},
                                               {1, 0.8}};
    std::vector<double> v = base[k];
    for (double &d : v) d += shift;
    return v;
}

// The nine inputs of a call, owned; the number of outputs asked for.
struct Batch {
    // The batch owns these arrays and destroys them with itself. Copying is deleted because two
    // batches holding the same pointers would destroy them twice.
    std::vector<mxArray *> in;
    // Accepted calls ask for three outputs; some refused cases lower this to provoke the output
    // count message.
    int nlhs = 3;
    Batch() = default;
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;
    ~Batch() {
        for (mxArray *a : in) standin::destroy(a);
    }
    // Replaces an input that already exists: k must be below in.size(), and the old array is
    // destroyed first, so a pointer to it held elsewhere becomes invalid.
    void set(int k, mxArray *a) {
        standin::destroy(in[k]);
        in[k] = a;
    }
    // Element k of input `input` (a cell).
    void setElement(int input, size_t k, mxArray *a) { standin::setCell(in[input], k, a); }
    // Counts the elements of vals, whatever their state: unpopulated elements count as maps too.
    // It is meaningful only while vals is a cell, since for a plain matrix it would count numbers.
    size_t maps() const { return mxGetNumberOfElements(in[kVals]); }
};

// Three maps of distinct shapes, every parameter shared, one grid size for all.
void baseline(Batch &b) {
    // Assigns the whole input list without destroying what was there, so it must be given an empty
    // Batch. The maps are 3x4, 2x2 and 1x1, all sent to a grid of 2 rows (outM) by 5 columns
    // (outN).
    b.in = {cellOf({1, 3}, {map(3, 4, 1), map(2, 2, 2), scalar(2.5)})};
    for (int k = kCpWeights; k <= kPcVar; ++k) b.in.push_back(row(parameter(k)));
    b.in.push_back(scalar(5));
    b.in.push_back(scalar(2));
}

// Parameter input k as a cell with one set per map, each a little different.
mxArray *perMapParameter(int k, size_t maps) {
    // Set j is the baseline shifted by 0.01 * j, so for kCpMean the maps get {0.5, -0.5}, {0.51,
    // -0.49}, {0.52, -0.48} and so on. As the sets differ, a result computed with another map's
    // set can show up in the comparison. The cell is 1 x maps whatever the shape of vals.
    std::vector<mxArray *> e;
    for (size_t j = 0; j < maps; ++j) e.push_back(row(parameter(k, 0.01 * double(j))));
    return cellOf({1, maps}, e);
}

// An array's class, shape, storage flags and bytes, and a cell's elements, for before/after
// comparisons.
std::string fingerprint(const mxArray *a) {
    // An unpopulated cell element gets its own text, so it cannot be mistaken for an empty array,
    // which would print a class and dimensions.
    if (!a) return "null;";
    std::string s = std::to_string(mxGetClassID(a)) + (mxIsSparse(a) ? "s" : "") +
                    (mxIsComplex(a) ? "c" : "") + "[";
    for (size_t d : standin::dims(a)) s += std::to_string(d) + ",";
    s += "]";
    const std::vector<unsigned char> b = standin::bytes(a);
    // The raw bytes are appended, zeros included, so two fingerprints agree only when the values
    // agree bit for bit: 0 and -0 differ, while two NaNs with the same bits are equal.
    s.append(b.begin(), b.end());
    // A shell cell (vals too large to hold) has no elements to read.
    if (mxIsCell(a) && mxGetNumberOfElements(a) <= (size_t(1) << 20)) {
        s += "{";
        for (size_t k = 0; k < mxGetNumberOfElements(a); ++k)
            s += fingerprint(mxGetCell_700(a, static_cast<int>(k)));
        s += "}";
    }
    return s + ";";
}

// A call through the loader, which must change no input (elements of cells included) and
// leave no scratch.
struct Ran {
    // Holds the result together with ownership of its outputs, which are destroyed when it goes
    // out of scope. Use a fresh one for each run, as assigning a new result does not destroy the
    // outputs of the previous one.
    standin::CallResult r;
    ~Ran() { standin::destroyOutputs(r); }
};

void run(const Batch &b, Ran &ran, const char *module = "deformpool_batch") {
    // The fingerprints must be taken before the call and compared whether it succeeds or is
    // refused. They cover cell elements recursively, so a write into a map inside vals is noticed
    // as well as one into a shared parameter.
    std::vector<std::string> before;
    for (const mxArray *a : b.in) before.push_back(fingerprint(a));
    ran.r = standin::call(module, b.nlhs, std::vector<const mxArray *>(b.in.begin(), b.in.end()));
    for (size_t k = 0; k < b.in.size(); ++k)
        EXPECT_EQ(fingerprint(b.in[k]), before[k]) << "input " << k + 1 << " changed";
    EXPECT_EQ(ran.r.scratchLeft, 0u);
}

// deformpool's inputs for map k of the batch: elements of cell inputs (an unpopulated one
// as a 0x0 double), shared inputs as they are, element k of a per-map size as a scalar of
// its class.
struct MapInputs {
    // This list only borrows: it mixes arrays of the batch with arrays made here. Only the latter
    // go into made and are destroyed with this object, so the batch must outlive it.
    std::vector<const mxArray *> in;
    std::vector<mxArray *> made;
    MapInputs() = default;
    MapInputs(const MapInputs &) = delete;
    ~MapInputs() {
        for (mxArray *a : made) standin::destroy(a);
    }
    // Takes ownership of an array and hands it back, so that it can be placed in the input list in
    // the same statement.
    const mxArray *keep(mxArray *a) {
        made.push_back(a);
        return a;
    }
};

void mapInputs(const Batch &b, size_t k, MapInputs &m) {
    for (int j = kVals; j <= kPcVar; ++j) {
        const mxArray *a = b.in[j];
        // vals is indexed unconditionally, as an accepted call has a cell there. A parameter is
        // indexed only when it is a cell; otherwise the same array serves for every k.
        if (j == kVals || mxIsCell(a)) {
            a = mxGetCell_700(a, static_cast<int>(k));
            if (!a) a = m.keep(dbl({0, 0}, {}));
        }
        m.in.push_back(a);
    }
    for (int j = kOutN; j <= kOutM; ++j) {
        const mxArray *a = b.in[j];
        // A single element is shared by all maps and passed on as it is. Otherwise element k is
        // copied as raw bytes into a scalar of the same class, so that deformpool does its own
        // conversion: for int32 sizes {5, 1, 7} and k = 2, the 4 bytes at offset 8 are copied,
        // giving 7.
        if (mxGetNumberOfElements(a) != 1) {
            mxArray *s = standin::create(mxGetClassID(a), {1, 1});
            const size_t es = standin::elementSize(mxGetClassID(a));
            std::memcpy(mxGetData(s), static_cast<const char *>(mxGetData(a)) + k * es, es);
            a = m.keep(s);
        }
        m.in.push_back(a);
    }
}

// An accepted call: three cells of vals' shape whose element k is what deformpool returns for
// map k, and nothing created that is not in them.
void expectLoop(const Batch &b, const Ran &ran) {
    const standin::CallResult &r = ran.r;
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.outputs.size(), 3u);
    EXPECT_EQ(r.arraysDropped, 0u);
    const size_t maps = b.maps();
    // Three cells plus three arrays per map: 12 for the three baseline maps. Together with the
    // zero dropped arrays above, this shows that no temporary array was created on the way.
    EXPECT_EQ(r.arraysCreated, 3 + 3 * maps);
    for (int j = 0; j < 3; ++j) {
        ASSERT_TRUE(r.outputs[j] && mxIsCell(r.outputs[j])) << "output " << j + 1;
        EXPECT_EQ(standin::dims(r.outputs[j]), standin::dims(b.in[kVals])) << "output " << j + 1;
    }
    for (size_t k = 0; k < maps; ++k) {
        SCOPED_TRACE("map " + std::to_string(k + 1));
        MapInputs m;
        mapInputs(b, k, m);
        // The reference call runs while the caller's thread setting is still in force, so both
        // modules are compared under the same setting. The expected values come from deformpool
        // itself; none are written down in this test.
        standin::CallResult one = standin::call("deformpool", 3, m.in);
        ASSERT_TRUE(one.ok) << one.error;
        for (int j = 0; j < 3; ++j) {
            const mxArray *got = mxGetCell_700(r.outputs[j], static_cast<int>(k));
            ASSERT_NE(got, nullptr) << "output " << j + 1;
            // Comparing fingerprints covers class, dimensions, sparse and complex flags and every
            // bit of the data at once, with no numeric tolerance.
            EXPECT_EQ(fingerprint(got), fingerprint(one.outputs[j])) << "output " << j + 1;
        }
        standin::destroyOutputs(one);
    }
}

// One accepted case. make receives an empty Batch and must fill all nine inputs, which the cases
// do by calling baseline first and then replacing what they vary.
struct Accepted {
    const char *name;
    std::function<void(Batch &)> make;
};

// The position in this table becomes the number at the front of the test name, so inserting a case
// in the middle renames those after it.
const Accepted kAccepted[] = {
    {"three maps, everything shared", baseline},
    {"every parameter per map",
     [](Batch &b) {
         baseline(b);
         for (int k = kCpWeights; k <= kPcVar; ++k) b.set(k, perMapParameter(k, 3));
     }},
    {"some parameters per map, sizes per map in int32 and single",
     [](Batch &b) {
         baseline(b);
         b.set(kPcWeights, perMapParameter(kPcWeights, 3));
         b.set(kCpVar, perMapParameter(kCpVar, 3));
         // The sizes are 3x1 and 1x3 while vals is 1x3: only the number of elements has to match,
         // not the orientation. The single value 2.75 also checks that a fraction is converted as
         // deformpool converts it.
         b.set(kOutN, ofClass(mxINT32_CLASS, {3, 1}, {5, 1, 7}));
         b.set(kOutM, ofClass(mxSINGLE_CLASS, {1, 3}, {2.75, 4, 3}));
     }},
    {"per-map sizes truncated, negative and zero",
     [](Batch &b) {
         baseline(b);
         b.set(kOutN, row({4.9, -3, 0}));
         b.set(kOutM, ofClass(mxLOGICAL_CLASS, {1, 3}, {1, 1, 0}));
     }},
    {"empty maps, unpopulated and 0xN among them",
     [](Batch &b) {
         baseline(b);
         // Column-major order puts the null at row 2 of column 1. Maps with no elements sit
         // between ordinary ones, so an index that skipped them would pair later maps with the
         // wrong outputs.
         b.set(kVals, cellOf({2, 3}, {dbl({0, 0}, {}), nullptr, dbl({0, 5}, {}),
                                     dbl({4, 0}, {}), map(3, 3, 5), scalar(-1)}));
         b.set(kOutN, scalar(3));
     }},
    {"a map large enough for threads among small ones, grids with and without scratch",
     [](Batch &b) {
         baseline(b);
         // Scratch is needed where outN is smaller than the map's column count. Maps 1 and 2 have
         // 4 and 467 columns and get grids just as wide, so they need none; maps 3 and 4 have 31
         // and 120 columns but grids of 7 and 119, so they do.
         b.set(kVals, cellOf({4, 1}, {map(5, 4, 7), map(481, 467, 8), map(9, 31, 9),
                                     map(160, 120, 10)}));
         b.set(kOutN, row({4, 467, 7, 119}));
         b.set(kOutM, row({5, 479, 9, 160}));
     }},
    {"a pyramid of small maps, per-map sizes and weights",
     [](Batch &b) {
         baseline(b);
         std::vector<mxArray *> maps;
         std::vector<double> outN, outM;
         // The maps grow from 5x4 at level 0 to 143x119 at level 23, and each grid has the size of
         // its own map. With 24 maps there is more than one per thread even at the highest thread
         // count listed in the test.
         for (uint32_t level = 0; level < 24; ++level) {
             const size_t M = 5 + 6 * level, N = 4 + 5 * level;
             maps.push_back(map(M, N, 100 + level));
             outN.push_back(double(N));
             outM.push_back(double(M));
         }
         b.set(kVals, cellOf({1, maps.size()}, maps));
         b.set(kOutN, row(outN));
         b.set(kOutM, row(outM));
         b.set(kCpWeights, perMapParameter(kCpWeights, maps.size()));
     }},
    {"vals of three dimensions",
     [](Batch &b) {
         baseline(b);
         // The outputs must keep all three dimensions, 2x1x3, while the cpMean cell is 1x6: it is
         // matched to the maps by linear index, not by shape.
         b.set(kVals, cellOf({2, 1, 3}, {map(3, 4, 11), nullptr, map(1, 6, 12), map(6, 1, 13),
                                        map(2, 2, 14), map(7, 5, 15)}));
         b.set(kCpMean, perMapParameter(kCpMean, 6));
     }},
    {"one map, one-element cells and sizes",
     [](Batch &b) {
         baseline(b);
         // With one map, a one-element size fits both the shared and the per-map reading, and the
         // parameter cell of one entry has to be accepted beside it.
         b.set(kVals, cellOf({1, 1}, {map(4, 6, 16)}));
         b.set(kPcMean, perMapParameter(kPcMean, 1));
         b.set(kOutN, ofClass(mxINT32_CLASS, {1, 1}, {3}));
     }},
    {"parameters of other shapes", [](Batch &b) {
         baseline(b);
         // The same four weights come as 2x2, 1x2x2 and 4x1, and the shared cpVar as a column
         // instead of a row, since the number of elements counts and not their arrangement.
         b.set(kCpWeights, cellOf({3, 1}, {dbl({2, 2}, parameter(kCpWeights)),
                                          dbl({1, 2, 2}, parameter(kCpWeights)),
                                          dbl({4, 1}, parameter(kCpWeights))}));
         b.set(kCpVar, dbl({2, 1}, parameter(kCpVar)));
     }},
};

// GoogleTest finds this overload by the argument's namespace and prints the case name instead of
// the raw bytes of the struct, so it must stay in the namespace of Accepted.
void PrintTo(const Accepted &c, std::ostream *os) { *os << c.name; }

// GoogleTest allows only letters, digits and underscores in parameter names, so everything else
// becomes an underscore: "one map, one" turns into "one_map__one". The cast matters because
// isalnum is undefined for negative char values. Two names may collapse to the same text; the
// index put in front keeps them distinct.
std::string caseName(const char *name) {
    std::string s;
    for (const char *p = name; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

class AcceptedBatch : public testing::TestWithParam<Accepted> {};

// At every thread count: the maps and their lines are shared differently, the bits are not.
TEST_P(AcceptedBatch, EqualsTheLoopOfDeformpoolCalls) {
    // One batch serves all thread settings, which is sound because run checks after every call
    // that the inputs kept their bytes.
    Batch b;
    GetParam().make(b);
    for (const char *threads : {"1", "2", "3", "7", ""}) {
        SCOPED_TRACE(std::string("DEFORMPOOL_NUM_THREADS=") + threads);
        // The setting lasts until the end of the iteration, so it covers the batch call and the
        // deformpool calls made by expectLoop.
        const ThreadSetting setting(threads);
        Ran ran;
        run(b, ran);
        expectLoop(b, ran);
    }
}

INSTANTIATE_TEST_SUITE_P(DeformpoolBatch, AcceptedBatch, testing::ValuesIn(kAccepted),
                         [](const testing::TestParamInfo<Accepted> &i) {
                             return std::to_string(i.index) + "_" + caseName(i.param.name);
                         });

// An empty vals gives three empty cells of its shape, and no map is tested.
TEST(DeformpoolBatch, EmptyValsGivesEmptyCells) {
    const std::vector<std::vector<size_t>> shapes = {{0, 0}, {0, 3}, {2, 0, 4}};
    for (const std::vector<size_t> &shape : shapes) {
        // The label is 0, 3 or 4, which is enough to tell the three shapes apart.
        SCOPED_TRACE(shape.size() == 2 ? shape[1] : 4);
        Batch b;
        baseline(b);
        b.set(kVals, standin::create(mxCELL_CLASS, shape));
        // An empty cell has exactly numel(vals) = 0 entries and the 1x0 outM below has 0 elements,
        // so both count as valid per-map inputs here. The same empty cell is refused when there
        // are three maps.
        b.set(kCpWeights, standin::create(mxCELL_CLASS, {0, 1}));
        b.set(kOutM, dbl({1, 0}, {}));
        Ran ran;
        run(b, ran);
        ASSERT_TRUE(ran.r.ok) << ran.r.error;
        EXPECT_EQ(ran.r.arraysCreated, 3u);
        // The three cell creations are the only events allowed: no table or scratch block and no
        // SetCell, since there is no element to set.
        EXPECT_EQ(ran.r.journal.size(), 3u) << "scratch taken for no map";
        for (int j = 0; j < 3; ++j) {
            EXPECT_TRUE(mxIsCell(ran.r.outputs[j]));
            EXPECT_EQ(standin::dims(ran.r.outputs[j]), standin::dims(b.in[kVals]));
        }
    }
}

// What the call asks of the host, in order: the three cells; the map table; for each map its
// score, rowIdx and colIdx (deformpool's order), set into their cells, then colBest and
// colArg only where the transform needs them (a grid narrower than the map); then every
// block released.
TEST(DeformpoolBatch, CreatesAndReleasesInItsFixedOrder) {
    Batch b;
    baseline(b);
    // Map 1 (3x4 on 2x5) keeps its table in the outputs; map 2 (2x2 on 2x1) needs scratch;
    // map 3 has no output element.
    b.set(kOutN, row({5, 1, 0}));
    Ran ran;
    run(b, ran);
    const standin::CallResult &r = ran.r;
    ASSERT_TRUE(r.ok) << r.error;
    using E = standin::Event;
    std::vector<E> j = r.journal;
    // The maps' table and the outputs' records, each map's outputs and scratch, the
    // scratch's release, then the cells, which take the outputs once they are written.
    ASSERT_EQ(j.size(), 2u + 3 * 3 + 2 + 3 + 3 + 3 * 3 + 1);
    // The expected length above comes to 29 events, and asserting it first keeps every j[at] below
    // within bounds. From here at walks the journal once, so each block must advance it by exactly
    // the events it checks.
    size_t at = 0;
    // The two bookkeeping blocks, in order of allocation. They are released at different times:
    // the first along with the scratch, the second only after the last SetCell.
    std::vector<const void *> books;
    for (int c = 0; c < 2; ++c, ++at) {
        EXPECT_EQ(j[at].kind, E::Calloc);
        books.push_back(j[at].ptr);
    }
    const int outN[] = {5, 1, 0};
    std::vector<const void *> scratch;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k + 1);
        const mxClassID classes[] = {mxDOUBLE_CLASS, mxINT32_CLASS, mxINT32_CLASS};
        // Maps creation order to output position: the second array created ends up in the third
        // output and the third in the second. The pointer comparison below shows that the created
        // array itself is in the cell, not a copy.
        const int cellOfCreation[] = {0, 2, 1};
        for (int c = 0; c < 3; ++c, ++at) {
            EXPECT_EQ(j[at].kind, E::Create);
            EXPECT_EQ(j[at].cls, classes[c]);
            EXPECT_EQ(j[at].m, 2);
            EXPECT_EQ(j[at].n, outN[k]);
            EXPECT_EQ(j[at].ptr, mxGetCell_700(r.outputs[cellOfCreation[c]], k));
        }
        if (k == 1) {
            // Two tables of N * outM = 4 entries each are requested for map 2 only, the double one
            // before the int32 one. They come right after that map's outputs and before those of
            // map 3.
            for (size_t size : {sizeof(double), sizeof(int32_t)}) {
                EXPECT_EQ(j[at].kind, E::Calloc);
                EXPECT_EQ(j[at].count, 2u * 2u);  // N * outM
                EXPECT_EQ(j[at].size, size);
                scratch.push_back(j[at++].ptr);
            }
        }
    }
    // The scratch goes back in the order it was taken, followed by the first bookkeeping block,
    // all before the output cells are created.
    for (const void *p : {scratch[0], scratch[1], books[0]}) {
        EXPECT_EQ(j[at].kind, E::Free);
        EXPECT_EQ(j[at++].ptr, p);
    }
    for (int c = 0; c < 3; ++c, ++at) {
        EXPECT_EQ(j[at].kind, E::Create);
        EXPECT_EQ(j[at].cls, mxCELL_CLASS);
        EXPECT_EQ(j[at].ptr, r.outputs[c]);
        EXPECT_EQ(j[at].m, 1);
        EXPECT_EQ(j[at].n, 3);
    }
    for (int k = 0; k < 3; ++k) {
        // The cells are filled map by map, all three outputs of one map before the next. For a
        // SetCell event, count holds the linear index in the cell, not an element count.
        for (int c = 0; c < 3; ++c, ++at) {
            EXPECT_EQ(j[at].kind, E::SetCell);
            EXPECT_EQ(j[at].ptr, r.outputs[c]);
            EXPECT_EQ(j[at].count, size_t(k));
            EXPECT_EQ(j[at].element, mxGetCell_700(r.outputs[c], k));
        }
    }
    EXPECT_EQ(j[at].kind, E::Free);
    EXPECT_EQ(j[at++].ptr, books[1]);
}

// One refused case. edit starts from a filled baseline, unlike Accepted::make, and message is the
// complete error text, compared for equality.
struct Refused {
    const char *name;
    std::function<void(Batch &)> edit;
    const char *message;
};

// The cases follow the order in which the module tests a call: counts, form of the inputs, then
// map by map, then the thread setting, then memory. Cases with two faults fix which of them is
// reported, so reordering the module's tests breaks them.
const Refused kRefused[] = {
    // Counts, as deformpool refuses them.
    {"8 inputs", [](Batch &b) { b.set(kOutM, nullptr); b.in.pop_back(); }, "Wrong number of inputs"},
    {"10 inputs, 1 output", [](Batch &b) { b.in.push_back(scalar(1)); b.nlhs = 1; },
     "Wrong number of inputs"},
    {"2 outputs and vals not a cell",
     [](Batch &b) {
         // Both the output count and vals are wrong; the count has to be reported, as it is tested
         // before any input is looked at.
         b.nlhs = 2;
         b.set(kVals, map(3, 4, 1));
     },
     "Wrong number of outputs"},
    // The call's form.
    {"vals a double map", [](Batch &b) { b.set(kVals, map(3, 4, 1)); }, "vals must be a cell array"},
    {"vals a struct", [](Batch &b) { b.set(kVals, standin::create(mxSTRUCT_CLASS, {1, 3})); },
     "vals must be a cell array"},
    {"vals not a cell and a cpWeights cell of 2",
     [](Batch &b) {
         b.set(kVals, map(3, 4, 1));
         b.set(kCpWeights, perMapParameter(kCpWeights, 2));
     },
     "vals must be a cell array"},
    {"vals of 2^31 elements",
     [](Batch &b) { b.set(kVals, standin::createShell(mxCELL_CLASS, {65536, 32768})); },
     "vals must have at most 2^31-1 elements and no dimension above that"},
    {"vals of 2^32+1 rows, 1 in the low 32 bits",
     [](Batch &b) { b.set(kVals, standin::createShell(mxCELL_CLASS, {(size_t(1) << 32) + 1, 1})); },
     "vals must have at most 2^31-1 elements and no dimension above that"},
    {"cpWeights cell of 2", [](Batch &b) { b.set(kCpWeights, perMapParameter(kCpWeights, 2)); },
     "cpWeights must have numel(vals) entries where it is a cell array"},
    {"pcWeights cell of 4", [](Batch &b) { b.set(kPcWeights, perMapParameter(kPcWeights, 4)); },
     "pcWeights must have numel(vals) entries where it is a cell array"},
    {"cpMean empty cell", [](Batch &b) { b.set(kCpMean, standin::create(mxCELL_CLASS, {0, 0})); },
     "cpMean must have numel(vals) entries where it is a cell array"},
    {"cpVar cell of 1", [](Batch &b) { b.set(kCpVar, perMapParameter(kCpVar, 1)); },
     "cpVar must have numel(vals) entries where it is a cell array"},
    {"pcMean cell of 2", [](Batch &b) { b.set(kPcMean, perMapParameter(kPcMean, 2)); },
     "pcMean must have numel(vals) entries where it is a cell array"},
    {"pcVar cell of 6 and cpMean cell of 2",
     [](Batch &b) {
         // Two cells have the wrong length, and the one earlier in the argument list is named.
         b.set(kCpMean, perMapParameter(kCpMean, 2));
         b.set(kPcVar, perMapParameter(kPcVar, 6));
     },
     "cpMean must have numel(vals) entries where it is a cell array"},
    {"outN of 2 elements for 3 maps", [](Batch &b) { b.set(kOutN, row({5, 5})); },
     "outN must have 1 or numel(vals) elements"},
    {"empty outN", [](Batch &b) { b.set(kOutN, dbl({0, 0}, {})); },
     "outN must have 1 or numel(vals) elements"},
    {"outM of 4 elements", [](Batch &b) { b.set(kOutM, row({2, 2, 2, 2})); },
     "outM must have 1 or numel(vals) elements"},
    {"outN and outM of 2 elements",
     [](Batch &b) {
         b.set(kOutM, row({2, 2}));
         b.set(kOutN, row({2, 2}));
     },
     "outN must have 1 or numel(vals) elements"},
    {"outM of 2 elements and a bad first map",
     [](Batch &b) {
         // The lengths of all inputs are tested before any map's contents, so the wrong outM wins
         // over a bad element in map 1.
         b.setElement(kVals, 0, ofClass(mxINT32_CLASS, {2, 2}, {}));
         b.set(kOutM, row({2, 2}));
     },
     "outM must have 1 or numel(vals) elements"},
    {"pcVar cell of 2 and a char outN",
     [](Batch &b) {
         b.set(kPcVar, perMapParameter(kPcVar, 2));
         b.set(kOutN, ofClass(mxCHAR_CLASS, {1, 1}, {'5'}));
     },
     "pcVar must have numel(vals) entries where it is a cell array"},
    // Map by map, each with deformpool's tests in deformpool's order.
    {"int32 map 2", [](Batch &b) { b.setElement(kVals, 1, ofClass(mxINT32_CLASS, {2, 2}, {})); },
     "val{2}: Invalid input val"},
    {"3-D map 3", [](Batch &b) { b.setElement(kVals, 2, dbl({1, 1, 2}, {1, 2})); },
     "val{3}: Invalid input val"},
    {"a cell as map 1",
     [](Batch &b) { b.setElement(kVals, 0, standin::create(mxCELL_CLASS, {1, 1})); },
     "val{1}: Invalid input val"},
    {"unpopulated cpWeights of map 1",
     [](Batch &b) {
         // An unpopulated map is accepted as an empty one, but an unpopulated parameter is not: it
         // does not hold the four weights that are required.
         b.set(kCpWeights, perMapParameter(kCpWeights, 3));
         b.setElement(kCpWeights, 0, nullptr);
     },
     "cpWeights{1}: Invalid child->parent deformation weights"},
    {"3 pcWeights for map 3",
     [](Batch &b) {
         b.set(kPcWeights, perMapParameter(kPcWeights, 3));
         b.setElement(kPcWeights, 2, row({1, 2, 3}));
     },
     "pcWeights{3}: Invalid parent->child deformation weights"},
    {"single cpMean for map 2",
     [](Batch &b) {
         b.set(kCpMean, perMapParameter(kCpMean, 3));
         b.setElement(kCpMean, 1, ofClass(mxSINGLE_CLASS, {1, 2}, {0, 0}));
     },
     "cpMean{2}: Invalid child->parent mean"},
    {"shared cpVar of 3", [](Batch &b) { b.set(kCpVar, row({1, 1, 1})); },
     "Invalid child->parent var"},
    {"shared pcVar int32 and map 2 bad",
     [](Batch &b) {
         // A shared parameter is tested along with the first map, hence before map 2's val. Its
         // message names no element, since it belongs to no single map.
         b.set(kPcVar, ofClass(mxINT32_CLASS, {1, 2}, {1, 1}));
         b.setElement(kVals, 1, ofClass(mxINT32_CLASS, {2, 2}, {}));
     },
     "Invalid parent->child var"},
    {"map 1's pcMean before map 2's val",
     [](Batch &b) {
         // All tests of map 1 come before any test of map 2, even though pcMean stands after val
         // in the argument list.
         b.set(kPcMean, perMapParameter(kPcMean, 3));
         b.setElement(kPcMean, 0, row({1}));
         b.setElement(kVals, 1, ofClass(mxINT32_CLASS, {2, 2}, {}));
     },
     "pcMean{1}: Invalid parent->child mean"},
    {"map 2's val before its cpWeights",
     [](Batch &b) {
         b.set(kCpWeights, perMapParameter(kCpWeights, 3));
         b.setElement(kCpWeights, 1, row({1}));
         b.setElement(kVals, 1, ofClass(mxSINGLE_CLASS, {2, 2}, {}));
     },
     "val{2}: Invalid input val"},
    {"map 2's pcVar count before its sparse val",
     [](Batch &b) {
         // Within one map, the class and count tests of all parameters come before the tests for
         // sparse or complex storage, so pcVar is reported although the sparse val comes earlier
         // in the list.
         b.set(kPcVar, perMapParameter(kPcVar, 3));
         b.setElement(kPcVar, 1, row({1}));
         b.setElement(kVals, 1, standin::createSparse(3, 4, 2));
     },
     "pcVar{2}: Invalid parent->child var"},
    {"sparse map 3", [](Batch &b) { b.setElement(kVals, 2, standin::createSparse(3, 4, 2)); },
     "val{3}: val must be a full matrix, not sparse"},
    {"complex map 1", [](Batch &b) { b.setElement(kVals, 0, complexOf(mxDOUBLE_CLASS, {3, 4})); },
     "val{1}: val must be real, not complex"},
    {"complex cpVar for map 2",
     [](Batch &b) {
         b.set(kCpVar, perMapParameter(kCpVar, 3));
         b.setElement(kCpVar, 1, complexOf(mxDOUBLE_CLASS, {1, 2}));
     },
     "cpVar{2}: cpVar must be real, not complex"},
    {"sparse shared pcWeights", [](Batch &b) { b.set(kPcWeights, standin::createSparse(2, 2, 4)); },
     "pcWeights must be full, not sparse"},
    {"shared NaN outN", [](Batch &b) { b.set(kOutN, scalar(kNaN)); },
     "outN must be a finite number within the int32 range"},
    {"outN 2 of 3 NaN", [](Batch &b) { b.set(kOutN, row({3, kNaN, 2})); },
     "outN(2): outN must be a finite number within the int32 range"},
    {"outM 3 of 3 is 2^31", [](Batch &b) { b.set(kOutM, row({3, 2, 2147483648.0})); },
     "outM(3): outM must be a finite number within the int32 range"},
    {"outN 3 of 3 NaN after map 3's sparse val",
     [](Batch &b) {
         // Within one map, the value of a size is read only after the storage tests: map 3 has
         // both faults, and its val is reported.
         b.set(kOutN, row({3, 2, kNaN}));
         b.setElement(kVals, 2, standin::createSparse(3, 4, 2));
     },
     "val{3}: val must be a full matrix, not sparse"},
    {"outN(2) before map 3's val",
     [](Batch &b) {
         // Per-map sizes are tested in their own map's turn, so a NaN for map 2 is reported before
         // a wrong class in map 3.
         b.set(kOutN, row({3, kNaN, 2}));
         b.setElement(kVals, 2, ofClass(mxINT32_CLASS, {2, 2}, {}));
     },
     "outN(2): outN must be a finite number within the int32 range"},
    {"per-map outM of char", [](Batch &b) { b.set(kOutM, ofClass(mxCHAR_CLASS, {1, 3}, {1, 2, 3})); },
     "outM must be numeric or logical"},
    {"per-map outN a cell", [](Batch &b) { b.set(kOutN, standin::create(mxCELL_CLASS, {1, 3})); },
     "outN must be numeric or logical"},
    {"per-map complex outN", [](Batch &b) { b.set(kOutN, complexOf(mxINT32_CLASS, {1, 3})); },
     "outN must be real, not complex"},
    {"per-map sparse outM", [](Batch &b) { b.set(kOutM, standin::createSparse(1, 3, 3)); },
     "outM must be full, not sparse"},
    {"map 2 of 2^31 rows",
     [](Batch &b) { b.setElement(kVals, 1, standin::createShell(mxDOUBLE_CLASS, {size_t(1) << 31, 1})); },
     "val{2}: val must have at most 2^31-1 rows, columns and elements"},
    {"map 3's columns times outM(3)",
     [](Batch &b) {
         // 65536 columns times an outM of 32768 is 2^31, one more than the limit. The grid itself
         // stays small at 32768 x 5, so only the product with the columns can fail.
         b.setElement(kVals, 2, dbl({1, 65536}, std::vector<double>(65536, 0.0)));
         b.set(kOutM, row({2, 2, 32768}));
     },
     "val{3}: Columns of val times outM must not exceed 2^31-1"},
    {"shared sizes whose grid is too large",
     [](Batch &b) {
         // 65536 * 32768 is again 2^31, one over the limit. Both sizes are shared, so no element
         // is named; with outM per map in the next case, the message names val{2}.
         b.set(kOutM, scalar(65536));
         b.set(kOutN, scalar(32768));
     },
     "outM times outN must not exceed 2^31-1"},
    {"map 2's grid too large, outM per map",
     [](Batch &b) {
         b.set(kOutM, row({2, 65536, 2}));
         b.set(kOutN, scalar(32768));
     },
     "val{2}: outM times outN must not exceed 2^31-1"},
    {"the thread setting after every map",
     [](Batch &b) {
         // The NaN of the last map must win over the bad thread setting, which shows that the
         // setting is tested only after every map. The setting made here is undone by the test
         // body after the call.
         b.set(kOutN, row({3, 2, kNaN}));
         ThreadSetting::set("abc");
     },
     "outN(3): outN must be a finite number within the int32 range"},
    {"a wrong thread setting", [](Batch &) { ThreadSetting::set("0"); },
     "DEFORMPOOL_NUM_THREADS must be a whole number from 1 to 1024"},
    // The memory is weighed last, so these are refused as they are on any machine.
    {"maps onto the largest grid, map 3 not double",
     [](Batch &b) {
         // 46340^2 is 2147395600, just within 2^31-1, while 46341^2 would exceed it. The grid
         // therefore passes the size test and only the memory test could object to it, which must
         // come after map 3's class test.
         b.set(kOutN, scalar(46340));
         b.set(kOutM, scalar(46340));
         b.setElement(kVals, 2, ofClass(mxINT32_CLASS, {2, 2}, {}));
     },
     "val{3}: Invalid input val"},
    {"maps onto the largest grid and a wrong thread setting",
     [](Batch &b) {
         b.set(kOutN, scalar(46340));
         b.set(kOutM, scalar(46340));
         ThreadSetting::set("abc");
     },
     "DEFORMPOOL_NUM_THREADS must be a whole number from 1 to 1024"},
};

void PrintTo(const Refused &c, std::ostream *os) { *os << c.name; }

class RefusedBatch : public testing::TestWithParam<Refused> {};

TEST_P(RefusedBatch, ReportsTheFirstFailureAndLeavesNothing) {
    Batch b;
    baseline(b);
    GetParam().edit(b);
    Ran ran;
    run(b, ran);
    // Some edits change the thread setting without a scoped guard, so it is reset here, before the
    // checks, to keep it from leaking into later tests.
    ThreadSetting::set(nullptr);
    const standin::CallResult &r = ran.r;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, GetParam().message);
    EXPECT_EQ(r.arraysCreated, 0u);
    EXPECT_EQ(r.outputsSet, 0u);
    // An empty journal says more than a zero array count: not even a scratch block was requested
    // and released again before the refusal.
    EXPECT_TRUE(r.journal.empty()) << "the host was asked for arrays or scratch";
}

INSTANTIATE_TEST_SUITE_P(DeformpoolBatch, RefusedBatch, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<Refused> &i) {
                             return std::to_string(i.index) + "_" + caseName(i.param.name);
                         });

// `maps` maps of `M` x `N` (0 x 0: unpopulated), every one onto an outM x outN grid.
void manyMaps(Batch &b, size_t maps, size_t M, size_t N, double outM, double outN) {
    // With M = 0 the elements stay null and N is ignored, so a huge number of maps costs no map
    // storage. As in baseline, the input list is overwritten, so b must be empty.
    std::vector<mxArray *> vals(maps, nullptr);
    if (M > 0)
        for (size_t k = 0; k < maps; ++k) vals[k] = map(M, N, uint32_t(k + 1));
    b.in = {cellOf({1, maps}, vals)};
    for (int k = kCpWeights; k <= kPcVar; ++k) b.in.push_back(row(parameter(k)));
    // outN precedes outM in the call, the reverse of this function's parameter order.
    b.in.push_back(scalar(outN));
    b.in.push_back(scalar(outM));
}

// The figures in the refusal messages are compared in this unit; it is a double so that dividing a
// byte count keeps the fraction.
constexpr double kGiB = double(uint64_t(1) << 30);

// A call larger than the memory the process can still get is refused as a whole, before any
// creation, with the message of deformpool (no element named), however far beyond 2^64 bytes
// or any machine it goes.
TEST(DeformpoolBatchMemory, ACallLargerThanTheMemoryIsRefusedBeforeAnyCreation) {
    struct Case {
        const char *name;
        size_t maps, M, N;
        double grid;
        double bytes;  // the outputs alone
    };
    const Case cases[] = {
        {"65536 unpopulated maps onto 46340^2", 65536, 0, 0, 46340, 65536 * 46340.0 * 46340 * 16},
        {"50 maps of 6 x 5 onto 40000^2", 50, 6, 5, 40000, 50 * 40000.0 * 40000 * 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Where the memory is available the call would not be refused but carried out, so the case
        // is left out on such a machine.
        if (roomFor(uint64_t(c.bytes))) {
            std::printf("skipped %s: this machine has room for it\n", c.name);
            continue;
        }
        // The refusal must not depend on the number of threads, so it is tried with a null setting
        // and with both ends of the accepted range, 1 and 1024.
        for (const char *threads : {static_cast<const char *>(nullptr), "1", "1024"}) {
            const ThreadSetting setting(threads);
            Batch b;
            manyMaps(b, c.maps, c.M, c.N, c.grid, c.grid);
            Ran ran;
            run(b, ran);
            const standin::CallResult &r = ran.r;
            EXPECT_FALSE(r.ok);
            double need = 0, have = 0;
            ASSERT_TRUE(memoryRefusal(r.error, "outputs and scratch", need, have)) << r.error;
            // The bound is one-sided because c.bytes counts the outputs alone, while the reported
            // need also includes scratch.
            EXPECT_GE(need, c.bytes / kGiB);
            EXPECT_GT(need, have);
            EXPECT_EQ(r.arraysCreated, 0u);
            EXPECT_EQ(r.outputsSet, 0u);
            EXPECT_TRUE(r.journal.empty()) << "the host was asked for arrays or scratch";
        }
    }
}

// A map weighs the same in both modules: its colBest and colArg tables count in both, also
// where the table fits the outputs, so a map that deformpool refuses, deformpool_batch refuses
// with the same figure.
TEST(DeformpoolBatchMemory, AMapWeighsTheSameAsInDeformpool) {
    // Either map below asks for at least its 46340^2 table entries.
    if (roomFor(uint64_t(46340) * 46340 * 12)) GTEST_SKIP() << "this machine has room for 24 GiB";
    // For N = 5 the grid is 46340 wide, so the table of 5 * 46340 entries fits in the outputs. For
    // N = 46340 the grid is only 4 wide, and the table needs 46340^2 entries of its own, at 12
    // bytes each about 24 GiB.
    for (size_t N : {size_t(5), size_t(46340)}) {  // the table in the outputs, and not
        SCOPED_TRACE(N);
        const double outN = N == 5 ? 46340 : 4;
        Batch b;
        manyMaps(b, 1, 1, N, 46340, outN);
        Ran batch;
        run(b, batch);
        Batch single;
        manyMaps(single, 1, 1, N, 46340, outN);
        // deformpool takes the map itself rather than a cell, so only vals is replaced. Seed 1 is
        // the one manyMaps gives its first map, and the other eight inputs are built the same way
        // for both modules.
        single.set(kVals, map(1, N, 1));
        Ran alone;
        run(single, alone, "deformpool");
        double needBatch = 0, needAlone = 0, have = 0;
        ASSERT_TRUE(memoryRefusal(batch.r.error, "outputs and scratch", needBatch, have))
            << batch.r.error;
        ASSERT_TRUE(memoryRefusal(alone.r.error, "outputs and scratch", needAlone, have))
            << alone.r.error;
        EXPECT_EQ(needBatch, needAlone);
    }
}

}  // namespace
