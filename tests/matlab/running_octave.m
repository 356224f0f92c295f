function tf = running_octave()
%RUNNING_OCTAVE  True under GNU Octave, false under MATLAB.
tf = exist('OCTAVE_VERSION', 'builtin') ~= 0;
end
