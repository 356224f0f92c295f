function n = minor_faults()
%MINOR_FAULTS  The minor page faults of this process so far (field 10 of /proc/self/stat, as
%   getrusage counts them), or NaN where /proc/self/stat cannot be read; for the benchmarks
%   that count the faults of their calls.
n = NaN;
if exist('/proc/self/stat', 'file')
  f = strsplit(fileread('/proc/self/stat'), ' ');
  n = str2double(f{10});
end
end
