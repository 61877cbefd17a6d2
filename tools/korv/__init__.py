"""The tools around the product: the copy lab's pipeline, the comparison of
runs, the trace's profiles and the A/B of real programs. The scripts in
scripts/ are their entry points."""
