// One-dimensional upper-envelope transform.  See dt.h for the contract; the operation order
// of every floating-point expression below is part of the result and must not be changed.
#include "dt.h"
#include "dt_terms.h"

#include <cstddef>
#include <new>

namespace {

using dtterms::kHighSentinel;
using dtterms::kLowSentinel;
using dtterms::kNegInf;
using Terms = dtterms::Terms<dtterms::Scalar>;

inline double scoreAt(int32_t p, int32_t u, double su, const Terms &c) {
    return dtterms::score<dtterms::Scalar>(static_cast<double>(p), static_cast<double>(u), su, c);
}

inline float boundary(int32_t q, double sq, int32_t u, double su, const Terms &c) {
    const double qd = static_cast<double>(q);
    return static_cast<float>(dtterms::boundary<dtterms::Scalar>(
        qd, qd * qd, sq, static_cast<double>(u), su, c));
}

int32_t linearChoice(const double *src, int32_t step, int32_t srcLen, const Terms &c) {
    int32_t best = -1;
    double bestScore = dtterms::kLinearFloor;
    for (int32_t v = 0; v < srcLen; ++v) {
        const double t = dtterms::linearKey<dtterms::Scalar>(static_cast<double>(v), src[v * step], c);
        if (t > bestScore) {
            best = v;
            bestScore = t;
        }
    }
    return best >= 0 ? best : dtterms::linearFallback(src, step, srcLen, c);
}

}  // namespace

void dt1d(const double *src, double *dst, int32_t *ptr, int32_t step, int32_t srcLen,
          double a1, double b1, double a2, double b2, double m1, double m2, int32_t dstLen) {
    if (srcLen <= 0) return;
    const dtterms::LineCoeffs lc{a1, b1, a2, b2, m1, m2};
    const Terms c(lc);
    // Ordinary pages even for lines long enough for 2 MiB of work arrays (over 2^18 sources):
    // the allocator hands the same blocks from one line to the next, so only a call's first
    // long line finds them fresh, and huge pages for them gained nothing measurable.
    const size_t n = static_cast<size_t>(srcLen);
    int32_t *v = static_cast<int32_t *>(::operator new(n * sizeof(int32_t)));
    float *z;
    try {
        z = static_cast<float *>(::operator new((n + 1) * sizeof(float)));
    } catch (...) {
        ::operator delete(v);
        throw;
    }

    if (dtterms::isLinear(lc)) {
        if (dstLen > 0) {
            const int32_t u = linearChoice(src, step, srcLen, c);
            const double su = src[u * step];
            for (int32_t p = 0; p < dstLen; ++p) {
                dst[p * step] = scoreAt(p, u, su, c);
                ptr[p * step] = u;
            }
        }
    } else {
        int32_t k = 0;
        v[0] = 0;
        z[0] = kLowSentinel;
        z[1] = kHighSentinel;
        for (int32_t q = 1; q < srcLen; ++q) {
            const double sq = src[q * step];
            // A source at -inf is never better than another; left in, two of them in a row
            // would give a NaN boundary that hides every later source from the reading.
            if (sq == kNegInf) continue;
            float s = boundary(q, sq, v[k], src[v[k] * step], c);
            while (z[k] >= s && k > 0) {
                --k;
                s = boundary(q, sq, v[k], src[v[k] * step], c);
            }
            if (z[k] >= s) {
                // q beats entry 0 down to the lower sentinel: it takes entry 0's place.
                v[0] = q;
                z[1] = kHighSentinel;
                continue;
            }
            ++k;
            v[k] = q;
            z[k] = s;
            z[k + 1] = kHighSentinel;
        }
        if (dstLen > 0) {
            int32_t j = 0;
            for (int32_t p = 0; p < dstLen; ++p) {
                while (static_cast<float>(p) > z[j + 1]) ++j;
                const int32_t u = v[j];
                dst[p * step] = scoreAt(p, u, src[u * step], c);
                ptr[p * step] = u;
            }
        }
    }

    ::operator delete(z);
    ::operator delete(v);
}
