% Tests of seqlab_objective as a MATLAB or Octave user calls it: ll and grad must be what the
% loop of the help text gives (objective_loop), bit for bit, whatever the number of threads.
% Script-based: each %% section is one test under MATLAB's runtests; Octave runs the sections
% in order.

% Shared by every section: a small data set of three sequences, two features (two values and
% one: P = 3 rows) and two states; theta holds (P+2)*S + S*S = 14 parameters.
featureStart = int32([1; 3; 4]);
S = int32(2);
xs = {int32([1 1; 2 0; 1 1]), zeros(0, 2, 'int32'), int32([2 1; 0 0])};
ys = {int32([1; 2; 1]), zeros(0, 1, 'int32'), int32([2; 2])};
theta = 0.1 * (1:14)' - 0.6;

%% The help text's example runs and gives what its loop gives
shared = {featureStart, S, xs, ys, theta};
evalc(help_example('seqlab_objective'));
[refLl, refGrad] = objective_loop(theta, xs, ys, featureStart, S);
assert(same_bits(ll, refLl) && same_bits(grad, refGrad));
assert(abs(sum(grad(1:6))) < 1e-12);
[featureStart, S, xs, ys, theta] = shared{:};    % the example's names, the shared values

%% Bit for bit the loop of the help text, at every thread setting
% Random data sets, each a row: K sequences of 0 to maxN nodes, F features of V values, a
% share of values absent, theta's scale, seed, features sharing rows (random_crf_set).  Large
% sets are shared among threads: their node block in place or copied, in several row blocks.
sets = [
  % K  maxN  F  S   V    absent scale seed overlap
    1    1   1  1   1    0      1     1    0     % one node (or none), one state
    5    4   2  3   3    0.2    1     2    0
   20    8   3  4   2    0.5    1     3    1     % features share their rows
   12    6   4  1   3    0.3    1     4    0     % one state
   10    5   3  3   4    1      1     5    0     % every value absent
    8    6   2  4   3    0.1    300   6    0     % scores for forward-backward's log domain
   30   10   0  3   0    0      1     7    0     % no feature: the biases alone
    6    0   2  2   2    0      1    11    0     % every sequence empty
  400   50   6  3 900    0.2    1     8    0     % threaded; the node block copied, 3 row blocks
  300   40   4  5 5000   0.9    1     9    0     % threaded; few values: the block read in place
  300   30   5  7 300    0.3    1    10    1     % threaded; rows padded to 8 states
  200   40   3 12  40    0.1    50   12    0     % threaded, in part in the log domain
];
cases = cell(0, 6);   % what, theta, xs, ys, featureStart, num_states
for k = 1:size(sets, 1)
  m = num2cell(sets(k, :));
  [sx, sy, sf, st] = random_crf_set(m{:});
  cases(end + 1, :) = {sprintf('set %d', k), st, sx, sy, sf, int32(sets(k, 4))}; %#ok<AGROW>
