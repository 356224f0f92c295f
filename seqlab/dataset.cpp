// The data-set calls of dataset.h.  A call runs in phases; the threads of each take its tasks
// from a shared counter, and none depends on which thread ran which task.
//
//  A. The node block copied row by row (row r's S weights side by side), in tiles of rows,
//     where the values present are enough to repay it on the call's threads (layoutOf): a node
//     then reads its weights from one place instead of S columns megabytes apart.  With
//     the gradient, the copy is made in the gradient's own storage, which phase C overwrites.
//  B. The sequences, in fixed chunks of consecutive ones: node scores (each element 0, then
//     its weights in feature order, then its biases: stateScores' order), log Z and, for the
//     gradient, the marginals, kept for every node (row-major), every sequence's xi and its
//     first and last rows of mu.  Each chunk then sorts its present values into a part of a
//     list of its own, by block of node-block rows and, within a block, in (sequence, node,
//     feature) order: a stable counting sort of the chunk alone.
//  C. (gradient) Each row block is one task, or a few for a block that most nodes reach, each
//     for some of the states: its rows' expected and label counts are added in a small table
//     from that block's entries, chunk after chunk, then written out as E - X.  One task sums
//     the start and end rows of mu over the sequences in order and counts their labels;
//     slices of the transitions' elements are tasks too, each summing xi over the sequences in
//     order.
// Then, on the calling thread: ll in sequence order, and the transitions' E - X.
//
// So every sum of X and ll takes its terms in (sequence, node, feature) order whatever the
// threads, and a thread only writes what its task owns.
#include "dataset.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/hugepages.h"
#include "platform/mem_available.h"
#include "platform/threads.h"
#include "seqlab.h"

