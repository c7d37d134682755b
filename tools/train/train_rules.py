#!/usr/bin/python3
"""Learns the rows of the matcher's five rule tables from the match data of
make_data.py --rules and writes them as src/SxAlg/rule_tables.cpp.

A row (ransacScore, mismatchArea, recurPointPercent, overlapPercent,
binRatioPercent, recallMatchNum) flags a match whose mismatchArea is at
least its value and whose five other values are at most theirs. The rows are
learnt from the diagnosis values of the matches that reach the rule stage
(a score at the verify threshold, at most 14 RANSAC pairs, the table's
overlap and quality gate): every impostor match there is a candidate row;
each candidate is widened one value at a time (in a few orders, the widest
kept) as far as it goes without flagging any genuine match of the training
data that binds the rows (see learn), with a safety margin around each;
then rows are picked greedily, each flagging the most impostors not flagged
yet, until no row flags MIN_GAIN more. A row reaches no further than the
impostor matches seen in any value. The
rows quoted for the tables of sensor types 8 (algorithm mode 1) and 11 are
kept as they stand. Rows are sorted by their first column.

  /usr/bin/python3 tools/train/train_rules.py [--data DIR] [--seed N] [--tables T,...]

--tables trains only the tables named; the others keep their rows, their
comment and their fixture matches as the source and the fixture hold them.
"""
import argparse
import json
import os
import re

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

TABLES = ["type8-mode1", "type8-mode2", "type9", "type10", "type11"]
SYMBOLS = {"type8-mode1": "kRulesMx4132Mode1", "type8-mode2": "kRulesMx4132Mode2", "type9": "kRulesMx4164",
           "type10": "kRulesMx4180", "type11": "kRulesMx4156"}
QUOTED = {"type8-mode1": [(6, 9, 26, 37, 87, 12), (6, 9, 28, 19, 86, 10), (20, 0, 0, 72, 83, 20)],
          "type11": [(5, 0, 31, 62, 89, 19)]}
# The verify threshold of each table's configuration (far level 15 for the
# type-8 chips, 14 for the others).
THRESHOLD = {"type8-mode1": 8, "type8-mode2": 8, "type9": 7, "type10": 7, "type11": 7}
# Columns of a match record (make_data.py): the six rule values start at 8.
COL_PROBE, COL_IMPRESSION, COL_ENROLLED, COL_YOFF, COL_REACHED, COL_VALUES = 0, 1, 2, 5, 7, 8
# The signs that turn a row into an upper bound on every value.
SIGN = np.array([1, -1, 1, 1, 1, 1])
# A row is kept when it flags at least this many impostor matches not
# flagged yet (one is too few: such rows cost genuine acceptance on
# held-out prints).
MIN_GAIN = 2
# Distance kept from every genuine match, per value (in the bound form).
MARGIN = np.array([1, 30, 3, 3, 2, 1])
# The rule stage only runs at most 14 RANSAC pairs.
LIMITS = np.array([[0, 14], [-65535, 0], [0, 100], [0, 100], [0, 100], [0, 255]])


def stage_vectors(m):
    """The rule values (bound form) of the impostor and the genuine matches
    at the rule stage, and for the genuine ones the probe each belongs to."""
    reached = m[:, COL_REACHED] == 1
    genuine = m[:, COL_PROBE] == m[:, COL_ENROLLED]
    v = m[:, COL_VALUES:COL_VALUES + 6] * SIGN
    probe = m[:, COL_PROBE] * 1000 + m[:, COL_IMPRESSION]
    return v[reached & ~genuine], v[reached & genuine], probe[reached & genuine]


def flags(rows, v):
    """rows (bound form) x vectors -> any row flags the vector."""
    if len(rows) == 0 or len(v) == 0:
        return np.zeros(len(v), bool)
    return (v[None, :, :] <= rows[:, None, :]).all(2).any(0)


def pick(impostor, hard):
    """Rows covering impostors without any hard genuine match: each impostor
    match widened into a row (in every order of the values the widening can
    take, the best kept), then a greedy cover."""
    g = hard - MARGIN
    # Rows reach no further than the impostor matches seen: beyond them
    # nothing says a match is an impostor.
    hull = np.minimum(impostor.max(0), LIMITS[:, 1]) if len(impostor) else LIMITS[:, 1]
    cands = []
    for v in np.unique(impostor, axis=0):
        if len(g) and (g <= v).all(1).any():
            continue  # a hard genuine match lies under this impostor
        best = None
        for order in ORDERS:
            r = widen_in(v, hard, order, hull)
            n = (impostor <= r).all(1).sum()
            if best is None or n > best[0]:
                best = (n, r)
        cands.append(best[1])
    if not cands:
        return np.zeros((0, 6), int)
    cands = np.unique(np.array(cands), axis=0)
    cover = (impostor[None, :, :] <= cands[:, None, :]).all(2)
    covered = np.zeros(len(impostor), bool)
    chosen = []
    while True:
        gain = (cover & ~covered).sum(1)
        best = int(np.argmax(gain))
        if gain[best] < MIN_GAIN:
            break
        chosen.append(cands[best])
        covered |= cover[best]
    return np.array(chosen).reshape(-1, 6)