end
% The same data set in other forms: cells of other shapes (read in linear order), labels as
% rows, theta as a row or a matrix, featureStart as a row.
[sx, sy, sf, st] = random_crf_set(24, 7, 3, 4, 5, 0.25, 1, 13);
rowLabels = cellfun(@(y) y', sy, 'UniformOutput', false);
cases = [cases; {
  'cells 4-by-6 and 6-by-4', st, reshape(sx, 4, 6), reshape(sy, 6, 4), sf, int32(4)
  'cells 2-by-3-by-4 and a column', st, reshape(sx, 2, 3, 4), sy', sf, int32(4)
  'labels as rows', st, sx, rowLabels, sf, int32(4)
  'theta a row, featureStart a row', st', sx, sy, sf', int32(4)
  'theta a matrix', reshape(st, [], 4), sx, sy, sf, int32(4)
  'no sequence', st, {}, {}, sf, int32(4)
  'no sequence, 0-by-3 and 3-by-0', st, cell(0, 3), cell(3, 0), sf, int32(4)
  'no sequence, 0-by-(2^31-1)', st, cell(0, 2^31 - 1), {}, sf, int32(4)
  'no sequence, no state', zeros(0, 1), {}, {}, sf, int32(0)
  'empty sequences, no state', zeros(0, 1), repmat({zeros(0, 3, 'int32')}, 1, 3), ...
      repmat({zeros(0, 1, 'int32')}, 1, 3), sf, int32(0)
}];
% Forbidden transitions (-Inf): probability exactly 0, a finite ll where the labels avoid
% them, -Inf where a label sequence takes one.  A NaN weight makes ll and part of grad NaN.
forbid = st;
P = double(sf(end)) - 1;
forbid((P + 2) * 4 + [2 7 12]) = -Inf;      % T(2,1), T(3,2) and T(4,3)
avoid = cellfun(@(y) int32(1 + mod(0:numel(y) - 1, 4))', sy, 'UniformOutput', false);
take = avoid;                                % 1 2 3 4 1 ...: none taken
j = find(cellfun(@numel, sy) >= 2, 1);
take{j}(1:2) = [3; 2];                       % T(3,2) taken
withNaN = st;
withNaN(3) = NaN;
cases = [cases; {
  'forbidden transitions avoided', forbid, sx, avoid, sf, int32(4)
  'a forbidden transition taken', forbid, sx, take, sf, int32(4)
  'a NaN weight', withNaN, sx, sy, sf, int32(4)
}];
assert(isfinite(objective_loop(forbid, sx, avoid, sf, int32(4))) && ...
       objective_loop(forbid, sx, take, sf, int32(4)) == -Inf);
saved = thread_setting([]);
restore = onCleanup(@() thread_setting(saved));
for k = 1:size(cases, 1)
  args = cases(k, 2:6);
  [refLl, refGrad] = objective_loop(args{:});
  for setting = {'1', '2', '3', '8', '1024', []}
    thread_setting(setting{1});
    [ll, grad] = seqlab_objective(args{:});
    assert(same_bits(ll, refLl), '%s, setting "%s": ll %.17g, not %.17g', cases{k, 1}, ...
           setting{1}, ll, refLl);
    assert(same_bits(grad, refGrad), '%s, setting "%s": grad differs in %d of %d elements', ...
           cases{k, 1}, setting{1}, sum(typecast(grad(:), 'uint64') ~= ...
           typecast(refGrad(:), 'uint64')), numel(refGrad));
    assert(same_bits(seqlab_objective(args{:}), refLl), '%s, setting "%s": ll of one output', ...
           cases{k, 1}, setting{1});
  end
end
% A module unloaded after threaded calls loads and gives the same bits again; clear ends its
% threads.
args = cases(9, 2:6);
[refLl, refGrad] = objective_loop(args{:});
clear seqlab_objective
linux = exist('/proc/self/task', 'dir') ~= 0;
if linux
  before = numel(dir('/proc/self/task')) - 2;
end
thread_setting('8');
for k = 1:5
  [ll, grad] = seqlab_objective(args{:});
  assert(same_bits(ll, refLl) && same_bits(grad, refGrad), 'load %d', k);
  clear seqlab_objective
  if linux
    left = settled_threads(before) - before;
    assert(left <= 0, 'clear seqlab_objective left %d threads running (load %d)', left, k);
  end
end
clear restore

%% Outputs: classes, sizes; one output or none
[ll, grad] = seqlab_objective(theta, xs, ys, featureStart, S);
assert(strcmp(class(ll), 'double') && isreal(ll) && isequal(size(ll), [1 1]));
assert(strcmp(class(grad), 'double') && isreal(grad) && isequal(size(grad), [14 1]));
assert(same_bits(seqlab_objective(theta, xs, ys, featureStart, S), ll));
seqlab_objective(theta, xs, ys, featureStart, S);
assert(same_bits(ans, ll));
% No sequence: 0 and a gradient of zeros.
[ll, grad] = seqlab_objective(theta, {}, {}, featureStart, S);
assert(same_bits(ll, 0) && same_bits(grad, zeros(14, 1)));

%% The gradient against central differences of ll
[sx, sy, sf, st] = random_crf_set(4, 5, 2, 3, 2, 0.2, 1, 14);
[ll, grad] = seqlab_objective(st, sx, sy, sf, int32(3));
h = 1e-5;
for i = 1:numel(st)
  up = st; up(i) = up(i) + h;
  down = st; down(i) = down(i) - h;
  fd = (seqlab_objective(up, sx, sy, sf, int32(3)) - ...
        seqlab_objective(down, sx, sy, sf, int32(3))) / (2 * h);
  assert(abs(fd - grad(i)) <= 1e-6 * max(1, abs(grad(i))), ...
         'parameter %d: grad %.10g, central difference %.10g', i, grad(i), fd);
end
% A label sequence is likelier after a step along the gradient.
assert(seqlab_objective(st + 1e-3 * grad, sx, sy, sf, int32(3)) > ll);

%% The inputs are left as they were
% Copies made element by element (+ 0 makes a new array), so that a write into an input
% would not reach them.
[sx, sy, sf, st] = random_crf_set(300, 40, 4, 5, 5000, 0.9, 1, 9);
copies = {st + 0, cellfun(@(a) a + 0, sx, 'UniformOutput', false), ...
          cellfun(@(a) a + 0, sy, 'UniformOutput', false), sf + 0};
S5 = int32(5);
saved = thread_setting('4');
restore = onCleanup(@() thread_setting(saved));
[ll, grad] = seqlab_objective(st, sx, sy, sf, S5);
ll = seqlab_objective(st, sx, sy, sf, S5);
assert(same_bits(st, copies{1}) && isequal(sx, copies{2}) && isequal(sy, copies{3}) && ...
       same_bits(sf, copies{4}) && same_bits(S5, int32(5)));
clear restore

%% Refused calls
% Arguments with input p replaced; the cells with element k replaced.
good = {theta, xs, ys, featureStart, S};
with = @(p, value) [good(1:p - 1), {value}, good(p + 1:end)];
xsWith = @(k, value) with(2, [xs(1:k - 1), {value}, xs(k + 1:end)]);
ysWith = @(k, value) with(3, [ys(1:k - 1), {value}, ys(k + 1:end)]);
unassigned = cell(1, 3);       % element 2 never assigned ([] in Octave)
unassigned([1 3]) = xs([1 3]);
thetaMsg = 'theta must have (featureStart(end)+1)*num_states + num_states^2 elements';
% Each row: outputs asked for, message, arguments.
refused = {
  % The counts.
  2, 'Too few inputs: needs theta, xs, ys, featureStart, num_states', good(1:4)
  2, 'Too few inputs: needs theta, xs, ys, featureStart, num_states', {}
  2, 'Too many inputs: takes theta, xs, ys, featureStart, num_states', [good, {1}]
  3, 'Too many outputs: only ll and grad are returned', good
  % The form of the call: the cells, then theta, featureStart and num_states.
  2, 'xs must be a cell array', with(2, xs{1})
  2, 'xs must be a cell array', with(2, struct('x', xs))
  2, 'ys must be a cell array', with(3, ys{1})
  2, 'ys must have numel(xs) elements', with(3, ys(1:2))
  2, 'ys must have numel(xs) elements', with(3, [ys, ys(1)])
  2, 'ys must have numel(xs) elements', [good(1), {{}}, good(3:5)]
  2, 'theta must be double', with(1, single(theta))
  2, 'theta must be double', with(1, int32(theta))
  2, 'theta must be double', with(1, {theta})
  2, 'theta must be full, not sparse', with(1, sparse(theta))
  2, 'theta must be real, not complex', with(1, complex(theta))
  2, thetaMsg, with(1, theta(1:13))
  2, thetaMsg, with(1, [theta; 0])
  2, thetaMsg, with(1, [])
  1, thetaMsg, [{theta(1:13)}, good(2:5)]
  2, 'featureStart must be int32', with(4, double(featureStart))
  2, 'featureStart must be int32', with(4, int64(featureStart))
  2, 'num_states must be int32', with(5, 2)
  2, 'num_states must be int32', with(5, uint32(2))
  2, 'featureStart must not be empty', with(4, zeros(0, 1, 'int32'))
  2, 'num_states must not be empty', with(5, zeros(1, 0, 'int32'))
  2, 'featureStart(end) must be at least 1', with(4, int32([1 3 0]))
  % Element by element: xs{k}, then ys{k}.
  2, 'xs{1}: must be int32', xsWith(1, double(xs{1}))
  2, 'xs{3}: must be int32', xsWith(3, {xs{3}})
  2, 'xs{2}: must be int32', with(2, unassigned)
  2, 'xs{3}: must be a matrix', xsWith(3, zeros(2, 2, 2, 'int32'))
  2, 'xs{2}: must have numel(featureStart)-1 columns', xsWith(2, zeros(0, 3, 'int32'))
  2, 'xs{1}: must have numel(featureStart)-1 columns', xsWith(1, xs{1}')
  2, 'xs{3}: must have numel(featureStart)-1 columns', xsWith(3, int32(1))
  2, 'xs{1}: selects a row outside the node block', xsWith(1, int32([1 1; 4 1; 1 1]))
  2, 'xs{3}: selects a row outside the node block', xsWith(3, int32([2 2; 0 0]))
  2, 'xs{3}: selects a row outside the node block', xsWith(3, int32([2 1; -1 0]))
  2, 'ys{1}: must be int32', ysWith(1, double(ys{1}))
  2, 'ys{2}: must be int32', ysWith(2, [])
  2, 'ys{3}: must have one label per row of xs{k}', ysWith(3, int32(2))
  2, 'ys{2}: must have one label per row of xs{k}', ysWith(2, int32(1))
  2, 'ys{1}: labels must be from 1 to num_states', ysWith(1, int32([1; 3; 1]))
  2, 'ys{3}: labels must be from 1 to num_states', ysWith(3, int32([0; 1]))
  2, 'ys{3}: labels must be from 1 to num_states', ysWith(3, int32([2; -1]))
  % The first failure decides: counts, cells, shared arguments, then element by element.
  3, 'Too many inputs: takes theta, xs, ys, featureStart, num_states', {1, 2, 3, 4, 5, 6}
  2, 'xs must be a cell array', {single(theta), 1, 2, featureStart, S}
  2, 'ys must have numel(xs) elements', {single(theta), xs, ys(1), featureStart, S}
  2, 'theta must be double', [{single(theta)}, good(2:3), {double(featureStart), 2}]
  2, 'featureStart must be int32', [good(1:3), {double(featureStart), 2}]
  2, thetaMsg, {theta(1:13), xs, {int32(1), int32(9), int32(9)}, featureStart, S}
  2, 'xs{1}: must be int32', [good(1), {[{double(xs{1})}, xs(2:3)]}, ...
                              {[{int32(9)}, ys(2:3)]}, good(4:5)]
  2, 'ys{1}: labels must be from 1 to num_states', ...
     [good(1), {[xs(1), {double(xs{2})}, xs(3)]}, {[{int32([9; 9; 9])}, ys(2:3)]}, good(4:5)]
};
% A dimension beyond the int32 range: 2^31 nodes of no feature.
refused = [refused; {
  2, 'xs{1}: has more than 2^31-1 rows', {zeros(3, 1), {zeros(2^31, 0, 'int32')}, {[]}, ...
                                          int32(1), int32(1)}
  2, 'xs{1}: must have numel(featureStart)-1 columns', {zeros(3, 1), ...
                                          {zeros(0, 2^32, 'int32')}, {[]}, int32(1), int32(1)}
}];
% A cell with a dimension beyond the int32 range (the largest that fit are taken).
for c = {cell(0, 2^31), cell(2^31, 0), cell(0, 2^32 + 1), cell(2^33, 0), cell(1, 0, 2^31)}
  refused = [refused; {2, ...
                       'xs must have at most 2^31-1 elements and no dimension above that', ...
                       [{theta, c{1}}, good(3:5)]}]; %#ok<AGROW>
end
% Complex integers, where the host can make them (MATLAB; Octave has none: its complex() of
% an int32 is complex double).
complexStart = complex(featureStart, 0);
if isa(complexStart, 'int32') && ~isreal(complexStart)
  refused = [refused; {
    2, 'featureStart must be real, not complex', with(4, complexStart)
    2, 'num_states must be real, not complex', with(5, complex(S, 0))
    2, 'xs{1}: must be real, not complex', xsWith(1, complex(xs{1}, 0))
    2, 'ys{3}: must be real, not complex', ysWith(3, complex(ys{3}, 0))
  }];
end
saved = thread_setting([]);
restore = onCleanup(@() thread_setting(saved));
copies = {theta + 0, cellfun(@(a) a + 0, xs, 'UniformOutput', false), ...
          cellfun(@(a) a + 0, ys, 'UniformOutput', false), featureStart + 0, S + 0};
for k = 1:size(refused, 1)
  expect_error(refused{k, 1}, refused{k, 2}, 'seqlab_objective', refused{k, 3}{:});
end
assert(same_bits(theta, copies{1}) && isequal(xs, copies{2}) && isequal(ys, copies{3}) && ...
       same_bits(featureStart, copies{4}) && same_bits(S, copies{5}));
% A refused call leaves the caller's variables as they were.
ll = 7; grad = 8;
try
  [ll, grad] = seqlab_objective(good{1:2}, ys(1:2), good{4:5});
catch
end
assert(isequal(ll, 7) && isequal(grad, 8));
% The thread setting is tested after every argument, the memory last.  The memory: 2^18 empty
% sequences of 2048 states need 32 MiB of expected transition counts each, 8 TiB in all, more
% than any machine has.
huge = {zeros(2 * 2048 + 2048^2, 1), repmat({zeros(0, 0, 'int32')}, 1, 2^18), ...
        repmat({zeros(0, 0, 'int32')}, 1, 2^18), int32(1), int32(2048)};
setting = 'DEFORMPOOL_NUM_THREADS must be a whole number from 1 to 1024';
for bad = {'0', '1025', '-1', '2.5', 'two'}
  thread_setting(bad{1});
  expect_error(2, 'ys{3}: labels must be from 1 to num_states', 'seqlab_objective', ...
               good{1:2}, [ys(1:2), {int32([3; 1])}], good{4:5});
  expect_error(2, setting, 'seqlab_objective', good{:});
  expect_error(1, setting, 'seqlab_objective', good{:});
  expect_error(2, setting, 'seqlab_objective', theta, {}, {}, featureStart, S);
end
expect_error(2, setting, 'seqlab_objective', huge{:});
thread_setting([]);
text = expect_error_like(2, memory_refusal('outputs and scratch'), 'seqlab_objective', huge{:});
assert(str2double(regexp(text, '[0-9.]+', 'match', 'once')) >= 2^18 * 2048^2 * 8 / 2^30);
hugeXs = huge{2};
hugeXs{end} = int32(1);
expect_error(2, 'xs{262144}: must have numel(featureStart)-1 columns', 'seqlab_objective', ...
             huge{1}, hugeXs, huge{3:5});
clear restore

%% Help
expect_help('seqlab_objective', {
  '[ll, grad] = seqlab_objective(theta, xs, ys, featureStart, num_states)', ...
  'theta ', 'xs ', 'ys ', 'featureStart ', 'num_states', 'int32', 'double', ...
  'Bit for bit', 'seqlab_forwardBackward', 'seqlab_addExpectedCounts', 'N_k = 0', ...
  'DEFORMPOOL_NUM_THREADS', 'xs{3}: ...', 'This call needs', 'Example', 'See also'});
