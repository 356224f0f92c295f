// Refusals about an array that is an element of a larger input: the element is named before
// the message, "val{3}: Invalid input val", "outN(2): outN must be ...".
#ifndef HOST_WHERE_H
#define HOST_WHERE_H

#include <cstddef>
#include <cstdint>

#include "host.h"

namespace host {

// Whether a cell array's elements can be addressed by int32 index and an output cell of its
// dimensions made: at most 2^31-1 elements, rows and columns, and no dimension that the
// 32-bit interface reads as negative.
inline bool cellIndexable(const Array *cells) {
    bool fits = numel(cells) <= static_cast<size_t>(INT32_MAX) &&
                rows(cells) <= static_cast<size_t>(INT32_MAX) &&
                cols(cells) <= static_cast<size_t>(INT32_MAX);
    for (int k = 0; fits && k < numDims(cells); ++k) fits = dim(cells, k) >= 0;
    return fits;
}

// Where a tested array came from.  name null: the input itself, whose refusals carry the
// message alone.  Otherwise element `index` (0-based) of input `name`: a cell's element
// ("name{k}: ") or a size array's ("name(k): "), k counted from 1.
struct Where {
    const char *name = nullptr;
    size_t index = 0;
    bool cellElement = true;
};

// Ends the call with `message`, preceded by the element's name where there is one.  The text
// is built on the stack: nothing is left to free when the host unwinds the call.
[[noreturn]] inline void fail(const Where &w, const char *message) {
    if (!w.name) fail(message);
    char text[256];
    size_t n = 0;
    const auto put = [&](const char *s) {
        for (; *s && n + 1 < sizeof text; ++s) text[n++] = *s;
    };
    put(w.name);
    put(w.cellElement ? "{" : "(");
    char digits[24];
    int d = 0;
    for (size_t k = w.index + 1; k > 0 || d == 0; k /= 10)
        digits[d++] = static_cast<char>('0' + k % 10);
    while (d > 0 && n + 1 < sizeof text) text[n++] = digits[--d];
    put(w.cellElement ? "}: " : "): ");
    put(message);
    text[n] = '\0';
    fail(text);
}

}  // namespace host

#endif
