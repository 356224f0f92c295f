// Stand-in libmex: an error ends the current call by unwinding to the loader.
#include "standin.h"

extern "C" void mexErrMsgTxt(const char *message) {
    throw standin::CallError{message ? message : ""};
}
