% Tests of seqlab_decode as a MATLAB or Octave user calls it: labels must be what the loop of
% the help text gives (decode_loop: seqlab_viterbi on seqlab_stateScores, sequence by
% sequence), bit for bit, in a cell of the dimensions of xs, whatever the number of threads.
% Script-based: each %% section is one test under MATLAB's runtests; Octave runs the sections
% in order.

% Shared by every section: a small data set of three sequences, two features (two values and
% one: P = 3 rows) and two states; theta holds (P+2)*S + S*S = 14 parameters.
featureStart = int32([1; 3; 4]);
S = int32(2);
xs = {int32([1 1; 2 0; 1 1]), zeros(0, 2, 'int32'), int32([2 1; 0 0])};
theta = 0.1 * (1:14)' - 0.6;

%% The help text's example runs and gives what it says
shared = {featureStart, S, theta};
evalc(help_example('seqlab_decode'));
assert(isequal(size(labels), [1 2]) && same_bits(labels{1}, int32([1; 2])) && ...
       same_bits(labels{2}, int32(2)));
[featureStart, S, theta] = shared{:};    % the example's names, the shared values

%% Bit for bit the loop of the help text, at every thread setting
% Random data sets, each a row: K sequences of 0 to maxN nodes, F features of V values, a
% share of values absent, theta's scale, seed, features sharing rows, and whether theta is
% rounded to whole numbers (ties everywhere: the lowest state must win as in seqlab_viterbi).
sets = [
  % K  maxN  F  S   V    absent scale seed overlap round
    1    1   1  1   1    0      1     1    0       0     % one node (or none), one state
    5    4   2  3   3    0.2    1     2    0       0
   20    8   3  4   2    0.5    1     3    1       0     % features share their rows
   12    6   4  1   3    0.3    1     4    0       0     % one state
   10    5   3  3   4    1      1     5    0       0     % every value absent
    8    6   2  4   3    0.1    1e6   6    0       0     % large scores
   30   10   0  3   0    0      1     7    0       0     % no feature: the biases alone
    6    0   2  2   2    0      1    11    0       0     % every sequence empty
   40    9   3  4   3    0.3    1    15    0       1     % ties
  400   50   6  3 900    0.2    1     8    0       0     % threaded
  300   40   4  5 5000   0.9    1     9    0       0     % threaded; few values
  300   30   5  7 300    0.3    1    10    1       1     % threaded, ties
  200   40   3 12  40    0.1    50   12    0       0     % threaded
];
cases = cell(0, 5);   % what, theta, xs, featureStart, num_states
for k = 1:size(sets, 1)
  m = num2cell(sets(k, 1:9));
  [sx, ~, sf, st] = random_crf_set(m{:});
  if sets(k, 10)
    st = round(st);
  end
  cases(end + 1, :) = {sprintf('set %d', k), st, sx, sf, int32(sets(k, 4))}; %#ok<AGROW>
end
% The same data set in other forms: cells of other shapes (the output takes the shape),
% theta as a row or a matrix, featureStart as a row; -Inf and NaN weights.
[sx, ~, sf, st] = random_crf_set(24, 7, 3, 4, 5, 0.25, 1, 13);
P = double(sf(end)) - 1;
forbid = st;
forbid((P + 2) * 4 + [2 7 12]) = -Inf;          % T(2,1), T(3,2) and T(4,3)
forbid(1:5:P * 4) = -Inf;                       % some states of some values
withNaN = st;
withNaN([3 (P + 2) * 4 + 6]) = NaN;
cases = [cases; {
  'a 4-by-6 cell', st, reshape(sx, 4, 6), sf, int32(4)
  'a 2-by-3-by-4 cell', st, reshape(sx, 2, 3, 4), sf, int32(4)
  'a column cell', st, sx', sf, int32(4)
  'theta a row, featureStart a row', st', sx, sf', int32(4)
  'theta a matrix', reshape(st, [], 4), sx, sf, int32(4)
  'no sequence', st, {}, sf, int32(4)
  'no sequence, 0-by-3', st, cell(0, 3), sf, int32(4)
  'no sequence, 2-by-0-by-4', st, cell(2, 0, 4), sf, int32(4)
  'no sequence, 0-by-(2^31-1)', st, cell(0, 2^31 - 1), sf, int32(4)
  'no sequence, (2^31-1)-by-0-by-0', st, cell(2^31 - 1, 0, 0), sf, int32(4)
  'no state', zeros(0, 1), sx, sf, int32(0)
  'forbidden states and transitions', forbid, sx, sf, int32(4)
  'NaN weights', withNaN, sx, sf, int32(4)
}];
saved = thread_setting([]);
restore = onCleanup(@() thread_setting(saved));
for k = 1:size(cases, 1)
  args = cases(k, 2:5);
  expected = decode_loop(args{:});
  for setting = {'1', '2', '3', '8', '1024', []}
    thread_setting(setting{1});
    labels = seqlab_decode(args{:});
    assert(iscell(labels) && isequal(size(labels), size(args{2})), ...
           '%s, setting "%s": not a cell of the size of xs', cases{k, 1}, setting{1});
    for j = 1:numel(labels)
      assert(same_bits(labels{j}, expected{j}), '%s, setting "%s": labels{%d}', ...
             cases{k, 1}, setting{1}, j);
    end
  end
