function digest = objective_large(seed, threads)
%OBJECTIVE_LARGE  One parallel task: a data-set call large enough to run threaded.
%   DIGEST = OBJECTIVE_LARGE(SEED, THREADS) sets DEFORMPOOL_NUM_THREADS to THREADS, makes
%   random_crf_set's 600 sequences (up to 30 nodes, 6 features of 40 values, 8 states) from SEED
%   and returns the MD5 of seqlab_objective's ll and grad and seqlab_decode's labels.
setenv('DEFORMPOOL_NUM_THREADS', threads);
[xs, ys, featureStart, theta] = random_crf_set(600, 30, 6, 8, 40, 0.1, 0.5, seed);
[ll, grad] = seqlab_objective(theta, xs, ys, featureStart, int32(8));
labels = seqlab_decode(theta, xs, featureStart, int32(8));
digest = outputs_digest([{ll, grad}, labels]);
end
