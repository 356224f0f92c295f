function f = chain_loglik(x, y, theta, featureStart, S)
%CHAIN_LOGLIK  The log-likelihood labelScore - logZ of the labels y of one sequence, under
%   the parameters theta: seqlab_stateScores' weights (node block, start and end biases),
%   then the S-by-S transitions in its last S^2 entries.
node = seqlab_stateScores(x, theta, featureStart, int32(S));
T = reshape(theta(end - S * S + 1:end), S, S);
[logZ, ~, ~, s] = seqlab_forwardBackward(node, T, y);
f = s - logZ;
end
