function digest = outputs_digest(arrays)
%OUTPUTS_DIGEST  MD5 of the classes, sizes and bytes of a cell of arrays, in order.
parts = cell(1, numel(arrays));
for k = 1:numel(arrays)
  a = arrays{k};
  parts{k} = [uint8(class(a)), typecast(int64(size(a)), 'uint8'), typecast(a(:)', 'uint8')];
end
digest = hash('md5', char([parts{:}]));
end
