% pool_and_label: the three modules called from MATLAB-language code, as a user calls them.
% Run it in MATLAB or Octave with the built modules on the path, e.g. from the project root
% after `bash scripts/example` (which runs it):
%   octave-cli --path build/oct --path examples --eval pool_and_label

%% Deformation pooling: a 4 x 5 child score map onto a 4 x 5 parent grid.
val = zeros(4, 5);
val(2, 2) = 5;        % a strong response at row 2, column 2
val(4, 5) = 3;        % a weaker one at row 4, column 5
cpWeights = [0.5 0 0.5 0];   % child->parent: x quadratic, x linear, y quadratic, y linear
pcWeights = [0 0 0 0];       % parent->child
[score, colIdx, rowIdx] = deformpool(val, cpWeights, pcWeights, [0 0], [1 1], [0 0], [1 1], ...
                                     size(val, 2), size(val, 1));
disp('deformpool: score, the pooled score at each parent position (rows x columns)');
disp(score);
disp('colIdx, the child column that gives each score');
disp(colIdx);
disp('rowIdx, the child row that gives each score');
disp(rowIdx);

%% A short labelled sequence of a linear-chain model with categorical features.
% Three nodes, one feature with two values (node-block rows 1 and 2); the second node lacks
% the feature.  Two states.
x = int32([1; 0; 2]);             % nodes x features, 0 = absent
featureStart = int32([1; 3]);     % first row of each feature, then one past the last row
S = int32(2);                     % number of states
P = double(featureStart(end)) - 1;
% Parameters: the P x S node block, then S start biases, then S end biases.
weights = [0.5 -0.5; -1 1.5];     % node block, rows = feature values, columns = states
weights = [weights(:); 0.25; 0; 0; 0.75];
scores = seqlab_stateScores(x, weights, featureStart, S);
disp('seqlab_stateScores: node log-potentials (nodes x states)');
disp(scores);

% The counts of the labelling y, added into freshly made accumulators (they are written in
% place, so each is a new array of its own, made by zeros).
y = int32([1; 2; 2]);
nodeAcc = zeros(P, double(S));
startAcc = zeros(double(S), 1);
endAcc = zeros(double(S), 1);
transAcc = zeros(double(S));
seqlab_addLabelCounts(nodeAcc, startAcc, endAcc, transAcc, x, y, S, featureStart);
disp('seqlab_addLabelCounts: nodeAcc, the node counts (node-block rows x states)');
disp(nodeAcc);
disp('startAcc and endAcc, the first-node and last-node counts per state');
disp(startAcc');
disp(endAcc');
disp('transAcc, the transition counts (from state x to state)');
disp(transAcc);
