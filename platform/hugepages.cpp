// Huge pages for fresh memory.  See hugepages.h.
//
// A block's memory comes from operator new, as all the modules' scratch does, so that a
// failed allocation is the std::bad_alloc it always was.  A block of a huge page or more is
// taken a huge page larger than its whole pages, which lets its data start at a 2 MiB
// boundary (the aligned forms of operator new need a newer C++ runtime than MATLAB ships);
// the slack is never written, so it costs address space only.
#include "hugepages.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr bool kAdvises = true;
int adviseHuge(void *p, size_t bytes) { return madvise(p, bytes, MADV_HUGEPAGE); }
#else
constexpr bool kAdvises = false;
int adviseHuge(void *, size_t) { return -1; }
#endif

hugepages::Advise advise = adviseHuge;

constexpr uintptr_t kPageMask = hugepages::kHugePage - 1;

uintptr_t roundUp(uintptr_t at, uintptr_t mask) { return (at + mask) & ~mask; }

}  // namespace

hugepages::Range hugepages::wholePages(const void *p, size_t bytes) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t first = roundUp(begin, kPageMask);
    const uintptr_t end = (begin + bytes) & ~kPageMask;
    if (first < begin || end <= first) return Range{0, 0};
    return Range{first, size_t(end - first)};
}

void hugepages::adviseArray(void *p, size_t bytes) {
    if (!kAdvises || !p || bytes < kMinArrayBytes) return;
    const Range pages = wholePages(p, bytes);
    if (pages.bytes > 0) advise(reinterpret_cast<void *>(pages.first), pages.bytes);
}

size_t hugepages::blockFootprint(size_t bytes) {
    if (bytes == 0) return 0;
    if (!kAdvises || bytes < kHugePage) return bytes > SIZE_MAX - 63 ? SIZE_MAX : bytes + 63;
    // Whole pages over the block, and room to start them at a page boundary.
    const size_t pages = bytes / kHugePage + (bytes % kHugePage != 0);
    return pages >= SIZE_MAX / kHugePage ? SIZE_MAX : (pages + 1) * kHugePage;
}

hugepages::Block::Block(size_t bytes) {
    if (bytes == 0) return;
    const size_t take = blockFootprint(bytes);
    if (take == SIZE_MAX) throw std::bad_alloc();
    raw_ = ::operator new(take);
    if (kAdvises && bytes >= kHugePage) {
        data_ = reinterpret_cast<char *>(roundUp(reinterpret_cast<uintptr_t>(raw_), kPageMask));
        advise(data_, take - kHugePage);
        return;
    }
    data_ = reinterpret_cast<char *>(roundUp(reinterpret_cast<uintptr_t>(raw_), 63));
}

hugepages::Block::~Block() { ::operator delete(raw_); }

hugepages::Advise hugepages::setAdvise(Advise a) {
    const Advise before = advise;
    advise = a;
    return before;
}
