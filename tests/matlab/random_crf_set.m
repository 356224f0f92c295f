function [xs, ys, featureStart, theta] = random_crf_set(K, maxN, F, S, V, absent, scale, seed, ...
                                                        overlap)
%RANDOM_CRF_SET  A random data set for the data-set modules, from rng(SEED): K sequences of
%   0 to MAXN nodes (uniform), F features of V values each, a share ABSENT of the values
%   absent (0), labels uniform over the S states, theta normal with deviation SCALE.  The
%   features' rows follow one another (featureStart 1, V+1, 2V+1, ...), or with OVERLAP true
%   they share them: feature f starts at row 1 or 2 (odd f or even f), P = V + 1.
rng(seed);
if nargin > 8 && overlap && F > 0
  featureStart = int32([1 + mod(0:F - 1, 2), V + 2]');
else
  featureStart = int32(1 + V * (0:F)');
end
P = double(featureStart(end)) - 1;
N = randi([0 maxN], K, 1);
xs = cell(1, K);
ys = cell(1, K);
for k = 1:K
  x = randi(max(V, 1), N(k), F);
  x(rand(N(k), F) < absent) = 0;
  xs{k} = int32(x);
  ys{k} = int32(randi(S, N(k), 1));
end
theta = scale * randn((P + 2) * S + S * S, 1);
end
