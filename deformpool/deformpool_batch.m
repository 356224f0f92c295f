%DEFORMPOOL_BATCH  Pool many child score maps in one call, each as deformpool pools it.
%   [scores, colIdx, rowIdx] = deformpool_batch(vals, cpWeights, pcWeights, cpMean, cpVar,
%                                               pcMean, pcVar, outN, outM)
%
%   Pools every map of the cell array vals onto a parent grid of its own.  Element k of
%   each output (in vals' linear order) is, bit for bit and class for class, what
%
%       [score, col, row] = deformpool(vals{k}, <map k's parameters>, outN_k, outM_k)
%
%   returns, so `help deformpool` says what pooling computes, how ties go, and what
%   happens with NaN, -Inf and overflow.  One call instead of a loop of deformpool calls
%   saves the interpreter's cost of a call per map, which on a pyramid of small maps is a
%   large part of the time, and lets the maps run on several threads at once (see Threads
%   in `help deformpool`; the same setting and default apply).  Results never depend on the
%   number of threads.
%
%   Inputs (all real and full):
%     vals       cell array of any size and shape; each element is a map as deformpool
%                takes its val (an M-by-N double, each map of its own size).  An element
%                that was never assigned (cell(1, 3) in MATLAB) counts as a 0-by-0 map.
%     cpWeights, pcWeights, cpMean, cpVar, pcMean, pcVar
%                each on its own, either shared: one value taken as deformpool takes it,
%                used for every map; or per map: a cell array with exactly numel(vals)
%                elements of any shape, element k used for map k.
%     outN, outM numeric or logical, either one element, used for every map as deformpool
%                uses it, or exactly numel(vals) elements (any shape), element k for map k.
%
%   Outputs (always ask for all three), cell arrays of the size of vals:
%     scores     scores{k}: double, outM_k-by-outN_k: deformpool's score for map k.
%     colIdx     colIdx{k}: int32, outM_k-by-outN_k: its child columns.
%     rowIdx     rowIdx{k}: int32, outM_k-by-outN_k: its child rows.
%   An empty vals gives three empty cell arrays of its size (with no map, only the form of
%   the call and the thread setting are tested).
%
%   Refused calls end with an error; every test comes before anything is created, the
%   first failure is the one reported, and the tests run in this order:
%     1. The counts, with deformpool's messages ("Wrong number of inputs", "Wrong number of
%        outputs").
%     2. The form of the call: "vals must be a cell array"; "cpWeights must have numel(vals)
%        entries where it is a cell array", and the same for each other parameter, by its
%        name; "outN must have 1 or numel(vals) elements", and the same for outM.
%     3. Map by map, k = 1, 2, ...: every test deformpool makes, in deformpool's order.  A
%        failure in an element of a cell input gives deformpool's message preceded by the
%        input's name and the element's index: "val{3}: Invalid input val",
%        "cpWeights{2}: Invalid child->parent deformation weights"; in an element of a
%        per-map size, "outN(4): outN must be a finite number within the int32 range".  A
%        shared input that fails gives deformpool's message unchanged.  Sizes given per
%        map must be full: "outN must be full, not sparse" (and outM).
%     4. The thread setting: "DEFORMPOOL_NUM_THREADS must be a whole number from 1 to 1024".
%     5. The memory of the whole call, every map's outputs and scratch tables together, as
%        deformpool weighs one map's: "This call needs X GiB for its outputs and scratch,
%        more than the Y GiB of memory available to this process", with no element named.
%
%   Example: two pyramid levels of two maps each, shared weights, each map pooled onto a
%   grid of its own size.
%     vals = {rand(60, 80), rand(120, 160); rand(56, 75), rand(112, 149)};
%     [rows, cols] = cellfun(@size, vals);
%     [scores, colIdx, rowIdx] = deformpool_batch(vals, [0.1 0 0.1 0], [0 0 0 0], ...
%         [0 0], [1 1], [0 0], [1 1], cols, rows);
%     [s, c, r] = deformpool(vals{2, 1}, [0.1 0 0.1 0], [0 0 0 0], [0 0], [1 1], ...
%         [0 0], [1 1], 75, 56);
%     isequal(scores{2, 1}, s) && isequal(colIdx{2, 1}, c) && isequal(rowIdx{2, 1}, r)
%     % ans = 1
%
%   See also DEFORMPOOL.
