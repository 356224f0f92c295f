// seqlab_decode: labels = seqlab_decode(theta, xs, featureStart, num_states)
// Entry point only: tests the arguments, creates every sequence's label column and runs the
// data-set kernel into them on the threads the call may take; the cell takes them once they
// are written.  The counts of inputs and outputs come first, then xs and theta, featureStart,
// num_states, then xs{k} element by element, then the thread setting and last the memory the
// call needs.  Every test comes before the first creation, so a refused call holds nothing; an
// interrupted one returns nothing.
#include <cstdint>

#include "dataset.h"
#include "dataset_args.h"
#include "host/host.h"

HOST_ENTRY(seqlab_decode) {
    if (nrhs < 4) host::fail("Too few inputs: needs theta, xs, featureStart, num_states");
    if (nrhs > 4) host::fail("Too many inputs: takes theta, xs, featureStart, num_states");
    if (nlhs > 1) host::fail("Too many outputs: only labels is returned");
    namespace da = seqlab_dataset_args;
    const host::Array *xs = prhs[1];
    const int32_t K = da::cells(xs, nullptr);
    const da::Shared s = da::shared(prhs[0], prhs[2], prhs[3], K);
    seqlab_data::DataSet set = da::dataSet(s);
    for (int32_t k = 0; k < K; ++k) da::sequence(xs, nullptr, k, s, set);

    const int setting = da::threadSetting();
    const int threads =
        seqlab_data::decodeTeamSize(set, setting > 0 ? setting : team::availableCpus());
    // The label columns, their cell slots and the table of sequences and columns.
    uint64_t bytes = memavail::addSat(seqlab_data::decodeWorkspace(set, threads),
                                      memavail::mulSat(set.nodes, sizeof(int32_t)));
    bytes = memavail::addSat(
        bytes, memavail::mulSat(K, sizeof(seqlab_data::Sequence) + sizeof(host::Matrix<int32_t>) +
                                       sizeof(int32_t *) + sizeof(host::Out)));
    da::testMemory(bytes);

    seqlab_data::Sequence *seq = nullptr;
    host::Matrix<int32_t> *out = nullptr;
    int32_t **labels = nullptr;
    if (K > 0) {
        seq = static_cast<seqlab_data::Sequence *>(host::scratch(K, sizeof(seqlab_data::Sequence)));
        out = static_cast<host::Matrix<int32_t> *>(host::scratch(K, sizeof(host::Matrix<int32_t>)));
        labels = static_cast<int32_t **>(host::scratch(K, sizeof(int32_t *)));
        for (int32_t k = 0; k < K; ++k) {
            seq[k] = da::located(xs, nullptr, k);
            out[k] = host::newMatrix<int32_t>(seq[k].N, 1);
            labels[k] = out[k].data;
        }
    }
    set.seq = seq;
    if (threads > 1) host::atExit(team::endTeam);
    const bool done =
        seqlab_data::decode(set, host::doubles(prhs[0]), labels, threads, host::interrupted);
    if (seq) host::release(seq);
    if (labels) host::release(labels);
    if (!done) {
        if (out) host::release(out);
        host::raiseInterrupt();
    }
    host::CellOut cell = host::newCellLike(xs);
    for (int32_t k = 0; k < K; ++k) host::setCell(cell, k, host::result(out[k]));
    if (out) host::release(out);
    plhs[0] = host::result(cell);
}
