%SEQLAB_STATESCORES  Node log-potentials of a linear-chain CRF with categorical features.
%   scores = seqlab_stateScores(x, weights, featureStart, num_states)
%
%   scores(n, s) adds up, over the features f present at node n (x(n, f) ~= 0), the
%   node-block weight in row featureStart(f) + x(n, f) - 1 and column s; node 1 also gets
%   the start bias of state s and the last node the end bias of state s (in that order
%   when there is one node).
%
%   Inputs:
%     x             int32, N-by-F (nodes by features): x(n, f) is the value of feature f
%                   at node n, counted from 1, or 0 where the feature is absent.  Only the
%                   first page of a higher-dimensional x is used.
%     weights       double, a vector of at least (P+2)*S elements, P = featureStart(F+1)-1:
%                   the P-by-S node block (column-major, one row per feature value, one
%                   column per state), then S start biases, then S end biases.  Elements
%                   past (P+2)*S are ignored.
%     featureStart  int32, F+1 elements: for each feature the node-block row of its first
%                   value (counted from 1), then one past the last row.
%     num_states    int32 scalar S: the number of states (a negative one counts as 0).
%
%   Output:
%     scores        double, N-by-S.
%
%   x, featureStart and num_states must be int32 (write int32(2), not 2); otherwise the
%   error is "{x,featureStart,num_states} must be int32".  Also refused, each with a
%   message naming the argument: fewer than 4 inputs, more than one output, a weights
%   that is not double, is sparse or is too short, a complex argument, a featureStart
%   that is too short, and a value of x that selects a row outside the node block.  A value past its own feature's range that still falls inside
%   the block selects a row of a later feature, as the formula says.  Last, a result of more
%   than 1 GiB is weighed against the memory the process can still get (as deformpool does)
%   and one that does not fit is refused before it is created: "This call needs X GiB for
%   its outputs, more than the Y GiB of memory available to this process".
%
%   Example:
%     x = int32([1 0; 2 1]);            % 2 nodes, 2 features
%     featureStart = int32([1 3 4]);    % feature 1 on rows 1:2, feature 2 on row 3
%     scores = seqlab_stateScores(x, 1:10, featureStart, int32(2))
%     % scores = [8 12; 14 21]: node 1 gets row 1 (1, 4) plus the start biases (7, 8),
%     % node 2 gets rows 2 and 3 ((2, 5) and (3, 6)) plus the end biases (9, 10).
%
%   See also seqlab_addLabelCounts.
