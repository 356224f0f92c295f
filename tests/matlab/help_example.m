function code = help_example(name)
%HELP_EXAMPLE  The code of the Example section of `help NAME`: the lines after the one that
%   reads "Example:" up to the "See also" line, as one string for eval.
lines = strsplit(help(name), sprintf('\n'));
trimmed = strtrim(lines);
first = find(strcmp(trimmed, 'Example:'), 1);
assert(~isempty(first), 'help %s has no Example section', name);
last = first + find(strncmp(trimmed(first + 1:end), 'See also', 8), 1) - 1;
assert(~isempty(last), 'help %s: no "See also" after the Example', name);
code = strjoin(lines(first + 1:last), sprintf('\n'));
end
