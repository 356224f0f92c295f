function expect_same_pooling(what, got, expected)
%EXPECT_SAME_POOLING  Assert that GOT and EXPECTED, each the three outputs of
%   deformpool_batch in a 1-by-3 cell ({scores, colIdx, rowIdx}), are the same: cells of
%   the same size whose elements have the same bits (SAME_BITS).  WHAT names the case.
names = {'scores', 'colIdx', 'rowIdx'};
for j = 1:3
  a = got{j};
  b = expected{j};
  assert(iscell(a) && isequal(size(a), size(b)), '%s: %s is not a cell of size %s', ...
         what, names{j}, mat2str(size(b)));
  for k = 1:numel(b)
    assert(same_bits(a{k}, b{k}), '%s: %s{%d} differs', what, names{j}, k);
  end
end
end
