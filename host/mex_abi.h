// The subset of the MATLAB array (libmx) and MEX (libmex) C interface that the modules call,
// declared from its documented ABI: 32-bit sizes for the _700 variants, size_t elsewhere,
// int-sized enums, extern "C" linkage.  Modules never include this directly; they go
// through host.h, which is the one place that knows the host.
#ifndef HOST_MEX_ABI_H
#define HOST_MEX_ABI_H

#include <cstddef>

extern "C" {

typedef struct mxArray_tag mxArray;

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS = 1,
    mxSTRUCT_CLASS = 2,
    mxLOGICAL_CLASS = 3,
    mxCHAR_CLASS = 4,
    mxVOID_CLASS = 5,
    mxDOUBLE_CLASS = 6,
    mxSINGLE_CLASS = 7,
    mxINT8_CLASS = 8,
    mxUINT8_CLASS = 9,
    mxINT16_CLASS = 10,
    mxUINT16_CLASS = 11,
    mxINT32_CLASS = 12,
    mxUINT32_CLASS = 13,
    mxINT64_CLASS = 14,
    mxUINT64_CLASS = 15,
    mxFUNCTION_CLASS = 16
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

double *mxGetPr(const mxArray *pa);
void *mxGetData(const mxArray *pa);
size_t mxGetM(const mxArray *pa);
size_t mxGetN(const mxArray *pa);
int mxGetNumberOfDimensions_700(const mxArray *pa);
const int *mxGetDimensions_700(const mxArray *pa);
size_t mxGetNumberOfElements(const mxArray *pa);
mxClassID mxGetClassID(const mxArray *pa);
bool mxIsClass(const mxArray *pa, const char *name);
bool mxIsSparse(const mxArray *pa);
bool mxIsComplex(const mxArray *pa);
double mxGetScalar(const mxArray *pa);
mxArray *mxCreateNumericMatrix_700(int m, int n, mxClassID classid, mxComplexity flag);
mxArray *mxCreateDoubleMatrix_700(int m, int n, mxComplexity flag);
// Cell arrays.  MATLAB's 32-bit compatibility interface is taken to name these with the _700
// suffix, as it names mxCreateNumericMatrix_700 and mxGetDimensions_700, and to take int
// indices and sizes.  Nobody here could check that against a real MATLAB; the stand-in host
// and the Windows import libraries follow these declarations.
bool mxIsCell(const mxArray *pa);
mxArray *mxGetCell_700(const mxArray *pa, int i);
void mxSetCell_700(mxArray *pa, int i, mxArray *value);
mxArray *mxCreateCellMatrix_700(int m, int n);
mxArray *mxCreateCellArray_700(int ndim, const int *dims);
void *mxCalloc(size_t n, size_t size);
void mxFree(void *ptr);

[[noreturn]] void mexErrMsgTxt(const char *message);
// Registers the function the host runs before it unloads the module (clear, exit).
int mexAtExit(void (*exitFunction)(void));

// The module's one export.  Modules build with hidden visibility, so it is marked here.
__attribute__((visibility("default"))) void mexFunction(int nlhs, mxArray *plhs[], int nrhs,
                                                       const mxArray *prhs[]);
}

#endif
