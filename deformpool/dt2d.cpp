// Separable 2-D deformation pooling: dt1d down every column of val (y axis), then along
// every row of the intermediate table (x axis), then the winning row is looked up through
// the first pass's choices: the row pass carries them through itself as it writes its
// outputs, which is the index step.  See dt.h.
//
// Each pass runs its lines through a lock-step kernel (dt2d_pass.h), many lines per loop,
// which gives every line exactly the scores and positions dt1d gives it.  Pass 1 takes
// adjacent columns together; pass 2 takes adjacent rows together, which sit next to each
// other in the intermediate table and the outputs.  Both passes share one scratch block,
// taken once per call (one per thread).  Lines too long for the kernel's scratch go through
// dt1d itself.
//
// Threads (dt2dMany).  A line's result never depends on the lines it runs with, so each pass
// can be cut into runs of lines, every run a task that no other task of its phase reads or
// writes, and a row task does the index step of its own rows; the row pass starts once the
// column pass has ended.  Tasks are taken from a shared counter, so their number and order,
// and which thread runs which, change no element's operations.  Small maps of a call with
// many run whole, as one task each, keeping their table in one core's caches.  The threads
// are the team kept between calls (platform/threads.h): a call hands them its tasks once the
// arguments have been tested and the outputs made, they never touch the host, and every one
// of them is done with the call's arrays before it returns; between calls they hold none.
//
// Stopping.  On one thread as on many, a task is a millisecond's work or less (taskLines),
// and a map run whole is run a task at a time too, so that the caller's poll, asked between
// the caller's tasks, is asked often, and a stopped call ends within the task each thread
// has in hand.
//
// Where the outputs have room for it (N <= outN), the intermediate table lives in the first
// N columns of score and rowIdx rather than in colBest and colArg, which stay untouched: the
// row pass reads every line, and the choices it carries, before it writes any of it.  A call then touches no memory beyond
// its outputs and its own scratch block, which matters most where the caller's tables are
// fresh pages.  Before any of it is written, the arrays of 4 MiB and more that the call writes
// are advised for huge pages (platform/hugepages.h), and so is a scratch block of 2 MiB and
// more: one fault per 2 MiB where the system backs them so, instead of one per 4 KiB.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "dt.h"
#include "dt2d_pass.h"
#include "dt_terms.h"
#include "platform/hugepages.h"
#include "platform/mem_available.h"
#include "platform/threads.h"

