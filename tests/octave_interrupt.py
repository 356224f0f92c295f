#!/usr/bin/env python3
"""Ctrl-C during a long deformpool or deformpool_batch call, in an interactive Octave.

Starts octave-cli on a pseudo-terminal with the modules of MODULE_DIR on its path, as a user
at the prompt would have them, and for each thread setting and each function: starts a call
on a 4096-by-4096 map (for deformpool_batch, that map among small ones), sends Ctrl-C a quarter of the
way into the call (as long as the same call took to its end), and waits for the prompt.  Then, in the same session:
  - the interrupted statement assigned nothing (the call returned no output);
  - the same call pools again, to the same bits as before the interrupt;
  - no thread is left running beyond those the module keeps parked.

  octave_interrupt.py OCTAVE_CLI MODULE_DIR TESTS_MATLAB_DIR [--bench N]

With --bench N it prints, for each case, the median over N interrupts of the time from Ctrl-C
to the prompt, instead of testing (a benchmark, never a pass/fail criterion).  Exits 0 when
every check passes, 1 when one fails, 77 when no pseudo-terminal can be made.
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
        return self.until_prompt(timeout).decode(errors="replace")

    def close(self):
        try:
            self.send("exit\n")
            os.waitpid(self.pid, 0)
        except OSError:
            pass


SETUP = ("rng(5); val = randn(4096); w = [0.01 0 0.01 0]; z = [0 0]; o = [1 1]; "
         "small = arrayfun(@(k) randn(40 + k), 1:30, 'UniformOutput', false); "
         "maps = [small, {val}];")
CALLS = {
    "deformpool": "[s, c, r] = deformpool(val, w, w, z, o, z, o, 4096, 4096);",
    "deformpool_batch": "[s, c, r] = deformpool_batch(maps, w, w, z, o, z, o, "
                        "cellfun(@columns, maps), cellfun(@rows, maps));",
}


def whole_call(session, call):
    """Runs `call` to its end; returns the seconds from its start to the prompt."""
    session.send("disp('go'); %s\n" % call)
    session.until(b"go", 60)
    t0 = time.monotonic()
    session.until_prompt(300)
    return time.monotonic() - t0


def interrupt(session, call, delay):
    """Starts `call`, sends Ctrl-C `delay` seconds after it began; returns seconds to prompt."""
    session.eval("clear s c r finished")
    session.send("disp('go'); %s finished = 1;\n" % call)
    session.until(b"go", 60)
    time.sleep(delay)
    t0 = time.monotonic()
    session.send(b"\x03")
    session.until_prompt(60)
    return time.monotonic() - t0


def check_case(octave, module_dir, tests_dir, threads, name, failures):
    session = Session(octave, module_dir, tests_dir, threads)
    try:
        session.eval(SETUP)
        before = session.eval("printf('%d\\n', numel(dir('/proc/self/task')) - 2);")
        before = int(re.search(r"(\d+)", before).group(1))
        # Ctrl-C a quarter of the way into the call, however fast this machine runs it.
        whole = whole_call(session, CALLS[name] + " ref = {s, c, r};")
        interrupt(session, CALLS[name], whole / 4)
        said = session.eval("printf('assigned %d %d\\n', exist('s'), exist('finished'));")
        if "assigned 0 0" not in said:
            failures.append("%s, %d threads: the interrupted call assigned its outputs (%s)"
                            % (name, threads, said.strip()))
        said = session.eval(CALLS[name] + " printf('same %d\\n', isequal({s, c, r}, ref));", 300)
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
    session = Session(octave, module_dir, tests_dir, threads)
    try:
        session.eval(SETUP)
        whole = whole_call(session, CALLS[name])
        times = [interrupt(session, CALLS[name], whole / 4) for _ in range(reps)]
        return statistics.median(times)
    finally:
        session.close()


def main(argv):
    if len(argv) < 4:
        print(__doc__)
        return 2
    octave, module_dir, tests_dir = argv[1:4]
    bench = int(argv[5]) if len(argv) > 5 and argv[4] == "--bench" else 0
    try:
        os.close(os.openpty()[0])
    except OSError as e:
        print("skipped: no pseudo-terminal (%s)" % e)
        return 77
    signal.signal(signal.SIGCHLD, signal.SIG_DFL)
    failures = []
    for threads in (1, 8):
        for name in CALLS:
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
