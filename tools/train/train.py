#!/usr/bin/python3
"""Trains the non-finger networks A and B (weight sets 0 and 1) and the seven
weight sets of the texture classifier's MLP on the data of make_data.py,
exports them through the weight tool into src/net_weights/, and writes the
held-out fixture of the forward-pass test (tests/nn/fixtures/trained.txt).

Run by hand on the CPU with Debian's python3-torch (see README.md):
  /usr/bin/python3 tools/train/train.py [--data DIR] [--build DIR] [--seed N]

Labels. The networks see the driver's image as the flows hand it over; what
they must call a finger is a touch the flows would go on with: a finger
image (generated or real) whose measured area reaches the configuration's
accepted area. Non-fingers are every non-finger sample, and finger touches
so partial that their area is below half the accepted one. Finger touches in
between are left out of training (the area gate refuses them anyway) and out
of the figures.
"""
import argparse
import fcntl
import hashlib
import json
import os
import subprocess
import sys
import time

import numpy as np
import torch
from torch import nn

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "nn"))
import make_fixtures as mf  # noqa: E402  the networks' PyTorch definitions and table layout
from make_data import GRATINGS  # noqa: E402  the extra gratings' kinds, as their records name them (same folder)

torch.set_num_threads(4)

# The accepted image area of each model's configuration (percent): 70 for
# table B; table A ends with a valid-area scale of 0.8.
ACCEPT_AREA = {"sx4156": 70, "sx4133": 80, "sx4164": 70, "sx4172": 70, "sx4164-36x176": 70, "sx4180": 70,
               "mx4132": 80, "mx4132-smic": 80, "mx4148": 80}
EPOCHS = {"A": 30, "B": 24}
NET_MODELS = {"A": ["sx4156", "sx4133"], "B": ["sx4164", "sx4172", "sx4164-36x176", "sx4180"]}
# The MLP sets and the models whose configuration selects them (type 8:
# mx4132 and sx4133; types 9 and 10: the long sensors; any other type:
# mx4148 (6) and sx4156 (11)), with the decision threshold that model's
# configuration gives (none-finger level index 6: 0.7; index 2: 0.3). Sets 2
# to 5 (type 8 with the module types 1 and 2 and the level flag 1) have no
# chip of their own here: they are trained on the type-8 data with seeds of
# their own.
MLP_SETS = {1: ["mx4132", "mx4132-smic", "sx4133"], 2: ["mx4132", "mx4132-smic", "sx4133"],
            3: ["mx4132", "mx4132-smic", "sx4133"], 4: ["mx4132", "mx4132-smic", "sx4133"],
            5: ["mx4132", "mx4132-smic", "sx4133"], 6: ["sx4164", "sx4172", "sx4164-36x176", "sx4180"],
            7: ["mx4148", "sx4156"]}
MLP_THRESHOLD = {"mx4132": 0.7, "mx4132-smic": 0.7, "sx4133": 0.7, "mx4148": 0.7, "sx4156": 0.3, "sx4164": 0.3,
                 "sx4172": 0.3, "sx4164-36x176": 0.3, "sx4180": 0.3}


# The extra gratings of make_data.py --extra, read with --extra (ids apart
# from the main records').
EXTRA = [False]
EXTRA_ID = 10_000_000
# The more training records of make_data.py --more, read with --more (the
# training split only; ids apart from the others').
MORE = [False]
MORE_ID = 20_000_000


def load(data, model, split):
    z = np.load(os.path.join(data, "%s.%s.npz" % (model, split)))
    d = {k: z[k] for k in z.files}
    extra = os.path.join(data, "%s.%s.extra.npz" % (model, split))
    if EXTRA[0] and os.path.exists(extra):
        z = np.load(extra)
        d = {k: np.concatenate([d[k], z[k] + EXTRA_ID if k == "id" else z[k]]) for k in d}
    more = os.path.join(data, "%s.%s.more.npz" % (model, split))
    if MORE[0] and split == "train":
        z = np.load(more)
        d = {k: np.concatenate([d[k], z[k] + MORE_ID if k == "id" else z[k]]) for k in d}
    acc = ACCEPT_AREA[model]
    label = np.full(len(d["id"]), -1)
    usable = d["ret"] == 0
    fingerish = np.isin(d["hint"], [0, 2])
    label[usable & fingerish & (d["area"] >= acc)] = 0
    label[usable & fingerish & (d["area"] < acc / 2)] = 1
    label[usable & (d["hint"] == 1)] = 1
    d["label"] = label
    d["model"] = np.array([model] * len(label))
    return d


def carve(d, frac, seed):
    """The training records' validation split (True: held back): whole
    fingers (a generated master with its partial touches, a real finger with
    all its impressions, on every model alike) and single non-finger records,
    each in with probability frac by a hash of the seed, so the same seed
    gives the same split whatever else a run changes."""
    def unit(key):
        return int.from_bytes(hashlib.sha256(("%d:%s" % (seed, key)).encode()).digest()[:8], "little") / 2.0**64

    keys = [f if f else "%s#%d" % (m, i) for f, m, i in zip(d["finger"].astype(str), d["model"], d["id"])]
    memo = {}
    held = np.array([memo.setdefault(k, unit(k) < frac) for k in keys])
    # The --more records only train, so that a run with them is scored on
    # the same split as one without; but for the touches of a held-back
    # real finger.
    return held & ((d["id"] < MORE_ID) | (d["src"] == "real"))


def ACCEPT_AREA_OF(d):
    """The accepted area of each record's model."""
    return np.array([ACCEPT_AREA[m] for m in d["model"]])


def concat(ds):
    """The splits of several models as one (their images differ in size and
    are left out)."""
    return {k: np.concatenate([d[k] for d in ds]) for k in ds[0] if k != "image"}


