function [labels, best] = viterbi_ref(node, T)
%VITERBI_REF  The best labelling by the recursion that seqlab_viterbi's help gives, one
%   scalar operation at a time: delta_1 = node(1, :); delta_n(b) = max over a of
%   (delta_{n-1}(a) + T(a, b)), the lowest a on ties (a later a only when strictly greater),
%   then + node(n, b); the last label is the lowest state that maximises delta_N.
%   N >= 1 and S >= 1.
[N, S] = size(node);
delta = node(1, :);
back = ones(N, S);
for n = 2:N
  next = zeros(1, S);
  for b = 1:S
    v = delta(1) + T(1, b);
    for a = 2:S
      if delta(a) + T(a, b) > v
        v = delta(a) + T(a, b);
        back(n, b) = a;
      end
    end
    next(b) = v + node(n, b);
  end
  delta = next;
end
last = 1;
for s = 2:S
  if delta(s) > delta(last)
    last = s;
  end
end
best = delta(last);
labels = zeros(N, 1, 'int32');
for n = N:-1:1
  labels(n) = last;
  last = back(n, last);
end
end
