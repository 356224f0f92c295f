function [logZ, mu, xi] = crf_forward_backward(node, T)
%CRF_FORWARD_BACKWARD  log Z and the marginals of a linear-chain CRF.
%   node: N x S log-potentials; T: S x S transition log-potentials.  mu(n, s) is the marginal
%   of state s at node n; xi(a, b) the expected number of a-then-b pairs.
[N, S] = size(node);
alpha = zeros(N, S);
beta = zeros(N, S);
alpha(1, :) = node(1, :);
for n = 2:N
  alpha(n, :) = node(n, :) + logSumExp(alpha(n - 1, :)' + T, 1);
end
for n = N - 1:-1:1
  beta(n, :) = logSumExp(T + (node(n + 1, :) + beta(n + 1, :)), 2)';
end
logZ = logSumExp(alpha(N, :), 2);
mu = exp(alpha + beta - logZ);
xi = zeros(S);
for n = 1:N - 1
  xi = xi + exp(alpha(n, :)' + T + (node(n + 1, :) + beta(n + 1, :)) - logZ);
end
end

function s = logSumExp(a, dim)
m = max(a, [], dim);
s = m + log(sum(exp(a - m), dim));
end
