"""What scripts/tune makes of its sweep: for each workload the setting
chosen from its own replay (paired rounds, korv.core.trial_stats), the
projection of the size sweep as a second opinion, the crossovers, the lines
to paste, DIR/recommend.json and the chart DIR/tune.png."""

import json
import math
import os
import statistics

from korv.glibc import settings as gs
from korv.core import gnuplot as plot
from korv.core import trial_stats
from korv.tune import choice as tc
from korv.tune import sweep as tune_run
from korv.core.sizes import ExactSize, kGiB

kShort = {gs.kRepMovsbThreshold: "rep movsb from", gs.kNonTemporalThreshold: "non-temporal from",
          gs.kHwcaps: "hwcaps"}
kFleet = "fleet"  # the nine distributions together
kFormat = 1


def Label(setting):
    if not setting:
        return "defaults"
    return ", ".join(f"{kShort.get(n, n)} {v}" for n, v in gs.ParseSetting(setting))


def ReplayChoices(measured, baseline):
    """{workload: Choice} from each workload's replay; the trials are the
    rounds, every setting paired with the baseline of the same round."""
    choices = {}
    for workload, bySetting in sorted(measured.replays.items()):
        if baseline not in bySetting:
            continue
        trials = tune_run.Trials(bySetting)
        choices[workload] = tc.ChooseAmong(tc.CompareTrials(trials, baseline), baseline)
    return choices


def FleetChoice(measured, baseline, names):
    """The Choice for the fleet's distributions together: per round, the
    geometric mean over them of each setting's ratio to the baseline; the
    interval over the rounds."""
    workloads = [measured.replays[n] for n in names if baseline in measured.replays.get(n, {})]
    if not workloads:
        return None
    settings = set.intersection(*(set(w) for w in workloads))
    rounds = set.intersection(*(set(w[s]) for w in workloads for s in settings))
    projections = {}
    for setting in settings:
        logs, times, baseTimes = [], [], []
        for r in sorted(rounds):
            parts = [math.log(statistics.median(w[setting][r]) / statistics.median(w[baseline][r]))
                     for w in workloads]
            logs.append(sum(parts) / len(parts))
        figure = trial_stats.FigureOfLogs(logs) if setting != baseline else \
            trial_stats.TrialFigure(1.0, 1.0, 1.0, trial_stats.kLevel, len(logs))
        total = sum(statistics.median([v for r in rounds for v in w[baseline][r]])
                    for w in workloads)
        ratio = figure.value if figure.value is not None else float("nan")
        projections[setting] = tc.Projection(setting, ratio, figure.low, figure.high,
                                             total * ratio, total)
        projections[setting].figure = figure
    return tc.ChooseAmong(projections, baseline)


def ProjectionChoices(measured, workloads, baseline, thresholds):
    """{workload: Choice} of the size sweep's projection (its 95% interval
    over the sweep's rounds);
    {} when the baseline was not swept."""
    sweep = tune_run.RoundTrials(measured.sweep)
    if baseline not in sweep:
        return {}
    projector = tc.Projector(sweep, unchangedBelow=lambda a, b: gs.UnchangedBelow(
        a, b, thresholds))
    return {w.name: projector.Choose(w, baseline) for w in workloads}


def Crossovers(measured, anchors, threads):
    """[(path, where, bytes or None, why not)]: where rep movsb from its
    lowest threshold starts to beat never using it, and non-temporal stores
    from their lowest threshold start to beat the defaults."""
    rows = []
    single = tune_run.RoundTrials(measured.sweep)
    many = tune_run.RoundTrials(measured.threads)
    for path, without, withSetting in (("rep movsb", anchors["rep_never"], anchors["rep_low"]),
                                       ("non-temporal stores", "", anchors["nt_low"])):
        for placement in (tc.kFixed, tc.kCyclic):
            for offset in (0, 1):
                if without in single and withSetting in single:
                    at, why = tc.Crossover(single, without, withSetting, placement, offset)
                    rows.append((path, f"{placement}, source offset {offset}, 1 thread", at, why))
        for count in sorted({1, threads}):
            if without in many and withSetting in many:
                at, why = tc.Crossover(many, without, withSetting, tc.kCyclic, 0, count)
                rows.append((path, f"cyclic, {count} thread{'s' if count > 1 else ''}", at, why))
    return rows


def Interval(p):
    if p.low is None:
        reason = getattr(getattr(p, "figure", None), "reason", "") or "no interval"
        return f"x{p.ratio:.3f} ({reason})"
    return f"x{p.ratio:.3f} [{p.low:.3f}, {p.high:.3f}]"


def _Level(p):
    figure = getattr(p, "figure", None)
    return figure.level if figure is not None else tc.kLevel


def Gain(choice):
    """"x0.553 [0.52, 0.60], 1.81 times as fast" of the chosen setting, or
    of the best other when keeping."""
    p = choice.best
    text = Interval(p) + f" ({_Level(p):.0%})"
    if not choice.keep and p.ratio > 0:
        text += f", {1 / p.ratio:.2f} times as fast"
    return text


