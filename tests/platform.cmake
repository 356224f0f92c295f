# What the operating system tells a process: the memory a call may still take, from fake
# meminfo and cgroup trees, and the refusal of a call that needs more.
dp_add_test(mem_available_test mem_available_test.cpp LIBS platform)
