% Tests of seqlab_addLabelCounts as a MATLAB or Octave user calls it.  Script-based: each
% %% section is one test under MATLAB's runtests; Octave runs the sections in order.

% Shared by every section: the worked example.  Three nodes, one feature with two values
% (node-block rows 1 and 2); the second node lacks the feature; labels 1, 2, 2.
x = int32([1; 0; 2]);
y = int32([1; 2; 2]);
S = int32(2);
featureStart = int32([1 3]);
nodeExpected = [1 0; 0 1];
startExpected = [1 0];
endExpected = [0 1];
transExpected = [0 1; 0 1];     % 1 -> 2 once, 2 -> 2 once

%% Worked example: the counts land in the caller's arrays
nodeAcc = zeros(2, 2); startAcc = zeros(1, 2); endAcc = zeros(1, 2); transAcc = zeros(2, 2);
seqlab_addLabelCounts(nodeAcc, startAcc, endAcc, transAcc, x, y, S, featureStart);
assert(isequal(nodeAcc, nodeExpected) && isequal(startAcc, startExpected) && ...
       isequal(endAcc, endExpected) && isequal(transAcc, transExpected));
% Counts add to what the accumulators hold: a second call doubles them.
seqlab_addLabelCounts(nodeAcc, startAcc, endAcc, transAcc, x, y, S, featureStart);
assert(isequal(nodeAcc, 2 * nodeExpected) && isequal(startAcc, 2 * startExpected) && ...
       isequal(endAcc, 2 * endExpected) && isequal(transAcc, 2 * transExpected));
% Classes and sizes stay as they were; column vectors work as row vectors do.
startCol = zeros(2, 1); endCol = zeros(2, 1);
seqlab_addLabelCounts(zeros(2), startCol, endCol, zeros(2), x, y', S, featureStart');
assert(isequal(startCol, startExpected') && isequal(endCol, endExpected'));
assert(strcmp(class(nodeAcc), 'double') && isequal(size(nodeAcc), [2 2]));

%% Edge cases
% A label outside 1 .. num_states adds no 1 anywhere on its account.
n = zeros(2); s = zeros(1, 2); e = zeros(1, 2); t = zeros(2);
seqlab_addLabelCounts(n, s, e, t, x, int32([1; 2; 3]), S, featureStart);
assert(isequal(n, [1 0; 0 0]) && isequal(s, [1 0]) && isequal(e, [0 0]) && isequal(t, [0 1; 0 0]));
% No states: nothing changes.
n = ones(2); s = ones(1, 2); e = ones(1, 2); t = ones(2);
seqlab_addLabelCounts(n, s, e, t, x, y, int32(0), featureStart);
assert(isequal(n, ones(2)) && isequal(s, ones(1, 2)) && isequal(e, ones(1, 2)) && isequal(t, ones(2)));
% A nodeAcc with extra rows: its own row count is the column stride; extra rows stay.
n = zeros(3, 2); s = zeros(1, 2); e = zeros(1, 2); t = zeros(2);
seqlab_addLabelCounts(n, s, e, t, x, y, S, featureStart);
assert(isequal(n, [1 0; 0 1; 0 0]));

%% Refused calls change nothing
n = zeros(2); s = zeros(1, 2); e = zeros(1, 2); t = zeros(2);
refused = {
  'y must be int32', {n, s, e, t, x, double(y), S, featureStart}
  'num_states must be int32', {n, s, e, t, x, y, 2, featureStart}   % a plain 2
  'x selects a row outside nodeAcc', {n, s, e, t, int32([1; 0; 3]), y, S, featureStart}
  'y must hold size(x,1) elements', {n, s, e, t, x, y(1:2), S, featureStart}
  'Too few inputs: needs nodeAcc, startAcc, endAcc, transAcc, x, y, num_states, featureStart', ...
    {n, s, e, t, x, y, S}
};
for k = 1:size(refused, 1)
  expect_error(0, refused{k, 1}, 'seqlab_addLabelCounts', refused{k, 2}{:});
  assert(isequal(n, zeros(2)) && isequal(s, zeros(1, 2)) && isequal(e, zeros(1, 2)) && ...
         isequal(t, zeros(2)), 'case %d changed an accumulator', k);
