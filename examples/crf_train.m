function [gradErr, nll] = crf_train(iterations, procs)
%CRF_TRAIN  Train a linear-chain CRF on a synthetic tagging task with the seqlab modules.
%   [gradErr, nll] = crf_train(iterations, procs)
%
%   The modules are the trainer's inner loops.  For each sequence, seqlab_stateScores gives
%   the node log-potentials under the current parameters and seqlab_forwardBackward log Z,
%   the marginals and the score of the true labels (log-likelihood = labelScore - logZ);
%   seqlab_addExpectedCounts adds the expected counts into accumulators, and
%   seqlab_addLabelCounts gave the empirical counts once at the start.  The gradient of the
%   log-likelihood is empirical minus expected.  After training, seqlab_viterbi tags every
%   sequence and the share of tags right is printed.
%
%   The task: 3 tags follow a sticky Markov chain; every node carries two categorical
%   features, a 4-valued one that shows the tag 60 % of the time and a 3-valued one that
%   shows it half the time and is absent at about a third of the nodes.
%
%   gradErr is the relative difference between the gradient and central finite
%   differences at random parameters; nll(k) is the training negative log-likelihood per
%   node (with a small L2 penalty) before gradient-ascent step k, and nll(end) after the
%   last of `iterations` steps (default 8).  Run it with the modules on the path, e.g.
%     octave-cli --path build/octfile --path examples --eval crf_train
%
%   The sequences are cut into blocks of 15; crf_sequence_terms (a file of its own) gives a
%   block's log-likelihood and expected counts, with one set of accumulators per block, and
%   the blocks' terms are added in their order.  With procs above 1 (default 1), Octave's
%   parallel package computes the blocks in that many worker processes (parcellfun); the
%   blocks and their order do not depend on procs, so the results are the same bits.
%
%   See also seqlab_stateScores, seqlab_forwardBackward, seqlab_addExpectedCounts,
%   seqlab_addLabelCounts, seqlab_viterbi.
if nargin < 1
  iterations = 8;
end
if nargin < 2
  procs = 1;
end
if procs > 1
  pkg load parallel
end

S = 3;
featureStart = int32([1; 5; 8]);   % feature 1 on node-block rows 1:4, feature 2 on 5:7
P = double(featureStart(end)) - 1;
data = makeTask(60, S);
model.S = S;
model.P = P;
model.featureStart = featureStart;
model.lambda = 0.01;
model.procs = procs;
% theta is the parameter vector that seqlab_stateScores reads (P x S node block, S start
% biases, S end biases), then the S x S transition block.
nTheta = (P + 2) * S + S * S;

% Empirical counts, once: they do not depend on the parameters.
model.empirical = labelCounts(data, model);
model.nodes = sum(cellfun(@numel, {data.y}));

blockSize = 15;   % sequences per block of crf_sequence_terms
blocks = arrayfun(@(k) data(k:min(k + blockSize - 1, end)), 1:blockSize:numel(data), ...
                  'UniformOutput', false);

% Gradient check on a few sequences at random parameters.
small = data(1:4);
smallModel = model;
smallModel.empirical = labelCounts(small, model);
smallModel.nodes = sum(cellfun(@numel, {small.y}));
theta = 0.5 * (uniforms(nTheta, 7) - 0.5);
[~, g] = objective(theta, {small}, smallModel);
h = 1e-5;
gfd = zeros(nTheta, 1);
for k = 1:nTheta
  e = zeros(nTheta, 1);
  e(k) = h;
  gfd(k) = (objective(theta + e, {small}, smallModel) - objective(theta - e, {small}, smallModel)) / (2 * h);
end
gradErr = norm(g - gfd) / max(norm(g), norm(gfd));
fprintf('gradient check over %d parameters: relative error %.2e against central differences\n', ...
        nTheta, gradErr);

