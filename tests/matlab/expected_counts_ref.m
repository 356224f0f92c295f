function [nodeAcc, startAcc, endAcc, transAcc] = expected_counts_ref(nodeAcc, startAcc, ...
    endAcc, transAcc, x, mu, xi, featureStart)
%EXPECTED_COUNTS_REF  What seqlab_addExpectedCounts adds, one scalar addition at a time in
%   its order: for n = 1..N, for f = 1..F with x(n, f) ~= 0, row n of mu into row
%   featureStart(f) + x(n, f) - 1 of nodeAcc; then, state by state, mu(1, s) into startAcc(s)
%   and mu(N, s) into endAcc(s); then xi into transAcc element by element.  Returns the
%   accumulators (values, not in place).
[N, F] = size(x);
S = size(mu, 2);
if N == 0 || S == 0
  return
end
for n = 1:N
  for f = 1:F
    if x(n, f) ~= 0
      r = double(featureStart(f)) + double(x(n, f)) - 1;
      for s = 1:S
        nodeAcc(r, s) = nodeAcc(r, s) + mu(n, s);
      end
    end
  end
end
for s = 1:S
  startAcc(s) = startAcc(s) + mu(1, s);
  endAcc(s) = endAcc(s) + mu(N, s);
end
for k = 1:S * S
  transAcc(k) = transAcc(k) + xi(k);
end
end