end
% Asking for an output: refused before anything is written (the counts would land and the
% statement would then fail for want of an output).
tooMany = ['Too many outputs: none is returned; the counts go into nodeAcc, startAcc, ' ...
           'endAcc and transAcc in place'];
for nout = 1:2
  expect_error(nout, tooMany, 'seqlab_addLabelCounts', n, s, e, t, x, y, S, featureStart);
  assert(isequal(n, zeros(2)) && isequal(s, zeros(1, 2)) && isequal(e, zeros(1, 2)) && ...
         isequal(t, zeros(2)), '%d outputs changed an accumulator', nout);
end
% A complex accumulator is refused, and the other three stay as they were: its counts
% would be lost on the way back while the others took theirs.
accs = {n, s, e, t};
names = {'nodeAcc', 'startAcc', 'endAcc', 'transAcc'};
for k = 1:4
  a = accs;
  a{k} = complex(a{k});
  expect_error(0, [names{k} ' must be real, not complex'], 'seqlab_addLabelCounts', ...
               a{:}, x, y, S, featureStart);
  for j = 1:4
    assert(isequal(a{j}, accs{j}), 'complex %s: %s changed', names{k}, names{j});
  end
end
% Sparse accumulators are refused likewise.
expect_error(0, 'transAcc must be full, not sparse', 'seqlab_addLabelCounts', ...
             n, s, e, sparse(t), x, y, S, featureStart);
assert(isequal(n, zeros(2)) && isequal(s, zeros(1, 2)) && isequal(e, zeros(1, 2)));

%% Arrays that share data see the write
% The module writes into the storage it is given: after B = A, passing A changes B too.
nodeAcc = zeros(2); copyOfNodeAcc = nodeAcc;
seqlab_addLabelCounts(nodeAcc, zeros(1, 2), zeros(1, 2), zeros(2), x, y, S, featureStart);
assert(isequal(copyOfNodeAcc, nodeExpected));
% An array of its own (fresh from zeros) keeps the other unchanged.
nodeAcc = zeros(2); other = zeros(2);
seqlab_addLabelCounts(nodeAcc, zeros(1, 2), zeros(1, 2), zeros(2), x, y, S, featureStart);
assert(isequal(other, zeros(2)));
if running_octave()
  % What Octave (7.3) does with other kinds of argument, as the help describes it.
  % Indexing whole columns shares the parent's storage: the parent changes.
  a = zeros(2, 3);
  seqlab_addLabelCounts(a(:, 2:3), zeros(1, 2), zeros(1, 2), zeros(2), x, y, S, featureStart);
  assert(isequal(a, [0 1 0; 0 0 1]));
  % Ranges are copied before the call: the counts are lost.
  r = 0:1;
  seqlab_addLabelCounts(zeros(2), r, zeros(1, 2), zeros(2), x, y, S, featureStart);
  assert(isequal(r, [0 1]));
  % So are diagonal matrices.
  d = eye(2);
  seqlab_addLabelCounts(d, zeros(1, 2), zeros(1, 2), zeros(2), x, y, S, featureStart);
  assert(isequal(d, eye(2)));
  % A constant written in the code is itself changed, so it yields the counts next time.
  for k = 1:2
    c = [0 0];
    seqlab_addLabelCounts(zeros(2), c, zeros(1, 2), zeros(2), x, y, S, featureStart);
  end
  assert(isequal(c, [2 0]));
end

%% Help
expect_help('seqlab_addLabelCounts', {
  'seqlab_addLabelCounts(nodeAcc, startAcc, endAcc, transAcc, x, y, num_states, featureStart)', ...
  'nodeAcc ', 'startAcc ', 'endAcc ', 'transAcc ', 'x ', 'y ', 'num_states ', ...
  'featureStart ', 'double', 'int32', 'writes into its first four arguments', ...
  'B = A', 'Labels outside 1 .. num_states', 'count as nothing', 'Example'});
