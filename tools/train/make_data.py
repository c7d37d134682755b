#!/usr/bin/python3
"""Training and validation data of the classifier tables, made reproducibly.

Writes job lists for zarvofp-train-dump (tools/train/train_dump.cpp), runs
it (at most four processes at once) and gathers its records into one .npz
per chip model and split under the data directory (build/train-data by
default; never committed). Everything follows from the seed: the same seed
gives the same job lists, so the same data.

Per model, the samples are:
  fingers      generated fingers pressed on the simulated chip at random
               offsets, angles, pressures and skin conditions; crops of the
               real prints of the shared data set pressed the same way
               (their fingers split between training and validation);
  partials     generated fingers barely touching the sensor (an edge of the
               fingertip, light pressure); labelled by the area the library
               measures (see train.py);
  non-fingers  the generator's non-finger samples pressed on the chip and
               taken directly as the captured image, and textures made here
               (meshes, checkers, dots, weaves, paper, leather cells,
               scratches, ramps, blots, hatching) pressed and taken directly.

Usage: /usr/bin/python3 tools/train/make_data.py [--build DIR] [--out DIR]
       [--seed N] [--models a,b,...] [--rules]
--rules writes the match data of the rule classifier instead (for
train_rules.py); --rules-eval the identifications of its validation fingers
with the rules on and off (run once the trained tables are built in).
"""
import argparse
import atexit
import concurrent.futures as cf
import json
import os
import shutil
import struct
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PRINTS = os.path.join(os.environ.get("ZARVO_DATA_DIR", os.path.join(ROOT, "..", "shared", "data")), "fingerprints")
if not os.path.isdir(PRINTS):
    sys.exit("no real prints in %s: set ZARVO_DATA_DIR to the shared data folder" % PRINTS)

# model: (columns, rows)
MODELS = {
    "sx4156": (56, 56), "sx4133": (64, 80),
    "sx4164": (40, 196), "sx4172": (40, 196), "sx4164-36x176": (36, 176), "sx4180": (36, 176),
    "mx4132": (64, 80), "mx4132-smic": (64, 80), "mx4148": (56, 56),
}
# The real prints: uareu fingers 1..22 and db4b fingers 101..106 train,
# uareu 23..32 and db4b 107..110 are kept for validation only.
REAL_TRAIN = ["uareu/f%02d" % f for f in range(1, 23)] + ["db4b/%d" % f for f in range(101, 107)]
REAL_VAL = ["uareu/f%02d" % f for f in range(23, 33)] + ["db4b/%d" % f for f in range(107, 111)]
NONFINGER_KINDS = ["flat", "noise", "stripes", "cloth", "saturated", "half_covered"]
CONDITIONS = ["normal", "normal", "normal", "dry", "wet"]

HINT_FINGER, HINT_NONFINGER, HINT_PARTIAL = 0, 1, 2
JOBS = [4]  # dumper processes at once (--jobs)
RESUME = [False]  # --resume: keep the records already made


# ---------------------------------------------------------------- textures


def blur(img, sigma):
    """Gaussian blur by FFT (periodic borders are fine for textures)."""
    h, w = img.shape
    fy = np.fft.fftfreq(h)[:, None]
    fx = np.fft.fftfreq(w)[None, :]
    g = np.exp(-2 * (np.pi * sigma) ** 2 * (fx * fx + fy * fy))
    return np.real(np.fft.ifft2(np.fft.fft2(img) * g))


def norm(img):
    lo, hi = np.percentile(img, 1), np.percentile(img, 99)
    return np.clip((img - lo) / max(hi - lo, 1e-6), 0, 1)


def rotated(w, h, angle):
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    x -= w / 2
    y -= h / 2
    c, s = np.cos(angle), np.sin(angle)
    return x * c + y * s, -x * s + y * c


