#include "loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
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
    const std::string path = dir + "/" + name + kModuleSuffix;
    auto it = loaded.find(path);
    if (it != loaded.end()) return it->second;
#if defined(_WIN32)
    // LoadLibrary wants backslashes.  The module's libmx.dll and libmex.dll imports bind to
    // the copies this program has loaded.
    std::string winPath = path;
    std::replace(winPath.begin(), winPath.end(), '/', '\\');
    HMODULE lib = LoadLibraryA(winPath.c_str());
    if (!lib)
        throw std::runtime_error("cannot load " + path + ": error " +
                                 std::to_string(GetLastError()));
    auto fn = reinterpret_cast<MexFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(lib, "mexFunction")));
#else
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) throw std::runtime_error("cannot load " + path + ": " + dlerror());
    auto fn = reinterpret_cast<MexFunction>(dlsym(lib, "mexFunction"));
#endif
    if (!fn) throw std::runtime_error(path + " has no mexFunction");
    loaded.emplace(path, fn);
    return fn;
}

CallResult call(const std::string &name, int nlhs, const std::vector<const mxArray *> &inputs) {
    return call(findModule(name), nlhs, inputs);
}

CallResult call(MexFunction fn, int nlhs, const std::vector<const mxArray *> &inputs) {
    CallResult r;
    std::vector<mxArray *> plhs(nlhs > 1 ? nlhs : 1, nullptr);
    const size_t scratchBefore = liveScratch();
    openJournal();
    try {
        fn(nlhs, plhs.data(), static_cast<int>(inputs.size()),
           const_cast<const mxArray **>(inputs.data()));
        r.ok = true;
    } catch (const CallError &e) {
        r.error = e.message;
    } catch (...) {
        closeJournal();
        throw;
    }
    r.journal = closeJournal();
    r.scratchLeft = liveScratch() - scratchBefore;
    r.outputsSet = static_cast<size_t>(
        std::count_if(plhs.begin(), plhs.end(), [](mxArray *a) { return a != nullptr; }));

    // Clean up what the call left, as the host does once mexFunction returns or ends.
    std::set<const void *> held;
    for (const Event &e : r.journal) {
        if (e.kind == Event::Calloc) held.insert(e.ptr);
        if (e.kind == Event::Free) held.erase(e.ptr);
    }
    for (const void *p : held) mxFree(const_cast<void *>(p));
    const std::set<const void *> stored(plhs.begin(), plhs.end());
    for (const Event &e : r.journal) {
        if (e.kind != Event::Create) continue;
        ++r.arraysCreated;
        if (r.ok && stored.count(e.ptr)) continue;
        if (r.ok) ++r.arraysDropped;
        destroy(static_cast<mxArray *>(const_cast<void *>(e.ptr)));
    }
    if (r.ok) r.outputs = plhs;
    return r;
}

void destroyOutputs(CallResult &r) {
    for (mxArray *a : r.outputs) destroy(a);
    r.outputs.clear();
}

}  // namespace standin
