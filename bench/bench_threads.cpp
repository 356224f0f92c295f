// Deformation pooling on many threads.
//
//   module/<side>/T<t>      the deformpool module through the stand-in host, a side x side
//                           map onto a grid of its size, DEFORMPOOL_NUM_THREADS=t.  The host's
//                           arrays are plain calloc blocks, so large outputs are fresh pages
//                           on every call; "minflt" counts the process's minor page faults
//                           per call (getrusage, every thread).
//   dt2d/<side>/T<t>        dt2dMany with the same map into outputs allocated once and
//                           already written: the same work without fresh pages, to tell
//                           the page faults from the rest.
//   whole/16x512/512/T<t>   sixteen 512^2 maps in one dt2dMany call, each run whole by one
//                           thread: the team's scaling with no map split.
//   faults/64MiB/T<t>       64 MiB of fresh pages written by t threads, as the host's large
//                           outputs are: whether page faults scale on this machine.
//   team/T<t>               a team of t workers (t-1 kept threads) run with nothing to do.
//   small/<side>/<setting>  the module on a set of distinct small maps (as many as make
//                           65536 elements), the variable unset or "1".
//   stop/<side>/T<t>        dt2dMany on a side x side map whose poll answers true from about
//                           halfway through the call on: the time is from then to the
//                           call's return (the caller's next question, the tasks in hand,
//                           every worker done), what the call adds to a host's interrupt;
//                           "fired" is the share of calls that stopped, "worst_ms" the
//                           longest of them.
//   threshold/<kernel>/<M>x<N>/T<t>
//                           dtpass::dt2dManyWith through one kernel with the small-call
//                           threshold forced to 1 line position, so that t threads run
//                           wherever the map has lines enough for them; "work" is the
//                           call's line positions, as dt2dManyWith counts them.
//
// The variable is read by the module on every call, so each benchmark sets it before its
// loop: random interleaving then runs the thread counts one after another in any order.
// Before timing, each case is run at every thread count and the run stops unless every
// result is bit for bit that of one thread.  bench/threads_table.sh runs this with
// repetitions and prints the tables.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "deformpool/dt.h"
#include "deformpool/dt2d_pass.h"
#include "platform/threads.h"
#include "standin/loader.h"
#include "standin/standin.h"
#include "tests/reference/pool_inputs.h"

namespace {

using poolinputs::Params;

const int kThreads[] = {1, 2, 4, 8};
const int32_t kModuleSides[] = {256, 512, 1024, 2048, 4096};
const int32_t kSmallSides[] = {16, 32, 64};

void setThreads(int t) {
    if (t == 0) {
        unsetenv("DEFORMPOOL_NUM_THREADS");
    } else {
        setenv("DEFORMPOOL_NUM_THREADS", std::to_string(t).c_str(), 1);
    }
}

struct Usage {
    long faults;
    double cpuSeconds;  // user and system, every thread of the process
};
Usage usage() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    const auto sec = [](const timeval &t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    return {u.ru_minflt, sec(u.ru_utime) + sec(u.ru_stime)};
}

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "bench_threads: %s\n", what.c_str());
    std::exit(1);
}

// One map, its parameters and outputs allocated once (and written once, so no page of them
// is fresh when timing starts).
struct Map {
    int32_t M, N, outM, outN;
    Params p = poolinputs::scoreParams();
    std::vector<double> val, score, colBest;
    std::vector<int32_t> colIdx, rowIdx, colArg;

    Map(int32_t rows, int32_t cols, uint64_t seed)
        : M(rows), N(cols), outM(rows), outN(cols), val(poolinputs::scoreMap(rows, cols, seed)),
          score(size_t(rows) * cols), colIdx(score.size()), rowIdx(score.size()) {
        if (dt2dNeedsScratch(M, N, outM, outN)) {
            colBest.resize(size_t(N) * outM);
            colArg.resize(colBest.size());
        }
    }
    DtMap map() {
        return DtMap{val.data(),    M,        N,        p.cpWeights,
                     p.pcWeights,   p.cpMean, p.cpVar,  p.pcMean,
                     p.pcVar,       outM,     outN,     score.data(),
                     colIdx.data(), rowIdx.data(),
                     colBest.empty() ? nullptr : colBest.data(),
                     colArg.empty() ? nullptr : colArg.data()};
    }
    // The outputs' bytes, for comparisons.
    std::vector<unsigned char> result() const {
        std::vector<unsigned char> r(score.size() * 16);
        std::memcpy(r.data(), score.data(), score.size() * 8);
        std::memcpy(r.data() + score.size() * 8, colIdx.data(), score.size() * 4);
        std::memcpy(r.data() + score.size() * 12, rowIdx.data(), score.size() * 4);
        return r;
    }
};

