%SEQLAB_ADDLABELCOUNTS  Add the counts of one labelled sequence into four accumulators.
%   seqlab_addLabelCounts(nodeAcc, startAcc, endAcc, transAcc, x, y, num_states, featureStart)
%
%   WARNING: this function writes into its first four arguments, in place, and returns
%   nothing.  The arrays passed as nodeAcc, startAcc, endAcc and transAcc must not share
%   data with another variable: after B = A, passing A changes B too.  Make each
%   accumulator a new array of its own, e.g. nodeAcc = zeros(P, S), and keep it in a
%   variable.  Observed in Octave 7: the change also reaches every variable that shares
%   the array (the caller's variable when it was passed on to a function, struct fields,
%   cell contents); an array written as a constant in the code (c = [0 0] in a loop) is
%   itself changed, so the statement yields the counts the next time it runs; indexing
%   whole columns (A(:, 2:3)) shares A's storage and changes A, while other indexing,
%   ranges (0:1) and diagonal matrices (eye) are copies, whose counts are lost.
%   Call it as a statement: asking for an output is refused before anything is written.
%
%   Labels outside 1 .. num_states (0, negative or too large) are not refused: by design
%   they count as nothing.  Such a node adds no 1 for its features, for being first or
%   last, or for the transitions it takes part in; the call succeeds and the other labels
%   are counted as usual.  Check y yourself if a stray label should be an error.
%
%   For every node n and present feature f (x(n, f) ~= 0), 1 is added to
%   nodeAcc(featureStart(f) + x(n, f) - 1, y(n)); 1 to startAcc(y(1)) and endAcc(y(N));
%   and for every pair of adjacent nodes 1 to transAcc(y(n), y(n+1)).  Every occurrence
%   adds 1 on its own.
%
%   Inputs:
%     nodeAcc       double, R-by-S (at least S columns): node counts, R rows (normally
%                   the P rows of the node block), one column per state.  Added into.
%     startAcc      double, S elements (any shape): first-node counts.  Added into.
%     endAcc        double, S elements: last-node counts.  Added into.
%     transAcc      double, S-by-S (S^2 elements): transAcc(a, b) counts state a followed
%                   by state b.  Added into.
%     x             int32, N-by-F (nodes by features): feature values counted from 1,
%                   0 where absent.
%     y             int32, N elements: the state of each node, counted from 1.
%     num_states    int32 scalar S: the number of states (0 or less changes nothing).
%     featureStart  int32, F elements (a closing entry may follow and is not read): the
%                   nodeAcc row of each feature's first value, counted from 1.
%   Note the argument order: num_states before featureStart (seqlab_stateScores has the
%   reverse).
%
%   Output: none.
%
%   A y that is not int32 gives the error "y must be int32".  Also refused, each with a
%   message naming the argument and before anything is written: fewer than 8 inputs,
%   asking for an output, x, num_states or featureStart not int32 (write int32(2), not
%   2), an accumulator that is not double, is sparse or is too small, a complex argument,
%   a y or featureStart that is too short, and a value of x that selects a row outside
%   nodeAcc.
%
%   Example:
%     x = int32([1; 0; 2]); y = int32([1; 2; 2]); S = int32(2);
%     featureStart = int32([1 3]);
%     nodeAcc = zeros(2, 2); startAcc = zeros(1, 2); endAcc = zeros(1, 2);
%     transAcc = zeros(2, 2);
%     seqlab_addLabelCounts(nodeAcc, startAcc, endAcc, transAcc, x, y, S, featureStart);
%     % nodeAcc = [1 0; 0 1], startAcc = [1 0], endAcc = [0 1], transAcc = [0 1; 0 1]
%
%   See also seqlab_stateScores.
