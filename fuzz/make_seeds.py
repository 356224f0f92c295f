#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/ in the input encoding of the fuzz
targets (fuzz_common.h, host_fuzz.h).  The seeds are committed; run this again only after
changing the encoding or to add seeds:  python3 fuzz/make_seeds.py"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Must match fuzz::specialDouble.
SPECIAL = [0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0, 4.9, 3.2, -0.3, 0.1, 0.25, -0.7, 1.5, -1.5]


def dbl(v):
    """readDouble encoding of v: a small integer, a special value, or raw bits."""
    if isinstance(v, str):  # named specials
        idx = {"nan": 34, "inf": 32, "-inf": 33, "-1e-7": 16, "1e20": 24, "-1e25": 27,
               "max": 30, "denorm": 22}[v]
        return bytes([64 + idx])
    if float(v).is_integer() and -16 <= v <= 47 and not (v == 0 and math.copysign(1, v) < 0):
        return bytes([int(v) + 16])
    for k, s in enumerate(SPECIAL):
        if struct.pack("<d", s) == struct.pack("<d", float(v)):
            return bytes([64 + k])
    return bytes([128]) + struct.pack("<d", float(v))


def i32(v):
    if -8 <= v <= 119:
        return bytes([v + 8])
    return bytes([192]) + struct.pack("<i", v)


# Class bytes: 0 keeps the slot's expected class; 160 + k picks host_fuzz.h's list entry k.
CLASS = {"double": 160, "single": 161, "int32": 162, "uint32": 163, "int8": 164,
         "uint8": 165, "logical": 166, "char": 167, "int16": 168, "sparse": 172}


def dim(d):
    assert 0 <= d <= 73
    return bytes([d]) if d < 10 else bytes([d + 150])


def array(dims, values, cls=None, enc=None, nzmax=None):
    """One input array: class, ndims, dims, then the elements."""
    out = bytes([0 if cls is None else CLASS[cls]])
    out += bytes([0]) if len(dims) == 2 else bytes([200 + (len(dims) - 3)])
    for d in dims:
        out += dim(d)
    if cls == "sparse":
        out += bytes([nzmax or 0])
    if enc is None:
        enc = i32 if cls not in (None, "double", "single", "sparse") else dbl
    for v in values:
        out += enc(v)
    return out


def call(args, nlhs=None, nrhs=None):
    # A byte of 200 or more gives byte % 6 outputs and byte % 12 inputs.
    out = bytes([0 if nlhs is None else 200 + (nlhs - 200 % 6) % 6])
    out += bytes([0 if nrhs is None else 200 + (nrhs - 200 % 12) % 12])
    for a in args:
        out += a
    return out


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def dt1d_seed(step, src, coeffs, dst_len):
    def length(n):
        return bytes([n if n >= 0 else n + 256])
    out = bytes([step - 1]) + length(len(src)) + length(dst_len)
    for c in coeffs:
        out += dbl(c)
    for v in src:
        out += dbl(v)
    return out


def dt1d_seeds():
    s = [
        ("single_source", 1, [5], (-1, 0.5, -1, 0.25, 1, 2), 4),
        ("tie_on_boundary", 1, [0, 1], (-0.5, 0, -0.5, 0, 0, 0), 3),
        ("stride2", 2, [0, 1], (-0.5, 0, -0.5, 0, 0, 0), 3),
        ("three_parabolas", 1, [0, 1, 4], (-0.5, 0, -0.5, 0, 0, 0), 4),
        ("general_stride3", 3, [3, -1, 2.5, 0], (-0.3, 0.1, -0.7, -0.2, 0.5, -1.5), 6),
        ("mixed_signs", 1, [0, 3, 1, 2], (-1, 0, 2, 0, 0, 0), 5),
        ("linear_ties", 1, [2, 2, 2, 2], (0, 0, 0, 0, 0, 0), 4),
        ("linear_slope", 1, [0, -1, -2], (0, 1, 0, 0, 0, 0), 3),
        ("linear_positive", 1, [0, 3, 1], (0.5, 0, 0.5, 0, 0, 0), 3),
        ("short_output", 1, [1, 2, 3, 100], (0, 0, 0, 0, 0, 0), 2),
        ("threshold", 1, [1, 0, 2], ("-1e-7", 0, "-1e-7", 0, 0, 0), 3),
        ("nan_source", 1, [0, "nan", 1, 0], (-1, 0, -1, 0, 0, 0), 5),
        ("neg_inf_source", 1, [0, "-inf", 1], (-1, 0, -1, 0, 0, 0), 3),
        ("above_sentinel", 1, [0, "-1e25"], (-1, 0, -1, 0, 0, 0), 3),
        ("first_neg_inf", 2, ["-inf", 0, 3], (-1, 0, -1, 0, 0, 0), 4),
        ("zero_divisor", 1, [0, -5, 2], (-1, 0, 1, 0, 0, 0), 4),
        ("linear_all_neg_inf", 1, ["-inf", "-inf"], (0, 0, 0, 0, 0, 0), 2),
        ("empty_source", 1, [], (-1, 0, -1, 0, 0, 0), 3),
        ("negative_dst", 1, [1, 2], (-1, 0, -1, 0, 0, 0), -3),
        ("huge_values", 1, ["max", 1e300, -1e300, "denorm"], (-1e-300, 1e300, -1, 1e-300, 1e10, -1e10), 5),
    ]
    for name, step, src, coeffs, dst_len in s:
        write("fuzz_dt1d", name, dt1d_seed(step, src, coeffs, dst_len))


