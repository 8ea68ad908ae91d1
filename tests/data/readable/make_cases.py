#!/usr/bin/env python3
"""Pages, feeds and tables of the shapes a reader must take as published
(a publisher's own U+FFFD, a UTF-8 feed with a bad byte, code page 949
under the Korean labels, a compressed body cut short, line breaks saved
as CR LF) and the refusals that stay, with their good twins.

Bytes come from Python's codecs, zlib and zipfile only. Writes cases/ and
manifest.json beside this script:
    python3 tests/data/readable/make_cases.py
Each case: id, kind (page, feed, csv, xlsx), file, headers or name, expect
(stored or refused) and what must hold: title and body (the visit's text,
exactly), items (each feed article's title and body, exactly), omitted
(feed items left out), error (the visit's or the import's message, exactly,
or its start), rows (the table as read), questions (the stored texts).
"""
import json
import os
import random
import zipfile
import zlib
import io

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, "cases")
manifest = []


def put(case, data):
    os.makedirs(CASES, exist_ok=True)
    name = case["id"] + {"page": ".html", "feed": ".xml", "csv": ".csv", "xlsx": ".xlsx"}[case["kind"]]
    with open(os.path.join(CASES, name), "wb") as f:
        f.write(data)
    case["file"] = "cases/" + name
    manifest.append(case)


def gzip_bytes(data):
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    return z.compress(data) + z.flush()


def zlib_bytes(data):
    return zlib.compress(data, 9)


def bare_bytes(data):
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    return z.compress(data) + z.flush()


def rss(items, encoding="utf-8", declare=True, codec=None):
    """RSS 2.0 text declaring `encoding`, written in `codec` (the same when
    not given); items are (title, description) pairs of str or bytes."""
    codec = codec or encoding
    head = '<?xml version="1.0" encoding="%s"?>\n' % encoding if declare else ""
    out = (head + '<rss version="2.0"><channel><title>News</title>\n').encode(codec)
    for i, (title, desc) in enumerate(items):
        t = title if isinstance(title, bytes) else title.encode(codec)
        d = desc if isinstance(desc, bytes) else desc.encode(codec)
        out += (b"<item><title>" + t + b"</title><link>https://news.example.com/%d.html</link><description>" % i
                + d + b"</description></item>\n")
    return out + b"</channel></rss>\n"


def html(title, paragraphs, encoding, meta=None):
    head = '<meta charset="%s">' % meta if meta else ""
    text = "<html><head>%s<title>%s</title></head><body>%s</body></html>" % (
        head, title, "".join("<p>%s</p>" % p for p in paragraphs))
    return text.encode(encoding)


TITLES = ["第%d条：新品发布会在上海举行" % n for n in range(1, 22)]
DESCS = ["这是第%d条新闻的正文，介绍了产品的价格与上市时间。" % n for n in range(1, 22)]

# ---------------------------------------------------------------- feeds --

# A well-formed UTF-8 feed whose publisher wrote U+FFFD (an article about
# garbled text): every item stored, the title as written.
titles = list(TITLES)
titles[6] = "\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd 新品发布"
put({"id": "feed-utf8-publisher-replacement-title", "kind": "feed",
     "headers": {"Content-Type": "application/rss+xml; charset=utf-8"}, "expect": "stored",
     "title": "订阅源", "body": "\n".join(titles), "omitted": 0,
     "items": [{"title": t, "body": d} for t, d in zip(titles, DESCS)]},
    rss(list(zip(titles, DESCS))))

# The same with a publisher's U+FFFD and a description the server cut
# inside its last character: the cut is one U+FFFD, the quote stays.
descs = list(DESCS)
cut = descs[3].encode("utf-8")[:-2]
put({"id": "feed-utf8-description-cut-inside-a-character", "kind": "feed",
     "headers": {"Content-Type": "application/rss+xml"}, "expect": "stored",
     "title": "订阅源", "body": "\n".join(titles), "omitted": 0,
     "items": [{"title": t, "body": (descs[3][:-1] + "\ufffd") if i == 3 else d}
               for i, (t, d) in enumerate(zip(titles, descs))]},
    rss([(t, cut if i == 3 else d) for i, (t, d) in enumerate(zip(titles, descs))]))

# XML forbids U+0000 and raw controls; a content system writes them anyway.
specials = [("&#0;", "\ufffd"), ("\x01", "\ufffd"), ("\x1b[0m", "\ufffd[0m"), ("&#x1F;", "\ufffd"),
            ("\ufffe", "\ufffd")]
