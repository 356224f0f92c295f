%SEQLAB_ADDEXPECTEDCOUNTS  Add the expected counts of one sequence into four accumulators.
%   seqlab_addExpectedCounts(nodeAcc, startAcc, endAcc, transAcc, x, mu, xi, featureStart)
%
%   WARNING: this function writes into its first four arguments, in place, and returns
%   nothing, as seqlab_addLabelCounts does: the arrays passed as nodeAcc, startAcc, endAcc and
%   transAcc must not share data with another variable (after B = A, passing A changes B
%   too).  Make each accumulator a new array of its own with zeros and keep it in a variable.
%   Call it as a statement: asking for an output is refused before anything is written.
%
%   The counts are those of seqlab_addLabelCounts with the marginals of seqlab_forwardBackward
%   in the place of the labels: for every node n and present feature f (x(n, f) ~= 0), row n
%   of mu is added to row featureStart(f) + x(n, f) - 1 of nodeAcc, in (node, feature) order;
%   mu(1, :) to startAcc and mu(N, :) to endAcc; then xi to transAcc.  Each element sees one
%   addition per visit, in that order, so the result is defined bit for bit.  N = 0 adds
%   nothing.  The gradient of a sequence's log-likelihood is what seqlab_addLabelCounts adds
%   minus what this function adds.  mu or xi may be one of the accumulators as well: they are
%   read as they were when the call began.
%
%   Inputs:
%     nodeAcc       double, R-by-S (at least S columns), S = size(mu, 2).  Added into.
%     startAcc      double, S elements (any shape).  Added into.
%     endAcc        double, S elements.  Added into.
%     transAcc      double, S-by-S (S^2 elements).  Added into.
%     x             int32, N-by-F: feature values counted from 1, 0 where absent.
%     mu            double, N-by-S: node marginals (seqlab_forwardBackward's mu).
%     xi            double, S-by-S: expected transition counts (seqlab_forwardBackward's xi).
%     featureStart  int32, F elements (a closing entry may follow and is not read): the
%                   nodeAcc row of each feature's first value, counted from 1.
%
%   Output: none.
%
%   Refused, each with a message naming the argument and before anything is written: other
%   than 8 inputs, asking for an output, an x or featureStart that is not int32, an
%   accumulator, mu or xi that is not a real, full double array, a mu that is not
%   size(x,1)-by-S, a xi that is not S-by-S, an accumulator too small for S states, a
%   featureStart that is too short, and a value of x that selects a row outside nodeAcc.
%
%   Example:
%     x = int32([1; 0; 2]); featureStart = int32([1 3]);
%     [~, mu, xi] = seqlab_forwardBackward([0 1; 2 0; 0 0], [1 0; 0 1]);
%     nodeAcc = zeros(2, 2); startAcc = zeros(2, 1); endAcc = zeros(2, 1); transAcc = zeros(2);
%     seqlab_addExpectedCounts(nodeAcc, startAcc, endAcc, transAcc, x, mu, xi, featureStart);
%     % nodeAcc(1, :) = mu(1, :), nodeAcc(2, :) = mu(3, :), startAcc = mu(1, :)',
%     % endAcc = mu(3, :)', transAcc = xi
%
%   See also seqlab_forwardBackward, seqlab_addLabelCounts.