def texture(kind, rng, w, h):
    """One honest non-finger texture, 0..1 with 0 dark (pressed hard)."""
    u, v = rotated(w, h, rng.uniform(0, np.pi))
    if kind == "mesh":  # a screen protector's or a grille's mesh
        p, lw = rng.uniform(6, 20), rng.uniform(1, 3)
        d = np.minimum(np.mod(u, p), np.mod(v, p))
        t = (d > lw).astype(float)
    elif kind == "checker":
        p = rng.uniform(4, 16)
        t = ((np.floor(u / p) + np.floor(v / p)) % 2).astype(float)
    elif kind == "dots":  # perforated plastic
        p, r = rng.uniform(6, 14), rng.uniform(1.5, 3.5)
        du, dv = np.mod(u, p) - p / 2, np.mod(v, p) - p / 2
        t = (du * du + dv * dv > r * r).astype(float)
    elif kind == "twill":  # a diagonal weave
        p = rng.uniform(3, 7)
        t = 0.5 + 0.5 * np.sin(2 * np.pi * (u + np.floor(v / p) * p / 2) / p) * np.sin(2 * np.pi * v / (2 * p))
    elif kind == "paper":
        t = norm(blur(rng.standard_normal((h, w)), rng.uniform(0.8, 2.5)))
        t = 0.5 + rng.uniform(0.1, 0.4) * (t - 0.5)
    elif kind == "leather":  # cells of a grained surface: a jittered grid's Voronoi edges
        cell = rng.uniform(8, 16)
        gy, gx = int(h / cell) + 3, int(w / cell) + 3
        jit = rng.uniform(0, 1, (gy, gx, 2))
        y, x = np.mgrid[0:h, 0:w].astype(np.float64)
        cy, cx = np.floor(y / cell).astype(int) + 1, np.floor(x / cell).astype(int) + 1
        ds = []
        for oy in (-1, 0, 1):
            for ox in (-1, 0, 1):
                j = jit[cy + oy, cx + ox]
                py, px = (cy + oy - 1 + j[..., 0]) * cell, (cx + ox - 1 + j[..., 1]) * cell
                ds.append(np.hypot(y - py, x - px))
        ds = np.sort(np.stack(ds), 0)
        t = norm(ds[1] - ds[0])
    elif kind == "scratches":
        t = np.ones((h, w))
        y, x = np.mgrid[0:h, 0:w]
        for _ in range(rng.integers(2, 9)):
            a = rng.uniform(0, np.pi)
            c = rng.uniform(0, 1, 2) * [w, h]
            dist = np.abs((x - c[0]) * np.sin(a) - (y - c[1]) * np.cos(a))
            t = np.minimum(t, np.clip(dist / rng.uniform(1, 3), 0, 1))
        t = 0.3 + 0.6 * t
    elif kind == "ramp":
        t = norm(u) * rng.uniform(0.3, 1) + rng.uniform(0, 0.3)
    elif kind == "blots":  # water drops or smudges
        s = blur(rng.standard_normal((h, w)), rng.uniform(5, 18))
        t = (s > np.percentile(s, rng.uniform(30, 80))).astype(float)
        t = blur(t, 1.0)
    elif kind == "hatch":  # two crossing gratings
        p1, p2 = rng.uniform(5, 14), rng.uniform(5, 14)
        u2, _ = rotated(w, h, rng.uniform(0.5, 1.2))
        t = 0.5 + 0.25 * np.cos(2 * np.pi * u / p1) + 0.25 * np.cos(2 * np.pi * (u * 0.3 + v) / p2)
    else:
        raise ValueError(kind)
    t = np.clip(t, 0, 1)
    t = t + rng.uniform(0.0, 0.04) * rng.standard_normal(t.shape)
    return np.clip(t, 0, 1)


TEXTURES = ["mesh", "checker", "dots", "twill", "paper", "leather", "scratches", "ramp", "blots", "hatch"]


