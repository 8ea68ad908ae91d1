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

# ------------------------------------------------ the web's labels --

# Japanese labels a browser reads: EUC-JP under x-euc-jp and its kin, and
# Shift_JIS under MS932 and its kin as windows-31j (cp932: NEC's ① and ㈱).
JP_TITLE = "お知らせ 株式会社"
JP_BODY = ["本日より新商品の受付を開始しました。", "①受付期間 ②お届け日 ㈱サンプル商事"]
for label in ("x-euc-jp", "cseucpkdfmtjapanese", "EUC-JP"):
    put({"id": "page-euc-jp-" + label.lower(), "kind": "page",
         "headers": {"Content-Type": "text/html; charset=" + label}, "expect": "stored",
         "title": JP_TITLE, "body": JP_BODY[0] + "\n受付期間 お届け日"},
        html(JP_TITLE, [JP_BODY[0], "受付期間 お届け日"], "euc_jp"))
for label in ("MS932", "ms_kanji", "csshiftjis", "windows-31j", "Shift_JIS"):
    put({"id": "page-windows-31j-" + label.lower(), "kind": "page",
         "headers": {"Content-Type": "text/html; charset=" + label}, "expect": "stored",
         "title": JP_TITLE, "body": "\n".join(JP_BODY)},
        html(JP_TITLE, JP_BODY, "cp932"))
put({"id": "page-iso-2022-jp-csiso2022jp", "kind": "page", "headers": {"Content-Type": "text/html"},
     "expect": "stored", "title": JP_TITLE, "body": JP_BODY[0]},
    html(JP_TITLE, [JP_BODY[0]], "iso2022_jp", meta="csiso2022jp"))
JP_ITEMS = [("新商品のお知らせ %d" % n, "株式会社サンプルより%d件目のお知らせです。" % n) for n in range(1, 6)]
for label, codec in (("x-euc-jp", "euc_jp"), ("MS932", "cp932")):
    put({"id": "feed-declared-" + label.lower(), "kind": "feed", "headers": {"Content-Type": "application/rss+xml"},
         "expect": "stored", "omitted": 0, "items": [{"title": t, "body": d} for t, d in JP_ITEMS]},
        rss(JP_ITEMS, encoding=label, codec=codec))
# Labels nobody knows are named, not guessed at; UTF-8 under one reads.
# An unknown label names nothing: GBK bytes under it read as unlabelled GBK does.
put({"id": "page-unknown-label-gbk-bytes", "kind": "page", "headers": {"Content-Type": "text/html; charset=x-chinese-simp"},
     "expect": "stored", "title": "新品发布", "body": "正文内容"},
    html("新品发布", ["正文内容"], "gbk"))
put({"id": "page-unknown-label-utf8-bytes", "kind": "page", "headers": {"Content-Type": "text/html; charset=x-chinese-simp"},
     "expect": "stored", "title": "新品发布", "body": "正文内容"},
    html("新品发布", ["正文内容"], "utf-8"))
put({"id": "page-iso-2022-kr-reads-as-no-text", "kind": "page", "headers": {"Content-Type": "text/html; charset=ISO-2022-KR"},
     "expect": "refused", "error": "网页声明了无法识别的编码“ISO-2022-KR”"},
    html("안녕하세요", ["공지사항"], "iso2022_kr"))

# ------------------------------------------- HTML names in a feed's text --

# Templates that escape titles as HTML write &nbsp; and &mdash; outside
# CDATA: every item stored, the names read as the characters they name.
for codec in ("utf-8", "gbk"):
    titles = list(TITLES)
    titles[9] = "第10条：新品发布会&nbsp;&mdash;上海站"
    put({"id": "feed-html-names-in-a-title-" + codec, "kind": "feed",
         "headers": {"Content-Type": "application/rss+xml"}, "expect": "stored", "omitted": 0,
         "items": [{"title": t.replace("&nbsp;", "\u00a0").replace("&mdash;", "\u2014"), "body": d}
                   for t, d in zip(titles, DESCS)]},
        rss(list(zip(titles, DESCS)), encoding=codec))
