% Tests of seqlab_forwardBackward as a MATLAB or Octave user calls it.  Script-based: each
% %% section is one test under MATLAB's runtests; Octave runs the sections in order.
% The references are chain_brute (every labelling enumerated) and, for longer sequences,
% chain_log_domain (the recursions in the log domain, written plainly).

% Shared by every section: the worked example of the help text.  Three nodes, two states.
node = [0 1; 2 0; 0 0];
T = [1 0; 0 1];
y = int32([2 1 1]);

% Random models: N, S, scores uniform in [-scale, scale], seed, share of -Inf scores.  A
% scale of 1 keeps every score within the scaled path's spread; 100 and 1e6 take most
% sequences to the log domain.
models = [
  1 1 1 1 0
  1 3 1 2 0
  2 2 1 3 0
  3 2 1 4 0
  4 3 1 5 0
  5 2 1 6 0
  3 5 1 7 0
  4 4 10 8 0
  4 3 100 9 0
  5 3 100 10 0
  3 4 1e6 11 0
  4 3 1 12 0.3
  5 3 100 13 0.3
  3 4 1 14 0.6
];
% The node and T of model k of `models`.
draw = @(m, u) deal(m(3) * (2 * reshape(u(1:m(1) * m(2)), m(1), m(2)) - 1), ...
                    m(3) * (2 * reshape(u(m(1) * m(2) + (1:m(2)^2)), m(2), m(2)) - 1));

%% The help text's example runs and gives what it says
eval(help_example('seqlab_forwardBackward'));
assert(isequal(node, [0 1; 2 0; 0 0]) && isequal(T, [1 0; 0 1]));
every = 0;
for k = 0:7
  l = bitand(k, [1 2 4]) ~= 0;   % the labels of nodes 1..3: 1 where false, 2 where true
  every = every + exp(node(1, 1 + l(1)) + T(1 + l(1), 1 + l(2)) + node(2, 1 + l(2)) + ...
                      T(1 + l(2), 1 + l(3)) + node(3, 1 + l(3)));
end
assert(abs(logZ - log(every)) <= 1e-15 * abs(log(every)));
assert(max(abs(sum(mu, 2) - [1; 1; 1])) <= 4 * eps && abs(sum(xi(:)) - 2) <= 8 * eps);
assert(s == 4 && loglik == s - logZ);

%% Against every labelling enumerated
% logZ within 1e-12 of the scale (the largest node score of each node and the largest
% transition score of each step, finite ones), mu within 1e-12, xi within 1e-12 per step;
% what no finite labelling reaches is exactly 0.  labelScore is the sum in its order.
for k = 1:size(models, 1)
  m = models(k, :);
  N = m(1); S = m(2);
  u = uniforms(2 * (N * S + S * S) + N, m(4));
  [nd, Tr] = draw(m, u);
  nd(u(N * S + S * S + (1:N * S)) < m(5)) = -Inf;
  Tr(u(2 * N * S + S * S + (1:S * S)) < m(5)) = -Inf;
  yk = int32(1 + floor(S * u(end - N + 1:end)));
  [refZ, refMu, refXi] = chain_brute(nd, Tr);
  [logZk, muk, xik, sk] = seqlab_forwardBackward(nd, Tr, yk);
  if refZ == -Inf
    assert(logZk == -Inf && all(isnan(muk(:))) && all(isnan(xik(:))), 'model %d: no path', k);
    continue
  end
  a = abs(nd); a(isinf(a)) = 0;
  t = abs(Tr); t(isinf(t)) = 0;
  scale = max(1, sum(max(a, [], 2)) + (N - 1) * max(t(:)));
  assert(abs(logZk - refZ) <= 1e-12 * scale, 'model %d: logZ %.17g, not %.17g', k, logZk, refZ);
  assert(max(abs(muk(:) - refMu(:))) <= 1e-12, 'model %d: mu', k);
  assert(max(abs(xik(:) - refXi(:))) <= 1e-12 * max(1, N - 1), 'model %d: xi', k);
  assert(all(muk(refMu == 0) == 0) && all(xik(refXi == 0) == 0), 'model %d: exact zeros', k);
  ref = nd(1, yk(1));
  for n = 2:N
    ref = (ref + Tr(yk(n - 1), yk(n))) + nd(n, yk(n));
  end
  assert(same_bits(sk, ref), 'model %d: labelScore', k);
