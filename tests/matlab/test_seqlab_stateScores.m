% Tests of seqlab_stateScores as a MATLAB or Octave user calls it.  Script-based: each %%
% section is one test under MATLAB's runtests; Octave runs the sections in order.

% Shared by every section: the worked example.  Two nodes, two features; the first feature
% has two values (node-block rows 1 and 2), the second one value (row 3), so P = 3.
x = int32([1 0; 2 1]);
featureStart = int32([1 3 4]);
S = int32(2);
weights = 1:10;          % node block 3 x 2, start biases (7, 8), end biases (9, 10)
expected = [8 12; 14 21];

%% Worked example
scores = seqlab_stateScores(x, weights, featureStart, S);
assert(isequal(scores, expected));
assert(strcmp(class(scores), 'double') && isreal(scores) && isequal(size(scores), [2 2]));

%% Shapes and layouts that give the same result
same = {
  x, weights', featureStart, S                      % weights as a column
  x, [weights 100 200], featureStart, S             % a longer weights: the rest is ignored
  x, weights, featureStart', S                      % featureStart as a column
  cat(3, x, int32([2 2; 2 2])), weights, featureStart, S   % only the first page of x
};
for k = 1:size(same, 1)
  assert(isequal(seqlab_stateScores(same{k, :}), expected), 'case %d', k);
end

%% Edge cases
% A node whose features are all absent gets only its biases.
assert(isequal(seqlab_stateScores(int32([0 0; 0 0; 0 0]), weights, featureStart, S), ...
               [7 8; 0 0; 9 10]));
% One node: feature sum, then start bias, then end bias.
assert(isequal(seqlab_stateScores(int32([2 1]), weights, featureStart, S), [2 + 3 + 7 + 9, 5 + 6 + 8 + 10]));
% No features: featureStart holds only its closing entry; the result holds only the biases.
assert(isequal(seqlab_stateScores(zeros(3, 0, 'int32'), [0 0 1 2 3 4], int32(2), S), ...
               [1 2; 0 0; 3 4]));
% No states: an N x 0 result.
r = seqlab_stateScores(x, weights, featureStart, int32(0));
assert(strcmp(class(r), 'double') && isequal(size(r), [2 0]));
% The result is set even when no output is asked for.
seqlab_stateScores(x, weights, featureStart, S);
assert(isequal(ans, expected));

%% Refused calls
refused = {
  '{x,featureStart,num_states} must be int32', {double(x), weights, featureStart, S}
  '{x,featureStart,num_states} must be int32', {x, weights, double(featureStart), S}
  '{x,featureStart,num_states} must be int32', {x, weights, featureStart, 2}   % a plain 2
  'weights must be double', {x, single(weights), featureStart, S}
  'x selects a row outside the node block', {int32([1 0; 2 2]), weights, featureStart, S}
  'weights is shorter than the node block and the two bias blocks', {x, 1:9, featureStart, S}
  'weights must be real, not complex', {x, complex(weights), featureStart, S}
  'weights must be full, not sparse', {x, sparse(weights), featureStart, S}
  'Too few inputs: needs x, weights, featureStart, num_states', {x, weights, featureStart}
};
for k = 1:size(refused, 1)
  expect_error(1, refused{k, 1}, 'seqlab_stateScores', refused{k, 2}{:});
end
% One result: asking for two would leave the second undefined.
expect_error(2, 'Too many outputs: only scores is returned', 'seqlab_stateScores', ...
             x, weights, featureStart, S);
% A dimension beyond the modules' 32 bits is refused, not cut (Octave's dimensions are
% 64-bit, MATLAB's 32-bit interface shows the cut one, which the module detects).
expect_error(1, 'x has a dimension beyond the int32 range', 'seqlab_stateScores', ...
             zeros(2^31, 0, 'int32'), weights, featureStart, S);
% A result larger than the memory the process can still get is refused before it is
% created: 2^31-1 nodes of no feature (x costs nothing) and 2^16 states make 2^50 - 2^19 bytes.
expect_error_like(1, memory_refusal('outputs', '1048576.0'), 'seqlab_stateScores', ...
                  zeros(2^31 - 1, 0, 'int32'), zeros(2^17, 1), int32(1), int32(2^16));

%% Help
expect_help('seqlab_stateScores', {
  'scores = seqlab_stateScores(x, weights, featureStart, num_states)', ...
  'x ', 'weights ', 'featureStart ', 'num_states ', 'int32', 'double', 'N-by-S', ...
  'memory available to this process', 'Example'});
