function octave_call_cost(what, rounds)
%OCTAVE_CALL_COST  Times calls from Octave, for bench/octave_call_cost.sh.
%   OCTAVE_CALL_COST(WHAT, ROUNDS) prints one line per round: microseconds per call for
%   WHAT = 'noop' (octave_noop.mex, nine inputs and three outputs) or 'pool1' (deformpool
%   onto a 1 x 1 grid from a 1 x 1 map), or nanoseconds per map element for 'pool1024'
%   (deformpool, a 1024 x 1024 score map in [-1, 1) onto a 1024 x 1024 grid, with the
%   benchmark's parameters).  Each round times a loop of calls with tic/toc.
args1 = {0.5, [0.05 0.01 0.04 -0.01], [0.02 0 0.03 0.005], [0.5 -0.25], [1 1], ...
         [0.25 0.5], [1 1], 1, 1};
switch what
  case 'noop'
    f = @octave_noop; args = args1; calls = 20000; unit = 1e6;
  case 'pool1'
    f = @deformpool; args = args1; calls = 20000; unit = 1e6;
  case 'pool1024'
    rand('seed', 7);
    val = 2 * rand(1024) - 1;
    args = [{val}, args1(2:7), {1024, 1024}];
    f = @deformpool; calls = 3; unit = 1e9 / numel(val);
  otherwise
    error('unknown measurement %s', what);
end
[a, b, c] = f(args{:});  % load the module and warm the caches
for r = 1:rounds
  t = tic;
  for k = 1:calls
    [a, b, c] = f(args{:});
  end
  fprintf('%s %.3f\n', what, toc(t) / calls * unit);
end
end
