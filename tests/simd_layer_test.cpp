// The NEON vector layer against the portable one at two lanes, operation by operation, on
// the values where an instruction of the same name may mean something other than the
// lane-wise IEEE operation: NaNs (quiet and signalling, either sign), signed zeros,
// infinities, subnormals, ties of rounding to single, overflow to single and whole numbers
// at the ends of int32.  The pass tests reach many of these operations only through masks
// that may hide a difference, so every operation is checked here on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "deformpool/simd/neon.h"
#include "deformpool/simd/portable.h"
#include "tests/dt_test_util.h"

namespace {

using P = dtsimd::Portable<2>;
using N = dtsimd::Neon;

using dttest::bitsOf;
using dttest::fromBits;

std::string show(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g (0x%016llx)", d, static_cast<unsigned long long>(bitsOf(d)));
    return buf;
}

const double kValues[] = {
    0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1.5, -2.5, 3.0, -7.25,
    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
    fromBits(0x7FF4DEADBEEF0001ull),  // signalling NaN
    std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::min(),
    1.0 + 0x1p-24,                    // halfway between two singles, rounds to even (down)
    1.0 + 0x1p-23 + 0x1p-24,          // halfway, rounds to even (up)
    0x1p-149 * 0.75,                  // below the smallest single subnormal
    3.4028235677973366e38,            // just past the largest single: rounds to infinity
    -1e20, 1e20, 1e300, -1e-300, 2147483647.0, -2147483648.0, 4503599627370497.0,
};
constexpr int kCount = sizeof kValues / sizeof kValues[0];

// The two lanes of a vector of either layer.
struct Lanes {
    double v[2];
};
Lanes lanesOf(N::D a) {
    Lanes r;
    N::store(r.v, a);
    return r;
}
Lanes lanesOf(P::D a) {
    Lanes r;
    P::store(r.v, a);
    return r;
}

// Operations of two vectors (or of the first alone) that give a vector.
enum class Op { Add, Sub, Mul, Div, ToSingle, WithLane0, WithLane1 };

template <class V>
typename V::D apply(Op op, typename V::D a, typename V::D b) {
    switch (op) {
    case Op::Add: return a + b;
    case Op::Sub: return a - b;
    case Op::Mul: return a * b;
    case Op::Div: return a / b;
    case Op::ToSingle: return V::toSingle(a);
    case Op::WithLane0: return V::withLane(a, 0, lanesOf(b).v[1]);
    case Op::WithLane1: return V::withLane(a, 1, lanesOf(b).v[0]);
    }
    return a;
}

// Comparisons, as the mask's bits.
enum class Cmp { Gt, Ge, Lt, Neq, IsNaN };

template <class V>
unsigned compare(Cmp cmp, typename V::D a, typename V::D b) {
    switch (cmp) {
    case Cmp::Gt: return V::bits(V::gt(a, b));
    case Cmp::Ge: return V::bits(V::ge(a, b));
    case Cmp::Lt: return V::bits(V::lt(a, b));
    case Cmp::Neq: return V::bits(V::neq(a, b));
    case Cmp::IsNaN: return V::bits(V::isNaN(a));
    }
    return 0;
}

// Every pair of values, with lane 1 drawing a different pair than lane 0 so that a lane mixed
// up with the other shows.
template <class F>
void forEveryPair(F f) {
    for (int i = 0; i < kCount; ++i)
        for (int j = 0; j < kCount; ++j) {
            const double a[2] = {kValues[i], kValues[(i + 7) % kCount]};
            const double b[2] = {kValues[j], kValues[(j + 3) % kCount]};
            f(a, b);
        }
}

struct OpCase {
    const char *name;
    Op op;
    // Arithmetic may give either operand's NaN when both are NaN (the scalar operation's
    // operand order is the compiler's choice); moves and choices give exactly one operand.
    bool anyNaN;
};

TEST(NeonLayer, VectorOperationsGiveThePortableBits) {
    const OpCase cases[] = {
        {"+", Op::Add, true},           {"-", Op::Sub, true},         {"*", Op::Mul, true},
        {"/", Op::Div, true},           {"toSingle", Op::ToSingle, true},
        {"withLane 0", Op::WithLane0, false}, {"withLane 1", Op::WithLane1, false},
    };
    for (const OpCase &c : cases) {
        int failures = 0;
        forEveryPair([&](const double *a, const double *b) {
            const Lanes n = lanesOf(apply<N>(c.op, N::load(a), N::load(b)));
            const Lanes p = lanesOf(apply<P>(c.op, P::load(a), P::load(b)));
            for (int l = 0; l < 2; ++l) {
                const bool bothNaN = n.v[l] != n.v[l] && p.v[l] != p.v[l];
                if (bitsOf(n.v[l]) == bitsOf(p.v[l]) || (c.anyNaN && bothNaN) || failures >= 5) continue;
                ++failures;
                ADD_FAILURE() << c.name << " lane " << l << " of a = " << show(a[l]) << ", b = " << show(b[l])
                              << ": neon " << show(n.v[l]) << ", portable " << show(p.v[l]);
            }
        });
    }
}

TEST(NeonLayer, ComparisonsGiveThePortableMasks) {
    const struct {
        const char *name;
        Cmp cmp;
    } cases[] = {{"gt", Cmp::Gt}, {"ge", Cmp::Ge}, {"lt", Cmp::Lt}, {"neq", Cmp::Neq}, {"isNaN", Cmp::IsNaN}};
    for (const auto &c : cases) {
        int failures = 0;
        forEveryPair([&](const double *a, const double *b) {
            const unsigned n = compare<N>(c.cmp, N::load(a), N::load(b));
            const unsigned p = compare<P>(c.cmp, P::load(a), P::load(b));
            if (n == p || failures >= 5) return;
            ++failures;
            ADD_FAILURE() << c.name << " of a = {" << show(a[0]) << ", " << show(a[1]) << "}, b = {"
                          << show(b[0]) << ", " << show(b[1]) << "}: neon bits " << n << ", portable " << p;
        });
    }
}

// The mask of the given bits, built with the layer's own comparison.
template <class V>
typename V::M maskOf(unsigned bits) {
    const double on[2] = {bits & 1u ? 1.0 : 0.0, bits & 2u ? 1.0 : 0.0};
    return V::gt(V::load(on), V::set1(0.5));
}

TEST(NeonLayer, MaskLogicAndSelectFollowTheBits) {
    EXPECT_EQ(N::bits(N::none()), 0u);
    // Operands that differ in both lanes, one of them NaN, so that a select that blends or
    // computes shows.
    const double t[2] = {-0.0, std::numeric_limits<double>::quiet_NaN()};
    const double f[2] = {0.0, -std::numeric_limits<double>::infinity()};
    for (unsigned x = 0; x < 4; ++x) {
        EXPECT_EQ(N::bits(maskOf<N>(x)), x);
        const Lanes s = lanesOf(N::select(maskOf<N>(x), N::load(t), N::load(f)));
        for (int l = 0; l < 2; ++l)
            EXPECT_EQ(bitsOf(s.v[l]), bitsOf((x >> l) & 1u ? t[l] : f[l])) << "select, mask " << x << ", lane " << l;
        for (unsigned y = 0; y < 4; ++y) {
            EXPECT_EQ(N::bits(N::both(maskOf<N>(x), maskOf<N>(y))), x & y) << x << " both " << y;
            EXPECT_EQ(N::bits(N::either(maskOf<N>(x), maskOf<N>(y))), x | y) << x << " either " << y;
            EXPECT_EQ(N::bits(N::butNot(maskOf<N>(x), maskOf<N>(y))), x & ~y) << x << " butNot " << y;
        }
    }
}

TEST(NeonLayer, WholeNumbersStoreAsInt32) {
    const double whole[] = {0.0, -0.0, 1.0, -1.0, 65536.0, -65537.0, 2147483647.0, -2147483648.0};
    for (double x : whole)
        for (double y : whole) {
            const double a[2] = {x, y};
            int32_t n[2] = {0, 0}, p[2] = {0, 0};
            N::storeInt32(n, N::load(a));
            P::storeInt32(p, P::load(a));
            EXPECT_EQ(n[0], p[0]) << show(x);
            EXPECT_EQ(n[1], p[1]) << show(y);
        }
}

}  // namespace
