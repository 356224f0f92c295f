% Tests of the large-set trainer's pieces in examples/: crf_lbfgs on functions whose minima
% are known, its stopping rules, crf_conll_data's set at a small size, and a short training
% run through seqlab_objective and seqlab_decode.  Script-based: each %% section is one test
% under MATLAB's runtests; Octave runs the sections in order.  Not a module's test, so it lies
% outside tests/matlab, whose run_tests takes every test_*.m there.

% Run with examples/ and the modules on the path (the matlab.crf_lbfgs test does).

%% crf_lbfgs finds known minima
% An ill-conditioned quadratic (condition 1000) of 60 variables, Rosenbrock's valley and a
% separable quartic.  The iteration bounds hold for L-BFGS with memory 10; a slip in the
% recursion (a wrong scale or order) converges far slower, as gradient descent does (the
% quadratic takes it about 15,000 iterations).  Nearly every unit step is accepted.
n = 60;
u = uniforms(n * n + n, 11);
[Q, ~] = qr(reshape(u(1:n * n), n, n) - 0.5);
A = Q * diag(10 .^ (3 * (0:n - 1)' / (n - 1))) * Q';
A = (A + A') / 2;
b = u(n * n + (1:n)) - 0.5;
quartic = @(x) deal(sum((x - (1:4)') .^ 4 + (x - (1:4)') .^ 2), ...
                    4 * (x - (1:4)') .^ 3 + 2 * (x - (1:4)'));
cases = {
  % name, [f, g] = fun(x), x0, the minimiser, iterations at most
  'quadratic', @(x) deal(0.5 * x' * A * x - b' * x, A * x - b), zeros(n, 1), A \ b, 300
  'Rosenbrock', @(x) deal(100 * (x(2) - x(1)^2)^2 + (1 - x(1))^2, ...
                          [-400 * x(1) * (x(2) - x(1)^2) - 2 * (1 - x(1)); ...
                           200 * (x(2) - x(1)^2)]), [-1.2; 1], [1; 1], 60
  'quartic', quartic, zeros(4, 1), (1:4)', 40
};
for k = 1:size(cases, 1)
  [name, fun, x0, xBest, most] = cases{k, :};
  [x, f, info] = crf_lbfgs(fun, x0, struct('delta', 1e-13, 'maxIterations', most));
  assert(norm(x - xBest) <= 1e-6 * norm(xBest), '%s: |x - x*| = %g', name, norm(x - xBest));
  assert(~strcmp(info.stop, 'maxIterations') && ~strcmp(info.stop, 'lineSearch'), ...
         '%s: stopped by %s', name, info.stop);
  assert(info.evaluations <= 1.3 * info.iterations + 2, '%s: %d calls for %d iterations', ...
         name, info.evaluations, info.iterations);
  assert(all(diff(info.history) < 0) && f == info.history(end), '%s: f not falling', name);
end

%% crf_lbfgs stops by each of its rules
% delta: at the first k >= past with |f_k - f_(k-past)| <= delta |f_k|, not before.
quartic = @(x) deal(sum((x - (1:4)') .^ 4) + 1, 4 * (x - (1:4)') .^ 3);
for past = [1 3 10]
  [~, ~, info] = crf_lbfgs(quartic, zeros(4, 1), struct('past', past, 'delta', 1e-3));
  h = info.history;
  k = info.iterations;
  met = @(j) abs(h(j + 1 - past) - h(j + 1)) <= 1e-3 * abs(h(j + 1));
  assert(strcmp(info.stop, 'delta') && k >= past && met(k), 'past %d: stop at %d', past, k);
  assert(~any(arrayfun(met, past:k - 1)), 'past %d: the rule held before %d', past, k);
end
[~, ~, info] = crf_lbfgs(quartic, zeros(4, 1), struct('maxIterations', 3));
assert(strcmp(info.stop, 'maxIterations') && info.iterations == 3 && numel(info.history) == 4);
% A gradient that points downhill: no step along it lowers f; x and f stay as they were.
[x, f, info] = crf_lbfgs(@(x) deal(x' * x, -x), [1; 2], struct());
assert(strcmp(info.stop, 'lineSearch') && isequal(x, [1; 2]) && f == 5 && info.iterations == 0);
[x, f, info] = crf_lbfgs(quartic, (1:4)', struct());
assert(strcmp(info.stop, 'gradient') && isequal(x, (1:4)') && f == 1 && info.evaluations == 1);

%% crf_conll_data at a small size
% The same set for a seed whatever the held-out count; its sizes; the held-out attributes
% numbered by the training set's values; and fixed sums, so that MATLAB and Octave (and any
% later change) make the same set.
[xs, ys, featureStart, S] = crf_conll_data(60, 5);
[xs2, ys2, featureStart2, S2, heldXs, heldYs] = crf_conll_data(60, 5, 25);
assert(isequal(xs, xs2) && isequal(ys, ys2) && isequal(featureStart, featureStart2) && S2 == S);
assert(isa(S, 'int32') && S == 22 && isa(featureStart, 'int32') && numel(featureStart) == 20);
assert(numel(xs) == 60 && numel(heldXs) == 25 && numel(heldYs) == 25);
x = cell2mat(xs);
y = cell2mat(ys);
assert(isa(x, 'int32') && isa(y, 'int32') && size(x, 2) == 19);
assert(numel(y) == round(60 * 211727 / 8936) && all(cellfun(@numel, ys) == cellfun(@(c) size(c, 1), xs)));
counts = double(diff(featureStart))';
assert(all(y >= 1 & y <= 22) && all(all(x >= 0 & double(x) <= counts)));
assert(all(all(max(x) == counts)));   % every value numbered is one the training set shows
held = cell2mat(heldXs);
assert(all(all(held >= 0 & double(held) <= counts)) && mean(held(:) == 0) > mean(x(:) == 0));
assert(sum(double(x(:))) == 6016746 && sum(double(y)) == 4943 && featureStart(end) == 11032, ...
       'sums %d %d %d', sum(double(x(:))), sum(double(y)), featureStart(end));
assert(~isequal(crf_conll_data(60, 6), xs));

%% A short training run: f falls from log 22 and the held-out tags beat the commonest label
% At theta = 0 every labelling is as likely: f is log(22) per token.  crf_train_large's
% figures come back as it says.
evalc('result = crf_train_large(25, 1e-4, 150, 40);');
assert(result.sentences == 150 && result.iterations == 25 && result.evaluations >= 26);
assert(result.tokens == round(150 * 211727 / 8936) && result.f == result.history(end));
assert(abs(result.history(1) - log(22)) <= 1e-12 && all(diff(result.history) < 0));
assert(result.f < 0.5 * log(22));
assert(result.accuracy > 0.6 && result.accuracy <= 1, 'accuracy %g', result.accuracy);
