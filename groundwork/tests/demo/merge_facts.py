#!/usr/bin/env python3
"""Adds facts to a fixture host's description: merge_facts.py HOST_JSON EXTRA_JSON.

Objects merge key by key, lists of objects item by item, anything else replaces."""
import json
import sys


def merge(base, extra):
    if isinstance(base, dict) and isinstance(extra, dict):
        for k, v in extra.items():
            base[k] = merge(base[k], v) if k in base else v
        return base
    if isinstance(base, list) and isinstance(extra, list) and all(isinstance(x, dict) for x in base + extra):
        return [merge(base[i], x) if i < len(base) else x for i, x in enumerate(extra)] + base[len(extra):]
    return extra


def merged(host_path, extra_path):
    with open(host_path, encoding="utf-8") as h, open(extra_path, encoding="utf-8") as e:
        return merge(json.load(h), json.load(e))


if __name__ == "__main__":
    result = merged(sys.argv[1], sys.argv[2])
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        json.dump(result, f, indent=2)
