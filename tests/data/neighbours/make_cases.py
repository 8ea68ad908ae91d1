#!/usr/bin/env python3
"""Writes the neighbours ring into cases/ and manifest.json next to this file:
pages and feeds in the shapes one reading rule was written for, each beside
a twin the same rule must leave as it was. Standard library only and
deterministic; the expectations are the publisher's text, which Chromium
with a Chinese (GBK) default shows but where a note says otherwise.

    python3 make_cases.py
"""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
MANIFEST = []

PARAGRAPHS = [
    "本届活动共有来自全国各地的三百多支队伍报名参加，比赛分为初赛、复赛和决赛三个阶段。",
    "组委会提醒各位参赛者提前准备好身份证件，并按时到达赛场签到，迟到超过十五分钟视为自动放弃。",
    "比赛期间场馆内提供免费饮用水和简餐，请大家爱护公共设施，保持环境整洁。",
    "决赛结束后将举行颁奖典礼，届时还有精彩的文艺演出，欢迎广大市民前来观看。",
]

GERMAN = [
    "Die Stadtverwaltung informiert über die geplanten Straßenbauarbeiten in der Innenstadt.",
    "Für die größten Einschränkungen sorgt die Sperrung der Hauptstraße zwischen März und Mai.",
    "Anwohner können ihre Fahrzeuge während dieser Zeit auf dem Parkplatz am Rathaus abstellen.",
    "Die Bürgersprechstunde findet weiterhin jeden Donnerstag von 16 bis 18 Uhr statt.",
]


def write(case_id, ext, body):
    name = "cases/%s.%s" % (case_id, ext)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(body)
    return name


def page(case_id, lang, content_type, body, title, contains, note, guess_ok=False):
    MANIFEST.append({
        "id": case_id, "kind": "page", "lang": lang, "producer": "neighbours ring",
        "file": write(case_id, "html", body), "content_type": content_type, "content_encoding": None,
        "expect": {"outcome": "stored", "title": title, "text_contains": contains, "guess_ok": guess_ok},
        "note": note,
    })


def refused(case_id, content_type, body, note):
    MANIFEST.append({
        "id": case_id, "kind": "page", "lang": "und", "producer": "neighbours ring",
        "file": write(case_id, "html", body), "content_type": content_type, "content_encoding": None,
        "expect": {"outcome": "refused"}, "note": note,
    })


def feed(case_id, lang, content_type, body, titles, note, count=None):
    MANIFEST.append({
        "id": case_id, "kind": "feed", "lang": lang, "producer": "neighbours ring",
        "file": write(case_id, "xml", body), "content_type": content_type, "content_encoding": None,
        "expect": {"outcome": "stored", "items": count or len(titles), "titles": titles}, "note": note,
    })


def html(title, paragraphs, meta=""):
    body = "".join("<p>%s</p>\n" % p for p in paragraphs)
    return "<!DOCTYPE html>\n<html><head>%s<title>%s</title></head>\n<body>\n%s</body></html>\n" % (meta, title, body)


def rss(titles, declaration=""):
    items = "".join("<item><title>%s</title><link>http://w.example/n/%d</link></item>\n" % (t, i)
                    for i, t in enumerate(titles))
    return '%s<rss version="2.0"><channel><title>News</title>\n%s</channel></rss>\n' % (declaration, items)


