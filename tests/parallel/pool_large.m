function digest = pool_large(seed, threads)
%POOL_LARGE  One parallel task: pools one map large enough to run threaded.
%   DIGEST = POOL_LARGE(SEED, THREADS) sets DEFORMPOOL_NUM_THREADS to THREADS, pools a
%   601 x 517 map from a generator seeded by SEED onto a 611 x 523 grid with deformpool and
%   returns the MD5 of the three outputs' bytes.
setenv('DEFORMPOOL_NUM_THREADS', threads);
rand('state', seed);
val = 2 * rand(601, 517) - 1;
[s, c, r] = deformpool(val, [0.05 0.01 0.04 -0.01], [0.02 0 0.03 0.005], [0.5 -0.25], ...
                       [1 1], [0.25 0.5], [1 1], 523, 611);
digest = outputs_digest({s, c, r});
end
