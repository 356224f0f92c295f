function [logZ, mu, xi] = chain_log_domain(node, T)
%CHAIN_LOG_DOMAIN  Forward-backward over the chain in the log domain, written plainly: the
%   reference for sequences too long to enumerate.  Each node's forward vector a(n, :) and
%   backward vector b(n, :) are logs normalised to a log-sum-exp of 0, so that the marginals
%   come from differences of small numbers:
%     a(1, :) ~ node(1, :);  a(n, :) ~ lse over p of (a(n-1, p) + T(p, :)) + node(n, :);
%     b(N, :) ~ 0;           b(n, :) ~ lse over q of (T(:, q) + node(n+1, q) + b(n+1, q));
%   logZ sums the forward normalisers; mu(n, :) = exp(a + b) normalised over the states,
%   xi sums over n the pair terms exp(a(n-1, p) + T(p, q) + node(n, q) + b(n, q)), each step's
%   normalised over (p, q).  N >= 1, S >= 1, some labelling of finite score.
[N, S] = size(node);
a = zeros(N, S);
b = zeros(N, S);
logZ = 0;
for n = 1:N
  if n == 1
    v = node(1, :);
  else
    v = lse(a(n - 1, :)' + T, 1) + node(n, :);
  end
  c = lse(v, 2);
  a(n, :) = v - c;
  logZ = logZ + c;
end
for n = N - 1:-1:1
  v = lse(T + (node(n + 1, :) + b(n + 1, :)), 2)';
  b(n, :) = v - lse(v, 2);
end
mu = zeros(N, S);
for n = 1:N
  v = a(n, :) + b(n, :);
  mu(n, :) = exp(v - lse(v, 2));
end
xi = zeros(S, S);
for n = 2:N
  v = a(n - 1, :)' + T + (node(n, :) + b(n, :));
  xi = xi + exp(v - lse(v(:), 1));
end
end

% log(sum(exp(v), dim)) against the largest entry along dim (0 where that is -Inf).
function r = lse(v, dim)
m = max(v, [], dim);
shift = m;
shift(m == -Inf) = 0;
r = shift + log(sum(exp(v - shift), dim));
end
