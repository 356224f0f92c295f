// A module for testing the stand-in host: what it does is chosen by its first input.
//   0  creates one array, stores it in plhs[0], takes scratch and releases it: a clean call
//   1  creates two arrays but stores one, and keeps one scratch block
//   2  stores an array in plhs[0], takes scratch, then refuses the call
//   3  stores a 1x2 cell in plhs[0] with a new array set into it: a clean call
//   4  as 3, then sets a second array in place of the first, which it drops
//   5  as 3, then refuses the call
#include "host/mex_abi.h"

extern "C" void mexFunction(int, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    const int mode = nrhs > 0 ? static_cast<int>(mxGetScalar(prhs[0])) : 0;
    if (mode >= 3) {
        plhs[0] = mxCreateCellMatrix_700(1, 2);
        mxSetCell_700(plhs[0], 1, mxCreateNumericMatrix_700(1, 1, mxINT32_CLASS, mxREAL));
        if (mode == 4)
            mxSetCell_700(plhs[0], 1, mxCreateNumericMatrix_700(2, 1, mxDOUBLE_CLASS, mxREAL));
        if (mode == 5) mexErrMsgTxt("probe refused");
        return;
    }
    plhs[0] = mxCreateNumericMatrix_700(1, 2, mxDOUBLE_CLASS, mxREAL);
    void *block = mxCalloc(3, 8);
    if (mode == 1) {
        mxCreateNumericMatrix_700(2, 2, mxINT32_CLASS, mxREAL);
        return;
    }
    if (mode == 2) mexErrMsgTxt("probe refused");
    mxFree(block);
}