def grating(kind, rng, w, h):
    """A ridge-like grating, 0..1: the non-fingers the nets take for ridges
    most. Periods span the fingers' ridge spacing and beyond; bends stay
    gentle (no loop, core or delta, and no ending or fork)."""
    u, v = rotated(w, h, rng.uniform(0, np.pi))
    p = rng.uniform(4, 18)
    if kind == "grating":  # straight, sine to square profile
        phase = 2 * np.pi * u / p
    elif kind == "arcs":  # concentric arcs of a far centre: a ring, a bent plate
        r = rng.uniform(1.5, 6) * max(w, h)
        phase = 2 * np.pi * np.hypot(u, v + r) / p
    elif kind == "wavy":  # corrugated: lines bent by a slow wave
        phase = 2 * np.pi * (u + rng.uniform(2, 12) * np.sin(2 * np.pi * v / rng.uniform(40, 200))) / p
    elif kind == "chirp":  # the period drifting across the window
        phase = 2 * np.pi * (u / p + rng.uniform(-0.5, 0.5) * u * u / (p * max(w, h)))
    else:
        raise ValueError(kind)
    c = np.cos(phase + rng.uniform(0, 2 * np.pi))
    sharp = rng.uniform(1, 6)
    t = 0.5 + 0.5 * np.tanh(sharp * c) / np.tanh(sharp)
    t = rng.uniform(0.5, 1) * (t - 0.5) + 0.5 + rng.uniform(-0.1, 0.1)
    t = t + rng.uniform(0.0, 0.06) * rng.standard_normal(t.shape)
    return np.clip(t, 0, 1)


# Made by --extra: more gratings, in files of their own (<model>.<split>.extra.npz).
GRATINGS = ["grating", "arcs", "wavy", "chirp"]
EXTRA_COUNTS = {"train": 150, "val": 30}


def write_pgm(path, img01):
    img = np.clip(np.round(40 + 180 * img01), 0, 255).astype(np.uint8)
    h, w = img.shape
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (w, h))
        f.write(img.tobytes())


# ---------------------------------------------------------------- job lists


def finger_touch(rng, sid, seed, cols, rows, partial=False):
    """A touch line of a generated finger."""
    if partial:
        # The fingertip outline (120 x 160 pixels at full pressure) only
        # just reaches the sensor: a corner or an edge of it.
        pressure = rng.uniform(0.2, 0.6)
        sx, sy = 120 * np.sqrt(pressure), 160 * np.sqrt(pressure)
        a = rng.uniform(0, 2 * np.pi)
        reach = rng.uniform(0.75, 1.05)
        dx = np.cos(a) * (sx + cols / 2) * reach
        dy = np.sin(a) * (sy + rows / 2) * reach
    else:
        pressure = rng.uniform(0.45, 1.6)
        dx, dy = rng.uniform(-45, 45), rng.uniform(-70, 70)
    return "touch %d %d gen %d %.2f %.2f %.1f %.3f %s" % (
        sid, HINT_PARTIAL if partial else HINT_FINGER, seed, dx, dy, rng.uniform(-30, 30), pressure,
        CONDITIONS[rng.integers(len(CONDITIONS))])


def print_touch(rng, sid, path, hint=HINT_FINGER):
    return "touch %d %d img %s %d %.2f %.2f %.1f %.3f %s" % (
        sid, hint, path, rng.integers(1, 1 << 30), rng.uniform(-50, 50), rng.uniform(-60, 60), rng.uniform(-25, 25),
        rng.uniform(0.6, 1.5), CONDITIONS[rng.integers(len(CONDITIONS))])


def partial_print_touch(rng, sid, path, cols, rows):
    a = rng.uniform(0, 2 * np.pi)
    reach = rng.uniform(0.8, 1.1)
    return "touch %d %d img %s %d %.2f %.2f %.1f %.3f normal" % (
        sid, HINT_PARTIAL, path, rng.integers(1, 1 << 30), np.cos(a) * (120 + cols / 2) * reach,
        np.sin(a) * (160 + rows / 2) * reach, rng.uniform(-25, 25), 1.0)


