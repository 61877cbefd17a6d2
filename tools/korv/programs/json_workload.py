"""The Python workload of docs/trace.md ("What your program's copies cost"):
JSON written and read back, names sorted and joined, from a fixed seed.
Prints "21405595 3482376596 4301219 3749324645".

    /usr/bin/python3 tools/korv/programs/json_workload.py
"""
import json, random, zlib
r = random.Random(17)
letters = "abcdefghijklmnopqrstuvwxyz"
records = [{"id": i,
            "name": "".join(r.choices(letters, k=r.randint(1, 40))),
            "tags": [r.randrange(1000) for _ in range(r.randint(0, 8))],
            "score": r.random()} for i in range(200000)]
for _ in range(4):
    text = json.dumps(records, sort_keys=True)
    records = json.loads(text)
    names = sorted(rec["name"] for rec in records)
    joined = ",".join(names)
print(len(text), zlib.crc32(text.encode()), len(joined), zlib.crc32(joined.encode()))