namespace {

using dtterms::LineCoeffs;

// dt1d coefficients of one axis.  Each is the negated weight over the var (linear) or over
// the var squared as one rounded product (quadratic): exactly one division each.
LineCoeffs axisCoeffs(int axis, const double *cpWeights, const double *pcWeights,
                      const double *cpMean, const double *cpVar, const double *pcMean,
                      const double *pcVar) {
    const double cv = cpVar[axis];
    const double pv = pcVar[axis];
    LineCoeffs c;
    c.a1 = -cpWeights[2 * axis] / (cv * cv);
    c.b1 = -cpWeights[2 * axis + 1] / cv;
    c.a2 = -pcWeights[2 * axis] / (pv * pv);
    c.b2 = -pcWeights[2 * axis + 1] / pv;
    c.m1 = cpMean[axis];
    c.m2 = pcMean[axis];
    return c;
}

// Most scratch that the threads of one call take together.
constexpr size_t kTeamScratchBytes = size_t(256) << 20;

// A map's phases: the column pass; the row pass with the index step.
constexpr int kPhases = 2;

// The winning rows of `rows` output rows in each of outN columns (stride outM), looked up
// through the first pass's choices `from` (leading dimension lead), where the row pass ran
// through dt1d; both indices become one-based.  Integer moves only.  The table is then in
// colBest and colArg (a line that long never fits the outputs), so from, colIdx and rowIdx
// never overlap.
void lookUp(const int32_t *__restrict from, int32_t lead, int32_t *__restrict colIdx,
            int32_t *__restrict rowIdx, int32_t rows, int32_t outM, int32_t outN) {
    for (int32_t c = 0; c < outN; ++c) {
        int32_t *ci = colIdx + size_t(c) * outM;
        int32_t *ri = rowIdx + size_t(c) * outM;
        for (int32_t l = 0; l < rows; ++l) {
            const int32_t i = ci[l];
            ri[l] = from[l + i * lead] + 1;
            ci[l] = i + 1;
        }
    }
}

// Bytes of scratch the kernel needs for a pass: none in the linear case, which works in the
// caller's arrays.
size_t passBytes(const dtpass::Kernel &k, int32_t n, int32_t dstLen, const LineCoeffs &c) {
    return dtterms::isLinear(c) ? 0 : k.scratchBytes(n, dstLen);
}

// Whether the kernel runs lines of n sources and dstLen outputs: always in the linear case,
// in the envelope case where it asks for scratch; longer lines go through dt1d.
bool kernelTakes(const dtpass::Kernel &k, int32_t n, int32_t dstLen, const LineCoeffs &c) {
    return dtterms::isLinear(c) || k.scratchBytes(n, dstLen) > 0;
}

// Lines [first, first+count) of a pass.
dtpass::Lines someLines(const dtpass::Lines &all, int32_t first, int32_t count) {
    dtpass::Lines part = all;
    const ptrdiff_t src = ptrdiff_t(first) * all.srcLane, dst = ptrdiff_t(first) * all.dstLane;
    part.src += src;
    part.dst += dst;
    part.ptr += dst;
    if (all.carry) {
        part.carry += src;
        part.carried += dst;
    }
    part.count = count;
    return part;
}

void runPass(const dtpass::Kernel &k, const dtpass::Lines &lines, const LineCoeffs &c,
             void *scratch) {
    // The scratch holds what this pass's kernel asks for wherever it asks for any.
    if (kernelTakes(k, lines.n, lines.dstLen, c)) {
        k.run(lines, c, dtterms::isLinear(c), scratch);
        return;
    }
    // One dt1d step serves source and output lines alike.
    for (int32_t i = 0; i < lines.count; ++i)
        dt1d(lines.src + i * lines.srcLane, lines.dst + i * lines.dstLane,
             lines.ptr + i * lines.dstLane, lines.srcStep, lines.n, c.a1, c.b1, c.a2, c.b2,
             c.m1, c.m2, lines.dstLen);
}

// Line positions, sources and outputs, of a task on one thread: about 0.6 ms of the
// envelope kernel's work (a block of 32 lines at 4096 by 4096), so that a call stops soon.
constexpr int64_t kTaskPositions = int64_t(1) << 18;

// Lines of a pass per task where `threads` share it.  On one thread, whole blocks of the
// kernel's (single lines where dt1d runs them) up to kTaskPositions, one block at least.  On
// more, the kernel's block rounded to whole runs of kTaskAlign, made smaller, down to
// kTaskAlign, until every thread can have four tasks, so that a thread slowed by the
// machine's other load holds up little.
int32_t taskLines(const dtpass::Kernel &k, const dtpass::Lines &L, const LineCoeffs &c,
                  int threads) {
    int32_t block = 64;
    if (passBytes(k, L.n, L.dstLen, c) > 0) block = k.blockLines(L.n, L.dstLen);
    if (threads <= 1) {
        if (!kernelTakes(k, L.n, L.dstLen, c)) block = 1;
        const int64_t blocks = kTaskPositions / ((int64_t(L.n) + L.dstLen) * block);
        return blocks > 1 ? static_cast<int32_t>(blocks) * block : block;
    }
    int32_t lines = block > dtpass::kTaskAlign ? block / dtpass::kTaskAlign * dtpass::kTaskAlign
                                               : dtpass::kTaskAlign;
    while (lines > dtpass::kTaskAlign &&
           (int64_t(L.count) + lines - 1) / lines < 4 * int64_t(threads))
        lines -= dtpass::kTaskAlign;
    return lines;
}

// A measure of a map's work, in line positions: sources and outputs of both passes, and the
// index step's outputs.
double lineWork(int32_t M, int32_t N, int32_t outM, int32_t outN) {
    const double m = M > 0 ? M : 0, n = N > 0 ? N : 0;
    const double om = outM > 0 ? outM : 0, on = outN > 0 ? outN : 0;
    return n * (m + om) + om * (n + on) + om * on;
}

// Whether a call is to start no more tasks.  Only worker 0, the caller's thread, asks the
// caller's `interrupted` (a host call), and only before a task of its own; once it answers
// true, worker 0 raises the flag that every worker reads before it starts a task, and never
// asks again.  A worker's failed allocation raises it too.  Relaxed: the flag orders no other
// memory, and the team's end makes every write of the call visible to the caller.
class Stop {
public:
    explicit Stop(bool (*interrupted)()) : interrupted_(interrupted) {}