// The module's nine inputs for a map, as host arrays.
struct ModuleInputs {
    std::vector<mxArray *> arrays;

    static mxArray *doubles(size_t m, size_t n, const double *src) {
        mxArray *a = standin::create(mxDOUBLE_CLASS, {m, n}, size_t(1) << 34);
        if (!a) die("cannot create a " + std::to_string(m) + "x" + std::to_string(n) + " input");
        std::memcpy(mxGetPr(a), src, m * n * sizeof(double));
        return a;
    }
    explicit ModuleInputs(const Map &m) {
        const double outN = m.outN, outM = m.outM;
        arrays = {doubles(m.M, m.N, m.val.data()), doubles(1, 4, m.p.cpWeights),
                  doubles(1, 4, m.p.pcWeights),    doubles(1, 2, m.p.cpMean),
                  doubles(1, 2, m.p.cpVar),        doubles(1, 2, m.p.pcMean),
                  doubles(1, 2, m.p.pcVar),        doubles(1, 1, &outN),
                  doubles(1, 1, &outM)};
    }
    ~ModuleInputs() {
        for (mxArray *a : arrays) standin::destroy(a);
    }
    ModuleInputs(const ModuleInputs &) = delete;
    ModuleInputs &operator=(const ModuleInputs &) = delete;
    std::vector<const mxArray *> list() const { return {arrays.begin(), arrays.end()}; }
};

standin::CallResult callModule(const ModuleInputs &in) {
    standin::CallResult r = standin::call("deformpool", 3, in.list());
    if (!r.ok || r.outputs.size() != 3) die("deformpool refused the call: " + r.error);
    return r;
}

std::vector<unsigned char> moduleResult(const ModuleInputs &in) {
    standin::CallResult r = callModule(in);
    std::vector<unsigned char> out;
    for (mxArray *a : r.outputs) {
        const std::vector<unsigned char> b = standin::bytes(a);
        out.insert(out.end(), b.begin(), b.end());
    }
    standin::destroyOutputs(r);
    return out;
}

std::string settingName(int t) { return t == 0 ? "unset" : std::to_string(t); }

// Times `run` with `threads` in the variable (0: unset).  Per iteration: the process's page
// faults, and its CPU time over all threads in ms ("cpu_ms"; a team that keeps every thread
// busy spends about the one-thread time in all, a team that waits spends less).
template <class Run>
void timed(benchmark::State &st, int threads, Run run) {
    setThreads(threads);
    const Usage before = usage();
    for (auto _ : st) run();
    const Usage after = usage();
    const double n = double(st.iterations());
    st.counters["minflt"] = double(after.faults - before.faults) / n;
    st.counters["cpu_ms"] = 1e3 * (after.cpuSeconds - before.cpuSeconds) / n;
    st.counters["threads"] = threads;
}

// A large map through the module and through dt2dMany, at every thread count; checked first.
void registerLarge(int32_t side) {
    auto map = std::make_shared<Map>(side, side, 7);
    auto in = std::make_shared<ModuleInputs>(*map);
    DtMap one = map->map();
    dt2dMany(&one, 1, 1);
    const std::vector<unsigned char> want = map->result();
    for (int t : kThreads) {
        setThreads(t);
        const std::string what = std::to_string(side) + "^2 at " + std::to_string(t) + " threads";
        if (moduleResult(*in) != want) die("module at " + what + " differs from one thread");
        std::fill(map->score.begin(), map->score.end(), 0.0);
        dt2dMany(&one, 1, t);
        if (map->result() != want) die("dt2dMany at " + what + " differs from one thread");
    }
    const std::string s = std::to_string(side) + "/" + std::to_string(side);
    for (int t : kThreads) {
        const std::string tt = "/T" + std::to_string(t);
        benchmark::RegisterBenchmark(("module/" + s + tt).c_str(), [in, t](benchmark::State &st) {
            timed(st, t, [&] {
                standin::CallResult r = callModule(*in);
                standin::destroyOutputs(r);
            });
        })->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("dt2d/" + s + tt).c_str(), [map, t](benchmark::State &st) {
            DtMap m = map->map();
            timed(st, t, [&] { dt2dMany(&m, 1, t); });
        })->UseRealTime()->Unit(benchmark::kMillisecond);
    }
}

