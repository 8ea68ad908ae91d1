#!/usr/bin/env python3
"""Sums up the lines of browser_reading.mjs: per build, per corpus, language
and length, how many cases each build stores as Chromium shows them and, where
the case gives the publisher's text ("want"), as the publisher wrote them
(white space aside); then every case whose stored text differs between the
builds named by --before and --after, and every case an earlier build read
as Chromium does that the last build reads otherwise; and whether each
build's guess word and a feed's omitted items agree with Chromium's reading.

    python3 tests/tools/reading_counts.py readings.jsonl [--before base --after new]
"""
import argparse
import collections
import json
import re

SPACE = re.compile(r"[\s\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\u0085\u001c-\u001f]+")


def squeeze(s):
    return SPACE.sub("", s or "")


def as_published(kind, want, got):
    """True when the stored text is the publisher's, white space aside."""
    if got.get("raised") or got.get("error"):
        return False
    if kind == "page":
        return squeeze(got.get("title", "") + got.get("body", "")) == squeeze(want.get("title", "") + want.get("body", ""))
    items, stored = want.get("items", []), got.get("articles", [])
    return len(items) == len(stored) and all(
        squeeze(w["title"]) == squeeze(s["title"]) and squeeze(w.get("description") or w["title"]) == squeeze(s["body"])
        for w, s in zip(items, stored))


def as_expected(expect, got):
    """True when the stored text meets a written corpus's expectation."""
    refused = bool(got.get("raised") or got.get("error"))
    if expect.get("refused") or refused:
        return bool(expect.get("refused")) == refused
    if "title" in expect and got.get("title") != expect["title"]:
        return False
    articles = got.get("articles") or []
    seen = "\n".join([got.get("title", ""), got.get("body", "")] + [a["title"] + "\n" + a["body"] for a in articles])
    if any(c not in seen for c in expect.get("contains", [])) or any(a in seen for a in expect.get("absent", [])):
        return False
    if "items" in expect and [a["title"] for a in articles] != expect["items"]:
        return False
    return "item_count" not in expect or len(articles) == expect["item_count"]


def published(r, got):
    meta = r.get("meta") or {}
    if meta.get("want"):
        return as_published(r["kind"], meta["want"], got)
    if meta.get("expect"):
        return as_expected(meta["expect"], got)
    return False


def stored_key(got):
    return json.dumps([got.get(k) for k in ("title", "body", "articles", "error", "raised", "omitted")], ensure_ascii=False)


def short(got):
    if got.get("raised") or got.get("error"):
        return "refused: " + (got.get("error") or got.get("raised"))
    text = got.get("title", "") + " | " + got.get("body", "")
    if got.get("articles"):
        text = " / ".join(a["title"] for a in got["articles"][:3])
    text = text.replace("\n", " ")
    return (text[:70] + "…" if len(text) > 70 else text) + (f"  [{got['guess']}]" if got.get("guess") else "")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("readings")
    ap.add_argument("--before")
    ap.add_argument("--after")
    args = ap.parse_args()
    rows = [json.loads(line) for line in open(args.readings, encoding="utf-8") if line.strip()]
    builds = list(rows[0]["builds"]) if rows else []
    groups = collections.OrderedDict()
    for r in rows:
        meta = r.get("meta") or {}
        kind = "labelled page" if r["kind"] == "page" and meta.get("labelled") else r["kind"]
        key = (meta.get("corpus", ""), kind, meta.get("language") or meta.get("lang") or "", meta.get("length") or "")
        g = groups.setdefault(key, {"n": 0, **{b: [0, 0] for b in builds}})
        g["n"] += 1
        for b in builds:
            got = r["builds"][b]
            g[b][0] += bool(got.get("same"))
            g[b][1] += published(r, got)
    print("corpus\tkind\tlanguage\tlength\tcases\t" + "\t".join(f"{b}=Chromium\t{b}=publisher" for b in builds))
    totals = collections.defaultdict(lambda: [0, 0, 0])
    for (corpus, kind, lang, length), g in sorted(groups.items()):
        print(f"{corpus}\t{kind}\t{lang}\t{length}\t{g['n']}\t" + "\t".join(f"{g[b][0]}\t{g[b][1]}" for b in builds))
        for b in builds:
            t = totals[(corpus, b)]
            t[0] += g[b][0]
            t[1] += g[b][1]
        totals[(corpus, "")][2] += g["n"]
    print()
    for corpus in sorted({c for c, _ in totals}):
        print(f"{corpus}: {totals[(corpus, '')][2]} cases; " + "; ".join(
            f"{b} as Chromium {totals[(corpus, b)][0]}, as published {totals[(corpus, b)][1]}" for b in builds))
    # The guess word where the text is Chromium's (it names Chromium's
    # encoding where no label Chromium followed does, and is absent where
    # one does), and a feed's omitted items (stored and omitted add up to
    # the item elements Chromium finds).
    print()
    for corpus in sorted({c for c, _ in totals}):
        said = []
        for b in builds:
            mine = [r["builds"][b] for r in rows if (r.get("meta") or {}).get("corpus", "") == corpus]
            guessed = [g for g in mine if "guess_same" in g]
            counted = [g for g in mine if "omitted_same" in g]
            said.append(f"{b} guess word as Chromium {sum(g['guess_same'] for g in guessed)} of {len(guessed)}, "
                        f"omitted adds up {sum(g['omitted_same'] for g in counted)} of {len(counted)} feeds")
        print(f"{corpus}: " + "; ".join(said))
    if args.before and args.after:
        print(f"\nChanged between {args.before} and {args.after} (C: as Chromium, P: as published):")
        for r in rows:
            before, after = r["builds"][args.before], r["builds"][args.after]
            if stored_key(before) == stored_key(after):
                continue
            meta = r.get("meta") or {}
            flag = lambda got: ("C" if got.get("same") else "-") + ("P" if published(r, got) else "-")
            print(f"{meta.get('corpus')} {meta.get('id')} ({meta.get('language') or meta.get('lang') or ''} "
                  f"{meta.get('encoding', '')} {meta.get('length', '')}; Chromium {r['browser'].get('charset')}): "
                  f"{flag(before)} {short(before)}  ->  {flag(after)} {short(after)}")
        print(f"\nGuess word not as Chromium's reading at {args.after} (text as Chromium):")
        for r in rows:
            got = r["builds"][args.after]
            if got.get("guess_same") is False:
                meta = r.get("meta") or {}
                print(f"{meta.get('corpus')} {meta.get('id')}: said {got.get('guess') or '(nothing)'}, Chromium "
                      f"{r['browser'].get('charset')}" + ("" if r["builds"][args.before].get("guess_same") is False
                                                           else f" (as Chromium at {args.before})"))
        last = builds[-1]
        print(f"\nRead as Chromium by an earlier build, otherwise by {last}:")
        for r in rows:
            if r["builds"][last].get("same"):
                continue
            earlier = [b for b in builds[:-1] if r["builds"][b].get("same")]
            if earlier:
                meta = r.get("meta") or {}
                print(f"{meta.get('corpus')} {meta.get('id')} (as Chromium at {', '.join(earlier)}; Chromium "
                      f"{r['browser'].get('charset')}): {short(r['builds'][last])}")


if __name__ == "__main__":
    main()
