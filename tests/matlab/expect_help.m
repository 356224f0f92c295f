function expect_help(name, phrases)
%EXPECT_HELP  Assert that `help NAME` prints text holding every string in the cell PHRASES.
txt = help(name);
for k = 1:numel(phrases)
  assert(~isempty(strfind(txt, phrases{k})), ...
         'help %s does not mention "%s"', name, phrases{k});
end
end