namespace seqlab_data {
namespace {

enum class Work { likelihood, gradient, decode };

// The largest workspace that all threads of a call take for their own, together.
constexpr uint64_t kTeamWorkspaceBytes = uint64_t(256) << 20;
// Below this much work (about node-state-feature steps) a call runs on the caller's thread.
constexpr double kMinTeamWork = double(1 << 18);
// Chunks of sequences: about this many per call, and at least this many nodes each.
constexpr int64_t kChunksPerCall = 256;
constexpr int64_t kMinChunkNodes = 64;
// Rows of the node block per tile of the copy; per row block at most 2^kBlockRowsShift rows,
// and fewer where their expected and label counts would pass kBlockTableBytes, but more where
// there would be more than kMaxRowBlocks blocks.
constexpr int64_t kTileRows = 512;
constexpr int kBlockRowsShift = 8;
constexpr uint64_t kBlockTableBytes = uint64_t(128) << 10;
constexpr int64_t kMaxRowBlocks = 4096;
// A row block with more than a kPartsPerCall-th of the entries (the rows of values that most
// nodes have) is shared among tasks by its states, at least kMinPartStates a task, so that one
// block does not hold up the rest.
constexpr int64_t kPartsPerCall = 64;
constexpr int64_t kMinPartEntries = 16384;
constexpr int64_t kMinPartStates = 8;
// Entries ahead whose marginals phase C asks for.
constexpr int kPrefetch = 16;
// Transition elements per task of phase C.
constexpr int64_t kTransSlice = 64;

using memavail::addSat;
using memavail::mulSat;
uint64_t round64(uint64_t a) { return a > UINT64_MAX - 63 ? UINT64_MAX : (a + 63) / 64 * 64; }

// A task of phase C: states s0 .. s1 - 1 of a row block.
struct Part {
    int64_t block;
    int32_t s0, s1;
};

// One present value of a chunk, for phase C: its node counted from the chunk's first, and its
// row counted from its block's first.
struct Entry {
    uint32_t node;
    uint32_t row;
};

// The call's sizes and the places of its workspace, from the data set and the threads.
struct Layout {
    Work work;
    bool rowMajor;         // phase A copies the node block
    int64_t chunks;        // phase B's tasks
    int64_t tiles;         // phase A's
    int64_t stride;        // doubles from one row of the marginals to the next
    int64_t weightStride;  // and of the copied block
    bool weightsInGrad;    // the copy lies in the gradient's storage, which phase C writes
    int shift;             // rows per block: 1 << shift
    int64_t blocks;
    int64_t transSlices;
    int64_t parts;  // most tasks of row blocks
    int64_t extra;  // phase C's other tasks: the transitions' slices, then the ends
    int64_t partEntries;
    uint64_t perWorker;  // bytes
    // Byte offsets into the block; total its size without the workers' parts.
    uint64_t weights, chunkFirst, chunkBase, diff, mu, labels, xi, ends, pos, blockEntries, part,
        listStart, entries, trans, total;
};

// Chunks of sequences: each chunk the sequences whose first node falls in its window of
// `target` nodes (the last also those that start at the end), so that the count of chunks
// follows from the count of nodes alone and a chunk holds fewer than target + 2^31 nodes (an
// Entry's node).  Some chunks may be empty.
int64_t chunkNodes(const DataSet &set) {
    const int64_t share = (set.nodes + kChunksPerCall - 1) / kChunksPerCall;
    return std::min<int64_t>(std::max<int64_t>(kMinChunkNodes, share), int64_t(1) << 30);
}

int64_t chunkCount(const DataSet &set) {
    const int64_t target = chunkNodes(set);
    return set.nodes > 0 ? (set.nodes + target - 1) / target : 1;
}

// The first sequence of every chunk and, after the last, K.
void chunkBounds(const DataSet &set, int64_t count, int32_t *first) {
    const int64_t target = chunkNodes(set);
    int64_t c = 0, start = 0;
    first[0] = 0;
    for (int32_t k = 0; k < set.K; ++k) {
        const int64_t chunk = std::min(start / target, count - 1);
        while (c < chunk) first[++c] = k;
        start += set.seq[k].N;
    }
    while (c < count) first[++c] = set.K;
}

Layout layoutOf(const DataSet &set, Work work, int threads) {
    Layout L{};
    L.work = work;
    const uint64_t S = static_cast<uint64_t>(set.S), P = static_cast<uint64_t>(set.P);
    const uint64_t K = static_cast<uint64_t>(set.K), nodes = static_cast<uint64_t>(set.nodes);
    const bool gradient = work == Work::gradient;
    // The copy reads and writes the P S weights, at about the memory's pace, which three or
    // four threads reach; reading a present value's S weights from the columns costs about
    // half as much again per weight, on every thread.  So the copy pays where the present
    // values number about 2.1 P on up to 3.5 threads, and 0.6 P more for each thread beyond.
    const uint64_t t = static_cast<uint64_t>(std::max(threads, 1));
    L.rowMajor = S > 1 && mulSat(static_cast<uint64_t>(set.present), 20) >=
                              mulSat(P, std::max<uint64_t>(42, 12 * t));
    // Rows of whole cache lines where that costs at most a quarter more.
    const uint64_t lines = (S + 7) / 8 * 8;
    L.stride = static_cast<int64_t>(lines * 4 <= S * 5 ? lines : S);
    const uint64_t W = static_cast<uint64_t>(L.stride);
    // With the gradient, the copy is made in its storage, which nothing reads before phase C
    // writes it: 8 P S bytes less to take fresh, rows of S.
    L.weightsInGrad = gradient && L.rowMajor;
    L.weightStride = L.weightsInGrad ? static_cast<int64_t>(S) : L.stride;
    L.tiles = L.rowMajor ? static_cast<int64_t>((P + kTileRows - 1) / kTileRows) : 0;
    L.chunks = chunkCount(set);
    L.shift = 0;
    // No state, no node-block gradient: every sequence is empty.
    if (gradient && S > 0) {
        const uint64_t rowBytes = 2 * W * sizeof(double);
        while (L.shift < kBlockRowsShift && (uint64_t(2) << L.shift) * rowBytes <= kBlockTableBytes)
            ++L.shift;
        while ((P >> L.shift) >= static_cast<uint64_t>(kMaxRowBlocks)) ++L.shift;
        L.blocks = static_cast<int64_t>((P + (uint64_t(1) << L.shift) - 1) >> L.shift);
        L.transSlices = static_cast<int64_t>((S * S + kTransSlice - 1) / kTransSlice);
        L.partEntries = std::max(kMinPartEntries, set.present / kPartsPerCall);
        // Each block's parts: at most one more than its share of entries gives.
        L.parts = L.blocks + set.present / L.partEntries + 1;
    }
    if (gradient) L.extra = L.transSlices + 1;
    const uint64_t C = static_cast<uint64_t>(L.chunks), B = static_cast<uint64_t>(L.blocks);

    uint64_t at = 0;
    const auto place = [&at](uint64_t bytes) {
        const uint64_t here = at;
        at = round64(addSat(at, bytes));
        return here;
    };
    L.weights = place(L.rowMajor && !L.weightsInGrad ? mulSat(mulSat(P, W), sizeof(double)) : 0);
    L.chunkFirst = place((C + 1) * sizeof(int32_t));
    L.chunkBase = place((C + 1) * sizeof(int64_t));
    L.diff = place(work == Work::decode ? 0 : K * sizeof(double));
    if (gradient) {
        L.mu = place(mulSat(mulSat(nodes, W), sizeof(double)));
        L.labels = place(mulSat(nodes, sizeof(int32_t)));
        L.xi = place(mulSat(mulSat(K, S * S), sizeof(double)));
        L.ends = place(mulSat(mulSat(K, 2 * S), sizeof(double)));
        // Each chunk's B + 1 places: where its entries of each block end, after the sort.
        L.pos = place(mulSat(mulSat(C, B + 1), sizeof(int64_t)));
        L.blockEntries = place(B * sizeof(int64_t));
        L.part = place(mulSat(static_cast<uint64_t>(L.parts), sizeof(Part)));
        // Each chunk takes its part of the list as it finishes, in whatever order the chunks
        // finish; which part lies where changes no sum.
        L.listStart = place(C * sizeof(int64_t));
        L.entries = place(mulSat(static_cast<uint64_t>(set.present), sizeof(Entry)));
        L.trans = place((S * S + 2 * S) * sizeof(double));
    }
    L.total = at;

    // A worker's own: phase B's node scores, sums, forward-backward workspace, marginals (or
    // back pointers and deltas); phase C's table.
    const uint64_t N = static_cast<uint64_t>(set.maxN);
    const uint64_t NS = mulSat(N, S);
    uint64_t seqBytes = addSat(mulSat(NS, sizeof(double)), S * sizeof(double));
    if (work == Work::decode) {
        seqBytes = addSat(seqBytes, addSat(mulSat(NS, sizeof(int32_t)), 2 * S * sizeof(double)));
    } else {
        seqBytes = addSat(seqBytes, mulSat(forwardBackwardWork(set.maxN, set.S), sizeof(double)));
        if (gradient) seqBytes = addSat(seqBytes, mulSat(NS, sizeof(double)));
    }
    uint64_t perWorker = seqBytes + 3 * 64;
    if (gradient) {
        perWorker =
            std::max(perWorker, ((uint64_t(2) << L.shift) * W + kTransSlice) * sizeof(double));
    }
    L.perWorker = round64(perWorker);
    return L;
}

// The count of tasks of the busiest phase.
int64_t mostTasks(const Layout &L) {
    return std::max({L.tiles, L.chunks, L.parts + L.extra, int64_t(1)});
}

int teamFor(const DataSet &set, const Layout &L, int asked) {
    if (asked <= 1) return 1;
    const double S = set.S;
    double work = static_cast<double>(set.nodes) * S * (set.F + S + 1);
    if (L.rowMajor) work += static_cast<double>(set.P) * S;
    if (L.work == Work::gradient) work += static_cast<double>(set.P) * S;
    if (work < kMinTeamWork) return 1;
    int64_t team = std::min<int64_t>(asked, mostTasks(L));
    const uint64_t fit = kTeamWorkspaceBytes / std::max<uint64_t>(L.perWorker, 1);
    team = std::min<int64_t>(team, std::max<uint64_t>(fit, 1));
    return static_cast<int>(std::max<int64_t>(team, 1));
}

Work workOf(bool gradient) { return gradient ? Work::gradient : Work::likelihood; }

// ---------------------------------------------------------------------------------------
// Running a phase: tasks 0 .. count - 1 on up to `threads` threads.

struct Phase {
    int64_t count;
    void (*run)(void *ctx, int64_t task, int worker);
    void *ctx;
    bool (*interrupted)();
    std::atomic<int64_t> next{0};
    std::atomic<bool> stop{false};
};

void phaseBody(void *p, int worker) {
    Phase &ph = *static_cast<Phase *>(p);
    for (;;) {
        if (ph.stop.load(std::memory_order_relaxed)) return;
        if (worker == 0 && ph.interrupted && ph.interrupted()) {
            ph.stop.store(true, std::memory_order_relaxed);
            return;
        }
        const int64_t t = ph.next.fetch_add(1, std::memory_order_relaxed);
        if (t >= ph.count) return;
        ph.run(ph.ctx, t, worker);
    }
}

// False where the call was interrupted.
template <typename Ctx, void (*Run)(Ctx &, int64_t, int)>
bool runPhase(Ctx &ctx, int64_t count, int threads, bool (*interrupted)()) {
    Phase ph;
    ph.count = count;
    ph.run = [](void *c, int64_t t, int w) { Run(*static_cast<Ctx *>(c), t, w); };
    ph.ctx = &ctx;
    ph.interrupted = interrupted;
    const int team = static_cast<int>(std::min<int64_t>(threads, count));
    if (team <= 1)
        phaseBody(&ph, 0);
    else
        team::runTeam(team, phaseBody, &ph);
    return !ph.stop.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// The work of one call.

struct Call {
    const DataSet &set;
    const Layout &L;
    const double *theta = nullptr;
    const double *weights = nullptr;  // the node block: row-major copy, or theta itself
    const double *T = nullptr;
    char *base = nullptr;     // the workspace
    char *workers = nullptr;  // the workers' parts
    int32_t *chunkFirst = nullptr;
    int64_t *chunkBase = nullptr;
    double *diff = nullptr;
    double *mu = nullptr;
    int32_t *labels = nullptr;
    double *xi = nullptr;
    double *ends = nullptr;  // each sequence's first and last rows of mu
    int64_t *pos = nullptr;
    int64_t *blockEntries = nullptr;
    Part *part = nullptr;
    int64_t parts = 0;
    Entry *entries = nullptr;
    int64_t *listStart = nullptr;      // each chunk's part of entries
    std::atomic<int64_t> listUsed{0};  // the entries the chunks have taken
    double *trans = nullptr;
    double *grad = nullptr;
    int32_t *const *decoded = nullptr;

    template <typename T>
    T *at(uint64_t offset) const {
        return reinterpret_cast<T *>(base + offset);
    }
    char *worker(int w) const { return workers + static_cast<uint64_t>(w) * L.perWorker; }
};

void copyTile(Call &c, int64_t tile, int) {
    const int64_t P = c.set.P, S = c.set.S, W = c.L.weightStride;
    const int64_t r0 = tile * kTileRows, r1 = std::min(P, r0 + kTileRows);
    double *out = const_cast<double *>(c.weights);
    // Eight rows at a time, a cache line of each column: the eight rows are whole in L1 before
    // the next eight begin.
    int64_t r = r0;
    for (; r + 8 <= r1; r += 8)
        for (int64_t s = 0; s < S; ++s) {
            const double *column = c.theta + s * P + r;
            for (int64_t i = 0; i < 8; ++i) out[(r + i) * W + s] = column[i];
        }
    for (; r < r1; ++r)
        for (int64_t s = 0; s < S; ++s) out[r * W + s] = c.theta[s * P + r];
}

// Node scores of one sequence into node (N x S, column-major), acc S doubles of scratch.
template <bool kRowMajor>
void nodeScores(const Call &c, const Sequence &q, double *acc, double *node) {
    const int64_t N = q.N, S = c.set.S, P = c.set.P, W = c.L.weightStride;
    const int32_t F = c.set.F;
    const int32_t *fs = c.set.featureStart;
    const double *w = c.weights;
    const double *startBias = c.theta + P * S, *endBias = startBias + S;
    for (int64_t n = 0; n < N; ++n) {
        // The next node's rows lie anywhere in the block: asked for while this node adds.
        if (kRowMajor && n + 1 < N)
            for (int32_t f = 0; f < F; ++f) {
                const int32_t v = q.x[n + 1 + f * N];
                if (v == 0) continue;
                const char *wr =
                    reinterpret_cast<const char *>(w + (static_cast<int64_t>(fs[f]) - 2 + v) * W);
                for (int64_t b = 0; b < S * 8; b += 64) __builtin_prefetch(wr + b);
            }
        for (int64_t s = 0; s < S; ++s) acc[s] = 0.0;
        for (int32_t f = 0; f < F; ++f) {
            const int32_t v = q.x[n + f * N];
            if (v == 0) continue;
            const int64_t row = static_cast<int64_t>(fs[f]) - 2 + v;
            if (kRowMajor) {
                const double *wr = w + row * W;
                for (int64_t s = 0; s < S; ++s) acc[s] += wr[s];
            } else {
                for (int64_t s = 0; s < S; ++s) acc[s] += w[row + s * P];
            }
        }
        if (n == 0)
            for (int64_t s = 0; s < S; ++s) acc[s] += startBias[s];
        if (n == N - 1)
            for (int64_t s = 0; s < S; ++s) acc[s] += endBias[s];
        for (int64_t s = 0; s < S; ++s) node[n + s * N] = acc[s];
    }
}

void scores(const Call &c, const Sequence &q, double *acc, double *node) {
    if (c.L.rowMajor)
        nodeScores<true>(c, q, acc, node);
    else
        nodeScores<false>(c, q, acc, node);
}

// Phase B: the chunk's sequences, then its entries.
void sequenceTerms(Call &c, int64_t chunk, int w) {
    const int64_t S = c.set.S, W = c.L.stride, NS = static_cast<int64_t>(c.set.maxN) * S;
    const bool gradient = c.L.work == Work::gradient;
    char *p = c.worker(w);
    double *node = reinterpret_cast<double *>(p);
    double *acc = node + NS;
    double *work = acc + S;
    double *mu = work + forwardBackwardWork(c.set.maxN, c.set.S);
    int64_t g = c.chunkBase[chunk];
    const int32_t first = c.chunkFirst[chunk], last = c.chunkFirst[chunk + 1];
    for (int32_t k = first; k < last; ++k) {
        const Sequence &q = c.set.seq[k];
        const int64_t N = q.N;
        scores(c, q, acc, node);
        double *xi = gradient ? c.xi + k * S * S : nullptr;
        const double lz =
            forwardBackward(node, q.N, c.set.S, c.T, gradient ? mu : nullptr, xi, work);
        const double ls = labelScore(node, q.N, c.set.S, c.T, q.y);
        c.diff[k] = ls - lz;
        if (!gradient) continue;
        for (int64_t n = 0; n < N; ++n, ++g) {
            double *row = c.mu + g * W;
            for (int64_t s = 0; s < S; ++s) row[s] = mu[n + s * N];
            c.labels[g] = q.y[n];
        }
        if (N > 0) {
            double *ends = c.ends + k * 2 * S;
            for (int64_t s = 0; s < S; ++s) {
                ends[s] = mu[s * N];
                ends[S + s] = mu[(N - 1) + s * N];
            }
        }
    }
    if (!gradient) return;

    // The chunk's entries, block by block: end[b] counts block b - 1's entries, then holds
    // where block b's begin, and once they are placed, where they end.
    const int64_t B = c.L.blocks;
    const int shift = c.L.shift;
    const int32_t F = c.set.F;
    const int32_t *fs = c.set.featureStart;
    int64_t *end = c.pos + chunk * (B + 1);
    for (int64_t b = 0; b <= B; ++b) end[b] = 0;
    for (int32_t k = first; k < last; ++k) {
        const Sequence &q = c.set.seq[k];
        for (int32_t f = 0; f < F; ++f) {
            const int32_t *xf = q.x + static_cast<int64_t>(f) * q.N;
            const int64_t base = static_cast<int64_t>(fs[f]) - 2;
            for (int32_t n = 0; n < q.N; ++n)
                if (xf[n] != 0) ++end[((base + xf[n]) >> shift) + 1];
        }
    }
    for (int64_t b = 0; b < B; ++b) end[b + 1] += end[b];
    const int64_t at = c.listUsed.fetch_add(end[B], std::memory_order_relaxed);
    c.listStart[chunk] = at;
    Entry *entries = c.entries + at;
    const uint32_t mask = (uint32_t(1) << shift) - 1;
    uint32_t nodeInChunk = 0;
    for (int32_t k = first; k < last; ++k) {
        const Sequence &q = c.set.seq[k];
        for (int32_t n = 0; n < q.N; ++n, ++nodeInChunk)
            for (int32_t f = 0; f < F; ++f) {
                const int32_t v = q.x[n + static_cast<int64_t>(f) * q.N];
                if (v == 0) continue;
                const int64_t row = static_cast<int64_t>(fs[f]) - 2 + v;
                entries[end[row >> shift]++] =
                    Entry{nodeInChunk, static_cast<uint32_t>(row) & mask};
            }
    }
}

// Phase C: the transitions' sums over the sequences, one slice of elements a task.
void transitionSums(Call &c, int64_t slice, double *sum) {
    const int64_t S = c.set.S;
    const int64_t e0 = slice * kTransSlice, e1 = std::min(S * S, e0 + kTransSlice);
    for (int64_t e = e0; e < e1; ++e) sum[e - e0] = 0.0;
    for (int32_t k = 0; k < c.set.K; ++k) {
        if (c.set.seq[k].N <= 0) continue;
        const double *xi = c.xi + k * S * S;
        for (int64_t e = e0; e < e1; ++e) sum[e - e0] += xi[e];
    }
    for (int64_t e = e0; e < e1; ++e) c.trans[e] = sum[e - e0];
}

// Phase C: the start and end biases' E - X, the first and last rows of mu added in sequence
// order, and the transitions' label counts.
void endTerms(Call &c) {
    const int64_t S = c.set.S, P = c.set.P;
    double *gStart = c.grad + P * S, *gEnd = gStart + S;
    double *xStart = c.trans + S * S, *xEnd = xStart + S;  // after the transitions' sums
    double *eTrans = c.grad + (P + 2) * S;
    for (int64_t s = 0; s < S; ++s) gStart[s] = gEnd[s] = xStart[s] = xEnd[s] = 0.0;
    for (int64_t e = 0; e < S * S; ++e) eTrans[e] = 0.0;
    for (int32_t k = 0; k < c.set.K; ++k) {
        const Sequence &q = c.set.seq[k];
        if (q.N <= 0) continue;
        const double *ends = c.ends + k * 2 * S;
        for (int64_t s = 0; s < S; ++s) {
            xStart[s] += ends[s];
            xEnd[s] += ends[S + s];
        }
        gStart[q.y[0] - 1] += 1.0;
        gEnd[q.y[q.N - 1] - 1] += 1.0;
        for (int32_t n = 1; n < q.N; ++n) eTrans[(q.y[n - 1] - 1) + (q.y[n] - 1) * S] += 1.0;
    }
    for (int64_t s = 0; s < S; ++s) {
        gStart[s] = gStart[s] - xStart[s];
        gEnd[s] = gEnd[s] - xEnd[s];
    }
}

// Phase C: a row block's states s0 .. s1 - 1.
void blockPart(Call &c, const Part &part, double *table) {
    const int64_t W = c.L.stride, P = c.set.P, B = c.L.blocks, C = c.L.chunks;
    const int64_t b = part.block, s0 = part.s0, width = part.s1 - part.s0;
    const int64_t r0 = b << c.L.shift, rows = std::min(P - r0, int64_t(1) << c.L.shift);
    double *X = table, *E = table + rows * W;
    std::memset(table, 0, static_cast<size_t>(2 * rows * W) * sizeof(double));
    const double *mu = c.mu + s0;
    // The block's entries, chunk after chunk; `ahead` walks them kPrefetch entries in front and
    // asks for their marginals, through which the block's entries skip.
    struct Cursor {
        const Call &c;
        int64_t b, C, B;
        int64_t chunk = -1, g0 = 0;
        const Entry *e = nullptr, *end = nullptr;
        // False once every chunk is done.
        bool next() {
            while (e == end) {
                if (chunk + 1 == C) return false;
                ++chunk;
                const int64_t *places = c.pos + chunk * (B + 1);
                const Entry *list = c.entries + c.listStart[chunk];
                g0 = c.chunkBase[chunk];
                e = list + (b > 0 ? places[b - 1] : 0);
                end = list + places[b];
            }
            return true;
        }
    };
    Cursor at{c, b, C, B}, ahead{c, b, C, B};
    for (int i = 0; i < kPrefetch && ahead.next(); ++i) ++ahead.e;
    while (at.next()) {
        if (ahead.next()) {
            const char *p = reinterpret_cast<const char *>(mu + (ahead.g0 + ahead.e->node) * W);
            for (int64_t off = 0; off < width * 8; off += 64) __builtin_prefetch(p + off);
            ++ahead.e;
        }
        const Entry &e = *at.e++;
        const int64_t g = at.g0 + e.node;
        const double *m = mu + g * W;
        double *x = X + static_cast<int64_t>(e.row) * W;
        for (int64_t s = 0; s < width; ++s) x[s] += m[s];
        const int64_t label = c.labels[g] - 1 - s0;
        if (label >= 0 && label < width) E[static_cast<int64_t>(e.row) * W + label] += 1.0;
    }
    for (int64_t s = 0; s < width; ++s) {
        double *out = c.grad + (s0 + s) * P + r0;
        for (int64_t r = 0; r < rows; ++r) out[r] = E[r * W + s] - X[r * W + s];
    }
}

void blockTerms(Call &c, int64_t task, int w) {
    double *table = reinterpret_cast<double *>(c.worker(w));
    if (task < c.L.transSlices)
        transitionSums(c, task, table);
    else if (task == c.L.transSlices)
        endTerms(c);
    else
        blockPart(c, c.part[task - c.L.extra], table);
}

// Decoding: the chunk's sequences.
void decodeChunk(Call &c, int64_t chunk, int w) {
    const int64_t S = c.set.S, NS = static_cast<int64_t>(c.set.maxN) * S;
    double *node = reinterpret_cast<double *>(c.worker(w));
    double *acc = node + NS;
    double *delta = acc + S;
    int32_t *back = reinterpret_cast<int32_t *>(delta + 2 * S);
    for (int32_t k = c.chunkFirst[chunk]; k < c.chunkFirst[chunk + 1]; ++k) {
        const Sequence &q = c.set.seq[k];
        scores(c, q, acc, node);
        viterbi(node, q.N, c.set.S, c.T, c.decoded[k], back, delta);
    }
}

// Phase C's row-block tasks: a block with many entries in parts by states, the parts with the
// most work first, so that none is left for last.
void parts(Call &c) {
    const int64_t B = c.L.blocks, C = c.L.chunks, S = c.set.S;
    for (int64_t b = 0; b < B; ++b) c.blockEntries[b] = 0;
    for (int64_t ch = 0; ch < C; ++ch) {
        const int64_t *end = c.pos + ch * (B + 1);
        for (int64_t b = 0; b < B; ++b) c.blockEntries[b] += end[b] - (b > 0 ? end[b - 1] : 0);
    }
    const int64_t most = std::max<int64_t>(1, S / kMinPartStates);
    for (int64_t b = 0; b < B; ++b) {
        const int64_t n = std::min(most, std::max<int64_t>(1, c.blockEntries[b] / c.L.partEntries));
        for (int64_t i = 0; i < n; ++i)
            c.part[c.parts++] =
                Part{b, static_cast<int32_t>(S * i / n), static_cast<int32_t>(S * (i + 1) / n)};
    }
    std::stable_sort(c.part, c.part + c.parts, [&c](const Part &x, const Part &y) {
        return c.blockEntries[x.block] * (x.s1 - x.s0) > c.blockEntries[y.block] * (y.s1 - y.s0);
    });
}

// The workspace of a call and the parts every phase shares, phase A run.  False where the call
// was interrupted.
bool start(Call &c, hugepages::Block &block, int threads, bool (*interrupted)()) {
    const Layout &L = c.L;
    c.base = block.data();
    c.workers = c.base + L.total;
    c.chunkFirst = c.at<int32_t>(L.chunkFirst);
    c.chunkBase = c.at<int64_t>(L.chunkBase);
    chunkBounds(c.set, L.chunks, c.chunkFirst);
    int64_t g = 0;
    for (int64_t ch = 0; ch < L.chunks; ++ch) {
        c.chunkBase[ch] = g;
        for (int32_t k = c.chunkFirst[ch]; k < c.chunkFirst[ch + 1]; ++k) g += c.set.seq[k].N;
    }
    c.chunkBase[L.chunks] = g;
    c.T = c.theta + (c.set.P + 2) * c.set.S;
    c.weights = !L.rowMajor ? c.theta : L.weightsInGrad ? c.grad : c.at<double>(L.weights);
    return !L.rowMajor || runPhase<Call, copyTile>(c, L.tiles, threads, interrupted);
}

}  // namespace

int teamSize(const DataSet &set, bool gradient, int asked) {
    return teamFor(set, layoutOf(set, workOf(gradient), asked), asked);
}

int decodeTeamSize(const DataSet &set, int asked) {
    return teamFor(set, layoutOf(set, Work::decode, asked), asked);
}

static uint64_t workspaceOf(const DataSet &set, Work work, int threads) {
    const Layout L = layoutOf(set, work, threads);
    return addSat(L.total, mulSat(L.perWorker, static_cast<uint64_t>(threads > 1 ? threads : 1)));
}

uint64_t objectiveWorkspace(const DataSet &set, bool gradient, int threads) {
    return workspaceOf(set, workOf(gradient), threads);
}

uint64_t decodeWorkspace(const DataSet &set, int threads) {
    return workspaceOf(set, Work::decode, threads);
}

bool objective(const DataSet &set, const double *theta, double *ll, double *grad, int threads,
               bool (*interrupted)()) {
    const bool gradient = grad != nullptr;
    threads = std::max(threads, 1);
    const Layout L = layoutOf(set, workOf(gradient), threads);
    hugepages::Block block(static_cast<size_t>(workspaceOf(set, L.work, threads)));
    Call c{set, L, theta};
    c.grad = grad;
    if (grad) {
        const uint64_t count = (static_cast<uint64_t>(set.P) + 2) * set.S + uint64_t(set.S) * set.S;
        hugepages::adviseArray(grad, static_cast<size_t>(count) * sizeof(double));
    }
    if (!start(c, block, threads, interrupted)) return false;
    c.diff = c.at<double>(L.diff);
    if (gradient) {
        c.mu = c.at<double>(L.mu);
        c.labels = c.at<int32_t>(L.labels);
        c.xi = c.at<double>(L.xi);
        c.ends = c.at<double>(L.ends);
        c.pos = c.at<int64_t>(L.pos);
        c.blockEntries = c.at<int64_t>(L.blockEntries);
        c.part = c.at<Part>(L.part);
        c.entries = c.at<Entry>(L.entries);
        c.listStart = c.at<int64_t>(L.listStart);
        c.trans = c.at<double>(L.trans);
    }
    if (!runPhase<Call, sequenceTerms>(c, L.chunks, threads, interrupted)) return false;
    if (gradient) {
        parts(c);
        if (!runPhase<Call, blockTerms>(c, L.extra + c.parts, threads, interrupted)) return false;
    }

    double sum = 0;
    for (int32_t k = 0; k < set.K; ++k) sum = sum + c.diff[k];
    *ll = sum;
    if (gradient) {
        const int64_t S = set.S;
        double *gTrans = grad + (set.P + 2) * S;  // the label counts, from endTerms
        for (int64_t e = 0; e < S * S; ++e) gTrans[e] = gTrans[e] - c.trans[e];
    }
    return true;
}

bool decode(const DataSet &set, const double *theta, int32_t *const *labels, int threads,
            bool (*interrupted)()) {
    threads = std::max(threads, 1);
    const Layout L = layoutOf(set, Work::decode, threads);
    hugepages::Block block(static_cast<size_t>(workspaceOf(set, L.work, threads)));
    Call c{set, L, theta};
    c.decoded = labels;
    if (!start(c, block, threads, interrupted)) return false;
    return runPhase<Call, decodeChunk>(c, L.chunks, threads, interrupted);
}

}  // namespace seqlab_data
