% Tests of deformpool_batch as a MATLAB or Octave user calls it: every element of its outputs
% must be what deformpool gives for that map, bit for bit.  Script-based: each %% section is
% one test under MATLAB's runtests; Octave runs the sections in order.

% Shared by every section: parameters in argument order, and the detector pyramid: 41
% levels at scale 2^(-l/10), 8 maps at root resolution (60 x 80 down to 4 x 5) and 8 at
% part resolution (120 x 160 down to 8 x 10) per level, each pooled onto a grid of its size.
noW = [0 0 0 0];
zero2 = [0 0];
one2 = [1 1];
w = [0.3 0.1 0.2 -0.1];
rng(21);
pyramid = cell(1, 41 * 16);
for l = 0:40
  for j = 1:16
    if j <= 8
      side = [60 80];
    else
      side = [120 160];
    end
    pyramid{l * 16 + j} = randn(round(side * 2^(-l / 10)));
  end
end
[pyrRows, pyrCols] = cellfun(@size, pyramid);

%% Each element is what deformpool gives for its map
mixed = {magic(4), zeros(0, 3), [], randn(5, 7), randn(1, 9), zeros(2, 0), 3, randn(9, 1)};
mixed{4}(2, 3) = NaN;
mixed{5}([2 6]) = -Inf;
n = numel(mixed);
perMap = @(f) arrayfun(@(k) f(), 1:n, 'UniformOutput', false);
cpWs = perMap(@() [rand() randn() rand() randn()]);
cpWs{3} = reshape(cpWs{3}, 2, 2);           % a parameter of any shape, as deformpool takes it
cpWs{5}([1 3]) = 0;                         % linear cost only
cpMeans = perMap(@() randn(1, 2));
pcVars = perMap(@() 0.5 + rand(2, 1));
grid2 = {magic(3), randn(2, 5), zeros(0, 0), randn(3, 3); randn(6, 2), 7, randn(4, 1), -ones(2)};
grid3 = reshape({randn(3, 4), [], randn(2, 2), randn(5, 1), zeros(1, 0), randn(3, 3), ...
                 randn(4, 4), 2}, 2, 2, 2);
