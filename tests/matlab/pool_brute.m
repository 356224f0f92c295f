function [best, chosen] = pool_brute(val, cpW, pcW, cpMean, cpVar, pcMean, pcVar, outN, outM, ...
                                     colIdx, rowIdx)
%POOL_BRUTE  Deformation pooling by brute force.  BEST(y, x), for every parent position of
%   an outM-by-outN grid, is the maximum over every child position (r, i) of
%   val(r, i) + Dx(x, i) + Dy(y, r), each displacement measured in units of its var.
%   CHOSEN(y, x) is the same total at the child position colIdx(y, x), rowIdx(y, x).
[M, N] = size(val);
best = zeros(outM, outN);
chosen = zeros(outM, outN);
[r, i] = ndgrid(1:M, 1:N);
for x = 1:outN
  for y = 1:outM
    total = val + axis_cost(x, i, cpW(1:2), pcW(1:2), cpMean(1), cpVar(1), pcMean(1), pcVar(1)) ...
                + axis_cost(y, r, cpW(3:4), pcW(3:4), cpMean(2), cpVar(2), pcMean(2), pcVar(2));
    best(y, x) = max(total(:));
    if nargin > 9
      chosen(y, x) = total(rowIdx(y, x), colIdx(y, x));
    end
  end
end
end

function d = axis_cost(parent, child, cpW, pcW, cpMean, cpVar, pcMean, pcVar)
u = (parent + cpMean - child) / cpVar;
w = (parent - pcMean - child) / pcVar;
d = -cpW(1) * u.^2 + cpW(2) * u - pcW(1) * w.^2 - pcW(2) * w;
end