def groups(d):
    """Named subsets of a split for the figures."""
    src = d["src"]
    gratings = np.isin(src, ["tex-%s-%s" % (k, via) for k in GRATINGS for via in ("chip", "direct")])
    return {
        "generated fingers": (d["label"] == 0) & (src == "gen"),
        "real fingers": (d["label"] == 0) & (src == "real"),
        "partial touches": (d["label"] == 1) & np.isin(src, ["gen", "partial", "real", "partial-real", "edge"]),
        "non-finger samples": (d["label"] == 1) & np.char.startswith(src.astype(str), "nf-"),
        "textures": (d["label"] == 1) & np.char.startswith(src.astype(str), "tex-") & ~gratings,
        "gratings": (d["label"] == 1) & gratings,
    }


# ---------------------------------------------------------------- networks


class TrainBN(nn.Module):
    """Batch norm with running statistics, exported in the eval form the
    library uses: y = beta + scale (x - mean)."""

    def __init__(self, c):
        super().__init__()
        self.c = c
        self.gamma = nn.Parameter(torch.ones(c))
        self.beta = nn.Parameter(torch.zeros(c))
        self.register_buffer("rmean", torch.zeros(c))
        self.register_buffer("rvar", torch.ones(c))

        self.momentum = 0.1

    def forward(self, x):
        return nn.functional.batch_norm(x, self.rmean, self.rvar, self.gamma, self.beta, self.training, self.momentum,
                                        1e-5)


def recalibrate(model, x):
    """Sets every batch norm's statistics to their averages over the training
    maps with the trained weights. The running averages lag behind the
    weights, and the squeeze-excitation scales move the later layers'
    statistics a lot, so the network in eval form would score otherwise
    than it trained."""
    bns = [m for m in model.modules() if isinstance(m, TrainBN)]
    model.train()
    with torch.no_grad():
        for i, at in enumerate(range(0, len(x), 256)):
            for bn in bns:
                bn.momentum = 1.0 / (i + 1)  # the running value becomes the mean over the batches
            model(x[at:at + 256])
    for bn in bns:
        bn.momentum = 0.1
    model.eval()


def swap_bn(model):
    """Every eval-form batch norm of a make_fixtures model replaced by a
    trainable one; returns the model."""
    for name, m in list(model.named_modules()):
        for cname, child in list(m.named_children()):
            if isinstance(child, mf.BatchNorm):
                setattr(m, cname, TrainBN(child.c))
    return model


def export_bn(trained, fresh):
    """Copies the trained weights into a fresh make_fixtures model."""
    t_mods = dict(trained.named_modules())
    with torch.no_grad():
        for name, m in fresh.named_modules():
            src = t_mods[name]
            if isinstance(m, mf.BatchNorm):
                m.mean.copy_(src.rmean)
                m.beta.copy_(src.beta)
                m.scale.copy_(src.gamma / torch.sqrt(src.rvar + 1e-5))
            elif isinstance(m, (nn.Conv2d, nn.Linear)):
                m.weight.copy_(src.weight)
                if m.bias is not None:
                    m.bias.copy_(src.bias)
    return fresh


def table_of(model, scale_first):
    return np.concatenate([t.detach().numpy().astype(np.float32).ravel() for t, _, _ in mf.layout(model, scale_first)])


def net_of(make, table, scale_first):
    """A double-precision make_fixtures model (eval form) holding a table."""
    m = make().double()
    with torch.no_grad():
        off = 0
        for p, _, _ in mf.layout(m, scale_first):
            p.copy_(torch.from_numpy(table[off:off + p.numel()].astype(np.float64).reshape(p.shape)))
            off += p.numel()
    return m.eval()


def augment(x, gen, turn=False):
    """Mirror images: a finger turned over is still a finger; with turn,
    square maps are also turned a quarter (ridges run every way). Returns
    the maps and which mirror image they are (1: left-right, 2: upside
    down, or both)."""
    mirror = int(torch.rand(1, generator=gen).item() < 0.5)
    mirror |= 2 * int(torch.rand(1, generator=gen).item() < 0.5)
    x = mirrored(x, mirror)
    if turn and x.shape[2] == x.shape[3] and torch.rand(1, generator=gen).item() < 0.5:
        x = x.transpose(2, 3)
    return x, mirror


def mirrored(x, mirror):
    if mirror & 1:
        x = x.flip(3)
    if mirror & 2:
        x = x.flip(2)
    return x


def teacher_logits(make, data, tags, xs, sets, frr):
    """The mean logits of earlier runs' nets on the four mirror images of
    each map: [mirror, map, class]. Each net's finger bias is set as its run
    set it on its training fingers (at most frr of each of the sets of
    finger_sets refused; the records of xs): the nets as trained leave the
    bias where the batch norms' recalibration moved it."""
    out = np.zeros((4, len(xs), 2))
    x = torch.from_numpy(xs[:, None].astype(np.float32))
    for tag in tags:
        trained = swap_bn(make()).float()
        trained.load_state_dict(torch.load(os.path.join(data, "export", tag + ".pt")))
        net = export_bn(trained, make().float()).eval()
        logits = np.zeros((4, len(xs), 2))
        with torch.no_grad():
            for mirror in range(4):
                for i in range(0, len(xs), 512):
                    logits[mirror, i:i + 512] = net(mirrored(x[i:i + 512], mirror)).double().numpy()
        shift = calibrate_bias(logits[0, :, 0] - logits[0, :, 1], sets, frr)
        out += logits + np.array([shift / 2, -shift / 2])
    return out / len(tags)


# Distillation: the share of the loss that follows the teachers, and their
# temperature.
DISTIL_SHARE = 0.5
DISTIL_T = 2.0


def class_loss(out, y, weight, focal, smooth):
    """Weighted cross entropy; focal > 0 scales each map's term by
    (1 - p)^focal, so the maps already told apart weigh less than the ones
    near the border (the gratings that pass)."""
    if focal <= 0:
        return nn.functional.cross_entropy(out, y, weight=weight, label_smoothing=smooth)
    ce = nn.functional.cross_entropy(out, y, reduction="none", label_smoothing=smooth)
    p = torch.exp(-nn.functional.cross_entropy(out, y, reduction="none"))
    w = weight[y]
    return ((1 - p) ** focal * ce * w).sum() / w.sum()


