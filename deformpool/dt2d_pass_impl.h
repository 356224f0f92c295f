// The lock-step pass of dt2d, written once over a vector layer V (simd/): W lines per vector,
// G vectors built in one loop so that their chains of dependent boundaries overlap.  Every
// line gets exactly what dt1d gives it: each score, boundary and key is dt1d's own
// expression (dt_terms.h) evaluated lane by lane, and each of dt1d's decisions is a lane
// mask.  Only the schedule differs.
//
// In the envelope case a pass goes through blocks of up to 64 lines.  The sources (and carry
// entries, where the lines carry) are copied into contiguous scratch, W values per position
// and vector, so that the strided walk through the caller's arrays happens in a plain copy
// loop rather than inside the dependent envelope chain: a block at a time where the lines
// lie side by side, a chunk at a time where they lie apart.  Lanes beyond the last line are
// padded with zeros.  Values are only moved, never changed.  Reading the envelopes writes
// the outputs straight to the caller's lines, each with its source's carry entry where the
// lines carry: one position of a vector's lanes at a time, and where the lines lie side by
// side one position of the whole chunk, which fills whole cache lines of the outputs.
//
// Envelope case.  Every line's stack is a linked list through its sources: each pushed
// source keeps, at its own slot, the source below it and its lower boundary, stored for all
// W lanes at once, so a push is plain stores; the first output position above a boundary
// is derived from it only when the envelopes are read.  The top two entries of every line
// are held in registers, and the third's source and value; its boundary is read back from
// its slot, lane by lane, only when some line pops twice.  So up to two pops are selects,
// and dt1d's pop loop runs only when some line pops three or more.  Slots of a lane that
// skips a source (at -inf, which dt1d leaves out) get values nobody reads.
//
// Reading.  dt1d walks each line's entries upwards and leaves entry e for the next one at
// the first output position whose single-precision value lies above the next entry's
// boundary; a position on a boundary stays below it and a NaN boundary is never passed.  So
// entry e takes over at the first position above the largest boundary of entries 1..e (NaN
// counting as +inf) and keeps it until a higher entry takes over.  Each entry that takes
// over marks its first position with its source position and value, and a running maximum
// along the outputs hands every position its entry (positions grow with the entries).
// Every output position is a single (lines are at most kMaxLine long), so the first one
// above a boundary z >= 0 is the next whole number.
//
// Linear case.  Every line takes one source, the first with the best linear key, and every
// output gets that source's score (and its carry entry, where the lines carry); no scratch
// is used.  Lines that run contiguously are scanned along, W positions at a time; others go
// W lines to a vector, straight from the caller's arrays.
//
// Included once per instruction set; everything has internal linkage, and nothing from the
// standard library is instantiated here, so no copy built for one set can stand in for
// another's.
#ifndef DEFORMPOOL_DT2D_PASS_IMPL_H
#define DEFORMPOOL_DT2D_PASS_IMPL_H

#include <cstddef>
#include <cstdint>

#include "dt2d_pass.h"
#include "dt_terms.h"