def sample_jobs(model, split, rng, workdir, counts):
    """Job chunks of one model and split, and the meta data of every id."""
    cols, rows = MODELS[model]
    chunks, meta = [], {}
    lines = []
    sid = [0]

    def add(line_fn, info):
        sid[0] += 1
        lines.append(line_fn(sid[0]))
        meta[sid[0]] = info

    def flush():
        if lines:
            chunks.append(list(lines))
            lines.clear()

    # Generated fingers: each master gives a few touches (the chip's
    # generator source keeps every master it built, so chunks stay small).
    base = {"train": 1_000_000, "val": 9_000_000, "more": 20_000_000}[split] + rng.integers(0, 1 << 20)
    for m in range(counts["masters"]):
        seed = int(base + m * 7919)
        for _ in range(counts["per_master"]):
            add(lambda i: finger_touch(rng, i, seed, cols, rows), {"src": "gen", "finger": seed})
        for _ in range(counts["partial_per_master"]):
            add(lambda i: finger_touch(rng, i, seed, cols, rows, partial=True), {"src": "partial", "finger": seed})
        if (m + 1) % 60 == 0:
            flush()
    flush()
    # Real prints.
    names = REAL_VAL if split == "val" else REAL_TRAIN
    for name in names:
        for k in range(1, 9):
            path = os.path.join(PRINTS, "%s_%d.pgm" % (name, k))
            if not os.path.exists(path):
                continue
            for _ in range(counts["per_print"]):
                add(lambda i: print_touch(rng, i, path), {"src": "real", "finger": name})
            # The print's edge: far off the sensor centre.
            if counts.get("edge_per_print", 1):
                add(lambda i: partial_print_touch(rng, i, path, cols, rows), {"src": "partial-real", "finger": name})
    flush()
    # Non-fingers (a count per kind, or one for all; a share pressed on the chip).
    chip = counts.get("chip_share", 0.5)
    per_kind = counts["nonfinger"] if isinstance(counts["nonfinger"], dict) else dict.fromkeys(NONFINGER_KINDS, counts["nonfinger"])
    for kind in NONFINGER_KINDS:
        for _ in range(per_kind.get(kind, 0)):
            via = "chip" if rng.uniform() < chip else "direct"
            s = int(rng.integers(1, 1 << 30))
            add(lambda i: "nonfinger %d %d %s %d %s" % (i, HINT_NONFINGER, kind, s, via),
                {"src": "nf-" + kind + "-" + via})
    tdir = os.path.join(workdir, "textures", model, split)
    os.makedirs(tdir, exist_ok=True)
    per_tex = counts["texture"] if isinstance(counts["texture"], dict) else dict.fromkeys(TEXTURES, counts["texture"])
    makers = [(k, texture) for k in TEXTURES] + [(k, grating) for k in GRATINGS if k in per_tex]
    for kind, make in makers:
        for j in range(per_tex.get(kind, 0)):
            direct = j % 2 == 1 if "chip_share" not in counts else rng.uniform() >= chip
            w, h = (cols, rows) if direct else (320, 400)
            path = os.path.join(tdir, "%s_%d.pgm" % (kind, j))
            write_pgm(path, make(kind, rng, w, h))
            if direct:
                add(lambda i: "direct %d %d %s" % (i, HINT_NONFINGER, path), {"src": "tex-" + kind + "-direct"})
            else:
                add(lambda i: print_touch(rng, i, path, HINT_NONFINGER).replace(" dry", " normal").replace(" wet", " normal"),
                    {"src": "tex-" + kind + "-chip"})
    flush()
    return chunks, meta


def grating_jobs(model, split, rng, workdir):
    """One job chunk of gratings, half pressed on the chip, half taken as the
    captured image, and the meta data of every id."""
    cols, rows = MODELS[model]
    lines, meta = [], {}
    gdir = os.path.join(workdir, "gratings", model, split)
    os.makedirs(gdir, exist_ok=True)
    sid = 0
    for kind in GRATINGS:
        for j in range(EXTRA_COUNTS[split]):
            direct = j % 2 == 1
            w, h = (cols, rows) if direct else (320, 400)
            path = os.path.join(gdir, "%s_%d.pgm" % (kind, j))
            write_pgm(path, grating(kind, rng, w, h))
            sid += 1
            if direct:
                lines.append("direct %d %d %s" % (sid, HINT_NONFINGER, path))
                meta[sid] = {"src": "tex-" + kind + "-direct"}
            else:
                lines.append(print_touch(rng, sid, path, HINT_NONFINGER).replace(" dry", " normal").replace(" wet", " normal"))
                meta[sid] = {"src": "tex-" + kind + "-chip"}
    return lines, meta


COUNTS = {
    "train": {"masters": 500, "per_master": 4, "partial_per_master": 1, "per_print": 10, "nonfinger": 200, "texture": 120},
    "val": {"masters": 120, "per_master": 4, "partial_per_master": 1, "per_print": 4, "nonfinger": 60, "texture": 30},
}


