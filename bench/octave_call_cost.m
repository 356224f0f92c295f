function octave_call_cost(what, rounds)
%OCTAVE_CALL_COST  Times calls from Octave, for bench/octave_call_cost.sh.
%   OCTAVE_CALL_COST(WHAT, ROUNDS) prints one line per round: microseconds per call for
%   WHAT = 'noop' (octave_noop.mex, nine inputs and three outputs), 'pool1' (deformpool
%   onto a 1 x 1 grid from a 1 x 1 map), 'pool16' (the same at 16 x 16, scores in [-1, 1))
%   or 'states10' (seqlab_stateScores on a sequence of 10 nodes with 4 features of 5 values
%   and 8 states), or nanoseconds per map element for 'pool1024' (deformpool, a 1024 x 1024
%   score map in [-1, 1) onto a 1024 x 1024 grid, with the benchmark's parameters).  Each
%   round times a loop of calls with tic/toc.
args1 = {0.5, [0.05 0.01 0.04 -0.01], [0.02 0 0.03 0.005], [0.5 -0.25], [1 1], ...
         [0.25 0.5], [1 1], 1, 1};
rand('seed', 7);
one = false;  % whether f has one output, not three
switch what
  case 'noop'
    f = @octave_noop; args = args1; calls = 20000; unit = 1e6;
  case 'pool1'
    f = @deformpool; args = args1; calls = 20000; unit = 1e6;
  case 'pool16'
    args = [{2 * rand(16) - 1}, args1(2:7), {16, 16}];
    f = @deformpool; calls = 20000; unit = 1e6;
  case 'states10'
    x = int32(floor(6 * rand(10, 4)));  % 0 where a feature is absent
    args = {x, 2 * rand(22 * 8, 1) - 1, int32([1 6 11 16 21]), int32(8)};
    f = @seqlab_stateScores; calls = 20000; unit = 1e6; one = true;
  case 'pool1024'
    val = 2 * rand(1024) - 1;
    args = [{val}, args1(2:7), {1024, 1024}];
    f = @deformpool; calls = 3; unit = 1e9 / numel(val);
  otherwise
    error('unknown measurement %s', what);
end
for r = 0:rounds  % round 0 loads the module and warms the caches
  t = tic;
  if one
    for k = 1:calls
      a = f(args{:});
    end
  else
    for k = 1:calls
      [a, b, c] = f(args{:});
    end
  end
  if r == 0
    continue;
  end
  fprintf('%s %.3f\n', what, toc(t) / calls * unit);
end
end
