function tf = room_for(bytes)
%ROOM_FOR  Whether this process could get BYTES more bytes now, as memory() tells (Octave on
%   Linux, MATLAB on Windows); true also where memory() tells nothing, so that a test of a call
%   too large for the memory is left out there rather than run.
try
  u = memory();
  tf = u.MemAvailableAllArrays >= bytes;
catch
  tf = true;
end
end
