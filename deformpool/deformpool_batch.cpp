// deformpool_batch: [scores, colIdx, rowIdx] = deformpool_batch(vals, cpWeights, pcWeights,
//                                         cpMean, cpVar, pcMean, pcVar, outN, outM)
// Entry point only: deformpool for every map of the cell array vals in one call.  Element k of
// each output cell is what deformpool returns for map k, bit for bit and class for class.
// Each parameter input is one set for every map or a cell with one entry per map; outN and
// outM are one size for every map or one element per map.
//
// Tests, in order, the first failure being the one reported: the counts; the call's own form
// (vals a cell, each parameter cell and size array of a fitting count); then map by map every
// test of deformpool (pool_args.h), on that map's elements and the shared inputs; then the
// thread setting; then the whole call's memory, every map's arrays together.  A refusal about
// an element names it ("val{3}: ...", "outN(2): ..."); one about shared inputs alone, or about
// the memory, is deformpool's message.  Every test comes before the first creation,
// so a refused call holds nothing.
//
// All maps go to dt2dMany in one call, which shares small maps, and a large map's lines,
// among threads.
#include <cstddef>
#include <cstdint>

#include "dt.h"
#include "host/host.h"
#include "host/where.h"
#include "platform/threads.h"
#include "pool_args.h"

namespace {

enum { kVals = 0, kOutNArg = 7, kOutMArg = 8 };

// How the call's inputs are given, from its form tests.
struct Form {
    int32_t count;                        // maps in vals
    bool perMap[poolargs::kInputs] = {};  // parameters given as cells of one entry per map
    bool sizePerMap[2] = {};              // outN, outM with one element per map
};

Form testForm(const host::Array *const prhs[]) {
    const host::Array *vals = prhs[kVals];
    if (!host::isCell(vals)) host::fail("vals must be a cell array");
    // Maps are addressed by int32 index, and the output cells take vals' dimensions.
    if (!host::cellIndexable(vals))
        host::fail("vals must have at most 2^31-1 elements and no dimension above that");
    Form f;
    f.count = static_cast<int32_t>(host::numel(vals));
    const size_t count = static_cast<size_t>(f.count);

    static const char *const kCellCount[poolargs::kInputs] = {
        nullptr,
        "cpWeights must have numel(vals) entries where it is a cell array",
        "pcWeights must have numel(vals) entries where it is a cell array",
        "cpMean must have numel(vals) entries where it is a cell array",
        "cpVar must have numel(vals) entries where it is a cell array",
        "pcMean must have numel(vals) entries where it is a cell array",
        "pcVar must have numel(vals) entries where it is a cell array",
    };
    for (int k = 1; k < poolargs::kInputs; ++k) {
        if (!host::isCell(prhs[k])) continue;
        if (host::numel(prhs[k]) != count) host::fail(kCellCount[k]);
        f.perMap[k] = true;
    }
    static const char *const kSizeCount[2] = {"outN must have 1 or numel(vals) elements",
                                              "outM must have 1 or numel(vals) elements"};
    for (int s = 0; s < 2; ++s) {
        const size_t n = host::numel(prhs[kOutNArg + s]);
        if (n != 1 && n != count) host::fail(kSizeCount[s]);
        // One element is the size of every map, as deformpool takes it, whatever the count.
        f.sizePerMap[s] = n != 1;
    }
    return f;
}

// Output size s (0: outN, 1: outM) of map k.
int32_t mapSize(const host::Array *a, const Form &f, int s, int32_t k) {
    const poolargs::SizeMessages &m = s == 0 ? poolargs::kOutN : poolargs::kOutM;
    if (!f.sizePerMap[s]) return poolargs::outputSize(a, m);
    poolargs::testSizeClass(a, m);
    // The element is read in place, which sparse storage would not hold.
    if (host::isSparse(a)) host::fail(m.sparse);
    const host::Where where{s == 0 ? "outN" : "outM", static_cast<size_t>(k), false};
    return poolargs::sizeFrom(host::element(a, static_cast<size_t>(k)), m, where);
}

// Map k's arguments, tested as deformpool tests its own.
struct MapArgs {
    const host::Array *in[poolargs::kInputs];  // val and the parameters; null: unpopulated
    int32_t outN, outM;
    poolargs::Shape shape;
};

MapArgs testMap(const host::Array *const prhs[], const Form &f, int32_t k) {
    MapArgs a;
    host::Where where[poolargs::kInputs];
    a.in[0] = host::cell(prhs[kVals], k);
    where[0] = {"val", static_cast<size_t>(k), true};
    for (int j = 1; j < poolargs::kInputs; ++j) {
        if (f.perMap[j]) {
            a.in[j] = host::cell(prhs[j], k);
            where[j] = {poolargs::kParameters[j - 1].name, static_cast<size_t>(k), true};
        } else {
            a.in[j] = prhs[j];
        }
    }
    poolargs::testInputs(a.in, where);
    a.outN = mapSize(prhs[kOutNArg], f, 0, k);
    a.outM = mapSize(prhs[kOutMArg], f, 1, k);
    // The grid's limit concerns the map where one of its sizes is the map's own; with both
    // shared it is deformpool's refusal of those inputs.
    const bool ownGrid = f.sizePerMap[0] || f.sizePerMap[1];
    a.shape = poolargs::testShape(a.in[0], a.outM, a.outN, where[0],
                                  ownGrid ? where[0] : host::Where{});
    return a;
}

}  // namespace

