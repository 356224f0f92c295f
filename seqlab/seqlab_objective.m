%SEQLAB_OBJECTIVE  Log-likelihood of a whole data set under a linear-chain CRF, and its gradient.
%   [ll, grad] = seqlab_objective(theta, xs, ys, featureStart, num_states)
%
%   ll is the sum over the sequences of log p(ys{k} | xs{k}); grad is its gradient with
%   respect to theta, the empirical minus the expected counts, laid out like theta.  No
%   regulariser is added: the caller adds its own.  The work is shared among threads.
%
%   Bit for bit, the results are what this loop of the per-sequence modules gives, whatever
%   the number of threads (E and X start at +0 and stay apart):
%     F = numel(featureStart) - 1;  P = double(featureStart(end)) - 1;  S = double(num_states);
%     T = reshape(theta((P+2)*S+1:end), S, S);  ll = 0;
%     En = zeros(P, S); Es = zeros(S, 1); Ee = zeros(S, 1); Et = zeros(S);
%     Xn = zeros(P, S); Xs = zeros(S, 1); Xe = zeros(S, 1); Xt = zeros(S);
%     for k = 1:numel(xs)
%       node = seqlab_stateScores(xs{k}, theta, featureStart, num_states);
%       [lz, mu, xi, ls] = seqlab_forwardBackward(node, T, ys{k});
%       ll = ll + (ls - lz);
%       seqlab_addLabelCounts(En, Es, Ee, Et, xs{k}, ys{k}, num_states, featureStart);
%       seqlab_addExpectedCounts(Xn, Xs, Xe, Xt, xs{k}, mu, xi, featureStart);
%     end
%     grad = [En(:) - Xn(:); Es - Xs; Ee - Xe; Et(:) - Xt(:)];
%
%   Inputs:
%     theta         double, (P+2)*S + S*S elements: the node block (P-by-S, row
%                   featureStart(f)+v-1 for value v of feature f), the S start biases, the
%                   S end biases (as seqlab_stateScores reads them), then the S-by-S
%                   transitions, T(a, b) the score of state a followed by state b.
%     xs            cell array: xs{k} int32, N_k-by-F, the feature values of sequence k
%                   (0 absent).  N_k = 0 is allowed: such a sequence contributes nothing.
%     ys            cell array of numel(xs) elements: ys{k} int32, N_k labels from 1 to S.
%     featureStart  int32, F+1 elements; num_states int32, S.
%
%   Outputs:
%     ll    double scalar.
%     grad  double column of numel(theta) elements; with one output it is not computed.
%
%   Threads: as many as the process may use (its CPU affinity and CPU quota), or the
%   environment variable DEFORMPOOL_NUM_THREADS (1 to 1024) where it is set; small data sets
%   run on the calling thread.  A node-block element's expected counts are added in
%   (sequence, node, feature) order on whichever thread owns its block of rows.
%
%   Refused, each with a message naming the argument (an element as "xs{3}: ..."), before
%   anything is created: other than 5 inputs, more than 2 outputs; xs or ys not a cell array,
%   an xs of more than 2^31-1 elements or with a dimension above that, xs and ys of different
%   counts; a theta that is not a real, full double array of exactly
%   (P+2)*S + S*S elements (at most 2^31-1 where grad is asked for); a featureStart or num_states that is not real int32, an empty one,
%   featureStart(end) below 1; then element by element an xs{k} that is not a real int32
%   matrix of F columns or selects a row outside the node block, a ys{k} that is not real
%   int32 with one label per row of xs{k}, each from 1 to S; then a DEFORMPOOL_NUM_THREADS
%   that is not a whole number from 1 to 1024; last, a call that needs more memory than the
%   process can still get ("This call needs ... GiB for its outputs and scratch, ...").
%
%   Example:
%     featureStart = int32([1; 3; 4]); S = int32(2);       % F = 2 features, P = 3 rows
%     xs = {int32([1 1; 2 0; 1 1]), int32([2 1])};        % two sequences
%     ys = {int32([1; 2; 1]), int32(2)};
%     theta = 0.1 * (1:(3+2)*2+4)';
%     [ll, grad] = seqlab_objective(theta, xs, ys, featureStart, S);
%     % ll is the sum of the two sequences' log-likelihoods; sum(grad(1:6)) is 0 up to
%     % rounding: every present value adds one label count and one unit of marginals.
%
%   See also seqlab_decode, seqlab_stateScores, seqlab_forwardBackward,
%   seqlab_addLabelCounts, seqlab_addExpectedCounts.
