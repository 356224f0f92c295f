function t = crf_sequence_terms(theta, block, model)
%CRF_SEQUENCE_TERMS  One block of sequences' share of crf_train's objective.
%   T = CRF_SEQUENCE_TERMS(THETA, BLOCK, MODEL) is [ll; expected]: the log-likelihood of the
%   labels of the sequences in BLOCK (a struct array with fields x and y) and their expected
%   counts, laid out like THETA.  crf_train adds these up over its blocks in their order,
%   whether it computed them in a loop or in parallel workers (parcellfun runs a function of
%   its own file), so both give the same bits.
S = model.S;
T = reshape(theta(end - S * S + 1:end), S, S);
% seqlab_addExpectedCounts adds into these in place: new arrays of their own, made here.
nodeAcc = zeros(model.P, S);
startAcc = zeros(S, 1);
endAcc = zeros(S, 1);
transAcc = zeros(S);
ll = 0;
for k = 1:numel(block)
  x = block(k).x;
  % seqlab_stateScores reads the node block and the biases, and ignores the T after them.
  node = seqlab_stateScores(x, theta, model.featureStart, int32(S));
  [logZ, mu, xi, labelScore] = seqlab_forwardBackward(node, T, block(k).y);
  ll = ll + (labelScore - logZ);
  seqlab_addExpectedCounts(nodeAcc, startAcc, endAcc, transAcc, x, mu, xi, model.featureStart);
end
t = [ll; nodeAcc(:); startAcc; endAcc; transAcc(:)];
end
