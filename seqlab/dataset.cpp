// The data-set calls of dataset.h.  A call runs in phases; the threads of each take its tasks
// from a shared counter, and none depends on which thread ran which task.
//
//  A. The node block copied row by row (row r's S weights side by side), in tiles of rows,
//     where the values present select enough rows to repay it: a node then reads its weights
//     from one place instead of S columns megabytes apart.  Skipped for small data sets.
//  B. The sequences, in fixed chunks of consecutive ones: node scores (each element 0, then
//     its weights in feature order, then its biases: stateScores' order), log Z and, for the
//     gradient, the marginals, kept for every node (row-major) and every sequence's xi.  Each
//     chunk also counts its present values per block of node-block rows.
//  C. (gradient) Each chunk writes its present values as (node, row) entries into its own
//     place in one list sorted by row block, chunk after chunk within a block, (sequence,
//     node, feature) order within a chunk: a stable counting sort.
//  D. (gradient) Each row block is one task: its rows' expected and label counts are added in
//     a small table from that block's entries, in list order, then written out as E - X.
//     Slices of the transitions' elements are tasks too, each summing xi over the sequences
//     in order.
// Then, on the calling thread: ll and the start and end sums in sequence order, the label
// counts of the biases and transitions.
//
// So every sum of X and ll takes its terms in (sequence, node, feature) order whatever the
// threads, and a thread only writes what its task owns.
#include "dataset.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/hugepages.h"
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
// Rows of the node block per tile of the copy, per row block at most the rows whose expected
// and label counts fill kBlockTableBytes, and at most kMaxRowBlocks blocks.
constexpr int64_t kTileRows = 512;
constexpr uint64_t kBlockTableBytes = uint64_t(128) << 10;
constexpr int64_t kMaxRowBlocks = 4096;
// Entries ahead whose marginals phase D asks for.
constexpr int kPrefetch = 32;
// Transition elements per task of phase D.
constexpr int64_t kTransSlice = 64;