end
% Both ways of computing, pushed apart: scores within 160 of each node's largest, but the
% products of three factors of exp(-150) fall below the scaled path's floor of 2^-230.
nd = [0 -150; 0 -150; 0 -150; -150 0];
Tr = [0 -150; -150 0];
[refZ, refMu, refXi] = chain_brute(nd, Tr);
[logZk, muk, xik] = seqlab_forwardBackward(nd, Tr);
assert(abs(logZk - refZ) <= 1e-12 * 1050 && max(abs(muk(:) - refMu(:))) <= 1e-12 && ...
       max(abs(xik(:) - refXi(:))) <= 3e-12);
assert(all(muk(:) > 0) && all(xik(:) > 0));

%% Longer sequences against the log-domain recursions
% 60 nodes of 4 states, for each scale: every node's marginals sum to 1 and xi to N - 1.
for scale = [0.1 1 30 100 1e4]
  N = 60; S = 4;
  u = uniforms(N * S + S * S, round(scale * 10) + 1);
  nd = scale * (2 * reshape(u(1:N * S), N, S) - 1);
  Tr = scale * (2 * reshape(u(N * S + 1:end), S, S) - 1);
  [refZ, refMu, refXi] = chain_log_domain(nd, Tr);
  [logZk, muk, xik] = seqlab_forwardBackward(nd, Tr);
  bound = max(1, sum(max(abs(nd), [], 2)) + (N - 1) * max(abs(Tr(:))));
  assert(abs(logZk - refZ) <= 1e-12 * bound, 'scale %g: logZ', scale);
  assert(max(abs(muk(:) - refMu(:))) <= 1e-12, 'scale %g: mu', scale);
  assert(max(abs(xik(:) - refXi(:))) <= 1e-12 * (N - 1), 'scale %g: xi', scale);
  assert(max(abs(sum(muk, 2) - 1)) <= 1e-13 && abs(sum(xik(:)) - (N - 1)) <= 1e-11, ...
         'scale %g: sums', scale);
end

%% Outputs: classes, sizes and which are made
[logZ, mu, xi, s] = seqlab_forwardBackward(node, T, y);
assert(strcmp(class(logZ), 'double') && isreal(logZ) && isequal(size(logZ), [1 1]));
assert(strcmp(class(mu), 'double') && isreal(mu) && isequal(size(mu), [3 2]));
assert(strcmp(class(xi), 'double') && isreal(xi) && isequal(size(xi), [2 2]));
assert(strcmp(class(s), 'double') && isreal(s) && isequal(size(s), [1 1]));
% No output asked for: logZ is set as ans.
seqlab_forwardBackward(node, T);
assert(same_bits(ans, logZ));
seqlab_forwardBackward(node, T, y);
assert(same_bits(ans, logZ));

%% Each output's bits are the same whatever is asked for
% Cases: node, T, y.  The scaled path, the log domain, the floor, -Inf scores, one node
% (T unread, NaN there too), no node, no state, no finite path, NaN and +Inf.
u = uniforms(80, 21);
cases = {
  node, T, y
  reshape(u(1:12), 4, 3), reshape(u(13:21), 3, 3), int32([3 1 2 2])
  300 * reshape(u(1:12), 4, 3), 300 * reshape(u(13:21), 3, 3), int32([1 1 3 2])
  [0 -150; 0 -150; 0 -150; -150 0], [0 -150; -150 0], int32([1 2 2 1])
  [0 -Inf 1; 2 0 -Inf; -Inf -Inf 0], [0 -Inf 1; 1 0 0; -Inf 2 0], int32([1 2 3])
  [1 2 3], NaN(3), int32(2)
  zeros(0, 3), magic(3), zeros(0, 1, 'int32')
  zeros(2, 0), zeros(0), []
  [0 -Inf; -Inf 0], [0 -Inf; -Inf 0], int32([1 2])
  [0 NaN; 1 2], T, int32([1 1])
  [0 1; 1 2], [0 Inf; 1 2], int32([1 1])
  1e6 * reshape(u(31:42), 4, 3), 1e6 * reshape(u(43:51), 3, 3), int32([2 2 1 3])
};
for k = 1:size(cases, 1)
  [nd, Tr, yk] = cases{k, :};
  z1 = seqlab_forwardBackward(nd, Tr);
  [z2, m2] = seqlab_forwardBackward(nd, Tr);
  [z3, m3, x3] = seqlab_forwardBackward(nd, Tr);
  assert(same_bits(z1, z2) && same_bits(z1, z3) && same_bits(m2, m3), 'case %d', k);
  if ~isempty(yk) || size(nd, 1) == 0
    [z4, m4, x4, s4] = seqlab_forwardBackward(nd, Tr, yk);
    z5 = seqlab_forwardBackward(nd, Tr, yk);
    assert(same_bits(z1, z4) && same_bits(z1, z5) && same_bits(m3, m4) && same_bits(x3, x4), ...
           'case %d with y', k);
    % The same score with y in another shape.
    [~, ~, ~, s6] = seqlab_forwardBackward(nd, Tr, reshape(yk, 1, 1, []));
    assert(same_bits(s4, s6), 'case %d: y as a 1x1xN array', k);
  end