namespace dtpass {
namespace {

// Lines per block, and the budget of a block's packed sources and carry entries.  The
// budget is beyond L2: each block sweeps once across the strided rows of a pass, and on long
// lines fewer, wider blocks touch each page fewer times (at 2048^2, 48 lines a block rather
// than 8 took about an eighth off the call).
constexpr int32_t kMaxBlockLines = 64;
constexpr size_t kBlockBytes = size_t(2) << 20;

// Most bytes of sources and outputs that a chunk fetches ahead for the next one.  Longer
// lines stream well enough without, and fetched further ahead, the next chunk's lines would
// only push the current chunk's own out of the second-level cache.
constexpr size_t kAheadBytes = size_t(128) << 10;

// Positions per tile where a copy walks a vector's lines one after another (dt2d's columns).
constexpr int32_t kTile = 64;

#define DT_UNROLL _Pragma("GCC unroll 16")

// Where inlining must not be left to the compiler.
#if defined(__GNUC__)
#define DT_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define DT_ALWAYS_INLINE inline
#endif

inline int32_t minOf(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t maxOf(int32_t a, int32_t b) { return a > b ? a : b; }
inline size_t roundUp64(size_t bytes) { return (bytes + 63) / 64 * 64; }

// Memory fetched ahead into the caches, spread over a loop that has other work: a run of
// `width` bytes per step (whole cache lines from its start), each run `stride` bytes after
// the last, while the runs start within `bytes`.  Only a hint: it never changes what is read
// or written.
struct Ahead {
    const char *base = nullptr;
    size_t at = 0, bytes = 0, stride = 64, width = 64;
    Ahead() = default;
    Ahead(const void *from, size_t size, size_t step = 64, size_t run = 64)
        : base(static_cast<const char *>(from)), bytes(size), stride(step), width(run) {}
    template <int Write>
    void step() {
        if (at >= bytes) return;
        const char *run = base + at;
        for (size_t k = 0; k < width; k += 64) __builtin_prefetch(run + k, Write);
        __builtin_prefetch(run + width - 1, Write);  // the line of the run's end
        at += stride;
    }
    void read() { step<0>(); }
    void write() { step<1>(); }
};

// What a chunk of lines fetches ahead for the next one: its sources, while the envelopes
// are built, and its outputs, while they are read.
struct Lookahead {
    Ahead src, dst, ptr;
    bool on() const { return src.bytes + dst.bytes + ptr.bytes > 0; }
    // Asks for all of it at once.
    void all() {
        while (src.at < src.bytes) src.read();
        while (dst.at < dst.bytes) dst.write();
        while (ptr.at < ptr.bytes) ptr.write();
    }
};

template <class V, int G>
struct LockStep {
    using D = typename V::D;
    using M = typename V::M;
    using Terms = dtterms::Terms<V>;
    static constexpr int W = V::W;
    static constexpr int32_t kChunk = W * G;

    // Entries from one vector's packed lines to the next's: n*W and three cache lines of
    // doubles more.  Without them the vectors would lie a multiple of 4 KiB apart wherever
    // n*W is a multiple of 512, and the block copy's stores to all of a block's vectors at
    // one position (16 of them on four lanes) would fall into one set of the first-level
    // cache, which has fewer ways than that.
    static size_t vecStride(int32_t n) { return size_t(n) * W + 24; }

    // Where everything lives in the scratch of one pass.  Vector v of a block holds its
    // W lines' source q at src/carry[v*vecStride + q*W + lane]; vector g of a chunk its slots
    // at link/zq[g*vecStride + q*W + lane] and its marks of output position p at
    // markPos/markVal[g*(dstLen+1)*W + p*W + lane].
    struct Layout {
        int32_t blockLines;
        size_t marks;  // marks of each vector: dstLen + 1 rows of W (the last a dump row)
        size_t src, carry, link, zq, markPos, markVal, order, bytes;
        Layout(int32_t n, int32_t dstLen) {
            const size_t perLine = size_t(n) * 12;
            int32_t b = kChunk;
            while (b + kChunk <= kMaxBlockLines && size_t(b + kChunk) * perLine <= kBlockBytes)
                b += kChunk;
            blockLines = b;
            const size_t slots = size_t(G) * vecStride(n);
            marks = (size_t(dstLen) + 1) * W;
            size_t at = 0;
            auto take = [&at](size_t size) {
                const size_t here = at;
                at += roundUp64(size);
                return here;
            };
            src = take(size_t(b / W) * vecStride(n) * sizeof(double));
            carry = take(size_t(b / W) * vecStride(n) * sizeof(int32_t));
            link = take(slots * sizeof(int32_t));
            zq = take(slots * sizeof(double));
            markPos = take(size_t(G) * marks * sizeof(double));
            markVal = take(size_t(G) * marks * sizeof(double));
            order = take(size_t(n) * sizeof(int32_t));
            bytes = at;
        }
    };

    // The scratch of one pass, carved.
    struct Work {
        double *src, *zq, *markPos, *markVal;
        int32_t *carry, *link, *order;
        size_t marks;
        Work(const Layout &lay, void *scratch) : marks(lay.marks) {
            char *base = static_cast<char *>(scratch);
            src = reinterpret_cast<double *>(base + lay.src);
            carry = reinterpret_cast<int32_t *>(base + lay.carry);
            link = reinterpret_cast<int32_t *>(base + lay.link);
            zq = reinterpret_cast<double *>(base + lay.zq);
            markPos = reinterpret_cast<double *>(base + lay.markPos);
            markVal = reinterpret_cast<double *>(base + lay.markVal);
            order = reinterpret_cast<int32_t *>(base + lay.order);
        }
    };

    // One vector of lines in the packed layout, during a chunk.
    struct Vec {
        const double *src;          // n*W
        const int32_t *tags;        // n*W, the packed carry (null where the lines carry none)
        int32_t *link;              // n*W
        double *zq;                 // n*W
        // The caller's outputs of the vector's first line, its other lines `lane` apart, its
        // positions `step` apart, `lanes` of its lanes holding lines.
        double *dst;
        int32_t *ptr, *carried;
        int32_t lane, step, lanes, origin;
        // The vector's marks (Layout::marks of them), all zero between reads.
        double *markPos, *markVal;
    };

    // A stack entry of every lane: source position, value and lower boundary.
    struct Entry {
        D u, s, z;
    };
    static Entry pick(M m, const Entry &t, const Entry &f) {
        return Entry{V::select(m, t.u, f.u), V::select(m, t.s, f.s), V::select(m, t.z, f.z)};
    }

    // The registers of one vector's stacks: depth, the top two entries and the source
    // position and value of the third (those below the top are valid only where they
    // exist; elsewhere they hold some earlier entry of the line, so that their slots are
    // valid), and the lanes that pushed a NaN boundary.
    struct Stacks {
        D k;
        Entry top, sec;
        D thrU, thrS;
        M nan;
    };

    // In the lanes of m, the second entry becomes the third and the top the second.
    static void shiftDown(Stacks &st, M m) {
        st.thrU = V::select(m, st.sec.u, st.thrU);
        st.thrS = V::select(m, st.sec.s, st.thrS);
        st.sec = pick(m, st.top, st.sec);
    }

    // For the lanes of m, the entry below each lane's entry at source position u.  Scalar
    // loads, lane by lane: few lanes need them.
    static void loadBelow(M m, D u, const Vec &v, Entry &below) {
        alignas(64) double at[W];
        V::store(at, u);
        for (unsigned rest = V::bits(m); rest != 0; rest &= rest - 1) {
            const int l = __builtin_ctz(rest);
            const int32_t b = v.link[static_cast<int32_t>(at[l]) * W + l];
            below.u = V::withLane(below.u, l, static_cast<double>(b));
            below.s = V::withLane(below.s, l, v.src[b * W + l]);
            below.z = V::withLane(below.z, l, v.zq[b * W + l]);
        }
    }

    // For the lanes of m, the boundary of the entry at source position u of each lane, and
    // the position and value of the source below it, from their slots.  Scalar loads, lane
    // by lane: few lanes need them.
    static void loadThird(M m, const Vec &v, D u, D &z, D &belowU, D &belowS) {
        alignas(64) double at[W];
        V::store(at, u);
        for (unsigned rest = V::bits(m); rest != 0; rest &= rest - 1) {
            const int l = __builtin_ctz(rest);
            const int32_t e = static_cast<int32_t>(at[l]);
            const int32_t b = v.link[e * W + l];
            z = V::withLane(z, l, v.zq[e * W + l]);
            belowU = V::withLane(belowU, l, static_cast<double>(b));
            belowS = V::withLane(belowS, l, v.src[b * W + l]);
        }
    }

    // Source q past the top two pops of one vector, where some of its lines pop twice: s and
    // zt receive the boundary of q and that of the entry it lands on.
    static void popTwiceOrMore(Stacks &t, const Vec &v, D sq, M on, M a, M b, D s1, D s2,
                               D qd, D qq, const Terms &c, D &s, D &zt) {
        const D one = V::set1(1.0), two = V::set1(2.0), zero = V::set1(0.0);
        // The third entries, with their boundaries where b holds (elsewhere the second's).
        Entry thr{t.thrU, t.thrS, t.sec.z};
        D fthU = t.thrU, fthS = t.thrS;
        loadThird(b, v, thr.u, thr.z, fthU, fthS);
        const D s3 = dtterms::boundary<V>(qd, qq, sq, thr.u, thr.s, c);
        const M deep = V::both(V::both(b, V::gt(t.k, two)), V::ge(thr.z, s3));
        if (__builtin_expect(V::bits(deep) == 0, 1)) {
            // Lines pop once or twice: q lands on the second entry or the third.
            s = V::select(b, s3, V::select(a, s2, s1));
            t.k = V::select(a, t.k - one, t.k);
            t.k = V::select(b, t.k - one, t.k);
            const Entry land = pick(b, thr, pick(a, t.sec, t.top));
            const D underU = V::select(b, fthU, V::select(a, t.thrU, t.sec.u));
            const D underS = V::select(b, fthS, V::select(a, t.thrS, t.sec.s));
            zt = land.z;
            t.thrU = V::select(on, underU, t.thrU);
            t.thrS = V::select(on, underS, t.thrS);
            t.sec = pick(on, land, t.sec);
            return;
        }
        // Some line pops three entries or more: dt1d's loop, one pop per round.
        s = s1;
        for (;;) {
            const M pop = V::both(V::both(on, V::gt(t.k, zero)), V::ge(t.top.z, s));
            if (V::bits(pop) == 0) break;
            t.k = V::select(pop, t.k - one, t.k);
            t.top = pick(pop, t.sec, t.top);
            s = V::select(pop, dtterms::boundary<V>(qd, qq, sq, t.top.u, t.top.s, c), s);
            loadBelow(pop, t.top.u, v, t.sec);
        }
        // q lands on the top entry; the entries below it shift down by one.
        zt = t.top.z;
        shiftDown(t, on);
    }

    // Pushes source q (value sq) where `on`, onto the entry it landed on (boundary zt), or
    // lets it take entry 0's place where it beats entry 0 down to the lower sentinel (only
    // possible where the line is down to entry 0).  Writes q's slot in every lane.
    static void push(Stacks &st, const Vec &v, int32_t q, D qd, D sq, M on, D s, D zt) {
        const D zero = V::set1(0.0), one = V::set1(1.0);
        const D low = V::set1(dtterms::kLowSentinel);
        const M rep = V::ge(zt, s);
        st.k = V::select(on, V::select(rep, zero, st.k + one), st.k);
        const D z = V::select(rep, low, s);
        st.top = pick(on, Entry{qd, sq, z}, st.top);
        const D below = V::select(rep, qd, st.sec.u);
        V::storeInt32(v.link + q * W, below);
        V::store(v.zq + q * W, z);
        st.nan = V::either(st.nan, V::both(on, V::isNaN(z)));
    }

    // Builds the stacks of Gc vectors of lines over their n sources.  Always inlined into its
    // chunk, so that the stacks stay in registers: out of line, GCC reads them from memory
    // with aligned masked moves, which a Windows module must not make (its stack is only
    // 16-byte aligned there).
    template <int Gc, bool Fetch>
    DT_ALWAYS_INLINE static void build(const Vec *vs, int32_t n, const Terms &c, Stacks *st,
                                       Ahead next) {
        const D zero = V::set1(0.0), one = V::set1(1.0);
        const D low = V::set1(dtterms::kLowSentinel);
        const D negInf = V::set1(dtterms::kNegInf);
        DT_UNROLL
        for (int g = 0; g < Gc; ++g) {
            // Source 0 is every line's bottom entry, linked to itself.
            const D s0 = V::load(vs[g].src);
            V::storeInt32(vs[g].link, zero);
            V::store(vs[g].zq, low);
            const Entry bottom{zero, s0, low};
            st[g] = Stacks{zero, bottom, bottom, zero, s0, V::none()};
        }
        for (int32_t q = 1; q < n; ++q) {
            if (Fetch) {
                next.read();
                next.read();
            }
            const double qs = static_cast<double>(q);
            const D qd = V::set1(qs), qq = V::set1(qs * qs);
            D sq[Gc], s1[Gc], s2[Gc], s[Gc], zt[Gc];
            M on[Gc], a[Gc], b[Gc];
            // The boundaries against the top entry and the second; the third only in the
            // vectors where some line pops twice (each vector on its own, so that fewer
            // positions take that path).
            DT_UNROLL
            for (int g = 0; g < Gc; ++g) {
                const Stacks &t = st[g];
                sq[g] = V::load(vs[g].src + q * W);
                on[g] = V::neq(sq[g], negInf);
                s1[g] = dtterms::boundary<V>(qd, qq, sq[g], t.top.u, t.top.s, c);
                s2[g] = dtterms::boundary<V>(qd, qq, sq[g], t.sec.u, t.sec.s, c);
                a[g] = V::both(V::both(on[g], V::gt(t.k, zero)), V::ge(t.top.z, s1[g]));
                b[g] = V::both(V::both(a[g], V::gt(t.k, one)), V::ge(t.sec.z, s2[g]));
            }
            DT_UNROLL
            for (int g = 0; g < Gc; ++g) {
                Stacks &t = st[g];
                if (__builtin_expect(V::bits(b[g]) == 0, 1)) {
                    // No line pops more than once.  Lanes that popped keep their second
                    // and third entries; the others shift down by one (the old third stays
                    // linked).
                    s[g] = V::select(a[g], s2[g], s1[g]);
                    zt[g] = V::select(a[g], t.sec.z, t.top.z);
                    t.k = V::select(a[g], t.k - one, t.k);
                    shiftDown(t, V::butNot(on[g], a[g]));
                } else {
                    popTwiceOrMore(t, vs[g], sq[g], on[g], a[g], b[g], s1[g], s2[g], qd, qq, c,
                                   s[g], zt[g]);
                }
            }
            DT_UNROLL
            for (int g = 0; g < Gc; ++g) push(st[g], vs[g], q, qd, sq[g], on[g], s[g], zt[g]);
        }
    }

    // The first output position above boundary z, or dstLen where none is (z NaN or at
    // least dstLen).  Positions are singles below kMaxLine, so above z >= 0 it is the next
    // whole number, and below 0 it is 0.
    static int32_t firstAbove(double z, int32_t dstLen) {
        if (!(z < static_cast<double>(dstLen))) return dstLen;
        return z < 0.0 ? 0 : static_cast<int32_t>(z) + 1;
    }

    // Marks, for every entry of every lane, the first output position it serves.  Without
    // NaN boundaries, boundaries grow strictly up every stack (a source is pushed only above
    // its boundary with the entry below), so each entry's own first position counts: the
    // lines are walked down their links together, top entries first, and an entry whose
    // first position is that of the entry above it never takes over.  Past its bottom a
    // line stays there (the bottom links to itself).  Marks past the end go to a dump row.
    static void markByLinks(const Vec &v, const Stacks &st, int32_t dstLen) {
        alignas(64) double top[W], depth[W];
        V::store(top, st.top.u);
        V::store(depth, st.k);
        int32_t e[W], prev[W];
        int32_t steps = 0;
        for (int l = 0; l < W; ++l) {
            e[l] = static_cast<int32_t>(top[l]);
            prev[l] = dstLen;
            steps = maxOf(steps, static_cast<int32_t>(depth[l]) + 1);
        }
        for (int32_t t = 0; t < steps; ++t) {
            DT_UNROLL
            for (int l = 0; l < W; ++l) {
                const int32_t u = e[l];
                const int32_t f = firstAbove(v.zq[u * W + l], dstLen);
                const int32_t at = f < prev[l] ? f : dstLen;
                prev[l] = minOf(prev[l], f);
                v.markPos[at * W + l] = static_cast<double>(u);
                v.markVal[at * W + l] = v.src[u * W + l];
                e[l] = v.link[u * W + l];
            }
        }
    }

    // The same where some lane pushed a NaN boundary: each line bottom up, with the running
    // maximum of its boundaries.
    static void markBottomUp(const Vec &v, const Stacks &st, int32_t dstLen, const Work &w) {
        alignas(64) double top[W], depth[W];
        V::store(top, st.top.u);
        V::store(depth, st.k);
        for (int l = 0; l < W; ++l) {
            const int32_t d0 = static_cast<int32_t>(depth[l]);
            int32_t e = static_cast<int32_t>(top[l]);
            for (int32_t d = d0; d >= 0; --d) {
                w.order[d] = e;
                e = v.link[e * W + l];
            }
            double run = dtterms::kLowSentinel;
            for (int32_t d = 0; d <= d0; ++d) {
                const int32_t u = w.order[d];
                const double zu = v.zq[u * W + l];
                const double z = zu == zu ? zu : __builtin_inf();
                run = run > z ? run : z;
                const int32_t first = firstAbove(run, dstLen);
                v.markPos[first * W + l] = static_cast<double>(u);
                v.markVal[first * W + l] = v.src[u * W + l];
            }
        }
    }

    // Reads Gc vectors' envelopes into their outputs.  Where the lines lie side by side
    // (dt2d's rows), all of them go one position at a time, so that the chunk's outputs at
    // each position fill whole cache lines together; otherwise (dt2d's columns, which lie
    // apart) one vector at a time, keeping to as many output streams as it has lanes.
    template <int Gc, bool Fetch>
    static void read(const Vec *vs, const Stacks *st, int32_t dstLen, const Terms &c,
                     const Work &w, Ahead dst, Ahead ptr) {
        for (int g = 0; g < Gc; ++g) {
            if (__builtin_expect(V::bits(st[g].nan) == 0, 1))
                markByLinks(vs[g], st[g], dstLen);
            else
                markBottomUp(vs[g], st[g], dstLen, w);
        }
        if (vs[0].lane == 1) {
            readTogether<Gc, Fetch>(vs, dstLen, c, dst, ptr);
        } else {
            for (int g = 0; g < Gc; ++g) readTogether<1, Fetch>(vs + g, dstLen, c, dst, ptr);
        }
    }

    // Reads the marked envelopes of Gc vectors, position by position.  The marks are all
    // zero on entry and left so (each row is cleared as it is read).
    template <int Gc, bool Fetch>
    static void readTogether(const Vec *vs, int32_t dstLen, const Terms &c, Ahead &dst,
                             Ahead &ptr) {
        const D zero = V::set1(0.0), origin = V::set1(static_cast<double>(vs[0].origin));
        D j[Gc], cur[Gc];
        bool whole[Gc];
        for (int g = 0; g < Gc; ++g) {
            j[g] = zero;  // every line starts at source 0, whose mark is 0 like no mark
            cur[g] = V::load(vs[g].src);
            whole[g] = vs[g].lane == 1 && vs[g].lanes == W;
        }
        for (int32_t p = 0; p < dstLen; ++p) {
            if (Fetch) {
                dst.write();
                ptr.write();
            }
            const D pd = V::set1(static_cast<double>(p));
            DT_UNROLL
            for (int g = 0; g < Gc; ++g) {
                const Vec &v = vs[g];
                const D m = V::load(v.markPos + p * W);
                const M next = V::gt(m, j[g]);
                j[g] = V::select(next, m, j[g]);
                cur[g] = V::select(next, V::load(v.markVal + p * W), cur[g]);
                V::store(v.markPos + p * W, zero);
                const D x = dtterms::score<V>(pd, j[g], cur[g], c);
                const size_t at = size_t(p) * v.step;
                if (whole[g]) {
                    V::store(v.dst + at, x);
                    V::storeInt32(v.ptr + at, j[g] + origin);
                } else {
                    storeLanes(v.dst + at, v.ptr + at, v.lane, v.lanes, x, j[g] + origin);
                }
                if (v.tags) {
                    alignas(64) int32_t from[W];
                    V::storeInt32(from, j[g]);
                    for (int l = 0; l < v.lanes; ++l)
                        v.carried[at + size_t(l) * v.lane] = v.tags[from[l] * W + l] + v.origin;
                }
            }
        }
        for (int g = 0; g < Gc; ++g) V::store(vs[g].markPos + dstLen * W, zero);
    }

    // Gc vectors of the block of lines [i, i+count), from vector `first`, in the envelope
    // case, their packed sources (and carry entries) from src (and tags); their outputs go
    // straight to the caller's lines, and meanwhile the next chunk's lines are fetched.
    template <int Gc, bool Fetch>
    static void envelopeChunk(const Lines &L, int32_t i, int32_t count, int32_t first,
                              const double *src, const int32_t *tags, const Terms &c,
                              const Work &w, const Lookahead &next) {
        const int32_t n = L.n;
        Vec vs[Gc];
        for (int g = 0; g < Gc; ++g) {
            const size_t slot = size_t(g) * vecStride(n);
            const int32_t vec = first + g;
            const size_t out = size_t(i + vec * W) * L.dstLane;
            vs[g] = Vec{src + slot, L.carry ? tags + slot : nullptr, w.link + slot,
                        w.zq + slot, L.dst + out, L.ptr + out, L.carry ? L.carried + out : nullptr,
                        L.dstLane, L.dstStep, minOf(W, count - vec * W), L.origin,
                        w.markPos + g * w.marks, w.markVal + g * w.marks};
        }
        Stacks st[Gc];
        build<Gc, Fetch>(vs, n, c, st, next.src);
        read<Gc, Fetch>(vs, st, L.dstLen, c, w, next.dst, next.ptr);
    }

    using ScalarTerms = dtterms::Terms<dtterms::Scalar>;

    // Positions 0 .. W-1, one per lane.
    static D lanePositions() {
        alignas(64) double at[W];
        for (int l = 0; l < W; ++l) at[l] = static_cast<double>(l);
        return V::load(at);
    }

    // p[l*lane] of lanes 0 .. lanes-1, zero beyond; and the way back.
    static D loadLanes(const double *p, int32_t lane, int lanes) {
        if (lane == 1 && lanes == W) return V::load(p);
        alignas(64) double at[W];
        for (int l = 0; l < W; ++l) at[l] = l < lanes ? p[size_t(l) * lane] : 0.0;
        return V::load(at);
    }
    static void storeLanes(double *p, int32_t *ptr, int32_t lane, int lanes, D x, D u) {
        if (lane == 1 && lanes == W) {
            V::store(p, x);
            V::storeInt32(ptr, u);
            return;
        }
        alignas(64) double at[W];
        alignas(64) int32_t atPtr[W];
        V::store(at, x);
        V::storeInt32(atPtr, u);
        for (int l = 0; l < lanes; ++l) {
            p[size_t(l) * lane] = at[l];
            ptr[size_t(l) * lane] = atPtr[l];
        }
    }
    static void storeLanes(int32_t *p, int32_t lane, int lanes, D u) {
        if (lane == 1 && lanes == W) {
            V::storeInt32(p, u);
            return;
        }
        alignas(64) int32_t at[W];
        V::storeInt32(at, u);
        for (int l = 0; l < lanes; ++l) p[size_t(l) * lane] = at[l];
    }

    // Linear case, lines whose sources and outputs are contiguous (dt2d's columns): each
    // line is scanned W positions at a time, every lane keeping the first of its positions
    // with the best key (strictly greater wins); the lanes then agree on the line's first
    // best, the positions past the last whole vector follow in order, and every output
    // gets that source's score, W positions at a time.
    static void linearAlong(const Lines &L, const Terms &c, const ScalarTerms &sc) {
        const D first = lanePositions();
        const D width = V::set1(static_cast<double>(W));
        alignas(64) double key[W], pos[W];
        for (int32_t i = 0; i < L.count; ++i) {
            const double *src = L.src + size_t(i) * L.srcLane;
            D at = first, best = V::set1(-1.0), bestKey = V::set1(dtterms::kLinearFloor);
            int32_t q = 0;
            for (; q + W <= L.n; q += W) {
                const D t = dtterms::linearKey<V>(at, V::load(src + q), c);
                const M better = V::gt(t, bestKey);
                best = V::select(better, at, best);
                bestKey = V::select(better, t, bestKey);
                at = at + width;
            }
            V::store(key, bestKey);
            V::store(pos, best);
            double k = dtterms::kLinearFloor;
            int32_t u = -1;
            for (int l = 0; l < W; ++l) {
                const int32_t v = static_cast<int32_t>(pos[l]);
                if (v >= 0 && (key[l] > k || (key[l] == k && v < u))) {
                    k = key[l];
                    u = v;
                }
            }
            for (; q < L.n; ++q) {
                const double t = dtterms::linearKey<dtterms::Scalar>(static_cast<double>(q), src[q], sc);
                if (t > k) {
                    k = t;
                    u = q;
                }
            }
            if (u < 0) u = dtterms::linearFallback(src, 1, L.n, sc);
            const double su = src[u];
            const size_t out = size_t(i) * L.dstLane;
            double *dst = L.dst + out;
            int32_t *ptr = L.ptr + out;
            const D uv = V::set1(static_cast<double>(u)), sv = V::set1(su);
            const D named = V::set1(static_cast<double>(u + L.origin));
            int32_t p = 0;
            at = first;
            for (; p + W <= L.dstLen; p += W) {
                V::store(dst + p, dtterms::score<V>(at, uv, sv, c));
                V::storeInt32(ptr + p, named);
                at = at + width;
            }
            for (; p < L.dstLen; ++p) {
                dst[p] = dtterms::score<dtterms::Scalar>(static_cast<double>(p), u, su, sc);
                ptr[p] = u + L.origin;
            }
            if (L.carry) {
                const int32_t tag = L.carry[size_t(i) * L.srcLane + size_t(u)] + L.origin;
                for (p = 0; p < L.dstLen; ++p) L.carried[out + size_t(p)] = tag;
            }
        }
    }

    // Linear case, any other lines (dt2d's rows): blocks of lines advance through their
    // sources together, one line per lane, straight from the caller's arrays, so that a
    // block reads whole runs of its rows' sources at each position; every lane keeps its
    // line's best key, and then every output position gets the score of its line's one
    // source.
    static void linearAcross(const Lines &L, const Terms &c, const ScalarTerms &sc) {
        constexpr int kVecs = kMaxBlockLines / W;
        D best[kVecs], bestKey[kVecs], bestVal[kVecs], bestTag[kVecs];
        for (int32_t i = 0; i < L.count; i += kMaxBlockLines) {
            const int32_t count = minOf(kMaxBlockLines, L.count - i);
            const int32_t vecs = (count + W - 1) / W;
            for (int32_t v = 0; v < vecs; ++v) {
                best[v] = V::set1(-1.0);
                bestKey[v] = V::set1(dtterms::kLinearFloor);
                bestVal[v] = V::set1(0.0);
            }
            for (int32_t q = 0; q < L.n; ++q) {
                const D qd = V::set1(static_cast<double>(q));
                const double *at = L.src + size_t(i) * L.srcLane + size_t(q) * L.srcStep;
                for (int32_t v = 0; v < vecs; ++v) {
                    const D sq = loadLanes(at + size_t(v) * W * L.srcLane, L.srcLane,
                                           minOf(W, count - v * W));
                    const D t = dtterms::linearKey<V>(qd, sq, c);
                    const M better = V::gt(t, bestKey[v]);
                    best[v] = V::select(better, qd, best[v]);
                    bestKey[v] = V::select(better, t, bestKey[v]);
                    bestVal[v] = V::select(better, sq, bestVal[v]);
                }
            }
            for (int32_t v = 0; v < vecs; ++v) {
                const int lanes = minOf(W, count - v * W);
                for (unsigned rest = V::bits(V::lt(best[v], V::set1(0.0))); rest != 0; rest &= rest - 1) {
                    const int l = __builtin_ctz(rest);
                    if (l >= lanes) break;
                    const double *src = L.src + size_t(i + v * W + l) * L.srcLane;
                    const int u = dtterms::linearFallback(src, L.srcStep, L.n, sc);
                    best[v] = V::withLane(best[v], l, static_cast<double>(u));
                    bestVal[v] = V::withLane(bestVal[v], l, src[size_t(u) * L.srcStep]);
                }
                if (L.carry) {
                    alignas(64) double pos[W], tag[W];
                    V::store(pos, best[v]);
                    for (int l = 0; l < W; ++l)
                        tag[l] = l < lanes ? L.carry[size_t(i + v * W + l) * L.srcLane +
                                                     size_t(pos[l]) * L.srcStep] +
                                                 L.origin
                                           : 0.0;
                    bestTag[v] = V::load(tag);
                }
            }
            const D origin = V::set1(static_cast<double>(L.origin));
            for (int32_t p = 0; p < L.dstLen; ++p) {
                const D pd = V::set1(static_cast<double>(p));
                const size_t at = size_t(i) * L.dstLane + size_t(p) * L.dstStep;
                for (int32_t v = 0; v < vecs; ++v) {
                    const size_t off = at + size_t(v) * W * L.dstLane;
                    const int lanes = minOf(W, count - v * W);
                    storeLanes(L.dst + off, L.ptr + off, L.dstLane, lanes,
                               dtterms::score<V>(pd, best[v], bestVal[v], c), best[v] + origin);
                    if (L.carry) storeLanes(L.carried + off, L.dstLane, lanes, bestTag[v]);
                }
            }
        }
    }

    // Lines [i, i+count) of a pass into the packed sources (and their carry entries into
    // the packed carry, where the lines carry), padded with zeros to whole vectors.  Where
    // the lines lie side by side (srcLane 1) each source position of the block is one
    // contiguous run, copied whole; otherwise each line is walked along.
    static void copyIn(const Lines &L, int32_t i, int32_t count, double *to, int32_t *tags) {
        const size_t stride = vecStride(L.n);
        if (L.srcLane == 1) {
            const int32_t full = count / W;
            const int32_t rest = count - full * W;
            for (int32_t q = 0; q < L.n; ++q) {
                const size_t from = i + size_t(q) * L.srcStep;
                double *at = to + size_t(q) * W;
                for (int32_t v = 0; v < full; ++v)
                    for (int l = 0; l < W; ++l) at[v * stride + l] = L.src[from + v * W + l];
                if (rest)
                    for (int l = 0; l < W; ++l)
                        at[full * stride + l] = l < rest ? L.src[from + full * W + l] : 0.0;
                if (!L.carry) continue;
                int32_t *tag = tags + size_t(q) * W;
                for (int32_t v = 0; v < full; ++v)
                    for (int l = 0; l < W; ++l) tag[v * stride + l] = L.carry[from + v * W + l];
                for (int l = 0; l < rest; ++l)
                    tag[full * stride + l] = L.carry[from + full * W + l];
            }
            return;
        }
        // A vector's W lines are walked a tile of positions at a time, so that the tile's
        // packed rows stay in the first-level cache while each line fills its lane.
        const int32_t vecs = (count + W - 1) / W;
        for (int32_t v = 0; v < vecs; ++v) {
            double *pv = to + v * stride;
            int32_t *tv = tags + v * stride;
            const int32_t full = minOf(W, count - v * W);
            const size_t from = size_t(i + v * W) * L.srcLane;
            for (int32_t q0 = 0; q0 < L.n; q0 += kTile) {
                const int32_t q1 = minOf(L.n, q0 + kTile);
                for (int l = 0; l < W; ++l) {
                    if (l < full) {
                        const double *line = L.src + from + size_t(l) * L.srcLane;
                        for (int32_t q = q0; q < q1; ++q) pv[q * W + l] = line[size_t(q) * L.srcStep];
                    } else {
                        for (int32_t q = q0; q < q1; ++q) pv[q * W + l] = 0.0;
                    }
                }
                if (!L.carry) continue;
                for (int l = 0; l < full; ++l) {
                    const int32_t *line = L.carry + from + size_t(l) * L.srcLane;
                    for (int32_t q = q0; q < q1; ++q) tv[q * W + l] = line[size_t(q) * L.srcStep];
                }
            }
        }
    }

    static_assert(kTaskAlign % kChunk == 0 && kMaxBlockLines % kTaskAlign == 0,
                  "runs of kTaskAlign lines fill whole chunks");

    static int32_t blockLines(int32_t n, int32_t dstLen) { return Layout(n, dstLen).blockLines; }

    static size_t scratchBytes(int32_t n, int32_t dstLen) {
        if (n < 1 || dstLen < 1 || n > kMaxLine || dstLen > kMaxLine) return 0;
        return Layout(n, dstLen).bytes;
    }

    // What the chunk before line `first` fetches for the chunk from it, where its sources and
    // outputs are small enough to stay in the caches meanwhile: where the lines lie side by
    // side (dt2d's rows, whose sources the block's copy has read), its outputs at each
    // position; where they are contiguous runs one after another (dt2d's columns), its
    // sources and outputs, each one run of memory.  Nothing elsewhere, or past the last line.
    static Lookahead lookahead(const Lines &L, int32_t first) {
        Lookahead next;
        const int32_t count = minOf(kChunk, L.count - first);
        if (count <= 0 || size_t(count) * (size_t(L.n) * sizeof(double) +
                                           size_t(L.dstLen) * (sizeof(double) + sizeof(int32_t))) >
                              kAheadBytes)
            return next;
        if (L.srcLane == 1 && L.dstLane == 1) {
            // Side by side (dt2d's rows): the next chunk's outputs at each position.
            const size_t at = size_t(first), step = size_t(L.dstStep);
            const size_t span = step * size_t(L.dstLen - 1) + size_t(count);
            next.dst = Ahead(L.dst + at, span * sizeof(double), step * sizeof(double),
                             size_t(count) * sizeof(double));
            next.ptr = Ahead(L.ptr + at, span * sizeof(int32_t), step * sizeof(int32_t),
                             size_t(count) * sizeof(int32_t));
            return next;
        }
        if (L.srcStep != 1 || L.srcLane != L.n || L.dstStep != 1 || L.dstLane != L.dstLen)
            return next;
        const size_t at = size_t(first) * L.n, to = size_t(first) * L.dstLen;
        next.src = Ahead(L.src + at, size_t(count) * L.n * sizeof(double));
        next.dst = Ahead(L.dst + to, size_t(count) * L.dstLen * sizeof(double));
        next.ptr = Ahead(L.ptr + to, size_t(count) * L.dstLen * sizeof(int32_t));
        return next;
    }

    static void run(const Lines &L, const dtterms::LineCoeffs &lc, bool linear, void *scratch) {
        const Terms c(lc);
        if (linear) {
            const ScalarTerms sc(lc);
            if (L.srcStep == 1 && L.dstStep == 1)
                linearAlong(L, c, sc);
            else
                linearAcross(L, c, sc);
            return;
        }
        // The first chunk's lines are asked for while the marks are cleared.
        Lookahead first = lookahead(L, 0);
        if (first.on()) first.all();
        const Layout lay(L.n, L.dstLen);
        const Work w(lay, scratch);
        for (size_t k = 0; k < size_t(G) * w.marks; ++k) w.markPos[k] = w.markVal[k] = 0.0;
        // Lines that lie side by side (dt2d's rows) are copied in a block at a time, which
        // sweeps once across the pages of their strided positions; lines that lie apart, each
        // contiguous (dt2d's columns), a chunk at a time just before it is built, so that its
        // sources are still in the nearest caches.
        const bool sideBySide = L.srcLane == 1;
        const size_t stride = vecStride(L.n);
        for (int32_t i = 0; i < L.count; i += lay.blockLines) {
            const int32_t count = minOf(lay.blockLines, L.count - i);
            const int32_t vecs = (count + W - 1) / W;
            if (sideBySide) copyIn(L, i, count, w.src, w.carry);
            int32_t v = 0;
            for (; v + G <= vecs; v += G) {
                const size_t at = sideBySide ? size_t(v) * stride : 0;
                if (!sideBySide) copyIn(L, i + v * W, minOf(kChunk, count - v * W), w.src, w.carry);
                const Lookahead next = lookahead(L, i + v * W + kChunk);
                if (next.on())
                    envelopeChunk<G, true>(L, i, count, v, w.src + at, w.carry + at, c, w, next);
                else
                    envelopeChunk<G, false>(L, i, count, v, w.src + at, w.carry + at, c, w, next);
            }
            for (; v < vecs; ++v) {
                const size_t at = sideBySide ? size_t(v) * stride : 0;
                if (!sideBySide) copyIn(L, i + v * W, minOf(W, count - v * W), w.src, w.carry);
                envelopeChunk<1, false>(L, i, count, v, w.src + at, w.carry + at, c, w,
                                        Lookahead());
            }
        }
    }
};

#undef DT_UNROLL
#undef DT_ALWAYS_INLINE

}  // namespace
}  // namespace dtpass

// Defines build's entry points (dt2d_pass.h) as the pass over layer V, G vectors per chunk.
#define DT_DEFINE_PASS_BUILD(build, V, G)                                                 \
    size_t dtpass::scratch_##build(int32_t n, int32_t dstLen) {                           \
        return dtpass::LockStep<V, G>::scratchBytes(n, dstLen);                           \
    }                                                                                     \
    int32_t dtpass::lines_##build(int32_t n, int32_t dstLen) {                            \
        return dtpass::LockStep<V, G>::blockLines(n, dstLen);                             \
    }                                                                                     \
    void dtpass::run_##build(const Lines &lines, const dtterms::LineCoeffs &c, bool linear, \
                             void *scratch) {                                             \
        dtpass::LockStep<V, G>::run(lines, c, linear, scratch);                           \
    }

#endif
