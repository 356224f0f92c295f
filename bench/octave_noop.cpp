// A MEX file that does nothing but what every deformpool call needs from the host: it takes
// nine inputs and creates three 1 x 1 outputs (double, int32, int32), as deformpool does for
// a 1 x 1 grid.  bench/octave_call_cost.sh builds it with mkoctfile, only to time Octave's
// own cost of calling a MEX file.  Octave's mex.h: this is an Octave fixture, not a module.
#include "mex.h"

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    (void)nlhs;
    (void)nrhs;
    (void)prhs;
    plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
    plhs[1] = mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL);
    plhs[2] = mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL);
}