% Gradient ascent on the log-likelihood, from zero (shown as the falling negative).
theta = zeros(nTheta, 1);
step = 2;
nll = zeros(iterations + 1, 1);
fprintf('training loss: negative log-likelihood per node, plus %g/2 |theta|^2\n', model.lambda);
for it = 1:iterations + 1
  [f, g] = objective(theta, blocks, model);
  nll(it) = -f;
  fprintf('  after %2d steps: %.4f\n', it - 1, -f);
  if it <= iterations
    theta = theta + step * g;
  end
end

% Tagging accuracy of the trained model: the best labelling of each sequence.
T = reshape(theta(end - S * S + 1:end), S, S);
right = 0;
for k = 1:numel(data)
  tags = seqlab_viterbi(seqlab_stateScores(data(k).x, theta, featureStart, int32(S)), T);
  right = right + sum(tags == data(k).y);
end
fprintf('%d sequences, %d nodes: %.1f %% of the tags right after training\n', ...
        numel(data), model.nodes, 100 * right / model.nodes);
end

function data = makeTask(count, S)
% count sequences of 6 to 14 nodes, drawn from one fixed stream of uniforms.
u = uniforms(100 * count, 1);   % enough for 14 nodes of 7 draws each
next = 0;
data = struct('x', {}, 'y', {});
for k = 1:count
  N = 6 + floor(9 * u(next + 1));
  next = next + 1;
  y = zeros(N, 1);
  x = zeros(N, 2);
  for n = 1:N
    if n == 1 || u(next + 1) > 0.7
      y(n) = 1 + floor(S * u(next + 2));   % a new tag (sometimes the same one)
    else
      y(n) = y(n - 1);
    end
    if u(next + 3) < 0.6
      x(n, 1) = y(n);
    else
      x(n, 1) = 1 + floor(4 * u(next + 4));
    end
    if u(next + 5) < 0.3
      x(n, 2) = 0;                          % absent
    elseif u(next + 6) < 0.5
      x(n, 2) = y(n);
    else
      x(n, 2) = 1 + floor(3 * u(next + 7));
    end
    next = next + 7;
  end
  data(k).x = int32(x);
  data(k).y = int32(y);
end
end

function u = uniforms(n, seed)
% n numbers in (0, 1) from the minimal standard generator: the same in MATLAB and Octave.
u = zeros(n, 1);
s = seed;
for k = 1:n
  s = mod(16807 * s, 2147483647);
  u(k) = s / 2147483647;
end
end

function c = labelCounts(data, model)
% The counts of every sequence's labels, as one vector laid out like theta.  The
% accumulators are written in place, so each is a new array of its own.
S = int32(model.S);
nodeAcc = zeros(model.P, model.S);
startAcc = zeros(model.S, 1);
endAcc = zeros(model.S, 1);
transAcc = zeros(model.S);
for k = 1:numel(data)
  seqlab_addLabelCounts(nodeAcc, startAcc, endAcc, transAcc, data(k).x, data(k).y, S, ...
                        model.featureStart);
end
c = [nodeAcc(:); startAcc; endAcc; transAcc(:)];
end

function [f, g] = objective(theta, blocks, model)
% Mean log-likelihood per node minus lambda/2 |theta|^2, and its gradient.  Each block's
% terms come from crf_sequence_terms, in model.procs worker processes where that is above 1
% (Octave's parallel package), and are added up in the blocks' order either way.
if model.procs > 1
  terms = parcellfun(model.procs, @(block) crf_sequence_terms(theta, block, model), blocks, ...
                     'UniformOutput', false, 'VerboseLevel', 0);
else
  terms = cellfun(@(block) crf_sequence_terms(theta, block, model), blocks, 'UniformOutput', false);
end
total = terms{1};
for k = 2:numel(terms)
  total = total + terms{k};
end
f = total(1) / model.nodes - model.lambda / 2 * (theta' * theta);
g = (model.empirical - total(2:end)) / model.nodes - model.lambda * theta;
end
