function expect_error(nout, message, module, varargin)
%EXPECT_ERROR  Call MODULE(VARARGIN{:}) asking for NOUT outputs and assert that it fails
%   with MESSAGE.  MATLAB reports a MEX error's text as it stands; Octave puts the module's
%   name and a colon in front of it.  The text must match exactly on either host.
expect_error_like(nout, regexptranslate('escape', message), module, varargin{:});
end
