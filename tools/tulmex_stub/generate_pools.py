#!/usr/bin/env python3
"""Writes the stand-in's sample pools into pools/ (run once; the committed JSON is the data).

Deterministic: a fixed seed and values rounded to six significant digits, so running it again
gives the same files byte for byte.

  01_welded_beam.json           300 designs of the welded-beam problem: 4 design variables,
                                2 objectives, 3 further evaluations, 4 constraints
  02_two_bar_truss.json         60 designs of a two-bar truss whose constraint "max_stress"
                                shares its name with an (objective) evaluation
  03_wing_planform_queued.json  a run that has declared its parameters but has no designs yet
"""
import json
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "pools")


def sig(x, digits=6):
    """x rounded to `digits` significant digits (floats stay floats)."""
    if x == 0 or not math.isfinite(x):
        return float(x)
    return float(f"{x:.{digits - 1}e}")


def latin_hypercube(rng, n, bounds):
    """n points, one per stratum in every dimension, strata shuffled independently."""
    columns = []
    for lo, hi in bounds:
        strata = [(i + rng.random()) / n for i in range(n)]
        rng.shuffle(strata)
        columns.append([lo + s * (hi - lo) for s in strata])
    return [list(p) for p in zip(*columns)]


def constraint_value(monitor):
    return {"limit": 1.0, "monitor": sig(monitor),
            "state": "satisfied" if monitor <= 1.0 else "violated"}


def welded_beam(x):
    h, l, t, b = x
    P, L, E, G = 6000.0, 14.0, 30e6, 12e6
    cost = 1.10471 * h * h * l + 0.04811 * t * b * (14.0 + l)
    deflection = 4.0 * P * L ** 3 / (E * t ** 3 * b)
    tau1 = P / (math.sqrt(2.0) * h * l)
    M = P * (L + l / 2.0)
    R = math.sqrt(l * l / 4.0 + ((h + t) / 2.0) ** 2)
    J = 2.0 * (math.sqrt(2.0) * h * l * (l * l / 12.0 + ((h + t) / 2.0) ** 2))
    tau2 = M * R / J
    tau = math.sqrt(tau1 ** 2 + 2.0 * tau1 * tau2 * l / (2.0 * R) + tau2 ** 2)
    sigma = 6.0 * P * L / (b * t * t)
    buckling = (4.013 * E * math.sqrt(t * t * b ** 6 / 36.0) / (L * L)
                * (1.0 - t / (2.0 * L) * math.sqrt(E / (4.0 * G))))
    evaluations = [cost, deflection, tau, sigma, buckling]
    monitors = [tau / 13600.0, sigma / 30000.0, h / b, P / buckling]
    return evaluations, monitors


def two_bar_truss(x):
    a1, a2, y = x
    volume = a1 * math.sqrt(16.0 + y * y) + a2 * math.sqrt(1.0 + y * y)
    s1 = 20.0 * math.sqrt(16.0 + y * y) / (y * a1)
    s2 = 80.0 * math.sqrt(1.0 + y * y) / (y * a2)
    stress = max(s1, s2)
    return [volume, stress], [stress / 1e5]


def build_pool(runid, name, variables, evaluations, constraints, points, model, design_base):
    designs = []
    for i, x in enumerate(points):
        evals, monitors = model(x)
        dbid = design_base + i
        designs.append({
            "constraints": [constraint_value(m) for m in monitors],
            "dbid": dbid,
            "design_variables": [sig(v) for v in x],
            "evaluations": [sig(v) for v in evals],
            "name": f"Design_{dbid}",
            "runid": runid,
            "state": "completed",
        })
    return {
        "runid": runid,
        "name": name,
        "constraints": [{"comperator": "<=", "considered": True, "dbid": dbid, "name": n}
                        for dbid, n in constraints],
        "design_variables": [{"active": True, "dbid": dbid, "lower_bound": lo, "name": n,
                              "upper_bound": hi} for dbid, n, lo, hi in variables],
        "designs": designs,
        "evaluations": [{"dbid": dbid, "name": n, "objective": obj}
                        for dbid, n, obj in evaluations],
    }


def write(filename, pool):
    """One member per line at the top, one design per line: readable and diff-friendly."""
    compact = dict(separators=(", ", ": "))
    lines = ["{"]
    keys = list(pool)
    for k, key in enumerate(keys):
        tail = "," if k + 1 < len(keys) else ""
        value = pool[key]
        if isinstance(value, list) and value:
            lines.append(f"  {json.dumps(key)}: [")
            for i, item in enumerate(value):
                sep = "," if i + 1 < len(value) else ""
                lines.append(f"    {json.dumps(item, **compact)}{sep}")
            lines.append(f"  ]{tail}")
        else:
            lines.append(f"  {json.dumps(key)}: {json.dumps(value, **compact)}{tail}")
    lines.append("}")
    with open(os.path.join(OUT, filename), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    os.makedirs(OUT, exist_ok=True)
    rng = random.Random(20240501)

    beam_vars = [(101, "weld_thickness", 0.125, 2.0), (102, "weld_length", 0.5, 10.0),
                 (103, "bar_height", 2.0, 10.0), (104, "bar_thickness", 0.125, 2.0)]
    beam_points = latin_hypercube(rng, 300, [(lo, hi) for _, _, lo, hi in beam_vars])
    write("01_welded_beam.json", build_pool(
        1, "Welded beam: cost vs. deflection", beam_vars,
        [(201, "cost", True), (202, "end_deflection", True), (203, "shear_stress", False),
         (204, "bending_stress", False), (205, "buckling_load", False)],
        [(301, "shear_stress_ratio"), (302, "bending_stress_ratio"), (303, "geometry_ratio"),
         (304, "buckling_ratio")],
        beam_points, welded_beam, 10001))

    truss_vars = [(111, "area_bar_1", 0.0001, 0.01), (112, "area_bar_2", 0.0001, 0.01),
                  (113, "height", 1.0, 3.0)]
    truss_points = latin_hypercube(rng, 60, [(lo, hi) for _, _, lo, hi in truss_vars])
    write("02_two_bar_truss.json", build_pool(
        2, "Two-bar truss (max_stress is also a constraint)", truss_vars,
        [(211, "volume", True), (212, "max_stress", True)],
        [(311, "max_stress")],
        truss_points, two_bar_truss, 20001))

    write("03_wing_planform_queued.json", build_pool(
        3, "Wing planform (queued, no designs yet)",
        [(121, "span", 8.0, 16.0), (122, "root_chord", 1.0, 3.0), (123, "sweep", 0.0, 35.0)],
        [(221, "lift_to_drag", True), (222, "wing_mass", True)],
        [(321, "root_bending_ratio")],
        [], None, 30001))


if __name__ == "__main__":
    main()
