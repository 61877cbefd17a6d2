"""The tuner of the C library's copy settings (scripts/tune): the sweep, the
choice per workload and the report."""
