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
// Starts a thread through glibc's first pthread_create, as the modules do, without listing
// libpthread.so.0, which holds it before glibc 2.34.
#include <pthread.h>
#if defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver pthread_create,pthread_create@GLIBC_2.2.5");
#endif
extern "C" void mexFunction(int, mxArray_tag **, int nrhs, const mxArray_tag **) {
    pthread_t t;
    if (nrhs < 0) pthread_create(&t, nullptr, [](void *) -> void * { return nullptr; }, nullptr);
}
#endif
#endif
