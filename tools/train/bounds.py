#!/usr/bin/python3
"""What the fixed shapes leave on the table, on the validation splits of the
validation runs (never the held-out one); run by hand, see README.md.

  bounds.py nets A|B1 TAG...  each run's table and the mean of their finger
                              leads, the bias at 0.5 % of the validation
                              fingers (as --val-frr sets it)
  bounds.py mlp SET [FRR]     the set's 17 features told apart by k nearest
                              neighbours and by a 64-unit MLP (no shape of
                              the library's), on --mlp-val 0.25's split, the
                              bias per model at FRR (default 0.005) of each
                              model's validation fingers
"""
import os
import sys

import numpy as np
import torch
from torch import nn

import train as T
import make_fixtures as mf

DATA = os.environ.get("TRAIN_DATA", os.path.join(T.ROOT, "build", "train-data"))


def nets(key, tags):
    T.EXTRA[0] = T.MORE[0] = True
    make, scale_first = (mf.net_a, False) if key == "A" else (mf.net_b, True)
    models = T.NET_MODELS[key[0]]
    tr = T.concat([T.load(DATA, m, "train") for m in models])
    va = {k: v[T.carve(tr, 0.2, 31)] for k, v in tr.items()}
    va = {k: v[va["label"] >= 0] for k, v in va.items()}
    fingers = va["label"] == 0
    sets = T.finger_sets({k: v[fingers] for k, v in va.items()})
    g = T.groups(va)

    def figures(lead):
        refused = lead + T.calibrate_bias(lead[fingers], sets, 0.005) <= 0
        return " ".join("%s %.2f / %.2f" % (m, 100 * refused[(va["model"] == m) & g["non-finger samples"]].mean(),
                                            100 * refused[(va["model"] == m) & g["textures"]].mean()) for m in models)
    leads = []
    for tag in tags:
        s = T.scores(T.net_of(make, np.fromfile(os.path.join(DATA, "export", tag + ".f32"), "<f4"), scale_first),
                     va["map"])
        leads.append(s[:, 0] - s[:, 1])
        print("%s: %s" % (tag, figures(leads[-1])), flush=True)
    print("mean of %d: %s" % (len(leads), figures(np.mean(leads, 0))))


def mlp(set_id, frr):
    T.MORE[0] = True
    models = T.MLP_SETS[set_id]
    tr = T.concat([T.load(DATA, m, "train") for m in models])
    d = {k: v[(tr["label"] >= 0) & (tr["fret"] == 0)] for k, v in tr.items()}
    val = T.carve_validation(d, 0.25, 31 + set_id)
    x, y = d["feat"].astype(np.float64), d["label"].astype(np.int64)
    std = x[~val].std(0)
    x = (x - x[~val].mean(0)) / np.where(std > 1e-6, std, 1.0)
    nonfinger = T.groups(d)["non-finger samples"]

    def figures(lead):
        out = []
        for m in models:  # a bias of each model's own
            own = val & (d["model"] == m)
            refused = lead[own] + T.calibrate_bias(lead[own], T.finger_sets({k: v[own] for k, v in d.items()}), frr) <= 0
            out.append("%s %.2f %%" % (m, 100 * refused[nonfinger[own]].mean()))
        return " ".join(out)
    fit_x, fit_y = x[~val], y[~val]
    for k in (5, 15):
        lead = np.zeros(len(y))
        for part in np.array_split(np.flatnonzero(val), 20):
            near = np.argpartition(((x[part, None, :] - fit_x[None]) ** 2).sum(-1), k, 1)[:, :k]
            lead[part] = (fit_y[near] == 0).mean(1)
        print("%d nearest: %s" % (k, figures(lead)), flush=True)

    def wide():
        return nn.Sequential(nn.Linear(17, 64), nn.Tanh(), nn.Linear(64, 64), nn.Tanh(), nn.Linear(64, 2))
    net, _ = T.fit_mlp(torch.from_numpy(fit_x), torch.from_numpy(fit_y), torch.from_numpy(np.where(fit_y == 0, 2.0, 1.0)),
                       torch.zeros(len(fit_y), dtype=torch.float64), 1, 2000, 3e-3, make=wide)
    with torch.no_grad():
        z = net(torch.from_numpy(x)).numpy()
    print("64-unit MLP: %s" % figures(z[:, 0] - z[:, 1]))


if __name__ == "__main__":
    torch.set_num_threads(4)
    if len(sys.argv) > 2 and sys.argv[1] == "nets":
        nets(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) > 2 and sys.argv[1] == "mlp":
        mlp(int(sys.argv[2]), float(sys.argv[3]) if len(sys.argv) > 3 else 0.005)
    else:
        sys.exit(__doc__)