for n, (raw, read) in enumerate(specials):
    put({"id": "feed-utf8-forbidden-character-%d" % n, "kind": "feed",
         "headers": {"Content-Type": "text/xml"}, "expect": "stored",
         "title": "订阅源", "body": "\n".join(TITLES[:3]), "omitted": 0,
         "items": [{"title": TITLES[0], "body": DESCS[0]},
                   {"title": TITLES[1], "body": "价格" + read + "公布"},
                   {"title": TITLES[2], "body": DESCS[2]}]},
        rss([(TITLES[0], DESCS[0]), (TITLES[1], "价格" + raw + "公布"), (TITLES[2], DESCS[2])]))

# Twin: a CDATA section's "&#0;" is text as written (in a title, which is
# no markup), in a feed read whole for a bad byte elsewhere.
put({"id": "feed-utf8-cdata-reference-is-text", "kind": "feed",
     "headers": {"Content-Type": "text/xml"}, "expect": "stored",
     "title": "订阅源", "body": "写法 &#0; 不是字符\n" + TITLES[1], "omitted": 0,
     "items": [{"title": "写法 &#0; 不是字符", "body": DESCS[0]},
               {"title": TITLES[1], "body": "一个坏字节\ufffd在此"}]},
    rss([(b"<![CDATA[" + "写法 &#0; 不是字符".encode() + b"]]>", DESCS[0]),
         (TITLES[1], "一个坏字节".encode() + b"\xff" + "在此".encode())]))

# A GBK feed with one description of bytes GBK has no characters for: that
# item is left out, the others stored, the visit says one was left out.
gbk_items = [(t, d) for t, d in zip(TITLES[:5], DESCS[:5])]
gbk_items[2] = (TITLES[2], b"\x81 \x81 \x81 \x81 \x81 \x81 \x81 \x81 ok")
kept = [0, 1, 3, 4]
put({"id": "feed-gbk-one-unreadable-description", "kind": "feed",
     "headers": {"Content-Type": "application/rss+xml"}, "expect": "stored",
     "title": "订阅源", "body": "\n".join(TITLES[i] for i in kept), "omitted": 1,
     "items": [{"title": TITLES[i], "body": DESCS[i]} for i in kept]},
    rss(gbk_items, "gbk"))

# Refusals that stay: every item unreadable, and a document that is no XML.
put({"id": "feed-gbk-every-item-unreadable", "kind": "feed",
     "headers": {"Content-Type": "application/rss+xml"}, "expect": "refused", "error": "页面无法作为文本读取"},
    rss([("标题", b"\x81 \x81 \x81 \x81 \x81 \x81 ok")], "gbk"))
put({"id": "feed-html-page-with-a-bad-byte", "kind": "feed",
     "headers": {"Content-Type": "text/html"}, "expect": "refused",
     "error_starts": "not well-formed (invalid token)"},
    b"<html><body><p>caf\xe9<br></p></body></html>")
# A GBK feed under a stale "utf-8" declaration, or none, reads as an
# unlabelled page does: GB 18030.
for declare in (True, False):
    body = rss(list(zip(TITLES[:3], DESCS[:3])), "gbk", declare=False)
    if declare:
        body = b'<?xml version="1.0" encoding="utf-8"?>\n' + body
    put({"id": "feed-gbk-%s" % ("under-a-stale-utf8-declaration" if declare else "undeclared"), "kind": "feed",
         "headers": {"Content-Type": "text/xml"}, "expect": "stored",
         "title": "订阅源", "body": "\n".join(TITLES[:3]), "omitted": 0,
         "items": [{"title": t, "body": d} for t, d in zip(TITLES[:3], DESCS[:3])]}, body)

# --------------------------------------------------------------- Korean --

KO_TITLE = "똠방각하 햏자 뷁 신제품 발표"
KO_BODY = ["쌰갈 똠얌꿍 맛집 후기", "가격은 12,000원입니다"]
for label in ["EUC-KR", "ks_c_5601-1987", "korean", "ksc5601", "ks_c_5601-1989", "iso-ir-149",
              "csKSC56011987", "cseuckr", "windows-949", "cp949"]:
    put({"id": "page-korean-" + label.lower(), "kind": "page",
         "headers": {"Content-Type": "text/html; charset=" + label}, "expect": "stored",
         "title": KO_TITLE, "body": "\n".join(KO_BODY)},
        html(KO_TITLE, KO_BODY, "cp949"))
