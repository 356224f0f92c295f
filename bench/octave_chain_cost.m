function octave_chain_cost(what, rounds)
%OCTAVE_CHAIN_COST  Times one training sequence's terms from Octave, for bench/octave_chain_cost.sh.
%   OCTAVE_CHAIN_COST(WHAT, ROUNDS) prints one line per round, microseconds per sequence, over
%   64 sequences of 24 nodes, 19 features of 1000 values (about 3 % absent) and 22 states,
%   with weights and transition scores N(0, sd^2), sd drawn from [0.1, 1] for each:
%     'modules'   node scores, forward-backward and expected counts of each sequence through
%                 seqlab_stateScores, seqlab_forwardBackward and seqlab_addExpectedCounts,
%                 into accumulators made once for all sequences;
%     'baseline'  the same terms by the MATLAB code of bench/octave_crf_baseline (forward-
%                 backward and the counts in MATLAB, the node scores by seqlab_stateScores),
%                 crf_sequence_terms of each sequence added into one total, as its trainer did.
%   WHAT = 'check' runs both on every sequence once and stops with an error unless their
%   expected counts agree within 1e-9.  Round 0 of each loads the modules and warms the caches.
[seqs, theta, T, model] = chainTask();
S = model.S;
switch what
  case 'modules'
    passes = 100;
  case 'baseline'
    passes = 1;
  case 'check'
    [nodeAcc, startAcc, endAcc, transAcc] = accumulators(model);
    total = 0;
    for k = 1:numel(seqs)
      x = seqs{k}.x;
      node = seqlab_stateScores(x, theta, model.featureStart, int32(S));
      [logZ, mu, xi] = seqlab_forwardBackward(node, T);
      seqlab_addExpectedCounts(nodeAcc, startAcc, endAcc, transAcc, x, mu, xi, ...
                               model.featureStart);
      total = total + crf_sequence_terms(theta, seqs{k}, model);
    end
    got = [nodeAcc(:); startAcc; endAcc; transAcc(:)];
    err = max(abs(got - total(2:end)));
    if !(err <= 1e-9)
      error('octave_chain_cost: the modules and the MATLAB code differ by %g', err);
    end
    fprintf('check %.3g\n', err);
    return;
  otherwise
    error('unknown measurement %s', what);
end
% The accumulators, made once here: seqlab_addExpectedCounts adds into them in place.
[nodeAcc, startAcc, endAcc, transAcc] = accumulators(model);
total = 0;
calls = passes * numel(seqs);
for r = 0:rounds
  t = tic;
  if strcmp(what, 'modules')
    for p = 1:passes
      for k = 1:numel(seqs)
        x = seqs{k}.x;
        node = seqlab_stateScores(x, theta, model.featureStart, int32(S));
        [logZ, mu, xi] = seqlab_forwardBackward(node, T);
        seqlab_addExpectedCounts(nodeAcc, startAcc, endAcc, transAcc, x, mu, xi, ...
                                 model.featureStart);
      end
    end
  else
    for k = 1:numel(seqs)
      total = total + crf_sequence_terms(theta, seqs{k}, model);
    end
  end
  if r > 0
    fprintf('%s %.3f\n', what, toc(t) / calls * 1e6);
  end
end
end

function [nodeAcc, startAcc, endAcc, transAcc] = accumulators(model)
nodeAcc = zeros(model.P, model.S);
startAcc = zeros(model.S, 1);
endAcc = zeros(model.S, 1);
transAcc = zeros(model.S);
end

function [seqs, theta, T, model] = chainTask()
% theta as crf_train lays it out: the P x S node block, S start and S end biases, then T.
N = 24; F = 19; S = 22; values = 1000;
rand('state', 7);
randn('state', 7);
model.S = S;
model.featureStart = int32(1 + values * (0:F)');
model.P = double(model.featureStart(end)) - 1;
nTheta = (model.P + 2) * S + S * S;
theta = (0.1 + 0.9 * rand(nTheta, 1)) .* randn(nTheta, 1);
T = reshape(theta(end - S * S + 1:end), S, S);
seqs = cell(64, 1);
for k = 1:numel(seqs)
  x = 1 + floor(values * rand(N, F));
  x(rand(N, F) < 0.03) = 0;  % absent
  seqs{k} = struct('x', int32(x), 'y', int32(1 + floor(S * rand(N, 1))));
end
end
