// Stand-in libmex: an error ends the current call by unwinding to the loader; an exit function
// is kept for the module being called, which the loader runs when it unloads the module.
#include "standin.h"

namespace {
thread_local std::atomic<standin::ExitFunction> *callExitSlot = nullptr;
}

void standin::setExitSlot(std::atomic<ExitFunction> *slot) { callExitSlot = slot; }

extern "C" int mexAtExit(void (*fn)(void)) {
    if (callExitSlot) callExitSlot->store(fn);
    return 0;
}

extern "C" void mexErrMsgTxt(const char *message) {
    throw standin::CallError{message ? message : ""};
}