def widen_in(v, hard, order, hull):
    row = v.copy()
    g = hard - MARGIN
    for c in order:
        others = [k for k in range(6) if k != c]
        under = (g[:, others] <= row[others]).all(1)
        blocking = g[under, c]
        top = hull[c]
        if len(blocking):
            top = min(top, blocking.min() - 1)
        row[c] = max(row[c], top)
    return row


# A few orders in which the values are widened (the first is the table's).
ORDERS = [list(range(6)), [1, 4, 2, 3, 0, 5], [3, 2, 1, 4, 5, 0], [5, 0, 4, 3, 2, 1], [2, 3, 4, 5, 1, 0]]


def learn(m, keep_rows, thr):
    """Rows for one table's training matches, after the rows to keep, that
    flag no genuine match at the rule stage (nor one within the margin of a
    row) of a probe that depends on it: a genuine probe with a match at the
    threshold that never reaches the rule stage (too many RANSAC pairs for
    it, or below its gates) is accepted whatever the rows flag, so its
    matches at the stage do not bind them."""
    impostor, genuine, probe = stage_vectors(m)
    own = m[:, COL_PROBE] == m[:, COL_ENROLLED]
    ids = m[:, COL_PROBE] * 1000 + m[:, COL_IMPRESSION]
    safe = np.unique(ids[own & (m[:, COL_YOFF] >= thr) & (m[:, COL_REACHED] == 0)])
    hard = genuine[~np.isin(probe, safe)]
    learnt = pick(impostor, hard)
    rows = np.concatenate([keep_rows, learnt]) if len(keep_rows) else learnt
    return rows, impostor, hard


def to_rows(bound_rows):
    return [tuple(int(x) for x in r * SIGN) for r in bound_rows]


SOURCE = os.path.join(ROOT, "src", "SxAlg", "rule_tables.cpp")
FIXTURE = os.path.join(ROOT, "tests", "alg", "fixtures", "rule_tables.txt")


def kept_tables(names):
    """The rows and the comment of each named table as the source holds
    them."""
    text = open(SOURCE).read()
    kept = {}
    for t in names:
        m = re.search(r"^// %s: (.*)\n(?:constexpr int32_t %s\[\]\[SX_RULE_COLS\] = \{\n((?:    \{.*\},\n)*)\};\n)?"
                      % (re.escape(t), SYMBOLS[t]), text, re.M)
        if not m:
            raise SystemExit("%s: no table %s to keep" % (SOURCE, t))
        rows = [tuple(int(x) for x in r.split(",")) for r in re.findall(r"\{([-\d, ]+)\}", m.group(2) or "")]
        kept[t] = (rows, m.group(1))
    return kept


def write_source(tables, seed, info):
    path = SOURCE
    out = ["// The matcher's rule tables. Generated by tools/train/train_rules.py: do not",
           "// edit. Trained here (seed %d) on the diagnosis values of generated fingers" % seed,
           "// and of the training fingers of the shared real prints, pressed on the",
           "// simulated chip of each table's model and matched by this library; see",
           "// tools/train/README.md. The rows quoted for the tables of sensor types 8",
           "// (algorithm mode 1) and 11 are kept as they stand.",
           "#include \"SxAlg/rule_tables.h\"", "", "namespace {", ""]
    for t in TABLES:
        rows = sorted(tables[t])
        out.append("// %s: %s" % (t, info[t]))
        if rows:  # a table without rows has no array
            out.append("constexpr int32_t %s[][SX_RULE_COLS] = {" % SYMBOLS[t])
            out += ["    {%s}," % ", ".join(str(x) for x in r) for r in rows]
            out.append("};")
        out.append("")
    out += ["template <size_t N>", "constexpr sx_rule_table table_of(const int32_t (&t)[N][SX_RULE_COLS]) {",
            "  return {&t[0][0], static_cast<int>(N)};", "}", "", "}  // namespace", "",
            "sx_rule_table SxRuleTable(uint16_t sensorType, uint8_t algoMode) {"]
    conds = {"type8-mode1": "sensorType == 8 && algoMode == 1", "type8-mode2": "sensorType == 8 && algoMode == 2",
             "type9": "sensorType == 9", "type10": "sensorType == 10", "type11": "sensorType == 11"}
    out += ["  if (%s) return table_of(%s);" % (conds[t], SYMBOLS[t]) for t in TABLES if tables[t]]
    out += ["  return {nullptr, 0};", "}"]
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def simulate(m, rows, thr):
    """Identification in outline on match records: a genuine probe is taken
    when one of its matches against its own finger reaches the threshold and
    is not flagged; the impostor matches at the threshold, with and without
    the rules. (The identify flow's search order, cross-check and the
    matches after a flag are left out: the C++ evaluation measures them.)"""
    genuine = m[:, COL_PROBE] == m[:, COL_ENROLLED]
    probe = m[:, COL_PROBE] * 1000 + m[:, COL_IMPRESSION]
    at = m[:, COL_YOFF] >= thr
    v = m[:, COL_VALUES:COL_VALUES + 6] * SIGN
    flagged = (m[:, COL_REACHED] == 1) & flags(rows, v)
    probes = np.unique(probe[genuine])
    off = np.isin(probes, probe[genuine & at])
    on = np.isin(probes, probe[genuine & at & ~flagged])
    return {"genuine probes": int(len(probes)), "accepted without the rules": int(off.sum()),
            "accepted with the rules": int(on.sum()), "impostor matches at the threshold": int((~genuine & at).sum()),
            "of them flagged": int((~genuine & at & flagged).sum())}