for label in ["euc-kr", "ks_c_5601-1987"]:
    put({"id": "feed-korean-declared-" + label, "kind": "feed",
         "headers": {"Content-Type": "application/rss+xml"}, "expect": "stored",
         "title": "订阅源", "body": KO_TITLE, "omitted": 0,
         "items": [{"title": KO_TITLE, "body": KO_BODY[0]}]},
        rss([(KO_TITLE, KO_BODY[0])], label, codec="cp949"))
    put({"id": "page-korean-meta-" + label, "kind": "page",
         "headers": {"Content-Type": "text/html"}, "expect": "stored",
         "title": KO_TITLE, "body": "\n".join(KO_BODY)},
        html(KO_TITLE, KO_BODY, "cp949", meta=label))

# ------------------------------------------------------------ UTF-8 page --

put({"id": "page-utf8-quotes-replacement-characters", "kind": "page",
     "headers": {"Content-Type": "text/html; charset=utf-8"}, "expect": "stored",
     "title": "乱码是怎样产生的", "body": "网页上常见的 \ufffd\ufffd\ufffd\ufffd 来自编码错误\n例如 \ufffd\ufffd\ufffd\ufffd\ufffd\ufffd 新品发布"},
    html("乱码是怎样产生的", ["网页上常见的 \ufffd\ufffd\ufffd\ufffd 来自编码错误", "例如 \ufffd\ufffd\ufffd\ufffd\ufffd\ufffd 新品发布"],
         "utf-8"))
put({"id": "page-gb18030-quotes-replacement-characters", "kind": "page",
     "headers": {"Content-Type": "text/html; charset=gb18030"}, "expect": "stored",
     "title": "乱码", "body": "常见的 \ufffd\ufffd\ufffd\ufffd\ufffd 来自编码错误"},
    html("乱码", ["常见的 \ufffd\ufffd\ufffd\ufffd\ufffd 来自编码错误"], "gb18030"))

# Refusals that stay: an image, NUL-filled text, mostly garbage.
png = (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x10\x00\x00\x00\x10\x08\x06\x00\x00\x00\x1f\xf3\xffa"
       + zlib.compress(bytes(range(256)) * 4))
put({"id": "page-png-image", "kind": "page", "headers": {"Content-Type": "text/html"}, "expect": "refused",
     "error": "页面无法作为文本读取"}, png)
put({"id": "page-nul-filled-text", "kind": "page", "headers": {"Content-Type": "text/plain"}, "expect": "refused",
     "error": "页面无法作为文本读取"}, "\x00".join("说明书正文") .encode("utf-16-le"))
rng = random.Random(71)
garbage = bytes(rng.choice([0x80, 0xff, 0x81, 0xa0]) if i % 2 else 0x20 for i in range(3000))
put({"id": "page-mostly-garbage", "kind": "page", "headers": {"Content-Type": "text/html; charset=utf-8"},
     "expect": "refused", "error": "页面无法作为文本读取"}, b"<p>" + garbage + b"</p>")

# ------------------------------------------------------ compressed bodies --

