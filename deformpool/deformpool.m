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
%   the child away from the parent position.  Equal totals go to the smaller row within a
%   column, then to the smaller column.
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
%     outN       numeric or logical, first element used: number of parent columns,
%                truncated toward zero; a negative size counts as 0.
%     outM       numeric or logical, first element used: number of parent rows, likewise.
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
%   double), and a message naming the argument for sparse or complex inputs, sizes that
%   are not numeric or logical, empty, not finite or beyond the int32 range, and grids of
%   more than 2^31-1 elements.  A grid with no element costs nothing, whatever the map.
%
%   When the score is the maximum.  On each axis let q1 = cpWeights(1)/cpVar(1)^2 and
%   q2 = pcWeights(1)/pcVar(1)^2 (along y: cpWeights(3), pcWeights(3) and the second
%   elements of the vars).  The score is the maximum above, to the accuracy given below,
%   when on each axis q1 and q2 are 0 or more and either one of them is at least 1e-7
%   or both are 0 (then the linear weights alone choose the child position).
%
%   Below 1e-7: when q1 and q2 are both below 1e-7, the axis is pooled without its
%   quadratic cost in the choice.  One child position is chosen per line, by the line's
%   values and the linear weights alone (one child row for each column of val along y,
%   one child column for each parent row along x), and its total, quadratic cost
%   included, is given at every parent position of that line.  With small positive
%   quadratic weights that total can be far below the maximum: on a 1-by-2000 map of
%   zeros with 1 at column 100 and 1.1 at column 1900, cpWeights = [0.05 0 1 0] and
%   cpVar = [1000 1] (q1 = 5e-8), the score at x = 100 is 0.938, from column 1900, where
%   the maximum is 1, from column 100.  Scale the weights or vars so that q1 or q2 is at
%   least 1e-7 (cpVar(1) = 700 gives q1 = 1.02e-7 and the maximum).
%
%   Accuracy.  Each pass finds its maxima through the boundaries between neighbouring
%   candidate positions, and those boundaries are held in single precision (about 7
%   digits of the position).  A parent position that close to a boundary can be given
%   the neighbouring candidate, whose total there is a little lower, so on long lines the
%   score can be below the true maximum: by a relative 4.4e-5 on a 1-by-20000 map of
%   rand values and 4e-4 on one of randn values, with cpWeights = [0.01 0 0 0] (the loss
%   grows with the line length, the quadratic weights and the spread of val).  The score
%   is always the total of the child position that colIdx and rowIdx report.
%
%   NaN and -Inf in val.  The first pass runs down each column of val and chooses rows,
%   the second along each row of its results and chooses columns.  Where an axis has its
%   quadratic cost in the choice, a NaN is chosen only as the first element of its line,
%   and then for the whole line, which scores NaN with index 1; elsewhere a NaN hides
%   itself and every later element of its line: only the elements before it are chosen.
%   A NaN in row 1 of a column thus makes that column NaN and hides it and every later
%   column: deformpool([1 NaN 3; 4 5 6; 7 8 9], [1 0 1 0], [0 0 0 0], [0 0], [1 1],
%   [0 0], [1 1], 3, 3) chooses column 1 everywhere.  On an axis pooled without its
%   quadratic cost NaN elements are passed over (a line of NaN only gives NaN, index 1).
%   -Inf marks a position that never wins over a finite one (padding, say) when the
%   score is the maximum; a line of -Inf only gives -Inf with index 1.
%
%   Overflow.  Inside the passes q1 and q2 are multiplied by squared distances.  Beyond
%   about 1e303 (the limit depends on the line length: 1e304 fails on a 20000-long
%   line, 5e307 on a 4-long one) the products overflow and scores come out -Inf where the
%   maximum is finite.  Where q1 or q2 itself overflows (a var below about 1e-154 with
%   weight 1, or a weight near 1e308 with a var below 1) the scores are NaN and -Inf.
%
%   Threads.  A call with enough work (a map of about 160-by-160 onto a grid of its size,
%   or more) shares its lines among threads; a smaller call runs on the calling thread.
%   The threads are kept between calls, parked without using a CPU, and end when the
%   module is cleared (clear deformpool, clear mex) or the session ends.  By default it takes as many threads as there are CPUs
%   this process may run on (its CPU affinity, lowered to a cgroup's CPU quota where one
%   is set; on Windows the process affinity).  The environment variable
%   DEFORMPOOL_NUM_THREADS, read on every call, changes that: setenv('DEFORMPOOL_NUM_THREADS',
%   '4') asks for 4 threads (a whole number from 1 to 1024; '1' keeps every call on the
%   calling thread), setenv('DEFORMPOOL_NUM_THREADS', '') gives back the default, and any
%   other value is refused with "DEFORMPOOL_NUM_THREADS must be a whole number from 1 to
%   1024" after every argument test.  Results never depend on the number of threads.
%   MATLAB's maxNumCompThreads and -singleCompThread do not reach the module.
%
%   Memory.  Last, a call that needs more than 1 GiB for its outputs, its scratch tables
%   (colBest and colArg, N*outM entries of 12 bytes) and its working memory is weighed
%   against what the process can still get (Linux: the available memory and free swap,
%   within its cgroup's limits; Windows: what it can still commit).  One that needs more is
%   refused before anything is created, with "This call needs X GiB for its outputs and
%   scratch, more than the Y GiB of memory available to this process", rather than left to
%   end the session when the system runs out.
%
%   Example:
%     val = [5 0; 0 0; 0 9];
%     [score, colIdx, rowIdx] = deformpool(val, [1 0 1 0], [0 0 0 0], [0 0], [1 1], ...
%                                          [0 0], [1 1], 2, 3)
%     % score = [5 5; 7 8; 8 9], colIdx = [1 2; 2 2; 2 2], rowIdx = [1 3; 3 3; 3 3]:
%     % the 9 at row 3, column 2 wins everywhere except at the top left.
%
%   See also DEFORMPOOL_BATCH.