// Sixteen distinct 512^2 maps in one dt2dMany call (as much work as four 1024^2 maps): up to
// 8 threads each map runs whole on one thread, so the team's scaling has no split map, no
// phase to wait for and no line shared between threads in it.
void registerWhole() {
    auto maps = std::make_shared<std::vector<std::unique_ptr<Map>>>();
    for (int k = 0; k < 16; ++k) maps->push_back(std::make_unique<Map>(512, 512, 100 + k));
    for (int t : kThreads) {
        const std::string name = "whole/16x512/512/T" + std::to_string(t);
        benchmark::RegisterBenchmark(name.c_str(), [maps, t](benchmark::State &st) {
            std::vector<DtMap> m;
            for (auto &p : *maps) m.push_back(p->map());
            timed(st, t, [&] { dt2dMany(m.data(), int32_t(m.size()), t); });
        })->UseRealTime()->Unit(benchmark::kMillisecond);
    }
}

// What fresh pages cost on this machine: `mib` MiB mapped, every page written once by t
// threads, each thread its own contiguous part, and unmapped, as the host's large outputs are.
void registerFaults(size_t mib) {
    for (int t : kThreads) {
        const std::string name = "faults/" + std::to_string(mib) + "MiB/T" + std::to_string(t);
        benchmark::RegisterBenchmark(name.c_str(), [mib, t](benchmark::State &st) {
            const size_t bytes = mib << 20, page = size_t(sysconf(_SC_PAGESIZE));
            timed(st, t, [&] {
                void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (p == MAP_FAILED) die("mmap failed");
                char *base = static_cast<char *>(p);
                const size_t part = bytes / size_t(t);
                std::vector<std::thread> team;
                const auto touch = [&](int w) {
                    for (size_t o = part * w; o < part * (w + 1); o += page) base[o] = 1;
                };
                for (int w = 1; w < t; ++w) team.emplace_back(touch, w);
                touch(0);
                for (auto &th : team) th.join();
                munmap(p, bytes);
            });
        })->UseRealTime()->Unit(benchmark::kMillisecond);
    }
}

// What a team costs with nothing to do: t-1 kept threads woken and waited for, as a threaded
// call wakes the team it finds parked.
void registerTeam() {
    for (int t : kThreads) {
        const std::string name = "team/T" + std::to_string(t);
        benchmark::RegisterBenchmark(name.c_str(), [t](benchmark::State &st) {
            timed(st, t, [&] { team::runTeam(t, [](void *, int) {}, nullptr); });
        })->UseRealTime()->Unit(benchmark::kMicrosecond);
    }
}

// Distinct small maps, a seed each, as many as make 65536 elements, through the module.
void registerSmall(int32_t side) {
    auto maps = std::make_shared<std::vector<std::unique_ptr<ModuleInputs>>>();
    const int32_t count = std::max(1, 65536 / (side * side));
    for (int32_t k = 0; k < count; ++k)
        maps->push_back(std::make_unique<ModuleInputs>(Map(side, side, 7 + k)));
    for (int setting : {0, 1}) {
        const std::string name = "small/" + std::to_string(side) + "/" + std::to_string(side) +
                                 "/" + settingName(setting);
        benchmark::RegisterBenchmark(name.c_str(), [maps, setting, side, count](benchmark::State &st) {
            timed(st, setting, [&] {
                for (const auto &in : *maps) {
                    standin::CallResult r = callModule(*in);
                    standin::destroyOutputs(r);
                }
            });
            st.counters["maps"] = count;
            st.counters["elements"] = double(count) * side * side;
        })->UseRealTime()->Unit(benchmark::kMicrosecond);
    }
}

// The poll of the stop group: true once the clock has passed stopAt.
std::chrono::steady_clock::time_point stopAt;
bool stopPoll() { return std::chrono::steady_clock::now() >= stopAt; }

