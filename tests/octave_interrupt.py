#!/usr/bin/env python3
"""Ctrl-C during a long call of the threaded modules, in an interactive Octave.

Starts octave-cli on a pseudo-terminal with the modules of MODULE_DIR on its path, as a user
at the prompt would have them, and for each thread setting and each function: makes the
call's data at the prompt (deformpool: a 4096-by-4096 map, for deformpool_batch that map
among small ones; seqlab_objective and seqlab_decode: 40,000 sequences of 25 nodes, 10
features and 20 states), starts the call, sends Ctrl-C a quarter of the way into it (as long
as the same call took to its end), and waits for the prompt.  Then, in the same session:
  - the interrupted statement assigned nothing: an output that was undefined stays so, one
    that held a value holds it still, and the statement after the call did not run;
  - the same call runs again, to the same bits as before the interrupt;
  - no thread is left running beyond those the module keeps parked.

  octave_interrupt.py OCTAVE_CLI MODULE_DIR TESTS_MATLAB_DIR [--bench N] [--modules A,B,...]

--modules names the functions to interrupt (by default all four).  Each case prints how long
the whole call and the time from Ctrl-C to the prompt took, for information.  With --bench N
it prints, for each case, the median over N interrupts of the time from Ctrl-C to the prompt,
instead of testing (a benchmark, never a pass/fail criterion).  Exits 0 when every check
passes, 1 when one fails, 77 when no pseudo-terminal can be made.
"""
import os
import pty
import re
import select
import signal
import statistics
import sys
import termios
import time

PROMPT = b"@@> "


class Session:
    def __init__(self, octave, module_dir, tests_dir, threads):
        env = dict(os.environ, DEFORMPOOL_NUM_THREADS=str(threads), TERM="dumb")
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvpe(octave, [octave, "--norc", "--no-history", "--quiet", "--no-gui",
                                "--no-window-system", "--no-line-editing", "--interactive",
                                "--path", module_dir, "--path", tests_dir], env)
        # No echo of what is sent: only Octave's own output is read.  Ctrl-C still raises
        # SIGINT in Octave, as at a terminal.
        attrs = termios.tcgetattr(self.fd)
        attrs[3] &= ~termios.ECHO
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        self.out = b""
        self.send("PS1('@@> '); more off; page_screen_output(false);\n")
        self.until_prompt(60)

    def send(self, text):
        os.write(self.fd, text.encode() if isinstance(text, str) else text)

    def until(self, pattern, timeout):
        """Reads until `pattern` (bytes) appears after the last match; returns what came."""
        deadline = time.monotonic() + timeout
        while pattern not in self.out:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no %r within %g s; Octave said:\n%s"
                                   % (pattern, timeout, self.out.decode(errors="replace")))
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise EOFError("Octave ended; it said:\n" + self.out.decode(errors="replace"))
                self.out += chunk
        at = self.out.index(pattern) + len(pattern)
        seen, self.out = self.out[:at], self.out[at:]
        return seen

    def until_prompt(self, timeout):
        return self.until(PROMPT, timeout)

    def eval(self, statement, timeout=120):
        """Runs one line at the prompt; returns what it printed before the next prompt."""
        self.send(statement + "\n")
        return self.until_prompt(timeout)[:-len(PROMPT)].decode(errors="replace")

    def close(self):
        try:
            self.send("exit\n")
            os.waitpid(self.pid, 0)
        except OSError:
            pass


DEFORMPOOL_SETUP = (
    "rng(5); val = randn(4096); w = [0.01 0 0.01 0]; z = [0 0]; o = [1 1]; "
    "small = arrayfun(@(k) randn(40 + k), 1:30, 'UniformOutput', false); "
    "maps = [small, {val}];")
# 40,000 sequences of 25 nodes, 10 features of 100 values each, 20 states.
SEQLAB_SETUP = (
    "rng(5); K = 40000; N = 25; F = 10; V = 100; S = int32(20); "
    "xs = mat2cell(int32(randi(V, K * N, F)), repmat(N, 1, K), F)'; "
    "ys = mat2cell(int32(randi(20, K * N, 1)), repmat(N, 1, K), 1)'; "
    "fs = int32(1 + V * (0:F)); theta = 0.1 * randn((V * F + 2) * 20 + 400, 1);")
# Each function: the data it needs, the call, the outputs it assigns (those left undefined
# before the interrupted call, and those given the value 7), and its results as one value.
CALLS = {
    "deformpool": (DEFORMPOOL_SETUP,
                   "[s, c, r] = deformpool(val, w, w, z, o, z, o, 4096, 4096);",
                   ["s"], ["c", "r"], "{s, c, r}"),
    "deformpool_batch": (DEFORMPOOL_SETUP,
                         "[s, c, r] = deformpool_batch(maps, w, w, z, o, z, o, "
                         "cellfun(@columns, maps), cellfun(@rows, maps));",
                         ["s"], ["c", "r"], "{s, c, r}"),
    "seqlab_objective": (SEQLAB_SETUP,
                         "[ll, grad] = seqlab_objective(theta, xs, ys, fs, S);",
                         ["ll"], ["grad"], "{ll, grad}"),
    "seqlab_decode": (SEQLAB_SETUP, "labels = seqlab_decode(theta, xs, fs, S);",
                      [], ["labels"], "labels"),
}


