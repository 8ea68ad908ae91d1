#!/usr/bin/env python3
"""The pages and feeds of written corpora, as the lines stored_text and
browser_reading.mjs read: "<kind>\t<headers JSON>\t<path>\t<meta JSON>".

    python3 tests/tools/corpus_cases.py tests/data/* watch/testdata/* tests/data/unlabelled

Each folder holds a manifest.json in one of the writers' forms (headers as an
object or as content_type/content_encoding; the file as "file" or "body").
The meta names the corpus and case, and passes on the language, the length
class and the publisher's text where the manifest gives them.
"""
import json
import os
import sys


def cases(folder):
    path = os.path.join(folder, "manifest.json")
    if not os.path.exists(path):
        return
    with open(path, encoding="utf-8") as f:
        manifest = json.load(f)
    for entry in manifest:
        if entry.get("kind") not in ("page", "feed"):
            continue
        headers = dict(entry.get("headers") or {})
        if entry.get("content_type"):
            headers["Content-Type"] = entry["content_type"]
        if entry.get("content_encoding"):
            headers["Content-Encoding"] = entry["content_encoding"]
        file = entry.get("file") or entry.get("body")
        if not isinstance(file, str):
            continue
        meta = {"corpus": os.path.basename(os.path.normpath(folder)), "id": entry.get("id")}
        for key in ("lang", "language", "encoding", "length", "shape", "want"):
            if key in entry:
                meta[key] = entry[key]
        yield entry["kind"], headers, os.path.join(folder, file), meta


def main():
    for folder in sys.argv[1:]:
        for kind, headers, path, meta in cases(folder):
            print("\t".join([kind, json.dumps(headers, ensure_ascii=False), path, json.dumps(meta, ensure_ascii=False)]))


if __name__ == "__main__":
    main()