end

%% y in any shape
shapes = {y, y', reshape(y, 1, 1, 3), reshape(y, [1 1 1 3])};
for k = 1:numel(shapes)
  [~, ~, ~, s] = seqlab_forwardBackward(node, T, shapes{k});
  assert(s == 4, 'shape %d', k);
end
% labelScore follows the formula's order: ((a + b) + c) + ...; 0.1 + 0.2 + 0.3 shows it.
[~, ~, ~, s] = seqlab_forwardBackward([0.1 0; 0 0.3], [0 0.2; 0 0], int32([1 2]));
assert(same_bits(s, (0.1 + 0.2) + 0.3));
% It is the score alone: a -Inf score is counted, and the labelling need not be likely.
[~, ~, ~, s] = seqlab_forwardBackward([0 -Inf; 0 0], zeros(2), int32([2 1]));
assert(s == -Inf);

%% Special cases
% No node: logZ = 0, an empty mu, xi all zeros; labelScore 0.
for S = 0:3
  [z, m, x, s] = seqlab_forwardBackward(zeros(0, S), ones(S), zeros(0, 1, 'int32'));
  assert(same_bits(z, 0) && isequal(size(m), [0 S]) && same_bits(x, zeros(S)) && ...
         same_bits(s, 0), '0 nodes, %d states', S);
end
% No state but nodes: no labelling at all, logZ = -Inf, mu N x 0 and xi 0 x 0.
[z, m, x] = seqlab_forwardBackward(zeros(4, 0), zeros(0));
assert(z == -Inf && isequal(size(m), [4 0]) && isequal(size(x), [0 0]) && isreal(m));
% No labelling of finite score: -Inf, mu and xi NaN, and their sizes.
blocked = {
  [0 0; -Inf -Inf; 0 0], zeros(2)                 % a node with every state -Inf
  [0 0; 0 0], -Inf(2)                             % every transition -Inf
  [0 -Inf; -Inf 0], [0 -Inf; -Inf 0]              % each state forbidden where the path needs it
  -Inf(3, 3), zeros(3)
  -Inf(1, 2), zeros(2)
};
for k = 1:size(blocked, 1)
  [z, m, x] = seqlab_forwardBackward(blocked{k, :});
  [N, S] = size(blocked{k, 1});
  assert(z == -Inf && isequal(size(m), [N S]) && all(isnan(m(:))) && ...
         isequal(size(x), [S S]) && all(isnan(x(:))), 'blocked case %d', k);
end
% One node: T is not read, and -Inf there forbids nothing.
[z, m, x] = seqlab_forwardBackward([0 log(3)], -Inf(2));
assert(abs(z - log(4)) <= 2 * eps && max(abs(m - [0.25 0.75])) <= eps && same_bits(x, zeros(2)));
% A -Inf score gives probability exactly 0, on both ways of computing (scale 1 and 400).
for scale = [1 400]
  nd = scale * [0.5 -Inf 0.2; 0.1 0.3 -Inf; 0.7 0.2 0.4; -Inf 0.9 0.1];
  Tr = scale * [0.3 0.1 -Inf; 0.2 -Inf 0.5; 0.6 0.4 0.8];
  [z, m, x] = seqlab_forwardBackward(nd, Tr);
  assert(isfinite(z) && all(m(isinf(nd)) == 0) && all(x(isinf(Tr)) == 0), 'scale %g', scale);
  assert(all(m(~isinf(nd)) > 0), 'scale %g: mu', scale);
  % Exactly where no labelling of finite score passes: the forbidden scores and no others.
  [refZ, refMu, refXi] = chain_brute(nd, Tr);
  assert(isequal(m == 0, refMu == 0) && isequal(x == 0, refXi == 0), 'scale %g: zeros', scale);
end
% Finite scores of any size give finite results whose rows of mu sum to 1 and xi to N - 1:
% large scores close together, far apart, tied between labellings, and near the largest
% double (where the ties are those of the rounded sums, so only the sums are checked).
big = {
  1e6 + [0.5 0.2 0.1; 0.3 0.9 0.4; 0.6 0.2 0.7], 1e6 + [0.1 0.5 0.2; 0.4 0.3 0.8; 0.2 0.6 0.1]
  1e6 * [0.5 -0.2 0.1; 0.3 0.9 -0.4; 0.6 0.2 0.7], 1e6 * [0.1 -0.5 0.2; 0.4 0.3 0.8; -0.2 0.6 0.1]
  -1e6 * [1 1 2; 3 1 4; 1 5 9], 1e6 * [2 6 5; 3 5 8; 9 7 9]
  1e6 * [1 1; 2 2; 1 1], 1e6 * ones(2)
  1e300 * [1 -1 0.5; -0.5 1 1; 1 1 -1], 1e300 * [1 -1 0; 0 1 -1; -1 0 1]
};
for k = 1:size(big, 1)
  [nd, Tr] = big{k, :};
  [z, m, x] = seqlab_forwardBackward(nd, Tr);
  assert(isfinite(z) && all(isfinite(m(:))) && all(isfinite(x(:))), 'large case %d', k);
  assert(max(abs(sum(m, 2) - 1)) <= 1e-14 && abs(sum(x(:)) - 2) <= 2e-14, 'large case %d: sums', k);
  if k >= 2 && k <= 4   % sums of multiples of 1e5: the enumeration's own sums are exact
    refZ = chain_brute(nd, Tr);
    assert(abs(z - refZ) <= 1e-12 * (sum(max(abs(nd), [], 2)) + 2 * max(abs(Tr(:)))), ...
           'large case %d: logZ', k);
  end
end
% Ties among labellings of scores near 1e6 that sum exactly: the marginals split evenly.
[z, m, x] = seqlab_forwardBackward(big{3, :});
[refZ, refMu, refXi] = chain_brute(big{3, :});
assert(max(abs(m(:) - refMu(:))) <= 1e-12 && max(abs(x(:) - refXi(:))) <= 2e-12);
% Scores near 1e6 whose differences are exact: the marginals are those of the differences.
[nd, Tr] = big{1, :};
[z, m, x] = seqlab_forwardBackward(nd, Tr);
[refZ, refMu, refXi] = chain_brute(nd - 1e6, Tr - 1e6);
assert(abs(z - (refZ + 5e6)) <= 1e-12 * 5e6 && max(abs(m(:) - refMu(:))) <= 1e-12 && ...
       max(abs(x(:) - refXi(:))) <= 2e-12);
% NaN (or +Inf) in: NaN logZ, mu and xi, wherever it is.
for bad = [NaN Inf]
  for at = 1:6
    nd = [0 1; 2 0; 0 0];
    nd(at) = bad;
    [z, m, x] = seqlab_forwardBackward(nd, T);
    assert(isnan(z) && all(isnan(m(:))) && all(isnan(x(:))), 'node(%d) = %g', at, bad);
  end
  for at = 1:4
    Tr = T;
    Tr(at) = bad;
    [z, m, x] = seqlab_forwardBackward(node, Tr);
    assert(isnan(z) && all(isnan(m(:))) && all(isnan(x(:))), 'T(%d) = %g', at, bad);
  end
end

%% Refused calls
% The counts of inputs and outputs come first, then node, T and y, in argument order.
refused = {
  1, 'Too few inputs: needs node and T (and y for labelScore)', {}
  1, 'Too few inputs: needs node and T (and y for labelScore)', {node}
  1, 'Too many inputs: takes node, T and y', {node, T, y, y}
  5, 'Too many outputs: logZ, mu, xi and labelScore are returned', {node, T, y}
  4, 'labelScore needs y: [logZ, mu, xi, labelScore] = seqlab_forwardBackward(node, T, y)', {node, T}
  1, 'node must be double', {single(node), T}
  1, 'node must be double', {int32(node), T}
  1, 'node must be double', {node > 0, T}
  1, 'node must be double', {{node}, T}
  1, 'node must be full, not sparse', {sparse(node), T}
  1, 'node must be real, not complex', {complex(node), T}
  1, 'node must be an N-by-S matrix', {zeros(3, 2, 2), T}
  1, 'node has a dimension beyond the int32 range', {zeros(2^31, 0), zeros(0)}
  1, 'T must be double', {node, single(T)}
  1, 'T must be full, not sparse', {node, sparse(T)}
  1, 'T must be real, not complex', {node, complex(T)}
  1, 'T must be size(node,2)-by-size(node,2)', {node, zeros(3)}
  1, 'T must be size(node,2)-by-size(node,2)', {node, zeros(2, 3)}
  1, 'T must be size(node,2)-by-size(node,2)', {node, zeros(1, 4)}
  1, 'T must be size(node,2)-by-size(node,2)', {node, zeros(2, 2, 2)}
  1, 'T must be size(node,2)-by-size(node,2)', {zeros(0, 2), []}
  4, 'y must be int32', {node, T, double(y)}
  4, 'y must be int32', {node, T, int64(y)}
  4, 'y must hold size(node,1) elements', {node, T, y(1:2)}
  4, 'y must hold size(node,1) elements', {node, T, [y 1]}
  4, 'y must hold labels from 1 to size(node,2)', {node, T, int32([1 0 1])}
  4, 'y must hold labels from 1 to size(node,2)', {node, T, int32([1 1 3])}
  4, 'y must hold labels from 1 to size(node,2)', {node, T, int32([-1 1 1])}
  4, 'y must hold labels from 1 to size(node,2)', {node, T, int32([intmin('int32') 1 1])}
  4, 'y must hold labels from 1 to size(node,2)', {zeros(1, 0), zeros(0), int32(1)}
  1, 'node must be double', {single(node), sparse(T), 0}     % the first test failed decides
  1, 'T must be double', {node, single(T), double(y)}
  1, 'y must be int32', {node, T, 1:3}                       % even where labelScore is not asked for
};
for k = 1:size(refused, 1)
  expect_error(refused{k, 1}, refused{k, 2}, 'seqlab_forwardBackward', refused{k, 3}{:});
end
% A complex y: int32 in MATLAB, where it is refused as complex; Octave has no complex int32.
yc = complex(y, zeros(size(y), 'int32'));
if isinteger(yc)
  expect_error(4, 'y must be real, not complex', 'seqlab_forwardBackward', node, T, yc);
else
  expect_error(4, 'y must be int32', 'seqlab_forwardBackward', node, T, yc);
end
% A refused call leaves the caller's variables as they were.
z = 7;
try
  [z, m] = seqlab_forwardBackward(node, zeros(3));
catch
end
assert(isequal(z, 7) && isequal(node, [0 1; 2 0; 0 0]) && isequal(T, [1 0; 0 1]));
% Outputs and scratch larger than the memory the process can still get are refused before
% anything is made: 2^31 - 1 nodes of no state cost nothing as input and the scratch 32 GiB.
if ~room_for(2^35)
  for nout = 1:3
    expect_error_like(nout, memory_refusal('outputs and scratch', '32.0'), ...
                      'seqlab_forwardBackward', zeros(2^31 - 1, 0), zeros(0));
  end
end

%% Help
expect_help('seqlab_forwardBackward', {
  '[logZ, mu, xi] = seqlab_forwardBackward(node, T)', ...
  '[logZ, mu, xi, labelScore] = seqlab_forwardBackward(node, T, y)', ...
  'node ', 'T ', 'y ', 'logZ ', 'mu ', 'xi ', 'labelScore ', 'double', 'int32', 'N-by-S', ...
  'S-by-S', 'any shape', 'labels from 1 to S', 'probability exactly 0', '1e6', ...
  'the same bits whatever other outputs', 'N = 0', 'NaN', 'GiB for its outputs and scratch', ...
  'Example'});
