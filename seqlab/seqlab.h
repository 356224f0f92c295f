// Host-free kernels of the linear-chain model with categorical node features.
//
// Shared layout: x is N x F int32, column-major, the value of feature f at node n at
// x[n + f*N], 0 meaning absent; value v of feature f selects node-block row
// featureStart[f] + v - 2 (counted from 0).  States count from 0 here; labels in y count
// from 1, as the host gives them.
//
// The kernels test nothing: their callers make sure that every array holds what the
// formulas address (every selected row inside the block, the sizes below).  Counts are
// int32; offsets are formed in ptrdiff_t, so products of two counts do not overflow.
//
// Each result element ends with the bits that the plain loops (for n, for f, for s over
// the node terms; for n, for a, for b over transitions) give it; the loops themselves run
// in whatever order is fastest and keeps that.
#ifndef SEQLAB_SEQLAB_H
#define SEQLAB_SEQLAB_H

#include <cstddef>
#include <cstdint>

// Adds the node log-potentials into result (N x S, column-major, all +0.0 on entry):
// element (n, s) becomes 0 + the selected weights of node n's present features in
// ascending feature order, + the start bias of s if n == 0, + the end bias of s if
// n == N - 1.  weights is the parameter vector: node block P x S (P = featureStart[F] - 1),
// then S start biases, then S end biases.  Nothing happens when N or S is 0 or below.
void stateScores(const int32_t *x, int32_t N, int32_t F, const double *weights,
                 const int32_t *featureStart, int32_t S, double *result);

// Adds the indicator counts of the label sequence y (N labels, counted from 1) into the
// accumulators: nodeAcc (R rows, at least S columns; column stride R), startAcc and endAcc
// (S each), transAcc (S x S, stride S).  Every element that a count step visits receives
// one addition of 1.0 or 0.0 per visit, so a visited -0.0 ends as +0.0 and 2^53 stays 2^53;
// a label outside 1..S adds only zeros.  Nothing happens when N or S is 0 or below.
void addLabelCounts(double *nodeAcc, int32_t R, double *startAcc, double *endAcc,
                    double *transAcc, const int32_t *x, int32_t N, int32_t F,
                    const int32_t *y, int32_t S, const int32_t *featureStart);

// ---------------------------------------------------------------------------------------
// Inference over the chain.  node is N x S, column-major (node(n, s) at n + s*N), the node
// log-potentials; T is S x S, column-major, T(a, b) at a + b*S the score of state a followed
// by state b.  A labelling's score is the sum of its node scores and of the transition scores
// between adjacent labels.

// Doubles of workspace that forwardBackward needs for N nodes and S states.
size_t forwardBackwardWork(int32_t N, int32_t S);

// Returns log Z, the log of the sum over every labelling of exp(its score), and where mu and
// xi are not null writes the marginals: mu (N x S, column-major) the probability of state s at
// node n, xi (S x S, column-major, like T) the expected number of (a then b) pairs of adjacent
// nodes.  work holds forwardBackwardWork(N, S) doubles; nothing else is allocated.
//
// Each output's bits depend on node and T alone (not on whether the others are asked for):
// log Z comes from the forward pass, mu and xi from the forward and backward passes.  Both
// run in probabilities scaled per node where that keeps every quantity far from underflow,
// and in the log domain otherwise (forward_backward_impl.h has the rule).  Special cases:
// N = 0 gives 0, no mu and an all-zero xi; no labelling of finite score (every path -Inf, or S = 0 with N >= 1)
// gives -Inf and NaN marginals; a NaN or +Inf node score, or transition score where N >= 2,
// gives NaN everywhere.
double forwardBackward(const double *node, int32_t N, int32_t S, const double *T, double *mu,
                       double *xi, double *work);

// The score of the labelling y (N labels, each in 1 .. S): s = node(0, y0); then, node after
// node, s = (s + T(previous, this)) + node(n, this).  0 for N = 0.
double labelScore(const double *node, int32_t N, int32_t S, const double *T, const int32_t *y);

// The labelling of highest score into labels (N labels, counted from 1), and its score.
// delta_0 = node(0, :); delta_n(b) = max over a of (delta_{n-1}(a) + T(a, b)), the lowest a on
// ties, then + node(n, b); the last label is the lowest state that maximises delta_{N-1}, and
// the result is that delta, the labelScore of labels bit for bit.  back holds N * S int32 and
// delta 2 * S doubles of workspace.  N = 0 gives 0; where every path is -Inf, every label is 1
// and the result -Inf; S = 0 with N >= 1 (no labelling at all) gives labels of 0 and -Inf.
double viterbi(const double *node, int32_t N, int32_t S, const double *T, int32_t *labels,
               int32_t *back, double *delta);

// Adds the expected counts of one sequence into the accumulators laid out as addLabelCounts'
// (nodeAcc R rows, column stride R; startAcc, endAcc S each; transAcc S x S): for every present
// (node, feature) pair in (node, feature) order, row n of mu (N x S, column-major) into the
// node-block row that the value selects; then mu's first row into startAcc and its last into
// endAcc, state by state; then each element of xi (S x S) into transAcc.  One addition per
// element and visit.  Nothing happens when N or S is 0 or below.  mu and xi must not share
// storage with an accumulator.
void addExpectedCounts(double *nodeAcc, int32_t R, double *startAcc, double *endAcc,
                       double *transAcc, const int32_t *x, int32_t N, int32_t F,
                       const double *mu, const double *xi, int32_t S,
                       const int32_t *featureStart);

#endif
