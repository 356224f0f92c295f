// Fixture for the module ABI checks: built twice, as a library with versioned symbols
// (ABI_FIXTURE_DEP) and as a module that breaks every rule the check enforces.  The Windows
// module (ABI_FIXTURE_WINDOWS) also imports a host function that the host lists lack and
// moves a ymm register to memory with an aligned store.
#ifdef ABI_FIXTURE_DEP
extern "C" int fixtureOld() { return 1; }
extern "C" int fixtureNew() { return 2; }
#else
extern "C" int fixtureOld();
extern "C" int fixtureNew();
extern "C" int fixtureExtra() { return fixtureOld() + fixtureNew(); }
struct mxArray_tag;
#ifdef ABI_FIXTURE_WINDOWS
extern "C" int mxFixtureUnlisted();
struct alignas(32) Block {
    double v[4];
};
extern "C" void mexFunction(int, mxArray_tag **, int, const mxArray_tag **) {
    Block b;
    __asm__ volatile("vmovapd %%ymm0, %0" : "=m"(b));
    mxFixtureUnlisted();
}
#else
extern "C" void mexFunction(int, mxArray_tag **, int, const mxArray_tag **) {}
#endif
#endif
