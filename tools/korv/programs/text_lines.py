"""Writes BYTES (or a little more) of word lines to standard output, the same
bytes on every run: the input of the real programs traced, replayed and A/B'd
in docs/hosts/intel-xeon-6-167-kvm-2026-12-18.md (100000000 bytes: md5 b653eb34d56eaa31c2572b801969e8b9).

    /usr/bin/python3 tools/korv/programs/text_lines.py BYTES > text-100M.txt
"""
import random, sys
r = random.Random(17)
letters = "etaoinshrdlcumwfgypbvkjxqz"
weights = [12, 9, 8, 8, 7, 7, 6, 6, 6, 4, 4, 3, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1]
vocab = ["".join(r.choices(letters, weights, k=r.randint(1, 12))) for _ in range(20000)]
target = int(sys.argv[1])
out = sys.stdout.buffer
written = 0
while written < target:
    line = (" ".join(r.choices(vocab, k=r.randint(1, 14))) + "\n").encode()
    out.write(line)
    written += len(line)
