#!/usr/bin/python3
"""Reference fixtures of the classifier networks' tests.

Defines the four networks in PyTorch from their layer lists (batch norm in
eval form y = beta + scale (x - mean), leaky ReLU of slope 0.01,
squeeze-excitation without sigmoid, floor max pooling), fills each with a
seeded random table in the library's table layout, and writes, per net, the
table's recipe (seed and value range per segment) and reference outputs for
a few seeded inputs, computed in double precision. The C++ test regenerates
the tables and inputs from the same splitmix64 sequence, so the fixtures
stay a few kilobytes and CI needs no torch.

Also writes the small weight files of the weight-file tool's test.

Run from anywhere with Debian's python3-torch: /usr/bin/python3 tests/nn/make_fixtures.py
"""
import hashlib
import math
import os
import struct

import numpy as np
import torch
from torch import nn

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fixtures")
MASK64 = (1 << 64) - 1


class Rng:
    """splitmix64, the test kit's generator (tests/support/prim/images.h)."""

    def __init__(self, seed):
        self.s = seed & MASK64

    def next(self):
        self.s = (self.s + 0x9E3779B97F4A7C15) & MASK64
        z = self.s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    def unit(self):
        return (self.next() >> 11) * 2.0**-53

    def floats(self, n, lo, hi):
        # lo + (hi - lo) u in double, rounded to float32: the same in C++.
        return np.array([lo + (hi - lo) * self.unit() for _ in range(n)], dtype=np.float64).astype(np.float32)


# ---------------------------------------------------------------- layers


class BatchNorm(nn.Module):
    """Eval-form batch norm over channels (maps) or values (vectors)."""

    def __init__(self, c):
        super().__init__()
        self.c = c
        self.mean = nn.Parameter(torch.zeros(c))
        self.beta = nn.Parameter(torch.zeros(c))
        self.scale = nn.Parameter(torch.ones(c))

    def forward(self, x):
        shape = (1, self.c, 1, 1) if x.dim() == 4 else (1, self.c)
        return self.beta.view(shape) + self.scale.view(shape) * (x - self.mean.view(shape))


def lrelu():
    return nn.LeakyReLU(0.01)


class Ghost(nn.Module):
    def __init__(self, in_c, h, act):
        super().__init__()
        self.pw = nn.Conv2d(in_c, h, 1, bias=False)
        self.pw_bn = BatchNorm(h)
        self.dw = nn.Conv2d(h, h, 3, padding=1, groups=h, bias=False)
        self.dw_bn = BatchNorm(h)
        self.act = act

    def forward(self, x):
        a = self.pw_bn(self.pw(x))
        if self.act:
            a = nn.functional.leaky_relu(a, 0.01)
        b = self.dw_bn(self.dw(a))
        if self.act:
            b = nn.functional.leaky_relu(b, 0.01)
        return torch.cat([a, b], 1)


