#!/usr/bin/env python3
"""Draws the pooling table that bench/pool_table.sh prints as a PNG (needs gnuplot).

    python3 bench/pool_plot.py table-file png-file

The legend takes its names from the table's header, so plot and table name each
implementation alike.  Only the square cases (map side = grid side) are drawn, against the
map side.  Each implementation on a binary map shares the colour of its counterpart on a
real-valued map, dashed and with open points; VLFeat on one map repeated (vlf_one) is
dashed and open in a darker shade of VLFeat's colour.
"""
import math
import subprocess
import sys

# name: (colour, dash type, point type); dark, saturated colours that stay visible on white.
STYLES = {
    "dt2d": ("#0b5394", 1, 7),
    "module": ("#38761d", 1, 5),
    "literal": ("#cc0000", 1, 9),
    "vlfeat": ("#e69138", 1, 13),
    "vlf_one": ("#783f04", 2, 12),
    "dt2d_lin": ("#3d85c6", 1, 3),
    "mod_lin": ("#6aa84f", 1, 2),
    "dt2d_bin": ("#0b5394", 2, 6),
    "lit_bin": ("#cc0000", 2, 8),
    "opencv": ("#674ea7", 1, 11),
}
SPARE = ["#000000", "#999999", "#741b47"]


def read_table(path):
    names, rows = None, []
    for line in open(path):
        cols = line.split()
        if not cols:
            continue
        if cols[0] == "map/grid":
            # Implementation columns come first; the ratio columns have a slash in their name.
            names = [c for c in cols[1:] if "/" not in c]
            continue
        if names is None or "/" not in cols[0]:
            continue
        side, grid = (int(v) for v in cols[0].split("/"))
        vals = [float(v) if v != "-" else math.nan for v in cols[1:1 + len(names)]]
        rows.append((side, grid, vals))
    if names is None:
        sys.exit("%s: no table header (a line starting with map/grid)" % path)
    return names, [(s, vals) for s, g, vals in rows if s == g]


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: pool_plot.py table-file png-file")
    table, png = sys.argv[1], sys.argv[2]
    names, rows = read_table(table)
    if not names or not rows:
        sys.exit("%s: no implementation has a square case to draw" % table)
    styles, plots, data = [], [], []
    for k, name in enumerate(names):
        colour, dash, point = STYLES.get(name, (SPARE[k % len(SPARE)], 1, 1))
        styles.append("set style line %d lc rgb '%s' dt %d pt %d ps 1.3 lw 2\n"
                      % (k + 1, colour, dash, point))
        plots.append("'-' using 1:2 with linespoints ls %d title '%s'" % (k + 1, name))
        data.append("".join("%d %s\n" % (s, "%g" % v[k] if not math.isnan(v[k]) else "NaN")
                            for s, v in rows) + "e\n")
    script = ("set terminal pngcairo size 900,560 noenhanced font 'sans,11'\n"
              "set output '%s'\nset logscale x 2\n"
              "set xlabel 'map side (square map, parent grid the same size)'\n"
              "set ylabel 'ns per map element'\nset yrange [0:*]\n"
              "set key outside right top\nset grid\n" % png)
    script += "".join(styles) + "plot " + ", ".join(plots) + "\n" + "".join(data)
    subprocess.run(["gnuplot"], input=script.encode(), check=True)
    print("wrote", png)


if __name__ == "__main__":
    main()
