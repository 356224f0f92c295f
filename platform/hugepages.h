// Transparent huge pages for the memory a call writes for the first time: the kernels' own
// blocks, and the large arrays of the host's that a call fills.  A fresh 4 KiB page costs a
// fault of its own; where the system backs an advised range with 2 MiB pages, it faults 512
// times less.  The advice is a hint: where the system has no huge pages, or refuses it, the
// memory works as before and only the speed differs.  Linux only; elsewhere nothing here
// advises and blocks are aligned as any scratch is.  Nothing here knows the host.
#ifndef PLATFORM_HUGEPAGES_H
#define PLATFORM_HUGEPAGES_H

#include <cstddef>
#include <cstdint>

namespace hugepages {

// The huge page the advice asks for (x86-64, and AArch64 with 4 KiB pages).
constexpr size_t kHugePage = size_t(2) << 20;

// Arrays of the host's from this size up are advised: smaller ones hold at most one whole
// huge page, which saves at most 511 faults of one.
constexpr size_t kMinArrayBytes = size_t(4) << 20;

// A byte range; empty where bytes is 0.
struct Range {
    uintptr_t first;
    size_t bytes;
};

// The whole huge pages within [p, p + bytes): from the first 2 MiB boundary at or after p to
// the last one at or before p + bytes; empty where there is no whole page between them.
Range wholePages(const void *p, size_t bytes);

// Advises huge pages on the whole pages of an array of `bytes` bytes at p that the call is
// about to write, where the array has kMinArrayBytes or more (Linux).  Nothing outside the
// array is advised; nothing is written.  The advice stays on the memory after the call.
void adviseArray(void *p, size_t bytes);

// What a Block of `bytes` bytes asks operator new for, its alignment included; SIZE_MAX where
// that does not fit a size_t.
size_t blockFootprint(size_t bytes);

// `bytes` bytes from operator new for one call (none where bytes is 0), 64-byte aligned;
// from kHugePage up (Linux), 2 MiB aligned and advised for huge pages, over whole pages that
// cover it, before anything writes it.  A failed allocation throws std::bad_alloc.
class Block {
public:
    explicit Block(size_t bytes);
    ~Block();
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    char *data() const { return data_; }

private:
    void *raw_ = nullptr;
    char *data_ = nullptr;
};

// The call that gives the advice, madvise(p, bytes, MADV_HUGEPAGE) by default: 0 where it
// was taken, -1 where not, which changes nothing but speed.  Tests put in one that records or
// refuses.  Set only while no call runs; returns the one it replaces.
using Advise = int (*)(void *p, size_t bytes);
Advise setAdvise(Advise advise);

}  // namespace hugepages

#endif