# The hunt set's training fingers (make_data.py).
HUNT_TRAIN_FINGERS = 140
# Sensor type and algorithm mode of each table.
SELECTOR = {"type8-mode1": (8, 1), "type8-mode2": (8, 2), "type9": (9, 4), "type10": (10, 4), "type11": (11, 0)}


def write_fixture(tables, data, seed, kept=()):
    """tests/alg/fixtures/rule_tables.txt: per table its validation matches at
    the rule stage (every impostor one, up to 40 genuine ones) with whether
    the table flags them; the kept tables' matches as the fixture holds them."""
    old = open(FIXTURE).read().splitlines() if kept else []
    lines = ["# Generated by tools/train/train_rules.py (seed %d): do not edit." % seed,
             "# match TYPE MODE impostor|genuine RANSAC MISMATCH RECUR OVERLAP BINRATIO RECALL FLAGGED:",
             "# the diagnosis values of a held-out match at the rule stage and whether",
             "# the trained table flags it."]
    for t in TABLES:
        if t in kept:
            lines += [l for l in old if l.startswith("match %d %d " % SELECTOR[t])]
            continue
        _, va = load_split(data, t)
        imp, gen, _ = stage_vectors(va)
        rows = np.array(tables[t]).reshape(-1, 6) * SIGN
        pick = gen[np.linspace(0, len(gen) - 1, min(40, len(gen))).astype(int)] if len(gen) else gen
        for kind, vs in (("impostor", imp), ("genuine", pick)):
            for v, f in zip(vs, flags(rows, vs)):
                lines.append("match %d %d %s %s %d" % (SELECTOR[t] + (kind, " ".join(str(int(x)) for x in v * SIGN),
                                                                       int(f))))
    with open(FIXTURE, "w") as f:
        f.write("\n".join(lines) + "\n")


def load_split(data, t):
    """The training and validation matches of a table: its train and val
    sets, and the hunt set of generated fingers split by finger (matches of
    two training fingers train; a validation finger's probes validate)."""
    tr = np.load(os.path.join(data, "rules.%s.train.npz" % t))["matches"]
    va = np.load(os.path.join(data, "rules.%s.val.npz" % t))["matches"]
    path = os.path.join(data, "rules.%s.hunt.npz" % t)
    if os.path.exists(path):
        h = np.load(path)["matches"].copy()
        cut = HUNT_TRAIN_FINGERS
        train = (h[:, COL_PROBE] <= cut) & (h[:, COL_ENROLLED] <= cut)
        val = h[:, COL_PROBE] > cut
        h[:, COL_PROBE] += 20000  # ids of their own
        h[:, COL_ENROLLED] += 20000
        tr, va = np.concatenate([tr, h[train]]), np.concatenate([va, h[val]])
    return tr, va


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=os.path.join(ROOT, "build", "train-data"))
    ap.add_argument("--seed", type=int, default=31)
    ap.add_argument("--tables", default=",".join(TABLES), help="the tables trained (the others stay as they are)")
    a = ap.parse_args()
    trained = a.tables.split(",")
    if set(trained) - set(TABLES):
        ap.error("--tables: one of %s" % ", ".join(TABLES))
    kept = kept_tables([t for t in TABLES if t not in trained])
    tables = {t: rows for t, (rows, _) in kept.items()}
    info = {t: text for t, (_, text) in kept.items()}
    report = {}
    for t in trained:
        tr, va = load_split(a.data, t)
        quoted = np.array(QUOTED.get(t, []), dtype=int).reshape(-1, 6) * SIGN
        rows, imp, gen = learn(tr, quoted, THRESHOLD[t])
        rows = np.unique(rows, axis=0) if len(rows) else rows
        r = {"rows": int(len(rows)), "rows quoted": int(len(quoted)),
             "train impostor matches at the stage": int(len(imp)),
             "train genuine matches at the stage that bind the rows": int(len(gen)),
             "train": simulate(tr, rows, THRESHOLD[t]), "val": simulate(va, rows, THRESHOLD[t])}
        report[t] = r
        print(t, json.dumps(r))
        tables[t] = to_rows(rows)
        info[t] = "%d row%s (%d quoted), from %d impostor and %d binding genuine matches at the rule stage" % (
            len(rows), "" if len(rows) == 1 else "s", len(quoted), len(imp), len(gen))
    write_source(tables, a.seed, info)
    write_fixture(tables, a.data, a.seed, kept)
    with open(os.path.join(a.data, "report.rules.json"), "w") as f:
        json.dump(report, f, indent=1)


if __name__ == "__main__":
    main()