long_text = ["第%d段：本段介绍产品的规格、价格和售后服务。" % n for n in range(1, 400)]
page = html("压缩的网页", long_text, "utf-8")
for coding, pack in [("gzip", gzip_bytes), ("deflate", zlib_bytes), ("deflate", bare_bytes)]:
    name = coding if pack is not bare_bytes else "bare-deflate"
    packed = pack(page)
    put({"id": "page-%s-whole" % name, "kind": "page",
         "headers": {"Content-Type": "text/html; charset=utf-8", "Content-Encoding": coding}, "expect": "stored",
         "title": "压缩的网页", "body": "\n".join(long_text)}, packed)
    put({"id": "page-%s-cut-before-its-end" % name, "kind": "page",
         "headers": {"Content-Type": "text/html; charset=utf-8", "Content-Encoding": coding}, "expect": "refused",
         "error": "页面压缩数据不完整"}, packed[:len(packed) // 2])
# Twin: a gzip body whose check value after the data is missing reads whole.
put({"id": "page-gzip-trailer-missing", "kind": "page",
     "headers": {"Content-Type": "text/html; charset=utf-8", "Content-Encoding": "gzip"}, "expect": "stored",
     "title": "压缩的网页", "body": "\n".join(long_text)}, gzip_bytes(page)[:-8])
feed = rss(list(zip(TITLES, DESCS)))
put({"id": "feed-gzip-cut-before-its-end", "kind": "feed",
     "headers": {"Content-Type": "application/rss+xml", "Content-Encoding": "gzip"}, "expect": "refused",
     "error": "页面压缩数据不完整"}, gzip_bytes(feed)[:200])

# ---------------------------------------------------------------- tables --

HEAD = ["问题", "产品线", "题型", "适用型号"]


def csv_text(rows, newline="\r\n"):
    def cell(v):
        return '"' + v.replace('"', '""') + '"' if any(c in v for c in ',"\r\n') else v
    return newline.join(",".join(cell(v) for v in row) for row in rows) + newline


two_lines = [["扫地机器人哪个牌子好？\r\n适合养宠物的家庭", "", "", ""], ["洗地机值得买吗", "", "", ""]]
stored = ["扫地机器人哪个牌子好？\n适合养宠物的家庭", "洗地机值得买吗"]
put({"id": "csv-utf8-bom-crlf-inside-quotes", "kind": "csv", "name": "问题清单.csv", "expect": "stored",
     "rows": [HEAD] + two_lines, "questions": stored},
    b"\xef\xbb\xbf" + csv_text([HEAD] + two_lines).encode("utf-8"))
put({"id": "csv-gbk-crlf-inside-quotes", "kind": "csv", "name": "问题清单.csv", "expect": "stored",
     "rows": [HEAD] + two_lines, "questions": stored},
    csv_text([HEAD] + two_lines).encode("gbk"))
lone_cr = [["扫地机器人哪个牌子好？\r适合养宠物的家庭", "", "", ""], ["洗地机值得买吗", "", "", ""]]
put({"id": "csv-lone-cr-inside-quotes", "kind": "csv", "name": "问题.csv", "expect": "stored",
     "rows": [HEAD] + lone_cr, "questions": stored},
    csv_text([HEAD] + lone_cr, "\n").encode("utf-8"))
# Twin of the refusal below: a tab and a line feed are text.
plain = [["价格\t参数\n对比", "", "", ""]]
put({"id": "csv-tab-and-line-feed", "kind": "csv", "name": "q.csv", "expect": "stored",
     "rows": [HEAD] + plain, "questions": ["价格\t参数\n对比"]}, csv_text([HEAD] + plain).encode("utf-8"))
hidden = [["隐藏\x1b控制符", "", "", ""]]
put({"id": "csv-escape-control-refused", "kind": "csv", "name": "q.csv", "expect": "refused",
     "error": "第 2 行 · 问题内容不能包含控制字符或文字方向控制符"}, csv_text([HEAD] + hidden).encode("utf-8"))


def xlsx(rows, shared):
    """A workbook as a spreadsheet program writes it: cells of text from the
    shared strings (`shared`) or inline, each string escaped as given."""
    strings = []
    sheet = ""
    for r, row in enumerate(rows, 1):
        cells = ""
        for c, v in enumerate(row):
            ref = "%s%d" % ("ABCD"[c], r)
            if v is None:
                continue
            if shared:
                strings.append(v)
                cells += '<c r="%s" t="s"><v>%d</v></c>' % (ref, len(strings) - 1)
            else:
                cells += '<c r="%s" t="inlineStr"><is><t xml:space="preserve">%s</t></is></c>' % (ref, v)
        sheet += '<row r="%d">%s</row>' % (r, cells)
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    rel = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
    members = {
        "[Content_Types].xml": '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
        "xl/workbook.xml": '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><workbook %s %s><sheets>'
        '<sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>' % (ns, rel),
        "xl/_rels/workbook.xml.rels": '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"'
        ' Target="worksheets/sheet1.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet %s>'
        '<sheetData>%s</sheetData></worksheet>' % (ns, sheet),
    }
    if shared:
        members["xl/sharedStrings.xml"] = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><sst %s>' % ns
                                           + "".join('<si><t xml:space="preserve">%s</t></si>' % s for s in strings)
                                           + "</sst>")
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in members.items():
            z.writestr(zipfile.ZipInfo(name, (2026, 1, 1, 0, 0, 0)), text.encode("utf-8"), zipfile.ZIP_DEFLATED)
    return out.getvalue()


for shared in (True, False):
    kind = "shared" if shared else "inline"
    put({"id": "xlsx-%s-cell-with-x000d-line-break" % kind, "kind": "xlsx", "name": "问题清单.xlsx",
         "expect": "stored",
         "rows": [HEAD, ["扫地机器人哪个牌子好？\r\n适合养宠物的家庭"], ["洗地机值得买吗"]], "questions": stored},
        xlsx([HEAD, ["扫地机器人哪个牌子好？_x000D_\n适合养宠物的家庭"], ["洗地机值得买吗"]], shared))
put({"id": "xlsx-cell-with-x001b-refused", "kind": "xlsx", "name": "问题清单.xlsx", "expect": "refused",
     "error": "第 2 行 · 问题内容不能包含控制字符或文字方向控制符"},
    xlsx([HEAD, ["隐藏_x001B_控制符"]], True))

with open(os.path.join(HERE, "manifest.json"), "w", encoding="utf-8") as f:
    json.dump(manifest, f, ensure_ascii=False, indent=1)
    f.write("\n")
