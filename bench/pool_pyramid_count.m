function n = pool_pyramid_count(image, threads)
%POOL_PYRAMID_COUNT  The benchmark's task: pools the pyramid of IMAGE as pool_pyramid does
%   (tests/parallel/pool_pyramid.m), with DEFORMPOOL_NUM_THREADS set to THREADS, and returns
%   only the number of scores, so that the time is the pooling's and not that of checking it.
setenv('DEFORMPOOL_NUM_THREADS', threads);
vals = pyramid_maps(image);
rows = cellfun(@(v) size(v, 1), vals);
cols = cellfun(@(v) size(v, 2), vals);
[s, ~, ~] = deformpool_batch(vals, [0.05 0.01 0.04 -0.01], [0.02 0 0.03 0.005], [0.5 -0.25], ...
                             [1 1], [0.25 0.5], [1 1], cols, rows);
n = sum(cellfun(@numel, s));
end
