function pattern = memory_refusal(what, need)
%MEMORY_REFUSAL  The pattern of the refusal of a call larger than the memory available:
%   "This call needs X GiB for its WHAT, more than the Y GiB of memory available to this
%   process", X given as NEED (text, e.g. '1048576.0') or any figure, Y any figure (it is
%   what the machine has at the time).  For expect_error_like.
figure = '[0-9]+\.[0-9]';
if nargin < 2
  need = figure;
else
  need = regexptranslate('escape', need);
end
pattern = ['This call needs ' need ' GiB for its ' what ', more than the ' figure ...
           ' GiB of memory available to this process'];
end