def whole_call(session, call):
    """Runs `call` to its end; returns the seconds from its start to the prompt."""
    session.send("disp('go'); %s\n" % call)
    session.until(b"go", 60)
    t0 = time.monotonic()
    session.until_prompt(300)
    return time.monotonic() - t0


def interrupt(session, name, delay):
    """Starts the call of `name`, sends Ctrl-C `delay` seconds after it began; returns seconds
    from Ctrl-C to the prompt."""
    _, call, undefined, kept, _ = CALLS[name]
    session.eval("clear finished %s" % " ".join(undefined))
    if kept:
        session.eval(" ".join("%s = 7;" % v for v in kept))
    session.send("disp('go'); %s finished = 1;\n" % call)
    session.until(b"go", 60)
    time.sleep(delay)
    t0 = time.monotonic()
    session.send(b"\x03")
    session.until_prompt(60)
    return time.monotonic() - t0


def check_case(octave, module_dir, tests_dir, threads, name, failures):
    setup, call, undefined, kept, results = CALLS[name]
    session = Session(octave, module_dir, tests_dir, threads)
    try:
        session.eval(setup)
        before = session.eval("printf('%d\\n', numel(dir('/proc/self/task')) - 2);")
        before = int(re.search(r"(\d+)", before).group(1))
        # Ctrl-C a quarter of the way into the call, however fast this machine runs it.
        whole = whole_call(session, call + " ref = %s;" % results)
        took = interrupt(session, name, whole / 4)
        print("%-16s %d thread(s): the call %.0f ms, Ctrl-C to prompt %.1f ms"
              % (name, threads, whole * 1e3, took * 1e3), flush=True)
        said = session.eval("printf('assigned %%d %%d %%d\\n', exist('finished'), %s, %s);"
                            % (" + ".join(["0"] + ["exist('%s')" % v for v in undefined]),
                               " && ".join(["true"] + ["isequal(%s, 7)" % v for v in kept])))
        if "assigned 0 0 1" not in said:
            failures.append("%s, %d threads: the interrupted call assigned its outputs or the "
                            "statement after it ran (finished, undefined outputs, kept ones: %s)"
                            % (name, threads, said.strip()))
        said = session.eval(call + " printf('same %%d\\n', isequal(%s, ref));" % results, 300)
        if "same 1" not in said:
            failures.append("%s, %d threads: after the interrupt the call gave other results (%s)"
                            % (name, threads, said.strip()))
        # The parked team (at most threads - 1) may stay; nothing else may.
        said = session.eval("printf('left %%d\\n', settled_threads(%d + %d) - %d);"
                            % (before, threads - 1, before))
        left = int(re.search(r"left (-?\d+)", said).group(1))
        if left > threads - 1:
            failures.append("%s, %d threads: %d threads left beyond the session's own"
                            % (name, threads, left))
    except (TimeoutError, EOFError) as e:
        failures.append("%s, %d threads: %s" % (name, threads, e))
    finally:
        session.close()


def bench_case(octave, module_dir, tests_dir, threads, name, reps):
    setup, call = CALLS[name][:2]
    session = Session(octave, module_dir, tests_dir, threads)
    try:
        session.eval(setup)
        whole = whole_call(session, call)
        times = [interrupt(session, name, whole / 4) for _ in range(reps)]
        return statistics.median(times)
    finally:
        session.close()


def main(argv):
    if len(argv) < 4:
        print(__doc__)
        return 2
    octave, module_dir, tests_dir = argv[1:4]
    bench = 0
    names = list(CALLS)
    rest = argv[4:]
    while rest:
        if rest[0] == "--bench" and len(rest) > 1:
            bench = int(rest[1])
        elif rest[0] == "--modules" and len(rest) > 1:
            names = [n for n in rest[1].split(",") if n]
            unknown = [n for n in names if n not in CALLS]
            if unknown:
                print("unknown module(s): %s" % ", ".join(unknown))
                return 2
        else:
            print(__doc__)
            return 2
        rest = rest[2:]
    try:
        os.close(os.openpty()[0])
    except OSError as e:
        print("skipped: no pseudo-terminal (%s)" % e)
        return 77
    signal.signal(signal.SIGCHLD, signal.SIG_DFL)
    failures = []
    for threads in (1, 8):
        for name in names:
            if bench:
                t = bench_case(octave, module_dir, tests_dir, threads, name, bench)
                print("%-16s %d thread(s): Ctrl-C to prompt, median of %d: %.1f ms"
                      % (name, threads, bench, t * 1e3))
            else:
                check_case(octave, module_dir, tests_dir, threads, name, failures)
    for f in failures:
        print("FAIL " + f)
    if not bench and not failures:
        print("every interrupted call left the session usable")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