def deformpool_seeds():
    w = [0.01, 0, 0.01, 0]
    pair = [0, 0]
    var = [1, 1]
    val = [1, 2, 3, 4, 5, 6]

    def pool(val_arr, outN, outM, cp=w, pc=w, nlhs=None, nrhs=None, extra=b""):
        args = [val_arr, array([1, 4], cp), array([1, 4], pc), array([1, 2], pair),
                array([1, 2], var), array([1, 2], pair), array([1, 2], var), outN, outM]
        return call(args, nlhs, nrhs) + extra

    write("fuzz_deformpool", "basic", pool(array([2, 3], val), array([1, 1], [3]), array([1, 1], [2])))
    write("fuzz_deformpool", "larger_grid",
          pool(array([3, 3], [1, -2, 3, 0, 5, 1, 2, 2, 7]), array([1, 1], [5]), array([1, 1], [4]),
               cp=[1, 0.5, 1, -0.25], pc=[0.5, 0, 2, 1]))
    write("fuzz_deformpool", "weights_2x2",
          call([array([2, 2], [1, 2, 3, 4]), array([2, 2], w), array([2, 2], w), array([2, 1], pair),
                array([2, 1], var), array([1, 2], pair), array([1, 2], var), array([1, 1], [4.9]),
                array([1, 1], [3.2])]))
    write("fuzz_deformpool", "int32_sizes",
          pool(array([2, 2], [1, 2, 3, 4]), array([1, 3], [5, 1, 1], cls="int32"), array([1, 1], [-0.5])))
    write("fuzz_deformpool", "empty_map", pool(array([0, 0], []), array([1, 1], [2]), array([1, 1], [3])))
    write("fuzz_deformpool", "zero_sizes", pool(array([2, 2], [1, 2, 3, 4]), array([1, 1], [0]), array([1, 1], [0])))
    write("fuzz_deformpool", "linear_case",
          pool(array([2, 3], val), array([1, 1], [4]), array([1, 1], [3]), cp=[-1, 1, -1, 0], pc=[-1, 0, -1, 2]))
    write("fuzz_deformpool", "nan_inf",
          pool(array([2, 2], ["nan", "-inf", 3, "inf"]), array([1, 1], [3]), array([1, 1], [3]),
               cp=[1, "nan", 1, 0], pc=[0, 0, "inf", 0]))
    write("fuzz_deformpool", "wrong_outputs", pool(array([2, 2], [1, 2, 3, 4]), array([1, 1], [2]), array([1, 1], [2]), nlhs=1))
    write("fuzz_deformpool", "eight_inputs", pool(array([2, 2], [1, 2, 3, 4]), array([1, 1], [2]), array([1, 1], [2]), nrhs=8))
    write("fuzz_deformpool", "int32_val",
          call([array([2, 2], [1, 2, 3, 4], cls="int32"), array([1, 3], [0, 0, 0])] + [array([1, 2], pair)] * 7))
    write("fuzz_deformpool", "val_3d", pool(array([2, 2, 2], list(range(8))), array([1, 1], [2]), array([1, 1], [2])))
    write("fuzz_deformpool", "sparse_val",
          pool(array([2, 2], [1, 2], cls="sparse", nzmax=2), array([1, 1], [2]), array([1, 1], [2])))
    write("fuzz_deformpool", "nan_size", pool(array([2, 2], [1, 2, 3, 4]), array([1, 1], ["nan"]), array([1, 1], [2])))
    write("fuzz_deformpool", "empty_size", pool(array([2, 2], [1, 2, 3, 4]), array([0, 1], []), array([1, 1], [2])))


def deformpool_batch_seeds():
    t = "fuzz_deformpool_batch"
    w = [0.01, 0, 0.01, 0]
    pair = [0, 0]
    var = [1, 1]
    params = [[1, 4], w], [[1, 4], w], [[1, 2], pair], [[1, 2], var], [[1, 2], pair], [[1, 2], var]
    UNPOPULATED = bytes([250])

    def vals(maps, shape=0):
        """maps: encoded arrays or None (unpopulated)."""
        out = bytes([len(maps) + 7 * shape])
        for m in maps:
            out += UNPOPULATED if m is None else m
        return out

    def shared(k):
        return bytes([0]) + array(*params[k])

    def per_map(k, n, wrong=None, shift=0.25):
        out = bytes([1])
        if wrong is not None:
            # An odd byte of 240 or more: byte % 5 entries instead of numel(vals).
            out = bytes([next(b for b in range(241, 256, 2) if b % 5 == wrong)])
            n = wrong
        dims, v = params[k]
        for j in range(n):
            out += array(dims, [x + shift * j for x in v])
        return out

    def batch(vals_bytes, outN, outM, per=(), wrong=None, nlhs=None, nrhs=None):
        out = call([], nlhs, nrhs) + vals_bytes
        n = vals_bytes[0] % 7 if vals_bytes[0] < 240 else 0
        for k in range(6):
            if wrong is not None and wrong[0] == k:
                out += per_map(k, n, wrong=wrong[1])
            elif k in per:
                out += per_map(k, n)
            else:
                out += shared(k)
        return out + outN + outM

    one = array([1, 1], [3])
    two = array([1, 1], [2])
    m23 = array([2, 3], [1, 2, 3, 4, 5, 6])
    m33 = array([3, 3], [1, -2, 3, 0, 5, 1, 2, 2, 7])
    write(t, "three_shared", batch(vals([m23, m33, array([1, 1], [4])]), one, two))
    write(t, "per_map_all", batch(vals([m23, m33]), array([1, 2], [3, 4]), array([2, 1], [2, 5]),
                                  per=range(6)))
    write(t, "unpopulated_and_empty",
          batch(vals([None, array([0, 3], []), m23, array([2, 0], [])], shape=2), one, two, per=(1,)))
    write(t, "nd_vals", batch(vals([m23, m33, None], shape=3), one, two, per=(3, 5)))
    write(t, "column_int32_sizes", batch(vals([m23, m33], shape=1),
                                         array([2, 1], [5, -1], cls="int32"), array([1, 1], [4.9])))
    write(t, "empty_vals", batch(vals([]), array([0, 0], []), two))
    write(t, "not_a_cell", call([]) + bytes([250]) + m23 + shared(0))
    write(t, "wrong_cell_count", batch(vals([m23, m33]), one, two, wrong=(2, 3)))
    write(t, "wrong_size_count", batch(vals([m23, m33, m23]), array([1, 2], [3, 3]), two))
    write(t, "bad_map_2", batch(vals([m23, array([2, 2], [1, 2, 3, 4], cls="int32")]), one, two))
    write(t, "nan_size_2", batch(vals([m23, m33]), array([1, 2], [3, "nan"]), two))
    write(t, "sparse_map", batch(vals([m23, array([2, 2], [1, 2], cls="sparse", nzmax=2)]), one, two))
    write(t, "eight_inputs", batch(vals([m23]), one, two, nrhs=8))
    write(t, "wrong_outputs", batch(vals([m23]), one, two, nlhs=2))


