#!/usr/bin/python3
"""The held-out trade-off of the shipped classifier tables: how many held-out
fingers and non-fingers each refuses as its finger output's bias moves, and
where rules chosen on the training data alone put it.

A table's bias shift d moves the decision margin of every sample by d (nets:
score0 - score1; MLP: the logit gap against the configured threshold). The
rules pick d from the training fingers only: the d that refuses the most and
keeps at most a share of the training fingers refused, for all fingers
together (the shipped rule, 0.2 %) and per kind and model (generated and real
of each model). The held-out "limit" is the most any bias can do within the
finger bounds (at most 1 % of the generated and real held-out fingers of
every model refused): it is read off the held-out split and so picks nothing;
it only says whether an operating point could reach the aim.

  /usr/bin/python3 tools/train/operating_point.py [--data DIR] [--extra] [--weights DIR]

With --val-frac F the nets' tables of validation runs (--table KEY=FILE.f32,
in build/train-data/export/) are scored instead on the validation split that
train.py --val-frac F --seed N carved from the training records, and the
rules look at the rest: a choice of the operating point that the held-out
split does not see.
"""
import argparse
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import train as t  # noqa: E402

mf = t.mf


def load_table(path):
    with open(path, "rb") as f:
        return np.frombuffer(f.read()[52:], dtype="<f4")


def margins_net(make, table, scale_first, d):
    s = t.scores(t.net_of(make, table, scale_first), d["map"])
    return s[:, 0] - s[:, 1]  # refused when margin + shift < 0


def margins_mlp(table, d, thr_of):
    ok = d["fret"] == 0
    m = np.full(len(d["id"]), -np.inf)  # a failed feature pass is refused
    m[ok] = t.mlp_margin(table, d["feat"][ok], thr_of[ok])
    return m  # refused when margin + shift <= 0 (the flows need rate > thr)


def shift_for(margins, share):
    """The shift that refuses the most while keeping at most share of these
    finger margins refused."""
    return t.calibrate_bias(margins, [np.ones(len(margins), bool)], share) if len(margins) else np.inf


FINGERS = ("generated fingers", "real fingers")
NONF = ("non-finger samples", "textures", "gratings")


def rates(va, m, shift, strict):
    g = t.groups(va)
    out = {}
    for model in sorted(set(va["model"])):
        sel = va["model"] == model
        refused = (m + shift < 0) if strict else (m + shift <= 0)
        out[model] = {k: float(refused[sel & g[k]].mean()) for k in FINGERS + NONF if (sel & g[k]).any()}
    return out


def report(name, tr, va, mtr, mva, strict, out, limit="held-out limit (picks nothing)"):
    fing = tr["label"] == 0
    rules = {"all training fingers 0.2 %": shift_for(mtr[fing], 0.002),
             "all training fingers 0.5 %": shift_for(mtr[fing], 0.005),
             "all training fingers 1 %": shift_for(mtr[fing], 0.01)}
    for share in (0.002, 0.005, 0.01):
        rules["each kind and model %.1f %%" % (100 * share)] = t.calibrate_bias(mtr, t.finger_sets(tr), share)
    # The held-out limit: the most refusing shift within the finger bounds.
    lim = t.calibrate_bias(mva, t.finger_sets(va), 0.01)
    rules[limit] = lim
    if limit == "validation limit":  # the same with a margin below the bound
        rules["validation 0.5 %"] = t.calibrate_bias(mva, t.finger_sets(va), 0.005)
    out.write("\n%s\n" % name)
    for rule, s in rules.items():
        r = rates(va, mva, s, strict)
        cells = []
        for model, v in r.items():
            cells.append("%s %s" % (model, " / ".join("%.1f" % (100 * v[k]) if k in v else "-"
                                                      for k in NONF + FINGERS)))
        out.write("  %-34s shift %+6.2f: %s\n" % (rule, s, "; ".join(cells)))
    # The curve: held-out refusals per shift.
    out.write("  curve (shift: per model non-finger samples / textures / gratings / generated / real %):\n")
    for s in np.arange(-6.0, 6.01, 1.0):
        r = rates(va, mva, s, strict)
        out.write("   %+5.1f  %s\n" % (s, "; ".join("%s %s" % (model, " / ".join(
            "%.1f" % (100 * v[k]) if k in v else "-" for k in NONF + FINGERS)) for model, v in r.items())))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=os.path.join(t.ROOT, "build", "train-data"))
    ap.add_argument("--weights", default=os.path.join(t.ROOT, "src", "net_weights"))
    ap.add_argument("--extra", action="store_true")
    ap.add_argument("--more", action="store_true")
    ap.add_argument("--only", default="A,B0,B1,MLP")
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--val-frac", type=float, default=0.0)
    ap.add_argument("--seed", type=int, default=31)
    ap.add_argument("--table", default="", help="KEY=FILE.f32,...: the nets' tables (with --val-frac)")
    a = ap.parse_args()
    tables = dict(kv.split("=", 1) for kv in a.table.split(",") if kv)
    t.EXTRA[0] = a.extra
    t.MORE[0] = a.more
    torch.set_num_threads(max(1, min(a.threads, 4)))
    only = a.only.split(",")
    out = sys.stdout
    out.write("columns: non-finger samples / textures / gratings / generated fingers / real fingers refused (%)\n")
    nets = [("A", mf.net_a, False, "nonfinger_net_a"), ("B0", mf.net_b, True, "nonfinger_net_b0"),
            ("B1", mf.net_b, True, "nonfinger_net_b1")]
    for key, make, scale_first, name in nets:
        if key not in only or (a.val_frac > 0 and key not in tables):
            continue
        models = t.NET_MODELS[key[0]]
        tr = t.concat([t.load(a.data, m, "train") for m in models])
        if a.val_frac > 0:
            held = t.carve(tr, a.val_frac, a.seed)
            va = {k: v[held] for k, v in tr.items()}
            tr = {k: v[~held] for k, v in tr.items()}
            table = np.fromfile(os.path.join(a.data, "export", tables[key]), dtype="<f4")
        else:
            va = t.concat([t.load(a.data, m, "val") for m in models])
            table = load_table(os.path.join(a.weights, name + ".znw"))
        keep = tr["label"] == 0  # the rules look at the training fingers only
        tr = {k: v[keep] for k, v in tr.items()}
        report("net %s %s" % (key, tables.get(key, "")), tr, va, margins_net(make, table, scale_first, tr),
               margins_net(make, table, scale_first, va), True, out,
               "validation limit" if a.val_frac > 0 else "held-out limit (picks nothing)")
        out.flush()
    for set_id in (1, 6, 7):
        if "MLP" not in only or a.val_frac > 0:
            break
        models = t.MLP_SETS[set_id]
        tr = t.concat([t.load(a.data, m, "train") for m in models])
        va = t.concat([t.load(a.data, m, "val") for m in models])
        keep = (tr["label"] == 0) & (tr["fret"] == 0)
        tr = {k: v[keep] for k, v in tr.items()}
        okv = va["fret"] == 0
        va = {k: v[okv] for k, v in va.items()}
        table = load_table(os.path.join(a.weights, "nonfinger_mlp_%d.znw" % set_id))
        thr = lambda d: np.array([t.MLP_THRESHOLD[m] for m in d["model"]])  # noqa: E731
        report("MLP set %d" % set_id, tr, va, margins_mlp(table, tr, thr(tr)), margins_mlp(table, va, thr(va)), False,
               out)
        out.flush()


if __name__ == "__main__":
    main()
