% Tests of deformpool as a MATLAB or Octave user calls it.  Script-based: each %% section is
% one test under MATLAB's runtests; Octave runs the sections in order.

% Shared by every section: no deformation cost, unit vars, the parameters in argument order.
noW = [0 0 0 0];
zero2 = [0 0];
one2 = [1 1];
tol = 1e-12;

%% Worked examples
% Sizes are rows x columns; parameters not named are 0 for weights and means, 1 for vars.
% Columns: val, cpWeights, pcWeights, cpMean, cpVar, pcMean, pcVar, outN, outM, score,
% colIdx, rowIdx (empty: not checked).
cases = {
  % Which weight belongs to which axis.
  reshape(1:6, 2, 3), [0.1 0 0.2 0], [0.1 0 0.1 0], zero2, one2, zero2, one2, 3, 2, ...
  [4.9 5.5 5.7; 5.2 5.8 6.0], 3 * ones(2, 3), 2 * ones(2, 3)
  % The row comes from the winning column.
  [5 0; 0 0; 0 9], [1 0 1 0], noW, zero2, one2, zero2, one2, 2, 3, ...
  [5 5; 7 8; 8 9], [1 2; 2 2; 2 2], [1 3; 3 3; 3 3]
  % Child->parent mean and linear weight.
  0, [1 1 1 0], noW, [1 0], one2, zero2, one2, 3, 2, ...
  [0 -2 -6; -1 -3 -7], ones(2, 3), ones(2, 3)
  % Parent->child mean and linear weight.
  0, [0 0 1 0], [1 1 0 0], zero2, one2, [1 0], one2, 3, 2, ...
  [0 0 -2; -1 -1 -3], ones(2, 3), ones(2, 3)
  % The var is the unit of displacement.
  0, [1 0 1 0], noW, zero2, [2 4], zero2, one2, 3, 3, ...
  [0 -0.25 -1; -0.0625 -0.3125 -1.0625; -0.25 -0.5 -1.25], ones(3), ones(3)
};
for k = 1:size(cases, 1)
  c = cases(k, :);
  [score, colIdx, rowIdx] = deformpool(c{1:9});
  assert(isequal(size(score), size(c{10})), 'case %d: size of score', k);
  assert(max(abs(score(:) - c{10}(:))) <= tol, 'case %d: score', k);
  assert(isequal(colIdx, int32(c{11})), 'case %d: colIdx', k);
  assert(isequal(rowIdx, int32(c{12})), 'case %d: rowIdx', k);
end

%% Output classes and sizes
val = magic(4);
% outN, outM, expected rows and columns
sizes = {
  4.9, 3.2, 3, 4            % truncated toward zero
  int32(5), 2, 2, 5         % any numeric class
  [5 1 1], 2, 2, 5          % only the first element counts
  -0.5, 2, 2, 0             % truncates to 0 columns
  -3, 2, 2, 0               % a negative size counts as 0, as zeros(2, -3) does
  4, 0, 0, 4
  0, 0, 0, 0
  7, 6, 6, 7                % a grid larger than the map
};
for k = 1:size(sizes, 1)
  [score, colIdx, rowIdx] = deformpool(val, [1 0 1 0], noW, zero2, one2, zero2, one2, ...
                                       sizes{k, 1}, sizes{k, 2});
  expected = [sizes{k, 3}, sizes{k, 4}];
  assert(strcmp(class(score), 'double') && isreal(score), 'case %d: class of score', k);
  assert(strcmp(class(colIdx), 'int32') && strcmp(class(rowIdx), 'int32'), ...
         'case %d: class of the indices', k);
  assert(isequal(size(score), expected) && isequal(size(colIdx), expected) && ...
         isequal(size(rowIdx), expected), 'case %d: output sizes', k);
