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
        # The generated population keeps its files and manifest in population/.
        folder = os.path.join(folder, "population")
        path = os.path.join(folder, "manifest.json")
    if not os.path.exists(path):
        return
    with open(path, encoding="utf-8") as f:
        manifest = json.load(f)
    for entry in manifest:
        kind = "page" if entry.get("kind") == "labelled-page" else entry.get("kind")
        if kind not in ("page", "feed"):
            continue
        headers = dict(entry.get("headers") or {})
        if entry.get("content_type"):
            headers["Content-Type"] = entry["content_type"]
        if entry.get("content_encoding"):
            headers["Content-Encoding"] = entry["content_encoding"]
        file = entry.get("file") or entry.get("body")
        if not isinstance(file, str):
            continue
        corpus = os.path.normpath(folder)
        if os.path.basename(corpus) == "population":
            corpus = os.path.dirname(corpus)
        meta = {"corpus": os.path.basename(corpus), "id": entry.get("id") or file}
        for key in ("lang", "language", "encoding", "length", "shape", "labelled", "label", "want"):
            if key in entry:
                meta[key] = entry[key]
        expect = expectation(entry)
        if expect and "want" not in meta:
            meta["expect"] = expect
        yield kind, headers, os.path.join(folder, file), meta


def expectation(entry):
    """What a written corpus's manifest says the stored text holds, in one
    form: refused or not, the title, texts it contains and lacks, the item
    titles (each writer's form read; reading_counts.py checks it)."""
    want = entry.get("expect")
    out = {"contains": [], "absent": list(entry.get("text_absent") or [])}
    if isinstance(want, dict) and "ok" in want:  # watch/testdata/shapes
        out["refused"] = not want["ok"]
        if "title" in want:
            out["title"] = want["title"]
        out["contains"] += want.get("text_contains") or []
        if "articles" in want:
            out["items"] = [a["title"] for a in want["articles"]]
        return out
    if isinstance(want, dict):  # the later writers' form
        out["refused"] = want.get("outcome") == "refused"
        if "title" in want:
            out["title"] = want["title"]
        out["contains"] += want.get("text_contains") or []
        items = want.get("items")
        if isinstance(items, list):
            out["items"] = [i["title"] for i in items]
            for i in items:
                out["contains"] += i.get("text_contains") or []
        elif isinstance(items, int):
            out["item_count"] = items - (want.get("omitted") or 0)
            out["contains"] += want.get("titles") or []
        return out
    out["refused"] = want == "refused"
    for key in ("title",):
        if key in entry:
            out[key] = entry[key]
    if "body" in entry:
        out["contains"].append(entry["body"])
    out["contains"] += entry.get("text_contains") or []
    if isinstance(entry.get("items"), list):
        out["items"] = [i["title"] for i in entry["items"]]
    return out


def main():
    for folder in sys.argv[1:]:
        for kind, headers, path, meta in cases(folder):
            print("\t".join([kind, json.dumps(headers, ensure_ascii=False), path, json.dumps(meta, ensure_ascii=False)]))


if __name__ == "__main__":
    main()
