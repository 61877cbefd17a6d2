"""What every tool shares: trial statistics, sizes and their labels, gnuplot,
build trees, the host's noise and settings, table cells, ELF files,
directories named after their maker, and the program's name and version."""
