%SEQLAB_FORWARDBACKWARD  log Z and the marginals of a linear-chain CRF.
%   [logZ, mu, xi] = seqlab_forwardBackward(node, T)
%   [logZ, mu, xi, labelScore] = seqlab_forwardBackward(node, T, y)
%
%   A labelling of the N nodes gives each node one of S states; its score is the sum of its
%   node scores node(n, y(n)) and of the transition scores T(y(n-1), y(n)) between adjacent
%   labels.  logZ is the log of the sum over every labelling of exp(its score); mu(n, s) the
%   probability of state s at node n; xi(a, b) the expected number of pairs of adjacent nodes
%   labelled a then b, summed over the sequence.  labelScore is the score of the labelling y,
%   so labelScore - logZ is its log-likelihood.  Only the outputs asked for are computed: with
%   one output, no marginals.
%
%   Inputs:
%     node  double, N-by-S: the node log-potentials (what seqlab_stateScores returns).
%     T     double, S-by-S: T(a, b) is the score of state a followed by state b.
%     y     int32, N elements (any shape): labels from 1 to S.  Needed for labelScore only.
%
%   Outputs:
%     logZ        double scalar.
%     mu          double, N-by-S; each row sums to 1.
%     xi          double, S-by-S; sums to N-1.
%     labelScore  double scalar: s = node(1, y(1)), then for n = 2..N
%                 s = (s + T(y(n-1), y(n))) + node(n, y(n)), in that order.
%
%   Numerics: in probabilities with one scale factor per node, no exp or log per state pair,
%   while every node score lies within 160 of its node's largest, every transition score
%   within 160 of the largest, and no scaled probability falls below 2^-230; otherwise in the
%   log domain.  Either way scores of any size (1e6 say) give finite results without
%   overflow, as long as the sums of scores along the chain stay within the range of doubles
%   (beyond about 1e308 they overflow, as labelScore's would); a -Inf score (a forbidden
%   state or transition) gives probability exactly 0.  In the log domain the marginals are as
%   accurate as the rounding of the scores' sums allows: within about 1e-11 at scores of 1e6.
%   Each output depends on node, T (and y) alone: the same bits whatever other outputs are
%   asked for, on every platform (the module uses its own exp and log).
%   Special cases: N = 0 gives logZ = 0, an empty mu and xi = zeros(S).  Where no labelling
%   has a finite score (every path -Inf, or S = 0 with N >= 1), logZ is -Inf and mu and xi are
%   NaN.  A NaN (or +Inf) score gives NaN logZ, mu and xi.
%
%   Refused, each with a message naming the argument, before anything is created: fewer than
%   2 or more than 3 inputs, more than 4 outputs (4 without y), a node or T that is not a
%   real, full double matrix, a T that is not size(node,2)-by-size(node,2), a y that is not
%   int32, does not hold size(node,1) elements or holds a label outside 1 to size(node,2),
%   and a call that needs more memory than the process can still get ("This call needs ...
%   GiB for its outputs and scratch, more than the ... GiB of memory available to this
%   process").
%
%   Example:
%     node = [0 1; 2 0; 0 0]; T = [1 0; 0 1];
%     [logZ, mu, xi, s] = seqlab_forwardBackward(node, T, int32([2 1 1]));
%     % logZ = log of the sum of exp over the 8 labellings; sum(mu, 2) = [1; 1; 1];
%     % sum(xi(:)) = 2; s = 1 + 0 + 2 + 1 + 0 = 4
%     loglik = s - logZ;
%
%   See also seqlab_stateScores, seqlab_addExpectedCounts, seqlab_viterbi.
