// Fuzz target for the seqlab_decode entry point: fuzz_objective.cpp's input encoding, argument
// tests and checks, built for the module that takes no ys and returns labels, each element
// checked against seqlab_viterbi of the sequence's node scores.
#define FUZZ_DATASET_DECODE 1
#include "fuzz_objective.cpp"
