function [ll, grad] = objective_loop(theta, xs, ys, featureStart, num_states)
%OBJECTIVE_LOOP  What seqlab_objective's help text gives as its results: the loop over the
%   sequences of the per-sequence modules, written as the help text writes it.
P = double(featureStart(end)) - 1;  S = double(num_states);
T = reshape(theta((P+2)*S+1:end), S, S);  ll = 0;
En = zeros(P, S); Es = zeros(S, 1); Ee = zeros(S, 1); Et = zeros(S);
Xn = zeros(P, S); Xs = zeros(S, 1); Xe = zeros(S, 1); Xt = zeros(S);
for k = 1:numel(xs)
  node = seqlab_stateScores(xs{k}, theta, featureStart, num_states);
  [lz, mu, xi, ls] = seqlab_forwardBackward(node, T, ys{k});
  ll = ll + (ls - lz);
  seqlab_addLabelCounts(En, Es, Ee, Et, xs{k}, ys{k}, num_states, featureStart);
  seqlab_addExpectedCounts(Xn, Xs, Xe, Xt, xs{k}, mu, xi, featureStart);
end
grad = [En(:) - Xn(:); Es - Xs; Ee - Xe; Et(:) - Xt(:)];
end
