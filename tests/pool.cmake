# Bit identity of the fast grid transform with the literal one (tests/reference), which the
# pooling benchmarks also use as their baseline.
dp_add_test(pool_bitident_test pool_bitident.cpp LIBS dt dt2d_literal)
# The test names the pass builds the library has.
get_target_property(_dt_defs dt COMPILE_DEFINITIONS)
target_compile_definitions(pool_bitident_test PRIVATE ${_dt_defs})
# The run-time choice of pass build, against the CPU's and the system's own answers.
dp_add_test(pass_choice_test pass_choice_test.cpp LIBS dt)
target_compile_definitions(pass_choice_test PRIVATE ${_dt_defs})
