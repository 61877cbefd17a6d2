"""Runs the copy lab's groups of copy_bench as trials (korv.lab.run), the
part of scripts/bench that measures, on its own:

    PYTHONPATH=tools python3 -m korv.cli.lab_run --bench PATH --out DIR [--quick]
        [--processes N] [--profile FILE ...] [--against-bench PATH --revision COMMIT
        [--base COMMIT [--uncommitted]]]
"""
import argparse
import sys

from korv.lab import directory as lab_directory
from korv.lab import run
from korv.trace import profile_format


def Say(text):
    print(text, flush=True)


def Note(text):
    print(text, file=sys.stderr, flush=True)


def Main(arguments):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--processes", type=int)
    parser.add_argument("--profile", action="append", default=[])
    parser.add_argument("--against-bench", dest="against_bench")
    parser.add_argument("--revision", default="")
    parser.add_argument("--base", default="")
    parser.add_argument("--uncommitted", action="store_true")
    args = parser.parse_args(arguments)
    try:
        run.Run(run.Settings(args.bench, args.out, args.quick, args.processes, args.profile,
                             args.against_bench, args.revision, args.base, args.uncommitted),
                Say, Note)
    except profile_format.ProfileError as e:
        print(f"--profile {e}", file=sys.stderr)
        return 1
    except run.LabError as e:
        print(e, file=sys.stderr)
        return 1
    except OSError as error:
        # Reading a part or writing the merged reports.
        print(f"{lab_directory.NoSpace(error, args.out)}.", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(Main(sys.argv[1:]))
