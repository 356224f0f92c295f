function result = crf_train_large(maxIterations, lambda, numSentences, numHeldOut)
%CRF_TRAIN_LARGE  Train a linear-chain CRF on a chunking-sized set by L-BFGS, tag held-out text.
%   result = crf_train_large(maxIterations, lambda, numSentences, numHeldOut)
%
%   The set is crf_conll_data's (seed 1): numSentences sentences (default 8936, 211,727
%   tokens, about 339,000 attribute values of 19 kinds, 22 labels, so about 7.5 million
%   weights) and numHeldOut more (default 2000) to tag.  Training minimises, from zero,
%     f(theta) = -ll(theta) / tokens + lambda / 2 * |theta|^2      (lambda default 1e-4)
%   where ll is the training set's log-likelihood, with crf_lbfgs (memory 10), each value and
%   gradient one call of seqlab_objective.  It stops when |f_k - f_(k-10)| <= 1e-5 |f_k| or
%   after maxIterations (default 1000) iterations, printing each one's f, gradient norm,
%   calls so far and time since the start.  Then seqlab_decode tags the held-out sentences
%   and the share of their tokens given the generator's label is printed.
%
%   result has the set's sizes, iterations, evaluations, stop (crf_lbfgs's reason), seconds
%   (training, from the first call to the stop), objectiveSeconds (the part of it in
%   seqlab_objective) and callSeconds (that per call), minorFaults (the page faults
%   meanwhile, where getrusage is there), history (f before the first iteration and after
%   each), f (the last), accuracy (held-out, 0 to 1) and decodeSeconds.  The modules use
%   DEFORMPOOL_NUM_THREADS threads (all CPUs if it is not set).  bench/octave_crf_large.sh
%   runs it from Octave.
%
%   See also crf_conll_data, crf_lbfgs, seqlab_objective, seqlab_decode, crf_train.
if nargin < 1 || isempty(maxIterations)
  maxIterations = 1000;
end
if nargin < 2 || isempty(lambda)
  lambda = 1e-4;
end
if nargin < 3 || isempty(numSentences)
  numSentences = 8936;
end
if nargin < 4 || isempty(numHeldOut)
  numHeldOut = 2000;
end

start = tic;
[xs, ys, featureStart, S, heldXs, heldYs] = crf_conll_data(numSentences, 1, numHeldOut);
result.dataSeconds = toc(start);
result.sentences = numel(xs);
result.tokens = sum(cellfun(@numel, ys));
result.values = double(featureStart(end)) - 1;
result.parameters = (result.values + 2) * double(S) + double(S)^2;
result.lambda = lambda;
fprintf(['%d sentences, %d tokens, %d attribute values of %d kinds, %d labels: ' ...
         '%d parameters (data made in %.2f s)\n'], result.sentences, result.tokens, ...
        result.values, numel(featureStart) - 1, S, result.parameters, result.dataSeconds);
fprintf('minimising -ll/tokens + %g/2 |theta|^2 by L-BFGS\n', lambda);
fprintf('  iter  f               |g|         calls   seconds\n');

fun = @(theta) objective(theta, xs, ys, featureStart, S, result.tokens, lambda);
options = struct('memory', 10, 'maxIterations', maxIterations, 'past', 10, 'delta', 1e-5);
faults = minorFaults();
inModule = moduleSeconds();
clock = tic;
options.report = @(k, f, gNorm, calls) fprintf('  %4d  %.10f  %.4e  %5d  %8.2f\n', k, f, ...
                                               gNorm, calls, toc(clock));
[theta, f, info] = crf_lbfgs(fun, zeros(result.parameters, 1), options);
result.seconds = toc(clock);
result.objectiveSeconds = moduleSeconds() - inModule;
result.minorFaults = minorFaults() - faults;
result.iterations = info.iterations;
result.evaluations = info.evaluations;
result.stop = info.stop;
result.f = f;
result.history = info.history;
result.callSeconds = result.objectiveSeconds / info.evaluations;
fprintf(['stopped (%s) after %d iterations, %d calls, %.2f s (%.2f s in seqlab_objective, ' ...
         '%.1f ms a call), %.0f minor page faults: f = %.10f\n'], info.stop, info.iterations, ...
        info.evaluations, result.seconds, result.objectiveSeconds, 1e3 * result.callSeconds, ...
        result.minorFaults, f);

clock = tic;
labels = seqlab_decode(theta, heldXs, featureStart, S);
result.decodeSeconds = toc(clock);
truth = cell2mat(heldYs(:));
result.heldOutTokens = numel(truth);
result.accuracy = mean(cell2mat(labels(:)) == truth);
fprintf('held-out: %d sentences, %d tokens, tagged in %.3f s, %.2f %% right\n', ...
        numel(heldXs), result.heldOutTokens, result.decodeSeconds, 100 * result.accuracy);
end

function n = minorFaults()
% The process's minor page faults so far (Octave's getrusage), NaN where there is none.
n = NaN;
if exist('getrusage') ~= 0 %#ok<EXIST>
  usage = getrusage();
  n = usage.minflt;
end
end

function total = moduleSeconds(more)
% The time spent in seqlab_objective so far, with more added first where it is given.
persistent seconds
if isempty(seconds)
  seconds = 0;
end
if nargin > 0
  seconds = seconds + more;
end
total = seconds;
end

function [f, g] = objective(theta, xs, ys, featureStart, S, tokens, lambda)
clock = tic;
[ll, grad] = seqlab_objective(theta, xs, ys, featureStart, S);
moduleSeconds(toc(clock));
f = -ll / tokens + lambda / 2 * (theta' * theta);
g = lambda * theta - grad / tokens;
end
