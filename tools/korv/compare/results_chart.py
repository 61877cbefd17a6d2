"""The comparison chart of program results files: its gnuplot script."""

from korv.core import gnuplot as plot
from korv.core import program
from korv.compare.results_table import RunLabel
from korv.core.sizes import kSizeLabels, kSizes

# Eight colours that stay apart on white and for common colour blindness.
kColours = ("#0072b2", "#d55e00", "#009e73", "#cc79a7",
           "#e69f00", "#56b4e9", "#000000", "#8c564b")
kKeyLineHeight = 19


def ChartScript(runs, image_name):
    """The gnuplot commands that draw every run into image_name.

    The rates travel in datablocks, so the script names no file but its image.
    """
    height = 520 + kKeyLineHeight * 2 * len(runs)
    # The labels are shown as they are: no enhanced-text markup is read in them.
    lines = [
        "set encoding utf8",
        "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {",
        "  " + plot.Terminal(1000, height, "'Liberation Sans,10'"),
        f"  set title '{program.kTitle} - memcpy (solid lines) and FastCopy (dashed lines)'",
        "} else {",
        # The libgd terminal draws no dashes; the point shapes still tell
        # FastCopy from memcpy there.
        f"  set terminal png truecolor size 1000,{height} noenhanced font ',9'",
        f"  set title '{program.kTitle} - memcpy and FastCopy (square points)'",
        "}",
        f"set output {plot.Quote(image_name)}",
        "set xlabel 'MemBlock'",
        "set ylabel 'MB/s'",
        "set logscale x 2",
        f"set xrange [{kSizes[0] * 0.8:g}:{kSizes[-1] * 1.25:g}]",
        "set xtics (" + ", ".join(f"'{label}' {size}" for label, size
                                  in zip(kSizeLabels, kSizes)) + ")",
        "set yrange [0:*]",
        "set grid",
        "set key outside below left Left reverse vertical maxcols 1 samplen 5",
    ]
    for index, run in enumerate(runs):
        lines.append(f"$run{index + 1} << EOD")
        lines.extend(f"{size} {m} {f}" for size, m, f
                     in zip(kSizes, run.memcpy, run.fastcopy))
        lines.append("EOD")
    curves = []
    for index, run in enumerate(runs):
        colour = kColours[index % len(kColours)]
        label = f"{index + 1}: {RunLabel(run)}"
        curves.append(f"$run{index + 1} using 1:2 with linespoints lw 2 lc rgb '{colour}' "
                      f"dt solid pt 7 ps 0.7 title {plot.Quote(label + ' - memcpy')}")
        curves.append(f"$run{index + 1} using 1:3 with linespoints lw 2 lc rgb '{colour}' "
                      f"dt (8,5) pt 4 ps 0.8 title {plot.Quote(label + ' - FastCopy')}")
    lines.append("plot " + ", \\\n     ".join(curves))
    return "\n".join(lines) + "\n"
