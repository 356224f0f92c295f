// Fuzz target for the line transform dt1d.
//
// Input: step, srcLen, dstLen (one byte each), the six coefficients a1 b1 a2 b2 m1 m2, then
// the source values (readDouble encoding, see fuzz_common.h).  Each line lives in a heap
// block of exactly the elements the stride addresses, so AddressSanitizer sees any access
// past its ends; the elements between the strided ones hold canaries.
//
// Properties checked on every input:
//  - srcLen <= 0 or dstLen <= 0: nothing is written at all;
//  - every strided output element is written (the call runs twice over two different canary
//    fillings and must produce the same bits), the canaries between them are untouched and
//    the source line is unchanged;
//  - every reported position lies in 0 .. srcLen-1, and each score is exactly the score of
//    the reported source at that output position;
//  - linear case: one source for the whole line, the earliest one with the highest linear
//    key among those that are not NaN (source 0 when every key is NaN);
//  - envelope case with a1 + a2 < 0 on finite, moderate inputs, where a1 + a2 is not lost
//    in the rounding of the two quadratic terms: each score is the brute-force maximum over
//    all sources, within a tolerance proportional to the size of the terms the scores are
//    built from (see maxLoss below).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "deformpool/dt.h"
#include "fuzz_common.h"

namespace {

using fuzz::Reader;

struct Coeffs {
    double a1, b1, a2, b2, m1, m2;
};

// The score of source u at output position p, built in the transform's own operation order.
double scoreAt(int32_t p, int32_t u, double su, const Coeffs &c) {
    const double d1 = (static_cast<double>(p) + c.m1) - static_cast<double>(u);
    const double d2 = (static_cast<double>(p) - c.m2) - static_cast<double>(u);
    double r = (d1 * d1) * c.a1;
    r = r + su;
    r = r - d1 * c.b1;
    r = r + (d2 * d2) * c.a2;
    r = r + d2 * c.b2;
    return r;
}

// Magnitude of the largest term that enters the score of source v at p.
double termSize(int32_t p, int32_t v, double sv, const Coeffs &c) {
    const double d1 = (static_cast<double>(p) + c.m1) - static_cast<double>(v);
    const double d2 = (static_cast<double>(p) - c.m2) - static_cast<double>(v);
    return std::fabs(sv) + std::fabs(c.a1) * d1 * d1 + std::fabs(c.b1 * d1) +
           std::fabs(c.a2) * d2 * d2 + std::fabs(c.b2 * d2);
}

int32_t readLength(Reader &r) {
    const uint8_t b = r.u8();
    return b < 200 ? static_cast<int32_t>(b) : static_cast<int32_t>(b) - 256;
}

// Number of elements a line of `len` elements at `step` spans (at least one, so that every
// line has its own block even when nothing may be written into it).
size_t span(int32_t len, int32_t step) {
    return len > 0 ? static_cast<size_t>(len - 1) * static_cast<size_t>(step) + 1 : 1;
}

bool onStride(size_t i, int32_t len, int32_t step) {
    return len > 0 && i % static_cast<size_t>(step) == 0 &&
           i / static_cast<size_t>(step) < static_cast<size_t>(len);
}

struct Run {
    std::vector<double> dst;
    std::vector<int32_t> ptr;
};

// Runs dt1d into freshly allocated lines filled with the given canaries.  The lines are
// separate heap blocks of their exact span.
Run runOnce(const double *src, int32_t step, int32_t srcLen, const Coeffs &c, int32_t dstLen,
            uint64_t dstCanary, int32_t ptrCanary) {
    const size_t n = span(dstLen, step);
    double *dst = static_cast<double *>(std::malloc(n * sizeof(double)));
    int32_t *ptr = static_cast<int32_t *>(std::malloc(n * sizeof(int32_t)));
    for (size_t i = 0; i < n; ++i) {
        dst[i] = fuzz::bitsToDouble(dstCanary);
        ptr[i] = ptrCanary;
    }
    dt1d(src, dst, ptr, step, srcLen, c.a1, c.b1, c.a2, c.b2, c.m1, c.m2, dstLen);
    Run out{std::vector<double>(dst, dst + n), std::vector<int32_t>(ptr, ptr + n)};
    std::free(dst);
    std::free(ptr);
    return out;
}

bool moderate(double v, double limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader r(data, size);
    const int32_t step = static_cast<int32_t>(r.u8() % 5) + 1;
    const int32_t srcLen = readLength(r);
    const int32_t dstLen = readLength(r);
    Coeffs c;
    c.a1 = fuzz::readDouble(r);
    c.b1 = fuzz::readDouble(r);
    c.a2 = fuzz::readDouble(r);
    c.b2 = fuzz::readDouble(r);
    c.m1 = fuzz::readDouble(r);
    c.m2 = fuzz::readDouble(r);

    const size_t srcSpan = span(srcLen, step);
    double *src = static_cast<double *>(std::malloc(srcSpan * sizeof(double)));
    for (size_t i = 0; i < srcSpan; ++i)
        src[i] = onStride(i, srcLen, step) ? fuzz::readDouble(r)
                                           : fuzz::bitsToDouble(0x7ff4000000c0ffeeULL);
    const std::vector<double> srcBefore(src, src + srcSpan);

    constexpr uint64_t kCanaryA = 0x7ff40000deadbeefULL;  // signalling-NaN payloads no
    constexpr uint64_t kCanaryB = 0xfff400000badf00dULL;  // arithmetic result carries
    constexpr int32_t kPtrA = INT32_MIN + 7;
    constexpr int32_t kPtrB = -12345;
    const Run ra = runOnce(src, step, srcLen, c, dstLen, kCanaryA, kPtrA);
    const Run rb = runOnce(src, step, srcLen, c, dstLen, kCanaryB, kPtrB);

    for (size_t i = 0; i < srcSpan; ++i)
        FUZZ_CHECK(fuzz::doubleBits(src[i]) == fuzz::doubleBits(srcBefore[i]),
                   "source line changed");

    const bool writes = srcLen > 0 && dstLen > 0;
    const size_t n = ra.dst.size();
    for (size_t i = 0; i < n; ++i) {
        if (writes && onStride(i, dstLen, step)) {
            FUZZ_CHECK(fuzz::doubleBits(ra.dst[i]) == fuzz::doubleBits(rb.dst[i]),
                       "score element not written (or not deterministic)");
            FUZZ_CHECK(ra.ptr[i] == rb.ptr[i], "position element not written");
        } else {
            FUZZ_CHECK(fuzz::doubleBits(ra.dst[i]) == kCanaryA &&
                           fuzz::doubleBits(rb.dst[i]) == kCanaryB,
                       "score element off the stride (or past the line) written");
            FUZZ_CHECK(ra.ptr[i] == kPtrA && rb.ptr[i] == kPtrB,
                       "position element off the stride (or past the line) written");
        }
    }

    if (writes) {
        const bool linear = c.a1 > -1e-7 && c.a2 > -1e-7;
        for (int32_t p = 0; p < dstLen; ++p) {
            const int32_t u = ra.ptr[static_cast<size_t>(p) * step];
            FUZZ_CHECK(u >= 0 && u < srcLen, "reported position outside 0 .. srcLen-1");
            FUZZ_CHECK(fuzz::sameResult(ra.dst[static_cast<size_t>(p) * step],
                                        scoreAt(p, u, src[static_cast<size_t>(u) * step], c)),
                       "score is not the score of the reported source");
            if (linear)
                FUZZ_CHECK(u == ra.ptr[0], "linear case: the source changes along the line");
        }

        if (linear) {
            // The choice: the earliest highest linear key among the keys that are not NaN.
            const double g = c.b1 - c.b2;
            const double c1 = c.b1 * c.m1;
            const double c2 = c.b2 * c.m2;
            int32_t best = 0;
            double bestKey = 0.0;
            bool found = false;
            for (int32_t v = 0; v < srcLen; ++v) {
                double t = static_cast<double>(v) * g;
                t = t - c1;
                t = t - c2;
                t = t + src[static_cast<size_t>(v) * step];
                if (!std::isnan(t) && (!found || t > bestKey)) {
                    best = v;
                    bestKey = t;
                    found = true;
                }
            }
            FUZZ_CHECK(ra.ptr[0] == best, "linear case: not the earliest best source");
        } else if (c.a1 + c.a2 < 0) {
            // Brute force, on inputs where every score is finite and well away from overflow.
            bool ok = moderate(c.a1, 1e6) && moderate(c.b1, 1e6) && moderate(c.a2, 1e6) &&
                      moderate(c.b2, 1e6) && moderate(c.m1, 1e6) && moderate(c.m2, 1e6);
            for (int32_t v = 0; ok && v < srcLen; ++v)
                ok = moderate(src[static_cast<size_t>(v) * step], 1e12);
            // The envelope's divisor D = Δ·2a2 + Δ·2a1 is the difference of two rounded
            // products, so when a1 + a2 is tiny next to |a1| + |a2| (a1 = -(1e-7 + 1 ulp),
            // a2 = 1e-7 gives a ratio of 1.5e16) D keeps few correct bits, the boundaries
            // fall far from where they belong, and the transform, following its defined
            // arithmetic, keeps sources that lose a good part of the score.  The maximum is
            // a property of the well-conditioned lines only: at most 2^20 for that ratio,
            // which keeps D's relative error below 2^-30.
            ok = ok && std::fabs(c.a1) + std::fabs(c.a2) <= std::ldexp(std::fabs(c.a1 + c.a2), 20);
            static const bool trace = std::getenv("FUZZ_TRACE") != nullptr;
            if (trace) std::fprintf(stderr, "brute force: %s\n", ok ? "checked" : "skipped");
            if (ok) {
                // The envelope's boundaries are rounded to single precision, so near a
                // boundary the transform may keep a source whose score is lower than the
                // best one by |p - boundary| * |D|, which is bounded by the single-precision
                // rounding (2^-24) of terms no larger than the largest score term; the
                // scores themselves carry double rounding of the same terms.  The allowance
                // is 2^-20 (16 single-precision units) of the largest term on the line; the
                // largest loss seen in fuzzing is about 1.7e-8 of it (FUZZ_TRACE=1 prints
                // each loss), while a wrong envelope loses a good part of a term.
                double scale = 0.0;
                for (int32_t p = 0; p < dstLen; ++p)
                    for (int32_t v = 0; v < srcLen; ++v) {
                        const double t = termSize(p, v, src[static_cast<size_t>(v) * step], c);
                        if (t > scale) scale = t;
                    }
                const double maxLoss = std::ldexp(scale, -20) + 1e-300;
                for (int32_t p = 0; p < dstLen; ++p) {
                    double best = -std::numeric_limits<double>::infinity();
                    for (int32_t v = 0; v < srcLen; ++v) {
                        const double s = scoreAt(p, v, src[static_cast<size_t>(v) * step], c);
                        if (s > best) best = s;
                    }
                    const double got = ra.dst[static_cast<size_t>(p) * step];
                    if (trace && best - got > 0)
                        std::fprintf(stderr, "loss: %.3g of the largest term\n",
                                     (best - got) / scale);
                    if (!(got >= best - maxLoss)) {
                        std::fprintf(stderr, "p=%d got=%.17g best=%.17g maxLoss=%.3g\n", p, got,
                                     best, maxLoss);
                        FUZZ_CHECK(false, "envelope case, a1 + a2 < 0: score below the maximum");
                    }
                }
            }
        }
    }

    std::free(src);
    return 0;
}
