function u = uniforms(n, seed)
%UNIFORMS  N numbers in (0, 1), a column, from the minimal standard generator started at
%   SEED (a positive integer): the same numbers in MATLAB and in Octave.
u = zeros(n, 1);
s = seed;
for k = 1:n
  s = mod(16807 * s, 2147483647);
  u(k) = s / 2147483647;
end
end