def WorkloadLines(choices, projections, baseline):
    lines = []
    for name, choice in choices.items():
        base = choice.projections[baseline].baselineNanoseconds
        line = f"   {name:<24} {base:9.1f} us a pass   {tc.RecommendLine(choice)}   {Gain(choice)}"
        if choice.keep:
            line += f"; best other: {Label(choice.best.setting)}"
        lines.append(line)
        second = projections.get(name)
        if second is not None:
            agree = "agrees" if second.setting == choice.setting else "differs"
            lines.append(f"   {'':<24} projection of the size sweep {agree}: "
                         f"{tc.RecommendLine(second)} {Interval(second.best)} (95%)")
    return lines


def Entry(choice, projection=None, replayed=True):
    """recommend.json's entry of one workload."""
    p = choice.projections[choice.setting] if choice.keep else choice.best
    entry = {"GLIBC_TUNABLES": choice.setting, "keep": choice.keep,
             "line": tc.RecommendLine(choice), "basis": "replay" if replayed else "projection",
             "ratio": p.ratio, "low": p.low, "high": p.high, "level": _Level(p),
             "trials": getattr(getattr(p, "figure", None), "trials", None),
             "best_other": {"GLIBC_TUNABLES": choice.best.setting, "ratio": choice.best.ratio,
                            "low": choice.best.low, "high": choice.best.high}}
    if projection is not None:
        q = projection.projections[projection.setting] if projection.keep else projection.best
        entry["projection"] = {"GLIBC_TUNABLES": projection.setting, "keep": projection.keep,
                               "ratio": q.ratio, "low": q.low, "high": q.high,
                               "level": tc.kLevel}
    return entry


def RecommendJson(path, baseline, host, choices, projections, fleet, crossovers, dropped,
                  extra=None, decisions=None):
    """recommend.json; with decisions ({workload: entry} of the rounds until
    decided) each workload's entry is its decision, the first stage's choice
    beside it."""
    workloads = {n: Entry(c, projections.get(n)) for n, c in choices.items()}
    if decisions is not None:
        workloads = {n: dict(d, first_stage=workloads.get(n)) for n, d in decisions.items()}
    data = {"format": kFormat, "baseline": baseline, "host": host,
            "workloads": workloads,
            "crossovers": [{"path": p, "where": w, "bytes": b, "reason": r}
                           for p, w, b, r in crossovers],
            "dropped": [{"GLIBC_TUNABLES": v, "reason": r} for v, r in dropped]}
    if fleet is not None:
        data["fleet"] = Entry(fleet)
    data.update(extra or {})
    with open(path, "w") as f:
        json.dump(data, f, indent=1)
        f.write("\n")
    return data


def Curve(table, setting, placement, offset):
    """[(bytes, GiB/s)] of a setting's median times."""
    curve = table.get(setting, {})
    return [(p[0], p[0] / statistics.median(v) * 1e9 / kGiB) for p, v in sorted(curve.items())
            if p[1] == placement and p[2] == offset and p[3] == 1 and v]


def Chart(directory, measured, settings, crossovers, gnuplot):
    """DIR/tune.png: rate against size, fixed and cyclic placement, for the
    given settings; the crossovers of one thread marked. None or a
    gnuplot.Failure."""
    table = tune_run.RoundTrials(measured.sweep)
    panels = []
    for placement in (tc.kFixed, tc.kCyclic):
        plots = []
        for i, setting in enumerate(settings):
            points = Curve(table, setting, placement, 0)
            if not points:
                continue
            name = f"tune-{placement}-{i}.dat"
            with open(os.path.join(directory, name), "w") as f:
                f.writelines(f"{b} {r:.4f}\n" for b, r in points)
            plots.append(f"{plot.Quote(name)} using 1:2 with linespoints title "
                         f"{plot.Quote(Label(setting))}")
        marks = [f"set arrow from {b},graph 0 to {b},graph 1 nohead dashtype 2\n"
                 f"set label {plot.Quote(path + ' ' + ExactSize(b))} at {b},graph 0.05 "
                 f"rotate by 90 left font ',8'"
                 for path, where, b, _ in crossovers
                 if b and where.startswith(placement + ", source offset 0")]
        if plots:
            panels.append(f"unset arrow\nunset label\nset title "
                          f"{plot.Quote(f'memcpy, {placement} placement, source offset 0')}\n"
                          + "\n".join(marks) + "\nplot " + ", ".join(plots))
    if not panels:
        return plot.Failure(why="no sizes were swept")
    # A setting the size sweep left out has no curve: say so on the chart.
    missing = [Label(s) for s in settings if s not in table]
    if missing:
        note = (f"set label {plot.Quote('not swept over sizes: ' + '; '.join(missing))} "
                "at graph 0.01,graph 0.04 font ',8'\n")
        panels[0] = panels[0].replace("unset label\n", "unset label\n" + note, 1)
    script = "\n".join([plot.Terminal(1000, 420 * len(panels)), "set output 'tune.png'",
                        "set logscale x 2", "set format x '%.0b %BB'", "set xlabel 'bytes'",
                        "set ylabel 'GiB/s'", "set key right top", "set grid",
                        f"set multiplot layout {len(panels)},1"] + panels + ["unset multiplot"])
    return plot.Draw(gnuplot, script, directory, "tune")