    bool now(int worker) {
        if (raised_.load(std::memory_order_relaxed)) return true;
        if (worker != 0 || !interrupted_ || !interrupted_()) return false;
        raise();
        return true;
    }
    void raise() { raised_.store(true, std::memory_order_relaxed); }
    bool raised() const { return raised_.load(std::memory_order_relaxed); }

private:
    bool (*const interrupted_)();
    std::atomic<bool> raised_{false};
};

// One map's pooling as two phases of tasks: the column pass, then the row pass with the
// index step.  Each task of a phase takes a run of lines that no other task of its phase
// reads or writes, and needs every task of the phase before.  A row task looks its rows'
// winning rows up as soon as its pass is done with them: the index step of output row r
// reads only row r of the outputs and of the first pass's choices, which no other row task
// touches, so it sees exactly what it would see after the whole row pass, and the rows are
// still in the core's caches.  Run in order on one thread, the tasks are dt2d.
class Job {
public:
    Job(const dtpass::Kernel &kernel, const DtMap &m) : kernel_(kernel), m_(m) {
        if (m.outM <= 0 || m.outN <= 0) return;  // no output to write
        if (m.M <= 0 || m.N <= 0) {
            // No child position exists: one task writes every output as such.
            tasks_[0] = 1;
            return;
        }
        passes_ = true;
        y_ = axisCoeffs(1, m.cpWeights, m.pcWeights, m.cpMean, m.cpVar, m.pcMean, m.pcVar);
        x_ = axisCoeffs(0, m.cpWeights, m.pcWeights, m.cpMean, m.cpVar, m.pcMean, m.pcVar);
        // The intermediate table: N blocks of outM, in the outputs where it fits them.
        const bool inOutputs = dtpass::tableInOutputs(m.N, m.outN);
        double *table = inOutputs ? m.score : m.colBest;
        tableArg_ = inOutputs ? m.rowIdx : m.colArg;
        // Columns: column i of val -> block i of the table.  Rows: row r of the table -> row
        // r of the outputs, stride outM.  Where the kernel runs them, the rows carry the
        // first pass's choices through to rowIdx and write both indices one-based, which is
        // the whole index step; rows that dt1d runs (too long for the kernel, and so never
        // with the table in the outputs) have their winners looked up after their pass.
        columns_ = Lines{m.val, m.M, 1, m.M, table, tableArg_, m.outM, 1, m.outM, m.N};
        rows_ = Lines{table, 1, m.outM, m.N, m.score, m.colIdx, 1, m.outM, m.outN, m.outM};
        carry_ = kernelTakes(kernel_, m.N, m.outN, x_);
        if (carry_) {
            rows_.carry = tableArg_;
            rows_.carried = m.rowIdx;
            rows_.origin = 1;
        }
        splitFor(1);
    }

    // Splits the passes into tasks for `threads` threads.
    void splitFor(int threads) {
        if (!passes_) return;
        columnLines_ = taskLines(kernel_, columns_, y_, threads);
        rowLines_ = taskLines(kernel_, rows_, x_, threads);
        tasks_[0] = (m_.N + columnLines_ - 1) / columnLines_;
        tasks_[1] = (m_.outM + rowLines_ - 1) / rowLines_;
    }

    int32_t tasks(int phase) const { return tasks_[phase]; }

    double work() const { return lineWork(m_.M, m_.N, m_.outM, m_.outN); }

    // Scratch bytes a thread needs for any task of this map, 64-byte aligned.
    size_t scratchBytes() const {
        if (!passes_) return 0;
        size_t bytes = passBytes(kernel_, m_.M, m_.outM, y_);
        const size_t rowBytes = passBytes(kernel_, m_.N, m_.outN, x_);
        if (bytes < rowBytes) bytes = rowBytes;
        return (bytes + 63) / 64 * 64;
    }

