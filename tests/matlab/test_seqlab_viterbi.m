% Tests of seqlab_viterbi as a MATLAB or Octave user calls it.  Script-based: each %%
% section is one test under MATLAB's runtests; Octave runs the sections in order.
% The references are chain_brute (every labelling enumerated: the best score) and
% viterbi_ref (the help text's recursion one scalar at a time: which labelling wins a tie).

% Shared by every section: the worked example of the help text.  Three nodes, two states;
% the labellings 1 1 1 and 2 1 1 tie at 4.
node = [0 1; 2 0; 0 0];
T = [1 0; 0 1];

%% The help text's example runs and gives what it says
evalc(help_example('seqlab_viterbi'));
assert(isequal(node, [0 1; 2 0; 0 0]) && isequal(T, [1 0; 0 1]));
assert(same_bits(labels, int32([1; 1; 1])) && same_bits(best, 4));

%% Against every labelling enumerated
% Random scores (no ties): the labelling of the largest score, and that score bit for bit;
% it is also labelScore's sum for the labels, and what the help's recursion gives.
% Columns: N, S, scores uniform in [-scale, scale], seed, share of -Inf scores.
models = [
  1 1 1 1 0
  1 4 1 2 0
  2 3 1 3 0
  3 2 1 4 0
  4 3 1 5 0
  6 2 10 6 0
  3 5 100 7 0
  4 4 1e6 8 0
  5 3 1 9 0.3
  4 4 1 10 0.5
];
for k = 1:size(models, 1)
  m = models(k, :);
  N = m(1); S = m(2);
  u = uniforms(2 * (N * S + S * S), m(4));
  nd = m(3) * (2 * reshape(u(1:N * S), N, S) - 1);
  Tr = m(3) * (2 * reshape(u(N * S + (1:S * S)), S, S) - 1);
  nd(u(N * S + S * S + (1:N * S)) < m(5)) = -Inf;
  Tr(u(2 * N * S + S * S + (1:S * S)) < m(5)) = -Inf;
  [~, ~, ~, refBest, refLabels] = chain_brute(nd, Tr);
  [labels, best] = seqlab_viterbi(nd, Tr);
  assert(same_bits(best, refBest), 'model %d: best %.17g, not %.17g', k, best, refBest);
  if refBest > -Inf
    assert(same_bits(labels, refLabels), 'model %d: labels', k);
    [~, ~, ~, s] = seqlab_forwardBackward(nd, Tr, labels);
    assert(same_bits(best, s), 'model %d: best is not the labels'' score', k);
  end
  [refLabels, refBest] = viterbi_ref(nd, Tr);
  assert(same_bits(labels, refLabels) && same_bits(best, refBest), 'model %d: recursion', k);
end

%% Ties go to the lowest state, step by step
% Scores of few values make ties everywhere.  The recursion decides which labelling of the
% best score wins; the enumeration confirms that the score is the best.
for k = 1:40
  N = 1 + mod(k, 5); S = 1 + mod(k, 4);
  u = uniforms(N * S + S * S, 100 + k);
  v = floor(3 * u) - 1;              % -1, 0 or 1
  v(v == -1 & mod(k, 3) == 0) = -Inf;
  nd = reshape(v(1:N * S), N, S);
  Tr = reshape(v(N * S + 1:end), S, S);
  [labels, best] = seqlab_viterbi(nd, Tr);
  [refLabels, refBest] = viterbi_ref(nd, Tr);
  [~, ~, ~, bruteBest] = chain_brute(nd, Tr);
  assert(same_bits(labels, refLabels) && same_bits(best, refBest), 'tie case %d', k);
  assert(same_bits(best, bruteBest), 'tie case %d: not the best score', k);
end
% Hand-made ties: at the last node, at a step, and everywhere.  Columns: node, T, labels.
ties = {
  [1 1 0], zeros(3), int32(1)                      % the last node: 1 and 2 tie
  [0 0; 0 0], zeros(2), int32([1; 1])              % every labelling ties
  [1 0; 0 0], [0 0; 1 0], int32([1; 1])            % 1 1, 2 1 and 1 2 all score 1
  [0 1 0; 0 0 0; 0 0 1], [0 -1 0; 1 0 0; 0 0 0], int32([2; 1; 3])   % node 3 state 3: from 1, 2 or 3
};
for k = 1:size(ties, 1)
  [labels, best] = seqlab_viterbi(ties{k, 1:2});
  assert(same_bits(labels, ties{k, 3}), 'hand-made tie %d', k);
  [refLabels, refBest] = viterbi_ref(ties{k, 1:2});
  assert(same_bits(labels, refLabels) && same_bits(best, refBest), 'hand-made tie %d: ref', k);
end

%% Outputs: classes, sizes and what is made
[labels, best] = seqlab_viterbi(node, T);
assert(strcmp(class(labels), 'int32') && isreal(labels) && isequal(size(labels), [3 1]));
assert(strcmp(class(best), 'double') && isreal(best) && isequal(size(best), [1 1]));
% One output, or none (ans): the same labels.
assert(same_bits(seqlab_viterbi(node, T), labels));
seqlab_viterbi(node, T);
assert(same_bits(ans, labels));

%% Special cases
% No node: no labels and 0, whatever the number of states.
for S = 0:3
  [labels, best] = seqlab_viterbi(zeros(0, S), ones(S));
  assert(same_bits(labels, zeros(0, 1, 'int32')) && same_bits(best, 0), '0 nodes, %d states', S);
end
% No state but nodes: no labelling at all, labels 0 and -Inf.
[labels, best] = seqlab_viterbi(zeros(3, 0), zeros(0));
assert(same_bits(labels, zeros(3, 1, 'int32')) && best == -Inf);
% Every path -Inf: every label 1 and -Inf.
blocked = {
  -Inf(3, 2), zeros(2)
  [0 0; -Inf -Inf; 0 0], zeros(2)
  zeros(4, 3), -Inf(3)
  [0 -Inf; -Inf 0], [0 -Inf; -Inf 0]
  -Inf(1, 4), zeros(4)
};
for k = 1:size(blocked, 1)
  [labels, best] = seqlab_viterbi(blocked{k, :});
  assert(same_bits(labels, ones(size(blocked{k, 1}, 1), 1, 'int32')) && best == -Inf, ...
         'blocked case %d', k);
end
% One node: T is not read.
[labels, best] = seqlab_viterbi([1 3 2], NaN(3));
assert(same_bits(labels, int32(2)) && same_bits(best, 3));
% -Inf scores are avoided wherever a finite labelling exists.
[labels, best] = seqlab_viterbi([5 0 -Inf; -Inf 0 9; 0 -Inf 0], [-Inf 0 0; 0 -Inf 0; 0 0 -Inf]);
assert(same_bits(labels, int32([1; 3; 1])) && same_bits(best, 14));
% Finite scores of any size: finite and exact where the sums are.
[labels, best] = seqlab_viterbi(1e6 * [1 -2; 3 4; -5 6], 1e6 * [7 -8; 9 1]);
assert(same_bits(labels, int32([1; 1; 1])) && same_bits(best, 13e6));
[labels, best] = seqlab_viterbi(1e300 * [1 -1; -1 1], 1e300 * [-1 1; 1 -1]);
assert(same_bits(labels, int32([1; 2])) && same_bits(best, (1e300 + 1e300) + 1e300));
% NaN: the labels are still valid states, and a NaN that comes after a number (a later
% state, a later predecessor) is not chosen over it.
nanCases = {
  [0 NaN], zeros(2), int32(1), 0
  [0 0; 0 NaN], zeros(2), int32([1; 1]), 0
  [0 0; 0 0], [0 0; NaN 0], int32([1; 1]), 0
  [0 0; 1 0], [0 NaN; 0 0], int32([1; 1]), 1
};
for k = 1:size(nanCases, 1)
  [labels, best] = seqlab_viterbi(nanCases{k, 1:2});
  assert(same_bits(labels, nanCases{k, 3}) && same_bits(best, nanCases{k, 4}), 'NaN case %d', k);
end
u = uniforms(60, 77);
nd = reshape(u(1:20), 5, 4);
nd(u(21:40) < 0.3) = NaN;
Tr = reshape(u(41:56), 4, 4);
Tr(u(57:60) < 0.5) = NaN;
labels = seqlab_viterbi(nd, Tr);
assert(strcmp(class(labels), 'int32') && isequal(size(labels), [5 1]) && ...
       all(labels >= 1 & labels <= 4));

%% Refused calls
refused = {
  1, 'Too few inputs: needs node and T', {}
  1, 'Too few inputs: needs node and T', {node}
  1, 'Too many inputs: takes node and T', {node, T, int32([1 1 1])}
  3, 'Too many outputs: only labels and best are returned', {node, T}
  1, 'node must be double', {single(node), T}
  1, 'node must be double', {int32(node), T}
  1, 'node must be double', {node > 0, T}
  1, 'node must be full, not sparse', {sparse(node), T}
  1, 'node must be real, not complex', {complex(node), T}
  1, 'node must be an N-by-S matrix', {zeros(2, 2, 2), T}
  1, 'node has a dimension beyond the int32 range', {zeros(2^31, 0), zeros(0)}
  2, 'T must be double', {node, single(T)}
  2, 'T must be full, not sparse', {node, sparse(T)}
  2, 'T must be real, not complex', {node, complex(T)}
  2, 'T must be size(node,2)-by-size(node,2)', {node, zeros(3)}
  2, 'T must be size(node,2)-by-size(node,2)', {node, zeros(1, 4)}
  2, 'T must be size(node,2)-by-size(node,2)', {node, zeros(2, 2, 2)}
  2, 'T must be size(node,2)-by-size(node,2)', {zeros(5, 0), 0}
  1, 'node must be double', {single(node), sparse(T)}     % the first test failed decides
};
for k = 1:size(refused, 1)
  expect_error(refused{k, 1}, refused{k, 2}, 'seqlab_viterbi', refused{k, 3}{:});
end
% A refused call leaves the caller's variables as they were.
labels = 7;
try
  labels = seqlab_viterbi(node, zeros(3));
catch
end
assert(isequal(labels, 7));
% Outputs and scratch larger than the memory the process can still get are refused before
% anything is made: 2^31 - 1 labels of no state need 8 GiB and 8 bytes.  Left out where
% there is that much room (the labels would be made).
if ~room_for(8.1 * 2^30)
  expect_error_like(2, memory_refusal('outputs and scratch', '8.1'), 'seqlab_viterbi', ...
                    zeros(2^31 - 1, 0), zeros(0));
end

%% Help
expect_help('seqlab_viterbi', {
  '[labels, best] = seqlab_viterbi(node, T)', 'node ', 'T ', 'labels ', 'best ', ...
  'double', 'int32', 'N-by-S', 'S-by-S', 'N-by-1', 'the lowest a on ties', ...
  'the lowest state that maximises', 'labelScore', 'N = 0', 'every path is -Inf', 'S = 0', ...
  'NaN', 'This call needs', 'Example'});
