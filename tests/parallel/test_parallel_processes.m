% Pooling in worker processes (Octave's parallel package, parcellfun): every image's pyramid
% through deformpool_batch, and large maps through threaded deformpool calls, give in forked
% workers the bits they give in the client.  parcellfun forks without exec, after the client
% has made threaded calls of its own: a module whose threads outlived its calls, or that
% kept state for them, would hang or differ here.
if isempty(pkg('list', 'parallel'))
  disp('skipped: the Octave package parallel is not installed (Debian: octave-parallel)');
  exit(77);
end
pkg load parallel
keep = getenv('DEFORMPOOL_NUM_THREADS');
restore = onCleanup(@() setenv('DEFORMPOOL_NUM_THREADS', keep));

%% Pyramids of several images, one worker process per task, one thread each
images = num2cell(1:4);
one = repmat({'1'}, size(images));
serial = cellfun(@pool_pyramid, images, one, 'UniformOutput', false);
workers = parcellfun(2, @pool_pyramid, images, one, 'UniformOutput', false, ...
                     'VerboseLevel', 0);
assert(isequal(workers, serial), 'the workers'' pyramids differ from the serial loop');

%% Two workers of two threads each, after threaded calls in the client
seeds = num2cell(11:14);
two = repmat({'2'}, size(seeds));
serial = cellfun(@pool_large, seeds, repmat({'1'}, size(seeds)), 'UniformOutput', false);
threaded = cellfun(@pool_large, seeds, repmat({'4'}, size(seeds)), 'UniformOutput', false);
assert(isequal(threaded, serial), 'threaded calls in the client differ from one thread');
workers = parcellfun(2, @pool_large, seeds, two, 'UniformOutput', false, 'VerboseLevel', 0);
assert(isequal(workers, serial), 'the threaded workers differ from the serial calls');

%% The data-set modules in two workers of two threads each, after threaded calls in the client
if exist('seqlab_objective') == 3 && exist('seqlab_decode') == 3
  seeds = num2cell(21:24);
  serial = cellfun(@objective_large, seeds, repmat({'1'}, size(seeds)), 'UniformOutput', false);
  threaded = cellfun(@objective_large, seeds, repmat({'4'}, size(seeds)), 'UniformOutput', false);
  assert(isequal(threaded, serial), 'threaded data-set calls in the client differ from one thread');
  workers = parcellfun(2, @objective_large, seeds, repmat({'2'}, size(seeds)), ...
                       'UniformOutput', false, 'VerboseLevel', 0);
  assert(isequal(workers, serial), 'the threaded workers'' data-set calls differ from the serial ones');
end