    void run(int phase, int32_t task, void *scratch) const {
        if (!passes_) {
            const int32_t count = m_.outM * m_.outN;
            for (int32_t j = 0; j < count; ++j) {
                m_.score[j] = -std::numeric_limits<double>::infinity();
                m_.colIdx[j] = 0;
                m_.rowIdx[j] = 0;
            }
            return;
        }
        if (phase == 0) {
            const int32_t first = task * columnLines_;
            runPass(kernel_, someLines(columns_, first, lineCount(m_.N, first, columnLines_)), y_,
                    scratch);
            return;
        }
        const int32_t r0 = task * rowLines_;
        const int32_t rows = lineCount(m_.outM, r0, rowLines_);
        runPass(kernel_, someLines(rows_, r0, rows), x_, scratch);
        if (!carry_)
            lookUp(tableArg_ + r0, m_.outM, m_.colIdx + r0, m_.rowIdx + r0, rows, m_.outM,
                   m_.outN);
    }

    // Every task of every phase, in order, each only while `stop` lets `worker` start one.
    void runAll(void *scratch, Stop &stop, int worker) const {
        for (int phase = 0; phase < kPhases; ++phase)
            for (int32_t t = 0; t < tasks_[phase]; ++t) {
                if (stop.now(worker)) return;
                run(phase, t, scratch);
            }
    }

private:
    using Lines = dtpass::Lines;
    static int32_t lineCount(int32_t total, int32_t first, int32_t per) {
        return total - first < per ? total - first : per;
    }

    const dtpass::Kernel &kernel_;
    DtMap m_;
    bool passes_ = false, carry_ = false;
    LineCoeffs y_{}, x_{};
    Lines columns_{}, rows_{};
    int32_t *tableArg_ = nullptr;
    int32_t columnLines_ = 0, rowLines_ = 0;
    int32_t tasks_[kPhases] = {0, 0};
};

// The threads' scratch, `count` blocks of `bytes` each (64-byte multiples) one after another
// in one block of memory, released on every path.  Each thread's block starting on huge pages
// of its own measured the same, within the noise, and takes up to 1.6 times the memory.
struct Scratch {
    size_t bytes;
    hugepages::Block memory;
    Scratch(size_t blockBytes, size_t count) : bytes(blockBytes), memory(blockBytes * count) {}
    void *block(int k) const {
        return memory.data() ? memory.data() + bytes * size_t(k) : nullptr;
    }
};

// Advises huge pages on the large arrays of the host's that the call writes for a map (its
// outputs, and colBest and colArg where it keeps its table there), before anything writes
// them.
void adviseArrays(const DtMap &m) {
    if (m.outM <= 0 || m.outN <= 0) return;
    const size_t out = size_t(m.outM) * size_t(m.outN);
    hugepages::adviseArray(m.score, out * sizeof(double));
    hugepages::adviseArray(m.colIdx, out * sizeof(int32_t));
    hugepages::adviseArray(m.rowIdx, out * sizeof(int32_t));
    if (!dt2dNeedsScratch(m.M, m.N, m.outM, m.outN)) return;
    const size_t table = size_t(m.N) * size_t(m.outM);
    hugepages::adviseArray(m.colBest, table * sizeof(double));
    hugepages::adviseArray(m.colArg, table * sizeof(int32_t));
}

// The tasks of a threaded call.  Phase 0 holds each small map whole, then the column tasks
// of the maps that are split; phase 1 the split maps' row tasks.  Workers take a phase's
// tasks from a shared counter; one that finds none left waits until every task of the phase
// is done before it goes on to the next.  Once `stop` is raised, tasks are still taken and
// counted done, but none is started, so that every worker meets the end of phase 0 as
// usual and the team ends within the tasks in hand.  Worker 0 also asks the caller, before
// each task it takes, whether to stop.  The one exception a task can throw is
// std::bad_alloc, from dt1d's work arrays: it raises `stop`, and the caller throws it again
// once the team has ended.
struct Team {
    const std::vector<Job> &jobs;
    const std::vector<char> &whole;      // per job: all its tasks run as one, in phase 0
    std::vector<int64_t> start[kPhases]; // per phase: each job's first task, then the total
    const Scratch &scratch;
    Stop &stop;
    std::atomic<int64_t> next[kPhases] = {{0}, {0}};
    std::atomic<int64_t> done[kPhases] = {{0}, {0}};
    team::Latch finished;                // every task of phase 0 is done
    std::atomic<bool> failed{false};

