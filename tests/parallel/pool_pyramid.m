function digest = pool_pyramid(image, threads)
%POOL_PYRAMID  One parallel task: pools the pyramid of IMAGE with deformpool_batch.
%   DIGEST = POOL_PYRAMID(IMAGE, THREADS) sets DEFORMPOOL_NUM_THREADS to THREADS in the
%   process it runs in (a worker cannot be told apart from the client by the module), pools
%   PYRAMID_MAPS(IMAGE) onto grids of the maps' sizes in one call, and returns the MD5 of the
%   bytes of every output, so that a worker sends back a few bytes rather than the pyramid.
%   A task must be a function of its own file: parcellfun's workers do not see subfunctions.
setenv('DEFORMPOOL_NUM_THREADS', threads);
vals = pyramid_maps(image);
rows = cellfun(@(v) size(v, 1), vals);
cols = cellfun(@(v) size(v, 2), vals);
[s, c, r] = deformpool_batch(vals, [0.05 0.01 0.04 -0.01], [0.02 0 0.03 0.005], ...
                             [0.5 -0.25], [1 1], [0.25 0.5], [1 1], cols, rows);
digest = outputs_digest([s, c, r]);
end
