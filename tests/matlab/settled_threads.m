function n = settled_threads(expected)
%SETTLED_THREADS  Threads of this process (Linux, /proc/self/task) once at most EXPECTED
%   remain, or what there are after two seconds: a joined thread may still be listed for a
%   moment while the kernel finishes it.
for tries = 1:200
  n = numel(dir('/proc/self/task')) - 2;
  if n <= expected
    return
  end
  pause(0.01);
end
end
