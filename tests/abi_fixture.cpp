// Fixture for the module ABI check: built twice, as a library with versioned symbols
// (ABI_FIXTURE_DEP) and as a module that breaks every rule the check enforces.
#ifdef ABI_FIXTURE_DEP
extern "C" int fixtureOld() { return 1; }
extern "C" int fixtureNew() { return 2; }
#else
extern "C" int fixtureOld();
extern "C" int fixtureNew();
extern "C" int fixtureExtra() { return fixtureOld() + fixtureNew(); }
struct mxArray_tag;
extern "C" void mexFunction(int, mxArray_tag **, int, const mxArray_tag **) {}
#endif