def main():
    os.makedirs(os.path.join(HERE, "cases"), exist_ok=True)

    # GBK labels over GB 18030's four-byte forms, and their twins: a real
    # stray byte, and code page 936's euro.
    long_text = PARAGRAPHS * 3 + ["热烈😀欢迎各位朋友的到来！"]
    page("g01", "zh-CN", "text/html", html("热烈欢迎", long_text, '<meta charset="gbk">').encode("gb18030"),
         "热烈欢迎", ["热烈😀欢迎各位朋友的到来！", PARAGRAPHS[0]], "A gbk meta over a long page with one emoji. [bytes: gb18030]")
    page("g02", "zh-CN", "text/html; charset=GB2312", html("点赞👍活动", PARAGRAPHS[:2]).encode("gb18030"),
         "点赞👍活动", [PARAGRAPHS[1]], "A GB2312 header; the title holds an emoji. [bytes: gb18030]")
    page("g03", "zh-CN", "text/html", html("生僻字", ["这个字读作𠀀，很少见。"], '<meta charset="gb2312">').encode("gb18030"),
         "生僻字", ["这个字读作𠀀，很少见。"], "A gb2312 meta over a character of plane 2. [bytes: gb18030]")
    titles = ["第%d条新闻：市民活动报名开始" % i for i in range(1, 21)]
    titles[7] = "好评👍如潮的展览延期一周"
    feed("g04", "zh-CN", "application/rss+xml",
         rss(titles, '<?xml version="1.0" encoding="gbk"?>\n').encode("gb18030"), titles,
         "A gbk-declared feed of 20 items, one emoji in a title. [bytes: gb18030]")
    page("g05", "zh-CN", "text/html", html("价格表", ["每件€39起，包邮。"], '<meta charset="gbk">').replace("€", "@").encode("gbk").replace(
             b"@", b"\x80"),
         "价格表", ["每件€39起，包邮。"], "Twin: code page 936's euro under a gbk meta. [bytes: gbk]")
    stray = html("通知", PARAGRAPHS).encode("gbk").replace("共有".encode("gbk"), "共有".encode("gbk") + b"\xff")
    page("g06", "zh-CN", "text/html; charset=gbk", stray, "通知", ["共有\ufffd来自", PARAGRAPHS[2]],
         "Twin: a stray 0xFF under a gbk header is one replacement. [bytes: gbk]")

    # A unit after a number on a short Western page, beside the names of
    # GBK's extension rows that stay Chinese.
    units = [("u01", "Today 21°C, sunny."), ("u02", "Low -5°F tonight"), ("u03", "5°C to 40°C"),
             ("u04", "Vitamin D 10µg per day"), ("u05", "Latency: 25µs"), ("u06", "Water at 2ºC"),
             ("u07", "Print on 5×A4 sheets")]
    for case_id, line in units:
        note = "Unlabelled: a unit right after a number."
        if "µ" in line:
            note += " Chromium's detector takes this line for Big5 (10痢, 25盜)."
        page(case_id, "en", "text/html", html("Weather", [line]).encode("cp1252"), "Weather", [line],
             note + " [bytes: windows-1252]", True)
    names = "Posted by 张喆 on Monday, by 李珺, edited by 陈昇"
    page("u08", "en", "text/html", html("Credits", [names]).encode("gbk"), "Credits", [names],
         "Twin: names of GBK's extension rows in English. [bytes: gbk]", True)
    page("u09", "en", "text/html", html("Leaders", ["Zhu Rong (朱镕) spoke today."]).encode("gbk"), "Leaders",
         ["Zhu Rong (朱镕) spoke today."], "Twin: a name whose second byte is a letter. [bytes: gbk]", True)

    # One undefined byte in a Latin page or feed.
    german = html("Straßenbau", GERMAN).encode("cp1252").replace(b"Rathaus", b"Rathaus\x81")
    page("l01", "de", "text/html", german, "Straßenbau", [GERMAN[0], GERMAN[1]],
         "Unlabelled German page with one undefined byte 0x81. [bytes: windows-1252]", True)
    page("l02", "de", "text/html", html("Straßenbau", GERMAN).encode("cp1252"), "Straßenbau", [GERMAN[1]],
         "Twin: the same page without it. [bytes: windows-1252]", True)
    latin_titles = ["Größere Straßen für München", "Bürgerfest am Müggelsee", "Öffnungszeiten im März"]
    latin_feed = rss(latin_titles).encode("cp1252").replace(b"M\xe4rz", b"M\xe4rz\x81")
    feed("l03", "de", "text/xml", latin_feed, latin_titles[:2],
         "Undeclared windows-1252 feed with one undefined byte, in its last title. [bytes: windows-1252]", 3)

    # One Chinese word on an English page, beside Cyrillic and Greek lines.
    page("c01", "en", "text/html", html("Downloads", ["Latest (新闻) and more."]).encode("gbk"), "Downloads",
         ["Latest (新闻) and more."], "Unlabelled: one Chinese word. [bytes: gbk]", True)
    page("c02", "en", "text/html", html("Files", ["Get it here (下载)"]).encode("gbk"), "Files",
         ["Get it here (下载)"],
         "Unlabelled: one Chinese word. Chromium's detector takes this one for KOI8-R (обть). [bytes: gbk]", True)
    page("c03", "ru", "text/html", html("News", ["Новости города"]).encode("cp1251"), "News", ["Новости города"],
         "Twin: two Russian words. [bytes: windows-1251]", True)

    # A stale double-byte label over a medium GBK page: the label's reading
    # as browsers show it, said as a guess; twin: the right label.
    notice = "Library notice: opening hours change next month."
    for case_id, label in (("h01", "big5"), ("h02", "shift_jis"), ("h03", "euc-jp"), ("h04", "gbk")):
        meta = '<meta charset="%s">' % label
        shown = [notice] + ([PARAGRAPHS[0], PARAGRAPHS[3]] if label == "gbk" else [])
        note = "Twin: the right label." if label == "gbk" else "A stale %s meta over GBK; Chromium shows the label's reading." % label
        page(case_id, "zh-CN", "text/html", html("Notice", [notice] + PARAGRAPHS, meta).encode("gbk"), "Notice", shown,
             note + " [bytes: gbk]")
    # Shift_JIS leaves about one byte pair in fifteen of this page unread,
    # more than the check lets through as text.
    MANIFEST[-3]["limit"] = {
        "why": "a stale shift_jis label's reading needs a U+FFFD for more than one code point in twenty, which the "
               "check refuses where Chromium shows it",
        "accepts": ["refused: 页面无法作为文本读取"]}

    # Labels that read every byte.
    quotes = "He said “yes” – then “no”."
    page("i01", "en", "text/html; charset=ISO-8859-15", html("Quote", [quotes]).encode("cp1252"), "Quote",
         ["He said", "yes", "then", "no"], "ISO-8859-15 header over windows-1252 quotes and dashes. [bytes: windows-1252]")
    refused("i02", "text/html; charset=ISO-8859-15", b"<p>" + b"\x81\x8d\x8f\x90\x9d" * 8 + b"</p>",
            "Twin: windows-1252's undefined bytes under the same label. [bytes: no text encoding]")

    with open(os.path.join(HERE, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(MANIFEST, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