    Team(const std::vector<Job> &j, const std::vector<char> &w, const Scratch &s, Stop &halt)
        : jobs(j), whole(w), scratch(s), stop(halt) {
        for (int phase = 0; phase < kPhases; ++phase) {
            int64_t at = 0;
            for (size_t k = 0; k < jobs.size(); ++k) {
                start[phase].push_back(at);
                at += phaseTasks(k, phase);
            }
            start[phase].push_back(at);
        }
    }

    int64_t phaseTasks(size_t k, int phase) const {
        const Job &j = jobs[k];
        if (!whole[k]) return j.tasks(phase);
        return phase == 0 && j.tasks(0) + j.tasks(1) > 0 ? 1 : 0;
    }

    // A map run whole looks at `stop` before each of its own tasks.
    void runTask(int phase, int64_t t, void *block, int worker) const {
        const std::vector<int64_t> &st = start[phase];
        const size_t k = size_t(std::upper_bound(st.begin(), st.end(), t) - st.begin()) - 1;
        if (whole[k])
            jobs[k].runAll(block, stop, worker);
        else if (!stop.now(worker))
            jobs[k].run(phase, static_cast<int32_t>(t - st[k]), block);
    }

    void work(int worker) {
        void *block = scratch.block(worker);
        for (int phase = 0; phase < kPhases; ++phase) {
            const int64_t total = start[phase].back();
            const bool last = phase == kPhases - 1;
            for (;;) {
                const int64_t t = next[phase].fetch_add(1);
                if (t >= total) break;
                try {
                    runTask(phase, t, block, worker);
                } catch (...) {
                    failed = true;
                    stop.raise();
                }
                if (done[phase].fetch_add(1) + 1 == total && !last) finished.raise();
            }
            if (!last && total > 0) finished.wait();
        }
    }

    static void body(void *team, int worker) { static_cast<Team *>(team)->work(worker); }
};

}  // namespace

void dtpass::dt2dWith(const Kernel &kernel, const double *val, int32_t M, int32_t N,
                      const double *cpWeights, const double *pcWeights, const double *cpMean,
                      const double *cpVar, const double *pcMean, const double *pcVar,
                      int32_t outM, int32_t outN, double *score, int32_t *colIdx,
                      int32_t *rowIdx, double *colBest, int32_t *colArg) {
    const DtMap map{val,  M,    N,     cpWeights, pcWeights, cpMean, cpVar,   pcMean,
                    pcVar, outM, outN, score,     colIdx,    rowIdx, colBest, colArg};
    const Job job(kernel, map);
    const Scratch scratch(job.scratchBytes(), 1);
    Stop never(nullptr);
    job.runAll(scratch.block(0), never, 0);
}

bool dtpass::dt2dManyWith(const Kernel &kernel, const DtMap *maps, int32_t count, int threads,
                          double minWork, bool (*interrupted)()) {
    std::vector<Job> jobs;
    jobs.reserve(size_t(count > 0 ? count : 0));
    double work = 0;
    for (int32_t k = 0; k < count; ++k) {
        jobs.emplace_back(kernel, maps[k]);
        work += jobs.back().work();
    }
    int team = dtpass::teamFor(work, minWork, threads);
    std::vector<char> whole(jobs.size(), 1);
    if (team > 1) {
        // A map with more than half a thread's share of the work is split into tasks; the
        // others run whole.  No more threads than the busiest phase has tasks.
        int64_t phase0 = 0, phase1 = 0;
        for (size_t k = 0; k < jobs.size(); ++k) {
            Job &j = jobs[k];
            if (j.work() * 2 * team > work) {
                j.splitFor(team);
                whole[k] = 0;
                phase0 += j.tasks(0);
                phase1 += j.tasks(1);
            } else if (j.tasks(0) + j.tasks(1) > 0) {
                phase0 += 1;
            }
        }
        const int64_t most = phase0 > phase1 ? phase0 : phase1;
        if (most < team) team = static_cast<int>(most);
    }
    size_t bytes = 0;
    for (const Job &j : jobs)
        if (bytes < j.scratchBytes()) bytes = j.scratchBytes();
    // Each thread has a scratch block of its own; together they stay within a budget, so
    // that a setting of hundreds of threads cannot take gigabytes for them.
    if (bytes > 0 && size_t(team) * bytes > kTeamScratchBytes)
        team = kTeamScratchBytes / bytes > 1 ? static_cast<int>(kTeamScratchBytes / bytes) : 1;
    for (int32_t k = 0; k < count; ++k) adviseArrays(maps[k]);
    Stop stop(interrupted);
    if (team <= 1) {
        const Scratch scratch(bytes, 1);
        for (const Job &j : jobs) j.runAll(scratch.block(0), stop, 0);
        return !stop.raised();
    }
    const Scratch scratch(bytes, size_t(team));
    Team plan(jobs, whole, scratch, stop);
    team::runTeam(team, Team::body, &plan);
    if (plan.failed) throw std::bad_alloc();
    return !stop.raised();
}

