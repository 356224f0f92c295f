function labels = decode_loop(theta, xs, featureStart, num_states)
%DECODE_LOOP  What seqlab_decode's help text gives as its result: seqlab_viterbi on each
%   sequence's state scores, in a cell of the dimensions of xs.
P = double(featureStart(end)) - 1;  S = double(num_states);
T = reshape(theta((P+2)*S+1:end), S, S);
labels = cell(size(xs));
for k = 1:numel(xs)
  labels{k} = seqlab_viterbi(seqlab_stateScores(xs{k}, theta, featureStart, ...
                                                num_states), T);
end
end
