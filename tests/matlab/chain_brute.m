function [logZ, mu, xi, best, labels] = chain_brute(node, T)
%CHAIN_BRUTE  The chain model by enumeration of all S^N labellings, for tiny N and S.
%   Each labelling's score is labelScore's sum, s = node(1, y(1)), then for n = 2..N
%   s = (s + T(y(n-1), y(n))) + node(n, y(n)).  logZ = log(sum(exp(score))), taken against
%   the largest score; mu(n, s) and xi(a, b) sum the labellings' probabilities over those
%   with y(n) = s and over the adjacent pairs labelled a then b.  best is the largest score
%   and labels (N-by-1 int32) the labelling that has it, the first in the enumeration on a
%   tie.  N >= 1 and S >= 1; no labelling of finite score gives -Inf and NaN marginals.
[N, S] = size(node);
count = S^N;
scores = zeros(count, 1);
ys = zeros(count, N);
for k = 1:count
  % Digits of k - 1 in base S, the first node's the fastest.
  y = mod(floor((k - 1) ./ S.^(0:N - 1)), S) + 1;
  ys(k, :) = y;
  s = node(1, y(1));
  for n = 2:N
    s = (s + T(y(n - 1), y(n))) + node(n, y(n));
  end
  scores(k) = s;
end
[best, at] = max(scores);
labels = int32(ys(at, :)');
m = best;
if m == -Inf
  logZ = -Inf;
  mu = NaN(N, S);
  xi = NaN(S, S);
  return
end
w = exp(scores - m);
logZ = m + log(sum(w));
p = w / sum(w);
mu = zeros(N, S);
xi = zeros(S, S);
for k = 1:count
  for n = 1:N
    mu(n, ys(k, n)) = mu(n, ys(k, n)) + p(k);
    if n > 1
      xi(ys(k, n - 1), ys(k, n)) = xi(ys(k, n - 1), ys(k, n)) + p(k);
    end
  end
end
end
