"""The trace of a program's copies: the recorder, the spool it reads and the
profile format it writes."""
