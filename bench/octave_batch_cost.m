function octave_batch_cost(threads, calls, shift)
%OCTAVE_BATCH_COST  Times the detector pyramid from Octave, for bench/octave_batch_cost.sh.
%   OCTAVE_BATCH_COST(THREADS, CALLS, SHIFT) builds the pyramid that bench_pool pools (41
%   levels at scale 2^(-l/10); per level 8 root maps, 60 x 80 at level 0, and 8 part maps,
%   120 x 160 at level 0, each onto a grid of its own size: 656 maps), scores in [-1, 1) from
%   a fixed generator, and pools it with bench_pool's parameters in two ways: a loop of 656
%   deformpool calls, and one deformpool_batch call.  It first checks that both give the same
%   bits.  Then, for each thread count in THREADS (DEFORMPOOL_NUM_THREADS, set with setenv),
%   it times CALLS poolings of the whole pyramid each way with tic/toc, the measurements in an
%   order rotated by SHIFT, and prints one line per measurement: "loop<T> <ms> <faults>" or
%   "batch<T> <ms> <faults>", milliseconds and minor page faults per pyramid.
levels = 41; perLevel = 8;
rand('state', 7);
vals = {};
for l = 0:levels - 1
  s = 2 ^ (-l / 10);
  for rc = [60 80; 120 160]'
    M = round(rc(1) * s); N = round(rc(2) * s);
    for k = 1:perLevel
      vals{end + 1} = 2 * rand(M, N) - 1;
    end
  end
end
outM = cellfun(@rows, vals);
outN = cellfun(@columns, vals);
p = {[0.05 0.01 0.04 -0.01], [0.02 0 0.03 0.005], [0.5 -0.25], [1 1], [0.25 0.5], [1 1]};

loop = @() poolLoop(vals, p, outN, outM);
batch = @() deformpool_batch(vals, p{:}, outN, outM);

setenv('DEFORMPOOL_NUM_THREADS', num2str(max(threads)));
[s1, c1, r1] = loop();
[s2, c2, r2] = batch();
bits = @(a) typecast(a(:), 'uint8');
if ~isequal(size(s2), size(vals)) || ~all(cellfun(@(a, b) isequal(class(a), class(b)) ...
    && isequal(size(a), size(b)) && isequal(bits(a), bits(b)), [s1 c1 r1], [s2 c2 r2]))
  error('octave_batch_cost: deformpool_batch differs from the loop of deformpool calls');
end

what = {};
for t = threads
  what(end + 1, :) = {'loop', t, loop};
  what(end + 1, :) = {'batch', t, batch};
end
n = rows(what);
for j = 0:n - 1
  w = what(mod(j + shift, n) + 1, :);
  setenv('DEFORMPOOL_NUM_THREADS', num2str(w{2}));
  f = w{3};
  [a, b, c] = f();  % warm up at this setting
  faults = minor_faults();
  t0 = tic;
  for k = 1:calls
    [a, b, c] = f();
  end
  ms = toc(t0) / calls * 1e3;
  fprintf('%s%d %.3f %.0f\n', w{1}, w{2}, ms, (minor_faults() - faults) / calls);
end
end

function [s, c, r] = poolLoop(vals, p, outN, outM)
s = cell(size(vals)); c = s; r = s;
for k = 1:numel(vals)
  [s{k}, c{k}, r{k}] = deformpool(vals{k}, p{:}, outN(k), outM(k));
end
end
