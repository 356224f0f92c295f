function expect_error(nout, message, module, varargin)
%EXPECT_ERROR  Call MODULE(VARARGIN{:}) asking for NOUT outputs and assert that it fails
%   with MESSAGE.  MATLAB reports a MEX error's text as it stands; Octave puts the module's
%   name and a colon in front of it.  The text must match exactly on either host.
if running_octave()
  expected = [module ': ' message];
else
  expected = message;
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
  assert(strcmp(err.message, expected), ...
         'expected the error "%s", got "%s"', expected, err.message);
end
assert(failed, 'expected the error "%s", but the call succeeded', expected);
end