class SqueezeExcite(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.fc1 = nn.Linear(c, c // 2, bias=False)
        self.fc2 = nn.Linear(c // 2, c, bias=False)

    def forward(self, x):
        s = x.mean((2, 3))
        s = nn.functional.leaky_relu(self.fc1(s), 0.01)
        s = nn.functional.leaky_relu(self.fc2(s), 0.01)
        return x * s[:, :, None, None]  # no sigmoid


class Block(nn.Module):
    def __init__(self, h, down):
        super().__init__()
        self.expand = Ghost(8, h, True)
        self.down = nn.Conv2d(2 * h, 2 * h, 3, stride=2, padding=1, groups=2 * h, bias=False) if down else None
        self.down_bn = BatchNorm(2 * h) if down else None
        self.se = SqueezeExcite(2 * h)
        self.project = Ghost(2 * h, 4, False)

    def forward(self, x):
        x = self.expand(x)
        if self.down is not None:
            x = self.down_bn(self.down(x))
        return self.project(self.se(x))


def trunk(h):
    return nn.Sequential(Block(h, False), Block(h, True), Block(h, True))


class Mlp(nn.Module):
    def __init__(self, n0, n1, n2):
        super().__init__()
        self.fc1, self.bn1 = nn.Linear(n0, n1), BatchNorm(n1)
        self.fc2, self.bn2 = nn.Linear(n1, n2), BatchNorm(n2)
        self.fc3 = nn.Linear(n2, 2)

    def forward(self, x):
        x = nn.functional.leaky_relu(self.bn1(self.fc1(x)), 0.01)
        x = nn.functional.leaky_relu(self.bn2(self.fc2(x)), 0.01)
        return self.fc3(x)


class SingleNet(nn.Module):
    """Nets A, B and C: stem, three blocks, leaky ReLU, 2 x 2 max pool, FC head."""

    def __init__(self, stem):
        super().__init__()
        self.stem = stem
        self.stem_bn = BatchNorm(8)
        self.blocks = trunk(2)
        self.mlp = Mlp(200, 50, 20)

    def forward(self, x):
        x = nn.functional.leaky_relu(self.stem_bn(self.stem(x)), 0.01)
        x = nn.functional.leaky_relu(self.blocks(x), 0.01)
        x = nn.functional.max_pool2d(x, 2, 2)  # floor
        return self.mlp(x.flatten(1))


class PairNet(nn.Module):
    """Net D: both maps through one stem and trunk, features multiplied, FC head."""

    def __init__(self):
        super().__init__()
        self.stem = nn.Sequential(nn.Conv2d(1, 4, 3, stride=(2, 1), padding=1, bias=False),
                                  nn.Conv2d(4, 8, 3, stride=(2, 1), padding=1, bias=False))
        self.stem_bn = BatchNorm(8)
        self.blocks = trunk(4)
        self.mlp = Mlp(800, 200, 100)

    def branch(self, x):
        x = nn.functional.leaky_relu(self.stem_bn(self.stem(x)), 0.01)
        return self.blocks(x).flatten(1)

    def forward(self, x1, x2):
        return self.mlp(self.branch(x1) * self.branch(x2))


def net_a():
    return SingleNet(nn.Conv2d(1, 8, 3, padding=1, bias=False))


def net_b():
    return SingleNet(nn.Sequential(nn.Conv2d(1, 4, (5, 3), stride=(3, 1), padding=1, bias=False),
                                   nn.Conv2d(4, 8, 1, bias=False)))


def net_c():
    return SingleNet(nn.Sequential(nn.Conv2d(1, 4, (5, 3), stride=(2, 1), padding=(2, 1), bias=False),
                                   nn.Conv2d(4, 8, (3, 1), stride=(2, 1), padding=(1, 0), bias=False)))


# ---------------------------------------------------------------- table layout


def layout(model, scale_first):
    """(tensor, kind, fan-in) in table order: the forward order of the layers."""
    out = []

    def walk(m):
        if isinstance(m, nn.Conv2d):
            out.append((m.weight, "w", m.weight[0].numel()))
        elif isinstance(m, nn.Linear):
            out.append((m.weight, "w", m.in_features))
            if m.bias is not None:
                out.append((m.bias, "bias", 0))
        elif isinstance(m, BatchNorm):
            order = ("scale", "mean", "beta") if scale_first else ("mean", "beta", "scale")
            for name in order:
                out.append((getattr(m, name), name, 0))
        else:
            for child in m.children():
                walk(child)

    walk(model)
    return out


def weight_range(model, tensor, fan_in):
    """Uniform range of a weight tensor: fan-in scaled; the squeeze-excitation
    layers take positive weights so that, without a sigmoid, each channel's
    scale stays near 1 instead of fading the signal away block by block."""
    for m in model.modules():
        if isinstance(m, SqueezeExcite) and tensor is m.fc1.weight:
            return 1.0 / fan_in, 3.0 / fan_in  # channel means near 0.5 in, about 1 out
        if isinstance(m, SqueezeExcite) and tensor is m.fc2.weight:
            return 0.5 / fan_in, 1.5 / fan_in
    bound = math.sqrt(3.0 / fan_in)
    return -bound, bound


def fill(model, scale_first, seed, calibration):
    """The random tensors in layout order from the seed's sequence, then
    every batch norm set from the statistics of its input on the calibration
    maps (mean 0.5 and deviation 0.5 per channel, jittered), so the scores
    follow the input. Returns the table and its segments: ("seg", offset, n,
    lo, hi) for drawn values, ("vals", offset, values) for set ones."""
    rng = Rng(seed)
    jitter = np.random.default_rng(seed)
    parts = layout(model, scale_first)
    bn_params = {id(getattr(m, n)) for m in model.modules() if isinstance(m, BatchNorm) for n in ("mean", "beta", "scale")}
    with torch.no_grad():
        for tensor, kind, fan_in in parts:
            if id(tensor) in bn_params:
                continue
            lo, hi = weight_range(model, tensor, fan_in) if kind == "w" else (-0.1, 0.1)
            tensor.copy_(torch.from_numpy(rng.floats(tensor.numel(), lo, hi).reshape(tuple(tensor.shape))))

        def calibrate(bn, args):
            if getattr(bn, "calibrated", False):
                return
            x = args[0].double()
            dims = (0, 2, 3) if x.dim() == 4 else (0,)
            mu, sd = x.mean(dims), x.std(dims)
            sd = torch.where(sd > 1e-12, sd, torch.ones_like(sd))
            c = bn.c
            bn.mean.copy_(mu.float())
            bn.scale.copy_((0.5 / sd * torch.from_numpy(jitter.uniform(0.8, 1.25, c))).float())
            bn.beta.copy_(torch.from_numpy(jitter.uniform(0.3, 0.7, c)).float())
            bn.calibrated = True

        hooks = [m.register_forward_pre_hook(calibrate) for m in model.modules() if isinstance(m, BatchNorm)]
        model(*calibration)
        for h in hooks:
            h.remove()

    table, segments, offset, draws = [], [], 0, {}
    for tensor, kind, fan_in in parts:
        values = tensor.detach().numpy().astype(np.float32).ravel()
        if id(tensor) in bn_params:
            segments.append(("vals", offset, values))
        else:
            lo, hi = weight_range(model, tensor, fan_in) if kind == "w" else (-0.1, 0.1)
            segments.append(("seg", offset, values.size, lo, hi))
        table.append(values)
        offset += values.size
    return np.concatenate(table), segments


def stage_offsets(model, scale_first):
    """First table index of every tensor of the model."""
    offsets, offset = {}, 0
    for tensor, kind, _ in layout(model, scale_first):
        offsets.setdefault(id(tensor), offset)
        offset += tensor.numel()
    return offsets


def first_index(model, scale_first, tensor):
    return stage_offsets(model, scale_first)[id(tensor)]


# ---------------------------------------------------------------- fixtures


def input_map(spec, rows, cols):
    """(seed, lo, hi): rows x cols uniform values in [lo, hi)."""
    seed, lo, hi = spec
    return Rng(seed).floats(rows * cols, lo, hi).reshape(1, 1, rows, cols)


# Calibration maps: besides the cases, a spread of levels and contrasts.
CALIBRATION = [(900 + i, lo, hi) for i, (lo, hi) in enumerate(
    [(0.0, 1.0), (0.0, 0.5), (0.5, 1.0), (0.25, 0.75), (0.1, 0.3), (0.7, 0.9), (0.0, 0.2), (0.4, 1.0)])]


def write_net(name, model, scale_first, floats, seed, rows, cols, cases, pair=False):
    def batch(specs):
        return torch.from_numpy(np.concatenate([input_map(s, rows, cols) for s in specs]).astype(np.float64))

    specs = CALIBRATION + [m for case in cases for m in case]
    calibration = [batch(specs), batch(specs[1:] + specs[:1])] if pair else [batch(specs)]
    table, segments = fill(model.double(), scale_first, seed, calibration)
    assert len(table) == floats, (name, len(table))
    model = model.double().eval()
    lines = [
        "# Generated by tests/nn/make_fixtures.py: do not edit.",
        "# The table, segment by segment: 'seg offset n lo hi' draws n values from",
        "# the splitmix64 sequence of the seed, (float)(lo + (hi - lo) * unit) with",
        "# unit = (next() >> 11) * 2^-53; 'vals offset n v...' gives n values.",
        "# Each case: per map (%d x %d) the seed and range of its uniform values," % (rows, cols),
        "# then the two scores of a double-precision PyTorch forward pass.",
        "net %s" % name,
        "floats %d" % floats,
        "seed %d" % seed,
        "segments %d" % len(segments),
    ]
    for seg in segments:
        if seg[0] == "seg":
            lines.append("seg %d %d %r %r" % seg[1:])
        else:
            lines.append("vals %d %d %s" % (seg[1], seg[2].size, " ".join(repr(float(v)) for v in seg[2])))
    lines.append("cases %d" % len(cases))
    with torch.no_grad():
        for case in cases:
            y = model(*[batch([m]) for m in case])[0]
            maps = " ".join("%d %r %r" % m for m in case)
            lines.append("case %s %r %r" % (maps, float(y[0]), float(y[1])))
    with open(os.path.join(OUT, "net_%s.txt" % name.lower()), "w") as f:
        f.write("\n".join(lines) + "\n")
    print(name, "scores", [ln.split()[-2:] for ln in lines if ln.startswith("case")])


def check_stages():
    """The layout's stage offsets agree with the documented table maps."""
    for make, scale_first, shift in ((net_a, False, 0), (net_b, True, 20), (net_c, False, 84)):
        m = make()
        at = lambda t: first_index(m, scale_first, t)
        assert [at(m.blocks[i].expand.pw.weight) for i in range(3)] == [96 + shift, 234 + shift, 420 + shift]
        assert at(m.mlp.fc1.weight) == 606 + shift and at(m.mlp.fc1.bias) == 10606 + shift
        assert at(m.mlp.bn1.scale if scale_first else m.mlp.bn1.mean) == 10656 + shift
        assert at(m.mlp.fc3.bias) == 11926 + shift
    d = PairNet()
    at = lambda t: first_index(d, False, t)
    assert at(d.stem_bn.mean) == 324
    assert [at(d.blocks[i].expand.pw.weight) for i in range(3)] == [348, 596, 940]
    assert at(d.mlp.fc1.weight) == 1284 and at(d.mlp.fc1.bias) == 161284 and at(d.mlp.bn1.mean) == 161484
    assert at(d.mlp.fc2.weight) == 162084 and at(d.mlp.fc3.weight) == 182484 and at(d.mlp.fc3.bias) == 182684


# ---------------------------------------------------------------- weight files


def weight_file(net, set_id, values, count=None, digest=None, magic=b"ZNWT", version=1):
    payload = struct.pack("<%df" % len(values), *values)
    head = magic + struct.pack("<IIII", version, net, set_id, len(values) if count is None else count)
    return head + (digest or hashlib.sha256(payload).digest()) + payload


def write_weight_files():
    d = os.path.join(OUT, "weights")
    os.makedirs(d, exist_ok=True)
    four = [1.5, -2.25, 0.0, 1e-40]  # the last one subnormal
    files = {
        "raw4.f32": struct.pack("<4f", *four),
        "good4.znw": weight_file(1, 0, four),
        "count3.znw": weight_file(1, 0, four[:3]),
        "short.znw": weight_file(1, 0, four[:3], count=4),
        "long.znw": weight_file(1, 0, four + [7.0], count=4),
        "badsha.znw": weight_file(1, 0, four, digest=bytes(32)),
        "badmagic.znw": weight_file(1, 0, four, magic=b"ZNWX"),
        "version2.znw": weight_file(1, 0, four, version=2),
        "net2.znw": weight_file(2, 0, four),
        "set1.znw": weight_file(1, 1, four),
        "nan.znw": weight_file(1, 0, [1.0, float("nan"), 0.0, 0.0]),
    }
    for name, data in files.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    check_stages()
    write_net("A", net_a(), False, 11928, 0xA001, 40, 40, [[(11, 0.0, 1.0)], [(12, 0.2, 0.6)], [(13, 0.5, 1.0)]])
    write_net("B", net_b(), True, 11948, 0xB001, 120, 40, [[(21, 0.0, 1.0)], [(22, 0.3, 0.9)]])
    write_net("C", net_c(), False, 12012, 0xC001, 160, 40, [[(31, 0.0, 1.0)], [(32, 0.1, 0.5)]])
    # The second case feeds one map to both branches.
    write_net("D", PairNet(), False, 182686, 0xD001, 160, 40,
              [[(41, 0.0, 1.0), (42, 0.2, 0.8)], [(43, 0.1, 0.9), (43, 0.1, 0.9)]], pair=True)
    write_weight_files()


if __name__ == "__main__":
    main()
