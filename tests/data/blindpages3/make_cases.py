#!/usr/bin/env python3
"""Writes the third blind ring of web-reading cases into cases/ and
manifest.json next to this file. Standard library only; deterministic.

Each case is the body exactly as a server sends it, the Content-Type header
sent with it, and what the publisher wrote: the title and a few excerpts of
the text a reader of the site sees (pages), or the item count and item
titles (feeds). The expectation never depends on how any program reads the
bytes; where the bytes are deliberately ambiguous the note says so.

Checks made before anything is written:
- each body decodes strictly, in the codec that wrote it, back to its source;
- every character outside ASCII comes back the same through the table a
  browser uses for that encoding where Python's tables differ (GB 18030 for
  GBK, cp950 and big5hkscs for Big5, shift_jis and cp932 for Shift_JIS,
  cp949 for EUC-KR);
- the expected title and excerpts are in the page's readable text, taken
  with html.parser from the decoded source (nothing from script or style);
- a feed parses with xml.etree, has the stated number of items and exactly
  the stated titles in order;
- an unlabelled body has no "charset" in its ASCII bytes and no encoding in
  an XML declaration; a labelled one carries its label text;
- ids are distinct, and every note ends with a [bytes: ...] tag.
"""
import html
import html.parser
import json
import os
import re
import unicodedata
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
CASES_DIR = os.path.join(HERE, "cases")
MANIFEST = []
BODIES = {}
PROBLEMS = []

# Python codec -> the encoding's name as the notes give it
NAME = {
    "gbk": "GBK", "gb18030": "GB 18030", "cp936": "GBK (code page 936, 0x80 is the euro sign)",
    "big5": "Big5", "cp932": "Shift_JIS (code page 932)", "euc_jp": "EUC-JP",
    "cp949": "EUC-KR (code page 949)", "euc_kr": "EUC-KR", "utf-8": "UTF-8",
    "cp1250": "windows-1250", "cp1251": "windows-1251", "cp1252": "windows-1252",
    "cp1253": "windows-1253", "cp1254": "windows-1254", "cp1255": "windows-1255",
    "cp1257": "windows-1257", "cp1258": "windows-1258", "cp874": "windows-874",
    "tis_620": "TIS-620", "koi8_r": "KOI8-R", "koi8_u": "KOI8-U", "cp866": "IBM866",
    "mac_cyrillic": "x-mac-cyrillic", "iso8859_2": "ISO-8859-2", "iso8859_5": "ISO-8859-5",
    "iso8859_7": "ISO-8859-7", "iso8859_9": "ISO-8859-9", "iso8859_13": "ISO-8859-13",
    "iso8859_15": "ISO-8859-15", "iso8859_1": "ISO-8859-1", "ascii": "ASCII",
}

# characters whose byte form a browser's table reads differently from Python's
# tables for the same encoding; the texts avoid them
RISKY = {
    "cp932": "\u301c\uff5e\u2212\uff0d\u2016\u2225\uffe0\uffe1\uffe2\u00a2\u00a3\u00ac\u2014\u2015\\",
    "euc_jp": "\u301c\uff5e\u2212\uff0d\u2016\u2225\uffe0\uffe1\uffe2\u00a2\u00a3\u00ac\u2014\u2015\\",
    "big5": "\u2027\u2022\u203e\uffe3\u2014\u2013\u2574\u00a5\uffe5",
}


def encode(text, codec):
    if codec == "cp936":
        return b"\x80".join(p.encode("gbk") for p in text.split("\u20ac"))
    if codec == "big5":
        return text.encode("cp950")
    return text.encode(codec)


def decode(data, codec):
    if codec == "cp936":
        return "\u20ac".join(p.decode("gbk") for p in data.split(b"\x80"))
    if codec == "big5":
        return data.decode("cp950")
    if codec == "utf-8" and data[:3] == b"\xef\xbb\xbf":
        return data[3:].decode("utf-8")
    return data.decode(codec)


def browser_tables_agree(cid, text, codec):
    """Each non-ASCII character through the browser's table comes back."""
    other = {"gbk": ["gb18030"], "cp936": ["gb18030"], "big5": ["big5hkscs"],
             "cp932": ["cp932"], "euc_jp": ["euc_jp"], "cp949": ["cp949"],
             "euc_kr": ["cp949"]}.get(codec)
    bad = set(RISKY.get(codec, "")) & set(text)
    if bad:
        PROBLEMS.append("%s: characters read differently by a browser: %r" % (cid, sorted(bad)))
    if not other:
        return
    for ch in sorted(set(c for c in text if ord(c) > 0x7F)):
        raw = encode(ch, codec)
        for o in other:
            try:
                back = raw.decode(o)
            except UnicodeDecodeError:
                back = None
            if back != ch:
                PROBLEMS.append("%s: %r does not come back through %s" % (cid, ch, o))
        if codec == "cp932":
            try:
                if ch.encode("shift_jis") != raw:
                    PROBLEMS.append("%s: %r has two Shift_JIS forms" % (cid, ch))
            except UnicodeEncodeError:
                pass


# ---------------------------------------------------------------- readable text

