"""Side A of `scripts/bench --against REV`: revision REV of this repository,
exported with `git archive` into a build tree of its own under build/ and
built there, so that the working copy is never touched; removed afterwards.
Check names the commit of REV (a RevisionError when REV is unknown or too
old for the options the lab passes to copy_bench); Build exports it into
build/NAME/source and builds copy_bench in build/NAME; WorkingTree gives
side B's base commit and whether its tracked files differ from it."""

import os
import shutil
import subprocess

from korv.core import build_tree
from korv.core import children

# The options of copy_bench that the lab passes to every process, and where
# a revision's copy_bench defines them.
kNeededOptions = ("--mix_file=", "--registration_seed=")
kBenchSources = ("bench/*.cpp", "bench/*.h")


class RevisionError(Exception):
    pass


def _Git(top, *arguments):
    return subprocess.run(["git", "-C", top, *arguments], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)


def Commit(top, revision):
    """The full commit name of revision; RevisionError when git knows none."""
    found = _Git(top, "rev-parse", "--verify", "--quiet", f"{revision}^{{commit}}")
    if found.returncode != 0:
        raise RevisionError(f"'{revision}' names no commit of this repository ({top})")
    return found.stdout.strip()


def MissingOptions(top, commit):
    """The needed options that the commit's copy_bench lacks."""
    return [option for option in kNeededOptions
            if _Git(top, "grep", "-q", "-F", "-e", option, commit, "--",
                    *kBenchSources).returncode != 0]


def OldestWorking(top, commit):
    """The oldest commit of the history of HEAD (else of commit) whose
    copy_bench has every needed option, or None."""
    for tip in ("HEAD", commit):
        listed = _Git(top, "rev-list", "--reverse", "--topo-order", tip, "--", "bench")
        for candidate in listed.stdout.split():
            if not MissingOptions(top, candidate):
                return candidate
    return None


def Describe(top, commit):
    shown = _Git(top, "log", "-1", "--format=%h (%ad, %s)", "--date=short", commit)
    return shown.stdout.strip() or commit[:12]


def Check(top, revision):
    """The commit of revision when the lab can run it; RevisionError with
    the reason and the oldest revision that works otherwise."""
    commit = Commit(top, revision)
    missing = MissingOptions(top, commit)
    if missing:
        oldest = OldestWorking(top, commit)
        where = (f"the oldest revision that works is {Describe(top, oldest)}" if oldest else
                 "no revision of this history has them")
        raise RevisionError(
            f"revision {Describe(top, commit)} is too old for the lab: its copy_bench lacks "
            f"{' and '.join(o.rstrip('=') for o in missing)}, which the lab passes to every process; {where}")
    return commit


def WorkingTree(top):
    """(the commit HEAD names, whether tracked files differ from it)."""
    head = Commit(top, "HEAD")
    # Untracked files are left out: the results directory is one, and a
    # file no tracked one names does not change the build.
    changed = _Git(top, "diff", "--quiet", "HEAD", "--").returncode != 0
    return head, changed


def TreeText(base, uncommitted):
    """Side B in words, from what the lab recorded of it."""
    if not base:
        return "the working tree"
    return f"the working tree at {base[:12]}" + (", with uncommitted changes" if uncommitted
                                                  else ", no uncommitted changes")


def Export(top, commit, directory):
    """The tree of commit, written into directory (new) by git archive."""
    os.makedirs(directory)
    # Both in process groups of their own, so that a stopped lab ends them
    # before it removes the tree.
    archive = children.Run(["git", "-C", top, "archive", "--format=tar", commit],
                           stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    unpacked = children.Run(["tar", "-x", "-C", directory], input=archive.stdout) \
        if archive.returncode == 0 else archive
    if unpacked.returncode != 0:
        raise RevisionError(f"git archive of {commit[:12]} into {directory} failed")


def Build(top, commit, name, log):
    """copy_bench of commit, built in build/NAME; returns its path."""
    tree = build_tree.BuildTree(name)
    shutil.rmtree(tree, ignore_errors=True)
    source = os.path.join(tree, "source")
    Export(top, commit, source)
    built = build_tree.BuildTarget(name, "copy_bench", ("-DKORV_BUILD_TESTS=OFF",), log,
                                   source)
    return os.path.join(built, "bench", "copy_bench")
