function t = crf_sequence_terms(theta, seq, model)
%CRF_SEQUENCE_TERMS  One sequence's share of crf_train's objective.
%   T = CRF_SEQUENCE_TERMS(THETA, SEQ, MODEL) is [ll; expected]: the log-likelihood of the
%   sequence's labels and its expected counts, laid out like THETA.  crf_train adds these up
%   over the sequences in their order, whether it computed them in a loop or in parallel
%   workers (parcellfun runs a function of its own file), so both give the same bits.
S = model.S;
P = model.P;
T = crf_transitions(theta, model);
node = crf_node_scores(theta, seq, model);
y = double(seq.y);
N = numel(y);
[logZ, mu, xi] = crf_forward_backward(node, T);
ll = sum(node(sub2ind([N S], (1:N)', y))) + sum(T(sub2ind([S S], y(1:N - 1), y(2:N)))) - logZ;
expNode = zeros(P, S);
x = double(seq.x);
for j = 1:size(x, 2)
  for n = find(x(:, j) ~= 0)'
    row = double(model.featureStart(j)) + x(n, j) - 1;
    expNode(row, :) = expNode(row, :) + mu(n, :);
  end
end
t = [ll; expNode(:); mu(1, :)'; mu(N, :)'; xi(:)];
end