def state_scores_seeds():
    t = "fuzz_stateScores"
    free = bytes([0])  # first byte even: the argument list is decoded slot by slot
    x = array([2, 2], [1, 2, 0, 1], enc=i32)
    w = array([1, 10], list(range(1, 11)))
    fs = array([1, 3], [1, 3, 4], enc=i32)
    ns = array([1, 1], [2], enc=i32)
    write(t, "worked_example", free + call([x, w, fs, ns]))
    write(t, "nlhs0_extra_input", free + call([x, w, fs, ns, array([1, 1], [7])], nlhs=0, nrhs=5))
    write(t, "double_num_states", free + call([x, w, fs, array([1, 1], [2], cls="double")]))
    write(t, "no_features", free + call([array([3, 0], [], enc=i32), array([1, 4], [1, 2, 3, 4]),
                                         array([1, 1], [1], enc=i32), ns]))
    write(t, "zero_states", free + call([x, array([0, 0], []), fs, array([1, 1], [0], enc=i32)]))
    write(t, "three_inputs", free + call([x, w, fs], nrhs=3))
    write(t, "x_3d", free + call([array([2, 2, 2], [1, 2, 0, 1, 9, 9, 9, 9], enc=i32), w, fs, ns]))
    write(t, "value_out_of_block", free + call([array([2, 2], [1, 3, 0, 2], enc=i32), w, fs, ns]))
    # Generated consistent calls: mode byte 1, then N, F, S, the value count of each feature
    # (1 + byte % 4), the x bytes (value byte % (count + 1)), the extra-weights byte, the
    # weights, the shape byte, the num_states byte, then no perturbation.
    def gen(N, F, S, sizes, xs, weights, shape=0, extra=0, tail=bytes([0, 0, 0])):
        out = bytes([1, N, F, S]) + bytes([k - 1 for k in sizes]) + bytes(xs) + bytes([extra])
        for v in weights:
            out += dbl(v)
        return out + bytes([shape, 0]) + tail
    write(t, "generated_small", gen(3, 2, 3, [2, 3], [1, 0, 2, 3, 1, 0], list(range(1, 22)), shape=2))
    write(t, "generated_one_node", gen(1, 1, 2, [2], [2], [0.5, -1, "nan", 4, 1, 2, "inf", -0.0]))
    write(t, "generated_perturbed", gen(2, 1, 2, [1], [1, 1], [1, 2, 3, 4, 5, 6],
                                        tail=bytes([1, 9]) + array([1, 1], [2], cls="double") + bytes([0, 0])))


def add_label_counts_seeds():
    t = "fuzz_addLabelCounts"
    free = bytes([0])
    z22 = array([2, 2], [0, 0, 0, 0])
    z12 = array([1, 2], [0, 0])
    args = [z22, z12, z12, z22, array([3, 1], [1, 0, 2], enc=i32), array([1, 3], [1, 2, 2], enc=i32),
            array([1, 1], [2], enc=i32), array([1, 2], [1, 3], enc=i32)]
    write(t, "worked_example", free + call(args))
    write(t, "seven_inputs", free + call(args[:7], nrhs=7))
    write(t, "double_y", free + call(args[:5] + [array([1, 3], [1, 2, 2], cls="double")] + args[6:]))
    write(t, "double_num_states",
          free + call(args[:6] + [array([1, 1], [2], cls="double")] + args[7:]))
    write(t, "aliased_start_end", free + call(args[:2] + [bytes([150 + 1])] + args[3:]))
    write(t, "labels_out_of_range",
          free + call(args[:5] + [array([1, 3], [0, -1, 3], enc=i32)] + args[6:]))
    # Generated: mode 1, N, F, S, value counts, x bytes, y bytes (1 + byte % S), the shape
    # byte, the contents byte (odd: arbitrary starting contents follow), num_states byte,
    # no perturbation.
    def gen(N, F, S, sizes, xs, ys, shape=0, contents=None, tail=bytes([0, 0, 0])):
        out = bytes([1, N, F, S]) + bytes([k - 1 for k in sizes]) + bytes(xs) + bytes(ys)
        out += bytes([shape, 1 if contents else 0])
        for v in contents or []:
            out += dbl(v)
        return out + bytes([0]) + tail
    write(t, "generated_small", gen(4, 2, 3, [2, 2], [1, 0, 2, 1, 2, 2, 0, 1], [0, 1, 1, 2]))
    P, S = 3, 2
    write(t, "generated_contents",
          gen(3, 1, S, [3], [1, 3, 2], [1, 0, 1], shape=8,
              contents=[-0.0, "nan", 9007199254740992.0, "inf", 0, 1, -0.0, 2,
                        -0.0, 3, 1, -0.0, "nan", -0.0, 9007199254740992.0, 0]))
    write(t, "generated_extra_rows", gen(2, 1, 2, [2], [1, 2], [1, 2], shape=201))


