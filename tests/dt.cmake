# Line and grid transforms.
dp_add_test(dt1d_test dt1d_test.cpp LIBS dt)
dp_add_test(dt2d_test dt2d_test.cpp LIBS dt)
