% Tests of seqlab_addExpectedCounts as a MATLAB or Octave user calls it.  Script-based: each
% %% section is one test under MATLAB's runtests; Octave runs the sections in order.
% The reference is expected_counts_ref: the same additions one scalar at a time, in order.

% Shared by every section: the worked example of the help text.  Three nodes, one feature
% with two values (node-block rows 1 and 2); the second node lacks the feature.
x = int32([1; 0; 2]);
featureStart = int32([1 3]);
[~, mu, xi] = seqlab_forwardBackward([0 1; 2 0; 0 0], [1 0; 0 1]);

%% The help text's example runs and gives what it says
eval(help_example('seqlab_addExpectedCounts'));
assert(same_bits(nodeAcc, [mu(1, :); mu(3, :)]) && same_bits(startAcc, mu(1, :)') && ...
       same_bits(endAcc, mu(3, :)') && same_bits(transAcc, xi));
% A second call adds as much again.
seqlab_addExpectedCounts(nodeAcc, startAcc, endAcc, transAcc, x, mu, xi, featureStart);
assert(same_bits(nodeAcc, 2 * [mu(1, :); mu(3, :)]) && same_bits(startAcc, 2 * mu(1, :)') && ...
       same_bits(endAcc, 2 * mu(3, :)') && same_bits(transAcc, 2 * xi));

%% Bit for bit the additions in their order
% Accumulators of mixed magnitudes, so that another order of the additions would round
% otherwise; several (node, feature) pairs select the same row; -0.0 where nothing is
% added stays -0.0.  Columns: N, F, S, rows of nodeAcc, seed.
shapes = [
  1 1 1 1 1
  3 1 2 2 2
  5 2 3 6 3
  8 3 4 7 4
  6 0 3 1 5
  4 2 5 9 6
];
for k = 1:size(shapes, 1)
  N = shapes(k, 1); F = shapes(k, 2); S = shapes(k, 3); R = shapes(k, 4);
  % Stream j of uniforms for this shape: count numbers.
  draw = @(count, j) uniforms(count, 1000 * shapes(k, 5) + j);
  sizes = 10 .^ round(8 * draw(R * S, 1) - 4);
  nodeAcc = reshape(sizes .* (draw(R * S, 2) - 0.5), R, S);
  nodeAcc(1:3:end) = -0;
  startAcc = (draw(S, 3) - 0.5) * 1e3;
  endAcc = -(draw(S, 4) * 1e-3)';
  transAcc = reshape(draw(S * S, 5) * 1e5, S, S);
  % Values 0 (absent) to 3 of features whose blocks overlap: row featureStart(f) + v - 1.
  xk = int32(floor(4 * reshape(draw(N * F, 6), N, F)));
  fs = int32(max(1, 1 + floor((R - 3) * draw(F, 7))));
  xk(double(fs(:)') + double(xk) - 1 > R) = 0;
  muk = reshape(draw(N * S, 8), N, S);
  xik = reshape(draw(S * S, 9), S, S) * N;
  [n1, s1, e1, t1] = expected_counts_ref(nodeAcc, startAcc, endAcc, transAcc, xk, muk, xik, fs);
  seqlab_addExpectedCounts(nodeAcc, startAcc, endAcc, transAcc, xk, muk, xik, fs);
  assert(same_bits(nodeAcc, n1) && same_bits(startAcc, s1) && same_bits(endAcc, e1) && ...
         same_bits(transAcc, t1), 'shape %d', k);
end
% Accumulators larger than needed: nodeAcc's own row count is the column stride, and what
% lies beyond S columns, S or S^2 elements stays.  featureStart may carry more entries.
nodeAcc = ones(3, 3); startAcc = ones(1, 3); endAcc = ones(3, 1); transAcc = ones(2, 3);
seqlab_addExpectedCounts(nodeAcc, startAcc, endAcc, transAcc, x, mu, xi, int32([1 3 99]));
assert(same_bits(nodeAcc, [1 + mu(1, :), 1; 1 + mu(3, :), 1; 1 1 1]) && ...
       same_bits(startAcc, [1 + mu(1, :), 1]) && same_bits(endAcc, [1 + mu(3, :), 1]') && ...
       same_bits(transAcc, [1 + xi, [1; 1]]));

%% Edge cases
% No node: nothing is added, not even xi.
n = ones(2); s = ones(1, 2); e = ones(1, 2); t = ones(2);
seqlab_addExpectedCounts(n, s, e, t, zeros(0, 1, 'int32'), zeros(0, 2), [1 2; 3 4], featureStart);
assert(same_bits(n, ones(2)) && same_bits(s, ones(1, 2)) && same_bits(e, ones(1, 2)) && ...
       same_bits(t, ones(2)));
% No state: nothing is added; the accumulators may be empty.
n = ones(2); s = ones(1, 2);
seqlab_addExpectedCounts(n, s, [], [], x, zeros(3, 0), zeros(0), featureStart);
assert(same_bits(n, ones(2)) && same_bits(s, ones(1, 2)));
% No feature: the start, end and transition counts alone.
n = zeros(2); s = zeros(1, 2); e = zeros(1, 2); t = zeros(2);
seqlab_addExpectedCounts(n, s, e, t, zeros(3, 0, 'int32'), mu, xi, zeros(1, 0, 'int32'));
assert(same_bits(n, zeros(2)) && same_bits(s, mu(1, :)) && same_bits(e, mu(3, :)) && ...
       same_bits(t, xi));
% One node: it is the first and the last.
s = zeros(1, 2); e = zeros(1, 2);
seqlab_addExpectedCounts(zeros(2), s, e, zeros(2), int32(2), [0.25 0.75], zeros(2), featureStart);
assert(same_bits(s, [0.25 0.75]) && same_bits(e, [0.25 0.75]));
% NaN and Inf are added like any value.
t = zeros(2);
seqlab_addExpectedCounts(zeros(2), zeros(1, 2), zeros(1, 2), t, x, mu, [NaN Inf; -Inf 0], featureStart);
assert(isnan(t(1)) && t(2) == -Inf && t(3) == Inf && t(4) == 0);

%% mu or xi passed as an accumulator too: read as they were at the call
% Rows of nodeAcc = mu are written before later (node, feature) pairs read them; the counts
% must be those of the mu that was passed.
N = 4; S = 3;
u = uniforms(N * S + S * S, 31);
m = reshape(u(1:N * S), N, S);
k2 = reshape(u(N * S + 1:end), S, S);
xa = int32([1 0; 2 4; 0 1; 3 3]);
fa = int32([1 1]);
cases = {
  'nodeAcc = mu', 1, 6
  'startAcc = mu', 2, 6
  'endAcc = mu', 3, 6
  'transAcc = xi', 4, 7
  'nodeAcc = xi', 1, 7
  'transAcc = mu', 4, 6
};
for k = 1:size(cases, 1)
  args = {zeros(N, S), zeros(1, S), zeros(S, 1), zeros(S), xa, m + 0, k2 + 0, fa};
  if cases{k, 3} == 7 && cases{k, 2} == 1
    args{5} = min(xa, 3);        % xi as nodeAcc: S rows, so x selects rows 1..3 only
  end
  args{cases{k, 2}} = args{cases{k, 3}};   % the same array in both places
  ref = cell(1, 4);
  [ref{:}] = expected_counts_ref(args{1}, args{2}, args{3}, args{4}, args{5}, m, k2, fa);
  seqlab_addExpectedCounts(args{:});
  for j = 1:4
    assert(same_bits(args{j}, ref{j}), '%s: accumulator %d', cases{k, 1}, j);
  end
  % The accumulator and the input are one array: the input shows the counts too.
  assert(same_bits(args{cases{k, 3}}, ref{cases{k, 2}}), '%s: the shared array', cases{k, 1});
end
% Part of an accumulator's storage as mu, one column on (Octave shares the storage of whole
% columns): writes into nodeAcc's columns 2 and 3 land in mu's first two.
acc = [zeros(N, 1), m];
part = acc(:, 2:S + 1);
ref = expected_counts_ref(acc + 0, zeros(1, S), zeros(1, S), zeros(S), xa, m, k2, fa);
seqlab_addExpectedCounts(acc, zeros(1, S), zeros(1, S), zeros(S), xa, part, k2, fa);
assert(same_bits(acc, ref));

%% Refused calls change nothing
n = zeros(2); s = zeros(1, 2); e = zeros(1, 2); t = zeros(2);
mu0 = mu + 0; xi0 = xi + 0;
all8 = {n, s, e, t, x, mu, xi, featureStart};
with = @(k, v) [all8(1:k - 1), {v}, all8(k + 1:end)];
tooMany = ['Too many outputs: none is returned; the counts go into nodeAcc, startAcc, ' ...
           'endAcc and transAcc in place'];
refused = {
  0, 'Too few inputs: needs nodeAcc, startAcc, endAcc, transAcc, x, mu, xi, featureStart', all8(1:7)
  0, 'Too few inputs: needs nodeAcc, startAcc, endAcc, transAcc, x, mu, xi, featureStart', {}
  0, 'Too many inputs: takes nodeAcc, startAcc, endAcc, transAcc, x, mu, xi, featureStart', [all8 {1}]
  1, tooMany, all8
  2, tooMany, all8
  0, 'x must be int32', with(5, double(x))
  0, 'featureStart must be int32', with(8, double(featureStart))
  0, 'x must be int32', [all8(1:4), {double(x), mu, xi, double(featureStart)}]   % x comes first
  0, 'nodeAcc must be double', with(1, single(n))
  0, 'nodeAcc must be full, not sparse', with(1, sparse(n))
  0, 'startAcc must be double', with(2, int32(s))
  0, 'startAcc must be full, not sparse', with(2, sparse(s))
  0, 'endAcc must be double', with(3, single(e))
  0, 'endAcc must be full, not sparse', with(3, sparse(e))
  0, 'transAcc must be double', with(4, t > 0)
  0, 'transAcc must be full, not sparse', with(4, sparse(t))
  0, 'x has a dimension beyond the int32 range', with(5, zeros(2^31, 0, 'int32'))
  0, 'x must hold size(x,1)*size(x,2) elements', with(5, zeros(3, 1, 0, 'int32'))
  0, 'mu must be double', with(6, single(mu))
  0, 'mu must be full, not sparse', with(6, sparse(mu))
  0, 'mu must be real, not complex', with(6, complex(mu))
  0, 'mu has a dimension beyond the int32 range', [all8(1:4), {zeros(0, 1, 'int32'), zeros(0, 2^31), xi, featureStart}]
  0, 'mu must be size(x,1)-by-S', with(6, mu(1:2, :))
  0, 'mu must be size(x,1)-by-S', with(6, cat(3, mu, mu))
  0, 'xi must be double', with(7, single(xi))
  0, 'xi must be full, not sparse', with(7, sparse(xi))
  0, 'xi must be real, not complex', with(7, complex(xi))
  0, 'xi must be size(mu,2)-by-size(mu,2)', with(7, zeros(3))
  0, 'xi must be size(mu,2)-by-size(mu,2)', with(7, xi(:)')
  0, 'nodeAcc has a dimension beyond the int32 range', with(1, zeros(2^31, 0))
  0, 'featureStart must hold size(x,2) elements', with(8, zeros(1, 0, 'int32'))
  0, 'nodeAcc must have at least size(mu,2) columns', with(1, zeros(2, 1))
  0, 'startAcc must hold size(mu,2) elements', with(2, 0)
  0, 'endAcc must hold size(mu,2) elements', with(3, [])
  0, 'transAcc must hold size(mu,2)^2 elements', with(4, zeros(1, 3))
  0, 'x selects a row outside nodeAcc', with(5, int32([1; 0; 3]))
  0, 'x selects a row outside nodeAcc', with(5, int32([1; -1; 2]))
  0, 'x selects a row outside nodeAcc', with(5, int32([intmax('int32'); 0; 2]))
  0, 'x selects a row outside nodeAcc', with(8, int32([0 3]))
  0, 'x selects a row outside nodeAcc', with(8, int32(intmin('int32')))
  0, 'x selects a row outside nodeAcc', with(1, zeros(1, 4))          % 1 row, 4 columns
};
for k = 1:size(refused, 1)
  expect_error(refused{k, 1}, refused{k, 2}, 'seqlab_addExpectedCounts', refused{k, 3}{:});
  assert(same_bits(n, zeros(2)) && same_bits(s, zeros(1, 2)) && same_bits(e, zeros(1, 2)) && ...
         same_bits(t, zeros(2)) && same_bits(mu, mu0) && same_bits(xi, xi0), ...
         'case %d (%s) changed an argument', k, refused{k, 2});
end
% A complex accumulator is refused, and the other three stay as they were.
names = {'nodeAcc', 'startAcc', 'endAcc', 'transAcc'};
for k = 1:4
  a = all8;
  a{k} = complex(a{k});
  expect_error(0, [names{k} ' must be real, not complex'], 'seqlab_addExpectedCounts', a{:});
  for j = [1:k - 1, k + 1:4]
    assert(same_bits(a{j}, all8{j}), 'complex %s: %s changed', names{k}, names{j});
  end
end
% A complex x or featureStart: int32 in MATLAB, refused as complex; Octave has no complex int32.
names = {'x', 'featureStart'};
for k = [5 8]
  a = with(k, complex(all8{k}, zeros(size(all8{k}), 'int32')));
  name = names{1 + (k == 8)};
  if isinteger(a{k})
    expect_error(0, [name ' must be real, not complex'], 'seqlab_addExpectedCounts', a{:});
  else
    expect_error(0, [name ' must be int32'], 'seqlab_addExpectedCounts', a{:});
  end
end
assert(same_bits(n, zeros(2)) && same_bits(s, zeros(1, 2)) && same_bits(e, zeros(1, 2)) && ...
       same_bits(t, zeros(2)));

%% Arrays that share data see the write
% The module writes into the storage it is given: after B = A, passing A changes B too.
nodeAcc = zeros(2); copyOfNodeAcc = nodeAcc;
seqlab_addExpectedCounts(nodeAcc, zeros(2, 1), zeros(2, 1), zeros(2), x, mu, xi, featureStart);
assert(same_bits(copyOfNodeAcc, [mu(1, :); mu(3, :)]));
% An array of its own (fresh from zeros) keeps the other unchanged.
nodeAcc = zeros(2); other = zeros(2);
seqlab_addExpectedCounts(nodeAcc, zeros(2, 1), zeros(2, 1), zeros(2), x, mu, xi, featureStart);
assert(same_bits(other, zeros(2)));
if running_octave()
  % What Octave (7.3) does with other kinds of argument, as seqlab_addLabelCounts' help
  % describes it.  Indexing whole columns shares the parent's storage: the parent changes.
  a = zeros(2, 3);
  seqlab_addExpectedCounts(a(:, 2:3), zeros(2, 1), zeros(2, 1), zeros(2), x, mu, xi, featureStart);
  assert(same_bits(a, [0 mu(1, :); 0 mu(3, :)]));
  % Ranges are copied before the call: the counts are lost.
  r = 0:1;
  seqlab_addExpectedCounts(zeros(2), r, zeros(2, 1), zeros(2), x, mu, xi, featureStart);
  assert(isequal(r, [0 1]));
  % So are diagonal matrices.
  d = eye(2);
  seqlab_addExpectedCounts(zeros(2), zeros(2, 1), zeros(2, 1), d, x, mu, xi, featureStart);
  assert(isequal(d, eye(2)));
  % A constant written in the code is itself changed, so it holds the counts next time.
  for k = 1:2
    c = [0 0];
    seqlab_addExpectedCounts(zeros(2), c, zeros(2, 1), zeros(2), x, mu, xi, featureStart);
  end
  assert(same_bits(c, (0 + mu(1, :)) + mu(1, :)));
end

%% The gradient of the log-likelihood: label counts minus expected counts
% Two sequences of a model with two features (values 1..3 on rows 1..3, 1..2 on rows 4..5)
% and three states; the parameters are seqlab_stateScores' weights, then T.  Central
% differences agree to their own accuracy.
S = 3; P = 5;
fs = int32([1 4 6]);
u = uniforms(200, 41);
seqs = {
  int32([1 2; 0 1; 3 0; 2 2; 1 1]), int32([1; 2; 2; 3; 1])
  int32([3 1; 2 0; 0 2]), int32([2; 2; 1])
};
theta = 2 * u(1:(P + 2) * S + S * S) - 1;
loglik = @(th) chain_loglik(seqs{1, :}, th, fs, S) + chain_loglik(seqs{2, :}, th, fs, S);
nAcc = zeros(P, S); sAcc = zeros(S, 1); eAcc = zeros(S, 1); tAcc = zeros(S);
nExp = zeros(P, S); sExp = zeros(S, 1); eExp = zeros(S, 1); tExp = zeros(S);
Tq = reshape(theta((P + 2) * S + 1:end), S, S);
for q = 1:size(seqs, 1)
  [xq, yq] = seqs{q, :};
  seqlab_addLabelCounts(nAcc, sAcc, eAcc, tAcc, xq, yq, int32(S), fs);
  [~, muq, xiq] = seqlab_forwardBackward(seqlab_stateScores(xq, theta, fs, int32(S)), Tq);
  seqlab_addExpectedCounts(nExp, sExp, eExp, tExp, xq, muq, xiq, fs);
end
grad = [nAcc(:) - nExp(:); sAcc - sExp; eAcc - eExp; tAcc(:) - tExp(:)];
h = 1e-5;
fd = zeros(size(theta));
for k = 1:numel(theta)
  step = zeros(size(theta));
  step(k) = h;
  fd(k) = (loglik(theta + step) - loglik(theta - step)) / (2 * h);
end
assert(max(abs(grad - fd)) <= 1e-8, 'gradient: %g from central differences', max(abs(grad - fd)));

%% Help
expect_help('seqlab_addExpectedCounts', {
  'seqlab_addExpectedCounts(nodeAcc, startAcc, endAcc, transAcc, x, mu, xi, featureStart)', ...
  'nodeAcc ', 'startAcc ', 'endAcc ', 'transAcc ', 'x ', 'mu ', 'xi ', 'featureStart ', ...
  'double', 'int32', 'writes into its first four arguments', 'B = A', 'N = 0 adds', ...
  'read as they were when the call began', 'gradient', 'seqlab_addLabelCounts', 'Example'});