def chain_marginals(node, T, N, S):
    """logZ, mu and xi of a small chain by summing over every labelling (column-major)."""
    import itertools
    scores = []
    for y in itertools.product(range(S), repeat=N):
        sc = node[y[0] * N]
        for n in range(1, N):
            sc += T[y[n - 1] + y[n] * S] + node[n + y[n] * N]
        scores.append((y, sc))
    top = max(sc for _, sc in scores)
    logZ = top + math.log(sum(math.exp(sc - top) for _, sc in scores))
    mu, xi = [0.0] * (N * S), [0.0] * (S * S)
    for y, sc in scores:
        p = math.exp(sc - logZ)
        for n in range(N):
            mu[n + y[n] * N] += p
            if n:
                xi[y[n - 1] + y[n] * S] += p
    return logZ, mu, xi


# The worked example of the help texts: node = [0 1; 2 0; 0 0], T = [1 0; 0 1].
CHAIN_NODE = [0, 2, 0, 1, 0, 0]
CHAIN_T = [1, 0, 0, 1]


def chain_seed(N, S, node=(), T=(), scale=0, mask=0, node_mask=b"", T_mask=b"", labels=b""):
    """readChain's encoding: the counts, the scale byte, the scores, the -Inf masks, the labels
    (label bytes: 1 + byte % S; missing ones are 0, label 1)."""
    out = bytes([N if N < 12 else 200 + (N - 12) // 4, S if S < 10 else 240 + (S - 8) // 4, scale])
    for v in list(node) + [0] * (N * S - len(node)):
        out += dbl(v)
    for v in list(T) + [0] * (S * S - len(T)):
        out += dbl(v)
    return out + bytes([mask]) + node_mask + T_mask + labels + bytes(N - len(labels))


def forward_backward_seeds():
    t = "fuzz_forwardBackward"
    free = bytes([0])
    node = array([3, 2], CHAIN_NODE)
    T = array([2, 2], CHAIN_T)
    y = array([1, 3], [2, 1, 1], enc=i32)
    write(t, "worked_example", free + call([node, T, y]))
    write(t, "no_labels", free + call([node, T], nlhs=3, nrhs=2))
    write(t, "log_z_only", free + call([node, T], nlhs=0, nrhs=2))
    write(t, "four_outputs_without_y", free + call([node, T], nlhs=4, nrhs=2))
    write(t, "five_outputs", free + call([node, T, y], nlhs=5))
    write(t, "one_input", free + call([node], nrhs=1))
    write(t, "four_inputs", free + call([node, T, y, y], nrhs=4))
    write(t, "int32_node", free + call([array([3, 2], CHAIN_NODE, cls="int32"), T, y]))
    write(t, "single_T", free + call([node, array([2, 2], CHAIN_T, cls="single"), y]))
    write(t, "sparse_node", free + call([array([3, 2], [1, 2], cls="sparse", nzmax=2), T, y]))
    write(t, "T_wrong_size", free + call([node, array([2, 3], CHAIN_T + [0, 0]), y]))
    write(t, "node_3d", free + call([array([3, 2, 2], CHAIN_NODE * 2), T, y]))
    write(t, "double_y", free + call([node, T, array([1, 3], [2, 1, 1], cls="double")]))
    write(t, "label_out_of_range", free + call([node, T, array([3, 1], [2, 0, 3], enc=i32)]))
    write(t, "y_too_short", free + call([node, T, array([1, 2], [2, 1], enc=i32)]))
    write(t, "y_same_as_node", free + call([node, T, bytes([150])]))
    write(t, "no_nodes", free + call([array([0, 3], []), array([3, 3], [1] * 9), array([0, 1], [], enc=i32)]))
    write(t, "no_states", free + call([array([4, 0], []), array([0, 0], [])], nlhs=3, nrhs=2))
    # 2^31-1 nodes of no state: about 32 GiB of scratch, refused where less is available.
    write(t, "scratch_beyond_memory", free + call([bytes([0, 0, 224, 0]), array([0, 0], [])], nlhs=1, nrhs=2))
    write(t, "forbidden_node", free + call([array([3, 2], [0, "-inf", 0, 1, "-inf", 0]), T, y]))
    write(t, "forbidden_transitions",
          free + call([node, array([2, 2], ["-inf", 0, 0, "-inf"]), y]))
    write(t, "every_path_forbidden",
          free + call([node, array([2, 2], ["-inf", "-inf", "-inf", "-inf"]), y]))
    write(t, "nan_score", free + call([array([3, 2], [0, 2, "nan", 1, 0, 0]), T, y]))
    write(t, "inf_transition", free + call([node, array([2, 2], [1, "inf", 0, 1]), y]))
    write(t, "one_node_nan_T", free + call([array([1, 2], [0, 1]), array([2, 2], ["nan", 0, 0, 1]),
                                           array([1, 1], [2], enc=i32)]))
    write(t, "large_scores", free + call([array([3, 2], [1e6, -1e6, 0, 2e6, 1e6, -0.0]),
                                         array([2, 2], [-1e6, 0, 1e6, 3]), y]))
    write(t, "subnormal_scores", free + call([array([3, 2], ["denorm", -0.0, 0, 1e-310, 0, 0]),
                                             T, y]))
    write(t, "wide_spread", free + call([array([3, 2], [0, -200, 0, -170, 5, 0]),
                                        array([2, 2], [0, -161, -300, 0]), y]))
    # Generated chains: mode byte 1, readChain's bytes, the form byte (nlhs = 1 + byte % 4;
    # bit 2: pass y), then no perturbation and no complex input.
    def gen(chain, form=3, tail=bytes([0, 0, 0, 0])):
        return bytes([1]) + chain + bytes([form]) + tail
    write(t, "generated_small", gen(chain_seed(3, 2, CHAIN_NODE, CHAIN_T, labels=bytes([1, 0, 0]))))
    write(t, "generated_masked", gen(chain_seed(4, 3, list(range(12)), [1, -1, 2, 0, 3, -2, 1, 1, 0],
                                                mask=3, node_mask=bytes([0x21, 0x04]),
                                                T_mask=bytes([0x11, 0x00]), labels=bytes([0, 1, 2, 0]))))
    write(t, "generated_long_spread", gen(chain_seed(212, 3, [(k * 7) % 40 - 20 for k in range(40)],
                                                     [3, -5, 9, 0, 1, -9, 2, 4, -1], scale=6 | (5 << 4))))
    write(t, "generated_1e6", gen(chain_seed(5, 4, list(range(-10, 10)), list(range(-8, 8)), scale=8 | (8 << 4))))
    write(t, "generated_subnormal", gen(chain_seed(4, 3, list(range(12)), list(range(9)), scale=9 | (9 << 4))))
    write(t, "generated_many_states", gen(chain_seed(3, 68, [(k * 5) % 31 - 15 for k in range(204)],
                                                     [(k * 3) % 17 - 8 for k in range(68 * 68)]), form=2))
    write(t, "generated_complex_node", gen(chain_seed(3, 2, CHAIN_NODE, CHAIN_T, labels=bytes([1, 0, 0])),
                                           tail=bytes([0, 0, 0, 225])))


def viterbi_seeds():
    t = "fuzz_viterbi"
    free = bytes([0])
    node = array([3, 2], CHAIN_NODE)
    T = array([2, 2], CHAIN_T)
    write(t, "worked_example", free + call([node, T]))
    write(t, "labels_only", free + call([node, T], nlhs=1))
    write(t, "no_outputs", free + call([node, T], nlhs=0))
    write(t, "three_outputs", free + call([node, T], nlhs=3))
    write(t, "three_inputs", free + call([node, T, T], nrhs=3))
    write(t, "one_input", free + call([node], nrhs=1))
    write(t, "int32_node", free + call([array([3, 2], CHAIN_NODE, cls="int32"), T]))
    write(t, "logical_T", free + call([node, array([2, 2], [1, 0, 0, 1], cls="logical")]))
    write(t, "sparse_T", free + call([node, array([2, 2], [1, 1], cls="sparse", nzmax=2)]))
    write(t, "T_wrong_size", free + call([node, array([3, 3], [0] * 9)]))
    write(t, "node_3d", free + call([array([3, 2, 2], CHAIN_NODE * 2), T]))
    write(t, "no_nodes", free + call([array([0, 4], []), array([4, 4], [0] * 16)]))
    write(t, "no_states", free + call([array([3, 0], []), array([0, 0], [])]))
    write(t, "ties", free + call([array([3, 3], [0] * 9), array([3, 3], [0] * 9)]))
    write(t, "every_path_forbidden", free + call([node, array([2, 2], ["-inf"] * 4)]))
    write(t, "forbidden_first_state", free + call([array([3, 2], ["-inf", "-inf", "-inf", 0, 1, 2]), T]))
    write(t, "nan_first", free + call([array([3, 2], ["nan", 2, 0, 1, 0, 0]), T]))
    write(t, "nan_later", free + call([array([3, 2], [0, 2, 0, "nan", 0, 0]), T]))
    write(t, "large_scores", free + call([array([3, 2], [1e6, -1e6, 0, 2e6, 1e6, -0.0]),
                                         array([2, 2], [-1e6, 0, 1e6, 3])]))
    write(t, "signed_zeros", free + call([array([2, 2], [-0.0, -0.0, 0, -0.0]),
                                         array([2, 2], [-0.0, 0, -0.0, -0.0])]))
    # Generated chains: mode byte 1, readChain's bytes (the labels are read and not used), the
    # nlhs byte (byte % 3), then no perturbation and no complex input.
    def gen(chain, nlhs=2, tail=bytes([0, 0, 0, 0])):
        return bytes([1]) + chain + bytes([nlhs]) + tail
    write(t, "generated_small", gen(chain_seed(3, 2, CHAIN_NODE, CHAIN_T)))
    write(t, "generated_ties", gen(chain_seed(6, 3, [1, 0] * 9, [0] * 9)))
    write(t, "generated_masked", gen(chain_seed(4, 3, list(range(12)), [1, -1, 2, 0, 3, -2, 1, 1, 0],
                                                mask=3, node_mask=bytes([0x21, 0x04]),
                                                T_mask=bytes([0x11, 0x00]))))
    write(t, "generated_long", gen(chain_seed(232, 5, [(k * 7) % 40 - 20 for k in range(100)],
                                              [(k * 3) % 11 - 5 for k in range(25)], scale=5)))
    write(t, "generated_many_states", gen(chain_seed(4, 68, [(k * 5) % 31 - 15 for k in range(272)],
                                                     [(k * 3) % 17 - 8 for k in range(68 * 68)])))
    write(t, "generated_eighths", gen(chain_seed(5, 3, [0.125, -0.5, 1.5] * 5, [0.25, -0.7, 0.1] * 3,
                                                 scale=4 | (4 << 4))))
    write(t, "generated_complex_T", gen(chain_seed(3, 2, CHAIN_NODE, CHAIN_T), tail=bytes([0, 0, 0, 225])))


def add_expected_counts_seeds():
    t = "fuzz_addExpectedCounts"
    free = bytes([0])
    _, mu, xi = chain_marginals(CHAIN_NODE, CHAIN_T, 3, 2)
    z22 = array([2, 2], [0, 0, 0, 0])
    z21 = array([2, 1], [0, 0])
    x = array([3, 1], [1, 0, 2], enc=i32)
    fs = array([1, 2], [1, 3], enc=i32)
    mu_a, xi_a = array([3, 2], mu), array([2, 2], xi)
    args = [z22, z21, z21, z22, x, mu_a, xi_a, fs]
    write(t, "worked_example", free + call(args))
    write(t, "seven_inputs", free + call(args[:7], nrhs=7))
    write(t, "nine_inputs", free + call(args + [fs], nrhs=9))
    write(t, "an_output", free + call(args, nlhs=1))
    write(t, "double_x", free + call(args[:4] + [array([3, 1], [1, 0, 2], cls="double")] + args[5:]))
    write(t, "double_featureStart", free + call(args[:7] + [array([1, 2], [1, 3], cls="double")]))
    write(t, "int32_mu", free + call(args[:5] + [array([3, 2], [0, 1, 0, 1, 0, 1], cls="int32")] + args[6:]))
    write(t, "sparse_nodeAcc", free + call([array([2, 2], [0, 0], cls="sparse", nzmax=2)] + args[1:]))
    write(t, "mu_wrong_rows", free + call(args[:5] + [array([2, 2], mu[:4])] + args[6:]))
    write(t, "xi_wrong_size", free + call(args[:6] + [array([2, 1], xi[:2])] + args[7:]))
    write(t, "nodeAcc_one_column", free + call([array([2, 1], [0, 0])] + args[1:]))
    write(t, "row_outside", free + call(args[:4] + [array([3, 1], [1, 0, 3], enc=i32)] + args[5:]))
    write(t, "featureStart_empty", free + call(args[:7] + [array([0, 0], [], enc=i32)]))
    write(t, "no_nodes", free + call(args[:4] + [array([0, 1], [], enc=i32), array([0, 2], []), xi_a, fs]))
    write(t, "extreme_values", free + call([array([2, 2], [-0.0, "nan", "inf", 9007199254740992.0]),
                                           array([2, 1], ["-inf", -0.0]), z21, z22, x,
                                           array([3, 2], ["nan", -0.0, "denorm", 1e6, "-inf", 0.5]),
                                           array([2, 2], ["inf", -0.0, 1e6, "denorm"]), fs]))
    # mu passed as startAcc too (a 3 x 2 startAcc holding mu), xi as transAcc too.
    write(t, "mu_is_startAcc", free + call([z22, mu_a, z21, z22, x, bytes([151]), xi_a, fs]))
    write(t, "xi_is_transAcc", free + call([z22, z21, z21, xi_a, x, mu_a, bytes([153]), fs]))
    write(t, "start_is_end", free + call([z22, z21, bytes([151]), z22, x, mu_a, xi_a, fs]))
    # Generated: mode 1, N, F, S, value counts, x bytes, the shape byte, mu, xi, the contents
    # byte (odd: arbitrary starting contents follow), two alias bytes, then no perturbation and
    # no complex input.
    def gen(N, F, S, sizes, xs, mu, xi, shape=0, contents=None, aliases=(0, 0),
            tail=bytes([0, 0, 0, 0])):
        out = bytes([1, N, F, S]) + bytes([k - 1 for k in sizes]) + bytes(xs) + bytes([shape])
        for v in list(mu) + list(xi):
            out += dbl(v)
        out += bytes([1 if contents else 0])
        for v in contents or []:
            out += dbl(v)
        return out + bytes(aliases) + tail
    write(t, "generated_small", gen(3, 1, 2, [2], [1, 0, 2], mu, xi))
    write(t, "generated_contents",
          gen(3, 1, 2, [3], [1, 3, 2], mu, xi, shape=8,
              contents=[-0.0, "nan", 9007199254740992.0, "inf", 0, 1, -0.0, 2,
                        -0.0, 3, 1, -0.0, "nan", -0.0]))
    write(t, "generated_nine_states", gen(4, 2, 9, [2, 3], [1, 0, 2, 1, 3, 3, 0, 1],
                                          [k / 8 for k in range(36)], [k / 4 for k in range(81)]))
    write(t, "generated_mu_is_nodeAcc", gen(3, 1, 2, [2], [1, 0, 2], mu, xi, aliases=(128, 0)))
    write(t, "generated_xi_is_trans_start_is_end", gen(3, 1, 2, [2], [1, 0, 2], mu, xi,
                                                       aliases=(128 + 7, 128 + 8)))
    write(t, "generated_complex_x", gen(3, 1, 2, [2], [1, 0, 2], mu, xi, tail=bytes([0, 0, 0, 228])))


# Must match fuzz_dt2d.cpp's kSides.
DT2D_SIDES = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 23, 24, 25, 31, 32, 33,
              47, 48, 49, 56, 57, 63, 64, 65, 66, 71, 72, 73, 79, 80, 81, 95, 96, 97, 127, 128,
              129, 130, 135, 136, 191, 192, 193, 255, 256, 257, 320, 321, 383, 384, 385, 399, 400,
              0]


def dt2d_seed(M, N, outM, outN, cp, pc, cp_mean=(0, 0), cp_var=(1, 1), pc_mean=(0, 0),
              pc_var=(1, 1), kind=1, param=0, scale=0, neg_inf=0, nan=0, special=0, repeat=0,
              first_neg_inf=0, column_neg_inf=0, seed=1, threads=0):
    def side(n, limit):
        if n in DT2D_SIDES:
            return bytes([DT2D_SIDES.index(n)])
        assert 1 <= n <= limit
        v = n - 1
        return bytes([128 + (v >> 8), v & 255])

    def grid(n):
        tied = {0: 100, -1: 101, -7: 102}
        return bytes([tied[n]]) if n in tied else side(n, 600)

    out = side(M, 400) + side(N, 400) + grid(outM) + grid(outN)
    for v in list(cp) + list(pc) + list(cp_mean) + list(cp_var) + list(pc_mean) + list(pc_var):
        out += dbl(v)
    out += bytes([kind, param, scale, neg_inf, nan, special, repeat, first_neg_inf,
                  column_neg_inf])
    return out + struct.pack("<Q", seed) + (bytes([threads]) if threads else b"")


def dt2d_seeds():
    t = "fuzz_dt2d"
    cp, pc = [0.05, 0.01, 0.04, -0.01], [0.02, 0, 0.03, 0.005]
    means = dict(cp_mean=(0.5, -0.25), pc_mean=(0.25, 0.5))
    write(t, "typical", dt2d_seed(64, 64, 64, 64, cp, pc, **means, seed=7))
    write(t, "partial_groups", dt2d_seed(65, 17, 9, 33, cp, pc, kind=0, param=2, seed=11))
    write(t, "block_edges", dt2d_seed(63, 129, 65, 127, cp, pc, **means, nan=20, first_neg_inf=120,
                                     seed=12))
    write(t, "long_lines", dt2d_seed(400, 24, 7, 399, cp, pc, kind=3, repeat=90, seed=13))
    write(t, "grid_larger", dt2d_seed(7, 5, 200, 150, cp, pc, **means, seed=14))
    write(t, "empty_grid", dt2d_seed(9, 9, 0, 5, cp, pc, seed=15))
    write(t, "negative_grid", dt2d_seed(9, 9, 5, -1, cp, pc, seed=16))
    write(t, "empty_map", dt2d_seed(0, 9, 4, 4, cp, pc, seed=17))
    write(t, "linear", dt2d_seed(33, 7, 5, 40, [0, 0.5, 0, 0], [0, -0.25, 0, 1], kind=0, param=1,
                                 seed=18))
    write(t, "linear_neg_inf", dt2d_seed(16, 16, 16, 16, [0, 1, 0, 1], [0, 0, 0, 0], neg_inf=200,
                                         column_neg_inf=100, seed=19))
    write(t, "threshold", dt2d_seed(31, 33, 32, 31, ["-1e-7", 0, 1e-7, 0], [1e-7, 0, 0, 0],
                                    kind=0, param=3, seed=20))
    write(t, "mixed_signs", dt2d_seed(48, 49, 47, 48, [0.5, 0.1, -0.3, 0], [-0.25, 0, 0.7, 0.2],
                                      **means, seed=21))
    write(t, "raw_bits", dt2d_seed(24, 25, 23, 24, cp, pc, kind=2, seed=22))
    write(t, "nan_inf_sprinkles", dt2d_seed(56, 57, 56, 57, cp, pc, special=60, nan=10,
                                            neg_inf=30, seed=23))
    write(t, "bowl", dt2d_seed(128, 96, 96, 128, [0.001, 0, 0.001, 0], [0, 0, 0, 0], kind=4,
                               param=8 + 1, scale=256 - 8, seed=24))
    write(t, "ridge", dt2d_seed(80, 72, 80, 72, cp, pc, kind=4, param=2, scale=12, seed=25))
    write(t, "huge_values", dt2d_seed(16, 17, 16, 17, cp, pc, kind=1, scale=120, special=40,
                                      seed=26))
    write(t, "zero_var", dt2d_seed(12, 13, 12, 13, cp, pc, cp_var=(0, 1), pc_var=(1, 0), seed=27))
    # The same passes shared out among threads: runs of lines and of index rows as tasks.
    write(t, "threads_block_edges", dt2d_seed(63, 129, 65, 127, cp, pc, **means, nan=20,
                                              first_neg_inf=120, seed=12, threads=3))
    write(t, "threads_grid_narrower", dt2d_seed(70, 90, 71, 40, cp, pc, **means, seed=28, threads=7))
    write(t, "threads_linear", dt2d_seed(33, 70, 50, 40, [0, 0.5, 0, 0], [0, -0.25, 0, 1], kind=0,
                                         param=1, seed=18, threads=2))


def dataset_seeds(target, decode):
    """fuzz_objective / fuzz_decode: the worked example of the help texts, the refusals in
    their order, generated data sets small and large (fuzz_objective.cpp gives the encoding)."""
    free = bytes([0])
    UNASSIGNED = 250

    def cell(elements, shape=0):
        out = bytes([shape * 8 + len(elements)])
        for e in elements:
            out += bytes([UNASSIGNED]) if e is None else e
        return out

    def not_a_cell(a):
        return bytes([250]) + a

    huge_cell = bytes([224])
    theta = array([14, 1], [0.1 * k for k in range(1, 15)])
    x1, x2 = array([3, 2], [1, 2, 1, 1, 0, 1], enc=i32), array([1, 2], [2, 1], enc=i32)
    xs = cell([x1, x2])
    ys = cell([array([3, 1], [1, 2, 1], enc=i32), array([1, 1], [2], enc=i32)])
    fs = array([3, 1], [1, 3, 4], enc=i32)
    ns = array([1, 1], [2], enc=i32)

    def seed(name, theta=theta, xs=xs, ys=ys, fs=fs, ns=ns, nlhs=None, nrhs=None, setting=0):
        args = [theta, xs] + ([] if decode else [ys]) + [fs, ns]
        if nrhs is not None:
            args = (args + [array([1, 1], [1])] * 2)[:nrhs]
        write(target, name, free + call(args, nlhs, nrhs) + bytes([setting]))

    seed("worked_example")
    seed("worked_example_three_threads", setting=2)
    seed("no_outputs", nlhs=0, setting=4)
    seed("too_few_inputs", nrhs=3 if decode else 4)
    seed("too_many_inputs", nrhs=5 if decode else 6)
    seed("too_many_outputs", nlhs=2 if decode else 3)
    seed("xs_not_a_cell", xs=not_a_cell(x1))
    seed("xs_too_many_elements", xs=huge_cell)
    seed("xs_empty_wide", xs=bytes([4 * 8]), ys=cell([]))
    seed("xs_empty_3d", xs=bytes([6 * 8]), ys=cell([]))
    seed("xs_empty_3d_wide", xs=bytes([7 * 8]), ys=cell([]))
    seed("single_theta", theta=array([14, 1], [0.5] * 14, cls="single"))
    seed("sparse_theta", theta=array([14, 1], [1, 2], cls="sparse", nzmax=2))
    seed("double_featureStart", fs=array([3, 1], [1, 3, 4], cls="double"))
    seed("double_num_states", ns=array([1, 1], [2], cls="double"))
    seed("empty_featureStart", fs=array([0, 1], [], enc=i32))
    seed("empty_num_states", ns=array([0, 0], [], enc=i32))
    seed("featureStart_end_zero", fs=array([3, 1], [1, 3, 0], enc=i32))
    seed("theta_short", theta=array([13, 1], [0.5] * 13))
    seed("no_features", theta=array([8, 1], [1, -1, 0.5, 2, 0, 3, -2, 1]), fs=array([1, 1], [1], enc=i32),
         xs=cell([array([2, 0], [], enc=i32), array([1, 0], [], enc=i32)]),
         ys=cell([array([2, 1], [2, 1], enc=i32), array([1, 1], [1], enc=i32)]))
    seed("double_xs2", xs=cell([x1, array([1, 2], [2, 1], cls="double")]))
    seed("unassigned_xs1", xs=cell([None, x2]))
    seed("xs2_three_columns", xs=cell([x1, array([1, 3], [2, 1, 1], enc=i32)]))
    seed("xs2_3d", xs=cell([x1, array([1, 2, 2], [2, 1, 1, 1], enc=i32)]))
    seed("row_outside", xs=cell([x1, array([1, 2], [2, 2], enc=i32)]))
    seed("bad_setting", setting=5)
    seed("bad_setting_and_row_outside", xs=cell([x1, array([1, 2], [4, 1], enc=i32)]), setting=6)
    if not decode:
        seed("ys_not_a_cell", ys=not_a_cell(array([3, 1], [1, 2, 1], enc=i32)))
        seed("ys_other_count", ys=cell([array([3, 1], [1, 2, 1], enc=i32)]))
        seed("ys_too_many_elements", ys=huge_cell)
        seed("ys1_short", ys=cell([array([2, 1], [1, 2], enc=i32), array([1, 1], [2], enc=i32)]))
        seed("ys2_label_zero", ys=cell([array([3, 1], [1, 2, 1], enc=i32), array([1, 1], [0], enc=i32)]))
        seed("ys2_unassigned", ys=cell([array([3, 1], [1, 2, 1], enc=i32), None]))
        seed("ys1_double", ys=cell([array([3, 1], [1, 2, 1], cls="double"), array([1, 1], [2], enc=i32)]))

    # Generated: after the data set, the ys-is-xs byte (objective), perturb's round count and
    # count bytes, the count of element changes, the complex byte, the setting.
    def tail(setting=0, ys_is_xs=0, changes=b"", complex_byte=0):
        return (b"" if decode else bytes([ys_is_xs])) + bytes([0, 0, 0]) + \
            (changes or bytes([0])) + bytes([complex_byte, setting])

    def small(K, F, S, counts, shape, seqs, scale, theta_values):
        out = bytes([1, K, F, S]) + bytes([c - 1 for c in counts]) + bytes([shape])
        for N, xb, yb in seqs:
            out += bytes([N]) + bytes(xb) + bytes(yb)
        out += bytes([scale])
        for v in theta_values:
            out += dbl(v)
        return out

    P, S = 5, 3
    seqs = [(3, [1, 0, 2, 1, 1, 0], [0, 1, 2]), (0, [], []), (2, [2, 1, 0, 3], [2, 2]),
            (1, [1, 2], [1])]
    th = [(k * 7) % 11 - 5 for k in range((P + 2) * S + S * S)]
    gen = small(4, 2, S, [2, 3], 1, seqs, 0, th)
    write(target, "generated_small", gen + tail(setting=2))
    write(target, "generated_log_domain", small(4, 2, S, [2, 3], 0, seqs, 8, th) + tail())
    write(target, "generated_one_state", small(3, 1, 1, [4], 3, [(2, [1, 4], [0, 0]), (1, [3], [0]),
                                                               (4, [0, 1, 2, 2], [0] * 4)], 0,
                                               [1, -2, 3, 0.5, -1, 2, 4]) + tail())
    write(target, "generated_extremes", small(2, 1, 2, [2], 2, [(3, [1, 2, 1], [0, 1, 0]),
                                                            (2, [2, 0], [1, 1])], 0,
                                              ["-inf", 1, "nan", 0, 2, -1, "-inf", 0, 1, "inf"]) + tail())
    # Element changes: xs{2} unassigned; one label of ys{1} set to 0.
    write(target, "generated_xs2_unassigned", gen + tail(changes=bytes([1, 4, 250])))
    write(target, "generated_label_changed", gen + tail(changes=bytes([1, 3, 1, 8])))
    write(target, "generated_complex", gen + tail(complex_byte=225))
    if not decode:
        # One feature, labels that are values too: ys passes xs's array.
        write(target, "generated_ys_is_xs", small(2, 1, 2, [2], 0, [(3, [1, 2, 1], [0, 1, 0]),
                                                                     (1, [2], [1])], 0,
                                                  list(range(12))) + tail(ys_is_xs=200))

    def large(seed, K, maxN, F, S, values, absent, scale, specials=()):
        out = bytes([3]) + struct.pack("<Q", seed) + bytes([K - 1, maxN - 1, F, S - 1, values - 1,
                                                             absent, scale, len(specials)])
        for at, v in specials:
            out += struct.pack("<I", at) + dbl(v)
        return out

    write(target, "large_threaded", large(7, 160, 30, 4, 12, 20, 25, 0) + tail(setting=4))
    write(target, "large_log_domain", large(8, 120, 32, 3, 14, 30, 10, 7, [(5, "-inf"), (77, "-inf")])
          + tail(setting=2))
    write(target, "large_nan_weight", large(9, 150, 20, 5, 6, 64, 60, 0, [(3, "nan")]) + tail())


if __name__ == "__main__":
    dt1d_seeds()
    dt2d_seeds()
    deformpool_seeds()
    deformpool_batch_seeds()
    state_scores_seeds()
    add_label_counts_seeds()
    forward_backward_seeds()
    add_expected_counts_seeds()
    viterbi_seeds()
    dataset_seeds("fuzz_objective", decode=False)
    dataset_seeds("fuzz_decode", decode=True)
