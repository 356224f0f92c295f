function tf = same_bits(a, b)
%SAME_BITS  True when the numeric arrays A and B have the same class, the same size and
%   the same bytes: NaN payloads and the sign of zero count, which isequal passes over.
tf = strcmp(class(a), class(b)) && isequal(size(a), size(b)) && ...
     (isempty(a) || isequal(typecast(a(:), 'uint8'), typecast(b(:), 'uint8')));
end
