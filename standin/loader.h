// Loads a module the way the host does (by file name less ".mexa64", or ".mexw64" on
// Windows, once per process) and calls its mexFunction, reporting what the call returned,
// refused and left behind.
#ifndef STANDIN_LOADER_H
#define STANDIN_LOADER_H

#include <string>
#include <vector>

#include "standin.h"

namespace standin {

using MexFunction = void (*)(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

// The file name ending of a module on this platform.
#if defined(_WIN32)
constexpr const char *kModuleSuffix = ".mexw64";
#else
constexpr const char *kModuleSuffix = ".mexa64";
#endif

// The mexFunction of `name` + kModuleSuffix in `folder` (default: the build's module folder,
// or $MEX_MODULE_DIR when set).  The library is opened once; later lookups reuse it.
// Throws std::runtime_error when the module cannot be loaded.
MexFunction findModule(const std::string &name, const std::string &folder = "");
// Closes the library findModule opened for `name` (dlclose, FreeLibrary), as the host does on
// `clear`: first it runs the function the module last gave mexAtExit, unless runExit is false
// (a host that unloads without it).  A later findModule opens it again.  False when it was
// not open or did not close.
bool unloadModule(const std::string &name, const std::string &folder = "", bool runExit = true);
// Whether the module's library is still mapped into the process (after unloadModule: whether
// something keeps it there).
bool moduleResident(const std::string &name, const std::string &folder = "");

struct CallResult {
    bool ok = false;
    std::string error;              // the message of a refused call
    std::vector<mxArray *> outputs; // plhs after a successful call; the caller destroys them
    size_t outputsSet = 0;          // plhs slots the call left non-null, refused or not
    size_t scratchLeft = 0;         // mxCalloc blocks the call took and did not release
    size_t arraysCreated = 0;       // arrays the call created, stored or not
    size_t arraysDropped = 0;       // arrays a successful call created but did not store
    std::vector<Event> journal;     // creations and scratch requests of the call, in order
};

// Calls the module with the given inputs and nlhs.  plhs has max(nlhs, 1) slots, all null
// on entry, as in MATLAB.  Afterwards the loader cleans up as the host would: it releases
// the scratch the call left, and destroys every array a refused call created and every
// array a successful call created but did not store in plhs (counting each first).  An
// array set into a cell of plhs is stored with it; destroying a cell destroys its elements.
CallResult call(const std::string &name, int nlhs, const std::vector<const mxArray *> &inputs);
// The same for a mexFunction already found, e.g. with findModule(name, folder).
CallResult call(MexFunction fn, int nlhs, const std::vector<const mxArray *> &inputs);

void destroyOutputs(CallResult &r);

}  // namespace standin

#endif
