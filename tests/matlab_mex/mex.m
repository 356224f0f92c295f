function mex(varargin)
%MEX  A stand-in for MATLAB's mex command, so that docs/building.md's MATLAB recipe runs in Octave.
%   Takes the arguments of MATLAB's mex that the recipe uses -- NAME=value settings of the
%   build variables ($NAME in the value is the value before), -c, -outdir DIR, -I..., -D...,
%   sources and object files -- and builds with Octave's mkoctfile what MATLAB builds from
%   them: with -c, STEM.o in the output folder for each source; else one MEX file named after
%   the first source.  The compiler sees CXXFLAGS then CXXOPTIMFLAGS, which start at the
%   values MATLAB gives them for g++ on Linux.  HOST_OCTAVE is added, for Octave's mex.h; any
%   other argument is refused, so the recipe stays within what this models.
vars = struct('CXXFLAGS', '-fexceptions -fPIC -fno-omit-frame-pointer -pthread -std=c++11', ...
              'CXXOPTIMFLAGS', '-O2 -fwrapv -DNDEBUG');
compileOnly = false;
outdir = '.';
pre = {'-DHOST_OCTAVE'};
files = {};
k = 1;
while k <= nargin
  a = varargin{k};
  eq = strfind(a, '=');
  if ~isempty(eq) && a(1) ~= '-' && isvarname(a(1:eq(1) - 1))
    name = a(1:eq(1) - 1);
    if ~isfield(vars, name)
      error('mex stand-in: no build variable %s', name);
    end
    vars.(name) = strrep(a(eq(1) + 1:end), ['$' name], vars.(name));
  elseif strcmp(a, '-c')
    compileOnly = true;
  elseif strcmp(a, '-outdir')
    k = k + 1;
    outdir = varargin{k};
  elseif strncmp(a, '-I', 2) || strncmp(a, '-D', 2)
    pre{end + 1} = a; %#ok<AGROW>
  elseif a(1) ~= '-'
    files{end + 1} = a; %#ok<AGROW>
  else
    error('mex stand-in: %s is not modelled', a);
  end
  k = k + 1;
end
old = getenv('CXXFLAGS');
restore = onCleanup(@() setenv('CXXFLAGS', old));
setenv('CXXFLAGS', [vars.CXXFLAGS ' ' vars.CXXOPTIMFLAGS]);
if compileOnly
  for k = 1:numel(files)
    [~, stem] = fileparts(files{k});
    mkoctfile('-c', pre{:}, files{k}, '-o', fullfile(outdir, [stem '.o']));
  end
else
  [~, stem] = fileparts(files{1});
  mkoctfile('--mex', pre{:}, '-o', fullfile(outdir, [stem '.mex']), files{:});
end
end
