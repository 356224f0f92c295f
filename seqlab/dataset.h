// A whole data set of chain-model sequences in one call, its work shared among threads: the
// log-likelihood and its gradient, and the best labelling of every sequence.  Host-free.
//
// Each result has the bits that the per-sequence kernels of seqlab.h give in the plain loop
// over the sequences (k ascending):
//
//   node = 0; stateScores(x_k, N_k, F, theta, featureStart, S, node);
//   lz = forwardBackward(node, N_k, S, T, mu, xi, work);  ls = labelScore(node, N_k, S, T, y_k);
//   ll = ll + (ls - lz);
//   addLabelCounts(En, P, Es, Ee, Et, x_k, N_k, F, y_k, S, featureStart);
//   addExpectedCounts(Xn, P, Xs, Xe, Xt, x_k, N_k, F, mu, xi, S, featureStart);
//
// from ll = 0 and E, X all +0, then grad = E - X element by element (node block, start
// biases, end biases, transitions: theta's layout).  T is theta's last S * S elements.  For
// the decoding, labels_k = viterbi(node, N_k, S, T, ...).
//
// How the threads keep those bits whatever their number (dataset.cpp has the detail): every
// sequence's node scores and marginals are its own; ll and the sums over sequences of the
// start, end and transition terms are added on one thread, or one element per thread, in
// sequence order; the node block is cut into fixed blocks of rows, each one thread's at a
// time, which adds its rows' terms in (sequence, node, feature) order from a list sorted
// stably by block.  The label counts are whole numbers, exact in any order.
#ifndef SEQLAB_DATASET_H
#define SEQLAB_DATASET_H

#include <cstddef>
#include <cstdint>

namespace seqlab_data {

// One sequence: x is N x F int32 (column-major, 0 absent); y its N labels in 1 .. S, or null
// where no labels are read (decoding).
struct Sequence {
    const int32_t *x;
    int32_t N;
    const int32_t *y;
};

// The sequences and what they share.  Every present value of every x selects a row inside
// 0 .. P - 1 (featureStart[f] + v - 2), every label is in 1 .. S: the caller has tested it.
// nodes, present and maxN are the sums and maximum over the sequences that the caller counted
// while it tested them.
struct DataSet {
    const Sequence *seq;
    int32_t K;  // sequences
    int32_t F;
    const int32_t *featureStart;  // F + 1 entries
    int32_t S;
    int64_t P;        // node-block rows, featureStart[F] - 1
    int64_t nodes;    // sum of N
    int64_t present;  // present values over every x
    int32_t maxN;     // longest sequence
};

// The threads a call of `set` takes where `asked` are allowed (at least 1): 1 for a data set
// too small to gain from more, never more than the call has tasks to share, nor so many that
// their own workspace passes kTeamWorkspaceBytes together.
int teamSize(const DataSet &set, bool gradient, int asked);
int decodeTeamSize(const DataSet &set, int asked);

// Bytes of workspace that objective (gradient: whether grad is asked for) or decode takes on
// `threads` threads: one block, taken when the call starts and freed before it returns.
// Saturates at UINT64_MAX.
uint64_t objectiveWorkspace(const DataSet &set, bool gradient, int threads);
uint64_t decodeWorkspace(const DataSet &set, int threads);

// ll, and where grad is not null the gradient ((P + 2) * S + S * S doubles, every one
// written; its storage serves as workspace first, so it must not overlap theta), for the
// parameters theta (that many doubles), on `threads` threads, the caller's
// among them.  interrupted, where given, is asked on the caller's thread only, between tasks;
// once it answers true no task starts and the call returns false, with the results unfinished.
// Throws std::bad_alloc only where its workspace cannot be had.
bool objective(const DataSet &set, const double *theta, double *ll, double *grad, int threads,
               bool (*interrupted)());

// The best labelling of sequence k into labels[k] (N_k int32 each), on `threads` threads.
// As objective for interrupted and the workspace.
bool decode(const DataSet &set, const double *theta, int32_t *const *labels, int threads,
            bool (*interrupted)());

}  // namespace seqlab_data

#endif
