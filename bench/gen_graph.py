#!/usr/bin/env python3
"""Writes a graph.json of about SIZE_MB megabytes, shaped like a code graph:
nodes with ids, labels (some non-ASCII), file paths and numbers, and links
between them. Usage: gen_graph.py OUT SIZE_MB"""
import json
import random
import sys

out_path, size_mb = sys.argv[1], float(sys.argv[2])
target = int(size_mb * 1024 * 1024)
rng = random.Random(42)
words = ["parser", "client", "café", "модуль", "handler", "naïve", "config", "日本", "store", "util"]

with open(out_path, "w", encoding="utf-8") as out:
    out.write('{"directed": true, "graph": {"name": "bench"}, "nodes": [')
    written = 0
    i = 0
    while written < target * 0.6:
        node = {"id": f"src/pkg{i % 97}/mod{i}.py", "label": f"{rng.choice(words)}_{i}",
                "community": i % 53, "degree": rng.randint(0, 40), "weight": rng.random(),
                "doc": "line one\nline \"two\"\t\\ end"}
        text = ("," if i else "") + json.dumps(node, ensure_ascii=False)
        out.write(text)
        written += len(text.encode("utf-8"))
        i += 1
    out.write('], "links": [')
    nodes = i
    j = 0
    while written < target:
        link = {"source": f"src/pkg{j % 97}/mod{rng.randrange(nodes)}.py",
                "target": f"src/pkg{j % 89}/mod{rng.randrange(nodes)}.py", "kind": "imports"}
        text = ("," if j else "") + json.dumps(link)
        out.write(text)
        written += len(text)
        j += 1
    out.write("]}\n")