uint64_t mulSat(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }
uint64_t addSat(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t round64(uint64_t a) { return a > UINT64_MAX - 63 ? UINT64_MAX : (a + 63) / 64 * 64; }

// One present value of a chunk, for phase D: its node counted from the chunk's first, and its
// row counted from its block's first.
struct Entry {
    uint32_t node;
    uint32_t row;
};

// The call's sizes and the places of its workspace, from the data set alone.
struct Layout {
    Work work;
    bool rowMajor;   // phase A copies the node block
    int64_t chunks;  // phase B's tasks
    int64_t tiles;   // phase A's
    int64_t stride;  // doubles from one row of the copied block, or of the marginals, to the next
    int shift;       // rows per block: 1 << shift
    int64_t blocks;
    int64_t transSlices;
    uint64_t perWorker;  // bytes
    // Byte offsets into the block; total its size without the workers' parts.
    uint64_t weights, chunkFirst, chunkBase, diff, mu, labels, xi, counts, pos, order, entries,
        trans, ends, total;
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

Layout layoutOf(const DataSet &set, Work work) {
    Layout L{};
    L.work = work;
    const uint64_t S = static_cast<uint64_t>(set.S), P = static_cast<uint64_t>(set.P);
    const uint64_t K = static_cast<uint64_t>(set.K), nodes = static_cast<uint64_t>(set.nodes);
    const bool gradient = work == Work::gradient;
    // The copy reads and writes P rows: worth it once the values present touch that many.
    L.rowMajor = S > 1 && static_cast<uint64_t>(set.present) * 4 >= P;
    // Rows of whole cache lines where that costs at most a quarter more.
    const uint64_t lines = (S + 7) / 8 * 8;
    L.stride = static_cast<int64_t>(lines * 4 <= S * 5 ? lines : S);
    const uint64_t W = static_cast<uint64_t>(L.stride);
    L.tiles = L.rowMajor ? static_cast<int64_t>((P + kTileRows - 1) / kTileRows) : 0;
    L.chunks = chunkCount(set);
    L.shift = 0;
    if (gradient) {
        const uint64_t rowBytes = 2 * W * sizeof(double);
        while ((uint64_t(2) << L.shift) * rowBytes <= kBlockTableBytes) ++L.shift;
        while ((P >> L.shift) >= static_cast<uint64_t>(kMaxRowBlocks)) ++L.shift;
        L.blocks = static_cast<int64_t>((P + (uint64_t(1) << L.shift) - 1) >> L.shift);
        L.transSlices = static_cast<int64_t>((S * S + kTransSlice - 1) / kTransSlice);
    }
    const uint64_t C = static_cast<uint64_t>(L.chunks), B = static_cast<uint64_t>(L.blocks);

    uint64_t at = 0;
    const auto place = [&at](uint64_t bytes) {
        const uint64_t here = at;
        at = round64(addSat(at, bytes));
        return here;
    };
    L.weights = place(L.rowMajor ? mulSat(mulSat(P, W), sizeof(double)) : 0);
    L.chunkFirst = place((C + 1) * sizeof(int32_t));
    L.chunkBase = place((C + 1) * sizeof(int64_t));
    L.diff = place(work == Work::decode ? 0 : K * sizeof(double));
    if (gradient) {
        L.mu = place(mulSat(mulSat(nodes, W), sizeof(double)));
        L.labels = place(mulSat(nodes, sizeof(int32_t)));
        L.xi = place(mulSat(mulSat(K, S * S), sizeof(double)));
        L.counts = place(mulSat(mulSat(C, B), sizeof(int64_t)));
        L.pos = place(addSat(mulSat(mulSat(C, B), sizeof(int64_t)), sizeof(int64_t)));
        L.order = place(mulSat(B, sizeof(int64_t)));
        L.entries = place(mulSat(static_cast<uint64_t>(set.present), sizeof(Entry)));
        L.trans = place(S * S * sizeof(double));
        L.ends = place(2 * S * sizeof(double));
    }
    L.total = at;

    // A worker's own: phase B's node scores, sums, forward-backward workspace, marginals (or
    // back pointers and deltas); phase C's cursors; phase D's table.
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
        perWorker = std::max(perWorker, B * sizeof(int64_t));
        perWorker = std::max(perWorker, ((uint64_t(2) << L.shift) * W + kTransSlice) * sizeof(double));
    }
    L.perWorker = round64(perWorker);
    return L;
}

// The count of tasks of the busiest phase.
int64_t mostTasks(const Layout &L) {
    return std::max({L.tiles, L.chunks, L.blocks + L.transSlices, int64_t(1)});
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
    char *base = nullptr;             // the workspace
    char *workers = nullptr;          // the workers' parts
    int32_t *chunkFirst = nullptr;
    int64_t *chunkBase = nullptr;
    double *diff = nullptr;
    double *mu = nullptr;
    int32_t *labels = nullptr;
    double *xi = nullptr;
    int64_t *counts = nullptr, *pos = nullptr, *order = nullptr;
    Entry *entries = nullptr;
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
    const int64_t P = c.set.P, S = c.set.S, W = c.L.stride;
    const int64_t r0 = tile * kTileRows, r1 = std::min(P, r0 + kTileRows);
    double *out = const_cast<double *>(c.weights);
    for (int64_t s = 0; s < S; ++s) {
        const double *column = c.theta + s * P;
        for (int64_t r = r0; r < r1; ++r) out[r * W + s] = column[r];
    }
}

// Node scores of one sequence into node (N x S, column-major), acc S doubles of scratch.
template <bool kRowMajor>
void nodeScores(const Call &c, const Sequence &q, double *acc, double *node) {
    const int64_t N = q.N, S = c.set.S, P = c.set.P, W = c.L.stride;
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
                const char *wr = reinterpret_cast<const char *>(w + (static_cast<int64_t>(fs[f]) - 2 + v) * W);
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

// Phase B: the chunk's sequences.
void sequenceTerms(Call &c, int64_t chunk, int w) {
    const int64_t S = c.set.S, W = c.L.stride, NS = static_cast<int64_t>(c.set.maxN) * S;
    const bool gradient = c.L.work == Work::gradient;
    char *p = c.worker(w);
    double *node = reinterpret_cast<double *>(p);
    double *acc = node + NS;
    double *work = acc + S;
    double *mu = work + forwardBackwardWork(c.set.maxN, c.set.S);
    int64_t *count = gradient ? c.counts + chunk * c.L.blocks : nullptr;
    int64_t g = c.chunkBase[chunk];
    for (int32_t k = c.chunkFirst[chunk]; k < c.chunkFirst[chunk + 1]; ++k) {
        const Sequence &q = c.set.seq[k];
        const int64_t N = q.N;
        scores(c, q, acc, node);
        double *xi = gradient ? c.xi + k * S * S : nullptr;
        const double lz = forwardBackward(node, q.N, c.set.S, c.T, gradient ? mu : nullptr, xi, work);
        const double ls = labelScore(node, q.N, c.set.S, c.T, q.y);
        c.diff[k] = ls - lz;
        if (!gradient) continue;
        for (int64_t n = 0; n < N; ++n, ++g) {
            double *row = c.mu + g * W;
            for (int64_t s = 0; s < S; ++s) row[s] = mu[n + s * N];
            c.labels[g] = q.y[n];
            for (int32_t f = 0; f < c.set.F; ++f) {
                const int32_t v = q.x[n + f * N];
                if (v != 0) ++count[(static_cast<int64_t>(c.set.featureStart[f]) - 2 + v) >> c.L.shift];
            }
        }
    }
}

// Phase C: the chunk's entries into their places.
void placeEntries(Call &c, int64_t chunk, int w) {
    const int64_t B = c.L.blocks, C = c.L.chunks;
    int64_t *cursor = reinterpret_cast<int64_t *>(c.worker(w));
    for (int64_t b = 0; b < B; ++b) cursor[b] = c.pos[b * C + chunk];
    const uint32_t mask = (uint32_t(1) << c.L.shift) - 1;
    uint32_t node = 0;
    for (int32_t k = c.chunkFirst[chunk]; k < c.chunkFirst[chunk + 1]; ++k) {
        const Sequence &q = c.set.seq[k];
        const int64_t N = q.N;
        for (int64_t n = 0; n < N; ++n, ++node)
            for (int32_t f = 0; f < c.set.F; ++f) {
                const int32_t v = q.x[n + f * N];
                if (v == 0) continue;
                const int64_t row = static_cast<int64_t>(c.set.featureStart[f]) - 2 + v;
                c.entries[cursor[row >> c.L.shift]++] = Entry{node, static_cast<uint32_t>(row) & mask};
            }
    }
}

// Phase D: a slice of the transitions' sums, or a row block.
void blockTerms(Call &c, int64_t task, int w) {
    const int64_t S = c.set.S, W = c.L.stride, P = c.set.P, C = c.L.chunks;
    double *table = reinterpret_cast<double *>(c.worker(w));
    if (task < c.L.transSlices) {
        const int64_t e0 = task * kTransSlice, e1 = std::min(S * S, e0 + kTransSlice);
        double *sum = table;
        for (int64_t e = e0; e < e1; ++e) sum[e - e0] = 0.0;
        for (int32_t k = 0; k < c.set.K; ++k) {
            if (c.set.seq[k].N <= 0) continue;
            const double *xi = c.xi + k * S * S;
            for (int64_t e = e0; e < e1; ++e) sum[e - e0] += xi[e];
        }
        for (int64_t e = e0; e < e1; ++e) c.trans[e] = sum[e - e0];
        return;
    }
    const int64_t b = c.order[task - c.L.transSlices];
    const int64_t r0 = b << c.L.shift, rows = std::min(P - r0, int64_t(1) << c.L.shift);
    double *X = table, *E = table + rows * W;
    std::memset(table, 0, static_cast<size_t>(2 * rows * W) * sizeof(double));
    for (int64_t ch = 0; ch < C; ++ch) {
        const int64_t g0 = c.chunkBase[ch];
        const Entry *e = c.entries + c.pos[b * C + ch], *end = c.entries + c.pos[b * C + ch + 1];
        for (; e < end; ++e) {
            // The marginals of an entry kPrefetch ahead: the block's entries skip through them.
            if (e + kPrefetch < end) {
                const char *next = reinterpret_cast<const char *>(c.mu + (g0 + e[kPrefetch].node) * W);
                for (int64_t at = 0; at < S * 8; at += 64) __builtin_prefetch(next + at);
            }
            const int64_t g = g0 + e->node;
            const double *m = c.mu + g * W;
            double *x = X + static_cast<int64_t>(e->row) * W;
            for (int64_t s = 0; s < S; ++s) x[s] += m[s];
            E[static_cast<int64_t>(e->row) * W + (c.labels[g] - 1)] += 1.0;
        }
    }
    for (int64_t s = 0; s < S; ++s) {
        double *out = c.grad + s * P + r0;
        for (int64_t r = 0; r < rows; ++r) out[r] = E[r * W + s] - X[r * W + s];
    }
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
    c.weights = L.rowMajor ? c.at<double>(L.weights) : c.theta;
    return !L.rowMajor || runPhase<Call, copyTile>(c, L.tiles, threads, interrupted);
}

}  // namespace

int teamSize(const DataSet &set, bool gradient, int asked) {
    return teamFor(set, layoutOf(set, workOf(gradient)), asked);
}

int decodeTeamSize(const DataSet &set, int asked) {
    return teamFor(set, layoutOf(set, Work::decode), asked);
}

static uint64_t workspaceOf(const DataSet &set, Work work, int threads) {
    const Layout L = layoutOf(set, work);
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
    const Layout L = layoutOf(set, workOf(gradient));
    threads = std::max(threads, 1);
    hugepages::Block block(static_cast<size_t>(workspaceOf(set, L.work, threads)));
    Call c{set, L, theta};
    c.grad = grad;
    if (grad) {
        const uint64_t count = (static_cast<uint64_t>(set.P) + 2) * set.S + uint64_t(set.S) * set.S;
        hugepages::adviseArray(grad, static_cast<size_t>(count) * sizeof(double));
    }
    if (!start(c, block, threads, interrupted)) return false;
    c.diff = c.at<double>(L.diff);
    const int64_t S = set.S, P = set.P, C = L.chunks, B = L.blocks, W = L.stride;
    if (gradient) {
        c.mu = c.at<double>(L.mu);
        c.labels = c.at<int32_t>(L.labels);
        c.xi = c.at<double>(L.xi);
        c.counts = c.at<int64_t>(L.counts);
        c.pos = c.at<int64_t>(L.pos);
        c.order = c.at<int64_t>(L.order);
        c.entries = c.at<Entry>(L.entries);
        c.trans = c.at<double>(L.trans);
        std::memset(c.counts, 0, static_cast<size_t>(C * B) * sizeof(int64_t));
    }
    if (!runPhase<Call, sequenceTerms>(c, C, threads, interrupted)) return false;

    if (gradient) {
        // Block-major places: block b's entries chunk after chunk.
        int64_t at = 0;
        for (int64_t b = 0; b < B; ++b) {
            for (int64_t ch = 0; ch < C; ++ch) {
                c.pos[b * C + ch] = at;
                at += c.counts[ch * B + b];
            }
        }
        c.pos[B * C] = at;
        // The busiest blocks first, so that none is left for last.
        for (int64_t b = 0; b < B; ++b) c.order[b] = b;
        std::stable_sort(c.order, c.order + B, [&c, C](int64_t a, int64_t b) {
            return c.pos[(a + 1) * C] - c.pos[a * C] > c.pos[(b + 1) * C] - c.pos[b * C];
        });
        if (!runPhase<Call, placeEntries>(c, C, threads, interrupted)) return false;
        if (!runPhase<Call, blockTerms>(c, L.transSlices + B, threads, interrupted)) return false;
    }

    double sum = 0;
    for (int32_t k = 0; k < set.K; ++k) sum = sum + c.diff[k];
    *ll = sum;
    if (!gradient) return true;

    // Biases and transitions: X in sequence order, E counted.
    double *gStart = grad + P * S, *gEnd = gStart + S, *gTrans = gEnd + S;
    double *xStart = c.at<double>(L.ends), *xEnd = xStart + S;
    for (int64_t s = 0; s < 2 * S; ++s) xStart[s] = 0.0;
    for (int64_t s = 0; s < S * S; ++s) gTrans[s] = 0.0;
    for (int64_t s = 0; s < 2 * S; ++s) gStart[s] = 0.0;
    int64_t g = 0;
    for (int32_t k = 0; k < set.K; ++k) {
        const Sequence &q = set.seq[k];
        const int64_t N = q.N;
        if (N > 0) {
            const double *first = c.mu + g * W, *last = c.mu + (g + N - 1) * W;
            for (int64_t s = 0; s < S; ++s) {
                xStart[s] += first[s];
                xEnd[s] += last[s];
            }
            gStart[q.y[0] - 1] += 1.0;
            gEnd[q.y[N - 1] - 1] += 1.0;
            for (int64_t n = 1; n < N; ++n) gTrans[(q.y[n - 1] - 1) + (q.y[n] - 1) * S] += 1.0;
        }
        g += N;
    }
    for (int64_t s = 0; s < S; ++s) {
        gStart[s] = gStart[s] - xStart[s];
        gEnd[s] = gEnd[s] - xEnd[s];
    }
    for (int64_t e = 0; e < S * S; ++e) gTrans[e] = gTrans[e] - c.trans[e];
    return true;
}

bool decode(const DataSet &set, const double *theta, int32_t *const *labels, int threads,
            bool (*interrupted)()) {
    const Layout L = layoutOf(set, Work::decode);
    threads = std::max(threads, 1);
    hugepages::Block block(static_cast<size_t>(workspaceOf(set, L.work, threads)));
    Call c{set, L, theta};
    c.decoded = labels;
    if (!start(c, block, threads, interrupted)) return false;
    return runPhase<Call, decodeChunk>(c, L.chunks, threads, interrupted);
}

}  // namespace seqlab_data
