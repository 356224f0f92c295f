function octave_parallel_cost(procs, images, rounds)
%OCTAVE_PARALLEL_COST  Times pyramids pooled in parcellfun's worker processes, for
%   bench/octave_parallel_cost.sh.  OCTAVE_PARALLEL_COST(PROCS, IMAGES, ROUNDS) first checks
%   that PROCS workers give the serial loop's bits (tests/parallel/pool_pyramid.m), then pools
%   the pyramids of images 1..IMAGES (bench/pool_pyramid_count.m: one deformpool_batch call
%   each, one thread per process) ROUNDS times, serially with cellfun when PROCS is 1, else
%   with parcellfun over PROCS workers, and prints "procs <P> <ms>" per round: milliseconds
%   for all the images, the building of each image's maps included.
pkg load parallel
list = num2cell(1:images);
one = repmat({'1'}, size(list));
serial = cellfun(@pool_pyramid, list, one, 'UniformOutput', false);
if procs > 1
  got = parcellfun(procs, @pool_pyramid, list, one, 'UniformOutput', false, 'VerboseLevel', 0);
  if ~isequal(got, serial)
    error('octave_parallel_cost: %d processes differ from the serial loop', procs);
  end
end
for r = 1:rounds
  t0 = tic;
  if procs == 1
    n = cellfun(@pool_pyramid_count, list, one); %#ok<NASGU>
  else
    n = parcellfun(procs, @pool_pyramid_count, list, one, 'VerboseLevel', 0); %#ok<NASGU>
  end
  fprintf('procs %d %.1f\n', procs, toc(t0) * 1e3);
end
end
