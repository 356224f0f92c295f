%SEQLAB_VITERBI  The best labelling of a linear-chain CRF and its score.
%   [labels, best] = seqlab_viterbi(node, T)
%
%   labels is the labelling of highest score (node scores plus the transition scores between
%   adjacent labels), best its score:
%     delta_1 = node(1, :);
%     delta_n(b) = max over a of (delta_{n-1}(a) + T(a, b)), the lowest a on ties,
%                  then + node(n, b);
%   the last label is the lowest state that maximises delta_N, and best is that delta_N, bit
%   for bit the labelScore that seqlab_forwardBackward(node, T, labels) gives.
%
%   Inputs:
%     node  double, N-by-S: the node log-potentials (what seqlab_stateScores returns).
%     T     double, S-by-S: T(a, b) is the score of state a followed by state b.
%
%   Outputs:
%     labels  int32, N-by-1, counted from 1.
%     best    double scalar.
%
%   Special cases: N = 0 gives zeros(0, 1, 'int32') and 0.  Where every path is -Inf, every
%   label is 1 and best is -Inf; with S = 0 and N >= 1 (no labelling at all) the labels are 0
%   and best is -Inf.  Each maximum is taken with strict comparisons in state order, so a NaN
%   never replaces an earlier state, and one that comes first is kept; the labels are still
%   valid states.
%
%   Refused, each with a message naming the argument, before anything is created: other than
%   2 inputs, more than 2 outputs, a node or T that is not a real, full double matrix, a T
%   that is not size(node,2)-by-size(node,2), and a call that needs more memory than the
%   process can still get ("This call needs ... GiB for its outputs and scratch, ...").
%
%   Example:
%     node = [0 1; 2 0; 0 0]; T = [1 0; 0 1];
%     [labels, best] = seqlab_viterbi(node, T)
%     % labels = int32([1; 1; 1]), best = 0 + 1 + 2 + 1 + 0 = 4
%
%   See also seqlab_forwardBackward, seqlab_stateScores.
