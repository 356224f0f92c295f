function [x, f, info] = crf_lbfgs(fun, x, options)
%CRF_LBFGS  Minimise a smooth function by limited-memory BFGS.
%   [x, f, info] = crf_lbfgs(fun, x0, options)
%
%   [f, g] = fun(x) gives the value and the gradient (a column like x).  From x0, each
%   iteration takes the L-BFGS direction d (the two-loop recursion over the last `memory`
%   steps and gradient changes, scaled by s'y / y'y of the newest) and a backtracking line
%   search from t = 1 for Armijo's condition f(x + t d) <= f + 1e-4 t g'd (and f(x + t d)
%   < f), each new trial the minimum of the quadratic through f, g'd and the trial before,
%   kept within 0.1 to 0.5 of that trial; 40 trials at most.  The first step, and any after
%   the memory was dropped, goes down the gradient from t = 1 / |g|.  A pair with s'y <= 0
%   is not kept.  When the search fails, the memory is dropped and the gradient tried.
%
%   The steps, the gradient changes and the gradient are columns of one n x (2*memory + 1)
%   matrix V, and their inner products are kept as they come (V'*s, V'*y, V'*g, each one
%   product with V).  The two-loop recursion runs on those inner products: it gives the
%   coefficients that the loops over the vectors give, and the direction is V times them, one
%   more product.  In Octave this is much faster than the loops' 2*memory updates of an
%   n-vector, each of which makes new ones.
%
%   options, a struct, all fields optional:
%     memory         pairs kept (10)
%     maxIterations  iterations at most (1000)
%     past, delta    stop when |f_k - f_(k-past)| <= delta * |f_k| (10 and 1e-5)
%     report         called after each iteration as report(k, f, norm(g), evaluations)
%   info: iterations, evaluations (calls of fun), stop ('delta', 'maxIterations',
%   'lineSearch' when no step along the gradient lowers f, 'gradient' when g is zero) and
%   history, f before the first iteration and after each.
%
%   See also crf_train_large.
if nargin < 3
  options = struct();
end
m = option(options, 'memory', 10);
maxIterations = option(options, 'maxIterations', 1000);
past = option(options, 'past', 10);
delta = option(options, 'delta', 1e-5);
report = option(options, 'report', []);

n = numel(x);
% Slot j holds a step in column j and its gradient change in column m + j; the last column
% is the gradient at x, so that the direction is one product with V.
V = zeros(n, 2 * m + 1);
G = zeros(2 * m + 1);   % V' * V, of the slots' columns
slots = zeros(1, 0);    % the slots in use, oldest first
[f, g] = fun(x);
V(:, end) = g;
Vg = V' * g;
evaluations = 1;
history = f;
stop = 'maxIterations';
k = 0;
while k < maxIterations
  if isempty(slots)
    d = -g;
    slope = -Vg(end);
    t = 1 / sqrt(-slope);
  else
    d = direction(V, G, Vg, slots, m);
    slope = g' * d;
    t = 1;
    if ~(slope < 0)   % rounding has turned the direction uphill: start again
      slots = zeros(1, 0);
      continue
    end
  end
  if ~(slope < 0)
    stop = 'gradient';
    break
  end
  accepted = false;
  for trial = 1:40
    s = d;
    if t ~= 1
      s = t * d;
    end
    xNew = x + s;
    [fNew, gNew] = fun(xNew);
    evaluations = evaluations + 1;
    if fNew <= f + 1e-4 * t * slope && fNew < f   % (a step too short to change f is none)
      accepted = true;
      break
    end
    % NaN or Inf in fNew give the smallest cut.
    t = min(max(-slope * t * t / (2 * (fNew - f - slope * t)), 0.1 * t), 0.5 * t);
  end
  if ~accepted
    if isempty(slots)
      stop = 'lineSearch';
      break
    end
    slots = zeros(1, 0);
    continue
  end
  clear d
  y = gNew - g;
  x = xNew;
  g = gNew;
  f = fNew;
  clear xNew gNew
  k = k + 1;
  history(k + 1, 1) = f; %#ok<AGROW>
  if s' * y > 0
    if numel(slots) < m
      slot = numel(slots) + 1;
    else
      slot = slots(1);
    end
    slots = [slots(slots ~= slot), slot];
    V(:, slot) = s;
    V(:, m + slot) = y;
    G(:, slot) = V' * s;
    G(:, m + slot) = V' * y;
    G(slot, :) = G(:, slot)';
    G(m + slot, :) = G(:, m + slot)';
  end
  clear s y
  V(:, end) = g;
  Vg = V' * g;
  if ~isempty(report)
    report(k, f, sqrt(Vg(end)), evaluations);
  end
  if k >= past && abs(history(k + 1 - past) - f) <= delta * abs(f)
    stop = 'delta';
    break
  end
end
info = struct('iterations', k, 'evaluations', evaluations, 'stop', stop, 'history', history);
end

function d = direction(V, G, Vg, slots, m)
% The two-loop recursion on the inner products: q starts as g and loses a(i) y_i, newest
% first, a(i) = rho_i s_i'q; r starts as gamma q and gains (a(i) - b(i)) s_i, oldest first,
% b(i) = rho_i y_i'r.  Each s_i'q and y_i'r is formed from G and Vg; d = -r.
sI = slots;
yI = m + slots;
count = numel(slots);
rho = 1 ./ G(sub2ind(size(G), sI, yI));
a = zeros(count, 1);   % a(j) is 0 until its turn, so whole rows of G can be used
for i = count:-1:1
  a(i) = rho(i) * (Vg(sI(i)) - G(sI(i), yI) * a);
end
gamma = G(sI(count), yI(count)) / G(yI(count), yI(count));
e = zeros(count, 1);   % a(j) - b(j), again 0 until its turn
for i = 1:count
  yq = Vg(yI(i)) - G(yI(i), yI) * a;
  e(i) = a(i) - rho(i) * (gamma * yq + G(yI(i), sI) * e);
end
c = zeros(2 * m + 1, 1);
c(sI) = -e;
c(yI) = gamma * a;
c(end) = -gamma;
d = V * c;
end

function value = option(options, name, default)
if isfield(options, name)
  value = options.(name);
else
  value = default;
end
end
