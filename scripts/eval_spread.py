#!/usr/bin/env python3
"""The hop-phase spread for scripts/eval.sh: the same pieces shifted by a few samples each,
scored into one JSON per shift; prints, per kind, the largest spread of a piece's F1 at 150 ms
over the shifts, and the pieces whose spread is above 0.03.

    eval_spread.py SHIFT.json...
"""
import json
import sys


def f1(piece):
    n_ref, n_est, tp = piece["n_ref"], piece["n_est"], piece["tp150"]
    return 2 * tp / (n_ref + n_est) if n_ref + n_est else 1.0


def main():
    runs = [json.load(open(path)) for path in sys.argv[1:]]
    scores = {}
    kinds = {}
    for run in runs:
        for piece in run["per_piece"]:
            scores.setdefault(piece["id"], []).append(f1(piece))
            kinds[piece["id"]] = piece["kind"]
    worst = {}
    for pid, values in scores.items():
        spread = max(values) - min(values)
        kind = kinds[pid]
        if spread >= worst.get(kind, (-1, ""))[0]:
            worst[kind] = (spread, pid)
    for kind in sorted(worst):
        print("  %-12s %.3f  (%s)" % (kind, worst[kind][0], worst[kind][1]))
    over = sorted((max(v) - min(v), pid) for pid, v in scores.items() if max(v) - min(v) > 0.03)
    print("  pieces above 0.03: %d of %d%s" % (len(over), len(scores), "".join(
        "\n    %s %.3f (F1 %s)" % (pid, s, " ".join("%.3f" % v for v in scores[pid]))
        for s, pid in reversed(over))))


if __name__ == "__main__":
    main()
