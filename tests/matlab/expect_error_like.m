function text = expect_error_like(nout, pattern, module, varargin)
%EXPECT_ERROR_LIKE  Call MODULE(VARARGIN{:}) asking for NOUT outputs and assert that it fails
%   with a message that PATTERN (a regular expression) matches as a whole; returns the message.
%   MATLAB reports a MEX error's text as it stands; Octave puts the module's name and a colon
%   in front of it, which is taken off before the match.
if running_octave()
  prefix = [module ': '];
else
  prefix = '';
end
failed = false;
try
  if nout == 0
    feval(module, varargin{:});
  else
    out = cell(1, nout);
    [out{:}] = feval(module, varargin{:});
  end
catch err
  failed = true;
  text = err.message;
  assert(strncmp(text, prefix, numel(prefix)) && ...
         ~isempty(regexp(text(numel(prefix) + 1:end), ['^' pattern '$'], 'once')), ...
         'expected an error "%s%s", got "%s"', prefix, pattern, text);
  text = text(numel(prefix) + 1:end);
end
assert(failed, 'expected an error "%s%s", but the call succeeded', prefix, pattern);
end
