function octave_dataset_cost(what, file, calls)
%OCTAVE_DATASET_COST  One whole-set call of seqlab_objective or seqlab_decode, timed.
%   octave_dataset_cost('write', file)  makes crf_conll_data's default set (seed 1) and a
%       theta of N(0, 0.1^2)-like values from a fixed formula, and writes them to file in the
%       form bench_dataset reads (DP_DATASET): int32 K, F, S; featureStart; per sequence int32
%       N, x (N*F), y (N); then theta as doubles.
%   octave_dataset_cost('objective', file, calls)  reads file and prints the median seconds of
%       calls calls of [ll, grad] = seqlab_objective(...), then of ll alone, on the threads that
%       DEFORMPOOL_NUM_THREADS gives.
%   octave_dataset_cost('decode', file, calls)  the same for seqlab_decode of the first 2,000
%       sentences.
if strcmp(what, 'write')
  [xs, ys, featureStart, S] = crf_conll_data();
  F = numel(featureStart) - 1;  P = double(featureStart(end)) - 1;
  n = (P + 2) * S + S * S;
  theta = 0.1 * sqrt(2) * sin(1e4 * (1:n)' .^ 1.1);  % spread like N(0, 0.1^2), fixed
  f = fopen(file, 'w');
  fwrite(f, int32([numel(xs); F; S]), 'int32');
  fwrite(f, featureStart, 'int32');
  for k = 1:numel(xs)
    fwrite(f, int32(size(xs{k}, 1)), 'int32');
    fwrite(f, xs{k}, 'int32');
    fwrite(f, ys{k}, 'int32');
  end
  fwrite(f, theta, 'double');
  fclose(f);
  return
end
[xs, ys, featureStart, S, theta] = readSet(file);
t = zeros(calls, 1);
if strcmp(what, 'objective')
  for c = 1:calls
    tic; [ll, grad] = seqlab_objective(theta, xs, ys, featureStart, S); t(c) = toc;
  end
  tl = zeros(calls, 1);
  for c = 1:calls
    tic; ll = seqlab_objective(theta, xs, ys, featureStart, S); tl(c) = toc;
  end
  printf('%.6f %.6f\n', median(t), median(tl));
else
  held = xs(1:min(2000, numel(xs)));
  for c = 1:calls
    tic; labels = seqlab_decode(theta, held, featureStart, S); t(c) = toc;
  end
  printf('%.6f\n', median(t));
end
end

function [xs, ys, featureStart, S, theta] = readSet(file)
f = fopen(file, 'r');
head = fread(f, 3, 'int32=>int32');
K = double(head(1));  F = double(head(2));  S = head(3);
featureStart = fread(f, F + 1, 'int32=>int32');
xs = cell(K, 1);  ys = cell(K, 1);
for k = 1:K
  N = double(fread(f, 1, 'int32'));
  xs{k} = reshape(fread(f, N * F, 'int32=>int32'), N, F);
  ys{k} = fread(f, N, 'int32=>int32');
end
P = double(featureStart(end)) - 1;
theta = fread(f, (P + 2) * double(S) + double(S)^2, 'double');
fclose(f);
end