# The non-fingers that look most like ridges (the generator's gratings, the
# textures pressed on the chip and, with --extra, the extra gratings) are
# seen --hard-repeat times per epoch; --hard-half adds the half-covered
# windows, --hard-saturated the saturated images (few, and unlike the rest:
# a net trained on the hard kinds alone can pass them all).
HARD_REPEAT = 3
HARD_HALF = [False]
HARD_SATURATED = [False]


def hard_kinds(src):
    src = src.astype(str)
    return (np.char.startswith(src, "nf-stripes") | (np.char.startswith(src, "nf-half_covered") & HARD_HALF[0]) |
            (np.char.startswith(src, "nf-saturated") & HARD_SATURATED[0]) |
            (np.char.startswith(src, "tex-") & np.char.endswith(src, "-chip")) |
            np.isin(src, ["tex-%s-direct" % k for k in GRATINGS]))


def train_net(make, xs, ys, seed, epochs, log, repeat=None, init=None, lr=4e-3, focal=0.0, smooth=0.0, turn=False,
              wd=1e-4, teach=None):
    """teach: the teachers' logits of teacher_logits, which the net then
    also learns (distillation)."""
    torch.manual_seed(seed)
    gen = torch.Generator().manual_seed(seed)
    model = swap_bn(make()).float()
    if init is not None:  # go on from an earlier run's weights
        model.load_state_dict(torch.load(init))
        log("    from %s" % init)
    # Without a sigmoid, squeeze-excitation scales each channel by its raw
    # output: start those layers positive, so the scales start near 1
    # instead of fading or flipping channels.
    with torch.no_grad():
        for m in model.modules() if init is None else ():
            if isinstance(m, mf.SqueezeExcite):
                m.fc1.weight.uniform_(1.0 / m.fc1.in_features, 3.0 / m.fc1.in_features)
                m.fc2.weight.uniform_(0.5 / m.fc2.in_features, 1.5 / m.fc2.in_features)
    # One epoch: every map once, the hard ones repeat[i] times.
    order = np.repeat(np.arange(len(ys)), repeat if repeat is not None else 1)
    opt = torch.optim.AdamW(model.parameters(), lr=lr, weight_decay=wd)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, lr, total_steps=max(1, epochs * ((len(order) + 127) // 128)),
                                                pct_start=0.15)
    x = torch.from_numpy(xs[:, None].astype(np.float32))
    y = torch.from_numpy(ys.astype(np.int64))
    order = torch.from_numpy(order)
    # Finger refusals cost more than missed non-fingers: a net that refuses
    # real fingers stops the whole road.
    weight = torch.tensor([2.0, 1.0])
    for ep in range(epochs):
        model.train()
        perm = order[torch.randperm(len(order), generator=gen)]
        total = 0.0
        for i in range(0, len(perm), 128):
            idx = perm[i:i + 128]
            xb, mirror = augment(x[idx], gen, turn)
            out = model(xb)
            loss = class_loss(out, y[idx], weight, focal, smooth)
            if teach is not None:
                soft = torch.softmax(teach[mirror][idx] / DISTIL_T, 1)
                kl = nn.functional.kl_div(torch.log_softmax(out / DISTIL_T, 1), soft, reduction="batchmean")
                loss = (1 - DISTIL_SHARE) * loss + DISTIL_SHARE * DISTIL_T ** 2 * kl
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
            total += loss.item() * len(idx)
        log("    epoch %d loss %.4f" % (ep + 1, total / len(perm)))
    recalibrate(model, x[torch.randperm(len(y), generator=gen)])
    return model


def scores(model, xs):
    with torch.no_grad():
        return torch.cat([model(torch.from_numpy(xs[i:i + 512, None].astype(np.float64)))
                          for i in range(0, len(xs), 512)]).numpy()


def finger_sets(d):
    """The training fingers the output bias is set on: each model's generated
    and each model's real fingers apart, since the refusals are bounded per
    geometry and kind, and a share over all of them lets one model's real
    fingers take it all."""
    g = groups(d)
    return [(d["model"] == m) & g[k] for m in sorted(set(d["model"])) for k in ("generated fingers", "real fingers")
            if ((d["model"] == m) & g[k]).any()]


def calibrate_bias(margin, sets, target_frr):
    """The shift of the finger output's bias (margin: the finger's lead over
    the other class), up or down, that refuses as much as it can while
    keeping at most target_frr of every set of training fingers refused."""
    shift = -np.inf
    for sel in sets:
        fingers = np.sort(margin[sel])
        shift = max(shift, -fingers[int(np.floor(target_frr * len(fingers)))] + 1e-3)
    return shift


# ---------------------------------------------------------------- MLP


class Mlp(nn.Module):
    def __init__(self):
        super().__init__()
        self.l1, self.l2, self.l3 = nn.Linear(17, 13), nn.Linear(13, 13), nn.Linear(13, 2)

    def forward(self, f):
        h = torch.tanh(torch.clamp(self.l1(f), -45, 45))
        h = torch.tanh(torch.clamp(self.l2(h), -45, 45))
        return self.l3(h)


def mlp_rate(table, feats):
    """The library's decision value in double precision: e0 / (e0 + e1)."""
    t = table.astype(np.float64)
    mean, std = t[0:17], t[17:34]
    w1, b1 = t[34:255].reshape(13, 17), t[255:268]
    w2, b2 = t[268:437].reshape(13, 13), t[437:450]
    w3, b3 = t[450:476].reshape(2, 13), t[476:478]
    x = (feats.astype(np.float64) - mean) / std
    h = np.tanh(np.clip(x @ w1.T + b1, -45, 45))
    h = np.tanh(np.clip(h @ w2.T + b2, -45, 45))
    e = np.exp(h @ w3.T + b3)
    return e[:, 0] / (e[:, 0] + e[:, 1])


def units(d):
    """Each record's unit of a split (a generated master with its partial and
    edge-only touches, a real finger with all its impressions, or the record
    alone) and the three kinds the units are drawn from apart."""
    src = d["src"].astype(str)
    key = np.where(d["finger"] != "", np.char.add("f:", d["finger"].astype(str)),
                   np.char.add("i:", d["id"].astype(str)))
    real = np.isin(src, ["real", "partial-real"])
    generated = np.isin(src, ["gen", "partial", "edge"])
    return key, real, (real, generated, ~real & ~generated)


def carve_validation(d, share, seed):
    """The validation records carved from a training split: a share of the
    generated masters (with their partial and edge-only touches), of the real
    fingers (all their impressions) and of the other samples, each drawn
    from the seed, the same groups on every model of the split."""
    key, real, kinds = units(d)
    # Drawn from the main records alone, so that --more leaves the split as
    # it is; the more records only train, but for the new touches of a
    # held-back real finger.
    main = d["id"] < MORE_ID
    rng = np.random.default_rng(seed)
    val = np.zeros(len(key), bool)
    for sel in kinds:
        keys = np.array(sorted(set(key[sel & main])))
        pick = keys[rng.permutation(len(keys))[:int(round(share * len(keys)))]]
        val |= sel & np.isin(key, pick) & (main | real)
    return val


def folds_of(d, k, seed):
    """Each record's fold of k, whole units (units) dealt out by the seed,
    for out-of-fold margins."""
    key, _, kinds = units(d)
    rng = np.random.default_rng(seed)
    fold = np.zeros(len(key), int)
    for sel in kinds:
        keys = np.array(sorted(set(key[sel])))
        of = dict(zip(keys[rng.permutation(len(keys))], np.arange(len(keys)) % k))
        fold[sel] = [of[x] for x in key[sel]]
    return fold


def mlp_margin(table, feats, thr):
    """The finger's lead at each record's threshold: refused unless > 0."""
    r = np.clip(mlp_rate(table, feats), 1e-300, 1 - 1e-16)
    return np.log(r / (1 - r)) - np.log(thr / (1 - thr))


def fit_mlp(x, y, w, off, seed, steps, lr, soft=None, make=Mlp):
    """Full-batch Adam on the weighted cross entropy; off moves each record's
    finger logit by its model's threshold, so that the boundary is learnt
    where each configuration decides. soft: teachers' margins (mlp_margin)
    the fit also learns (distillation). make: the network (the library's
    shape unless a bound is measured)."""
    torch.manual_seed(seed)
    model = make().double()
    opt = torch.optim.Adam(model.parameters(), lr=lr, weight_decay=1e-5)
    for _ in range(steps):
        opt.zero_grad()
        z = model(x)
        z = torch.stack([z[:, 0] - off, z[:, 1]], 1)
        loss = (nn.functional.cross_entropy(z, y, reduction="none") * w).sum() / w.sum()
        if soft is not None:
            lead = (z[:, 0] - z[:, 1]) / DISTIL_T
            follow = nn.functional.binary_cross_entropy_with_logits(lead, torch.sigmoid(soft / DISTIL_T))
            loss = (1 - DISTIL_SHARE) * loss + DISTIL_SHARE * DISTIL_T ** 2 * follow
        loss.backward()
        opt.step()
    return model, loss.item()


def mlp_table(feats, y, w, off, seed, steps, soft=None):
    """A set fitted on feats (its mean and std from them) as the library's
    478 floats, and the final loss."""
    mean = feats.mean(0)
    std = feats.std(0)
    std = np.where(std > 1e-6, std, 1.0)
    model, loss = fit_mlp(torch.from_numpy((feats - mean) / std), torch.from_numpy(y), torch.from_numpy(w),
                          torch.from_numpy(off), seed, steps, 1e-2, None if soft is None else torch.from_numpy(soft))
    table = np.concatenate([mean, std] + [p.detach().numpy().ravel() for p in (
        model.l1.weight, model.l1.bias, model.l2.weight, model.l2.bias, model.l3.weight,
        model.l3.bias)]).astype(np.float32)
    assert table.size == 478
    return table, loss


def train_mlp(d, frr, seed, a, log, seed_base=None):
    """One MLP set on its training records d. With a validation share, the
    set is fitted on the rest from --mlp-restarts seeds; each one's finger
    bias is set on the validation fingers, and the one that refuses the most
    validation non-fingers (its worst model) is kept. With --mlp-folds the
    bias is set instead on the out-of-fold margins of the fit records'
    fingers (k fits, each without one fold), the seed kept by the
    out-of-fold non-fingers, and the validation records only scored. Without
    either, one fit on all and the bias on the training fingers. Returns the
    table and, with a validation share, its figures there."""
    # Each model at its own threshold, or all at the set's highest (the
    # earlier rule).
    thr = np.array([MLP_THRESHOLD[m] if a.mlp_own_threshold else max(MLP_THRESHOLD[k] for k in set(d["model"]))
                    for m in d["model"]])
    val = carve_validation(d, a.mlp_val, seed) if a.mlp_val > 0 else np.zeros(len(thr), bool)
    fit = ~val
    feats = d["feat"].astype(np.float64)
    y = d["label"].astype(np.int64)
    # Finger refusals cost more than missed non-fingers.
    w = np.where(d["label"] == 0, 2.0, 1.0)
    off = np.log(thr / (1 - thr)) if a.mlp_own_threshold else np.zeros(len(thr))
    nonfinger = (d["label"] == 1) & (np.char.startswith(d["src"].astype(str), "nf-") |
                                     np.char.startswith(d["src"].astype(str), "tex-"))
    models = sorted(set(d["model"]))
    if a.mlp_folds > 1:
        fold = np.full(len(thr), -1)
        fold[fit] = folds_of({k: v[fit] for k, v in d.items()}, a.mlp_folds, seed + 500)
        calib = fit
    else:
        calib = val if val.any() else fit
    sets = finger_sets({k: v[calib] for k, v in d.items()})
    best = None
    base = seed if seed_base is None else seed_base
    for r in range(a.mlp_restarts):
        s = base + 1000 * r
        soft = None
        if a.mlp_teachers > 0:
            # The mean margin of that many fits (seeds s + 100 j) is learnt
            # too: the fits' errors differ more than their mean's.
            soft = np.mean([mlp_margin(mlp_table(feats[fit], y[fit], w[fit], off[fit], s + 100 * j, a.mlp_steps)[0],
                                       feats[fit], thr[fit]) for j in range(1, a.mlp_teachers + 1)], 0)
        table, loss = mlp_table(feats[fit], y[fit], w[fit], off[fit], s, a.mlp_steps, soft)
        if a.mlp_folds > 1:
            # Every fit record's margin from the fit that did not see it.
            margin = np.zeros(len(thr))
            for j in range(a.mlp_folds):
                part = fit & (fold != j)
                t_j, _ = mlp_table(feats[part], y[part], w[part], off[part], s, a.mlp_steps)
                out = fold == j
                margin[out] = mlp_margin(t_j, feats[out], thr[out])
        else:
            margin = mlp_margin(table, feats, thr)
        # Move the finger output's bias until at most frr of each set of
        # fingers is refused at its model's threshold.
        shift = calibrate_bias(margin[calib], sets, frr)
        table[476] += np.float32(shift / 2)
        table[477] -= np.float32(shift / 2)
        if not val.any() and a.mlp_folds <= 1:
            log("    loss %.4f, bias %+.2f" % (loss, shift))
            return table, None
        pick = fit if a.mlp_folds > 1 else val  # what the seed is kept by
        refused = (margin + shift <= 0) if a.mlp_folds > 1 else (mlp_margin(table, feats, thr) <= 0)
        shares = {m: float(refused[pick & nonfinger & (d["model"] == m)].mean()) for m in models}
        worst = min(shares.values())
        log("    seed %d: loss %.4f, bias %+.2f, %s non-fingers refused %s" % (
            s, loss, shift, "out-of-fold" if a.mlp_folds > 1 else "validation",
            ", ".join("%s %.2f%%" % (m, 100 * v) for m, v in shares.items())))
        if best is None or worst > best[0]:
            best = (worst, s, table)
    log("    kept seed %d" % best[1])
    table = best[2]
    if not val.any():
        return table, None
    reject = mlp_margin(table, feats, thr) <= 0
    v = {k: x[val] for k, x in d.items()}
    rows = rate_table(v, reject[val], groups(v))
    for model, gs in rows.items():
        log("  validation %s: %s" % (model, ", ".join("%s %d refused %.2f%%" % (g, n, 100 * q)
                                                        for g, (n, q) in gs.items())))
    return table, {"rows": rows, "seed": best[1]}


# ---------------------------------------------------------------- export


def pack(tool, net, set_id, table, name):
    raw = os.path.join(ROOT, "build", "train-data", "export", name + ".f32")
    os.makedirs(os.path.dirname(raw), exist_ok=True)
    table.astype("<f4").tofile(raw)
    dst = os.path.join(ROOT, "src", "net_weights", name + ".znw")
    subprocess.run([tool, "pack", str(net), str(set_id), raw, dst], check=True)
    return dst


def by_kind(d, reject, ok=None):
    """Share refused per non-finger kind (all models of the split)."""
    out = {}
    for kind in sorted(set(d["src"][d["label"] == 1].astype(str))):
        sel = (d["src"] == kind) & (d["label"] == 1) & (ok if ok is not None else True)
        if sel.sum():
            out[kind] = (int(sel.sum()), float(reject[sel].mean()))
    return out


def rate_table(d, reject, mask_groups):
    """Per model and group: count and share refused."""
    rows = {}
    for model in sorted(set(d["model"])):
        m = d["model"] == model
        for g, sel in mask_groups.items():
            s = m & sel
            if s.sum():
                rows.setdefault(model, {})[g] = (int(s.sum()), float(reject[s].mean()))
    return rows


def move_finger_bias(net, fingers, frr):
    """Moves net's finger output bias (in place) so that at most frr of each
    set of the finger records (finger_sets) is refused; the move."""
    s = scores(net, fingers["map"])
    shift = calibrate_bias(s[:, 0] - s[:, 1], finger_sets(fingers), frr)
    with torch.no_grad():
        net.mlp.fc3.bias[0] += shift / 2
        net.mlp.fc3.bias[1] -= shift / 2
    return shift


def bias_on(make, table, scale_first, d, frr):
    """The table with its finger bias moved on the fingers of d, and the move."""
    net = net_of(make, table, scale_first)
    shift = move_finger_bias(net, {k: v[d["label"] == 0] for k, v in d.items()}, frr)
    return table_of(net, scale_first), shift


def train_table(a, key, make, tr, keep, seed, scale_first, name, log, fingers_of):
    """Trains a net on the kept training maps and exports its table with the
    batch norms in eval form and the finger bias set on the training fingers."""
    repeat = np.where(hard_kinds(tr["src"][keep]) & (tr["label"][keep] == 1), a.hard_repeat, 1)
    epochs = a.epochs if a.epochs >= 0 else EPOCHS[key[0]]
    init = a.init.get(key)
    if init is not None:
        init = os.path.join(a.data, "export", init)
    teach = None
    if a.teachers:
        kept = {k: v[keep] for k, v in tr.items()}
        teach = teacher_logits(make, a.data, a.teachers, kept["map"], finger_sets(kept), a.frr)
        teach = torch.from_numpy(teach.astype(np.float32))
        log("    distilled from %d runs: %s" % (len(a.teachers), ", ".join(a.teachers)))
    trained = train_net(make, tr["map"][keep], tr["label"][keep], seed, epochs, log,
                        repeat if a.hard else None, init, a.lr, a.focal, a.smooth, a.turn, a.wd, teach)
    os.makedirs(os.path.join(a.data, "export"), exist_ok=True)
    torch.save(trained.state_dict(), os.path.join(a.data, "export", name + ".pt"))
    fresh = export_bn(trained, make().double()).eval()
    # On every training finger, also those beyond --max-maps (none of the
    # validation split).
    shift = move_finger_bias(fresh, {k: v[fingers_of] for k, v in tr.items()}, a.frr)
    return table_of(fresh, scale_first), shift


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=os.path.join(ROOT, "build", "train-data"))
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "host-release"))
    ap.add_argument("--seed", type=int, default=31)
    ap.add_argument("--epochs", type=int, default=-1, help="of the nets (default: EPOCHS; 0: none, with --init)")
    # At most this many training maps per net (drawn evenly from the models).
    ap.add_argument("--max-maps", type=int, default=9000)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--only", default="A,B0,B1,MLP")
    # NET=FILE,...: a net goes on from the weights of an earlier run
    # (build/train-data/export/FILE, as torch.save wrote them).
    ap.add_argument("--init", default="")
    # NET=FILE,...: a net's exported float table (FILE.f32 as pack wrote it,
    # relative to build/train-data/export/) shipped as it stands: no training,
    # no bias moved; scored, packed and put into the fixture.
    ap.add_argument("--table", default="")
    ap.add_argument("--lr", type=float, default=4e-3)
    # The share of training fingers a net may refuse: its output bias is set for it.
    ap.add_argument("--frr", type=float, default=0.002)
    ap.add_argument("--hard-repeat", type=int, default=HARD_REPEAT)
    ap.add_argument("--extra", action="store_true", help="train and score with the extra gratings too")
    ap.add_argument("--more", action="store_true", help="train with the more training records too")
    ap.add_argument("--hard-half", action="store_true", help="the half-covered samples among the hard ones")
    ap.add_argument("--hard-saturated", action="store_true", help="the saturated samples among the hard ones")
    ap.add_argument("--no-hard", dest="hard", action="store_false", help="no extra passes over the hard non-fingers")
    ap.add_argument("--no-partials", dest="partials", action="store_false",
                    help="the nets learn no finger touches below the accepted area (the area gate refuses them)")
    ap.add_argument("--mlp-sets", default="1,2,3,4,5,6,7", help="the MLP sets trained (the others stay as they are)")
    ap.add_argument("--mlp-steps", type=int, default=600)
    # A share of the training records (by master, real finger, sample) kept
    # for validation: the fit is on the rest, the bias on the validation
    # fingers (at most --mlp-frr of each model's generated and real ones
    # refused), and the seed of --mlp-restarts that refuses the most
    # validation non-fingers is kept.
    ap.add_argument("--mlp-val", type=float, default=0.0)
    ap.add_argument("--mlp-restarts", type=int, default=1)
    ap.add_argument("--mlp-frr", type=float, default=0.005)
    ap.add_argument("--mlp-own-threshold", action="store_true",
                    help="learn each model's boundary and set the bias at its own threshold (not the set's highest)")
    # K > 1: the finger bias on the out-of-fold margins of the fit records'
    # fingers (see train_mlp).
    ap.add_argument("--mlp-folds", type=int, default=0)
    # The restarts' seeds (N + set + 1000 r; default --seed); --seed still
    # draws the validation split.
    ap.add_argument("--mlp-seed", type=int, default=-1)
    # K > 0: each set also learns the mean margin of K fits of its own
    # (distillation; not with --mlp-folds).
    ap.add_argument("--mlp-teachers", type=int, default=0)
    ap.add_argument("--focal", type=float, default=0.0, help="focal loss exponent of the nets (0: cross entropy)")
    ap.add_argument("--smooth", type=float, default=0.0, help="label smoothing of the nets")
    ap.add_argument("--wd", type=float, default=1e-4, help="weight decay of the nets")
    ap.add_argument("--turn", action="store_true", help="net A also learns quarter turns of its square maps")
    # NET=N,...: a net's training seed in place of its own (net_seeds); --seed
    # still draws the validation split. MLPk=N: the seed of a validation run's
    # set k shipped by --table (the provenance says so).
    ap.add_argument("--net-seed", default="")
    # Runs are compared on a validation split carved from the training
    # records (carve), never on the held-out one: such a run trains on the
    # rest, scores that split, and writes only build/train-data/export/TAG.*
    # and report.TAG.json; nothing shipped.
    ap.add_argument("--val-frac", type=float, default=0.0, help="share of the training records held back")
    ap.add_argument("--tag", default="", help="name of a validation run's outputs")
    # With --val-frac: the finger bias is then set on the validation fingers
    # instead (at most this share of each model's generated and of its real
    # ones refused); the figures of that split are then no longer blind to it.
    ap.add_argument("--val-frr", type=float, default=0.0)
    # TAG,...: the net trained also learns the mean logits of these earlier
    # runs' nets (build/train-data/export/TAG.pt) on its training maps.
    ap.add_argument("--teachers", default="", help="runs whose nets' mean logits the net trained also learns")
    ap.add_argument("--score-only", action="store_true",
                    help="score the held-out split and write the report, but export nothing")
    a = ap.parse_args()
    if a.val_frac > 0 and "MLP" in a.only.split(","):
        ap.error("--val-frac is for the nets")
    EXTRA[0] = a.extra
    MORE[0] = a.more
    HARD_HALF[0] = a.hard_half
    HARD_SATURATED[0] = a.hard_saturated
    if a.mlp_teachers > 0 and a.mlp_folds > 1:
        ap.error("--mlp-teachers is not for --mlp-folds")
    a.teachers = [t for t in a.teachers.split(",") if t]
    if a.teachers and (a.turn or len([k for k in a.only.split(",") if k != "MLP"]) != 1):
        ap.error("--teachers is for one net, without --turn")
    a.init = dict(kv.split("=", 1) for kv in a.init.split(",") if kv)
    a.table = dict(kv.split("=", 1) for kv in a.table.split(",") if kv)
    seeds = net_seeds(a.seed)
    seeds.update({k: int(v) for k, v in (kv.split("=", 1) for kv in a.net_seed.split(",") if kv)})
    torch.set_num_threads(max(1, min(a.threads, 4)))
    tool = os.path.join(a.build, "host", "net_weights_tool")
    only = a.only.split(",")
    mlp_sets = [int(k) for k in a.mlp_sets.split(",") if k]
    report = {"seed": a.seed, "net seed": a.net_seed, "focal": a.focal, "smooth": a.smooth, "wd": a.wd, "turn": a.turn, "teachers": a.teachers,
              "val frac": a.val_frac, "val frr": a.val_frr, "max maps": a.max_maps, "extra gratings": a.extra, "more": a.more, "epochs": a.epochs if a.epochs >= 0 else EPOCHS, "init": a.init, "table": a.table, "lr": a.lr, "frr": a.frr, "hard repeat": a.hard_repeat if a.hard else 1, "hard half": a.hard_half, "hard saturated": a.hard_saturated,
              "partials": a.partials, "mlp sets": mlp_sets, "mlp steps": a.mlp_steps, "mlp val": a.mlp_val,
              "mlp restarts": a.mlp_restarts, "mlp frr": a.mlp_frr, "mlp own threshold": a.mlp_own_threshold, "mlp teachers": a.mlp_teachers}
    logf = open(os.path.join(a.data, "train.%s.log" % a.tag if a.tag else "train.log"), "a")

    def log(s):
        print(s, flush=True)
        logf.write(s + "\n")

    fixture = {}
    shipped = set()  # the files packed by this run
    t_start = time.time()
    nets = [("A", mf.net_a, 1, 0, False, "nonfinger_net_a"), ("B0", mf.net_b, 2, 0, True, "nonfinger_net_b0"),
            ("B1", mf.net_b, 2, 1, True, "nonfinger_net_b1")]
    for key, make, net_id, set_id, scale_first, name in nets:
        if key not in only:
            continue
        seed = seeds[key]
        t0 = time.time()
        models = NET_MODELS[key[0]]
        tr = concat([load(a.data, m, "train") for m in models])
        if a.val_frac > 0:
            held = carve(tr, a.val_frac, a.seed)
            va = {k: v[held] for k, v in tr.items()}
            tr = {k: v[~held] for k, v in tr.items()}
            name = a.tag or name
        else:
            va = concat([load(a.data, m, "val") for m in models])
        keep = tr["label"] >= 0
        if not a.partials:  # the area gate refuses them; the net learns fingers from other things
            keep &= ~(np.isin(tr["hint"], [0, 2]) & (tr["area"] < ACCEPT_AREA_OF(tr)))
        if keep.sum() > a.max_maps:
            idx = np.flatnonzero(keep)
            keep = np.zeros_like(keep)
            keep[np.random.default_rng(seed).choice(idx, a.max_maps, replace=False)] = True
        log("net %s: %d training maps (%d finger), seed %d, scored on %s (%d)" % (
            key, keep.sum(), (tr["label"][keep] == 0).sum(), seed, "validation" if a.val_frac > 0 else "held-out",
            (va["label"] >= 0).sum()))
        if key in a.table:
            table = np.fromfile(os.path.join(a.data, "export", a.table[key]), dtype="<f4")
            shift = None
            log("    table %s as it stands" % a.table[key])
        else:
            table, shift = train_table(a, key, make, tr, keep, seed, scale_first, name, log, tr["label"] == 0)
        if a.val_frac > 0 and a.val_frr > 0:
            table, moved = bias_on(make, table, scale_first, va, a.val_frr)
            shift = moved if shift is None else shift + moved
            log("    finger bias moved %+.2f on the validation fingers" % moved)
        # The table is float32: score from exactly what the library holds.
        final = net_of(make, table, scale_first)
        sv = scores(final, va["map"])
        reject = sv[:, 1] > sv[:, 0]
        rows = rate_table(va, reject, groups(va))
        report["net " + key] = {"rows": rows, "bias_shift": shift, "minutes": (time.time() - t0) / 60,
                                "train_maps": int(keep.sum()), "non-fingers by kind": by_kind(va, reject)}
        for model, gs in rows.items():
            log("  %s: %s" % (model, ", ".join("%s %d refused %.2f%%" % (g, n, 100 * r) for g, (n, r) in gs.items())))
        if a.val_frac > 0 or a.score_only:
            if shift is not None:  # trained, or its bias moved
                table.astype("<f4").tofile(os.path.join(a.data, "export", name + ".f32"))
            continue
        pack(tool, net_id, set_id, table, name)
        shipped.add(name)
        # Fixture: held-out maps, fingers and non-fingers, with the scores.
        pick = []
        for g in ("real fingers", "generated fingers", "non-finger samples", "textures"):
            idx = np.flatnonzero(groups(va)[g])
            if len(idx):
                pick.append(int(idx[len(idx) // 2]))
        fixture[key] = [(va["map"][i], sv[i]) for i in pick]
    for set_id in range(1, 8):
        if "MLP" not in only:
            break
        if set_id not in mlp_sets:
            continue
        t0 = time.time()
        models = MLP_SETS[set_id]
        tr = concat([load(a.data, m, "train") for m in models])
        va = concat([load(a.data, m, "val") for m in models])
        keep = (tr["label"] >= 0) & (tr["fret"] == 0)
        thr = max(MLP_THRESHOLD[m] for m in models)
        log("mlp set %d: %d training vectors, threshold %.1f" % (set_id, keep.sum(), thr))
        key = "MLP%d" % set_id
        if key in a.table:
            table = np.fromfile(os.path.join(a.data, "export", a.table[key]), dtype="<f4")
            log("    table %s as it stands" % a.table[key])
        else:
            table, vfig = train_mlp({k: v[keep] for k, v in tr.items()},
                                    a.mlp_frr if a.mlp_val > 0 or a.mlp_folds > 1 else a.frr, a.seed + set_id, a, log,
                                    None if a.mlp_seed < 0 else a.mlp_seed + set_id)
            if a.mlp_val > 0:
                # A validation run: its table and figures, never the held-out split.
                os.makedirs(os.path.join(a.data, "export"), exist_ok=True)
                table.astype("<f4").tofile(os.path.join(a.data, "export", "%s_mlp%d.f32" % (a.tag or "val", set_id)))
                report["mlp set %d" % set_id] = {"validation": vfig, "minutes": (time.time() - t0) / 60}
                continue
        okv = va["fret"] == 0
        rate = np.zeros(len(va["id"]))
        rate[okv] = mlp_rate(table, va["feat"][okv])
        thr_of = np.array([MLP_THRESHOLD[m] for m in va["model"]])
        reject = ~(rate > thr_of)
        rows = rate_table(va, reject, {g: sel & okv for g, sel in groups(va).items()})
        report["mlp set %d" % set_id] = {"rows": rows, "minutes": (time.time() - t0) / 60, "threshold": thr,
                                         "non-fingers by kind": by_kind(va, reject, okv)}
        for model, gs in rows.items():
            log("  %s: %s" % (model, ", ".join("%s %d refused %.2f%%" % (g, n, 100 * r) for g, (n, r) in gs.items())))
        if a.score_only:
            continue
        pack(tool, 5, set_id, table, "nonfinger_mlp_%d" % set_id)
        shipped.add("nonfinger_mlp_%d" % set_id)
        pick = [int(np.flatnonzero(groups(va)[g] & okv)[0]) for g in ("real fingers", "generated fingers", "textures")
                if (groups(va)[g] & okv).any()]
        fixture["MLP%d" % set_id] = [(va["feat"][i], rate[i]) for i in pick]
    report["minutes"] = (time.time() - t_start) / 60
    tag = a.tag or "_".join(only) + ("" if "MLP" not in only or len(mlp_sets) == 7 else "_" + "".join(map(str, mlp_sets)))
    with open(os.path.join(a.data, "report.%s.json" % tag), "w") as f:
        json.dump(report, f, indent=1)
    if a.val_frac > 0 or a.score_only or (a.mlp_val > 0 and "MLP" in only):
        return
    # Runs of single nets may go side by side: one at a time rewrites the
    # shared files.
    with open(os.path.join(a.data, "export", ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        write_fixture(fixture, a.seed)
        write_provenance(a.seed, seeds, shipped)


def net_seeds(seed):
    """The nets' default training seeds (--net-seed replaces them): set 0 of
    net B (the set the long sensors' configuration selects) adds 1000; net A
    and set 1 (no chip selects it) take the base seed."""
    return {"A": seed, "B0": seed + 1000, "B1": seed}


def write_provenance(seed, seeds, shipped):
    """The table of src/net_weights/README.md that says what each shipped
    file was trained on (between its PROVENANCE marks). The rows of files
    this run did not pack stay as they are: their seeds may not be this
    run's."""
    rows = ["| file | trained on | seed | SHA-256 of the floats |", "|---|---|---|---|"]
    what = {"nonfinger_net_a": ("net A: maps of sx4156 (56 x 56) and sx4133 (64 x 80) with the more training "
                                "records, a fifth of the training records held back for validation and its finger "
                                "bias", seeds["A"]),
            "nonfinger_net_b0": ("net B, set 0 (the set the long sensors' configuration selects): maps of sx4164 and "
                                 "sx4172 (40 x 196), sx4164-36x176 and sx4180 (36 x 176)", seeds["B0"]),
            "nonfinger_net_b1": ("net B, set 1: the same data as set 0 and the more training records, a fifth of "
                                 "the training records held back for validation and its finger bias", seeds["B1"])}
    for k, models in MLP_SETS.items():
        # A set of a validation run (its seed given by --net-seed MLPk=N).
        how = (", a quarter of the training records held back for validation, the finger bias on out-of-fold "
               "fingers" if "MLP%d" % k in seeds else "")
        what["nonfinger_mlp_%d" % k] = ("MLP set %d: texture features of %s%s" % (k, ", ".join(models), how),
                                         seeds.get("MLP%d" % k, seed + k))
    readme = os.path.join(ROOT, "src", "net_weights", "README.md")
    text = open(readme).read()
    begin, end = "<!-- provenance -->", "<!-- /provenance -->"
    old = {}
    if begin in text:
        for line in text[text.index(begin):text.index(end)].splitlines():
            if line.startswith("| `"):
                old[line.split("`")[1][:-len(".znw")]] = line
    for name, (trained_on, s) in what.items():
        if name not in shipped and name in old:
            rows.append(old[name])
            continue
        path = os.path.join(ROOT, "src", "net_weights", name + ".znw")
        if os.path.exists(path):
            with open(path, "rb") as f:
                digest = f.read(52)[20:52].hex()
            rows.append("| `%s.znw` | %s | %d | `%s...` |" % (name, trained_on, s, digest[:16]))
    block = begin + "\n" + "\n".join(rows) + "\n" + end
    if begin in text:
        text = text[:text.index(begin)] + block + text[text.index(end) + len(end):]
    else:
        text = text.replace("PROVENANCE", block)
    with open(readme, "w") as f:
        f.write(text)


def write_fixture(fixture, seed):
    """tests/nn/fixtures/trained.txt: per net the held-out maps as bytes (the
    preparation gives byte / 255) and the double-precision PyTorch scores of
    the shipped table; per MLP set the feature vectors and the rate."""
    path = os.path.join(ROOT, "tests", "nn", "fixtures", "trained.txt")
    old = {}
    if os.path.exists(path):  # keep the entries of nets not trained this run
        for line in open(path):
            if line.startswith(("map ", "features ")):
                old.setdefault(line.split()[1], []).append(line.rstrip("\n"))
    lines = ["# Generated by tools/train/train.py (seed %d): do not edit." % seed,
             "# map NET ROWS COLS HEX SCORE0 SCORE1: a held-out prepared map (bytes,",
             "# value = byte / 255) and the scores of a double-precision PyTorch pass",
             "# over the shipped table.",
             "# features SET F0..F16 RATE: held-out texture features and the rate",
             "# e0 / (e0 + e1) of the shipped set in double precision."]
    keys = sorted(set(old) | set(fixture))
    for key in keys:
        if key not in fixture:
            lines += old[key]
            continue
        for x, y in fixture[key]:
            if key.startswith("MLP"):
                lines.append("features %s %s %r" % (key, " ".join(repr(float(v)) for v in x), float(y)))
            else:
                b = np.round(x * 255).astype(np.uint8)
                assert np.array_equal((b.astype(np.float32) / np.float32(255)), x.astype(np.float32))
                lines.append("map %s %d %d %s %r %r" % (key, x.shape[0], x.shape[1], b.tobytes().hex(), float(y[0]),
                                                        float(y[1])))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
