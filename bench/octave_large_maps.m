function octave_large_maps(side, calls)
%OCTAVE_LARGE_MAPS  Times deformpool from Octave on a SIDE x SIDE map onto a grid of its size,
%   for bench/octave_large_maps.sh: prints the median of CALLS calls in ms, and the minor
%   page faults per call where /proc/self/stat can be read.  The thread setting and the
%   allocator's tunables come from the environment.
rand('seed', 7);
val = 2 * rand(side) - 1;
args = {val, [0.05 0.01 0.04 -0.01], [0.02 0 0.03 0.005], [0.5 -0.25], [1 1], ...
        [0.25 0.5], [1 1], side, side};
[a, b, c] = deformpool(args{:});  % load the module and start its threads
clear a b c
t = zeros(1, calls);
faults = minor_faults();
for k = 1:calls
  tic;
  [a, b, c] = deformpool(args{:});
  t(k) = toc;
  clear a b c
end
faults = (minor_faults() - faults) / calls;
fprintf('%d %.2f %.0f\n', side, 1e3 * median(t), faults);
end
