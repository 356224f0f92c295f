function previous = thread_setting(value)
%THREAD_SETTING  Set DEFORMPOOL_NUM_THREADS to the char VALUE, or unset it for [], and return
%   what it was before in the same form, so that THREAD_SETTING(PREVIOUS) puts it back:
%     saved = thread_setting([]);                      % unset from here on
%     restore = onCleanup(@() thread_setting(saved));  % as it was, once restore is cleared
name = 'DEFORMPOOL_NUM_THREADS';
if is_set(name)
  previous = getenv(name);
else
  previous = [];
end
if ischar(value)
  setenv(name, value);
elseif exist('unsetenv') ~= 0 %#ok<EXIST>
  unsetenv(name);
else
  setenv(name, '');   % older MATLAB has no unsetenv; the module takes empty as unset
end
end

% getenv gives '' both for an unset variable and for an empty one.
function tf = is_set(name)
if exist('isenv') ~= 0 %#ok<EXIST>
  tf = isenv(name);
else
  tf = ~isempty(getenv(name));
end
end
