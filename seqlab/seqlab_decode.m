%SEQLAB_DECODE  The best labelling of every sequence of a data set under a linear-chain CRF.
%   labels = seqlab_decode(theta, xs, featureStart, num_states)
%
%   labels is a cell array of the dimensions of xs; labels{k} is the int32 column of the best
%   labels of sequence k, bit for bit what this loop gives, whatever the number of threads:
%     P = double(featureStart(end)) - 1;  S = double(num_states);
%     T = reshape(theta((P+2)*S+1:end), S, S);
%     for k = 1:numel(xs)
%       labels{k} = seqlab_viterbi(seqlab_stateScores(xs{k}, theta, featureStart, ...
%                                                     num_states), T);
%     end
%
%   Inputs: theta, xs, featureStart and num_states as seqlab_objective takes them (no labels).
%   Output: labels, a cell array; labels{k} int32, N_k-by-1, counted from 1.
%
%   Threads, and the arguments refused before anything is created (an element named as
%   "xs{3}: ..."): as for seqlab_objective, with 4 inputs and at most 1 output.
%
%   Example:
%     featureStart = int32([1; 3; 4]); S = int32(2);
%     theta = [2; -2; 0; -2; 2; 0; 0; 0; 0; 0; 1; 0; 0; 1];  % value 1 favours state 1
%     labels = seqlab_decode(theta, {int32([1 1; 2 0]), int32([2 1])}, featureStart, S)
%     % labels = {int32([1; 2]), int32(2)}
%
%   See also seqlab_objective, seqlab_viterbi, seqlab_stateScores.
