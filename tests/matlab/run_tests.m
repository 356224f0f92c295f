function run_tests(moduleDir)
%RUN_TESTS  Run every MATLAB-language test of the modules, in MATLAB or in GNU Octave.
%   RUN_TESTS(MODULEDIR) puts MODULEDIR (the folder holding the built modules and their help
%   files: build/mex for MATLAB, build/oct for Octave) and this folder on the path, runs
%   every test_*.m script of this folder, prints one line per script and raises an error
%   naming the scripts that failed.  The path is restored afterwards.
%
%   MATLAB runs each %% section of a script as a test of its own, through runtests.
%   Octave's runtests looks for %!test blocks, which these scripts do not have, so under
%   Octave each script runs as a whole, in a workspace of its own, and the first failed
%   assert ends that script.
%
%   Example, from the project root:
%     octave-cli --no-history --norc --quiet --path tests/matlab --eval "run_tests('build/oct')"
%     matlab -batch "addpath('tests/matlab'); run_tests('build/mex')"
here = fileparts(mfilename('fullpath'));
if moduleDir(1) ~= '/'
  moduleDir = fullfile(pwd, moduleDir);
end
oldPath = path();
restorePath = onCleanup(@() path(oldPath));
addpath(moduleDir, here);

listing = dir(fullfile(here, 'test_*.m'));
names = sort({listing.name});
failed = {};
for k = 1:numel(names)
  [~, name] = fileparts(names{k});
  message = run_script(here, name);
  if isempty(message)
    fprintf('PASS %s\n', name);
  else
    fprintf('FAIL %s: %s\n', name, message);
    failed{end + 1} = name; %#ok<AGROW>
  end
end
if ~isempty(failed)
  error('%d of %d test scripts failed: %s', numel(failed), numel(names), ...
        strjoin(failed, ', '));
end
fprintf('all %d test scripts passed\n', numel(names));
end

% The empty string when the script NAME passes, else what went wrong.
function message = run_script(here, name)
message = '';
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  try
    run_in_own_workspace(name);
  catch err
    message = err.message;
  end
else
  results = runtests(fullfile(here, [name '.m']));
  bad = results(~[results.Passed]);
  if ~isempty(bad)
    message = sprintf('%d of %d sections failed (%s)', numel(bad), numel(results), ...
                      strjoin({bad.Name}, ', '));
  end
end
end

% Runs the script in a workspace that holds nothing else, so that the script's variables
% cannot overwrite the runner's.
function run_in_own_workspace(run_tests_script_name__)
eval(run_tests_script_name__);
end
