// deformpool: [score, colIdx, rowIdx] = deformpool(val, cpWeights, pcWeights, cpMean, cpVar,
//                                                 pcMean, pcVar, outN, outM)
// Entry point only: tests the arguments in a fixed order (the first failure is the one
// reported), then the thread setting, then weighs the call against the memory available,
// creates the outputs and scratch, and runs dt2d once.  Every test comes before the first
// creation, so a refused call holds nothing.
//
// The tests themselves (pool_args.h) are those of every map of deformpool_batch too.
//
// A grid with no element, or a map with no child position, needs no pass of the transform:
// then no scratch is taken, however large the other sizes are.
#include <cstdint>

#include "dt.h"
#include "host/host.h"
#include "host/where.h"
#include "platform/threads.h"
#include "pool_args.h"

HOST_ENTRY(deformpool) {
    if (nrhs != 9) host::fail("Wrong number of inputs");
    if (nlhs != 3) host::fail("Wrong number of outputs");

    const host::Array *valArg = prhs[0];
    const host::Where whole[poolargs::kInputs] = {};
    poolargs::testInputs(prhs, whole);
    const int32_t outN = poolargs::outputSize(prhs[7], poolargs::kOutN);
    const int32_t outM = poolargs::outputSize(prhs[8], poolargs::kOutM);
    const poolargs::Shape shape = poolargs::testShape(valArg, outM, outN, host::Where{}, host::Where{});
    const int32_t M = shape.M, N = shape.N;
    const bool passes = shape.passes;

    // After every argument test: a wrong setting is not the caller's argument.
    const int threads = team::threadSetting();
    if (threads < 0) host::fail(team::kSettingMessage);
    DtScratchBound scratch;
    scratch.add(M, N, outM, outN);
    poolargs::testMemory(poolargs::mapBytes(shape, outM, outN), scratch, threads);

    const double *val = host::doubles(valArg);
    const double *cpWeights = host::doubles(prhs[1]);
    const double *pcWeights = host::doubles(prhs[2]);
    const double *cpMean = host::doubles(prhs[3]);
    const double *cpVar = host::doubles(prhs[4]);
    const double *pcMean = host::doubles(prhs[5]);
    const double *pcVar = host::doubles(prhs[6]);

    const host::Matrix<double> score = host::newMatrix<double>(outM, outN);
    const host::Matrix<int32_t> rowIdx = host::newMatrix<int32_t>(outM, outN);
    const host::Matrix<int32_t> colIdx = host::newMatrix<int32_t>(outM, outN);

    double *colBest = nullptr;
    int32_t *colArg = nullptr;
    if (passes) {
        const size_t count = static_cast<size_t>(N * outM);
        colBest = static_cast<double *>(host::scratch(count, sizeof(double)));
        colArg = static_cast<int32_t *>(host::scratch(count, sizeof(int32_t)));
    }

    // Without passes dt2d writes the "no child position" values, or nothing, and reads
    // neither scratch table.
    const DtMap map{val, M, N, cpWeights, pcWeights, cpMean, cpVar, pcMean, pcVar, outM, outN,
                    score.data, colIdx.data, rowIdx.data, colBest, colArg};
    // The threads a call may leave parked end before the host unloads the module.
    host::atExit(team::endTeam);
    const bool done = dt2dMany(&map, 1, threads, host::interrupted);

    if (passes) {
        host::release(colBest);
        host::release(colArg);
    }
    // An interrupted call returns nothing; the host frees the outputs it did not get.
    if (!done) host::raiseInterrupt();

    plhs[0] = host::result(score);
    plhs[1] = host::result(colIdx);
    plhs[2] = host::result(rowIdx);
}
