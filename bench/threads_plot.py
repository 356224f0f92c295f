#!/usr/bin/env python3
"""Draws the tables that bench/threads_table.sh prints as a PNG (needs gnuplot).

    python3 bench/threads_plot.py table-file png-file

Left: speed-up over one thread against the thread count, for the module (solid) and
dt2dMany into outputs that are already written (dashed), one colour per map side, with
the ideal line and the 0.75*T / 0.6*T goal.  Right: the speed-up at 2 and 4 threads against
the work of a call (line positions, log scale) with the small-call threshold forced down, one
colour per kernel, and kMinThreadWork's current per-thread minimum marked.
"""
import subprocess
import sys

COLOURS = ["#0b5394", "#38761d", "#cc0000", "#e69138", "#674ea7", "#783f04"]
KERNEL_COLOURS = {"avx2": "#0b5394", "avx512": "#cc0000"}
MIN_THREAD_WORK = 40960  # kMinThreadWork in deformpool/dt2d_pass.h
MIN_TEAM_SHARES = 3  # kMinTeamShares there: a call takes threads from this many shares


def read_table(path):
    scaling, threshold, section = {}, {}, None
    for line in open(path):
        cols = line.split()
        if not cols:
            continue
        if cols[0] == "case" and cols[1] == "T":
            section = "scaling"
            continue
        if cols[0] == "kernel" and cols[1] == "map":
            section = "threshold"
            continue
        if cols[0] in ("map", "Small", "Threshold:"):
            section = None
            continue
        if section == "scaling" and len(cols) == 7 and cols[0].split("/")[0] in ("module", "dt2d"):
            scaling.setdefault(cols[0], []).append((int(cols[1]), float(cols[3])))
        elif section == "threshold" and len(cols) in (6, 7):
            threshold.setdefault(cols[0], []).append(
                (int(cols[2]),) + tuple(float(c) for c in cols[4:]))
    if not scaling:
        sys.exit("%s: no thread-scaling table (a header starting with 'case T')" % path)
    return scaling, threshold


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: threads_plot.py table-file png-file")
    table, png = sys.argv[1], sys.argv[2]
    scaling, threshold = read_table(table)
    script = ("set terminal pngcairo size 1200,520 noenhanced font 'sans,11'\n"
              "set output '%s'\nset multiplot layout 1,2\n" % png)

    # Left: scaling.
    sides = sorted({c.split("/")[1] for c in scaling if c.split("/")[0] in ("module", "dt2d")},
                   key=lambda s: int(s) if s.isdigit() else 0)
    styles, plots, data = [], [], []
    n = 0
    for k, side in enumerate(sides):
        for group, dash, point in (("module", 1, 7), ("dt2d", 2, 6)):
            rows = scaling.get("%s/%s" % (group, side))
            if not rows:
                continue
            n += 1
            styles.append("set style line %d lc rgb '%s' dt %d pt %d ps 1.3 lw 2\n"
                          % (n, COLOURS[k % len(COLOURS)], dash, point))
            title = "%s %s^2" % ("module" if group == "module" else "dt2d, outputs reused", side)
            plots.append("'-' using 1:2 with linespoints ls %d title '%s'" % (n, title))
            data.append("".join("%d %g\n" % r for r in rows) + "e\n")
    script += ("set logscale x 2\nset logscale y 2\nset xrange [0.9:9]\nset yrange [0.9:9]\n"
               "set xtics (1, 2, 4, 8)\nset ytics (1, 2, 4, 8)\n"
               "set xlabel 'threads (DEFORMPOOL_NUM_THREADS)'\n"
               "set ylabel 'speed-up over 1 thread'\nset key left top\nset grid\n"
               "set title 'square map onto a grid of its size'\n")
    script += "".join(styles)
    script += ("plot x with lines lc rgb '#999999' dt 3 title 'ideal', "
               "(x <= 4 ? 0.75 * x : 0.6 * x) with lines lc rgb '#999999' dt 2 title 'goal', "
               + ", ".join(plots) + "\n" + "".join(data))

    # Right: threshold.
    styles, plots, data = [], [], []
    n = 0
    for kernel, rows in sorted(threshold.items()):
        rows = sorted(rows)
        colour = KERNEL_COLOURS.get(kernel, COLOURS[n % len(COLOURS)])
        for t, col, dash, point in ((2, 2, 1, 7), (4, 3, 2, 5), (8, 4, 3, 9)):
            if any(len(r) < col for r in rows):
                continue
            n += 1
            styles.append("set style line %d lc rgb '%s' dt %d pt %d ps 1.0 lw 2\n"
                          % (n, colour, dash, point))
            plots.append("'-' using 1:2 with points ls %d title '%s, T=%d'" % (n, kernel, t))
            data.append("".join("%d %g\n" % (r[0], r[col - 1]) for r in rows) + "e\n")
    if plots:
        script += ("unset logscale\nset logscale x 10\nset xrange [*:*]\nset yrange [0:*]\n"
                   "set xtics auto\nset ytics auto\n"
                   "set xlabel 'work of the call (line positions)'\n"
                   "set ylabel 'speed-up over 1 thread'\nset key left top\n"
                   "set title 'threshold forced to 1 (square, 4:1 and 1:4 maps)'\n"
                   "set arrow from %d, graph 0 to %d, graph 1 nohead lc rgb '#999999' dt 3\n"
                   "set label 'threads from here (3 x 40960)' at %d, graph 0.95 offset 0.5,0 tc rgb '#555555'\n"
                   % ((MIN_TEAM_SHARES * MIN_THREAD_WORK,) * 3))
        script += "".join(styles)
        script += ("plot 1 with lines lc rgb '#999999' dt 3 notitle, " + ", ".join(plots) + "\n"
                   + "".join(data))
    script += "unset multiplot\n"
    subprocess.run(["gnuplot"], input=script.encode(), check=True)
    print("wrote", png)


if __name__ == "__main__":
    main()
