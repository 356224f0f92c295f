/*
 * Opens module libraries on demand and runs a module's mexFunction the way a host call would.
 * Loaded modules sit in a table keyed by path: findModule fills it, call searches it by function
 * pointer to find where an exit function goes, and unloadModule runs that function before closing
 * the library that holds its code. A call opens the thread's journal, runs the module and turns a
 * CallError into a refused result. It then replays the journal to release scratch and destroy the
 * arrays that no output holds.
 */
#include "loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>

#ifndef STANDIN_MODULE_DIR
#define STANDIN_MODULE_DIR "."
#endif

namespace standin {

namespace {

// The atomic member makes this type neither copyable nor movable, so entries are built in place in
// the map. Map nodes keep their address while others come and go, which lets call hand out a
// pointer to exit.
struct Loaded {
    void *lib;  // the dlopen handle, or the HMODULE
    MexFunction fn;
    std::atomic<ExitFunction> exit{nullptr};  // what the module gave mexAtExit
    Loaded(void *l, MexFunction f) : lib(l), fn(f) {}
};

std::map<std::string, Loaded> &loadedModules() {
    static std::map<std::string, Loaded> loaded;
    return loaded;
}

std::string modulePath(const std::string &name, const std::string &folder) {
    std::string dir = folder;
    // The folder argument wins, then a non-empty MEX_MODULE_DIR, then the build's default. The
    // variable is read on each lookup, so changing it between load and unload leads to another
    // key.
    if (dir.empty()) {
        const char *env = std::getenv("MEX_MODULE_DIR");
        dir = env && *env ? env : STANDIN_MODULE_DIR;
    }
    std::string path = dir + "/" + name + kModuleSuffix;
#if defined(_WIN32)
    // LoadLibrary wants backslashes.
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    return path;
}

}  // namespace

MexFunction findModule(const std::string &name, const std::string &folder) {
    std::map<std::string, Loaded> &loaded = loadedModules();
    const std::string path = modulePath(name, folder);
    auto it = loaded.find(path);
    if (it != loaded.end()) return it->second.fn;
#if defined(_WIN32)
    // The module's libmx.dll and libmex.dll imports bind to the copies this program has
    // loaded.
    HMODULE lib = LoadLibraryA(path.c_str());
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
    // Added only once the library is open and its function found, so a failed lookup leaves no
    // entry and the next one tries again.
    loaded.emplace(std::piecewise_construct, std::forward_as_tuple(path),
                   std::forward_as_tuple(reinterpret_cast<void *>(lib), fn));
    return fn;
}

bool unloadModule(const std::string &name, const std::string &folder, bool runExit) {
    std::map<std::string, Loaded> &loaded = loadedModules();
    auto it = loaded.find(modulePath(name, folder));
    if (it == loaded.end()) return false;
    const ExitFunction atExit = it->second.exit.load();
    if (runExit && atExit) atExit();
#if defined(_WIN32)
    const bool closed = FreeLibrary(static_cast<HMODULE>(it->second.lib)) != 0;
#else
    const bool closed = dlclose(it->second.lib) == 0;
#endif
    loaded.erase(it);
    return closed;
}

bool moduleResident(const std::string &name, const std::string &folder) {
    const std::string path = modulePath(name, folder);
#if defined(_WIN32)
    return GetModuleHandleA(path.c_str()) != nullptr;
#else
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return false;
    // RTLD_NOLOAD still adds a reference to a library it finds; giving it back keeps this query
    // from holding the module in memory.
    dlclose(lib);
    return true;
#endif
}

CallResult call(const std::string &name, int nlhs, const std::vector<const mxArray *> &inputs) {
    return call(findModule(name), nlhs, inputs);
}

CallResult call(MexFunction fn, int nlhs, const std::vector<const mxArray *> &inputs) {
    CallResult r;
    std::vector<mxArray *> plhs(nlhs > 1 ? nlhs : 1, nullptr);
    // The exit function the module registers during the call is the loaded module's.
    std::atomic<ExitFunction> *exitSlot = nullptr;
    for (auto &entry : loadedModules())
        if (entry.second.fn == fn) exitSlot = &entry.second.exit;
    setExitSlot(exitSlot);
    openJournal();
    try {
        fn(nlhs, plhs.data(), static_cast<int>(inputs.size()),
           const_cast<const mxArray **>(inputs.data()));
        r.ok = true;
    } catch (const CallError &e) {
        r.error = e.message;
    } catch (...) {
        setExitSlot(nullptr);
        closeJournal();
        throw;
    }
    setExitSlot(nullptr);
    // Closed before the cleanup, so that the mxFree calls below do not appear as the module's own.
    r.journal = closeJournal();
    r.outputsSet = static_cast<size_t>(
        std::count_if(plhs.begin(), plhs.end(), [](mxArray *a) { return a != nullptr; }));

    // Clean up what the call left, as the host does once mexFunction returns or ends.
    std::set<const void *> held;
    // Replayed in order because an address can come back: Calloc p, Free p, Calloc p leaves p held
    // and counts one block.
    for (const Event &e : r.journal) {
        if (e.kind == Event::Calloc) held.insert(e.ptr);
        if (e.kind == Event::Free) held.erase(e.ptr);
    }
    r.scratchLeft = held.size();
    for (const void *p : held) mxFree(const_cast<void *>(p));
    // An array is stored when it is in plhs or, through cells, inside an array that is.  Of
    // the rest only the outermost are destroyed: a cell destroys its elements.
    const std::set<const void *> stored(plhs.begin(), plhs.end());
    std::vector<mxArray *> unstored;
    for (const Event &e : r.journal) {
        if (e.kind != Event::Create) continue;
        ++r.arraysCreated;
        const mxArray *root = static_cast<const mxArray *>(e.ptr);
        while (container(root)) root = container(root);
        // A refused call skips this test, so even arrays it had put in plhs are destroyed. After a
        // successful one, a dropped cell with two elements counts as three arrays but takes one
        // destroy.
        if (r.ok && stored.count(root)) continue;
        if (r.ok) ++r.arraysDropped;
        if (!container(static_cast<const mxArray *>(e.ptr)))
            unstored.push_back(static_cast<mxArray *>(const_cast<void *>(e.ptr)));
    }
    // Destroyed only after the walk, which still reads the container links of arrays met earlier.
    for (mxArray *a : unstored) destroy(a);
    if (r.ok) r.outputs = plhs;
    return r;
}

void destroyOutputs(CallResult &r) {
    for (mxArray *a : r.outputs) destroy(a);
    r.outputs.clear();
}

}  // namespace standin
