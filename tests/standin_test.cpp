// The stand-in host: arrays of every class the modules meet, scratch bookkeeping, errors that
// end a call, and the loader's account of what a call left behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "standin/loader.h"

namespace {

// One row ties a class id to the name that mxIsClass must accept for it and to the bytes one
// element takes, which the size of standin::bytes is checked against.
struct ClassCase {
    mxClassID cls;
    const char *name;
    size_t elementSize;
};

// Cells are left out, since they hold arrays instead of numbers and have a test of their own
// below. A class added here also needs a case in setFirst, or the test fails at its default.
const ClassCase kClasses[] = {
    {mxDOUBLE_CLASS, "double", 8}, {mxSINGLE_CLASS, "single", 4},
    {mxLOGICAL_CLASS, "logical", 1}, {mxINT8_CLASS, "int8", 1},
    {mxUINT8_CLASS, "uint8", 1},   {mxINT16_CLASS, "int16", 2},
    {mxUINT16_CLASS, "uint16", 2}, {mxINT32_CLASS, "int32", 4},
    {mxUINT32_CLASS, "uint32", 4}, {mxINT64_CLASS, "int64", 8},
    {mxUINT64_CLASS, "uint64", 8},
};

// An empty buffer counts as all zero, so a check of the size has to stand beside this one wherever
// missing data would matter.
bool allZero(const std::vector<unsigned char> &b) {
    for (unsigned char c : b)
        if (c != 0) return false;
    return true;
}

// Writes `v` as element 0 of an array of class `cls`.
void setFirst(mxArray *a, mxClassID cls, double v) {
    // The array must have at least one element and really be of class `cls`: the width of the
    // write follows `cls`, so a double written into an int8 array could run past its data.
    void *p = mxGetData(a);
    switch (cls) {
        case mxDOUBLE_CLASS: *static_cast<double *>(p) = v; break;
        case mxSINGLE_CLASS: *static_cast<float *>(p) = static_cast<float>(v); break;
        case mxLOGICAL_CLASS:
        case mxUINT8_CLASS: *static_cast<uint8_t *>(p) = static_cast<uint8_t>(v); break;
        case mxINT8_CLASS: *static_cast<int8_t *>(p) = static_cast<int8_t>(v); break;
        case mxINT16_CLASS: *static_cast<int16_t *>(p) = static_cast<int16_t>(v); break;
        case mxUINT16_CLASS: *static_cast<uint16_t *>(p) = static_cast<uint16_t>(v); break;
        case mxINT32_CLASS: *static_cast<int32_t *>(p) = static_cast<int32_t>(v); break;
        case mxUINT32_CLASS: *static_cast<uint32_t *>(p) = static_cast<uint32_t>(v); break;
        case mxINT64_CLASS: *static_cast<int64_t *>(p) = static_cast<int64_t>(v); break;
        case mxUINT64_CLASS: *static_cast<uint64_t *>(p) = static_cast<uint64_t>(v); break;
        // FAIL returns from this helper only, which is why it must return void; the calling test
        // carries on and still destroys its array.
        default: FAIL() << "class " << cls;
    }
}

TEST(StandinArrays, EveryClassIsCreatedAllZeroWithItsShapeAndName) {
    for (const ClassCase &c : kClasses) {
        SCOPED_TRACE(c.name);
        mxArray *a = mxCreateNumericMatrix_700(2, 3, c.cls, mxREAL);
        EXPECT_EQ(mxGetClassID(a), c.cls);
        EXPECT_TRUE(mxIsClass(a, c.name));
        // Comparing two booleans tests both directions: the int32 row must match, and the ten
        // other rows must not, so an mxIsClass that accepted every name would fail.
        EXPECT_EQ(mxIsClass(a, "int32"), c.cls == mxINT32_CLASS);
        EXPECT_EQ(mxGetM(a), 2u);
        EXPECT_EQ(mxGetN(a), 3u);
        EXPECT_EQ(mxGetNumberOfElements(a), 6u);
        // An ASSERT, because the next two lines index the dimensions and need two entries to be
        // there.
        ASSERT_EQ(mxGetNumberOfDimensions_700(a), 2);
        EXPECT_EQ(mxGetDimensions_700(a)[0], 2);
        EXPECT_EQ(mxGetDimensions_700(a)[1], 3);
        EXPECT_EQ(mxGetData(a), static_cast<void *>(mxGetPr(a)));
        const std::vector<unsigned char> b = standin::bytes(a);
        // For int16 this is 6 * 2 = 12 bytes.
        EXPECT_EQ(b.size(), 6 * c.elementSize);
        EXPECT_TRUE(allZero(b));
        // The write has to follow the zero check. The value 1 is exact in every listed class, so
        // mxGetScalar must give exactly 1.0 after converting from the array's own type.
        setFirst(a, c.cls, 1);
        EXPECT_EQ(mxGetScalar(a), 1.0);
        standin::destroy(a);

        mxArray *t = standin::create(c.cls, {2, 3, 4});
        EXPECT_EQ(mxGetNumberOfDimensions_700(t), 3);
        // mxGetN folds all dimensions after the first into one: 3 * 4 = 12, so M * N is still the
        // element count, 2 * 12 = 24.
        EXPECT_EQ(mxGetN(t), 12u);
        EXPECT_EQ(mxGetNumberOfElements(t), 24u);
        EXPECT_TRUE(allZero(standin::bytes(t)));
        standin::destroy(t);
    }
}

TEST(StandinArrays, ShapesFollowTheHost) {
    mxArray *trailing = standin::create(mxDOUBLE_CLASS, {2, 3, 1, 1});
    EXPECT_EQ(mxGetNumberOfDimensions_700(trailing), 2);  // trailing singletons dropped
    mxArray *empty = mxCreateDoubleMatrix_700(0, 5, mxREAL);
    EXPECT_EQ(mxGetNumberOfElements(empty), 0u);
    // The zero row count does not wipe out the column count, and the data pointer stays non-null
    // although there is nothing to read through it.
    EXPECT_EQ(mxGetN(empty), 5u);
    EXPECT_NE(mxGetPr(empty), nullptr);
    // Dimensions beyond 32 bits: full width through mxGetM, the low 32 bits through _700.
    mxArray *huge = standin::createShell(mxDOUBLE_CLASS, {(size_t(1) << 32) + 3, 1});
    EXPECT_EQ(mxGetM(huge), (size_t(1) << 32) + 3);
    // 4294967299 keeps only 3 in its low 32 bits, so code reading the dimensions this way sees a
    // plausible 3x1 array.
    EXPECT_EQ(mxGetDimensions_700(huge)[0], 3);
    EXPECT_TRUE(standin::bytes(huge).empty());
    mxArray *sparse = standin::createSparse(4, 4, 2);
    EXPECT_TRUE(mxIsSparse(sparse));
    EXPECT_FALSE(mxIsSparse(trailing));
    mxArray *complex = standin::createComplex(mxINT32_CLASS, {2, 3});
    EXPECT_TRUE(mxIsComplex(complex));
    EXPECT_FALSE(mxIsComplex(trailing));
    EXPECT_FALSE(mxIsComplex(sparse));
    EXPECT_EQ(mxGetClassID(complex), mxINT32_CLASS);
    // That is 24 bytes; counting the imaginary parts as well would give 48.
    EXPECT_EQ(standin::bytes(complex).size(), 6 * sizeof(int32_t));  // the real parts
    for (mxArray *a : {trailing, empty, huge, sparse, complex}) standin::destroy(a);
}

TEST(StandinScratch, CallocIsZeroFilledAndTrackedUntilFreed) {
    // Later counts are compared with this one, so blocks still live from elsewhere do not upset
    // the test.
    const size_t before = standin::liveScratch();
    auto *p = static_cast<unsigned char *>(mxCalloc(5, 8));
    // A request for zero elements still yields a distinct block, which counts as live and has to
    // be freed like any other.
    void *none = mxCalloc(0, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(none, nullptr);
    EXPECT_NE(none, static_cast<void *>(p));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(p[i], 0);
    EXPECT_EQ(standin::liveScratch(), before + 2);
    mxFree(p);
    mxFree(none);
    // Freeing null must leave the count alone: two blocks were taken, and three frees bring it
    // back to the start, not below it.
    mxFree(nullptr);
    EXPECT_EQ(standin::liveScratch(), before);
}

TEST(StandinErrors, ErrMsgTxtEndsTheCallWithItsMessage) {
    try {
        mexErrMsgTxt("stop here");
        FAIL() << "mexErrMsgTxt returned";
    } catch (const standin::CallError &e) {
        EXPECT_EQ(e.message, "stop here");
    }
}

// The loader's account of a call, on a module that does what each case asks of it.
TEST(StandinLoader, ReportsAndCleansUpWhatACallLeft) {
    // `created` includes arrays placed inside cells, `dropped` those that ended up in neither an
    // output nor a cell, and `outputsSet` the slots filled even when the call was then refused.
    struct Case {
        double mode;
        bool ok;
        size_t created, dropped, scratchLeft, outputsSet;
    };
    // Mode 4 makes a cell, an int32 and a double, so 3 created; the double displaces the int32, so
    // 1 dropped. In mode 2 the error skips mxFree, leaving 1 scratch block, while the array
    // already in plhs[0] is not counted as dropped.
    const Case cases[] = {
        {0, true, 1, 0, 0, 1},
        {1, true, 2, 1, 1, 1},
        {2, false, 1, 0, 1, 1},
        {3, true, 2, 0, 0, 1},
        {4, true, 3, 1, 0, 1},
        {5, false, 2, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        mxArray *mode = mxCreateDoubleMatrix_700(1, 1, mxREAL);
        *mxGetPr(mode) = c.mode;
        // Taken before the call, so that the check after it shows whether blocks the module kept,
        // as in modes 1 and 2, are gone again.
        const size_t scratchBefore = standin::liveScratch();
        standin::CallResult r =
            standin::call(standin::findModule("standin_probe", PROBE_DIR), 1, {mode});
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.error, c.ok ? "" : "probe refused");
        EXPECT_EQ(r.arraysCreated, c.created);
        EXPECT_EQ(r.arraysDropped, c.dropped);
        EXPECT_EQ(r.scratchLeft, c.scratchLeft);
        EXPECT_EQ(r.outputsSet, c.outputsSet);
        // A refused call hands back no outputs even though outputsSet is 1, so outputs[0] may be
        // read only when the call succeeded.
        EXPECT_EQ(r.outputs.size(), c.ok ? 1u : 0u);
        if (c.ok && c.mode >= 3) {
            // The cell came back with the array set last in it, and the displaced one was
            // destroyed by the loader (the address sanitizer sees a leak otherwise).
            ASSERT_TRUE(mxIsCell(r.outputs[0]));
            // Cell indices count from zero and the probe fills only index 1, so the first element
            // stays null.
            EXPECT_EQ(mxGetCell_700(r.outputs[0], 0), nullptr);
            const mxArray *e = mxGetCell_700(r.outputs[0], 1);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(mxGetClassID(e), c.mode == 4 ? mxDOUBLE_CLASS : mxINT32_CLASS);
            EXPECT_EQ(standin::container(e), r.outputs[0]);
        }
        // The host frees what the call left; so does the loader.
        EXPECT_EQ(standin::liveScratch(), scratchBefore);
        standin::destroyOutputs(r);
        // The input was made outside the call, is not in arraysCreated, and remains the test's to
        // destroy.
        standin::destroy(mode);
    }
}

TEST(StandinLoader, LoadsAModuleOnce) {
    const standin::MexFunction first = standin::findModule("deformpool");
    EXPECT_EQ(standin::findModule("deformpool"), first);
    EXPECT_THROW(standin::findModule("no_such_module"), std::runtime_error);
}

// Unloading closes the library for good (nothing else holds it), and the next lookup opens
// it again, ready to be called.
TEST(StandinLoader, UnloadsAndLoadsAgain) {
    standin::findModule("standin_probe", PROBE_DIR);
    EXPECT_TRUE(standin::moduleResident("standin_probe", PROBE_DIR));
    EXPECT_TRUE(standin::unloadModule("standin_probe", PROBE_DIR));
    EXPECT_FALSE(standin::moduleResident("standin_probe", PROBE_DIR));
    // With nothing loaded any more, a second unload reports false instead of failing.
    EXPECT_FALSE(standin::unloadModule("standin_probe", PROBE_DIR));
    // Left at its initial zero, this input selects the probe's mode 0, the clean call.
    mxArray *mode = mxCreateDoubleMatrix_700(1, 1, mxREAL);
    standin::CallResult r =
        standin::call(standin::findModule("standin_probe", PROBE_DIR), 1, {mode});
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(standin::moduleResident("standin_probe", PROBE_DIR));
    standin::destroyOutputs(r);
    standin::destroy(mode);
}

TEST(StandinCells, ElementsStartUnpopulatedAndBelongToTheirCell) {
    mxArray *c = standin::create(mxCELL_CLASS, {1, 3});
    EXPECT_TRUE(mxIsCell(c));
    EXPECT_EQ(mxGetClassID(c), mxCELL_CLASS);
    EXPECT_EQ(mxGetNumberOfElements(c), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(mxGetCell_700(c, k), nullptr);
    mxArray *a = mxCreateDoubleMatrix_700(2, 2, mxREAL);
    EXPECT_FALSE(mxIsCell(a));
    // From here the cell owns the array, so the test must not destroy `a` itself.
    standin::setCell(c, 2, a);
    EXPECT_EQ(mxGetCell_700(c, 2), a);
    EXPECT_EQ(standin::container(a), c);
    // A cell inside a cell, replaced by another array: the replaced one is destroyed.
    mxArray *inner = standin::create(mxCELL_CLASS, {2, 1});
    // The inner cell is filled before it is displaced, so replacing it has to destroy its int32
    // element too; `inner` must not be used after that.
    standin::setCell(inner, 0, standin::create(mxINT32_CLASS, {1, 1}));
    standin::setCell(c, 0, inner);
    standin::setCell(c, 0, standin::create(mxDOUBLE_CLASS, {0, 0}));
    standin::destroy(c);  // and its elements with it: the address sanitizer sees any leak

    // Shapes beyond two dimensions, through the interface.
    const int dims[] = {2, 1, 3, 1};
    mxArray *nd = mxCreateCellArray_700(4, dims);
    // The last 1 is dropped but the 1 in the middle stays, giving 2 * 1 * 3 = 6 elements, so index
    // 5 below is the last.
    EXPECT_EQ(standin::dims(nd), (std::vector<size_t>{2, 1, 3}));
    EXPECT_EQ(mxGetCell_700(nd, 5), nullptr);
    standin::destroy(nd);
    mxArray *m = mxCreateCellMatrix_700(0, 4);
    EXPECT_EQ(standin::dims(m), (std::vector<size_t>{0, 4}));
    EXPECT_EQ(mxGetNumberOfElements(m), 0u);
    standin::destroy(m);
}

}  // namespace
