#include "loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <stdexcept>

#ifndef STANDIN_MODULE_DIR
#define STANDIN_MODULE_DIR "."
#endif

namespace standin {

MexFunction findModule(const std::string &name, const std::string &folder) {
    static std::map<std::string, MexFunction> loaded;
    std::string dir = folder;
    if (dir.empty()) {
        const char *env = std::getenv("MEX_MODULE_DIR");
        dir = env && *env ? env : STANDIN_MODULE_DIR;
    }
    const std::string path = dir + "/" + name + ".mexa64";
    auto it = loaded.find(path);
    if (it != loaded.end()) return it->second;
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) throw std::runtime_error("cannot load " + path + ": " + dlerror());
    auto fn = reinterpret_cast<MexFunction>(dlsym(lib, "mexFunction"));
    if (!fn) throw std::runtime_error(path + " has no mexFunction");
    loaded.emplace(path, fn);
    return fn;
}

CallResult call(const std::string &name, int nlhs, const std::vector<const mxArray *> &inputs) {
    MexFunction fn = findModule(name);
    CallResult r;
    std::vector<mxArray *> plhs(nlhs > 1 ? nlhs : 1, nullptr);
    const size_t scratchBefore = liveScratch();
    const size_t createdBefore = arraysCreated();
    try {
        fn(nlhs, plhs.data(), static_cast<int>(inputs.size()),
           const_cast<const mxArray **>(inputs.data()));
        r.ok = true;
        r.outputs = plhs;
    } catch (const CallError &e) {
        r.error = e.message;
        for (mxArray *a : plhs) destroy(a);
    }
    r.scratchLeft = liveScratch() - scratchBefore;
    r.arraysCreated = arraysCreated() - createdBefore;
    return r;
}

void destroyOutputs(CallResult &r) {
    for (mxArray *a : r.outputs) destroy(a);
    r.outputs.clear();
}

}  // namespace standin