[g3Rows, g3Cols] = cellfun(@size, grid3);
cases = {
  % what, vals, cpWeights, pcWeights, cpMean, cpVar, pcMean, pcVar, outN, outM
  'shared parameters and sizes', mixed, w, [0.1 0 0.1 0], [0.5 -1], [1.5 0.8], zero2, one2, 6, 5
  'per-map parameters', mixed, cpWs, w, cpMeans, [2 1], {zero2, one2, zero2, one2, zero2, ...
      one2, zero2, one2}, pcVars, 4, 3
  'per-map sizes of other classes and shapes', mixed, w, noW, zero2, one2, zero2, one2, ...
      int32([1 4 0 9 3 2 5 7]'), [3 -2 4.7 1; 0 6 2 1]
  'a 2-D cell, per-map parameters of another shape', grid2, reshape(cpWs, 4, 2), noW, ...
      zero2, one2, zero2, one2, [3 4 1 2; 5 1 2 6], 4
  'a 3-D cell', grid3, w, w, zero2, one2, [1 -1], one2, g3Cols + 1, g3Rows
  'one map, per-map weights', {randn(4, 6)}, {w}, noW, zero2, one2, zero2, {[2 3]}, 6, 4
  'elements never assigned', cell(1, 3), w, noW, zero2, one2, zero2, one2, 3, 2
  'the pyramid', pyramid, [0.01 0 0.01 0], noW, zero2, one2, zero2, one2, pyrCols, pyrRows
  'no map', cell(0, 3), w, noW, zero2, one2, zero2, one2, 3, 2
  'no map, 3-D', cell(2, 0, 4), {}, noW, zero2, one2, zero2, one2, zeros(0, 1), 2
};
for k = 1:size(cases, 1)
  got = cell(1, 3);
  [got{:}] = deformpool_batch(cases{k, 2:10});
  expected = cell(1, 3);
  [expected{:}] = pool_each(cases{k, 2:10});
  expect_same_pooling(cases{k, 1}, got, expected);
end
% Values kept in another form than a full array (Octave's ranges, diagonal and permutation
% matrices and index vectors; in MATLAB all full) pool as their full copies do, as maps,
% parameters and sizes, as cell elements and as whole inputs.
[~, ~, perm] = lu(magic(3));
forms = {1:5, eye(3), perm, find([1 0 1 1]), 2 * eye(2, 4)};
formW = {0:3, w, (1:4) / 8, w, w};
got = cell(1, 3);
[got{:}] = deformpool_batch(forms, formW, 0:3, zero2, 1:2, zero2, one2, 2:6, 3);
fullW = cellfun(@full, formW, 'UniformOutput', false);
expected = cell(1, 3);
[expected{:}] = pool_each(cellfun(@full, forms, 'UniformOutput', false), fullW, ...
                          [0 1 2 3], zero2, [1 2], zero2, one2, [2 3 4 5 6], 3);
expect_same_pooling('ranges, diagonal and permutation matrices, index vectors', got, expected);
% The maps are left as they were.
before = mixed;
[scores, colIdx, rowIdx] = deformpool_batch(mixed, w, noW, zero2, one2, zero2, one2, 6, 5);
assert(isequaln(mixed, before));

%% Any number of threads gives the same bits
% The pyramid and two maps large enough to be split among threads, in one call.
saved = thread_setting([]);
restore = onCleanup(@() thread_setting(saved));
vals = [pyramid(1:3:end), {randn(401, 333), randn(257, 511)}];
[rows, cols] = cellfun(@size, vals);
args = {vals, [0.02 0.1 0.01 -0.05], [0.01 0 0.005 0], [0.5 -1], [1.3 0.9], zero2, one2, ...
        cols + 10, rows - 1};
thread_setting('1');
expected = cell(1, 3);
[expected{:}] = deformpool_batch(args{:});
for setting = {'2', '3', '7', []}
  thread_setting(setting{1});
  got = cell(1, 3);
  [got{:}] = deformpool_batch(args{:});
  expect_same_pooling(sprintf('setting "%s"', setting{1}), got, expected);
end
% A module unloaded after threaded calls loads and pools again.
clear deformpool_batch
thread_setting('7');
[got{:}] = deformpool_batch(args{:});
expect_same_pooling('after clear deformpool_batch', got, expected);
clear restore

%% Refused calls
maps = {magic(3), randn(2, 4), randn(3, 1)};
good = {maps, w, w, zero2, one2, zero2, one2, 3, 3};
names = {'vals', 'cpWeights', 'pcWeights', 'cpMean', 'cpVar', 'pcMean', 'pcVar', 'outN', 'outM'};
% Arguments with input p replaced.
with = @(p, value) [good(1:p - 1), {value}, good(p + 1:end)];
% Maps with map k replaced.
mapsWith = @(k, value) [maps(1:k - 1), {value}, maps(k + 1:end)];
% Each row: outputs asked for, message, arguments.
refused = {
  % The counts, as deformpool refuses them.
  3, 'Wrong number of inputs', good(1:8)
  3, 'Wrong number of inputs', [good, {3}]
  0, 'Wrong number of outputs', good
  1, 'Wrong number of outputs', good
  4, 'Wrong number of outputs', good
  % The form of the call, before any map.
  3, 'vals must be a cell array', with(1, magic(3))
  3, 'vals must be a cell array', with(1, struct('v', {1, 2}))
  3, 'cpWeights must have numel(vals) entries where it is a cell array', with(2, {w, w})
  3, 'pcVar must have numel(vals) entries where it is a cell array', with(7, {one2, one2, one2, one2})
  3, 'outN must have 1 or numel(vals) elements', with(8, [3 3])
  3, 'outN must have 1 or numel(vals) elements', with(8, zeros(1, 0))
  3, 'outM must have 1 or numel(vals) elements', with(9, 1:4)
  3, 'outM must have 1 or numel(vals) elements', [{mapsWith(1, single(1))}, good(2:8), {[1 2]}]
  % Map by map: deformpool's message, naming the element.
  3, 'val{2}: Invalid input val', with(1, mapsWith(2, single(1)))
  3, 'val{3}: Invalid input val', with(1, mapsWith(3, zeros(2, 2, 2)))
  3, 'val{1}: Invalid input val', with(1, mapsWith(1, {1}))
  3, 'val{2}: val must be a full matrix, not sparse', with(1, mapsWith(2, sparse(eye(2))))
  3, 'val{3}: val must be real, not complex', with(1, mapsWith(3, complex(1, 1)))
  3, 'val{2}: val must have at most 2^31-1 rows, columns and elements', ...
     with(1, mapsWith(2, zeros(2^31, 0)))
  3, 'cpWeights{2}: Invalid child->parent deformation weights', with(2, {w, [1 0 1], w})
  3, 'pcVar{3}: Invalid parent->child var', with(7, {one2, one2, single(one2)})
  3, 'cpVar{1}: cpVar must be full, not sparse', with(5, {sparse(one2), one2, one2})
  3, 'outN(2): outN must be a finite number within the int32 range', with(8, [3 NaN 3])
  3, 'outM(3): outM must be a finite number within the int32 range', with(9, [3 3 2^31])
  3, 'outM must be full, not sparse', with(9, sparse([3 3 2]))
  % A shared input: deformpool's message as it is.
  3, 'Invalid child->parent mean', with(4, 0)
  3, 'pcWeights must be real, not complex', with(3, complex(w))
  3, 'outN must be a finite number within the int32 range', with(8, Inf)
  3, 'outM must be numeric or logical', with(9, {3})
  3, 'outM times outN must not exceed 2^31-1', [good(1:7), {2^16, 2^16}]
  % The first failure wins: map by map, and within a map in deformpool's order.
  3, 'val{2}: Invalid input val', [{mapsWith(2, int32(1))}, {{w, w, [1 0]}}, good(3:9)]
  3, 'cpWeights{2}: Invalid child->parent deformation weights', ...
     [{mapsWith(3, int32(1))}, {{w, [1 0], w}}, good(3:9)]
  3, 'val{2}: Invalid input val', [{mapsWith(2, int32(1))}, {{w, [1 0], w}}, good(3:9)]
  3, 'outN(1): outN must be a finite number within the int32 range', ...
     [{mapsWith(2, int32(1))}, good(2:7), {[NaN 3 3]}, good(9)]
  3, 'Invalid child->parent mean', [{mapsWith(2, int32(1))}, good(2:3), {0}, good(5:9)]
};
for k = 1:size(refused, 1)
  expect_error(refused{k, 1}, refused{k, 2}, 'deformpool_batch', refused{k, 3}{:});
end
% Each parameter's element count, by its name.
for p = 2:7
  a = with(p, good(p));
  expect_error(3, [names{p} ' must have numel(vals) entries where it is a cell array'], ...
               'deformpool_batch', a{:});
end
% The thread setting is tested after every map.
saved = thread_setting([]);
restore = onCleanup(@() thread_setting(saved));
thread_setting('0');
a = with(1, mapsWith(3, single(1)));
expect_error(3, 'val{3}: Invalid input val', 'deformpool_batch', a{:});
expect_error(3, 'DEFORMPOOL_NUM_THREADS must be a whole number from 1 to 1024', ...
             'deformpool_batch', good{:});
expect_error(3, 'DEFORMPOOL_NUM_THREADS must be a whole number from 1 to 1024', ...
             'deformpool_batch', cell(0, 2), good{2:9});
clear restore
% A call larger than the memory the process can still get is refused as a whole, with no
% element named, before anything is created: 65536 empty maps, each onto the largest grid
% (2 PiB of outputs, more than any machine has).
text = expect_error_like(3, memory_refusal('outputs and scratch'), 'deformpool_batch', ...
                         cell(1, 65536), good{2:7}, 46340, 46340);
assert(str2double(regexp(text, '[0-9.]+', 'match', 'once')) >= 65536 * 46340^2 * 16 / 2^30);

%% Help
expect_help('deformpool_batch', {
  '[scores, colIdx, rowIdx] = deformpool_batch(vals, cpWeights, pcWeights, cpMean, cpVar,', ...
  'vals ', 'cpWeights', 'outN', 'numel(vals)', 'scores ', 'colIdx ', 'rowIdx ', 'int32', ...
  'bit for bit', 'vals must be a cell array', 'val{3}: Invalid input val', ...
  'DEFORMPOOL_NUM_THREADS', 'memory available to this process', 'Example', 'See also'});
