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

#endif