# A name HTML lacks too is one U+FFFD; the item stays.
put({"id": "feed-name-html-lacks", "kind": "feed", "headers": {"Content-Type": "application/rss+xml"},
     "expect": "stored", "omitted": 0,
     "items": [{"title": "新品&\ufffd上市", "body": DESCS[0]}, {"title": TITLES[1], "body": DESCS[1]}]},
    rss([("新品&amp;&nosuchname;上市", DESCS[0]), (TITLES[1], DESCS[1])]))
# Refusals that stay: a document type, whatever names follow it.
put({"id": "feed-doctype-with-html-names", "kind": "feed", "headers": {"Content-Type": "application/rss+xml"},
     "expect": "refused", "error": "不支持包含文档类型或实体声明的 XML"},
    rss([(TITLES[0] + "&nbsp;", DESCS[0])]).replace(b"<rss", b'<!DOCTYPE rss SYSTEM "http://my.netscape.com/publish/formats/rss-0.91.dtd">\n<rss', 1))

# ------------------------------------------ unlabelled Western pages --

# windows-1252 pages with no label anywhere read as windows-1252; GBK
# pages without one (one with a cut character) keep their GB reading.
WESTERN = {
    "german": ("Bäckerei Müller – Öffnungszeiten", ["Frische Brötchen ab 6 Uhr, Grüße aus der Backstube.",
                                                   "Größe: 500 g für 3,50 €"]),
    "french": ("Café de la Gare – Menu d’été", ["Crème brûlée, soupe à l’oignon et pâté maison.",
                                              "Réservez au 01 23 45 67 89 — merci !"]),
    "spanish": ("Panadería Núñez", ["¿Qué ofrecemos? Pan de leña, ensaïmadas y café.", "Años de tradición en Logroño."]),
    "english": ("Joe’s Café — Opening hours", ["We’re open “every day” from 7 a.m.", "Crêpes, jalapeño toast & more…"]),
}
for lang, (title, paras) in WESTERN.items():
    put({"id": "page-unlabelled-windows-1252-" + lang, "kind": "page", "headers": {"Content-Type": "text/html"},
         "expect": "stored", "title": title, "body": "\n".join(paras)},
        html(title, paras, "cp1252"))
put({"id": "page-unlabelled-gbk", "kind": "page", "headers": {"Content-Type": "text/html"}, "expect": "stored",
     "title": "新品发布会在上海举行", "body": "这款设备采用 iPhone 同款芯片，价格 3999 元。\n欢迎 Mr. Wang 莅临"},
    html("新品发布会在上海举行", ["这款设备采用 iPhone 同款芯片，价格 3999 元。", "欢迎 Mr. Wang 莅临"], "gbk"))
put({"id": "page-unlabelled-gbk-cut-character", "kind": "page", "headers": {"Content-Type": "text/html"},
     "expect": "stored", "title": "新品发布会在上海举行", "body": "这款设备采用新一代芯片\ufffd\n价格 3999 元"},
    "<html><head><title>新品发布会在上海举行</title></head><body><p>这款设备采用新一代芯片".encode("gbk") + b"\xd6"
    + "</p><p>价格 3999 元</p></body></html>".encode("gbk"))