HOST_ENTRY(deformpool_batch) {
    if (nrhs != 9) host::fail("Wrong number of inputs");
    if (nlhs != 3) host::fail("Wrong number of outputs");

    const Form form = testForm(prhs);
    // The three output cells' element slots, each map's three outputs and its table entry,
    // then each map's arrays.
    struct Outputs {
        host::Matrix<double> score;
        host::Matrix<int32_t> colIdx, rowIdx;
    };
    uint64_t arrays = static_cast<uint64_t>(form.count) *
                      (3 * sizeof(host::Out) + sizeof(Outputs) + sizeof(DtMap));
    DtScratchBound scratch;
    for (int32_t k = 0; k < form.count; ++k) {
        const MapArgs a = testMap(prhs, form, k);
        arrays = memavail::addSat(arrays, poolargs::mapBytes(a.shape, a.outM, a.outN));
        scratch.add(a.shape.M, a.shape.N, a.outM, a.outN);
    }

    // After every argument test: a wrong setting is not the caller's argument.
    const int threads = team::threadSetting();
    if (threads < 0) host::fail(team::kSettingMessage);
    poolargs::testMemory(arrays, scratch, threads);

    DtMap *maps = nullptr;
    Outputs *outs = nullptr;
    if (form.count > 0) {
        const size_t count = static_cast<size_t>(form.count);
        maps = static_cast<DtMap *>(host::scratch(count, sizeof(DtMap)));
        outs = static_cast<Outputs *>(host::scratch(count, sizeof(Outputs)));
    }
    for (int32_t k = 0; k < form.count; ++k) {
        // The tests pass again: the arguments are the same as in the first round.
        const MapArgs a = testMap(prhs, form, k);
        const int32_t M = a.shape.M, N = a.shape.N;
        Outputs &o = outs[k];
        o.score = host::newMatrix<double>(a.outM, a.outN);
        o.rowIdx = host::newMatrix<int32_t>(a.outM, a.outN);
        o.colIdx = host::newMatrix<int32_t>(a.outM, a.outN);
        double *colBest = nullptr;
        int32_t *colArg = nullptr;
        if (dt2dNeedsScratch(M, N, a.outM, a.outN)) {
            const size_t count = static_cast<size_t>(N) * static_cast<size_t>(a.outM);
            colBest = static_cast<double *>(host::scratch(count, sizeof(double)));
            colArg = static_cast<int32_t *>(host::scratch(count, sizeof(int32_t)));
        }
        // An unpopulated map is 0x0: dt2d reads none of it.
        const double *val = a.in[0] ? host::doubles(a.in[0]) : nullptr;
        maps[k] = DtMap{val,
                        M,
                        N,
                        host::doubles(a.in[1]),
                        host::doubles(a.in[2]),
                        host::doubles(a.in[3]),
                        host::doubles(a.in[4]),
                        host::doubles(a.in[5]),
                        host::doubles(a.in[6]),
                        a.outM,
                        a.outN,
                        o.score.data,
                        o.colIdx.data,
                        o.rowIdx.data,
                        colBest,
                        colArg};
    }
    bool done = true;
    if (form.count > 0) {
        // The threads a call may leave parked end before the host unloads the module.
        host::atExit(team::endTeam);
        done = dt2dMany(maps, form.count, threads, host::interrupted);
        for (int32_t k = 0; k < form.count; ++k) {
            if (maps[k].colBest) host::release(maps[k].colBest);
            if (maps[k].colArg) host::release(maps[k].colArg);
        }
        host::release(maps);
    }
    // An interrupted call returns nothing; the host frees the outputs it did not get.
    if (!done) host::raiseInterrupt();

    // The cells take each map's outputs once they are written.
    const host::Array *vals = prhs[kVals];
    host::CellOut scores = host::newCellLike(vals);
    host::CellOut colIdxs = host::newCellLike(vals);
    host::CellOut rowIdxs = host::newCellLike(vals);
    for (int32_t k = 0; k < form.count; ++k) {
        host::setCell(scores, k, host::result(outs[k].score));
        host::setCell(colIdxs, k, host::result(outs[k].colIdx));
        host::setCell(rowIdxs, k, host::result(outs[k].rowIdx));
    }
    if (outs) host::release(outs);

    plhs[0] = host::result(scores);
    plhs[1] = host::result(colIdxs);
    plhs[2] = host::result(rowIdxs);
}
