% pool_and_label: the three modules called from MATLAB-language code, as a user calls them.
% Run it in MATLAB or Octave with the built modules on the path, e.g. from the project root
% after `bash scripts/example` (which runs it):
%   octave-cli --path build/octfile --path examples --eval pool_and_label
% It ends by drawing pooling on a larger map into the PNG file named by the variable
% `picture` (pool_and_label.png in the current folder when it is not set), e.g.
%   octave-cli --path build/octfile --path examples --eval "picture='/tmp/p.png'; pool_and_label"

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

%% A picture of pooling: a 48 x 64 map with three peaks, pooled onto a parent grid of the
% same size.  Each parent takes the child that maximises val minus 0.005 times the squared
% distance, so parents within about ten pixels of a peak reach for it.
M = 48; N = 64;
[X, Y] = meshgrid(1:N, 1:M);
blob = @(cx, cy, h, s) h * exp(-((X - cx).^2 + (Y - cy).^2) / (2 * s^2));
val = blob(14, 12, 1.0, 2) + blob(48, 14, 0.7, 2) + blob(30, 36, 0.85, 2) + ...
      0.1 * sin(X / 2) .* cos(Y / 3) - 0.3;
[score, colIdx, rowIdx] = deformpool(val, [0.005 0 0.005 0], [0 0 0 0], [0 0], [1 1], ...
                                     [0 0], [1 1], N, M);
dx = double(colIdx) - X;   % child column minus parent column
dy = double(rowIdx) - Y;   % child row minus parent row

if ~exist('picture', 'var')
  picture = 'pool_and_label.png';
end
% Without a display Octave draws through gnuplot (Debian: gnuplot-nox), which it warns
% about; the picture needs the gnuplot program itself.
canDraw = true;
if exist('OCTAVE_VERSION', 'builtin')
  warning('off', 'Octave:gnuplot-graphics');
  if strcmp(graphics_toolkit(), 'gnuplot') && isempty(file_in_path(getenv('PATH'), gnuplot_binary()))
    canDraw = false;
  end
end
if canDraw
  fig = figure('visible', 'off', 'position', [0 0 1000 640]);
  lim = [min(val(:)) max(score(:))];
  subplot(2, 2, 1); imagesc(val, lim); axis image; colorbar;
  title('child score map val');
  subplot(2, 2, 2); imagesc(score, lim); axis image; colorbar;
  title('pooled score on the parent grid');
  subplot(2, 2, 3); imagesc(val, lim); axis image; colorbar; hold on;
  k = 4:6:M; j = 4:6:N;   % every sixth parent
  quiver(X(k, j), Y(k, j), dx(k, j), dy(k, j), 0, 'r');
  title('from each parent (tail) to its chosen child (head)');
  subplot(2, 2, 4); imagesc(hypot(dx, dy)); axis image; colorbar;
  title('length of that displacement, in pixels');
  print(fig, '-dpng', '-r80', picture);
  close(fig);
  fprintf('wrote %s: the score map, the pooled score and each parent''s displacement\n', picture);
else
  disp('no picture: Octave draws without a display through gnuplot, which is not installed');
end