# Every label of the web's encodings, as the standard lists them, with the
# encoding each names; a text for each encoding, encoded by Python's codecs
# (x-user-defined by its rule: each byte above 0x7F to U+F780 + byte - 0x80).
WEB_LABELS = [
    ("utf-8", ["unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"]),
    ("cp866", ["866", "cp866", "csibm866", "ibm866"]),
    ("iso8859_2", ["csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2", "latin2"]),
    ("iso8859_3", ["csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3", "latin3"]),
    ("iso8859_4", ["csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4", "latin4"]),
    ("iso8859_5", ["csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5", "iso_8859-5:1988"]),
    ("iso8859_6", ["arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6", "iso-8859-6-e",
                   "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"]),
    ("iso8859_7", ["csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7", "iso88597",
                   "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"]),
    ("iso8859_8", ["csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8", "iso88598",
                   "iso_8859-8", "iso_8859-8:1988", "visual"]),
    ("iso8859_8", ["csiso88598i", "iso-8859-8-i", "logical"]),
    ("iso8859_10", ["csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"]),
    ("iso8859_13", ["iso-8859-13", "iso8859-13", "iso885913"]),
    ("iso8859_14", ["iso-8859-14", "iso8859-14", "iso885914"]),
    ("iso8859_15", ["csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"]),
    ("iso8859_16", ["iso-8859-16"]),
    ("koi8_r", ["cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"]),
    ("koi8_u", ["koi8-ru", "koi8-u"]),
    ("mac_roman", ["csmacintosh", "mac", "macintosh", "x-mac-roman"]),
    ("cp874", ["dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"]),
    ("cp1250", ["cp1250", "windows-1250", "x-cp1250"]),
    ("cp1251", ["cp1251", "windows-1251", "x-cp1251"]),
    ("cp1252", ["ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1",
                "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"]),
    ("cp1253", ["cp1253", "windows-1253", "x-cp1253"]),
    ("cp1254", ["cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989",
                "l5", "latin5", "windows-1254", "x-cp1254"]),
    ("cp1255", ["cp1255", "windows-1255", "x-cp1255"]),
    ("cp1256", ["cp1256", "windows-1256", "x-cp1256"]),
    ("cp1257", ["cp1257", "windows-1257", "x-cp1257"]),
    ("cp1258", ["cp1258", "windows-1258", "x-cp1258"]),
    ("mac_cyrillic", ["x-mac-cyrillic", "x-mac-ukrainian"]),
    ("gbk", ["chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"]),
    ("gb18030", ["gb18030"]),
    ("big5hkscs", ["big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"]),
    ("euc_jp", ["cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"]),
    ("iso2022_jp", ["csiso2022jp", "iso-2022-jp"]),
    ("cp932", ["csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"]),
    ("cp949", ["cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
               "ksc_5601", "windows-949"]),
    (None, ["csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"]),
    ("utf_16_be", ["unicodefffe", "utf-16be"]),
    ("utf_16_le", ["csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"]),
    ("x-user-defined", ["x-user-defined"]),
]
SAMPLES = {
    "utf-8": "中文网页 café", "cp866": "Привет, мир", "iso8859_2": "Žluťoučký kůň", "iso8859_3": "Ħamrun ġurnata",
    "iso8859_4": "Ķīmija ŗ", "iso8859_5": "Привет, мир", "iso8859_6": "مرحبا", "iso8859_7": "Καλημέρα",
    "iso8859_8": "שלום עולם", "iso8859_10": "Þórður ŋ", "iso8859_13": "Ąžuolas łūpa", "iso8859_14": "Ŵyddfa ẁ",
    "iso8859_15": "Œuvre 10 €", "iso8859_16": "Știință ăț", "koi8_r": "Привет, мир", "koi8_u": "Привіт, їжак",
    "mac_roman": "Café résumé", "cp874": "สวัสดี", "cp1250": "Žluťoučký kůň", "cp1251": "Привет, мир",
    "cp1252": "Café “x” – 10 €", "cp1253": "Καλημέρα", "cp1254": "Çalışkan öğrenci", "cp1255": "שלום עולם",
    "cp1256": "مرحبا بالعالم", "cp1257": "Ąžuolas łūpa", "cp1258": "Đơn giá ₫", "mac_cyrillic": "Привет, мир",
    "gbk": "中文网页", "gb18030": "中文网页€😀", "big5hkscs": "中文網頁", "euc_jp": "お知らせ 株式会社",
    "iso2022_jp": "お知らせ 株式会社", "cp932": "お知らせ ①㈱", "cp949": "똠방각하 안녕", "utf_16_be": "中文 Ünïcode",
    "utf_16_le": "中文 Ünïcode", None: "안녕하세요",
}
labels = []
for codec, names in WEB_LABELS:
    if codec == "x-user-defined":
        raw, text = b"abc\x80\xff", "abc\uf780\uf7ff"
    elif codec is None:
        raw, text = SAMPLES[None].encode("iso2022_kr"), None
    else:
        text = SAMPLES[codec]
        raw = text.encode(codec)
    for name in names:
        labels.append({"label": name, "bytes": raw.hex(), "text": text})
with open(os.path.join(HERE, "labels.json"), "w", encoding="utf-8") as f:
    json.dump(labels, f, ensure_ascii=False, indent=0)
    f.write("\n")

with open(os.path.join(HERE, "manifest.json"), "w", encoding="utf-8") as f:
    json.dump(manifest, f, ensure_ascii=False, indent=1)
    f.write("\n")