end
% Ranges, diagonal matrices and index vectors (Octave's; full arrays in MATLAB) pool as their
% full copies do.
got = cell(1, 3);
[got{:}] = deformpool(1:6, 0:3, eye(2, 2), zero2, 1:2, zero2, one2, 5:6, find([0 1 1]));
expected = cell(1, 3);
[expected{:}] = deformpool([1 2 3 4 5 6], [0 1 2 3], [1 0 0 1], zero2, [1 2], zero2, one2, 5, 2);
for j = 1:3
  assert(same_bits(got{j}, expected{j}), 'values in another form: output %d differs', j);
end
% Every index lies inside the map.
[score, colIdx, rowIdx] = deformpool(val, [1 0 1 0], noW, zero2, one2, zero2, one2, 7, 6);
assert(all(colIdx(:) >= 1 & colIdx(:) <= 4) && all(rowIdx(:) >= 1 & rowIdx(:) <= 4));
% A map with no rows or columns keeps the requested shape: no child position to report.
[score, colIdx, rowIdx] = deformpool(zeros(0, 3), [1 0 1 0], noW, zero2, one2, zero2, one2, 2, 3);
assert(isequal(size(score), [3 2]) && all(score(:) == -Inf));
assert(all(colIdx(:) == 0) && all(rowIdx(:) == 0));
[score, colIdx, rowIdx] = deformpool(zeros(0, 0), noW, noW, zero2, one2, zero2, one2, 0, 0);
assert(isequal(size(score), [0 0]) && isequal(size(colIdx), [0 0]) && isequal(size(rowIdx), [0 0]));
% No output element: the outputs have the requested shape whatever the map's size.
[score, colIdx, rowIdx] = deformpool(rand(1, 2000), [1 0 1 0], noW, zero2, one2, zero2, one2, ...
                                     0, 20000);
assert(isequal(size(score), [20000 0]) && isequal(size(colIdx), [20000 0]) && ...
       isequal(size(rowIdx), [20000 0]));
% Weights as a 2 x 2 matrix are taken in storage order: the x weights are its first column.
[s1, c1, r1] = deformpool(val, [0.1 0.2; 0 0], noW, zero2, one2, zero2, one2, 4, 4);
[s2, c2, r2] = deformpool(val, [0.1 0 0.2 0], noW, zero2, one2, zero2, one2, 4, 4);
assert(isequal(s1, s2) && isequal(c1, c2) && isequal(r1, r2));
% A column var is accepted.
[s3, c3, r3] = deformpool(val, [0.1 0 0.2 0], noW, zero2, one2', zero2, one2, 4, 4);
assert(isequal(s3, s2) && isequal(c3, c2) && isequal(r3, r2));
% The inputs are left as they were.
valBefore = val;
[score, colIdx, rowIdx] = deformpool(val, [1 0 1 0], noW, zero2, one2, zero2, one2, 4, 4);
assert(isequal(val, valBefore));

%% Refused calls
w = [1 0 1 0];
good = {magic(3), w, w, zero2, one2, zero2, one2, 3, 3};
% Each row: outputs asked for, message, arguments.
refused = {
  1, 'Wrong number of inputs', good(1:8)
  3, 'Wrong number of inputs', [good, {3}]
  0, 'Wrong number of outputs', good
  1, 'Wrong number of outputs', good
  2, 'Wrong number of outputs', good
  4, 'Wrong number of outputs', good
  3, 'Invalid input val', [{int32(magic(3)), [1 0 1]}, good(3:9)]   % the first failure wins
  3, 'Invalid input val', [{zeros(2, 2, 2)}, good(2:9)]
  3, 'Invalid input val', [{single(magic(3))}, good(2:9)]
  3, 'Invalid child->parent deformation weights', [good(1), {[1 0 1]}, good(3:9)]
  3, 'Invalid child->parent deformation weights', [good(1), {int32(w)}, good(3:9)]
  3, 'Invalid parent->child deformation weights', [good(1:2), {[w 0]}, good(4:9)]
  3, 'Invalid child->parent mean', [good(1:3), {0}, good(5:9)]
  3, 'Invalid child->parent var', [good(1:4), {int32(one2)}, good(6:9)]
  3, 'Invalid parent->child mean', [good(1:5), {[0 0 0]}, good(7:9)]
  3, 'Invalid parent->child var', [good(1:6), {single(one2)}, good(8:9)]
};
for k = 1:size(refused, 1)
  expect_error(refused{k, 1}, refused{k, 2}, 'deformpool', refused{k, 3}{:});
end
% Sizes beyond the 32 bits the transform works in are refused, not cut: a map with 2^31
% rows (and no columns, so that it costs nothing to make) and grids of more than 2^31-1
% elements.
expect_error(3, 'val must have at most 2^31-1 rows, columns and elements', 'deformpool', ...
             zeros(2^31, 0), good{2:9});
expect_error(3, 'outM times outN must not exceed 2^31-1', 'deformpool', good{1:7}, 2^16, 2^16);
% A call larger than the memory the process can still get is refused before anything is
% created, rather than ending the session: the largest grid, 46340^2 elements, asks for
% 32 GiB of outputs (left out where the machine has that much).
if ~room_for(46340^2 * 16)
  expect_error_like(3, memory_refusal('outputs and scratch'), 'deformpool', rand(6, 5), ...
                    good{2:7}, 46340, 46340);
end
% Storage that would lose values, and sizes that are not numbers, each naming the argument.
names = {'val', 'cpWeights', 'pcWeights', 'cpMean', 'cpVar', 'pcMean', 'pcVar', 'outN', 'outM'};
for k = 1:9
  a = good;
  a{k} = complex(a{k});
  expect_error(3, [names{k} ' must be real, not complex'], 'deformpool', a{:});
  if k <= 7
    a{k} = sparse(good{k});
    if k == 1
      message = 'val must be a full matrix, not sparse';
    else
      message = [names{k} ' must be full, not sparse'];
    end
    expect_error(3, message, 'deformpool', a{:});
  end
end
notNumbers = {{3}, struct('n', 3), @sin, '3', 'abc', {}};
for k = 1:numel(notNumbers)
  expect_error(3, 'outN must be numeric or logical', 'deformpool', good{1:7}, notNumbers{k}, 3);
  expect_error(3, 'outM must be numeric or logical', 'deformpool', good{1:8}, notNumbers{k});
end
% Numeric classes and logical still give sizes.
[score, colIdx, rowIdx] = deformpool(good{1:7}, uint8(2), true);
assert(isequal(size(score), [1 2]));
[score, colIdx, rowIdx] = deformpool(good{1:7}, single(2.5), int8(3));
assert(isequal(size(score), [3 2]));

%% Random maps against the brute-force maximum
% Integer maps so that ties occur; positive quadratic weights (or none on an axis) so that
% each pass yields the exact maximum.  The reported child position must attain it.
rng(5);
for trial = 1:40
  M = randi(9); N = randi(9); outM = randi(11); outN = randi(11);
  val = randi([-4 4], M, N);
  cpW = [rand() * 2, randn(), rand() * 2, randn()];
  pcW = [rand(), randn(), rand(), randn()];
  if mod(trial, 5) == 0
    cpW([1 3]) = 0; pcW([1 3]) = 0;     % linear terms only on both axes
  elseif mod(trial, 5) == 1
    cpW(1) = 0; pcW(1) = 0;             % no quadratic cost along x
  end
  cpMean = randn(1, 2); cpVar = 0.5 + rand(1, 2) * 2;
  pcMean = randn(1, 2); pcVar = 0.5 + rand(1, 2) * 2;
  [score, colIdx, rowIdx] = deformpool(val, cpW, pcW, cpMean, cpVar, pcMean, pcVar, outN, outM);
  assert(all(colIdx(:) >= 1 & colIdx(:) <= N & rowIdx(:) >= 1 & rowIdx(:) <= M), ...
         'trial %d: index outside the map', trial);
  [best, chosen] = pool_brute(val, cpW, pcW, cpMean, cpVar, pcMean, pcVar, outN, outM, ...
                              double(colIdx), double(rowIdx));
  slack = 1e-9 * max(1, abs(best));
  assert(all(abs(score(:) - best(:)) <= slack(:)), 'trial %d: score is not the maximum', trial);
  assert(all(abs(chosen(:) - best(:)) <= slack(:)), ...
         'trial %d: the reported child position does not attain the maximum', trial);
end

%% What the help says of weak quadratic costs, NaN, -Inf and overflow
% Both quadratic terms of x below 1e-7 (q1 = 0.05 / 1000^2): the child column is chosen
% without them, and at x = 100 the score comes from column 1900, below the maximum 1.
v = zeros(1, 2000); v(100) = 1; v(1900) = 1.1;
[score, colIdx, rowIdx] = deformpool(v, [0.05 0 1 0], noW, zero2, [1000 1], zero2, one2, 2000, 1);
assert(abs(score(100) - 0.938) < 1e-12 && colIdx(100) == 1900);
% Just above the threshold (q1 = 0.05 / 700^2 = 1.02e-7) the maximum is found.
[score, colIdx, rowIdx] = deformpool(v, [0.05 0 1 0], noW, zero2, [700 1], zero2, one2, 2000, 1);
assert(score(100) == 1 && colIdx(100) == 100);
% A NaN hides itself and every later element of its line; first in its line, it takes
% the whole line.  A NaN in row 1 of column 2 hides columns 2 and 3.
[score, colIdx, rowIdx] = deformpool([1 NaN 3; 4 5 6; 7 8 9], [1 0 1 0], noW, zero2, ...
                                     one2, zero2, one2, 3, 3);
assert(all(colIdx(:) == 1) && ~any(isnan(score(:))));
[score, colIdx, rowIdx] = deformpool([1 2 NaN 9 5], [1 0 1 0], noW, zero2, one2, zero2, one2, 5, 1);
assert(isequal(colIdx, int32([1 2 2 2 2])));
[score, colIdx, rowIdx] = deformpool([NaN 2 3 4 5], [1 0 1 0], noW, zero2, one2, zero2, one2, 5, 1);
assert(all(isnan(score)) && all(colIdx == 1));
% Without quadratic search NaN is passed over; a line of NaN gives NaN at index 1.
[score, colIdx, rowIdx] = deformpool([NaN 2 3 9 5], [0 0 1 0], noW, zero2, one2, zero2, one2, 5, 1);
assert(all(score == 9) && all(colIdx == 4));
[score, colIdx, rowIdx] = deformpool([NaN NaN], [0 0 1 0], noW, zero2, one2, zero2, one2, 2, 1);
assert(all(isnan(score)) && all(colIdx == 1));
% -Inf never wins over a finite child; a line of -Inf gives -Inf at index 1.
[score, colIdx, rowIdx] = deformpool([-Inf 2 -Inf 9 -Inf], [1 0 1 0], noW, zero2, one2, ...
                                     zero2, one2, 5, 1);
assert(isequal(score, [1 5 8 9 8]) && isequal(colIdx, int32([2 4 4 4 4])));
for w = {[1 0 1 0], [0 0 1 0]}
  [score, colIdx, rowIdx] = deformpool(-Inf(1, 3), w{1}, noW, zero2, one2, zero2, one2, 3, 1);
  assert(all(score == -Inf) && all(colIdx == 1));
end
% Overflow: q1 near the double range gives -Inf where the maximum is finite (each
% parent's own column, cost 0); q1 itself infinite gives NaN and -Inf.
v = [0.25 0.5 0.125 0.75];
[score, colIdx, rowIdx] = deformpool(v, [1e308 0 0 0], noW, zero2, one2, zero2, one2, 4, 1);
assert(any(score == -Inf));
[score, colIdx, rowIdx] = deformpool(v, [1e304 0 0 0], noW, zero2, one2, zero2, one2, 4, 1);
assert(isequal(score, v));
[score, colIdx, rowIdx] = deformpool(v, [1 0 0 0], noW, zero2, [1e-155 1], zero2, one2, 4, 1);
assert(isnan(score(1)) && all(score(2:4) == -Inf));

%% Any number of threads gives the same bits
% DEFORMPOOL_NUM_THREADS asks for threads whatever the CPUs; the large map has enough work
% for 7 threads each to have a share (odd sides, so that no thread's lines come out even),
% the small one runs on the caller's thread whatever the setting.
saved = thread_setting([]);
restore = onCleanup(@() thread_setting(saved));
rng(11);
big = randn(601, 517);
big(randi(numel(big), 1, 40)) = -Inf;
pools = {
  % what, val, cpWeights, pcWeights, cpMean, cpVar, pcMean, pcVar, outN, outM
  'quadratic cost', big, [0.02 0.1 0.03 -0.2], [0.01 0 0.005 0.1], [1.5 -2], [1.3 0.7], ...
      [0.5 1], [2 1.1], 611, 523
  'linear cost only', big, [0 0.3 0 -0.1], [0 0.2 0 0], [3 -1], one2, zero2, one2, 300, 701
  'NaN in the map', [big(1:300, :); NaN(1, 517); big(302:end, :)], [0.02 0 0.03 0], noW, ...
      zero2, one2, zero2, one2, 517, 601
  'small map', magic(7) - 20, [0.5 0 1 0], noW, zero2, one2, zero2, one2, 9, 5
};
settings = {'1', '2', '3', '7', '1024', [], ''};   % [] unsets it; empty counts as unset
for k = 1:size(pools, 1)
  thread_setting('1');
  expected = cell(1, 3);
  [expected{:}] = deformpool(pools{k, 2:10});
  for s = 1:numel(settings)
    thread_setting(settings{s});
    got = cell(1, 3);
    [got{:}] = deformpool(pools{k, 2:10});
    for j = 1:3
      assert(same_bits(got{j}, expected{j}), '%s: output %d differs with the setting "%s"', ...
             pools{k, 1}, j, settings{s});
    end
  end
end
% Between calls the module keeps its threads parked; clear ends them before the module goes,
% and it loads and pools again, twenty times over.
thread_setting('1');
expected = cell(1, 3);
[expected{:}] = deformpool(pools{1, 2:10});
moduleFile = which('deformpool');   % the MEX file or the oct-file
clear deformpool
linux = exist('/proc/self/task', 'dir') ~= 0;
if linux
  before = numel(dir('/proc/self/task')) - 2;
end
thread_setting('7');
got = cell(1, 3);
for k = 1:20
  [got{:}] = deformpool(pools{1, 2:10});
  for j = 1:3
    assert(same_bits(got{j}, expected{j}), 'load %d: output %d differs', k, j);
  end
  clear deformpool
  if linux   % the module and every thread it started are gone from the process
    assert(isempty(strfind(fileread('/proc/self/maps'), moduleFile)), ...
           'clear deformpool left the module loaded');
    left = settled_threads(before) - before;
    assert(left <= 0, 'clear deformpool left %d threads running (load %d)', left, k);
  end
end
clear restore

%% Refused thread settings
saved = thread_setting([]);
restore = onCleanup(@() thread_setting(saved));
w = [1 0 1 0];
good = {magic(3), w, w, zero2, one2, zero2, one2, 3, 3};
message = 'DEFORMPOOL_NUM_THREADS must be a whole number from 1 to 1024';
for bad = {'0', '1025', '100000000000000000000', '-1', '+2', '2.5', '1e2', ' 2', '2 ', ...
           'two', '0x10'}
  thread_setting(bad{1});
  expect_error(3, message, 'deformpool', good{:});
end
% Every argument test comes first: with a refused setting, a refused argument gives its own
% message.
expect_error(2, 'Wrong number of outputs', 'deformpool', good{:});
expect_error(3, 'Invalid input val', 'deformpool', single(good{1}), good{2:9});
expect_error(3, 'Invalid parent->child var', 'deformpool', good{1:6}, [1 1 1], good{8:9});
expect_error(3, 'outM must be a finite number within the int32 range', 'deformpool', ...
             good{1:8}, NaN);
expect_error(3, 'outM times outN must not exceed 2^31-1', 'deformpool', good{1:7}, 2^16, 2^16);
% Setting it right again is enough: it is read on every call.
thread_setting('2');
[score, colIdx, rowIdx] = deformpool(good{:});
assert(isequal(size(score), [3 3]));
clear restore

%% Help
expect_help('deformpool', {
  '[score, colIdx, rowIdx] = deformpool(val, cpWeights, pcWeights, cpMean, cpVar,', ...
  'val ', 'cpWeights ', 'pcWeights ', 'cpMean ', 'cpVar ', 'pcMean ', 'pcVar ', ...
  'outN ', 'outM ', 'double', 'int32', 'outM-by-outN', 'score ', 'colIdx ', 'rowIdx ', ...
  'Below 1e-7', 'single precision', 'NaN and -Inf in val', 'Overflow', 'Example', ...
  'DEFORMPOOL_NUM_THREADS', 'setenv', 'maxNumCompThreads', ...
  'memory available to this process'});