void registerStop(int32_t side) {
    auto map = std::make_shared<Map>(side, side, 7);
    for (int t : {1, 8}) {
        const std::string name = "stop/" + std::to_string(side) + "/T" + std::to_string(t);
        benchmark::RegisterBenchmark(name.c_str(), [map, t](benchmark::State &st) {
            using Clock = std::chrono::steady_clock;
            DtMap m = map->map();
            // Half of a whole call, the fastest of three.
            Clock::duration half = Clock::duration::max();
            for (int k = 0; k < 3; ++k) {
                const Clock::time_point start = Clock::now();
                dt2dMany(&m, 1, t);
                half = std::min(half, (Clock::now() - start) / 2);
            }
            int64_t fired = 0;
            double worst = 0;
            for (auto _ : st) {
                stopAt = Clock::now() + half;
                const bool whole = dt2dMany(&m, 1, t, stopPoll);
                const double after = std::chrono::duration<double>(Clock::now() - stopAt).count();
                fired += !whole;
                if (!whole) worst = std::max(worst, after);
                st.SetIterationTime(whole ? 0.0 : after);
            }
            st.counters["fired"] = double(fired) / double(st.iterations());
            st.counters["worst_ms"] = 1e3 * worst;
            st.counters["threads"] = t;
        })->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
    }
}

// Line positions of a map's call, as dt2dManyWith counts them.
double workOf(int32_t M, int32_t N, int32_t outM, int32_t outN) {
    return double(N) * (M + outM) + double(outM) * (N + outN) + double(outM) * outN;
}

struct Shape {
    int32_t M, N;
};

// Square maps, and maps four times as wide as tall and four times as tall as wide, from a
// few thousand line positions to a few million.
std::vector<Shape> thresholdShapes() {
    std::vector<Shape> s;
    for (int32_t side : {32, 48, 64, 96, 128, 160, 192, 224, 256, 320, 384, 512, 768})
        s.push_back({side, side});
    for (int32_t m : {16, 24, 32, 48, 64, 96, 128, 192, 256, 384}) {
        s.push_back({m, 4 * m});
        s.push_back({4 * m, m});
    }
    return s;
}

void registerThreshold(const dtpass::Kernel &k) {
    for (const Shape &sh : thresholdShapes()) {
        auto map = std::make_shared<Map>(sh.M, sh.N, 21);
        DtMap one = map->map();
        dtpass::dt2dManyWith(k, &one, 1, 1, 1.0);
        const std::vector<unsigned char> want = map->result();
        for (int t : {2, 3, 4, 7}) {
            std::fill(map->score.begin(), map->score.end(), 0.0);
            dtpass::dt2dManyWith(k, &one, 1, t, 1.0);
            if (map->result() != want)
                die(std::string(k.name) + " " + std::to_string(sh.M) + "x" + std::to_string(sh.N) +
                    " at " + std::to_string(t) + " threads differs from one thread");
        }
        const double work = workOf(sh.M, sh.N, sh.M, sh.N);
        for (int t : {1, 2, 4, 8}) {
            const std::string name = std::string("threshold/") + k.name + "/" +
                                     std::to_string(sh.M) + "x" + std::to_string(sh.N) + "/T" +
                                     std::to_string(t);
            const dtpass::Kernel *kp = &k;
            benchmark::RegisterBenchmark(name.c_str(), [map, kp, t, work](benchmark::State &st) {
                DtMap m = map->map();
                timed(st, t, [&] { dtpass::dt2dManyWith(*kp, &m, 1, t, 1.0); });
                st.counters["work"] = work;
            })->UseRealTime()->Unit(benchmark::kMicrosecond);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Only the groups asked for are prepared (all by default): the large cases take seconds
    // to check.
    // e.g. "module,small"; "module1024" and the like keep the large cases to that side.
    const char *f = std::getenv("BENCH_THREADS_GROUPS");
    const std::string groups = f ? f : "module,whole,faults,team,small,stop,threshold";
    const auto wants = [&](const char *g) { return groups.find(g) != std::string::npos; };

    if (wants("module"))
        for (int32_t side : kModuleSides)
            if (wants(("module" + std::to_string(side)).c_str()) ||
                (!wants("module1") && !wants("module2") && !wants("module4") &&
                 !wants("module5")))
                registerLarge(side);
    if (wants("whole")) registerWhole();
    if (wants("faults")) registerFaults(64);
    if (wants("team")) registerTeam();
    if (wants("small"))
        for (int32_t side : kSmallSides) registerSmall(side);
    if (wants("stop"))
        for (int32_t side : {2048, 4096}) registerStop(side);
    if (wants("threshold")) {
        size_t count = 0;
        const dtpass::Kernel *ks = dtpass::kernels(count);
        for (size_t i = 0; i < count; ++i) {
            const std::string name = ks[i].name;
            if ((name == "avx2" || name == "avx512") && ks[i].supported()) registerThreshold(ks[i]);
        }
    }
    benchmark::AddCustomContext("dt2d_kernel", dtpass::bestKernel().name);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