end
% A module unloaded after threaded calls loads and gives the same labels again; clear ends
% its threads.
args = cases(10, 2:5);
expected = decode_loop(args{:});
clear seqlab_decode
linux = exist('/proc/self/task', 'dir') ~= 0;
if linux
  before = numel(dir('/proc/self/task')) - 2;
end
thread_setting('8');
for k = 1:5
  assert(isequal(seqlab_decode(args{:}), expected), 'load %d', k);
  clear seqlab_decode
  if linux
    left = settled_threads(before) - before;
    assert(left <= 0, 'clear seqlab_decode left %d threads running (load %d)', left, k);
  end
end
clear restore

%% Outputs: classes and sizes; no output asked for
labels = seqlab_decode(theta, xs, featureStart, S);
assert(iscell(labels) && isequal(size(labels), [1 3]));
for k = 1:3
  assert(strcmp(class(labels{k}), 'int32') && isreal(labels{k}) && ...
         isequal(size(labels{k}), [size(xs{k}, 1) 1]), 'labels{%d}', k);
end
seqlab_decode(theta, xs, featureStart, S);
assert(isequal(ans, labels));
% The best labelling of each sequence has the largest score among all labellings of it.
T = reshape(theta(11:14), 2, 2);
for k = [1 3]
  node = seqlab_stateScores(xs{k}, theta, featureStart, S);
  [~, ~, ~, best] = chain_brute(node, T);
  [~, ~, ~, s] = seqlab_forwardBackward(node, T, labels{k});
  assert(same_bits(s, best), 'sequence %d: not a best labelling', k);
end

%% The inputs are left as they were
% Copies made element by element (+ 0 makes a new array), so that a write into an input
% would not reach them.
[sx, ~, sf, st] = random_crf_set(300, 40, 4, 5, 5000, 0.9, 1, 9);
copies = {st + 0, cellfun(@(a) a + 0, sx, 'UniformOutput', false), sf + 0};
S5 = int32(5);
saved = thread_setting('4');
restore = onCleanup(@() thread_setting(saved));
labels = seqlab_decode(st, sx, sf, S5);
assert(same_bits(st, copies{1}) && isequal(sx, copies{2}) && same_bits(sf, copies{3}) && ...
       same_bits(S5, int32(5)));
clear restore

%% Refused calls
% Arguments with input p replaced; xs with element k replaced.
good = {theta, xs, featureStart, S};
with = @(p, value) [good(1:p - 1), {value}, good(p + 1:end)];
xsWith = @(k, value) with(2, [xs(1:k - 1), {value}, xs(k + 1:end)]);
unassigned = cell(1, 3);       % element 2 never assigned ([] in Octave)
unassigned([1 3]) = xs([1 3]);
thetaMsg = 'theta must have (featureStart(end)+1)*num_states + num_states^2 elements';
% Each row: outputs asked for, message, arguments.
refused = {
  % The counts.
  1, 'Too few inputs: needs theta, xs, featureStart, num_states', good(1:3)
  1, 'Too few inputs: needs theta, xs, featureStart, num_states', {}
  1, 'Too many inputs: takes theta, xs, featureStart, num_states', [good, {1}]
  1, 'Too many inputs: takes theta, xs, featureStart, num_states', [good(1:2), {{}}, good(3:4)]
  2, 'Too many outputs: only labels is returned', good
  % The form of the call: xs, then theta, featureStart and num_states.
  1, 'xs must be a cell array', with(2, xs{1})
  1, 'xs must be a cell array', with(2, struct('x', xs))
  1, 'theta must be double', with(1, single(theta))
  1, 'theta must be double', with(1, {theta})
  1, 'theta must be full, not sparse', with(1, sparse(theta))
  1, 'theta must be real, not complex', with(1, complex(theta))
  1, thetaMsg, with(1, theta(1:13))
  1, thetaMsg, with(1, [theta; 0])
  1, 'featureStart must be int32', with(3, double(featureStart))
  1, 'num_states must be int32', with(4, 2)
  1, 'featureStart must not be empty', with(3, zeros(0, 1, 'int32'))
  1, 'num_states must not be empty', with(4, zeros(1, 0, 'int32'))
  1, 'featureStart(end) must be at least 1', with(3, int32([1 3 0]))
  % Element by element.
  1, 'xs{1}: must be int32', xsWith(1, double(xs{1}))
  1, 'xs{3}: must be int32', xsWith(3, {xs{3}})
  1, 'xs{2}: must be int32', with(2, unassigned)
  1, 'xs{3}: must be a matrix', xsWith(3, zeros(2, 2, 2, 'int32'))
  1, 'xs{2}: must have numel(featureStart)-1 columns', xsWith(2, zeros(0, 3, 'int32'))
  1, 'xs{3}: must have numel(featureStart)-1 columns', xsWith(3, int32(1))
  1, 'xs{1}: selects a row outside the node block', xsWith(1, int32([1 1; 4 1; 1 1]))
  1, 'xs{3}: selects a row outside the node block', xsWith(3, int32([2 2; 0 0]))
  1, 'xs{3}: selects a row outside the node block', xsWith(3, int32([2 1; -1 0]))
  1, 'xs{1}: has more than 2^31-1 rows', {zeros(3, 1), {zeros(2^31, 0, 'int32')}, ...
                                          int32(1), int32(1)}
  % The first failure decides.
  1, 'xs must be a cell array', {single(theta), 1, double(featureStart), 2}
  1, 'theta must be double', [{single(theta)}, good(2), {double(featureStart), 2}]
  1, thetaMsg, {theta(1:13), [{double(xs{1})}, xs(2:3)], featureStart, S}
  1, 'xs{2}: must be int32', with(2, [xs(1), {double(xs{2})}, {double(xs{3})}])
};
% A cell with a dimension beyond the int32 range (the largest that fit are taken).
for c = {cell(0, 2^31), cell(2^31, 0), cell(0, 2^32 + 1), cell(2^33, 0), cell(1, 0, 2^31)}
  refused = [refused; {1, ...
                       'xs must have at most 2^31-1 elements and no dimension above that', ...
                       [{theta, c{1}}, good(3:4)]}]; %#ok<AGROW>
