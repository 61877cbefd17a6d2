"""copy_bench as the tools see it: its benchmark names, routines and units,
its size mixes from files, the one runner of its trials, and its reports merged."""
