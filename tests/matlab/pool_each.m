function [scores, colIdx, rowIdx] = pool_each(vals, varargin)
%POOL_EACH  What deformpool_batch(VALS, cpWeights, ..., outN, outM) must return, by a loop
%   of deformpool calls: a parameter given as a cell array is taken element k for map k,
%   one given otherwise is shared, and outN, outM with more than one element give map k
%   their element k.
scores = cell(size(vals));
colIdx = cell(size(vals));
rowIdx = cell(size(vals));
for k = 1:numel(vals)
  args = varargin;
  for p = 1:6
    if iscell(args{p})
      args{p} = args{p}{k};
    end
  end
  for p = 7:8
    if numel(args{p}) > 1
      args{p} = args{p}(k);
    end
  end
  [scores{k}, colIdx{k}, rowIdx{k}] = deformpool(vals{k}, args{:});
end
end
