"""Comparisons (scripts/compare): the program's results files side by side,
and two lab runs point by point."""
