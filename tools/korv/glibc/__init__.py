"""The GNU C library's copy settings (GLIBC_TUNABLES) and its lines of a host report."""