end
% Complex integers, where the host can make them (MATLAB; Octave has none: its complex() of
% an int32 is complex double).
complexStart = complex(featureStart, 0);
if isa(complexStart, 'int32') && ~isreal(complexStart)
  refused = [refused; {
    1, 'featureStart must be real, not complex', with(3, complexStart)
    1, 'num_states must be real, not complex', with(4, complex(S, 0))
    1, 'xs{1}: must be real, not complex', xsWith(1, complex(xs{1}, 0))
  }];
end
saved = thread_setting([]);
restore = onCleanup(@() thread_setting(saved));
copies = {theta + 0, cellfun(@(a) a + 0, xs, 'UniformOutput', false), featureStart + 0, S + 0};
for k = 1:size(refused, 1)
  expect_error(refused{k, 1}, refused{k, 2}, 'seqlab_decode', refused{k, 3}{:});
end
assert(same_bits(theta, copies{1}) && isequal(xs, copies{2}) && ...
       same_bits(featureStart, copies{3}) && same_bits(S, copies{4}));
% A refused call leaves the caller's variables as they were.
labels = 7;
try
  labels = seqlab_decode(theta(1:13), xs, featureStart, S);
catch
end
assert(isequal(labels, 7));
% The thread setting is tested after every argument, the memory last.  The memory: 1024
% sequences of 2^31-1 nodes of no feature (xs costs nothing) need 8 GiB of labels each, 8 TiB
% in all, more than any machine has.
huge = {zeros(8, 1), repmat({zeros(2^31 - 1, 0, 'int32')}, 1, 1024), int32(1), int32(2)};
setting = 'DEFORMPOOL_NUM_THREADS must be a whole number from 1 to 1024';
outside = xsWith(3, int32([2 2; 0 0]));
for bad = {'0', '1025', '-1', '2.5', 'two'}
  thread_setting(bad{1});
  expect_error(1, 'xs{3}: selects a row outside the node block', 'seqlab_decode', outside{:});
  expect_error(1, setting, 'seqlab_decode', good{:});
  expect_error(0, setting, 'seqlab_decode', good{:});
  expect_error(1, setting, 'seqlab_decode', theta, {}, featureStart, S);
end
expect_error(1, setting, 'seqlab_decode', huge{:});
thread_setting([]);
text = expect_error_like(1, memory_refusal('outputs and scratch'), 'seqlab_decode', huge{:});
assert(str2double(regexp(text, '[0-9.]+', 'match', 'once')) >= 1024 * (2^31 - 1) * 4 / 2^30);
hugeXs = huge{2};
hugeXs{end} = int32(1);
expect_error(1, 'xs{1024}: must have numel(featureStart)-1 columns', 'seqlab_decode', ...
             huge{1}, hugeXs, huge{3:4});
clear restore

%% Help
expect_help('seqlab_decode', {
  'labels = seqlab_decode(theta, xs, featureStart, num_states)', ...
  'theta', 'xs', 'featureStart', 'num_states', 'int32', 'N_k-by-1', 'cell array', ...
  'the dimensions of xs', 'bit for bit', 'seqlab_viterbi', 'xs{3}: ...', 'Example', ...
  'See also'});