EDGES = {"train": 300, "val": 100}

# Made by --more: more training records only (<model>.train.more.npz), of
# their own random stream and generated masters, mostly of the kinds that
# pass the nets: new touches of the training prints, new generated
# fingers, and the non-fingers pressed on the chip.
MORE_COUNTS = {"masters": 200, "per_master": 4, "partial_per_master": 0, "per_print": 4, "edge_per_print": 0,
               "chip_share": 0.8,
               "nonfinger": {"flat": 30, "noise": 30, "stripes": 300, "cloth": 30, "saturated": 60, "half_covered": 80},
               "texture": {"mesh": 20, "checker": 20, "dots": 20, "twill": 20, "paper": 120, "leather": 40,
                           "scratches": 40, "ramp": 20, "blots": 60, "hatch": 20,
                           "grating": 100, "arcs": 100, "wavy": 100, "chirp": 100}}


def edge_only(img, rng):
    """The finger image with all but an elliptic cap at one edge set to the
    image's background (its brightest level)."""
    h, w = img.shape
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    a = rng.uniform(0, 2 * np.pi)
    # The cap: pixels beyond a line through the image, curved a little.
    u = (x - w / 2) * np.cos(a) + (y - h / 2) * np.sin(a)
    v = -(x - w / 2) * np.sin(a) + (y - h / 2) * np.cos(a)
    d = u + v * v / rng.uniform(80, 400)
    keep = d > np.quantile(d, 1 - rng.uniform(0.08, 0.4))
    out = img.copy()
    out[~keep] = np.uint8(max(int(img.max()), 250))
    return out


def write_raw_pgm(path, img):
    h, w = img.shape
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (w, h))
        f.write(img.astype(np.uint8).tobytes())


# ---------------------------------------------------------------- records


def read_samples(path):
    out = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at < len(data):
        assert data[at:at + 4] == b"ZTS1", path
        sid, hint, ret = struct.unpack_from("<iii", data, at + 4)
        q, a, c, ct = data[at + 16:at + 20]
        w, h, mr, mc = struct.unpack_from("<HHHH", data, at + 20)
        (fret,) = struct.unpack_from("<i", data, at + 28)
        at += 32
        img = np.frombuffer(data, np.uint8, w * h, at).reshape(h, w)
        at += w * h
        mp = np.frombuffer(data, "<f4", mr * mc, at).reshape(mr, mc)
        at += 4 * mr * mc
        ft = np.frombuffer(data, "<f4", 17, at)
        at += 68
        out.append((sid, hint, ret, q, a, c, fret, img, mp, ft))
    return out


