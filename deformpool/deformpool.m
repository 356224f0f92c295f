%DEFORMPOOL  Pool a child score map onto a parent grid under a quadratic deformation cost.
%   [score, colIdx, rowIdx] = deformpool(val, cpWeights, pcWeights, cpMean, cpVar,
%                                        pcMean, pcVar, outN, outM)
%
%   For every position (y, x) of an outM-by-outN parent grid, score(y, x) is the best
%   child score plus deformation cost over every position (r, i) of the map val,
%
%       val(r, i) + Dx(x, i) + Dy(y, r),
%
%   and colIdx(y, x), rowIdx(y, x) are the column i and row r that give it.  The cost has
%   a child->parent and a parent->child term.  Along x, with u = (x + cpMean(1) - i) /
%   cpVar(1) and w = (x - pcMean(1) - i) / pcVar(1),
%
%       Dx = -cpWeights(1)*u^2 + cpWeights(2)*u - pcWeights(1)*w^2 - pcWeights(2)*w,
%
%   and Dy likewise along y from rows y and r, cpWeights(3:4), pcWeights(3:4) and the
%   second elements of the means and vars.  Positive quadratic weights penalise moving
%   the child away from the parent position.  The score is that maximum (to rounding)
%   when, on each axis, the quadratic weights are 0 or more and either one of them is
%   positive or both are 0 (then the linear weights alone choose the child position).
%   Equal totals go to the smaller row within a column, then to the smaller column.
%   Under those conditions a child score of -Inf (padding, say) never wins over a finite one.
%
%   The horizontal quantity comes first at this interface: outN before outM, colIdx
%   before rowIdx, element 1 of each mean and var and weights 1:2 belong to x.
%
%   Inputs (all real and full; 2-element and 4-element inputs may have any shape and are
%   taken in storage order):
%     val        double, M-by-N matrix (exactly 2-D): the child score map.
%     cpWeights  double, 4 elements: child->parent [x quadratic, x linear, y quadratic,
%                y linear] weights.
%     pcWeights  double, 4 elements: parent->child weights, same layout.
%     cpMean     double, 2 elements [x y]: child->parent mean displacement.
%     cpVar      double, 2 elements [x y]: child->parent unit of displacement.
%     pcMean     double, 2 elements [x y]: parent->child mean displacement.
%     pcVar      double, 2 elements [x y]: parent->child unit of displacement.
%     outN       numeric, first element used: number of parent columns, truncated
%                toward zero; a negative size counts as 0.
%     outM       numeric, first element used: number of parent rows, likewise.
%
%   Outputs (always ask for all three):
%     score      double, outM-by-outN: best total per parent position.
%     colIdx     int32, outM-by-outN: child column of that total, 1 to N.
%     rowIdx     int32, outM-by-outN: child row of that total, 1 to M.
%   A map with no rows or no columns gives score -Inf and indices 0 everywhere.
%
%   Refused calls end with an error: "Wrong number of inputs" (not 9), "Wrong number of
%   outputs" (not 3), "Invalid input val" (not a 2-D double), "Invalid child->parent
%   deformation weights" and the like for the other parameters (wrong element count or not
%   double), and a message naming the problem for sparse inputs, sizes that are empty,
%   not finite or beyond the int32 range, and grids of more than 2^31-1 elements.
%
%   Example:
%     val = [5 0; 0 0; 0 9];
%     [score, colIdx, rowIdx] = deformpool(val, [1 0 1 0], [0 0 0 0], [0 0], [1 1], ...
%                                          [0 0], [1 1], 2, 3)
%     % score = [5 5; 7 8; 8 9], colIdx = [1 2; 2 2; 2 2], rowIdx = [1 3; 3 3; 3 3]:
%     % the 9 at row 3, column 2 wins everywhere except at the top left.