int dtpass::teamFor(double work, double minWork, int asked) {
    if (work < kMinTeamShares * minWork) return 1;
    if (asked <= 0) asked = team::availableCpus();
    return work / minWork < asked ? static_cast<int>(work / minWork) : asked;
}

bool dtpass::tableInOutputs(int32_t N, int32_t outN) { return N <= outN && outN <= kMaxLine; }

bool dt2dNeedsScratch(int32_t M, int32_t N, int32_t outM, int32_t outN) {
    return M > 0 && N > 0 && outM > 0 && outN > 0 && !dtpass::tableInOutputs(N, outN);
}

// The bound follows dt2dManyWith: the team it sizes (kMinThreadWork of work per thread, then
// kTeamScratchBytes for all blocks together), a block of the largest Job::scratchBytes() for
// each thread, sized for the envelope case whatever the coefficients, and a dt1d line (its
// two work arrays, srcLen int32s and srcLen + 1 floats) on every thread that can have one.
void DtScratchBound::add(int32_t M, int32_t N, int32_t outM, int32_t outN) {
    ++maps_;
    work_ += lineWork(M, N, outM, outN);
    if (M <= 0 || N <= 0 || outM <= 0 || outN <= 0) return;  // no pass: no scratch
    const dtpass::Kernel &k = dtpass::bestKernel();
    const size_t columns = k.scratchBytes(M, outM), rows = k.scratchBytes(N, outN);
    const uint64_t block = (uint64_t(columns > rows ? columns : rows) + 63) / 64 * 64;
    if (block > block_) block_ = block;
    const auto dt1dLines = [this](int32_t n, int32_t lines) {
        const uint64_t bytes = uint64_t(n) * 8 + 4;
        if (bytes > longLine_) longLine_ = bytes;
        longLines_ += uint64_t(lines);
    };
    if (columns == 0) dt1dLines(M, N);
    if (rows == 0) dt1dLines(N, outM);
}

uint64_t DtScratchBound::bytes(int team) const {
    const uint64_t threads = uint64_t(dtpass::teamFor(work_, dtpass::kMinThreadWork, team));
    const auto add = memavail::addSat;
    const auto mul = memavail::mulSat;
    uint64_t blocks = mul(block_, threads);
    const uint64_t budget = block_ > kTeamScratchBytes ? block_ : kTeamScratchBytes;
    if (blocks > budget) blocks = budget;
    const uint64_t lineThreads = longLines_ < threads ? longLines_ : threads;
    // The jobs and the team's tables, per map; the team's starts, per thread.
    const uint64_t books = add(mul(maps_, sizeof(Job) + 32), mul(threads, 64));
    return add(hugepages::blockFootprint(blocks), add(mul(longLine_, lineThreads), books));
}

bool dt2dMany(const DtMap *maps, int32_t count, int threads, bool (*interrupted)()) {
    return dtpass::dt2dManyWith(dtpass::bestKernel(), maps, count, threads,
                                dtpass::kMinThreadWork, interrupted);
}

void dt2d(const double *val, int32_t M, int32_t N, const double *cpWeights,
          const double *pcWeights, const double *cpMean, const double *cpVar,
          const double *pcMean, const double *pcVar, int32_t outM, int32_t outN,
          double *score, int32_t *colIdx, int32_t *rowIdx, double *colBest, int32_t *colArg) {
    dtpass::dt2dWith(dtpass::bestKernel(), val, M, N, cpWeights, pcWeights, cpMean, cpVar,
                     pcMean, pcVar, outM, outN, score, colIdx, rowIdx, colBest, colArg);
}