def run(tool, mode, model, jobs, out, extra=()):
    part = out + ".part"
    r = subprocess.run([tool, mode, model, jobs, part, *extra], stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        raise RuntimeError("%s %s %s: %s" % (mode, model, jobs, r.stderr[-2000:]))
    os.replace(part, out)
    return r.stderr


def write_job(workdir, name, lines):
    """A dumper job file jobs/NAME.txt and the path of its records."""
    jp = os.path.join(workdir, "jobs", name + ".txt")
    os.makedirs(os.path.dirname(jp), exist_ok=True)
    with open(jp, "w") as f:
        f.write("\n".join(lines) + "\n")
    return jp, jp.replace("/jobs/", "/raw/").replace(".txt", ".bin")


def run_samples(tool, jobs, resume=False, progress=True):
    """The dumper's sample jobs (model, job file, records), JOBS[0] at once;
    with resume, the records a stopped run left whole are kept (the dumper
    writes a .part first)."""
    if jobs:
        os.makedirs(os.path.dirname(jobs[0][2]), exist_ok=True)
    if resume:
        jobs = [(m, j, o) for m, j, o in jobs if not os.path.exists(o)]
    with cf.ThreadPoolExecutor(JOBS[0]) as ex:
        futs = {ex.submit(run, tool, "samples", m, j, o): j for m, j, o in jobs}
        for n, fut in enumerate(cf.as_completed(futs)):
            fut.result()
            if progress:
                print("  %d/%d %s" % (n + 1, len(jobs), os.path.basename(futs[fut])), flush=True)


def make_more(tool, workdir, models, seed):
    """The --more training records of every model (a random stream of their
    own: the main data and the extra gratings stay as they were)."""
    work = []
    for model in models:
        rng = np.random.default_rng([seed, list(MODELS).index(model), 6])
        chunks, meta = sample_jobs(model, "more", rng, workdir, MORE_COUNTS)
        outs = [write_job(workdir, "%s.more.%03d" % (model, i), chunk) for i, chunk in enumerate(chunks)]
        work.append((model, outs, meta))
    run_samples(tool, [(m, j, o) for m, outs, _ in work for j, o in outs], RESUME[0])
    for model, outs, meta in work:
        recs = [r for _, o in outs for r in read_samples(o)]
        save_records(os.path.join(workdir, "%s.train.more.npz" % model), recs, meta)
        print("%s more: %d records" % (model, len(recs)))


def make_samples(tool, workdir, models, seed):
    jobs = []
    metas = {}
    for model in models:
        for split in ("train", "val"):
            rng = np.random.default_rng([seed, list(MODELS).index(model), 0 if split == "train" else 1])
            chunks, meta = sample_jobs(model, split, rng, workdir, COUNTS[split])
            metas[(model, split)] = (meta, len(chunks))
            for i, chunk in enumerate(chunks):
                jobs.append((model, *write_job(workdir, "%s.%s.%03d" % (model, split, i), chunk)))
    run_samples(tool, jobs, RESUME[0])
    # Edge-only touches: the chips' finger detection hardly ever lets one
    # through, so they are made from the captured fingers: all but an
    # elliptic cap at the image's edge (8 to 40 % of it) set to the
    # background, and taken as the captured image.
    edge_jobs = []
    for (model, split), (meta, nchunks) in metas.items():
        rng = np.random.default_rng([seed, list(MODELS).index(model), 2 if split == "train" else 3])
        recs = [r for i in range(nchunks)
                for r in read_samples(os.path.join(workdir, "raw", "%s.%s.%03d.bin" % (model, split, i)))]
        fingers = [r for r in recs if r[2] == 0 and meta[r[0]]["src"] == "gen"]
        edir = os.path.join(workdir, "edges", model, split)
        os.makedirs(edir, exist_ok=True)
        lines = []
        for j in range(EDGES[split]):
            r = fingers[rng.integers(len(fingers))]
            path = os.path.join(edir, "edge_%d.pgm" % j)
            write_raw_pgm(path, edge_only(r[7], rng))
            sid = 900000 + j
            lines.append("direct %d %d %s" % (sid, HINT_PARTIAL, path))
            meta[sid] = {"src": "edge", "finger": meta[r[0]]["finger"]}
        metas[(model, split)] = (meta, nchunks + 1)
        edge_jobs.append((model, *write_job(workdir, "%s.%s.%03d" % (model, split, nchunks), lines)))
    run_samples(tool, edge_jobs, progress=False)
    for (model, split), (meta, nchunks) in metas.items():
        recs = []
        for i in range(nchunks):
            recs += read_samples(os.path.join(workdir, "raw", "%s.%s.%03d.bin" % (model, split, i)))
        save_records(os.path.join(workdir, "%s.%s.npz" % (model, split)), recs, meta)
        print("%s %s: %d records" % (model, split, len(recs)))


def save_records(path, recs, meta):
    recs = sorted(recs, key=lambda r: r[0])
    src = np.array([meta[r[0]]["src"] for r in recs])
    finger = np.array([str(meta[r[0]].get("finger", "")) for r in recs])
    np.savez_compressed(
        path, id=np.array([r[0] for r in recs]), hint=np.array([r[1] for r in recs]),
        ret=np.array([r[2] for r in recs]), quality=np.array([r[3] for r in recs]),
        area=np.array([r[4] for r in recs]), cond=np.array([r[5] for r in recs]),
        fret=np.array([r[6] for r in recs]), image=np.stack([r[7] for r in recs]),
        map=np.stack([r[8] for r in recs]), feat=np.stack([r[9] for r in recs]), src=src, finger=finger)


def make_gratings(tool, workdir, models, seed):
    """The extra gratings of every model and split (their own random
    streams: the main data stays as it was)."""
    work = []
    for model in models:
        for split in ("train", "val"):
            rng = np.random.default_rng([seed, list(MODELS).index(model), 4 if split == "train" else 5])
            lines, meta = grating_jobs(model, split, rng, workdir)
            work.append((model, split, *write_job(workdir, "%s.%s.extra" % (model, split), lines), meta))
    run_samples(tool, [(m, j, o) for m, _, j, o, _ in work], progress=False)
    for model, split, _, out, meta in work:
        recs = read_samples(out)
        save_records(os.path.join(workdir, "%s.%s.extra.npz" % (model, split)), recs, meta)
        print("%s %s: %d extra records" % (model, split, len(recs)))


# ---------------------------------------------------------------- rule data

# The rule tables: (sensor type, algorithm mode) -> the model whose
# configuration selects it.
RULE_MODELS = {"type8-mode1": "mx4132", "type8-mode2": "sx4133", "type9": "sx4164", "type10": "sx4164-36x176",
               "type11": "sx4156"}
RULE_COUNTS = {"train": {"masters": 90, "prints": REAL_TRAIN}, "val": {"masters": 30, "prints": REAL_VAL},
               # Impostor matches that reach the rule stage are rare: a larger
               # set of generated fingers, split by finger (HUNT_TRAIN_FINGERS).
               "hunt": {"masters": 200, "prints": []}}
HUNT_TRAIN_FINGERS = 140


def rule_jobs(model, split, rng):
    """Fingers enrolled from ten touches and probed with four more: generated
    fingers (the same master, other offsets) and the real prints (enrolled
    from impressions 1..4, probed with 5..8)."""
    lines, fid = [], 0
    base = {"train": 3_000_000, "val": 7_000_000, "hunt": 11_000_000}[split] + int(rng.integers(0, 1 << 20))
    for m in range(RULE_COUNTS[split]["masters"]):
        fid += 1
        seed = base + m * 104729
        cond = CONDITIONS[rng.integers(len(CONDITIONS))]
        for k in list(range(10)) + list(range(100, 104)):
            spread = 15 if k < 100 else 10
            lines.append("touch %d:%d 0 gen %d %.2f %.2f %.1f %.3f %s" % (
                fid, k, seed, rng.uniform(-spread, spread), rng.uniform(-spread, spread), rng.uniform(-15, 15),
                rng.uniform(0.8, 1.3), cond))
    for name in RULE_COUNTS[split]["prints"]:
        fid += 1
        for k in range(1, 9):
            path = os.path.join(PRINTS, "%s_%d.pgm" % (name, k))
            if not os.path.exists(path):
                continue
            reps = 3 if k <= 4 else 2
            for r in range(reps):
                idx = (k - 1) * 3 + r if k <= 4 else 100 + (k - 5) * 2 + r
                lines.append("touch %d:%d 0 img %s %d %.2f %.2f %.1f %.3f normal" % (
                    1000 + fid, idx, path, rng.integers(1, 1 << 30), rng.uniform(-20, 20), rng.uniform(-20, 20),
                    rng.uniform(-10, 10), rng.uniform(0.8, 1.3)))
    return lines


def read_fixed(path, magic, n):
    with open(path, "rb") as f:
        data = f.read()
    size = 4 + 4 * n
    assert len(data) % size == 0
    recs = np.frombuffer(data, np.uint8).reshape(-1, size)
    assert all(bytes(r[:4]) == magic for r in recs[:1])
    return recs[:, 4:].copy().view("<i4").reshape(-1, n)


def make_rules(tool, workdir, seed, evaluate, tables, splits):
    """The match records of every table's training and validation fingers;
    with evaluate, the identifications of the validation fingers with the
    rules on and off instead (run after the trained tables are built in)."""
    work = []
    for table, model in RULE_MODELS.items():
        for split in splits:
            if table not in tables:
                continue
            rng = np.random.default_rng([seed, 100 + list(RULE_MODELS).index(table), ["train", "val", "hunt"].index(split)])
            jp = os.path.join(workdir, "jobs", "rules.%s.%s.txt" % (table, split))
            os.makedirs(os.path.dirname(jp), exist_ok=True)
            with open(jp, "w") as f:
                f.write("\n".join(rule_jobs(model, split, rng)) + "\n")
            base = os.path.join(workdir, "raw", "rules.%s.%s" % (table, split))
            # The configurations of sensor type 8 leave the rules off: they
            # are switched on for these tables' data.
            on = ("--rules", "on")
            if evaluate:
                work.append(("identify", model, jp, base + ".identify-on.bin", on))
                work.append(("identify", model, jp, base + ".identify-off.bin", ("--rules", "off")))
            else:
                work.append(("matches", model, jp, base + ".matches.bin", on))
    os.makedirs(os.path.join(workdir, "raw"), exist_ok=True)
    with cf.ThreadPoolExecutor(JOBS[0]) as ex:
        futs = {ex.submit(run, tool, mode, m, j, o, extra): o for mode, m, j, o, extra in work}
        for fut in cf.as_completed(futs):
            print("  %s: %s" % (os.path.basename(futs[fut]), fut.result().strip().splitlines()[-1]), flush=True)
    for table in tables:
        for split in splits:
            base = os.path.join(workdir, "raw", "rules.%s.%s" % (table, split))
            if evaluate:
                arrays = {"on": read_fixed(base + ".identify-on.bin", b"ZTI1", 7),
                          "off": read_fixed(base + ".identify-off.bin", b"ZTI1", 7)}
                name = "rules.%s.%s.identify.npz" % (table, split)
            else:
                arrays = {"matches": read_fixed(base + ".matches.bin", b"ZTM1", 18)}
                name = "rules.%s.%s.npz" % (table, split)
            np.savez_compressed(os.path.join(workdir, name), **arrays)
            print("rules %s %s: %s" % (table, split, {k: len(v) for k, v in arrays.items()}))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "host-release"))
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "train-data"))
    ap.add_argument("--seed", type=int, default=31)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--models", default=",".join(MODELS))
    ap.add_argument("--resume", action="store_true", help="keep the sample records a stopped run finished")
    ap.add_argument("--rules", action="store_true")
    ap.add_argument("--extra", action="store_true", help="only the extra gratings (<model>.<split>.extra.npz)")
    ap.add_argument("--more", action="store_true", help="only the more training records (<model>.train.more.npz)")
    ap.add_argument("--rules-eval", action="store_true")
    ap.add_argument("--tables", default=",".join(RULE_MODELS))
    ap.add_argument("--splits", default=None, help="of the rule data: train,val,hunt (default train,val; val with --rules-eval)")
    a = ap.parse_args()
    JOBS[0] = max(1, min(a.jobs, 4))
    RESUME[0] = a.resume
    built = os.path.join(a.build, "tools", "train", "zarvofp-train-dump")
    if not os.path.exists(built):
        sys.exit("build %s first" % built)
    os.makedirs(os.path.join(a.out, "bin"), exist_ok=True)
    # A private copy: the build may go on while the data is made.
    tool = os.path.join(a.out, "bin", "zarvofp-train-dump.%d" % os.getpid())
    shutil.copy2(built, tool)
    atexit.register(os.remove, tool)
    recipe = ("recipe.rules.json" if a.rules or a.rules_eval else "recipe.extra.json" if a.extra else
              "recipe.more.json" if a.more else "recipe.json")
    with open(os.path.join(a.out, recipe), "w") as f:
        json.dump({"seed": a.seed, "counts": EXTRA_COUNTS if a.extra else MORE_COUNTS if a.more else COUNTS,
                   "real_train": REAL_TRAIN, "real_val": REAL_VAL}, f, indent=1)
    if a.more:
        make_more(tool, a.out, a.models.split(","), a.seed)
    elif a.extra:
        make_gratings(tool, a.out, a.models.split(","), a.seed)
    elif a.rules or a.rules_eval:
        splits = a.splits.split(",") if a.splits else (["val"] if a.rules_eval else ["train", "val"])
        make_rules(tool, a.out, a.seed, a.rules_eval, a.tables.split(","), splits)
    else:
        make_samples(tool, a.out, a.models.split(","), a.seed)


if __name__ == "__main__":
    main()
