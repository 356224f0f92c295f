// Shared pieces of the fuzz targets: a front-to-back byte reader, the value decoders that
// turn a few bytes into the numbers worth trying (small integers, signed zeros, NaN, +-Inf,
// the largest and smallest doubles, values at the case thresholds, raw bit patterns), and a
// check that turns a broken property into a crash libFuzzer records.
//
// The encoding is deliberately simple so that seed inputs can be written by hand or by
// fuzz/make_seeds.py: every field is read in order, a missing byte reads as zero.
#ifndef FUZZ_FUZZ_COMMON_H
#define FUZZ_FUZZ_COMMON_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace fuzz {

// Set by a target to print the decoded input when a property fails.
inline void (*&dumpHook())() {
    static void (*hook)() = nullptr;
    return hook;
}

[[noreturn]] inline void violated(const char *what, const char *file, int line) {
    std::fprintf(stderr, "\n*** fuzz property violated at %s:%d: %s\n", file, line, what);
    if (dumpHook()) dumpHook()();
    std::abort();
}

#define FUZZ_CHECK(cond, what) \
    do { \
        if (!(cond)) ::fuzz::violated(what, __FILE__, __LINE__); \
    } while (0)

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : p_(data), n_(size) {}

    bool empty() const { return n_ == 0; }
    size_t left() const { return n_; }

    uint8_t peek() const { return n_ ? *p_ : 0; }
    uint8_t u8() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(u8()) << (8 * k);
        return v;
    }
    uint64_t u64() {
        uint64_t v = u32();
        return v | (static_cast<uint64_t>(u32()) << 32);
    }

private:
    const uint8_t *p_;
    size_t n_;
};

inline double bitsToDouble(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}
inline uint64_t doubleBits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Doubles that sit on a rule: zero signs, the case threshold -1e-7 and its neighbours, the
// sentinels, the int32 range ends, the ends of the double range, non-finite values.
inline double specialDouble(unsigned k) {
    static const double table[] = {
        0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0,
        4.9, 3.2, -0.3, 0.1, 0.25, -0.7, 1.5, -1.5,
        -1e-7, 1e-7, std::nextafter(-1e-7, 0.0), std::nextafter(-1e-7, -1.0),
        1e-300, -1e-300, std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        1e20, -1e20, 1e25, -1e25, 1e300, -1e300,
        std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 2147483647.9, -2147483648.9,
        9007199254740992.0, 16777216.0, 1e10, 65536.0, 46341.0, 100.0,
    };
    return table[k % (sizeof table / sizeof table[0])];
}

// One double from the stream.  Tag 0..63: the integer tag-16; 64..127: a special value;
// 128..191: the next 8 bytes as raw bits; 192..255: a multiple of 1/8 in -16 .. 15.875.
inline double readDouble(Reader &r) {
    const uint8_t tag = r.u8();
    if (tag < 64) return static_cast<double>(static_cast<int>(tag) - 16);
    if (tag < 128) return specialDouble(tag - 64);
    if (tag < 192) return bitsToDouble(r.u64());
    return static_cast<double>(static_cast<int8_t>(r.u8())) / 8.0;
}

// One int32 from the stream.  Tag 0..127: tag-8; 128..191: a special value; 192..255: the
// next 4 bytes as raw bits.
inline int32_t readInt32(Reader &r) {
    static const int32_t table[] = {0,          -1,         1,          INT32_MIN,
                                    INT32_MAX,  INT32_MIN + 1, INT32_MAX - 1, 1 << 30,
                                    -(1 << 30), 65536,      -65536,     256,
                                    1000,       -1000,      46341,      2};
    const uint8_t tag = r.u8();
    if (tag < 128) return static_cast<int32_t>(tag) - 8;
    if (tag < 192) return table[(tag - 128) % (sizeof table / sizeof table[0])];
    return static_cast<int32_t>(r.u32());
}

// Comparison of two doubles as results: the same bits, or both NaN (a NaN's payload may
// depend on which operand the compiler put first).
inline bool sameResult(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return doubleBits(a) == doubleBits(b);
}

}  // namespace fuzz

#endif