class Reader(html.parser.HTMLParser):
    SKIP = {"script", "style", "noscript", "template", "svg"}
    BLOCK = {"p", "div", "br", "li", "tr", "td", "th", "h1", "h2", "h3", "h4", "table",
             "ul", "ol", "dt", "dd", "pre", "section", "article", "header", "footer",
             "nav", "blockquote", "caption", "dl", "hr"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.skip = 0
        self.in_title = False
        self.title = None
        self.pieces = []      # text of single text nodes
        self.lines = [""]

    def handle_starttag(self, tag, attrs):
        if tag in self.SKIP:
            self.skip += 1
        elif tag == "title":
            self.in_title = True
            self.title = ""
        if tag in self.BLOCK:
            self.lines.append("")

    def handle_endtag(self, tag):
        if tag in self.SKIP:
            self.skip = max(0, self.skip - 1)
        elif tag == "title":
            self.in_title = False
        if tag in self.BLOCK:
            self.lines.append("")

    def handle_data(self, data):
        if self.in_title:
            self.title += data
            return
        if self.skip:
            return
        self.lines[-1] += data
        if "\u00a0" in data:
            return
        t = norm(data)
        if t:
            self.pieces.append(t)


def norm(s):
    return re.sub(r"[\s\u3000\u00a0]+", " ", s).strip()


def read_page(text):
    r = Reader()
    r.feed(text)
    r.close()
    lines = [norm(l) for l in r.lines]
    return norm(r.title or ""), "\n".join(l for l in lines if l), r.pieces


def pick(pieces, n=3):
    """Excerpts: single text nodes, those beyond ASCII first, cut to 80."""
    out = []
    for p in sorted(pieces, key=lambda s: (all(ord(c) < 128 for c in s), -min(len(s), 60))):
        if len(p) < 4 or p in out:
            continue
        if len(p) > 80:
            cut = p[:80]
            sp = cut.rfind(" ")
            p = cut[:sp] if sp > 30 else p[:60]
            p = p.strip()
        if any(p in o or o in p for o in out):
            continue
        out.append(p)
        if len(out) == n:
            break
    return out


# ---------------------------------------------------------------- builders

def page(title, blocks, head="", lang=None, doctype="<!DOCTYPE html>", nl="\n", bodyattr=""):
    parts = [doctype] if doctype else []
    parts.append("<html%s>" % (' lang="%s"' % lang if lang else ""))
    parts.append("<head>")
    if head:
        parts.append(head)
    if title is not None:
        parts.append("<title>%s</title>" % title)
    parts.append("</head>")
    parts.append("<body%s>" % bodyattr)
    for b in blocks:
        parts.append(b if b.lstrip().startswith("<") else "<p>%s</p>" % b)
    parts.append("</body>")
    parts.append("</html>")
    return nl.join(parts) + nl


def meta(cs):
    return '<meta charset="%s">' % cs


def meta_he(cs):
    return '<meta http-equiv="Content-Type" content="text/html; charset=%s">' % cs


def table(rows, head=None, attrs=' border="1"'):
    out = ["<table%s>" % attrs]
    if head:
        out.append("<tr>" + "".join("<th>%s</th>" % h for h in head) + "</tr>")
    for r in rows:
        out.append("<tr>" + "".join("<td>%s</td>" % c for c in r) + "</tr>")
    out.append("</table>")
    return "\n".join(out)


def ul(items):
    return "<ul>\n" + "\n".join("<li>%s</li>" % i for i in items) + "\n</ul>"


def unlabelled_ok(cid, data, content_type, kind):
    asc = bytes(b for b in data if b < 0x80).lower()
    if b"charset" in asc or (content_type and "charset" in content_type.lower()):
        PROBLEMS.append("%s: unlabelled body carries a charset" % cid)
    if kind == "feed" and re.match(rb"\s*<\?xml[^>]*encoding", data):
        PROBLEMS.append("%s: unlabelled feed declares an encoding" % cid)
    if data[:3] == b"\xef\xbb\xbf" or data[:2] in (b"\xff\xfe", b"\xfe\xff"):
        PROBLEMS.append("%s: unlabelled body has a byte order mark" % cid)


def tag(codec, extra=""):
    return "[bytes: %s%s]" % (NAME[codec], extra)


def add_page(cid, lang, producer, src, codec, ctype, note, label=None, excerpts=None,
             title=None, ext="html", bytes_extra="", n=3):
    data = encode(src, codec)
    if decode(data, codec) != src:
        PROBLEMS.append("%s: bytes do not decode back" % cid)
    browser_tables_agree(cid, src, codec)
    if ctype and ctype.startswith("text/plain"):
        got_title, text, pieces = "", norm(src), [norm(l) for l in src.split("\n") if norm(l)]
    else:
        got_title, text, pieces = read_page(src)
    if title is None:
        title = got_title
    if excerpts is None:
        excerpts = pick(pieces, n)
    flat = norm(text)
    if title != got_title:
        PROBLEMS.append("%s: title %r is not the page's %r" % (cid, title, got_title))
    for e in excerpts:
        if e not in flat and e not in pieces:
            PROBLEMS.append("%s: excerpt not in the readable text: %r" % (cid, e))
    if not excerpts:
        PROBLEMS.append("%s: no excerpt" % cid)
    expect = {"outcome": "stored", "title": title, "text_contains": excerpts}
    if label is None:
        unlabelled_ok(cid, data, ctype, "page")
        expect["guess_ok"] = True
    else:
        if label.lower().encode() not in data.lower() and label.lower() not in (ctype or "").lower():
            PROBLEMS.append("%s: label %r not found" % (cid, label))
    full = note.rstrip() + " " + tag(codec, bytes_extra)
    MANIFEST.append({"id": cid, "kind": "page", "lang": lang, "producer": producer,
                     "file": "cases/%s.%s" % (cid, ext), "content_type": ctype,
                     "content_encoding": None, "expect": expect, "note": full})
    BODIES[cid + "." + ext] = data


def rss(channel, items, decl=None, link="http://example.com/", fmt="rss", oneline=False,
        extra_ns="", chan_extra=""):
    """items: list of (title, description or None, extra xml or '')."""
    nl = "" if oneline else "\n"
    ind = "" if oneline else "  "
    out = []
    if decl:
        out.append(decl)
    if fmt == "rss":
        out.append('<rss version="2.0"%s>' % extra_ns)
        out.append("<channel>")
        out.append(ind + "<title>%s</title>" % channel)
        out.append(ind + "<link>%s</link>" % link)
        out.append(ind + "<description>%s</description>" % channel)
        if chan_extra:
            out.append(ind + chan_extra)
        for k, it in enumerate(items):
            t, d = it[0], it[1]
            x = it[2] if len(it) > 2 else ""
            s = ind + "<item><title>%s</title><link>%sa/%d</link>" % (t, link, k + 1)
            if d is not None:
                s += "<description>%s</description>" % d
            s += x + "</item>"
            out.append(s)
        out.append("</channel>")
        out.append("</rss>")
    elif fmt == "rss091":
        out.append('<!DOCTYPE rss PUBLIC "-//Netscape Communications//DTD RSS 0.91//EN" '
                   '"http://my.netscape.com/publish/formats/rss-0.91.dtd">')
        out.append('<rss version="0.91">')
        out.append("<channel>")
        out.append("<title>%s</title><link>%s</link><description>%s</description><language>%s</language>"
                   % (channel, link, channel, extra_ns or "en"))
        for k, it in enumerate(items):
            out.append("<item><title>%s</title><link>%sa/%d</link>%s</item>"
                       % (it[0], link, k + 1, "" if it[1] is None else "<description>%s</description>" % it[1]))
        out.append("</channel>")
        out.append("</rss>")
    elif fmt == "rdf":
        out.append('<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" '
                   'xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/">')
        out.append('<channel rdf:about="%s"><title>%s</title><link>%s</link><description>%s</description>'
                   % (link, channel, link, channel))
        out.append("<items><rdf:Seq>" + "".join('<rdf:li rdf:resource="%sa/%d"/>' % (link, k + 1)
                                                for k in range(len(items))) + "</rdf:Seq></items>")
        out.append("</channel>")
        for k, it in enumerate(items):
            x = it[2] if len(it) > 2 else ""
            out.append('<item rdf:about="%sa/%d"><title>%s</title><link>%sa/%d</link>%s%s</item>'
                       % (link, k + 1, it[0], link, k + 1,
                          "" if it[1] is None else "<description>%s</description>" % it[1], x))
        out.append("</rdf:RDF>")
    elif fmt == "atom":
        out.append('<feed xmlns="http://www.w3.org/2005/Atom"%s>' % extra_ns)
        out.append(ind + "<title>%s</title>" % channel)
        out.append(ind + '<id>%s</id><updated>2026-03-02T08:00:00Z</updated>' % link)
        out.append(ind + '<link href="%s"/>' % link)
        for k, it in enumerate(items):
            t, d = it[0], it[1]
            x = it[2] if len(it) > 2 else ""
            s = ind + "<entry>%s<id>%sa/%d</id><updated>2026-03-02T08:%02d:00Z</updated><link href=\"%sa/%d\"/>" % (
                t if t.startswith("<title") else "<title>%s</title>" % t, link, k + 1, k % 60, link, k + 1)
            if d is not None:
                s += d if d.startswith("<") and (d.startswith("<summary") or d.startswith("<content")) \
                    else "<summary>%s</summary>" % d
            s += x + "</entry>"
            out.append(s)
        out.append("</feed>")
    return nl.join(out) + ("" if oneline else "\n")


def feed_titles(text):
    body = re.sub(r"^\s*<\?xml[^>]*\?>", "", text)
    body = re.sub(r"<!DOCTYPE[^>]*>", "", body)
    root = ET.fromstring(body)
    items = [e for e in root.iter() if e.tag.split("}")[-1] in ("item", "entry")]
    titles = []
    for it in items:
        t = [c for c in it if c.tag.split("}")[-1] == "title"]
        if not t:
            titles.append("")
            continue
        t = t[0]
        s = "".join(t.itertext())
        if t.get("type") == "html":
            s = html.unescape(re.sub(r"<[^>]*>", "", s))
        titles.append(norm(s))
    return len(items), titles


def add_feed(cid, lang, producer, src, codec, ctype, note, label=None, titles=None,
             bytes_extra="", prefix=b""):
    data = prefix + encode(src, codec)
    if decode(data, codec) != src:
        PROBLEMS.append("%s: bytes do not decode back" % cid)
    browser_tables_agree(cid, src, codec)
    try:
        n, got = feed_titles(src)
    except ET.ParseError as e:
        PROBLEMS.append("%s: feed does not parse: %s" % (cid, e))
        n, got = 0, []
    if titles is not None and titles != got:
        PROBLEMS.append("%s: titles differ: %r" % (cid, got))
    if label is None:
        unlabelled_ok(cid, data, ctype, "feed")
    elif label.lower().encode() not in data.lower() and label.lower() not in (ctype or "").lower():
        PROBLEMS.append("%s: label %r not found" % (cid, label))
    full = note.rstrip() + " " + tag(codec, bytes_extra)
    MANIFEST.append({"id": cid, "kind": "feed", "lang": lang, "producer": producer,
                     "file": "cases/%s.xml" % cid, "content_type": ctype,
                     "content_encoding": None,
                     "expect": {"outcome": "stored", "items": n, "titles": got},
                     "note": full})
    BODIES[cid + ".xml"] = data


def cp1258_form(text):
    """Vietnamese as windows-1258 writes it: the precomposed letters the code
    page has, tone marks as combining characters after them."""
    out = []
    for ch in text:
        try:
            ch.encode("cp1258")
            out.append(ch)
            continue
        except UnicodeEncodeError:
            pass
        d = unicodedata.normalize("NFD", ch)
        base, marks = d[0], d[1:]
        done = False
        for k, m in enumerate(marks):
            comp = unicodedata.normalize("NFC", base + m)
            rest = marks[:k] + marks[k + 1:]
            try:
                (comp + rest).encode("cp1258")
            except UnicodeEncodeError:
                continue
            if len(comp) == 1:
                out.append(comp + rest)
                done = True
                break
        if not done:
            try:
                d.encode("cp1258")
                out.append(d)
                done = True
            except UnicodeEncodeError:
                pass
        if not done:
            raise ValueError("cp1258 cannot write %r" % ch)
    return "".join(out)


# ================================================================ A: numbers, units, listings
def listings():
    # --- Chinese real estate, GBK, unlabelled
    src = page("【二手房】朝阳区望京 3室2厅 128㎡ 南北通透 - 安居房产网", [
        "<h1>望京西园三区 3室2厅2卫</h1>",
        table([["总价", "865万元"], ["单价", "67,578元/㎡"], ["建筑面积", "128.00㎡"],
               ["楼层", "中楼层/共18层"], ["朝向", "南北"], ["装修", "精装"], ["挂牌时间", "2026年02月14日"]]),
        "房源描述：业主自住，满五唯一，税费低。距地铁14号线望京站约600米，步行8分钟。",
        "小区绿化率35%，容积率2.8，物业费3.2元/㎡·月，车位充足。",
        "<p>经纪人：王女士 &nbsp; 电话：138-0000-1234 &nbsp; 带看次数：近7天23次</p>",
    ], lang="zh-CN")
    add_page("gbk_realestate_listing", "zh-CN", "property listing portal, old template without a charset",
             src, "gbk", "text/html",
             "A second-hand flat listing: prices in 万元, areas and fees per ㎡ (A9A4), a key-value table, counters. No label anywhere.")
    # --- Taiwanese real estate, Big5, meta
    src = page("信義區 電梯大樓 三房二廳 34.5坪 - 好宅591", [
        "<h2>售價：2,880萬 &nbsp; 單價：83.5萬/坪</h2>",
        table([["建物登記", "34.5坪（含車位）"], ["主建物", "21.3坪"], ["屋齡", "18年"],
               ["樓層", "8F/15F"], ["格局", "3房2廳2衛"], ["管理費", "3,200元/月"]]),
        "近捷運象山站步行5分鐘，生活機能完善，學區：信義國小、信義國中。",
        "屋主誠售，可議價，歡迎預約看屋。",
    ], head=meta_he("big5"), lang="zh-TW")
    add_page("big5_realestate_ping", "zh-TW", "Taiwanese property listing site",
             src, "big5", "text/html",
             "Area in 坪 and prices in 萬, a key-value table, meta http-equiv big5.", label="big5")
    # --- Korean apartment, EUC-KR, header only
    src = page("래미안 퍼스티지 84㎡ 매매 - 부동산114", [
        "<h1>반포동 래미안 퍼스티지 112동</h1>",
        table([["전용면적", "84.93㎡ (25.7평)"], ["매매가", "32억 5,000만원"], ["관리비", "약 38만원"],
               ["층", "15/32층"], ["방향", "남향"], ["입주가능일", "2026년 5월 이후 협의"]]),
        "지하철 9호선 신반포역 도보 3분. 초·중·고 도보 통학 가능.",
        "조회수 1,284 · 관심 57",
    ], lang="ko")
    add_page("euckr_apartment_header", "ko", "Korean real-estate portal, charset only in the header",
             src, "cp949", "text/html; charset=euc-kr",
             "Areas in ㎡ and 평, a price in 억 and 만원, middle dots. The label is only in the HTTP header.",
             label="euc-kr")
    # --- Japanese rental, Shift_JIS, unlabelled
    src = page("【賃貸】世田谷区 1LDK 42.15㎡ 家賃12.8万円 - すまいナビ", [
        "<h1>グランメゾン三軒茶屋 203号室</h1>",
        table([["家賃", "128,000円"], ["管理費", "8,000円"], ["敷金/礼金", "1ヶ月/1ヶ月"],
               ["専有面積", "42.15㎡"], ["間取り", "1LDK"], ["築年数", "築7年"], ["交通", "東急田園都市線 三軒茶屋駅 徒歩6分"]]),
        "南向きバルコニー、独立洗面台、宅配ボックス、オートロック完備。",
        "ペット相談可（小型犬1匹まで）。",
    ], lang="ja")
    add_page("sjis_rental_unlabelled", "ja", "Japanese rental listing, static HTML from an estate agent's tool",
             src, "cp932", "text/html",
             "Rent in 円, area in ㎡ (NEC row 13 in code page 932), 1LDK and ヶ. No label anywhere.")
    # --- Weather pages
    src = page("北京天气预报 - 7天", [
        "<h1>北京 今天 3月2日 星期一</h1>",
        "<p>晴转多云 &nbsp; -3℃～9℃ &nbsp; 北风3-4级 &nbsp; 空气质量：良 (AQI 68)</p>",
        table([["3月3日", "多云", "-1℃/11℃", "南风2级"], ["3月4日", "小雨", "2℃/8℃", "东风3级"],
               ["3月5日", "阴", "0℃/7℃", "北风4-5级"]], head=["日期", "天气", "气温", "风力"]),
        "温馨提示：昼夜温差大，早晚注意添衣。紫外线强度：中等。相对湿度45%。",
    ], lang="zh-CN")
    add_page("gbk_weather_week", "zh-CN", "city weather page", src, "gbk", "text/html",
             "Temperatures with ℃ (A1E6) and a full-width tilde range, wind force, AQI, a small table. No label anywhere.")
    src = page("台北市 天氣 - 中央氣象署", [
        "<h2>今日 多雲時晴 18°C - 24°C</h2>",
        "<p>降雨機率 20% &nbsp; 相對濕度 75% &nbsp; 紫外線指數 6 高量級</p>",
        "明日東北季風增強，北部及東北部轉有短暫雨，溫度略降，低溫約16度。",
    ], head=meta("big5"), lang="zh-TW")
    add_page("big5_weather_today", "zh-TW", "weather bureau city page", src, "big5", "text/html",
             "Degree sign plus Latin C, percentages. Meta charset big5.", label="big5")
    src = page("東京の天気 - 10日間天気", [
        "<h1>東京都 千代田区の天気</h1>",
        table([["今日 3/2(月)", "晴れ時々曇り", "14℃", "5℃", "10%"], ["明日 3/3(火)", "雨", "9℃", "6℃", "80%"],
               ["3/4(水)", "曇り", "12℃", "4℃", "30%"]], head=["日付", "天気", "最高", "最低", "降水確率"]),
        "花粉飛散情報：スギ花粉 非常に多い。外出時はマスクを。",
    ], head=meta("Shift_JIS"), lang="ja")
    add_page("sjis_weather_table", "ja", "weather portal", src, "cp932", "text/html",
             "A forecast table with ℃ and percentages. Meta charset Shift_JIS.", label="Shift_JIS")
    src = page("서울 날씨 - 주간예보", [
        "<p>현재 2.4℃ 체감 -1.0℃ 습도 41% 바람 북서 3.2m/s</p>",
        "<p>미세먼지 좋음(27㎍/㎥) · 초미세먼지 보통(18㎍/㎥)</p>",
        "내일 아침 최저기온 -4도, 낮 최고기온 8도로 일교차가 크겠습니다.",
    ], lang="ko")
    add_page("euckr_weather_dust", "ko", "Korean weather page", src, "cp949", "text/html",
             "℃, ㎍/㎥ (both KS X 1001), m/s. No label anywhere.")
    src = page("Погода в Новосибирске на неделю", [
        "<h1>Новосибирск, понедельник 2 марта</h1>",
        "<p>Днём &minus;8&hellip;&minus;5 °C, ночью до &minus;17 °C. Ветер юго-западный, 4–6 м/с. Давление 752 мм рт. ст.</p>",
        table([["Вт", "&minus;12 / &minus;4", "снег"], ["Ср", "&minus;15 / &minus;7", "облачно"], ["Чт", "&minus;19 / &minus;9", "ясно"]]),
    ], head=meta("windows-1251"), lang="ru")
    add_page("cp1251_weather_week", "ru", "Russian city weather site", src, "cp1251", "text/html",
             "Degree sign (B0) and en dash (96) of windows-1251; minus signs and the ellipsis as entities, as the site's editor writes them. Meta windows-1251.",
             label="windows-1251")
    src = page("Καιρός Αθήνα - Πρόγνωση 5 ημερών", [
        "<h1>Αθήνα: Αίθριος, 17°C</h1>",
        "<p>Άνεμοι Β 4 μποφόρ, υγρασία 55%. Μέγιστη 19°C, ελάχιστη 9°C.</p>",
        "Την Τετάρτη αναμένονται βροχές στα δυτικά και νότια.",
    ], lang="el")
    add_page("cp1253_weather_athens", "el", "Greek weather page", src, "cp1253", "text/html",
             "Greek with tonos (Ά is A2 in windows-1253), degree sign. No label anywhere.")
    # --- Prices
    src = page("Angebote der Woche – Frische & Feinkost", [
        "<h1>Unsere Angebote vom 2. bis 7. März</h1>",
        ul(["Rinderhüftsteak, 1 kg: 24,99 €", "Bio-Äpfel „Elstar“, 2 kg: 3,49 €",
            "Käse-Auswahl, 100 g: 1,79 €", "Weißwein, 0,75 l: 5,99 € (1 l = 7,99 €)"]),
        "Alle Preise inkl. MwSt. Solange der Vorrat reicht.",
    ], lang="de")
    add_page("cp1252_de_prices", "de", "German supermarket weekly offers", src, "cp1252", "text/html",
             "Prices with € (80), German quotes „“ (84, 93), en dash (96), umlauts and ß. No label anywhere.")
    src = page("Promotions : bœuf, œufs et fromages", [
        "<h1>Boucherie Martin - promotions de la semaine</h1>",
        ul(["Côte de bœuf maturée : 34,90 € le kg", "Œufs plein air, boîte de 12 : 4,20 €",
            "Comté 18 mois : 2,65 € les 100 g"]),
        "Ouvert du mardi au samedi, 8 h - 19 h 30.",
    ], head=meta("iso-8859-15"), lang="fr")
    add_page("iso8859_15_fr_oe_euro", "fr", "French butcher's page", src, "iso8859_15", "text/html",
             "ISO-8859-15 puts € at A4, œ at BD and Œ at BC (where ISO-8859-1 has ¤ ½ ¼). Meta iso-8859-15.",
             label="iso-8859-15")
    src = page("Promocje tygodnia – Sklep Żabka", [
        "<h1>Gorące promocje</h1>",
        ul(["Masło ekstra 200 g – 6,49 zł", "Kiełbasa śląska 1 kg – 21,99 zł", "Jabłka ligol 1 kg – 3,29 zł",
            "Woda źródlana 6 × 1,5 l – 9,99 zł"]),
        "Ceny obowiązują od środy do niedzieli lub do wyczerpania zapasów.",
    ], lang="pl")
    add_page("cp1250_pl_prices", "pl", "Polish shop offers", src, "cp1250", "text/html",
             "Prices in zł, ś (9C) and ź (9F) of windows-1250, the multiplication sign, en dashes. No label anywhere.")
    src = page("Bảng giá điện thoại tháng 3", [
        "<h1>Bảng giá điện thoại di động</h1>",
        table([["Điện thoại A15 128GB", "4.490.000₫"], ["Điện thoại Note 13", "5.290.000₫"],
               ["Máy tính bảng 10 inch", "7.990.000₫"]], head=["Sản phẩm", "Giá"]),
        "Giá đã bao gồm thuế VAT. Bảo hành chính hãng 12 tháng.",
    ], head=meta_he("windows-1258"), lang="vi")
    add_page("cp1258_vi_price_table", "vi", "Vietnamese phone shop price list", cp1258_form(src), "cp1258", "text/html",
             "Dong sign ₫ (FE) after each price; tone marks as combining characters (windows-1258 has no precomposed toned letters, so the text the reader sees is base letter plus mark). Meta http-equiv windows-1258.",
             label="windows-1258")
    src = page("ราคาทองคำวันนี้", [
        "<h1>ราคาทองคำ 2 มีนาคม 2569</h1>",
        table([["ทองคำแท่ง", "42,350.00", "42,450.00"], ["ทองรูปพรรณ", "41,587.96", "42,950.00"]],
              head=["ประเภท", "รับซื้อ (บาท)", "ขายออก (บาท)"]),
        "ราคาปรับขึ้น 50 บาท เมื่อเวลา 09:31 น. ครั้งที่ 1",
    ], lang="th")
    add_page("tis620_gold_price", "th", "Thai gold price page", src, "tis_620", "text/html",
             "A price table in baht, a Buddhist-era year (2569), the abbreviation mark ฯ-free text with น. No label anywhere.")
    src = page("Kampanya: Kış indirimleri başladı", [
        "<h1>Kış İndirimleri</h1>",
        ul(["Erkek mont: 1.299,90 TL yerine 899,90 TL", "Kadın bot: 749,90 TL", "Çocuk atkı-bere seti: 189,90 TL"]),
        "Kargo 500 TL üzeri ücretsiz. Kampanya 15 Mart'a kadar geçerlidir.",
    ], head=meta("iso-8859-9"), lang="tr")
    add_page("iso8859_9_tr_prices", "tr", "Turkish clothing shop", src, "iso8859_9", "text/html",
             "Turkish ğ ş ı İ (ISO-8859-9), prices in TL. Meta iso-8859-9.", label="iso-8859-9")
    # --- Sports results
    rows = [["1", "上海海港", "30", "21", "6", "3", "71:30", "69"], ["2", "上海申花", "30", "20", "7", "3", "59:25", "67"],
            ["3", "成都蓉城", "30", "18", "6", "6", "62:32", "60"], ["4", "北京国安", "30", "15", "9", "6", "58:40", "54"],
            ["5", "山东泰山", "30", "14", "8", "8", "52:41", "50"]]
    src = page("中超积分榜 2025赛季 第30轮", [
        "<h1>中超联赛积分榜</h1>",
        table(rows, head=["排名", "球队", "场次", "胜", "平", "负", "进/失球", "积分"]),
        "第30轮战报：上海海港主场3比1击败北京国安，提前一轮锁定冠军。",
        "<p class=\"src\">数据来源：中国足协 &nbsp; 更新时间：2025-11-02 21:45</p>",
    ], head=meta("gb2312"), lang="zh-CN")
    add_page("gbk_football_table", "zh-CN", "sports portal standings page", src, "gbk", "text/html",
             "A standings table of numbers and team names, scores written 3比1 and 71:30. Meta gb2312.", label="gb2312")
    src = page("KBO 리그 경기 결과 - 3월 2일", [
        table([["LG", "5", "", "3", "두산"], ["KIA", "2", "", "7", "삼성"], ["SSG", "4", "", "4", "키움"]],
              head=["원정", "점수", "", "점수", "홈"]),
        "LG 트윈스가 잠실 라이벌전에서 5대3으로 승리했다. 결승타는 7회초 2사 2·3루에서 나왔다.",
        "관중 23,750명 (매진)",
    ], head=meta("euc-kr"), lang="ko")
    add_page("euckr_baseball_results", "ko", "Korean sports news results box", src, "cp949", "text/html",
             "A score table, a middle dot in 2·3루, counts. Meta euc-kr.", label="euc-kr")
    src = page("Премьер-лига: результаты 20-го тура", [
        "<h1>Результаты матчей</h1>",
        table([["Зенит", "2:1", "Спартак"], ["ЦСКА", "0:0", "Локомотив"], ["Краснодар", "3:2", "Динамо"]]),
        "Зенит сохранил лидерство, опережая Краснодар на два очка.",
    ], lang="ru")
    add_page("cp1251_football_results", "ru", "Russian sports site results", src, "cp1251", "text/html",
             "Short result table and one sentence. No label anywhere.")
    src = page("Super League: Αποτελέσματα 22ης αγωνιστικής", [
        table([["Ολυμπιακός", "2-0", "ΑΕΚ"], ["ΠΑΟΚ", "1-1", "Παναθηναϊκός"], ["Άρης", "3-1", "ΟΦΗ"]]),
        "Ο Ολυμπιακός πήρε το ντέρμπι και ανέβηκε στην κορυφή της βαθμολογίας.",
    ], head=meta("iso-8859-7"), lang="el")
    add_page("iso8859_7_results", "el", "Greek sports site", src, "iso8859_7", "text/html",
             "Latin league name with Greek club names; ϊ and Ά in ISO-8859-7 positions (B6 for Ά, where windows-1253 has A2). Meta iso-8859-7.",
             label="iso-8859-7")
    # --- Timetables
    times = [("05:32", "各停", "高尾"), ("05:47", "快速", "高尾"), ("06:02", "中央特快", "大月"),
             ("06:10", "各停", "立川"), ("06:19", "快速", "青梅"), ("06:25", "通勤特快", "高尾"),
             ("06:33", "快速", "八王子"), ("06:41", "各停", "豊田")]
    src = page("JR中央線 新宿駅 時刻表（平日・下り）", [
        "<h1>新宿駅 中央線快速 下り 平日ダイヤ</h1>",
        table([list(t) for t in times], head=["発車", "種別", "行先"]),
        "※ダイヤ改正（3月15日）以降の時刻です。",
    ], head=meta_he("x-sjis"), lang="ja")
    add_page("sjis_train_timetable", "ja", "railway timetable page", src, "cp932", "text/html",
             "A timetable of times, train types and destinations, a reference mark ※. Meta http-equiv x-sjis.",
             label="x-sjis")
    src = page("G101次列车时刻表", [
        "<h1>G101 北京南→上海虹桥</h1>",
        table([["1", "北京南", "----", "06:36", "----"], ["2", "济南西", "08:12", "08:14", "2分"],
               ["3", "南京南", "10:21", "10:23", "2分"], ["4", "上海虹桥", "11:41", "----", "----"]],
              head=["站序", "站名", "到达", "发车", "停留"]),
        "全程1318公里，历时5小时05分。二等座¥553.0，一等座¥930.0。",
    ], lang="zh-CN")
    add_page("gbk_train_timetable", "zh-CN", "train timetable lookup site", src.replace("¥", "￥"), "gbk", "text/html",
             "Stop table with times and dashes, an arrow →, prices with the full-width yen sign ￥ (A3A4). No label anywhere.")
    src = page("高鐵時刻表 台北→左營", [
        table([["0803", "07:15", "08:45", "1:30"], ["0609", "07:51", "09:36", "1:45"], ["0117", "08:06", "09:42", "1:36"]],
              head=["車次", "出發", "抵達", "行車時間"]),
        "標準車廂全票 NT$1,490；商務車廂 NT$2,440。",
    ], head=meta("big5"), lang="zh-TW")
    add_page("big5_hsr_timetable", "zh-TW", "timetable page of a Taiwanese travel site", src, "big5", "text/html",
             "Times and fares in NT$, full-width semicolon. Meta charset big5.", label="big5")
    # --- Product data sheets
    src = page("小米14 Pro 参数规格", [
        "<h1>小米14 Pro 详细参数</h1>",
        table([["屏幕", "6.73英寸 AMOLED，3200×1440，120Hz"], ["处理器", "骁龙8 Gen 3，最高主频3.3GHz"],
               ["电池", "4880mAh，支持120W有线快充、50W无线快充"], ["尺寸", "161.4×75.3×8.49mm"],
               ["重量", "约223g"], ["防水", "IP68"], ["参考价", "4999元起"]]),
        "注：以上参数以实际产品为准，重量误差±2g。",
    ], lang="zh-CN")
    add_page("gbk_phone_datasheet", "zh-CN", "gadget data-sheet page", src, "gbk", "text/html",
             "Data table mixing Latin units (mAh, GHz, mm) with Chinese, × and ±, 骁 (outside GB 2312). No label anywhere.")
    src = page("デジタル一眼カメラ 仕様", [
        table([["有効画素数", "約2420万画素"], ["撮像素子", "35mmフルサイズ（35.9×23.9mm）"],
               ["ISO感度", "100～51200"], ["質量", "約650g（バッテリー、メモリーカード含む）"],
               ["使用温度", "0～40℃"]]),
        "※仕様および外観は、改良のため予告なく変更することがあります。",
    ], head=meta("shift_jis"), lang="ja")
    add_page("sjis_camera_datasheet", "ja", "camera maker's data-sheet page", src.replace("～", "-"), "cp932", "text/html",
             "Data table with ×, ℃, 約 and numbers with units. Ranges written with a hyphen. Meta shift_jis.",
             label="shift_jis")
    src = page("Technické parametry – pračka", [
        table([["Kapacita", "8 kg"], ["Otáčky odstřeďování", "1400 ot./min"], ["Energetická třída", "A"],
               ["Rozměry (V × Š × H)", "85 × 60 × 55 cm"], ["Hlučnost", "72 dB"], ["Cena", "12 990 Kč"]]),
        "Záruka 2 roky, na motor 10 let.",
    ], head=meta("iso-8859-2"), lang="cs")
    add_page("iso8859_2_cz_datasheet", "cs", "Czech appliance shop page", src.replace("–", "-").replace("×", "x"),
             "iso8859_2", "text/html",
             "Czech ř ů č in ISO-8859-2, a price in Kč, a data table. Meta iso-8859-2.", label="iso-8859-2")


# ================================================================ B: other scripts inside one legacy encoding
def mixed_scripts():
    src = page("俄语入门第5课：问候语", [
        "<h1>第5课 问候与告别</h1>",
        table([["Здравствуйте", "您好（正式）"], ["Привет", "你好（朋友之间）"], ["Спасибо", "谢谢"],
               ["До свидания", "再见"], ["Пожалуйста", "请；不客气"]], head=["俄语", "中文"]),
        "注意：字母 Ы 和 Щ 的发音是初学者的难点，请跟读录音三遍。",
    ], lang="zh-CN")
    add_page("gbk_russian_lesson", "zh-CN", "language-learning blog, Russian for Chinese readers",
             src, "gbk", "text/html",
             "Russian words in GBK's Cyrillic row (A7) beside Chinese. No label anywhere.")
    src = page("高中物理公式汇总（电学）", [
        "<p>欧姆定律：I = U / R，电阻单位为欧姆 Ω。</p>",
        "<p>电阻率 ρ 的单位是 Ω·m；电容 C = εS / 4πkd。</p>",
        "<p>常用前缀：μ（微，10⁻⁶ 写作 10^-6）、m（毫）、k（千）。</p>".replace("10⁻⁶ 写作 ", ""),
        "角度 θ 取 30° 时，sin θ = 0.5。",
    ], head=meta("gbk"), lang="zh-CN")
    add_page("gbk_physics_greek", "zh-CN", "school revision notes", src, "gbk", "text/html",
             "Greek letters (GBK row A6), Ω, ·, ° and ASCII formulas. Meta charset gbk.", label="gbk")
    src = page("日语五十音图 平假名 片假名 对照表", [
        table([["あ a ア", "い i イ", "う u ウ", "え e エ", "お o オ"],
               ["か ka カ", "き ki キ", "く ku ク", "け ke ケ", "こ ko コ"],
               ["さ sa サ", "し shi シ", "す su ス", "せ se セ", "そ so ソ"]]),
        "学日语先背五十音，每天十个，一周就能记住。",
    ], lang="zh-CN")
    add_page("gbk_kana_chart", "zh-CN", "Japanese-learning page for Chinese readers", src, "gbk", "text/html",
             "Hiragana and katakana in GBK (rows A4 and A5) with Latin romanisation and a Chinese sentence. No label anywhere. Deliberately ambiguous in part: the kana cells alone are also EUC-JP-like byte pairs; the Chinese sentence is GBK only.")
    src = page("汉语拼音声调练习", [
        "<p>mā má mǎ mà —— 妈 麻 马 骂</p>",
        "<p>lǜ lüè nǚ —— 绿 略 女</p>",
        "第三声在第三声前变为第二声，如：你好 nǐ hǎo 读作 ní hǎo。",
    ], head=meta("gb2312"), lang="zh-CN")
    add_page("gbk_pinyin_tones", "zh-CN", "Chinese-teaching page", src, "gbk", "text/html",
             "Pinyin with tone marks (GBK row A8: ā á ǎ à ǜ ü), em dashes. Meta gb2312.", label="gb2312")
    src = page("注音符號教學：ㄅㄆㄇㄈ", [
        "<p>ㄅ（玻）ㄆ（坡）ㄇ（摸）ㄈ（佛）</p>",
        "<p>爸爸 ㄅㄚˋ ㄅㄚ˙ &nbsp; 媽媽 ㄇㄚ ㄇㄚ˙</p>",
        "小朋友先學會三十七個注音符號，再學拼讀。",
    ], lang="zh-TW")
    add_page("big5_zhuyin_lesson", "zh-TW", "Taiwanese primary-school page", src, "big5", "text/html",
             "Bopomofo and tone marks (ˋ ˙) of Big5 row A3 beside Chinese. No label anywhere.")
    src = page("ロシア語講座 第3回：キリル文字", [
        table([["А а", "ア"], ["Б б", "ベ"], ["В в", "ヴェ"], ["Г г", "ゲ"], ["Д д", "デ"]], head=["文字", "読み"]),
        "「Спасибо（スパシーバ）」は「ありがとう」の意味です。",
    ], lang="ja")
    add_page("sjis_cyrillic_course", "ja", "Japanese hobby site teaching Russian", src, "cp932", "text/html",
             "Cyrillic of JIS X 0208 row 7 beside kana and kanji. No label anywhere.")
    src = page("ギリシャ文字の読み方一覧", [
        "<p>α アルファ、β ベータ、γ ガンマ、δ デルタ、π パイ、Σ シグマ、Ω オメガ</p>",
        "統計ではσ（シグマ）を標準偏差、μ（ミュー）を平均に使います。",
    ], head=meta("EUC-JP"), lang="ja")
    add_page("eucjp_greek_letters", "ja", "study notes site", src, "euc_jp", "text/html",
             "Greek of JIS X 0208 row 6 in EUC-JP. Meta EUC-JP.", label="EUC-JP")
    src = page("漢字 공부 - 오늘의 사자성어", [
        "<h2>溫故知新 (온고지신)</h2>",
        "옛것을 익히고 그것을 미루어서 새것을 앎. 《論語》 爲政篇에 나오는 말이다.",
        "<p>일본어로는 おんこちしん 이라고 읽는다.</p>",
    ], lang="ko")
    add_page("euckr_hanja_kana", "ko", "Korean Hanja-study blog", src, "cp949", "text/html",
             "Hangul with Hanja and a hiragana word, all in KS X 1001. No label anywhere.")
    src = page("Английский для начинающих: Present Simple", [
        "<p>Утвердительная форма: I work, you work, he works.</p>",
        "<p>Вопрос: Do you work? — Does he work?</p>",
        "В третьем лице единственного числа к глаголу добавляется окончание -s или -es.",
    ], lang="ru")
    add_page("koi8r_english_lesson", "ru", "old Russian tutoring site", src.replace("—", "-"), "koi8_r", "text/html",
             "Russian in KOI8-R with English sentences between. No label anywhere.")
    src = page("多言語案内 Multilingual guide", [
        "<h1>Terminal 2 — 第2航站楼 — 第2ターミナル — 제2터미널</h1>",
        ul(["Выход на посадку / 登机口 / 搭乗口 / 탑승구: A12–A38", "Baggage claim / 行李提取 / 手荷物受取所 / 수하물 찾는 곳",
            "Πληροφορίες / Information / 问讯处"]),
        "Wi-Fi: free, 60 min · 免费 · 無料 · 무료",
    ], head=meta("utf-8"), lang="en")
    add_page("utf8_airport_multilingual", "en", "airport wayfinding page", src, "utf-8", "text/html",
             "Six scripts in one UTF-8 page: Latin, Chinese, Japanese, Korean, Cyrillic, Greek. Meta utf-8.",
             label="utf-8")
    src = page("Airport guide (multilingual)", [
        "<h1>Terminal 2 - 第2航站楼 - 第2ターミナル - 제2터미널</h1>",
        "Baggage claim / 行李提取 / 手荷物受取所 / 수하물 찾는 곳",
        "Выход на посадку / 登机口 / 搭乗口 / 탑승구: A12-A38",
    ], lang="en")
    add_page("utf8_multilingual_unlabelled", "en", "the same guide, unlabelled", src, "utf-8", "text/html",
             "Unlabelled twin of utf8_airport_multilingual: four scripts in UTF-8 and no label anywhere.")
    src = page("中日韓 漢字比較表", [
        table([["学习", "学習", "學習"], ["经济", "経済", "經濟"], ["图书馆", "図書館", "圖書館"]],
              head=["简体", "日本", "韓國/繁體"]),
        "<p>The same words in three writing systems.</p>",
    ], head=meta("gb18030"), lang="zh-CN")
    add_page("gb18030_cjk_compare", "zh-CN", "character comparison page", src, "gb18030", "text/html",
             "Simplified, Japanese shinjitai and traditional forms side by side, all inside GBK's two-byte range (済 and 図 are GBK characters). Meta gb18030.",
             label="gb18030", excerpts=["図書館", "學習", "経済", "The same words in three writing systems."])


# ================================================================ C: tiny readable text
def tiny():
    src = page("404 页面不存在", ["<div class=\"e\"><h1>404</h1><p>抱歉，您访问的页面不存在或已被删除。</p><p><a href=\"/\">返回首页</a></p></div>"],
               head='<style>.e{margin:80px auto;width:400px;text-align:center}</style>', lang="zh-CN")
    add_page("gbk_404_tiny", "zh-CN", "custom error page of a Chinese site", src, "gbk", "text/html",
             "Error page with one sentence and a link. No label anywhere.")
    src = page("正在跳转...", ["<p>页面正在跳转，如果没有自动跳转，请<a href=\"http://example.cn/new\">点击这里</a>。</p>"],
               head='<meta http-equiv="refresh" content="3;url=http://example.cn/new">', lang="zh-CN")
    add_page("gbk_redirect_notice", "zh-CN", "old address forwarding page", src, "gbk", "text/html",
             "A meta refresh page; the readable text is one sentence. No label anywhere.")
    src = page("系統維護中", ["<p>系統維護中，預計於 03:00 恢復服務，造成不便敬請見諒。</p>"], lang="zh-TW")
    add_page("big5_maintenance", "zh-TW", "maintenance page of a Taiwanese service", src, "big5", "text/html",
             "One sentence and a title. No label anywhere.")
    src = page("ログインが必要です", ["<p>この記事を読むにはログインしてください。</p>", "<p><a href=\"/login\">ログイン</a> | <a href=\"/join\">会員登録（無料）</a></p>"],
               lang="ja")
    add_page("sjis_login_wall", "ja", "news site paywall stub", src, "cp932", "text/html",
             "Login wall: one sentence and two links. No label anywhere.")
    src = page("본 게시물은 삭제되었습니다", ["<p>작성자의 요청으로 삭제된 게시물입니다.</p>"], lang="ko")
    add_page("euckr_deleted_post", "ko", "Korean forum deleted-post stub", src, "cp949", "text/html",
             "Title and one sentence. No label anywhere.")
    src = page("Страница не найдена", ["<p>Ошибка 404. Запрошенная страница не существует.</p>"], lang="ru")
    add_page("cp1251_404", "ru", "Russian site error page", src, "cp1251", "text/html",
             "Title and one sentence. No label anywhere.")
    src = page("年龄确认", ["<p>本站内容仅限18岁以上用户浏览。</p>", "<p><a href=\"?ok=1\">我已满18岁</a> &nbsp; <a href=\"/\">离开</a></p>"],
               head=meta("gb2312"), lang="zh-CN")
    add_page("gbk_age_gate", "zh-CN", "age confirmation gate of a wine shop", src, "gbk", "text/html",
             "Two short lines and two links. Meta gb2312.", label="gb2312")
    src = page("本帖已被删除", ["<div class=\"locked\">提示：该帖被管理员或版主屏蔽</div>"], lang="zh-CN")
    add_page("gbk_forum_blocked", "zh-CN", "forum thread removed by moderators", src, "gbk", "text/html",
             "Title and a one-line notice. No label anywhere.")
    src = page("Ελήφθη", ["<p>Ευχαριστούμε! Η εγγραφή σας ολοκληρώθηκε.</p>"], lang="el")
    add_page("cp1253_thanks", "el", "Greek newsletter confirmation", src, "cp1253", "text/html",
             "Title of one word and one sentence. No label anywhere.")
    src = page("สินค้าหมด", ["<p>ขออภัย สินค้าหมดชั่วคราว</p>"], lang="th")
    add_page("tis620_out_of_stock", "th", "Thai shop out-of-stock page", src, "tis_620", "text/html",
             "Title and four words. No label anywhere.")


# ================================================================ D: text written as numeric character references
def ncr(s, hexa=False):
    return "".join(("&#x%X;" % ord(c) if hexa else "&#%d;" % ord(c)) if ord(c) > 127 else c for c in s)


def references():
    t = "公司简介"
    paras = ["本公司成立于2008年，专注于工业自动化设备的研发与生产。", "产品远销东南亚、中东及欧洲等三十多个国家和地区。"]
    src = page(ncr(t), [ncr(p) for p in paras], lang="zh-CN")
    add_page("ncr_decimal_zh_unlabelled", "zh-CN", "company site exported from a web builder that writes every character as a reference",
             src, "ascii", "text/html",
             "All Chinese as decimal references (&#20844;...); the bytes are pure ASCII. No label anywhere.",
             title=t, excerpts=paras)
    t = "會員公告"
    paras = ["本週六晚間十點至十二點進行系統升級，屆時暫停服務。", "造成不便，敬請見諒。"]
    src = page(ncr(t, True), [ncr(p, True) for p in paras], head=meta("big5"), lang="zh-TW")
    add_page("ncr_hex_big5_label", "zh-TW", "forum notice from a tool that escapes everything",
             src, "ascii", "text/html",
             "Traditional Chinese as hexadecimal references under meta charset big5; the bytes are pure ASCII, so the label changes nothing.",
             label="big5", title=t, excerpts=paras)
    t = "お問い合わせ"
    paras = ["営業時間：平日9時から18時まで", "メールでのお問い合わせは24時間受け付けています。"]
    src = page(ncr(t), [ncr(p) for p in paras], head=meta("iso-8859-1"), lang="ja")
    add_page("ncr_ja_latin1_label", "ja", "contact page from an English-language CMS",
             src, "ascii", "text/html",
             "Japanese as decimal references under a meta iso-8859-1 left by the CMS. Bytes pure ASCII.",
             label="iso-8859-1", title=t, excerpts=paras)
    t = "카페 메뉴"
    paras = ["아메리카노 4,500원", "카페라테 5,000원"]
    src = page(t, [p if i else ncr(p) for i, p in enumerate(paras)], lang="ko")
    add_page("ncr_mixed_cp949", "ko", "cafe menu: the title typed, one line pasted as references",
             src, "cp949", "text/html",
             "Half of the Korean in EUC-KR bytes, half as references. No label anywhere.",
             title=t, excerpts=paras)
    t = "Новости компании"
    paras = ["Мы переехали в новый офис на улице Ленина, 15.", "Телефон остался прежним."]
    src = page(ncr(t), [ncr(p) for p in paras], lang="ru")
    add_page("ncr_ru_unlabelled", "ru", "Russian company page written by an HTML exporter",
             src, "ascii", "text/html",
             "Cyrillic as decimal references; the bytes are pure ASCII. No label anywhere.",
             title=t, excerpts=paras)


# ================================================================ E: plain-text bodies
def plain_texts():
    src = ("[공지] 아파트 엘리베이터 정기 점검 안내\r\n"
           "\r\n"
           "  점검 일시: 3월 10일(화) 오전 10시 ~ 오후 4시\r\n"
           "  대상: 101동, 102동 엘리베이터 전체\r\n"
           "  점검 중에는 계단을 이용해 주시기 바랍니다.\r\n"
           "\r\n"
           "관리사무소 (☎ 02-555-1234)\r\n")
    add_page("euckr_txt_notice", "ko", "apartment office notice served as a .txt file", src, "cp949", "text/plain",
             "A plain-text body in EUC-KR with CR LF line ends, a telephone sign ☎ (KS X 1001), no charset. There is no title element: the title is empty.",
             excerpts=["[공지] 아파트 엘리베이터 정기 점검 안내", "점검 중에는 계단을 이용해 주시기 바랍니다.", "관리사무소 (☎ 02-555-1234)"],
             title="", ext="txt")
    src = ("READ ME\n"
           "Программа учёта склада, версия 2.3\n"
           "Для установки запустите INSTALL.EXE и следуйте указаниям.\n"
           "Поддержка: по будням с 9 до 18.\n")
    add_page("cp866_dos_readme", "ru", "old DOS program's read-me on an FTP mirror", src, "cp866", "text/plain; charset=ibm866",
             "A plain-text body in the DOS code page IBM866 with the header label ibm866. The title is empty.",
             label="ibm866", excerpts=["Программа учёта склада, версия 2.3", "Для установки запустите INSTALL.EXE и следуйте указаниям."],
             title="", ext="txt")
    src = ("【お知らせ】\n"
           "年末年始の休業日：12月29日（月）～1月4日（日）\n"
           "ご不便をおかけしますが、よろしくお願いいたします。\n").replace("～", "から")
    add_page("sjis_txt_notice", "ja", "shop notice uploaded as a text file", src, "cp932", "text/plain",
             "A plain-text notice in Shift_JIS, no charset. The title is empty.",
             excerpts=["年末年始の休業日：12月29日（月）から1月4日（日）", "ご不便をおかけしますが、よろしくお願いいたします。"],
             title="", ext="txt")
    src = ("公告\n"
           "本社區自三月起每月第二個星期六進行水塔清洗，當日上午停水四小時。\n"
           "管理委員會 敬啟\n")
    add_page("big5_txt_notice", "zh-TW", "building committee notice as a text file", src, "big5", "text/plain; charset=big5",
             "A plain-text body with the charset in the header. The title is empty.", label="big5",
             excerpts=["本社區自三月起每月第二個星期六進行水塔清洗，當日上午停水四小時。", "管理委員會 敬啟"], title="", ext="txt")


# ================================================================ F: stale and wrong labels
def stale_labels():
    src = page("Новости: открытие нового моста", [
        "<h1>Мост через Обь открыт для движения</h1>",
        "Новый мост длиной 1,5 километра соединил два района города.",
        "Движение по нему открыто с шести часов утра.",
    ], head=meta_he("koi8-r"), lang="ru")
    add_page("koi8r_label_cp1251_bytes", "ru", "regional news site after a move to a new server",
             src, "cp1251", "text/html",
             "The meta says koi8-r but the page was saved in windows-1251 (the label is stale from the old server). Both are one-byte Cyrillic code pages and every byte is valid in both: deliberately ambiguous by the bytes alone; the publisher wrote the text given.",
             label="koi8-r")
    src = page("Форум: как настроить роутер", [
        "Подскажите, пожалуйста, как открыть порт 8080 на роутере?",
        "Попробуйте зайти в раздел \"Переадресация портов\".",
    ], lang="ru")
    add_page("cp1251_header_koi8r_bytes", "ru", "old Russian forum whose server sends windows-1251",
             src, "koi8_r", "text/html; charset=windows-1251",
             "The header says windows-1251 but the bytes are KOI8-R. Every byte is valid in both: deliberately ambiguous by the bytes alone.",
             label="windows-1251")
    src = page("Aktualności – Gmina Łąck", [
        "<h1>Zebranie wiejskie w Łącku</h1>",
        "Zapraszamy mieszkańców na zebranie w świetlicy przy ulicy Źródlanej, w środę o godz. 18.",
        "Tematem będą ścieżki rowerowe i oświetlenie.",
    ], head=meta_he("iso-8859-2"), lang="pl")
    add_page("latin2_label_cp1250_bytes", "pl", "Polish municipality site",
             src.replace("–", "-"), "cp1250", "text/html",
             "Meta iso-8859-2 over windows-1250 bytes: ą ś ź Ś Ź sit at B9 9C 9F 8C 8F in windows-1250 but at B1 B6 BC A6 AC in ISO-8859-2; Ł ł ę ó are the same in both. Deliberately ambiguous: the bytes are valid in both.",
             label="iso-8859-2")
    src = page("Ανακοίνωση: Άδεια οδήγησης", [
        "Άνοιξε η πλατφόρμα για την ανανέωση άδειας οδήγησης.",
        "Όλες οι αιτήσεις υποβάλλονται ηλεκτρονικά.",
    ], head=meta("iso-8859-7"), lang="el")
    add_page("latin7_label_cp1253_bytes", "el", "Greek public service page",
             src, "cp1253", "text/html",
             "Meta iso-8859-7 over windows-1253 bytes: Ά is A2 in windows-1253 but B6 in ISO-8859-7, where A2 is a right single quotation mark; the other letters agree. Deliberately ambiguous: the bytes are valid in both.",
             label="iso-8859-7")
    src = page("新闻中心 - 公司动态", [
        "<h1>公司荣获“高新技术企业”称号</h1>",
        "近日，我公司通过高新技术企业认定，有效期三年。",
        "这是对公司多年来坚持自主研发的肯定。",
    ], head=meta_he("gb2312"), lang="zh-CN")
    add_page("gb2312_meta_utf8_bytes", "zh-CN", "company site moved to a UTF-8 CMS, old header template kept",
             src, "utf-8", "text/html",
             "Meta gb2312 left over after the site was re-saved in UTF-8. The label is wrong for the bytes; the publisher's text is the UTF-8 reading.",
             label="gb2312")
    src = page("게시판 - 공지사항", [
        "홈페이지가 새롭게 단장되었습니다.",
        "기존 회원 정보는 그대로 유지됩니다.",
    ], head=meta_he("euc-kr"), lang="ko")
    add_page("euckr_meta_utf8_bytes", "ko", "Korean homepage after a CMS upgrade", src, "utf-8", "text/html",
             "Meta euc-kr left over, bytes UTF-8. The publisher's text is the UTF-8 reading.", label="euc-kr")
    src = page("お知らせ一覧", [
        "新商品「季節のフルーツタルト」を発売しました。",
        "店舗営業時間を変更いたします。",
    ], head=meta_he("Shift_JIS"), lang="ja")
    add_page("sjis_meta_utf8_bytes", "ja", "Japanese bakery site", src, "utf-8", "text/html",
             "Meta Shift_JIS left over, bytes UTF-8. The publisher's text is the UTF-8 reading.", label="Shift_JIS")
    src = page("最新消息", [
        "本店將於農曆春節期間休息五天。",
        "初六起恢復正常營業。",
    ], head=meta("big5"), lang="zh-TW")
    add_page("big5_meta_utf8_bytes", "zh-TW", "Taiwanese restaurant site", src, "utf-8", "text/html",
             "Meta big5 left over, bytes UTF-8. The publisher's text is the UTF-8 reading.", label="big5")
    src = page("Café du Marché – Menu", [
        "Entrée, plat, dessert : 24 € — boissons non comprises.",
        "Réservation conseillée le week-end.",
    ], head=meta("iso-8859-1"), lang="fr")
    add_page("latin1_meta_utf8_bytes", "fr", "French restaurant page from a blog platform", src, "utf-8", "text/html",
             "Meta iso-8859-1 over UTF-8 bytes. Deliberately ambiguous: every byte is valid in the label's encoding too (as two letters per accented character); the publisher wrote UTF-8.",
             label="iso-8859-1")
    src = page("ข่าวประชาสัมพันธ์", [
        "เทศบาลขอเชิญประชาชนร่วมงานวันเด็กแห่งชาติ",
        "ณ สนามกีฬากลาง เวลา 08.00 น.",
    ], head=meta_he("tis-620"), lang="th")
    add_page("tis620_meta_utf8_bytes", "th", "Thai municipal page moved to UTF-8", src, "utf-8", "text/html",
             "Meta tis-620 over UTF-8 bytes. The publisher's text is the UTF-8 reading.", label="tis-620")
    src = page("公司简介", [
        "本公司主营五金配件、紧固件及标准件的批发零售。",
        "欢迎新老客户来电咨询：0769-8888 6666。",
    ], head=meta_he("utf-8"), lang="zh-CN")
    add_page("utf8_meta_gbk_bytes_medium", "zh-CN", "small-factory site edited in an old GBK editor under a new UTF-8 template",
             src, "gbk", "text/html",
             "Meta utf-8 but the page is GBK. The label is wrong; the publisher's text is the GBK reading.", label="utf-8")
    src = page("学校通知", [
        "各位家长：本周五下午学校举行运动会，请学生穿运动服到校。",
        "三年级二班 班主任",
    ], lang="zh-CN")
    add_page("big5_header_gbk_bytes", "zh-CN", "school page on a host whose server sends big5",
             src, "gbk", "text/html; charset=big5",
             "Header big5 (the host's default) over GBK bytes. The label is wrong. Deliberately ambiguous: most of these byte pairs are also Big5 characters.",
             label="big5")


# ================================================================ G: labels that are rarer but registered
def rare_labels():
    def simple(cid, lang, producer, codec, label, where, title, paras, note):
        head = ""
        ct = "text/html"
        if where == "meta":
            head = meta(label)
        elif where == "equiv":
            head = meta_he(label)
        else:
            ct = "text/html; charset=%s" % label
        src = page(title, paras, head=head, lang=lang)
        add_page(cid, lang, producer, src, codec, ct, note, label=label)
    simple("label_windows31j", "ja", "Japanese municipal page from a Java CMS", "cp932", "Windows-31J", "equiv",
           "粗大ごみの出し方", ["粗大ごみは事前申込制です。", "手数料は1点につき400円～1,200円です。".replace("～", "から")],
           "Label Windows-31J, a name of Shift_JIS. Meta http-equiv.")
    simple("label_csshiftjis", "ja", "Japanese hobby page", "cp932", "csShiftJIS", "meta",
           "盆栽の手入れ", ["春は植え替えの季節です。", "水やりは朝夕の二回が基本です。"],
           "Label csShiftJIS. Meta charset.")
    simple("label_ms932_header", "ja", "Japanese intranet page exported from a Windows tool", "cp932", "MS932", "header",
           "会議室予約表", ["第一会議室：10時から12時まで使用中", "第二会議室：終日空き"],
           "Label MS932 in the header.")
    simple("label_cseuckr", "ko", "Korean club site", "cp949", "csEUCKR", "equiv",
           "동호회 정기 모임 안내", ["이번 달 모임은 셋째 주 토요일입니다.", "장소는 강남역 근처 카페입니다."],
           "Label csEUCKR. Meta http-equiv.")
    simple("label_ks_c_5601_1989", "ko", "Korean page saved by an old word processor", "cp949", "ks_c_5601-1989", "meta",
           "가정통신문", ["학부모님께 알려 드립니다.", "다음 주 월요일은 재량휴업일입니다."],
           "Label ks_c_5601-1989.")
    simple("label_windows949_header", "ko", "Korean shop on an IIS server", "cp949", "windows-949", "header",
           "똠양꿍 밀키트", ["태국식 똠양꿍을 집에서 간편하게.", "2인분 12,900원"],
           "Label windows-949 in the header; 똠 is a code page 949 syllable outside KS X 1001.")
    simple("label_csbig5", "zh-TW", "Taiwanese temple site", "big5", "csBig5", "equiv",
           "法會公告", ["農曆三月十五日舉辦祈福法會。", "歡迎信眾踴躍參加。"], "Label csBig5. Meta http-equiv.")
    simple("label_cn_big5_header", "zh-TW", "Hong Kong school page", "big5", "cn-big5", "header",
           "家長通告", ["本校將於下週三舉行家長日。", "請家長預約面談時間。"], "Label cn-big5 in the header.")
    simple("label_x_cp1251", "ru", "Russian car-parts shop", "cp1251", "x-cp1251", "meta",
           "Запчасти для иномарок", ["Тормозные колодки в наличии.", "Доставка по городу — бесплатно от 3000 руб."],
           "Label x-cp1251. Meta charset.")
    simple("label_cp1250", "hu", "Hungarian guesthouse page", "cp1250", "cp1250", "equiv",
           "Vendégház a Balatonnál", ["Kétágyas szoba reggelivel: 18 000 Ft/éj.", "Előfoglalás esetén 10% kedvezmény."],
           "Label cp1250; Hungarian ő and ű (F5, FB).")
    simple("label_dos874", "th", "Thai temple page", "cp874", "dos-874", "meta",
           "ประวัติวัด", ["วัดแห่งนี้สร้างขึ้นในสมัยกรุงศรีอยุธยา", "มีพระพุทธรูปเก่าแก่ประดิษฐานอยู่ในอุโบสถ"],
           "Label dos-874, a name of windows-874.")
    simple("label_iso8859_11", "th", "Thai university page", "tis_620", "iso-8859-11", "header",
           "ประกาศรับสมัครนักศึกษา", ["เปิดรับสมัครตั้งแต่วันที่ 1 มีนาคม", "สอบถามโทร 02-123-4567"],
           "Label iso-8859-11 in the header.")
    simple("label_koi8u", "uk", "Ukrainian library site", "koi8_u", "koi8-u", "meta",
           "Бібліотека: нові надходження", ["Отримали двісті нових книжок для дітей.", "Запрошуємо до читальної зали щодня, крім неділі."],
           "Label koi8-u; і ї є ґ are in KOI8-U's Ukrainian positions.")
    simple("label_iso8859_5", "ru", "Russian academic page from a Unix server", "iso8859_5", "ISO-8859-5", "header",
           "Кафедра математики", ["Семинар по топологии состоится в четверг.", "Аудитория 215, начало в 16 часов."],
           "Label ISO-8859-5 in the header; the Cyrillic is in ISO-8859-5's layout (neither windows-1251 nor KOI8-R).")
    simple("label_x_mac_cyrillic", "ru", "Russian page written on a Macintosh", "mac_cyrillic", "x-mac-cyrillic", "meta",
           "Выставка графики", ["Выставка открыта до конца апреля.", "Вход свободный."],
           "Label x-mac-cyrillic; Cyrillic in the Mac layout.")
    simple("label_iso8859_13", "lt", "Lithuanian news page", "iso8859_13", "iso-8859-13", "equiv",
           "Naujienos: Vilniaus savivaldybė", ["Šiandien prasideda gatvių remontas.", "Eismas bus ribojamas iki birželio."],
           "Label iso-8859-13; Lithuanian ė š ų.")
    simple("label_cp1257_header", "lv", "Latvian shop", "cp1257", "windows-1257", "header",
           "Veikals: jaunumi", ["Jaunā kolekcija ir pieejama tiešsaistē.", "Piegāde visā Latvijā – 3 dienas."],
           "Label windows-1257 in the header; Latvian ā ē ī ū š and an en dash.")
    simple("label_ibm866_html", "ru", "Russian page generated on a DOS machine and never converted", "cp866", "cp866", "meta",
           "Прайс-лист", ["Бумага офисная А4 — 350 руб. за пачку.".replace("—", "-"), "Картриджи под заказ."],
           "Label cp866, a name of IBM866, in an HTML page.")


# ================================================================ H: Vietnamese forms; long pages
def vietnamese_and_long():
    text = ["Phở bò Hà Nội: nước dùng ninh xương trong tám tiếng.", "Giá mỗi tô: 55.000 đồng.",
            "Quán mở cửa từ 6 giờ sáng đến 10 giờ tối."]
    src = page("Quán phở gia truyền", text, head=meta("utf-8"), lang="vi")
    src = unicodedata.normalize("NFD", src)
    add_page("utf8_vi_decomposed", "vi", "Vietnamese restaurant page written on a Mac editor that saves decomposed letters",
             src, "utf-8", "text/html",
             "UTF-8 in decomposed form (NFD): every toned letter is a base letter followed by combining marks; the text given is in that same form. Meta utf-8.",
             label="utf-8")
    src = page("Quán phở gia truyền", text, lang="vi")
    add_page("utf8_vi_unlabelled", "vi", "the same page, composed and unlabelled", src, "utf-8", "text/html",
             "Composed (NFC) Vietnamese in UTF-8, no label anywhere.")
    paras = ["Thời tiết Hà Nội hôm nay: nhiệt độ từ 18°C đến 24°C, trời nhiều mây.",
             "Dự báo ngày mai có mưa rào rải rác, gió đông bắc cấp 3.",
             "Người dân nên mang theo áo mưa khi ra đường."]
    src = page("Dự báo thời tiết", paras, lang="vi")
    add_page("cp1258_vi_weather_unlabelled", "vi", "Vietnamese news weather box",
             cp1258_form(src), "cp1258", "text/html",
             "windows-1258 with tone marks as combining characters, degree sign. No label anywhere.")

    # long forum thread, GBK, unlabelled
    users = ["老王爱钓鱼", "江南小雨", "北漂十年", "深夜食堂", "资深驴友", "码农一枚", "阳台种菜", "退休老张"]
    replies = ["楼主说得对，我去年也是这么处理的，效果不错。", "请问具体在哪个位置？有没有地图？",
               "顶一下，收藏了，周末去试试。", "价格涨了不少，现在要150块一位。", "我觉得还是早上去比较好，人少。",
               "上周刚去过，停车场在修路，建议坐地铁。", "谢谢分享！图片拍得真好。", "求联系方式，想一起组队。"]
    blocks = ["<h1>[原创] 周末去千岛湖自驾两日游，附详细路线和费用</h1>",
              "<div class=\"post\"><div class=\"author\">楼主：资深驴友 &nbsp; 发表于 2026-02-28 21:03 &nbsp; 查看：8,642 &nbsp; 回复：57</div>"
              "<div class=\"content\">第一天早上7点出发，走杭千高速，全程约160公里，油费加过路费一共大约210元。"
              "<br>中午到达淳安县城，吃了鱼头汤，人均80元。<br>下午坐船游中心湖区，船票130元/人。</div></div>"]
    for k in range(40):
        u = users[k % len(users)]
        r = replies[(k * 3) % len(replies)]
        blocks.append("<div class=\"reply\"><div class=\"author\">%d楼 %s &nbsp; 2026-03-%02d %02d:%02d</div>"
                      "<div class=\"content\">%s</div></div>" % (k + 2, u, 1 + k % 28, 8 + k % 14, (k * 7) % 60, r))
    blocks.append("<div class=\"pages\">共3页 &nbsp; 1 2 3 下一页</div>")
    src = page("[原创] 周末去千岛湖自驾两日游，附详细路线和费用 - 旅游论坛 - 西湖社区", blocks,
               head='<style>.post,.reply{border-bottom:1px solid #ddd;padding:8px}</style>', lang="zh-CN")
    add_page("gbk_forum_thread_long", "zh-CN", "Discuz-style travel forum thread, 41 posts",
             src, "gbk", "text/html",
             "A long forum thread: the first post with prices and distances, forty short replies with floor numbers and times, page links. No label anywhere.",
             excerpts=["第一天早上7点出发，走杭千高速，全程约160公里，油费加过路费一共大约210元。",
                       "下午坐船游中心湖区，船票130元/人。", "上周刚去过，停车场在修路，建议坐地铁。"])
    # recipe, Big5
    src = page("古早味滷肉飯 食譜", [
        "<h1>古早味滷肉飯</h1>",
        "<p>份量：4人份 &nbsp; 準備時間：20分鐘 &nbsp; 烹調時間：1小時30分鐘</p>",
        "<h2>材料</h2>",
        ul(["豬五花肉 600公克", "紅蔥頭 10顆", "醬油 80毫升", "冰糖 1大匙", "米酒 2大匙", "五香粉 1/2小匙", "水 500毫升"]),
        "<h2>步驟</h2>",
        "<ol><li>五花肉切小丁，紅蔥頭切片。</li><li>熱鍋不放油，將肉丁炒至出油、表面微焦。</li>"
        "<li>加入紅蔥頭炒香，再加醬油、冰糖、米酒翻炒上色。</li><li>加水與五香粉，小火燉煮90分鐘即可。</li></ol>",
        "小撇步：燉好後放一晚，隔天更入味。",
    ], lang="zh-TW")
    add_page("big5_recipe_unlabelled", "zh-TW", "Taiwanese recipe blog", src, "big5", "text/html",
             "Recipe with amounts in 公克, 毫升, 大匙, a fraction 1/2, numbered steps. No label anywhere.")
    # recipe, windows-1252 US
    src = page("Grandma’s Apple Pie", [
        "<h1>Grandma’s Apple Pie</h1>",
        ul(["2½ cups flour", "¾ cup sugar", "6 apples, peeled and sliced (about 2 lb)", "1 tsp cinnamon",
            "½ cup butter, cold"]),
        "Bake at 425°F (220°C) for 15 minutes, then lower to 350°F and bake 35–40 minutes more.",
        "Serves 8. “Best served warm with vanilla ice cream.”",
    ], lang="en")
    add_page("cp1252_recipe_fractions", "en", "American recipe blog", src, "cp1252", "text/html",
             "Fractions ½ ¾ (BD BE), degree signs, a curly apostrophe and quotes, an en dash. No label anywhere.")
    # long Korean news article, EUC-KR labelled
    paras = ["서울시는 올해 대중교통 요금을 인상하지 않기로 했다고 2일 밝혔다.",
             "시는 지난해 지하철 기본요금을 1,400원으로 150원 올린 바 있다.",
             "버스 요금 역시 현행 1,500원을 유지한다.",
             "시 관계자는 \"물가 부담을 고려해 동결을 결정했다\"고 말했다.",
             "한편 기후동행카드 이용자는 지난달 기준 62만 명을 넘어섰다."]
    blocks = ["<h1>서울 대중교통 요금 올해 동결</h1>", "<p class=\"byline\">김민수 기자 · 입력 2026.03.02 14:20</p>"]
    for k in range(30):
        blocks.append(paras[k % len(paras)] if k < 5 else "(%d) %s" % (k, paras[k % len(paras)]))
    blocks.append("<p>Copyright ⓒ 서울일보. 무단전재 및 재배포 금지.</p>")
    src = page("서울 대중교통 요금 올해 동결 : 서울일보", blocks, head=meta_he("euc-kr"), lang="ko")
    add_page("euckr_news_long", "ko", "Korean newspaper article", src, "cp949", "text/html",
             "Long article (30 paragraphs), byline with a middle dot, ⓒ (KS X 1001). Meta http-equiv euc-kr.",
             label="euc-kr", excerpts=paras[:3])
    # long Japanese blog, EUC-JP, unlabelled
    blocks = ["<h1>家庭菜園日記：ミニトマトの育て方</h1>"]
    lines = ["今年もミニトマトの苗を四株植えました。", "支柱は一五〇センチのものを使います。",
             "わき芽は小さいうちに摘み取るのがコツです。", "水やりは土の表面が乾いてからたっぷりと。",
             "七月には一日二十個ほど収穫できました。", "来年は黄色い品種にも挑戦したいと思います。"]
    for k in range(24):
        blocks.append(lines[k % len(lines)] + ("" if k < 6 else "（%d日目）" % (k * 3)))
    src = page("家庭菜園日記 - ミニトマト", blocks, lang="ja")
    add_page("eucjp_blog_long", "ja", "Japanese gardening blog on an old rental server", src, "euc_jp", "text/html",
             "Long blog post (24 paragraphs) in EUC-JP. No label anywhere.", excerpts=lines[:3])


# ================================================================ feeds
def D(cs, q='"', extra=""):
    return "<?xml version=%s1.0%s encoding=%s%s%s%s?>" % (q, q, q, cs, q, extra)


def feeds():
    def F(cid, lang, producer, codec, ct, decl, channel, items, note, label, fmt="rss", **kw):
        src = rss(channel, items, decl=decl, fmt=fmt, **kw)
        add_feed(cid, lang, producer, src, codec, ct, note, label=label,
                 titles=[norm(html.unescape(re.sub(r"<[^>]*>", "", t))) if "<title" not in t else None for t in [i[0] for i in items]]
                 if all("<title" not in i[0] and "&lt;" not in i[0] for i in items) else None)

    # one-line feeds
    F("rss_oneline_gbk", "zh-CN", "news CMS that writes the whole feed on one line", "gbk", "application/rss+xml",
      D("gb2312"), "本地新闻", [("地铁5号线南延段今日开通", "全长12.6公里，设站8座。"),
                               ("市区新增两处停车场", "共提供车位860个。"),
                               ("图书馆延长周末开放时间", "周六周日开放至晚上9点。")],
      "RSS 2.0 with no line breaks at all; declaration gb2312.", "gb2312", oneline=True)
    F("atom_oneline_big5_nodecl", "zh-TW", "Taiwanese blog engine writing compact Atom", "big5", "application/atom+xml",
      None, "阿明的攝影日誌", [("陽明山海芋季", "今年花況不錯，平日人潮較少。"), ("淡水夕陽", "黃昏五點半最美。")],
      "Atom on one line, no declaration, no charset.", None, fmt="atom", oneline=True)
    F("rss_oneline_utf8_nodecl", "ja", "Japanese shop's compact feed", "utf-8", "application/rss+xml",
      None, "新着商品", [("春の新作ワンピース入荷", "全3色・S/M/L"), ("送料無料キャンペーン", "3月末まで")],
      "RSS 2.0 on one line in UTF-8, no declaration and no charset.", None, oneline=True)
    # titles only
    F("rss_titles_only_gbk", "zh-CN", "headline feed of a portal (titles and links only)", "gbk", "text/xml",
      D("gbk"), "要闻", [(t, None) for t in ["国务院常务会议部署春耕生产", "央行：保持流动性合理充裕", "一季度外贸进出口稳中有升",
                                           "多地迎来今年首场春雨", "高校毕业生就业服务月启动", "铁路春运发送旅客超4亿人次",
                                           "新能源汽车下乡活动开始", "气象台发布大风蓝色预警"]],
      "Eight items with a title and a link, no description. Declaration gbk.", "gbk")
    F("rss_titles_only_sjis_nodecl", "ja", "Japanese news-site headline feed", "cp932", "text/xml",
      None, "ニュース速報", [(t, None) for t in ["東京株式市場 日経平均は続伸", "首都圏で初雪 交通に影響", "新幹線 一部区間で運転見合わせ",
                                             "大谷選手 今季初本塁打"]],
      "Titles only, no declaration, no charset.", None)
    F("atom_titles_only_euckr", "ko", "Korean blog platform Atom with titles only", "cp949", "application/atom+xml",
      D("euc-kr"), "오늘의 소식", [(t, None) for t in ["봄맞이 대청소 이벤트", "신규 회원 가입 혜택 안내", "서버 점검 완료"]],
      "Atom entries with titles only. Declaration euc-kr.", "euc-kr", fmt="atom")
    # many short items
    stocks = [("贵州茅台", "1,688.00", "+1.25%"), ("宁德时代", "198.50", "-0.87%"), ("招商银行", "35.12", "+0.40%"),
              ("比亚迪", "256.30", "+2.11%"), ("中国平安", "48.77", "-0.35%"), ("五粮液", "142.06", "+0.92%")]
    items = []
    for k in range(60):
        n, p, c = stocks[k % 6]
        items.append(("%s %s %s（%02d:%02d）" % (n, p, c, 9 + (k // 12) % 6, (k * 5) % 60), "成交额%d亿元" % (10 + k)))
    F("rss_stock_60_items", "zh-CN", "stock-quote alert feed with sixty short items", "gbk", "application/rss+xml",
      D("GB2312"), "A股行情快讯", items, "Sixty items of stock names, prices and percentages. Declaration GB2312.", "GB2312")
    # format variants
    F("rss091_cp1251", "ru", "old Russian news site still serving RSS 0.91", "cp1251", "text/xml",
      D("windows-1251"), "Новости города", [("Открыт новый парк", "Парк площадью 12 га открылся в субботу."),
                                            ("Ремонт дорог начнётся в апреле", "Работы продлятся до октября.")],
      "RSS 0.91 with the Netscape DOCTYPE. Declaration windows-1251.", "windows-1251", fmt="rss091", extra_ns="ru")
    F("rdf_eucjp_dcdate", "ja", "Japanese diary service RSS 1.0", "euc_jp", "application/rdf+xml",
      D("EUC-JP"), "ひよこ日記", [("今日は雨", "傘を忘れて濡れました。", "<dc:date>2026-03-01T20:00:00+09:00</dc:date>"),
                                ("カレーを作った", "隠し味はりんご。", "<dc:date>2026-03-02T19:30:00+09:00</dc:date>")],
      "RSS 1.0 (RDF) with dc:date. Declaration EUC-JP.", "EUC-JP", fmt="rdf")
    F("rss_podcast_utf8", "zh-CN", "Chinese podcast feed with iTunes tags", "utf-8", "application/rss+xml",
      D("UTF-8"), "闲谈电台", [("第42期：聊聊城市骑行", "本期嘉宾：小李。时长 58:21",
                               '<enclosure url="http://example.com/ep42.mp3" length="56012345" type="audio/mpeg"/><itunes:duration>58:21</itunes:duration>'),
                              ("第41期：春节回家见闻", "时长 1:02:07", '<itunes:duration>1:02:07</itunes:duration>')],
      "A podcast feed with the iTunes namespace and enclosures. Declaration UTF-8.", "UTF-8",
      extra_ns=' xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"',
      chan_extra="<itunes:author>闲谈电台</itunes:author>")
    src = rss("技术博客", [('<title type="html">Nginx 配置 &lt;b&gt;反向代理&lt;/b&gt; 笔记</title>', "记录一次配置过程。"),
                           ('<title type="html">Python 3.12 新特性 &amp;amp; 升级注意</title>', "升级前请备份。")],
              decl=D("gbk"), fmt="atom")
    add_feed("atom_html_titles_gbk", "zh-CN", "Chinese tech blog Atom with type=\"html\" titles", src, "gbk",
             "application/atom+xml", "Titles of type html carrying escaped markup and an escaped ampersand; the reader sees the markup-free text. Declaration gbk.",
             label="gbk", titles=["Nginx 配置 反向代理 笔记", "Python 3.12 新特性 & 升级注意"])
    src = rss("社區公告", [("停水通知", '<content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p>三月五日上午九時至下午三時停水。</p></div></content>'),
                         ("垃圾車時間調整", '<content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p>自下週起改為晚上七點半。</p></div></content>')],
              decl=D("big5"), fmt="atom")
    add_feed("atom_xhtml_content_big5", "zh-TW", "community board Atom with xhtml content", src, "big5",
             "application/atom+xml", "Atom content of type xhtml (a div in the XHTML namespace). Declaration big5.",
             label="big5", titles=["停水通知", "垃圾車時間調整"])
    src = rss(ncr("校园新闻"), [(ncr("图书馆新书推荐"), ncr("本月新到图书三百余册。")), (ncr("春季运动会报名开始"), ncr("报名截止日期为3月20日。"))])
    add_feed("rss_ncr_titles_ascii", "zh-CN", "school feed generated by a tool that escapes every character", src, "ascii",
             "application/rss+xml", "All Chinese as numeric character references; the bytes are pure ASCII. No declaration, no charset.",
             label=None, titles=["图书馆新书推荐", "春季运动会报名开始"])
    # regional single-byte feeds
    F("rss_tis620_decl", "th", "Thai news feed", "tis_620", "application/rss+xml", D("TIS-620"), "ข่าวล่าสุด",
      [("กรมอุตุฯ เตือนพายุฤดูร้อน", "ระวังลมกระโชกแรงและลูกเห็บ"), ("ราคาน้ำมันลดลง 50 สตางค์", "มีผลตั้งแต่ 05.00 น.")],
      "Declaration TIS-620.", "TIS-620")
    src = rss(cp1258_form("Tin tức trong ngày"), [(cp1258_form(t), cp1258_form(d)) for t, d in
                                                  [("Giá xăng giảm nhẹ từ chiều nay", "Xăng RON 95 giảm 320 đồng/lít."),
                                                   ("Hà Nội sắp có thêm tuyến buýt điện", "Tuyến mới dài 25 km.")]],
              decl=D("windows-1258"))
    add_feed("rss_cp1258_decl", "vi", "Vietnamese news feed", src, "cp1258", "application/rss+xml",
             "Tone marks as combining characters, as windows-1258 writes them. Declaration windows-1258.", label="windows-1258")
    F("rss_iso8859_7_decl", "el", "Greek news feed", "iso8859_7", "application/rss+xml", D("ISO-8859-7"), "Ειδήσεις",
      [("Άνοδος θερμοκρασίας το Σαββατοκύριακο", "Έως 22 βαθμούς στην Αττική."), ("Νέο δρομολόγιο για την Αίγινα", "Καθημερινά στις 9:00.")],
      "Declaration ISO-8859-7 (Ά at B6, Έ at B8).", "ISO-8859-7")
    F("rss_cp1253_nodecl", "el", "Greek shop feed", "cp1253", "text/xml", None, "Προσφορές",
      [("Άμεση αποστολή σε όλη την Ελλάδα", "Δωρεάν μεταφορικά άνω των 40€"), ("Εκπτώσεις έως 50%", "Μόνο αυτή την εβδομάδα.")],
      "windows-1253 (Ά at A2, € at 80), no declaration and no charset.", None)
    F("rss_latin2_decl", "pl", "Polish local news feed", "iso8859_2", "application/rss+xml", D("ISO-8859-2"), "Wiadomości lokalne",
      [("Świąteczny jarmark na rynku", "Zapraszamy od piątku do niedzieli."), ("Zmiana rozkładu jazdy autobusów", "Linia 12 pojedzie inną trasą.")],
      "Declaration ISO-8859-2.", "ISO-8859-2")
    F("rss_koi8u_decl", "uk", "Ukrainian city feed", "koi8_u", "application/rss+xml", D("KOI8-U"), "Новини міста",
      [("Відкрито нову бібліотеку", "Бібліотека працює щодня з 9 до 19."), ("Ремонт мосту завершено", "Рух відновлено у повному обсязі.")],
      "Declaration KOI8-U; і ї є in KOI8-U's positions.", "KOI8-U")
    F("rss_cp1255_decl", "he", "Israeli community feed", "cp1255", "application/rss+xml", D("windows-1255"), "חדשות הקהילה",
      [("הרצאה בספרייה ביום שלישי", "הכניסה חופשית."), ("שוק איכרים בכיכר", "בכל יום שישי בבוקר.")],
      "Hebrew in windows-1255. Declaration windows-1255.", "windows-1255")
    # CJK feeds with numbers
    F("rss_quake_sjis_decl", "ja", "earthquake information feed", "cp932", "application/rss+xml", D("Shift_JIS"), "地震情報",
      [("千葉県東方沖 M4.8 最大震度3", "震源の深さ約40km。津波の心配なし。"),
       ("石川県能登地方 M3.9 最大震度2", "震源の深さ約10km。"),
       ("茨城県南部 M5.1 最大震度4", "震源の深さ約50km。")],
      "Magnitudes, depths in km, seismic intensities. Declaration Shift_JIS.", "Shift_JIS")
    F("rss_fx_gbk_header", "zh-CN", "exchange-rate feed of a finance site", "gbk", "application/xml; charset=gbk", D("gbk"), "汇率播报",
      [("人民币对美元中间价报7.1034，下调52个基点", "3月2日中国外汇交易中心公布。"),
       ("欧元对人民币中间价报7.6881", "较上一交易日上调118个基点。")],
      "Charset gbk in the header and the declaration; rates with four decimals.", "gbk")
    F("rss_alert_big5_nodecl", "zh-TW", "Taiwanese disaster-alert feed", "big5", "application/rss+xml", None, "即時警特報",
      [("大雨特報：北部山區注意豪雨", "累積雨量可能超過200毫米。"), ("低溫特報：新竹以北10度以下", "請注意保暖。")],
      "No declaration and no charset.", None)
    F("rss_train_eucjp_nodecl", "ja", "train delay feed of a private railway", "euc_jp", "text/xml", None, "運行情報",
      [("京王線 調布駅で人身事故 運転見合わせ", "再開見込み 18時30分頃"), ("井の頭線 平常運転", "遅延はありません。")],
      "EUC-JP, no declaration, no charset.", None)
    F("rss_kbo_euckr_decl", "ko", "Korean sports score feed", "cp949", "application/rss+xml", D("EUC-KR"), "야구 결과",
      [("LG 5-3 두산 (잠실)", "결승타: 7회초 오지환"), ("KIA 2-7 삼성 (대구)", "선발승: 원태인")],
      "Scores in titles. Declaration EUC-KR.", "EUC-KR")
    # declaration forms
    src = rss("招聘信息", [("Java开发工程师 月薪15000-25000元", "北京海淀，3年以上经验。"),
                          ("UI设计师 月薪12000-18000元", "上海浦东，本科及以上。")],
              decl="<?xml version='1.0' encoding='GB2312' standalone='yes'?>")
    add_feed("rss_decl_single_quotes_gbk", "zh-CN", "job-listing feed", src, "gbk", "application/rss+xml",
             "XML declaration in single quotes with standalone='yes', encoding='GB2312'; salaries with ranges.",
             label="GB2312", titles=["Java开发工程师 月薪15000-25000元", "UI设计师 月薪12000-18000元"])
    F("rss_decl_upper_big5_appxml", "zh-TW", "Taiwanese government feed served as application/xml", "big5", "application/xml",
      D("BIG5"), "政府公告", [("115年度綜合所得稅申報開始", "申報期間為5月1日至5月31日。"), ("國民旅遊卡使用期限延長", "延長至年底。")],
      "Declaration BIG5 in upper case, served as application/xml; a Minguo year (115).", "BIG5")
    src = rss("Café Blog", [("Crème brûlée, the easy way", "Only five ingredients."), ("Our new São Paulo roast", "Notes of cocoa and caramel.")],
              decl=D("ISO-8859-1"))
    add_feed("rss_latin1_decl_utf8_bytes", "en", "blog feed whose template kept an old declaration", src, "utf-8",
             "application/rss+xml",
             "Declaration ISO-8859-1 over UTF-8 bytes. Deliberately ambiguous: every byte is also valid ISO-8859-1 (two letters per accented character); the publisher wrote UTF-8.",
             label="ISO-8859-1", titles=["Crème brûlée, the easy way", "Our new São Paulo roast"])
    F("rss_cp1251_decl_koi8r_bytes", "ru", "Russian feed re-encoded by a proxy without updating the declaration", "koi8_r", "application/rss+xml",
      D("windows-1251"), "Объявления", [("Продам гараж в центре", "Цена договорная."), ("Сдам квартиру на длительный срок", "Без посредников.")],
      "Declaration windows-1251 over KOI8-R bytes. Deliberately ambiguous: every byte is valid in both code pages; the publisher's text is the KOI8-R reading.",
      "windows-1251")
    F("rss_emoji_utf8_nodecl", "ja", "Japanese personal blog feed", "utf-8", "application/rss+xml", None, "ゆるい日記",
      [("桜が咲いた🌸", "公園の桜が五分咲き。"), ("ラーメン食べ歩き🍜 3軒目", "味噌が一番好き。")],
      "UTF-8 with emoji in titles, no declaration, no charset.", None)


# ================================================================ main
SECTIONS = [listings, mixed_scripts, tiny, references, plain_texts, stale_labels, rare_labels,
            vietnamese_and_long, feeds]


def main():
    for s in SECTIONS:
        s()
    ids = [m["id"] for m in MANIFEST]
    if len(ids) != len(set(ids)):
        PROBLEMS.append("duplicate ids")
    for m in MANIFEST:
        if not re.search(r"\[bytes: [^\]]+\]$", m["note"]):
            PROBLEMS.append("%s: note does not end with [bytes: ...]" % m["id"])
    if PROBLEMS:
        for p in PROBLEMS:
            print("PROBLEM:", p)
        return 1
    os.makedirs(CASES_DIR, exist_ok=True)
    for name in os.listdir(CASES_DIR):
        os.remove(os.path.join(CASES_DIR, name))
    for name, data in sorted(BODIES.items()):
        with open(os.path.join(CASES_DIR, name), "wb") as f:
            f.write(data)
    # read back: the files on disk are the bodies checked above
    for m in MANIFEST:
        with open(os.path.join(HERE, m["file"]), "rb") as f:
            if f.read() != BODIES[os.path.basename(m["file"])]:
                print("PROBLEM: %s differs on disk" % m["id"])
                return 1
    with open(os.path.join(HERE, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(MANIFEST, f, ensure_ascii=False, indent=1)
        f.write("\n")
    kinds, langs, encs = {}, {}, {}
    for m in MANIFEST:
        kinds[m["kind"]] = kinds.get(m["kind"], 0) + 1
        langs[m["lang"]] = langs.get(m["lang"], 0) + 1
        e = re.search(r"\[bytes: ([^\]]+)\]$", m["note"]).group(1)
        encs[e] = encs.get(e, 0) + 1
    guess = sum(1 for m in MANIFEST if m["expect"].get("guess_ok"))
    unl_feeds = sum(1 for m in MANIFEST if m["kind"] == "feed" and not re.search(
        r"charset", m["content_type"] or "") and not re.match(rb"\s*<\?xml[^>]*encoding",
                                                               BODIES[os.path.basename(m["file"])]))
    print("cases:", len(MANIFEST), kinds, "guess_ok pages:", guess, "unlabelled feeds:", unl_feeds)
    print("languages:", sorted(langs.items(), key=lambda x: (-x[1], x[0])))
    print("bytes:", sorted(encs.items(), key=lambda x: (-x[1], x[0])))
    print("total body bytes:", sum(len(b) for b in BODIES.values()))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
