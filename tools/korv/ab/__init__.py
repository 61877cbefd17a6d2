"""The A/B of a real program (scripts/ab): the trials, the sides' environments
and the figure and verdict they give."""
