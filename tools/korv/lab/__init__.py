"""The copy lab (scripts/bench): its trials, its results, tables and charts,
and the revision it measures against."""
