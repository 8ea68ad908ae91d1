#!/usr/bin/env python3
"""Writes a measurement set of web pages, RSS/Atom feeds and uploaded tables.

Every byte string is produced by encoding real text with Python codecs (or by
zlib/gzip/zipfile).  Run:  python3 make_cases.py   -> cases/<id>.<ext>, manifest.json

"Reader" below means a person using a current browser (which follows the WHATWG
Encoding standard: BOM first, then the HTTP charset, then a <meta> found while
parsing, with locale fallback), a common feed reader, or the office program that
wrote a table file and opens it again.
"""
import codecs
import csv
import gzip
import io
import json
import os
import re
import sys
import zipfile
import zlib
import xml.etree.ElementTree as ET
from html.parser import HTMLParser

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "cases")
CASES = []


# ---------------------------------------------------------------- self checks
# A small reading of the visible text, used only to make sure that every
# expected phrase really is visible text of the *correctly decoded* document.
BLOCK_START = {"p", "br", "div", "li", "h1", "h2", "h3", "td", "tr", "section", "article"}
BLOCK_END = {"p", "div", "tr", "li", "section", "article"}
SKIP = {"script", "style", "noscript", "svg", "nav", "footer", "template"}


class _Reader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.skip = 0
        self.in_title = False
        self.title = []
        self.parts = []

    def handle_starttag(self, tag, attrs):
        if tag in SKIP:
            self.skip += 1
        if tag == "title":
            self.in_title = True
        if tag in BLOCK_START:
            self.parts.append("\n")

    def handle_endtag(self, tag):
        if tag in SKIP:
            self.skip = max(0, self.skip - 1)
        if tag == "title":
            self.in_title = False
        if tag in BLOCK_END:
            self.parts.append("\n")

    def handle_data(self, data):
        if self.skip:
            return
        (self.title if self.in_title else self.parts).append(data)


def visible(text):
    r = _Reader()
    r.feed(text)
    lines = [re.sub(r"\s+", " ", ln).strip() for ln in "".join(r.parts).splitlines()]
    return "".join(r.title).strip()[:300], "\n".join(ln for ln in lines if ln)[:70000]


def check_page(cid, text, title, phrases):
    t, body = visible(text)
    if title is not None and t != title:
        sys.exit("%s: title %r != %r" % (cid, t, title))
    for ph in phrases:
        if ph not in body.split("\n") and not any(ph in ln for ln in body.split("\n")):
            sys.exit("%s: phrase %r not in body:\n%s" % (cid, ph, body))


def local(tag):
    return tag.rsplit("}", 1)[-1]


def feed_view(text):
    """Items of a correctly decoded feed, read the way a feed reader lists them."""
    data = re.sub(r'^(\ufeff?<\?xml[^>]*?)encoding=["\'][^"\']+["\']', r"\1", text)
    root = ET.fromstring(data.lstrip("\ufeff").encode("utf-8"))
    out = []
    for el in root.iter():
        if local(el.tag) not in ("item", "entry"):
            continue
        got = {}
        for ch in el:
            n = local(ch.tag)
            if n in ("description", "summary", "content", "encoded", "title", "pubDate",
                     "published", "updated", "date"):
                got[n] = "".join(ch.itertext())
        title = got.get("title", "").strip()
        if not title:
            continue
        content = next((got[k] for k in ("encoded", "content", "summary", "description") if got.get(k)), "")
        body = visible(content)[1] or title
        out.append((title, body))
    return out


def check_feed(cid, text, items):
    got = feed_view(text)
    if [g[0] for g in got] != [i["title"] for i in items]:
        sys.exit("%s: titles %r != %r" % (cid, [g[0] for g in got], [i["title"] for i in items]))
    for (t, body), it in zip(got, items):
        for ph in it["text_contains"]:
            if not any(ph in ln for ln in body.split("\n")):
                sys.exit("%s: item %r lacks %r in %r" % (cid, t, ph, body))


# ---------------------------------------------------------------- writers
def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def add(cid, kind, lang, producer, ext, data, note, expect, content_type=None, content_encoding=None):
    if content_encoding == "gzip":
        data = gzip.compress(data, compresslevel=6, mtime=0)
    elif content_encoding == "deflate":
        data = zlib.compress(data, 6)
    write(cid + "." + ext, data)
    rec = {"id": cid, "kind": kind, "lang": lang, "producer": producer, "file": "cases/%s.%s" % (cid, ext)}
    if kind in ("page", "feed"):
        rec["content_type"] = content_type
        rec["content_encoding"] = content_encoding
    rec["expect"] = expect
    rec["note"] = note
    CASES.append(rec)


def page(cid, lang, producer, text, enc, content_type, title, phrases, note, bom=False,
         content_encoding=None, encoding_label=None):
    check_page(cid, text, title, phrases)
    data = (("\ufeff" + text) if bom else text).encode(enc)
    exp = {"outcome": "stored", "title": title, "text_contains": phrases}
    rec_note = note + " [bytes: %s%s]" % (encoding_label or enc, ", BOM" if bom else "")
    add(cid, "page", lang, producer, "html", data, rec_note, exp, content_type, content_encoding)


def page_refused(cid, lang, producer, data, ext, content_type, refusal, note):
    add(cid, "page", lang, producer, ext, data, note, {"outcome": "refused", "refusal": refusal}, content_type)


def feed(cid, lang, producer, text, enc, content_type, items, note, bom=False, content_encoding=None,
         encoding_label=None):
    check_feed(cid, text, items)
    data = (("\ufeff" + text) if bom else text).encode(enc)
    exp = {"outcome": "stored", "items": items}
    rec_note = note + " [bytes: %s%s]" % (encoding_label or enc, ", BOM" if bom else "")
    add(cid, "feed", lang, producer, "xml", data, rec_note, exp, content_type, content_encoding)


def feed_refused(cid, lang, producer, data, ext, content_type, refusal, note):
    add(cid, "feed", lang, producer, ext, data, note, {"outcome": "refused", "refusal": refusal}, content_type)


def rows_check(cid, got, rows):
    if got[:len(rows)] != rows:
        sys.exit("%s: rows differ\n%r\n%r" % (cid, got[:len(rows)], rows))


# ====================================================================== PAGES
def pages():
    # p01 ---------------------------------------------------------------
    t = """<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">
<html xmlns="http://www.w3.org/1999/xhtml">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=gb2312" />
<title>国务院常务会议部署稳就业举措_新闻中心_华夏在线</title>
<meta name="keywords" content="国务院,常务会议,稳就业" />
<link href="/templets/default/style/dedecms.css" rel="stylesheet" media="screen" type="text/css" />
<script language="javascript" type="text/javascript" src="/include/dedeajax2.js"></script>
</head>
<body class="articleview">
<div class="header"><div class="top w960 center"><a href="/">华夏在线首页</a></div></div>
<div class="w960 center clear mt1">
<div class="pleft">
<div class="place"><strong>当前位置:</strong> <a href='/'>主页</a> &gt; <a href='/news/'>新闻中心</a> &gt; </div>
<div class="viewbox">
<div class="title"><h2>国务院常务会议部署稳就业举措</h2></div>
<div class="info"><small>时间:</small>2013-07-24 09:12<small>来源:</small>新华社 <small>作者:</small>记者 朱镕 <small>点击:</small><script src="/plus/count.php?view=yes&aid=1024&mid=1" type='text/javascript' language="javascript"></script>次</div>
<div class="content"><table width='100%'><tr><td>
<p>&nbsp;&nbsp;&nbsp;&nbsp;国务院总理主持召开国务院常务会议，部署进一步做好高校毕业生等重点群体就业工作。</p>
<p>&nbsp;&nbsp;&nbsp;&nbsp;会议指出，就业是民生之本，要把稳就业摆在更加突出的位置。</p>
<p>&nbsp;&nbsp;&nbsp;&nbsp;会议要求各地落实“一人一策”帮扶措施，确保零就业家庭动态清零。</p>
</td></tr></table></div>
<div class="boxoff"><strong>------分隔线----------------------------</strong></div>
</div></div></div>
<div class="footer w960 center mt1 clear"><p>Copyright &copy; 2002-2013 华夏在线 版权所有</p></div>
</body>
</html>
"""
    page("p01", "zh-CN", "DedeCMS 5.x news portal article page (GBK edition)", t, "gbk",
         "text/html; charset=GBK", "国务院常务会议部署稳就业举措_新闻中心_华夏在线",
         ["国务院常务会议部署稳就业举措", "就业是民生之本，要把稳就业摆在更加突出的位置。",
          "会议要求各地落实“一人一策”帮扶措施，确保零就业家庭动态清零。", "记者 朱镕"],
         "GBK declared twice: HTTP says GBK, the template's meta still says gb2312; the header comes first. "
         "Runs of &nbsp; indentation collapse to nothing at line start.")

    # p02 ---------------------------------------------------------------
    t = """<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=gb2312">
<title>关于公布2019年度区级文明单位名单的通知</title>
<style type="text/css">
<!--
.STYLE1 {font-size: 14px; line-height: 24px}
-->
</style>
</head>
<body bgcolor="#FFFFFF" leftmargin="0" topmargin="0">
<table width="778" border="0" align="center" cellpadding="0" cellspacing="0">
  <tr>
    <td height="30" class="STYLE1"><div align="center"><strong>关于公布2019年度区级文明单位名单的通知</strong></div></td>
  </tr>
  <tr>
    <td class="STYLE1">各街道办事处、区直各单位：<br>
      　　经区文明委审定，现将2019年度区级文明单位名单予以公布。<br>
      　　联系人：王喆　　联系电话：0531-86123456<br>
      　　附件审核：李堃</td>
  </tr>
  <tr>
    <td align="right" class="STYLE1">区精神文明建设委员会办公室<br>二〇二〇年一月六日</td>
  </tr>
</table>
</body>
</html>
"""
    page("p02", "zh-CN", "district government site built with Dreamweaver tables, served by IIS", t, "gbk",
         "text/html", "关于公布2019年度区级文明单位名单的通知",
         ["经区文明委审定，现将2019年度区级文明单位名单予以公布。", "联系人：王喆 联系电话：0531-86123456",
          "附件审核：李堃", "区精神文明建设委员会办公室"],
         "Labelled gb2312 in meta only, but the names 喆 and 堃 exist only in GBK; browsers treat the gb2312 label "
         "as GBK. Ideographic-space indents collapse.", encoding_label="gbk (labelled gb2312)")

    # p03 ---------------------------------------------------------------
    t = """<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>在家用咖啡机做出一杯好拿铁 &#8211; 慢生活笔记</title>
<link rel='stylesheet' id='wp-block-library-css' href='https://slowlife.example.cn/wp-includes/css/dist/block-library/style.min.css?ver=6.4.2' media='all' />
<script type="text/javascript" id="wp-emoji-settings">window._wpemojiSettings = {"baseUrl":"https:\\/\\/s.w.org\\/images\\/core\\/emoji\\/14.0.0\\/72x72\\/"};</script>
<style id='global-styles-inline-css'>body{--wp--preset--color--black: #000000;}</style>
</head>
<body class="post-template-default single single-post postid-812">
<div id="page" class="site">
<header id="masthead" class="site-header"><p class="site-title"><a href="https://slowlife.example.cn/" rel="home">慢生活笔记</a></p></header>
<nav id="site-navigation" class="main-navigation"><ul id="primary-menu" class="menu"><li><a href="/">首页</a></li><li><a href="/about/">关于我</a></li></ul></nav>
<main id="primary" class="site-main">
<article id="post-812" class="post-812 post type-post status-publish format-standard hentry category-coffee">
<header class="entry-header"><h1 class="entry-title">在家用咖啡机做出一杯好拿铁</h1></header>
<div class="entry-content">
<p>很多朋友问我，家用半自动咖啡机到底值不值得买？我的答案是：<strong>值得</strong>，但前提是你愿意花时间练习打奶泡。</p>
<h2 class="wp-block-heading">豆子和研磨</h2>
<p>建议选择烘焙日期在两周以内的中深烘豆子，研磨度从细砂糖的颗粒感开始调。</p>
<ul><li>粉量：18&nbsp;g</li><li>萃取时间：25–30 秒</li></ul>
<p>牛奶加热到 60&#8451; 左右口感最甜 &amp; 最顺滑。</p>
</div>
</article>
</main>
<footer id="colophon" class="site-footer"><div class="site-info">自豪地采用 WordPress</div></footer>
</div>
<script src='https://slowlife.example.cn/wp-includes/js/comment-reply.min.js?ver=6.4.2' id='comment-reply-js' async='async' data-wp-strategy='async'></script>
</body>
</html>
"""
    page("p03", "zh-CN", "WordPress 6 blog post with a block theme", t, "utf-8",
         "text/html; charset=UTF-8", "在家用咖啡机做出一杯好拿铁 – 慢生活笔记",
         ["在家用咖啡机做出一杯好拿铁", "我的答案是：值得，但前提是你愿意花时间练习打奶泡。", "粉量：18 g",
          "萃取时间：25–30 秒", "牛奶加热到 60℃ 左右口感最甜 & 最顺滑。"],
         "UTF-8 in header and meta; &#8211; in the title, &nbsp;, &#8451; and &amp; in the text; nav, footer, "
         "script and style text is not visible text of the article.")

    # p04 ---------------------------------------------------------------
    t = """<HTML>
<HEAD>
<TITLE>城关镇中心小学--校园新闻</TITLE>
</HEAD>
<BODY BGCOLOR=#ffffff>
<CENTER><FONT SIZE=5 COLOR=#CC0000><B>我校举行第十二届秋季田径运动会</B></FONT></CENTER>
<P><FONT SIZE=2>发布时间：2008-10-17&nbsp;&nbsp;浏览次数：356</FONT>
<P>10月16日上午，我校第十二届秋季田径运动会在学校操场隆重开幕。全校师生八百余人参加了开幕式。
<P>本届运动会共设跳远、跳绳、拔河等十四个比赛项目，六年级二班获得团体总分第一名。
<P ALIGN=RIGHT>校办公室供稿
</BODY>
</HTML>
"""
    page("p04", "zh-CN", "county primary school site, hand-written HTML 3.2 on an old IIS (no charset anywhere)",
         t, "gbk", "text/html", "城关镇中心小学--校园新闻",
         ["我校举行第十二届秋季田径运动会", "全校师生八百余人参加了开幕式。",
          "本届运动会共设跳远、跳绳、拔河等十四个比赛项目，六年级二班获得团体总分第一名。", "校办公室供稿"],
         "No label in header or document: a Chinese reader's browser falls back to GBK. Unclosed P tags and "
         "upper-case tag names.", encoding_label="gbk (unlabelled)")

    # p05 ---------------------------------------------------------------
    t = """<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=big5">
<meta http-equiv="Content-Language" content="zh-tw">
<title>國立臺灣師範大學附屬高級中學－最新消息</title>
</head>
<body>
<table border="0" width="100%">
<tr><td class="newstitle">本校高三學生參加全國科學展覽會榮獲佳績</td></tr>
<tr><td class="newsdate">公告日期：2011/05/12　公告單位：教務處</td></tr>
<tr><td class="newsbody">
<p>本校高三學生參加第五十一屆中小學科學展覽會，榮獲物理科第一名及化學科佳作。</p>
<p>特此公告，並感謝指導老師的辛勞。</p>
</td></tr>
</table>
</body>
</html>
"""
    page("p05", "zh-TW", "Taiwanese senior high school news board (classic ASP)", t, "big5",
         "text/html", "國立臺灣師範大學附屬高級中學－最新消息",
         ["本校高三學生參加全國科學展覽會榮獲佳績", "公告日期：2011/05/12 公告單位：教務處",
          "本校高三學生參加第五十一屆中小學科學展覽會，榮獲物理科第一名及化學科佳作。"],
         "Big5 told only by meta http-equiv; header has no charset.")

    # p06 ---------------------------------------------------------------
    t = """<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">
<html xmlns="http://www.w3.org/1999/xhtml">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=big5" />
<title>今日去咗旺角食嘢 - 飲食討論區 -  香港吹水論壇 - Powered by Discuz!</title>
<script type="text/javascript">var STYLEID = '1', IMGDIR = 'images/default', VERHASH = 'nfF';</script>
</head>
<body id="viewthread">
<div id="wrap" class="wrap s_clear threadfix">
<h1>今日去咗旺角食嘢</h1>
<div class="postmessage defaultpost">
<div class="t_msgfont" id="postmessage_58231">啱啱同朋友去咗旺角食茶餐廳，菠蘿油真係好好食。<br />
下次嚟香港一定要再去，佢哋嘅奶茶都好正。</div>
</div>
<div class="postauthor"><cite>飲茶王</cite> 發表於 2009-6-3 18:22</div>
</div>
</body>
</html>
"""
    page("p06", "zh-HK", "Hong Kong forum thread on Discuz! 6 (Big5 edition)", t, "big5hkscs",
         "text/html; charset=big5", "今日去咗旺角食嘢 - 飲食討論區 - 香港吹水論壇 - Powered by Discuz!".replace(
             "飲食討論區 - 香港", "飲食討論區 -  香港"),
         ["今日去咗旺角食嘢", "啱啱同朋友去咗旺角食茶餐廳，菠蘿油真係好好食。",
          "下次嚟香港一定要再去，佢哋嘅奶茶都好正。", "飲茶王 發表於 2009-6-3 18:22"],
         "Labelled big5 but uses the Hong Kong characters 咗 啱 嚟 嘅 (HKSCS), which browsers decode under the "
         "big5 label. The title keeps its double space (titles are not collapsed).",
         encoding_label="big5-hkscs (labelled big5)")

    # p07 ---------------------------------------------------------------
    t = """<!DOCTYPE html>
<html lang="zh-Hant-TW">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8">
<title>行政院全球資訊網-新聞與公告-本院新聞</title>
<script async src="https://www.googletagmanager.com/gtag/js?id=G-XXXX"></script>
</head>
<body>
<a href="#C" class="acc" title="跳到主要內容區塊">跳到主要內容區塊</a>
<nav class="navbar"><ul><li><a href="/Index">首頁</a></li><li><a href="/Page/News">新聞與公告</a></li></ul></nav>
<div class="group page-content">
<h2 class="h3">行政院會通過「食品安全衛生管理法」部分條文修正草案</h2>
<div class="date">發布日期：112-03-02</div>
<div class="p">
<p>　　行政院今（2）日召開院會，通過衛生福利部擬具之「食品安全衛生管理法」部分條文修正草案。</p>
<p>院長表示，食品安全是國人最關心的議題之一，請各部會持續加強源頭管理。</p>
</div>
</div>
<footer><p>地址：100009 臺北市中正區忠孝東路1段1號</p></footer>
</body>
</html>
"""
    page("p07", "zh-TW", "Taiwanese central government portal (CMS in ASP.NET MVC)", t, "utf-8",
         "text/html; charset=utf-8", "行政院全球資訊網-新聞與公告-本院新聞",
         ["行政院會通過「食品安全衛生管理法」部分條文修正草案", "發布日期：112-03-02",
          "行政院今（2）日召開院會，通過衛生福利部擬具之「食品安全衛生管理法」部分條文修正草案。",
          "院長表示，食品安全是國人最關心的議題之一，請各部會持續加強源頭管理。"],
         "UTF-8 in header and meta; paragraph starts with two U+3000 indents that must vanish.")

    # p08 ---------------------------------------------------------------
    t = """<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN">
<html lang="ja">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=Shift_JIS">
<meta http-equiv="Content-Style-Type" content="text/css">
<title>【送料無料】国産ひのき まな板 ①Lサイズ｜㈱木工房やまもと 本店</title>
</head>
<body>
<div id="header"><img src="/img/logo.gif" alt="㈱木工房やまもと"></div>
<div id="item">
<h1>国産ひのき まな板 ①Lサイズ</h1>
<p class="price">価格：3,980円（税込）</p>
<p>岐阜県産のひのきを職人が一枚ずつ仕上げました。水はけが良く、抗菌性にも優れています。</p>
<p>サイズ展開：①L 42cm　②M 36cm　③S 30cm</p>
<p>※お届けまで3〜5営業日いただきます。</p>
</div>
<div id="footer"><p>Copyright (C) ㈱木工房やまもと All Rights Reserved.</p></div>
</body>
</html>
""".replace("〜", "から")
    page("p08", "ja", "Japanese shop on a self-hosted cart (Shift_JIS era), written on Windows", t, "cp932",
         "text/html", "【送料無料】国産ひのき まな板 ①Lサイズ｜㈱木工房やまもと 本店",
         ["国産ひのき まな板 ①Lサイズ", "価格：3,980円（税込）",
          "岐阜県産のひのきを職人が一枚ずつ仕上げました。水はけが良く、抗菌性にも優れています。",
          "サイズ展開：①L 42cm ②M 36cm ③S 30cm", "Copyright (C) ㈱木工房やまもと All Rights Reserved."],
         "Labelled Shift_JIS but written by Windows, so it holds NEC row-13 characters ① ② ③ ㈱; browsers map "
         "the Shift_JIS label to the Windows-31J table and show them.", encoding_label="cp932 (labelled Shift_JIS)")

    # p09 ---------------------------------------------------------------
    t = """<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN">
<html lang="ja-JP">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=EUC-JP">
<title>ねこ日記(2006-04-09)</title>
<link rel="stylesheet" href="theme/base.css" type="text/css" media="all">
</head>
<body>
<h1>ねこ日記</h1>
<div class="day">
<h2><span class="date">2006-04-09</span> <span class="title">桜の下で昼寝</span></h2>
<div class="body">
<div class="section">
<p>近所の公園の桜が満開になった。うちの猫も一緒に連れて行ったら、ベンチの下で昼寝を始めた。</p>
<p>帰りにたい焼きを三つ買って帰る。</p>
</div>
</div>
</div>
</body>
</html>
"""
    page("p09", "ja", "personal diary on an old Ruby diary CGI (EUC-JP default)", t, "euc_jp",
         "text/html", "ねこ日記(2006-04-09)",
         ["2006-04-09 桜の下で昼寝", "近所の公園の桜が満開になった。うちの猫も一緒に連れて行ったら、ベンチの下で昼寝を始めた。",
          "帰りにたい焼きを三つ買って帰る。"],
         "EUC-JP told by meta http-equiv only.")

    # p10 ---------------------------------------------------------------
    t = """<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="ja" lang="ja">
<head>
<script type="text/javascript" charset="utf-8" src="https://blog-parts.example.ne.jp/js/common_header.js"></script>
<meta http-equiv="Content-Type" content="text/html; charset=EUC-JP" />
<title>釣り好きおやじの日記 : 春の渓流で岩魚が釣れた</title>
</head>
<body>
<div id="container">
<div class="entry">
<h2 class="entry-title">春の渓流で岩魚が釣れた</h2>
<div class="entry-body">
<p>解禁から二週間、ようやく尺に近い岩魚が釣れました。</p>
<p>餌は川虫、仕掛けはいつもの通りです。</p>
</div>
<p class="posted">投稿者 釣り好きおやじ 日時 2012年04月15日 21:04</p>
</div>
</div>
</body>
</html>
"""
    page("p10", "ja", "hosted Japanese blog service page that injects a UTF-8 script tag above the template's meta",
         t, "euc_jp", "text/html", "釣り好きおやじの日記 : 春の渓流で岩魚が釣れた",
         ["春の渓流で岩魚が釣れた", "解禁から二週間、ようやく尺に近い岩魚が釣れました。",
          "投稿者 釣り好きおやじ 日時 2012年04月15日 21:04"],
         "The document is EUC-JP (meta). The first 'charset=' in the bytes is the script tag's charset=utf-8, "
         "which only describes the external script; a browser ignores it for the page.")

    # p11 ---------------------------------------------------------------
    t = """<!DOCTYPE html>
<html lang="ja">
<head>
<title>2024年度 春季オープンキャンパスのお知らせ | 北山情報専門学校</title>
<link rel="stylesheet" href="/assets/css/style.css">
</head>
<body>
<header class="site-header"><div class="logo">北山情報専門学校</div></header>
<main>
<article class="news">
<h1>2024年度 春季オープンキャンパスのお知らせ</h1>
<p>3月23日（土）に春季オープンキャンパスを開催します。</p>
<p>当日は模擬授業・学校説明会・個別相談会を予定しています。参加は無料です。</p>
</article>
</main>
<footer><small>&copy; 2024 Kitayama College of Information</small></footer>
</body>
</html>
"""
    page("p11", "ja", "static site built by a generator on Windows and saved with a UTF-8 BOM", t, "utf-8",
         "text/html", "2024年度 春季オープンキャンパスのお知らせ | 北山情報専門学校",
         ["2024年度 春季オープンキャンパスのお知らせ", "3月23日（土）に春季オープンキャンパスを開催します。",
          "当日は模擬授業・学校説明会・個別相談会を予定しています。参加は無料です。"],
         "No charset label at all; only a UTF-8 byte order mark tells the encoding.", bom=True)

    # p12 ---------------------------------------------------------------
    t = """<HTML>
<HEAD>
<TITLE>鉄道模型の部屋</TITLE>
</HEAD>
<BODY BGCOLOR="#FFFFEE" TEXT="#000000">
<CENTER><H1>鉄道模型の部屋</H1></CENTER>
<HR>
<P>ようこそ！このページでは、Ｎゲージのレイアウト製作記を公開しています。</P>
<P>最終更新：平成１１年８月２２日</P>
<P>掲示板もありますので、お気軽に書き込んでください。</P>
<HR>
<ADDRESS>管理人：青木</ADDRESS>
</BODY>
</HTML>
"""
    page("p12", "ja", "1990s personal homepage made with a Windows HTML editor, no charset anywhere", t, "shift_jis",
         "text/html", "鉄道模型の部屋",
         ["鉄道模型の部屋", "ようこそ！このページでは、Ｎゲージのレイアウト製作記を公開しています。",
          "最終更新：平成１１年８月２２日", "管理人：青木"],
         "Unlabelled Shift_JIS. A Japanese reader's browser falls back to Shift_JIS; this is the typical "
         "unlabelled legacy case outside Chinese.", encoding_label="shift_jis (unlabelled)")

    # p13 ---------------------------------------------------------------
    t = """<HTML>
<HEAD>
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=x-sjis">
<TITLE>山田歯科医院</TITLE>
</HEAD>
<BODY>
<H2>山田歯科医院のご案内</H2>
<TABLE BORDER=1>
<TR><TD>診療時間</TD><TD>午前９時から午後６時まで</TD></TR>
<TR><TD>休診日</TD><TD>木曜・日曜・祝日</TD></TR>
</TABLE>
<P>予約制となっております。お電話でご予約ください。
</BODY>
</HTML>
"""
    page("p13", "ja", "clinic page made with an old Mac/Windows page editor that writes the x-sjis label", t, "shift_jis",
         "text/html", "山田歯科医院",
         ["山田歯科医院のご案内", "診療時間", "午前９時から午後６時まで", "木曜・日曜・祝日",
          "予約制となっております。お電話でご予約ください。"],
         "Label spelled x-sjis (an old alias that browsers still map to Shift_JIS). Table cells each on a line.",
         encoding_label="shift_jis (labelled x-sjis)")

    # p14 ---------------------------------------------------------------
    t = """<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=euc-kr">
<title>[사회] 똠방각하 촬영지 마을, 관광객 발길 이어져 - 한빛일보</title>
</head>
<body>
<table width="100%"><tr><td class="article_title">똠방각하 촬영지 마을, 관광객 발길 이어져</td></tr>
<tr><td class="article_body">
드라마 '똠방각하' 촬영지로 알려진 마을에 주말마다 관광객이 몰리고 있다.<br><br>
마을 주민들은 "햏자 같은 젊은이들도 많이 찾는다"고 말했다.<br><br>
김민수 기자 news@hanbit.example.kr
</td></tr></table>
</body>
</html>
"""
    page("p14", "ko", "Korean regional newspaper on an old PHP CMS", t, "cp949",
         "text/html; charset=euc-kr", "[사회] 똠방각하 촬영지 마을, 관광객 발길 이어져 - 한빛일보",
         ["똠방각하 촬영지 마을, 관광객 발길 이어져", "드라마 '똠방각하' 촬영지로 알려진 마을에 주말마다 관광객이 몰리고 있다.",
          "마을 주민들은 \"햏자 같은 젊은이들도 많이 찾는다\"고 말했다.", "김민수 기자 news@hanbit.example.kr"],
         "Labelled euc-kr but the syllables 똠 and 햏 exist only in the Windows (UHC) extension; browsers read "
         "the euc-kr label as windows-949.", encoding_label="cp949 (labelled euc-kr)")

    # p15 ---------------------------------------------------------------
    t = """<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=ks_c_5601-1987">
<meta name="GENERATOR" content="Microsoft FrontPage 4.0">
<title>사랑의교회 주보</title>
</head>
<body>
<p align="center"><font size="5"><b>주일 예배 안내</b></font></p>
<p>1부 예배: 오전 9시<br>
2부 예배: 오전 11시<br>
청년부 예배: 오후 2시</p>
<p>이번 주 성경 봉독: 시편 23편</p>
</body>
</html>
"""
    page("p15", "ko", "church bulletin page made with FrontPage 2000 on Korean Windows", t, "euc_kr",
         "text/html", "사랑의교회 주보",
         ["주일 예배 안내", "1부 예배: 오전 9시", "청년부 예배: 오후 2시", "이번 주 성경 봉독: 시편 23편"],
         "Label spelled ks_c_5601-1987 (Microsoft's name), meaning EUC-KR.", encoding_label="euc-kr (labelled ks_c_5601-1987)")

    # p16 ---------------------------------------------------------------
    t = """<!doctype html>
<html lang="ko">
<head>
<meta charset="utf-8">
<meta property="og:title" content="서울시, 내년부터 지하철 심야 운행 재개">
<title>서울시, 내년부터 지하철 심야 운행 재개 | 한강뉴스</title>
<script>window.dataLayer = window.dataLayer || [];</script>
</head>
<body>
<div id="wrap">
<nav class="gnb"><a href="/politics">정치</a><a href="/society">사회</a></nav>
<section class="article-view">
<h1 class="headline">서울시, 내년부터 지하철 심야 운행 재개</h1>
<div class="byline">입력 2023.11.08 14:32 · 이수진 기자</div>
<div id="article-view-content-div">
<p>서울시는 내년 1월부터 지하철 1~8호선의 심야 운행을 다시 시작한다고 8일 밝혔다.</p>
<p>시 관계자는 “시민들의 귀가 편의를 높이기 위한 조치”라고 설명했다.</p>
</div>
</section>
<footer class="footer"><p>Copyright © 한강뉴스. All rights reserved.</p></footer>
</div>
</body>
</html>
"""
    page("p16", "ko", "Korean online newspaper on a current news CMS", t, "utf-8",
         "text/html; charset=UTF-8", "서울시, 내년부터 지하철 심야 운행 재개 | 한강뉴스",
         ["서울시, 내년부터 지하철 심야 운행 재개", "입력 2023.11.08 14:32 · 이수진 기자",
          "서울시는 내년 1월부터 지하철 1~8호선의 심야 운행을 다시 시작한다고 8일 밝혔다.",
          "시 관계자는 “시민들의 귀가 편의를 높이기 위한 조치”라고 설명했다."],
         "Plain modern UTF-8 with <meta charset> and header charset.")

    # p17 ---------------------------------------------------------------
    t = """<!DOCTYPE html>
<html lang="ru">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=windows-1251" />
<title>Электрочайник «Витязь» ЭЧ-1705, 1,7 л — купить в интернет-магазине «ТехноДом»</title>
<link href="/bitrix/templates/technodom/styles.css?1601234567" type="text/css" rel="stylesheet" />
<script type="text/javascript">if(!window.BX)window.BX={message:function(mess){}};</script>
</head>
<body>
<div class="bx-wrapper">
<h1 id="pagetitle">Электрочайник «Витязь» ЭЧ-1705, 1,7&nbsp;л</h1>
<div class="bx_price">1&nbsp;290 руб.</div>
<div class="bx_item_description">
<p>Корпус из нержавеющей стали, мощность 2200&nbsp;Вт, автоматическое отключение при закипании.</p>
<p>Гарантия производителя — 12 месяцев.</p>
</div>
</div>
</body>
</html>
"""
    page("p17", "ru", "online shop on 1C-Bitrix (windows-1251 installation)", t, "cp1251",
         "text/html; charset=windows-1251",
         "Электрочайник «Витязь» ЭЧ-1705, 1,7 л — купить в интернет-магазине «ТехноДом»",
         ["Электрочайник «Витязь» ЭЧ-1705, 1,7 л", "1 290 руб.",
          "Корпус из нержавеющей стали, мощность 2200 Вт, автоматическое отключение при закипании.",
          "Гарантия производителя — 12 месяцев."],
         "windows-1251 in header and meta; &nbsp; between number and unit becomes a plain space.")

    # p18 ---------------------------------------------------------------
    t = """<HTML>
<HEAD>
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=koi8-r">
<TITLE>Кафедра прикладной математики</TITLE>
</HEAD>
<BODY BGCOLOR="white">
<H1>Кафедра прикладной математики</H1>
<P>Заведующий кафедрой: профессор Иванов Пётр Сергеевич.
<P>Расписание консультаций на весенний семестр вывешено на доске объявлений.
<P><A HREF="staff.html">Сотрудники</A> | <A HREF="courses.html">Учебные курсы</A>
</BODY>
</HTML>
"""
    page("p18", "ru", "university department page on Apache, hand-written in KOI8-R", t, "koi8_r",
         "text/html", "Кафедра прикладной математики",
         ["Заведующий кафедрой: профессор Иванов Пётр Сергеевич.",
          "Расписание консультаций на весенний семестр вывешено на доске объявлений.",
          "Сотрудники | Учебные курсы"],
         "KOI8-R told by an upper-case META http-equiv.")

    # p19 ---------------------------------------------------------------
    css = "".join(".menu-item-%d{float:left;padding:4px %dpx;margin:0 2px;background:#f0f0f0;border:1px solid #ccc}\n"
                  % (i, i % 9 + 3) for i in range(60))
    t = """<!DOCTYPE html>
<html>
<head>
<style type="text/css">
%s</style>
<meta http-equiv="Content-Type" content="text/html; charset=windows-1251">
<title>Новости района: открыт новый детский сад</title>
</head>
<body>
<h1>Открыт новый детский сад на 220 мест</h1>
<p>В микрорайоне Северный состоялось торжественное открытие детского сада «Солнышко».</p>
<p>Глава администрации поблагодарил строителей за досрочную сдачу объекта.</p>
</body>
</html>
""" % css
    assert t.encode("cp1251").find(b"charset=windows-1251") > 4096
    page("p19", "ru", "district administration site whose template puts a large inline stylesheet before the meta",
         t, "cp1251", "text/html", "Новости района: открыт новый детский сад",
         ["Открыт новый детский сад на 220 мест",
          "В микрорайоне Северный состоялось торжественное открытие детского сада «Солнышко».",
          "Глава администрации поблагодарил строителей за досрочную сдачу объекта."],
         "The only declaration, meta windows-1251, starts after byte 4096 (inline CSS first); a browser still "
         "switches to it when the parser reaches the meta in the head (and windows-1251 is also the Russian "
         "locale fallback).")

    # p20 ---------------------------------------------------------------
    t = """<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="de" lang="de">
<head>
<!--
	This website is powered by TYPO3 - inspiring people to share!
-->
<title>Stadtwerke Lindenau: Neue Tarife ab 1. Januar</title>
<meta name="generator" content="TYPO3 4.5 CMS" />
</head>
<body>
<div id="content">
<h1>Neue Tarife ab 1. Januar</h1>
<p class="bodytext">„Wir halten die Preise so stabil wie möglich“, sagt Geschäftsführer Jürgen Weiß.</p>
<p class="bodytext">Der Grundpreis steigt um 1,50 € pro Monat … der Arbeitspreis bleibt unverändert.</p>
<p class="bodytext">Fragen beantwortet unser Kundenservice unter 0800 123 456.</p>
</div>
</body>
</html>
"""
    page("p20", "de", "municipal utility site on TYPO3 4.x behind Apache with AddDefaultCharset ISO-8859-1",
         t, "cp1252", "text/html; charset=iso-8859-1", "Stadtwerke Lindenau: Neue Tarife ab 1. Januar",
         ["Neue Tarife ab 1. Januar", "„Wir halten die Preise so stabil wie möglich“, sagt Geschäftsführer Jürgen Weiß.",
          "Der Grundpreis steigt um 1,50 € pro Monat … der Arbeitspreis bleibt unverändert."],
         "Labelled iso-8859-1 in the header only, but the editors typed „ “ € … which are windows-1252 bytes "
         "0x84 0x93 0x80 0x85; browsers read the latin-1 label as windows-1252 (0x85 must not become a line "
         "break).", encoding_label="windows-1252 (labelled iso-8859-1)")

    # p21 ---------------------------------------------------------------
    t = """<!DOCTYPE html>
<html dir="ltr" lang="fr">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8" />
<title>La f&ecirc;te du village aura lieu le 14&nbsp;juillet - Mairie de Saint-Aubin</title>
</head>
<body class="page_article">
<div class="page">
<div class="header"><a rel="start home" href="https://www.saint-aubin.example.fr/">Mairie de Saint-Aubin</a></div>
<div class="main">
<h1 class="surlignable">La f&ecirc;te du village aura lieu le 14&nbsp;juillet</h1>
<div class="texte surlignable"><p>Le comit&eacute; des f&ecirc;tes vous donne rendez-vous &agrave; partir de 18&nbsp;h sur la place de l&#8217;&eacute;glise.</p>
<p>Au programme&nbsp;: bal populaire, feu d&#146;artifice et buvette.</p>
<p>&laquo;&nbsp;Venez nombreux&nbsp;!&nbsp;&raquo;</p></div>
</div>
</div>
</body>
</html>
"""
    page("p21", "fr", "town hall site on SPIP 3 (UTF-8, accents written as named entities)", t, "utf-8",
         "text/html; charset=utf-8", "La fête du village aura lieu le 14\u00a0juillet - Mairie de Saint-Aubin",
         ["La fête du village aura lieu le 14 juillet",
          "Le comité des fêtes vous donne rendez-vous à partir de 18 h sur la place de l’église.",
          "Au programme : bal populaire, feu d’artifice et buvette.", "« Venez nombreux ! »"],
         "Entities everywhere; &#146; is a windows-1252 numeric reference that HTML maps to ’. The title keeps "
         "its no-break space (titles are only stripped, not collapsed).")

    # p22 ---------------------------------------------------------------
    t = """<?xml version="1.0" encoding="iso-8859-1"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="es">
<head>
<title>Biblioteca Municipal: horario de verano</title>
</head>
<body>
<h1>Horario de verano de la biblioteca</h1>
<p>Durante julio y agosto la biblioteca abrirá de lunes a viernes, de 8:30 a 14:00.</p>
<p>La sala de estudio permanecerá cerrada por obras de climatización.</p>
<p>¿Dudas? Llame al 948 123 456.</p>
</body>
</html>
"""
    page("p22", "es", "XHTML 1.1 site served as application/xhtml+xml (encoding only in the XML declaration)",
         t, "latin-1", "application/xhtml+xml", "Biblioteca Municipal: horario de verano",
         ["Horario de verano de la biblioteca",
          "Durante julio y agosto la biblioteca abrirá de lunes a viernes, de 8:30 a 14:00.",
          "La sala de estudio permanecerá cerrada por obras de climatización.", "¿Dudas? Llame al 948 123 456."],
         "The encoding is told only by the XML declaration (encoding=\"iso-8859-1\"), which an XML-served page "
         "obeys; there is no 'charset=' anywhere.")

    # p23 ---------------------------------------------------------------
    t = """<!DOCTYPE html>
<html lang="es">
<head>
<meta charset="utf-8">
<title>Aceite de oliva virgen extra 5 L – Almazara Peñalba</title>
</head>
<body>
<h1>Aceite de oliva virgen extra, garrafa de 5 L</h1>
<p class="precio">34,90 €</p>
<p>Cosecha temprana de olivos centenarios de Jaén. Envío gratuito a partir de 60 €.</p>
<p>Añada 2023/2024 · Acidez ≤ 0,2º</p>
</body>
</html>
"""
    page("p23", "es", "small shop whose pages are saved by a Windows editor with a BOM, behind Apache with "
         "AddDefaultCharset ISO-8859-1", t, "utf-8", "text/html; charset=ISO-8859-1",
         "Aceite de oliva virgen extra 5 L – Almazara Peñalba",
         ["Aceite de oliva virgen extra, garrafa de 5 L", "34,90 €",
          "Cosecha temprana de olivos centenarios de Jaén. Envío gratuito a partir de 60 €.",
          "Añada 2023/2024 · Acidez ≤ 0,2º"],
         "Header says ISO-8859-1, document says utf-8 and starts with a UTF-8 BOM. Browsers let the BOM win.",
         bom=True)

    # p24 ---------------------------------------------------------------
    t = """<!DOCTYPE html PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN">
<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-2">
<title>BIP Urząd Gminy Żółkiewka - Ogłoszenie o przetargu</title>
</head>
<body>
<div id="tresc">
<h2>Ogłoszenie o przetargu nieograniczonym</h2>
<p>Wójt Gminy Żółkiewka ogłasza przetarg nieograniczony na sprzedaż nieruchomości gruntowej.</p>
<p>Cena wywoławcza: 45&nbsp;000,00 zł.</p>
<p>Wadium należy wpłacić do dnia 15 września 2015 r.</p>
</div>
<div id="metryczka">Wytworzył: Anna Łęcka, Sekretarz Gminy</div>
</body>
</html>
"""
    page("p24", "pl", "Polish public information bulletin (BIP) on an old PHP system", t, "iso8859_2",
         "text/html", "BIP Urząd Gminy Żółkiewka - Ogłoszenie o przetargu",
         ["Ogłoszenie o przetargu nieograniczonym",
          "Wójt Gminy Żółkiewka ogłasza przetarg nieograniczony na sprzedaż nieruchomości gruntowej.",
          "Cena wywoławcza: 45 000,00 zł.", "Wytworzył: Anna Łęcka, Sekretarz Gminy"],
         "ISO-8859-2 by meta only.")

    # p25 ---------------------------------------------------------------
    t = """<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN">
<html>
<head>
<title>Zpravodaj obce Řevnice – Oprava návsi začne v dubnu</title>
</head>
<body>
<h1>Oprava návsi začne v dubnu</h1>
<p>Zastupitelstvo schválilo rekonstrukci návsi včetně kašny. Práce potrvají přibližně čtyři měsíce.</p>
<p>Žádáme občany o trpělivost a dodržování dopravního značení.</p>
<p>Starosta: Ing. Petr Šťastný</p>
</body>
</html>
"""
    page("p25", "cs", "Czech village newsletter on an old PHP CMS (Windows-1250)", t, "cp1250",
         "text/html; charset=windows-1250", "Zpravodaj obce Řevnice – Oprava návsi začne v dubnu",
         ["Oprava návsi začne v dubnu",
          "Zastupitelstvo schválilo rekonstrukci návsi včetně kašny. Práce potrvají přibližně čtyři měsíce.",
          "Žádáme občany o trpělivost a dodržování dopravního značení.", "Starosta: Ing. Petr Šťastný"],
         "windows-1250 in the header only; š ť are at positions that differ from ISO-8859-2.")

    # p26 ---------------------------------------------------------------
    t = """<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=ISO-8859-7">
<title>Τμήμα Φυσικής - Ανακοινώσεις</title>
</head>
<body>
<h2>Ανακοίνωση για την εξεταστική περίοδο Ιουνίου</h2>
<p>Η εξεταστική περίοδος Ιουνίου θα ξεκινήσει τη Δευτέρα 8 Ιουνίου.</p>
<p>Άμεση ενημέρωση για αλλαγές θα γίνεται μέσω της ιστοσελίδας του Τμήματος.</p>
<p>Από τη Γραμματεία</p>
</body>
</html>
"""
    page("p26", "el", "Greek university department site (ISO-8859-7)", t, "iso8859_7",
         "text/html", "Τμήμα Φυσικής - Ανακοινώσεις",
         ["Ανακοίνωση για την εξεταστική περίοδο Ιουνίου",
          "Η εξεταστική περίοδος Ιουνίου θα ξεκινήσει τη Δευτέρα 8 Ιουνίου.",
          "Άμεση ενημέρωση για αλλαγές θα γίνεται μέσω της ιστοσελίδας του Τμήματος.", "Από τη Γραμματεία"],
         "ISO-8859-7 by meta, including the tonos capital Ά (0xB6).")

    # p27 ---------------------------------------------------------------
    t = """<!DOCTYPE html>
<html lang="tr">
<head>
<meta charset="windows-1254">
<title>İzmir'de şiddetli yağış: okullar bir gün tatil</title>
</head>
<body>
<h1>İzmir'de şiddetli yağış: okullar bir gün tatil</h1>
<p>Valilik, şiddetli yağış uyarısı nedeniyle tüm okulların yarın tatil edildiğini açıkladı.</p>
<p>Vatandaşların zorunlu olmadıkça dışarı çıkmaması istendi.</p>
</body>
</html>
"""
    page("p27", "tr", "Turkish news site, HTML5 template left on windows-1254", t, "cp1254",
         "text/html", "İzmir'de şiddetli yağış: okullar bir gün tatil",
         ["İzmir'de şiddetli yağış: okullar bir gün tatil",
          "Valilik, şiddetli yağış uyarısı nedeniyle tüm okulların yarın tatil edildiğini açıkladı.",
          "Vatandaşların zorunlu olmadıkça dışarı çıkmaması istendi."],
         "HTML5 <meta charset> naming a legacy encoding (windows-1254) for İ ş ğ ı.")

    # p28 ---------------------------------------------------------------
    t = """<html dir="rtl">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-8-i">
<title>עיריית נתניה - הודעה לתושבים</title>
</head>
<body>
<h2>הודעה לתושבים על הפסקת מים</h2>
<p>ביום שלישי תתבצע הפסקת מים בשכונת רמת פולג בין השעות 9:00 ל-14:00.</p>
<p>אנו מתנצלים על אי הנוחות.</p>
</body>
</html>
"""
    page("p28", "he", "Israeli municipal site from the early 2000s with logical Hebrew label", t, "iso8859_8",
         "text/html", "עיריית נתניה - הודעה לתושבים",
         ["הודעה לתושבים על הפסקת מים", "ביום שלישי תתבצע הפסקת מים בשכונת רמת פולג בין השעות 9:00 ל-14:00.",
          "אנו מתנצלים על אי הנוחות."],
         "Label iso-8859-8-i (logical order Hebrew), which browsers treat as ISO-8859-8.",
         encoding_label="iso-8859-8 (labelled iso-8859-8-i)")

    # p29 ---------------------------------------------------------------
    t = """<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">
<html xmlns="http://www.w3.org/1999/xhtml" dir="rtl" lang="ar">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=windows-1256" />
<title>أفضل طريقة لتعلم البرمجة؟ - منتديات الحاسوب العربي</title>
<!-- vBulletin 3.8 -->
</head>
<body>
<div id="post_message_1123">السلام عليكم ورحمة الله،<br />
أنا مبتدئ وأريد أن أتعلم البرمجة، بأي لغة تنصحونني أن أبدأ؟<br />
شكراً مقدماً.</div>
<div class="smallfont">آخر تعديل بواسطة أبو خالد</div>
</body>
</html>
"""
    page("p29", "ar", "Arabic forum thread on vBulletin 3.8 (windows-1256)", t, "cp1256",
         "text/html; charset=windows-1256", "أفضل طريقة لتعلم البرمجة؟ - منتديات الحاسوب العربي",
         ["السلام عليكم ورحمة الله،", "أنا مبتدئ وأريد أن أتعلم البرمجة، بأي لغة تنصحونني أن أبدأ؟",
          "آخر تعديل بواسطة أبو خالد"],
         "windows-1256 in header and meta.")

    # p30 ---------------------------------------------------------------
    t = """<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=windows-874">
<title>สำนักงานเขตพื้นที่การศึกษา - ประกาศรับสมัครครูอัตราจ้าง</title>
</head>
<body>
<h3>ประกาศรับสมัครครูอัตราจ้าง</h3>
<p>สำนักงานเขตพื้นที่การศึกษาประถมศึกษาเชียงใหม่ เขต 1 ประกาศรับสมัครครูอัตราจ้าง จำนวน 5 อัตรา</p>
<p>รับสมัครตั้งแต่วันที่ 1 – 7 มิถุนายน 2553</p>
</body>
</html>
"""
    page("p30", "th", "Thai educational office site made with a Windows editor", t, "cp874",
         "text/html", "สำนักงานเขตพื้นที่การศึกษา - ประกาศรับสมัครครูอัตราจ้าง",
         ["ประกาศรับสมัครครูอัตราจ้าง",
          "สำนักงานเขตพื้นที่การศึกษาประถมศึกษาเชียงใหม่ เขต 1 ประกาศรับสมัครครูอัตราจ้าง จำนวน 5 อัตรา",
          "รับสมัครตั้งแต่วันที่ 1 – 7 มิถุนายน 2553"],
         "Label windows-874 (the Thai Windows code page, canonical web name); the en dash is byte 0x96, "
         "outside TIS-620.")

    # p31 ---------------------------------------------------------------
    t = """<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=tis-620">
<title>โรงเรียนบ้านหนองบัว</title>
</head>
<body>
<center><h2>ข่าวประชาสัมพันธ์</h2></center>
<p>โรงเรียนบ้านหนองบัวจัดกิจกรรมวันไหว้ครู ประจำปีการศึกษา 2552</p>
<p>ขอเชิญผู้ปกครองร่วมงานในวันพฤหัสบดีที่ 11 มิถุนายน</p>
</body>
</html>
"""
    page("p31", "th", "Thai village school page (TIS-620)", t, "tis_620", "text/html", "โรงเรียนบ้านหนองบัว",
         ["ข่าวประชาสัมพันธ์", "โรงเรียนบ้านหนองบัวจัดกิจกรรมวันไหว้ครู ประจำปีการศึกษา 2552",
          "ขอเชิญผู้ปกครองร่วมงานในวันพฤหัสบดีที่ 11 มิถุนายน"],
         "TIS-620 by meta.")

    # p32 ---------------------------------------------------------------
    vi_title = "Trường THPT Nguyễn Trãi - Thông báo tuyển sinh lớp 10"
    vi_p1 = "Nhà trường thông báo tuyển sinh lớp 10 năm học 2005 - 2006."
    vi_p2 = "Hồ sơ nộp tại văn phòng trường từ ngày 15/6 đến hết ngày 30/6."

    def ncr(s):
        return "".join(c if ord(c) < 128 else "&#%d;" % ord(c) for c in s)
    t = """<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-1">
<title>%s</title>
</head>
<body>
<p align="center"><b>%s</b></p>
<p>%s</p>
<p>%s</p>
</body>
</html>
""" % (ncr(vi_title), ncr("THÔNG BÁO TUYỂN SINH"), ncr(vi_p1), ncr(vi_p2))
    page("p32", "vi", "Vietnamese school page typed with a Vietnamese keyboard tool that writes Unicode as numeric "
         "character references in an iso-8859-1 page", t, "latin-1", "text/html", vi_title,
         ["THÔNG BÁO TUYỂN SINH", vi_p1, vi_p2],
         "Every Vietnamese letter is an &#NNNN; reference in a pure-ASCII file labelled iso-8859-1.")

    # p33 ---------------------------------------------------------------
    t = """<!DOCTYPE html>
<html lang="vi">
<head>
<meta charset="utf-8">
<title>Giá vàng hôm nay tăng mạnh, vượt mốc 80 triệu đồng/lượng</title>
</head>
<body>
<header class="header"><a class="logo" href="/">Báo Sài Gòn Mới</a></header>
<article class="fck_detail">
<h1 class="title-detail">Giá vàng hôm nay tăng mạnh, vượt mốc 80 triệu đồng/lượng</h1>
<p class="description">Sáng nay, giá vàng miếng SJC tăng thêm 500.000 đồng mỗi lượng.</p>
<p class="Normal">Theo các chuyên gia, giá vàng thế giới đang chịu tác động từ chính sách lãi suất của Mỹ.</p>
<h4>Nhận định</h4>
<p class="Normal">Người dân nên cân nhắc kỹ trước khi mua vào thời điểm này.</p>
</article>
</body>
</html>
"""
    page("p33", "vi", "Vietnamese news site (UTF-8, precomposed NFC text)", t, "utf-8",
         "text/html; charset=utf-8", "Giá vàng hôm nay tăng mạnh, vượt mốc 80 triệu đồng/lượng",
         ["Giá vàng hôm nay tăng mạnh, vượt mốc 80 triệu đồng/lượng",
          "Sáng nay, giá vàng miếng SJC tăng thêm 500.000 đồng mỗi lượng.",
          "Theo các chuyên gia, giá vàng thế giới đang chịu tác động từ chính sách lãi suất của Mỹ.",
          "Người dân nên cân nhắc kỹ trước khi mua vào thời điểm này."],
         "Plain UTF-8 with header and meta.")

    # p34 ---------------------------------------------------------------
    t = """<html xmlns:v="urn:schemas-microsoft-com:vml"
xmlns:o="urn:schemas-microsoft-com:office:office"
xmlns:w="urn:schemas-microsoft-com:office:word"
xmlns="http://www.w3.org/TR/REC-html40">
<head>
<meta http-equiv=Content-Type content="text/html; charset=unicode">
<meta name=ProgId content=Word.Document>
<meta name=Generator content="Microsoft Word 15">
<title>Parish Council Minutes – March 2016</title>
<style>
<!--
 p.MsoNormal {margin:0cm; font-size:11.0pt; font-family:"Calibri",sans-serif;}
-->
</style>
</head>
<body lang=EN-GB style='tab-interval:36.0pt'>
<div class=WordSection1>
<p class=MsoNormal><b>Minutes of the Parish Council meeting held on 14<sup>th</sup> March 2016</b></p>
<p class=MsoNormal>Present: Cllr Mrs J. O’Neill (Chair), Cllr R. Patel, Cllr D. Hughes</p>
<p class=MsoNormal>The Clerk reported that the village hall roof repairs will cost £4,250.</p>
</div>
</body>
</html>
"""
    page("p34", "en", "Microsoft Word \"Save as Web Page\" with the Unicode encoding, uploaded as is", t, "utf-16-le",
         "text/html", "Parish Council Minutes – March 2016",
         ["Minutes of the Parish Council meeting held on 14th March 2016",
          "Present: Cllr Mrs J. O’Neill (Chair), Cllr R. Patel, Cllr D. Hughes",
          "The Clerk reported that the village hall roof repairs will cost £4,250."],
         "UTF-16LE with a byte order mark; Word's meta says charset=unicode (itself in UTF-16). Browsers read "
         "the BOM.", bom=True, encoding_label="utf-16le")

    # p35 ---------------------------------------------------------------
    t = """<!DOCTYPE html>
<html lang="de">
<head>
<meta charset="utf-8">
<title>Öffnungszeiten über die Feiertage | Bäckerei Müller</title>
</head>
<body>
<main>
<h1>Öffnungszeiten über die Feiertage</h1>
<p>Am 24. und 31. Dezember haben alle Filialen von 6:00 bis 12:00 Uhr geöffnet.</p>
<p>Vom 25. bis 26. Dezember bleiben unsere Geschäfte geschlossen.</p>
</main>
</body>
</html>
"""
    page("p35", "de", "bakery site behind nginx with gzip on, which compresses even when the request asks for "
         "identity", t, "utf-8", "text/html; charset=utf-8", "Öffnungszeiten über die Feiertage | Bäckerei Müller",
         ["Öffnungszeiten über die Feiertage",
          "Am 24. und 31. Dezember haben alle Filialen von 6:00 bis 12:00 Uhr geöffnet.",
          "Vom 25. bis 26. Dezember bleiben unsere Geschäfte geschlossen."],
         "Body sent with Content-Encoding: gzip (the file holds the compressed bytes). A browser undoes the "
         "content coding before reading.", content_encoding="gzip")

    # p36 ---------------------------------------------------------------
    t = ("NOTICE OF ROAD CLOSURE\r\n\r\n"
         "Mill Lane will be closed to all traffic from 3 June to 7 June 2024\r\n"
         "for resurfacing works.\r\n\r\n"
         "    Diversion:   via Station Road and the A38.\r\n"
         "\t\r\n"
         "Highways Department, Westbury District Council\r\n")
    page("p36", "en", "plain-text notice file published by a district council web server", t, "utf-8",
         "text/plain; charset=utf-8", "",
         ["NOTICE OF ROAD CLOSURE", "Mill Lane will be closed to all traffic from 3 June to 7 June 2024",
          "Diversion: via Station Road and the A38.", "Highways Department, Westbury District Council"],
         "text/plain with CRLF lines, indentation and a tab-only line; no title.")

    # p37 ---------------------------------------------------------------
    t = """<!DOCTYPE html>
<html lang="ru">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=windows-1251">
<title>Школа № 17 — Расписание звонков</title>
</head>
<body>
<h1>Расписание звонков</h1>
<p>1-й урок: 8:30 – 9:15</p>
<p>2-й урок: 9:25 – 10:10</p>
</body>
</html>
"""
    page("p37", "ru", "school site moved to UTF-8 hosting while the old template still declares windows-1251", t,
         "utf-8", "text/html; charset=UTF-8", "Школа № 17 — Расписание звонков",
         ["Расписание звонков", "1-й урок: 8:30 – 9:15", "2-й урок: 9:25 – 10:10"],
         "Header says UTF-8 (correct), stale meta says windows-1251; the header wins in browsers.")

    # p38 refused ---------------------------------------------------------
    js = json.dumps({"code": 0, "msg": "success", "data": {"list": [
        {"id": 101, "title": "关于开展安全生产月活动的通知", "date": "2024-06-01"}]}}, ensure_ascii=False)
    page_refused("p38", "zh-CN", "JSON endpoint of a government CMS registered by mistake as a page",
                 js.encode("utf-8"), "json", "application/json;charset=UTF-8",
                 "not a readable web page: the address answers JSON data, not HTML or plain text",
                 "Content type application/json.")

    # p39 refused ---------------------------------------------------------
    pdf = ("%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
           "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
           "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>\nendobj\n"
           "4 0 obj\n<< /Length 44 >>\nstream\nBT /F1 12 Tf 72 770 Td (Elternbrief) Tj ET\nendstream\nendobj\n"
           "trailer\n<< /Root 1 0 R >>\n%%EOF\n")
    page_refused("p39", "de", "school letter to parents published as a PDF file", pdf.encode("latin-1"), "pdf",
                 "application/pdf", "not a readable web page: the address answers a PDF document",
                 "Content type application/pdf.")


# ====================================================================== FEEDS
def rss2(channel_title, link, items, decl_enc=None, extra_ns="", lang=None, gen=None, decl=True):
    out = []
    if decl:
        out.append('<?xml version="1.0" encoding="%s"?>\n' % decl_enc if decl_enc else '<?xml version="1.0"?>\n')
    out.append('<rss version="2.0"%s>\n<channel>\n<title>%s</title>\n<link>%s</link>\n' % (extra_ns, channel_title, link))
    if lang:
        out.append("<language>%s</language>\n" % lang)
    if gen:
        out.append("<generator>%s</generator>\n" % gen)
    for it in items:
        out.append("<item>\n" + it + "</item>\n")
    out.append("</channel>\n</rss>\n")
    return "".join(out)


def feeds():
    # f01 WordPress -------------------------------------------------------
    items = [
        """<title>在家用咖啡机做出一杯好拿铁</title>
<link>https://slowlife.example.cn/2024/01/latte/</link>
<dc:creator><![CDATA[阿木]]></dc:creator>
<pubDate>Sat, 13 Jan 2024 08:12:40 +0000</pubDate>
<category><![CDATA[咖啡]]></category>
<guid isPermaLink="false">https://slowlife.example.cn/?p=812</guid>
<description><![CDATA[很多朋友问我，家用半自动咖啡机到底值不值得买？ [&#8230;]]]></description>
<content:encoded><![CDATA[<p>很多朋友问我，家用半自动咖啡机到底值不值得买？我的答案是：<strong>值得</strong>。</p>
<h2>豆子和研磨</h2>
<p>建议选择烘焙日期在两周以内的中深烘豆子。</p>]]></content:encoded>
""",
        """<title>周末去莫干山徒步 &#038; 露营</title>
<link>https://slowlife.example.cn/2024/01/moganshan/</link>
<pubDate>Sun, 07 Jan 2024 02:30:00 +0000</pubDate>
<description><![CDATA[两天一夜的轻量徒步路线分享。]]></description>
<content:encoded><![CDATA[<p>两天一夜的轻量徒步路线分享，全程约 18&nbsp;公里。</p>]]></content:encoded>
""",
        """<title>2023 年读书清单</title>
<link>https://slowlife.example.cn/2023/12/books/</link>
<pubDate>Sun, 31 Dec 2023 12:00:00 +0000</pubDate>
<description><![CDATA[今年一共读了 24 本书，挑几本聊聊。]]></description>
""",
    ]
    t = rss2("慢生活笔记", "https://slowlife.example.cn", items, "UTF-8",
             ' xmlns:content="http://purl.org/rss/1.0/modules/content/" xmlns:wfw="http://wellformedweb.org/CommentAPI/"'
             ' xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:atom="http://www.w3.org/2005/Atom"',
             "zh-CN", "https://wordpress.org/?v=6.4.2")
    feed("f01", "zh-CN", "WordPress 6 RSS 2.0 feed", t, "utf-8", "application/rss+xml; charset=UTF-8", [
        {"title": "在家用咖啡机做出一杯好拿铁", "text_contains": ["很多朋友问我，家用半自动咖啡机到底值不值得买？我的答案是：值得。", "豆子和研磨"]},
        {"title": "周末去莫干山徒步 & 露营", "text_contains": ["两天一夜的轻量徒步路线分享，全程约 18 公里。"]},
        {"title": "2023 年读书清单", "text_contains": ["今年一共读了 24 本书，挑几本聊聊。"]},
    ], "CDATA bodies with HTML in content:encoded (preferred over description); &#038; in a title; the third "
       "item has only a description.")

    # f02 old portal gb2312 ----------------------------------------------
    items = [
        """<title>我国成功发射一颗通信卫星</title>
<link>http://news.huaxia.example.cn/2009-08/31/content_11968.htm</link>
<description>8月31日，我国在西昌卫星发射中心用长征三号乙运载火箭成功发射一颗通信卫星。</description>
<pubDate>2009-08-31 18:05:12</pubDate>
""",
        """<title>全国夏粮总产量再创新高</title>
<link>http://news.huaxia.example.cn/2009-08/31/content_11967.htm</link>
<description>国家统计局公布数据，今年全国夏粮总产量比上年增长。</description>
<pubDate>2009-08-31 16:40:03</pubDate>
""",
    ]
    t = rss2("华夏在线-国内新闻", "http://news.huaxia.example.cn/", items, "gb2312", lang="zh-cn")
    feed("f02", "zh-CN", "news portal RSS 2.0 from the late 2000s, generated in GB2312", t, "gb2312", "text/xml", items=[
        {"title": "我国成功发射一颗通信卫星", "text_contains": ["8月31日，我国在西昌卫星发射中心用长征三号乙运载火箭成功发射一颗通信卫星。"]},
        {"title": "全国夏粮总产量再创新高", "text_contains": ["国家统计局公布数据，今年全国夏粮总产量比上年增长。"]},
    ], note="Encoding only in the XML declaration (gb2312); non-RFC date text.")

    # f03 Discuz GBK -------------------------------------------------------
    items = [
        """<title>新手求助：路由器设置后无法上网</title>
<link>http://bbs.example.net/viewthread.php?tid=35021</link>
<description><![CDATA[按照说明书设置了PPPoE拨号，但是电脑还是上不了网，<br />
请问喆哥这种情况怎么解决？]]></description>
<category>网络技术</category>
<author>小白一枚</author>
<pubDate>Mon, 12 Apr 2010 09:21:33 +0000</pubDate>
""",
        """<title>[分享] 自制家用NAS全过程</title>
<link>http://bbs.example.net/viewthread.php?tid=35019</link>
<description><![CDATA[<img src="attachments/month_1004/nas.jpg" border="0" /><br />
花了两个周末，把旧电脑改成了家用NAS。]]></description>
<category>硬件DIY</category>
<author>老猫</author>
<pubDate>Sun, 11 Apr 2010 22:03:10 +0000</pubDate>
""",
    ]
    t = rss2("数码之家论坛", "http://bbs.example.net/", items, "gbk", gen="Discuz! Board")
    feed("f03", "zh-CN", "Discuz! 7 forum RSS (GBK edition)", t, "gbk", "application/xml", [
        {"title": "新手求助：路由器设置后无法上网", "text_contains": ["按照说明书设置了PPPoE拨号，但是电脑还是上不了网，", "请问喆哥这种情况怎么解决？"]},
        {"title": "[分享] 自制家用NAS全过程", "text_contains": ["花了两个周末，把旧电脑改成了家用NAS。"]},
    ], "XML declaration names gbk; a GBK-only character 喆; CDATA with <br />.")

    # f04 Blogger Atom zh-TW ----------------------------------------------
    t = """<?xml version='1.0' encoding='UTF-8'?><feed xmlns='http://www.w3.org/2005/Atom' xmlns:openSearch='http://a9.com/-/spec/opensearchrss/1.0/' xmlns:blogger='http://schemas.google.com/blogger/2008' xmlns:gd="http://schemas.google.com/g/2005" xmlns:thr='http://purl.org/syndication/thread/1.0'><id>tag:blogger.com,1999:blog-123456789</id><updated>2019-03-04T21:10:33.456+08:00</updated><title type='text'>阿芬的廚房日記</title><link rel='alternate' type='text/html' href='https://afen-kitchen.blogspot.com/'/><author><name>阿芬</name></author><entry><id>tag:blogger.com,1999:blog-123456789.post-111</id><published>2019-03-04T21:05:00.000+08:00</published><updated>2019-03-04T21:10:33.456+08:00</updated><title type='text'>電鍋蘿蔔糕，第一次就成功</title><content type='html'>&lt;div&gt;過年前試做了電鍋版蘿蔔糕，沒想到一次就成功！&lt;/div&gt;&lt;div&gt;&lt;br /&gt;&lt;/div&gt;&lt;div&gt;材料：在來米粉300克、白蘿蔔一條。&lt;/div&gt;</content><link rel='replies' type='text/html' href='https://afen-kitchen.blogspot.com/2019/03/blog-post.html#comment-form' title='0 意見'/><link rel='edit' type='application/atom+xml' href='https://www.blogger.com/feeds/123456789/posts/default/111'/><link rel='self' type='application/atom+xml' href='https://www.blogger.com/feeds/123456789/posts/default/111'/><link rel='alternate' type='text/html' href='https://afen-kitchen.blogspot.com/2019/03/blog-post.html' title='電鍋蘿蔔糕，第一次就成功'/><author><name>阿芬</name></author><thr:total>0</thr:total></entry><entry><id>tag:blogger.com,1999:blog-123456789.post-110</id><published>2019-02-20T10:00:00.000+08:00</published><updated>2019-02-20T10:00:00.000+08:00</updated><title type='text'>滷肉飯的祕訣</title><content type='html'>&lt;p&gt;滷肉一定要用&lt;b&gt;豬皮&lt;/b&gt;多的部位，小火慢滷兩小時。&lt;/p&gt;</content><link rel='alternate' type='text/html' href='https://afen-kitchen.blogspot.com/2019/02/blog-post.html' title='滷肉飯的祕訣'/></entry></feed>"""
    feed("f04", "zh-TW", "Blogger Atom feed (posts/default)", t, "utf-8", "application/atom+xml; charset=UTF-8", [
        {"title": "電鍋蘿蔔糕，第一次就成功", "text_contains": ["過年前試做了電鍋版蘿蔔糕，沒想到一次就成功！", "材料：在來米粉300克、白蘿蔔一條。"]},
        {"title": "滷肉飯的祕訣", "text_contains": ["滷肉一定要用豬皮多的部位，小火慢滷兩小時。"]},
    ], "Single-line Atom with single-quoted attributes; content type='html' escaped markup; several link rels "
       "before the alternate one.")

    # f05 Big5 RSS ---------------------------------------------------------
    items = [
        """<title>颱風動態：中颱逼近 氣象局發布海上警報</title>
<link>http://news.example.com.tw/rss/20080726/a001</link>
<description>中央氣象局今天上午發布海上颱風警報，提醒民眾注意強風豪雨。</description>
<pubDate>Sat, 26 Jul 2008 11:30:00 +0800</pubDate>
""",
        """<title>高鐵假日加開班次</title>
<link>http://news.example.com.tw/rss/20080726/a002</link>
<description>台灣高鐵公司宣布暑假期間週末加開南下列車。</description>
<pubDate>Sat, 26 Jul 2008 10:05:00 +0800</pubDate>
""",
    ]
    t = rss2("即時新聞 - 生活", "http://news.example.com.tw/", items, "big5", lang="zh-tw")
    feed("f05", "zh-TW", "Taiwanese news site RSS from 2008 in Big5", t, "big5", "text/xml; charset=big5", [
        {"title": "颱風動態：中颱逼近 氣象局發布海上警報", "text_contains": ["中央氣象局今天上午發布海上颱風警報，提醒民眾注意強風豪雨。"]},
        {"title": "高鐵假日加開班次", "text_contains": ["台灣高鐵公司宣布暑假期間週末加開南下列車。"]},
    ], "Big5 in both the XML declaration and the HTTP header.")

    # f06 RSS 1.0 Shift_JIS ----------------------------------------------
    t = """<?xml version="1.0" encoding="Shift_JIS"?>
<rdf:RDF
  xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"
  xmlns:dc="http://purl.org/dc/elements/1.1/"
  xmlns:content="http://purl.org/rss/1.0/modules/content/"
  xmlns="http://purl.org/rss/1.0/"
  xml:lang="ja">
<channel rdf:about="http://www.example.jp/blog/index.rdf">
<title>山歩き日記</title>
<link>http://www.example.jp/blog/</link>
<description>週末の山歩きの記録</description>
<items><rdf:Seq>
<rdf:li rdf:resource="http://www.example.jp/blog/archives/000412.html" />
<rdf:li rdf:resource="http://www.example.jp/blog/archives/000411.html" />
</rdf:Seq></items>
</channel>
<item rdf:about="http://www.example.jp/blog/archives/000412.html">
<title>高尾山で紅葉狩り</title>
<link>http://www.example.jp/blog/archives/000412.html</link>
<description>稲荷山コースから登って、山頂で富士山を眺めました。</description>
<dc:subject>山歩き</dc:subject>
<dc:creator>やまだ</dc:creator>
<dc:date>2007-11-18T19:32:05+09:00</dc:date>
</item>
<item rdf:about="http://www.example.jp/blog/archives/000411.html">
<title>丹沢・大山の日帰り登山</title>
<link>http://www.example.jp/blog/archives/000411.html</link>
<description>ケーブルカーを使わずに歩いて登りました。約３時間です。</description>
<dc:date>2007-11-04T20:10:44+09:00</dc:date>
</item>
</rdf:RDF>
"""
    feed("f06", "ja", "Movable Type 3 index.rdf (RSS 1.0) on a Shift_JIS blog", t, "shift_jis", "application/xml", [
        {"title": "高尾山で紅葉狩り", "text_contains": ["稲荷山コースから登って、山頂で富士山を眺めました。"]},
        {"title": "丹沢・大山の日帰り登山", "text_contains": ["ケーブルカーを使わずに歩いて登りました。約３時間です。"]},
    ], "RDF root, items beside the channel, dc:date; encoding Shift_JIS in the XML declaration.")

    # f07 EUC-JP RSS 2.0 -------------------------------------------------
    items = [
        """<title>市営バス、４月から新路線を運行</title>
<link>http://www.example-shimbun.jp/news/20090330/01.html</link>
<description>市交通局は、４月１日から駅南口と市民病院を結ぶ新路線の運行を始めると発表した。</description>
<pubDate>Mon, 30 Mar 2009 17:00:00 +0900</pubDate>
""",
        """<title>桜の開花、平年より５日早く</title>
<link>http://www.example-shimbun.jp/news/20090330/02.html</link>
<description>気象台は３０日、桜の開花を発表した。</description>
<pubDate>Mon, 30 Mar 2009 15:20:00 +0900</pubDate>
""",
    ]
    t = rss2("地方新聞ニュース", "http://www.example-shimbun.jp/", items, "EUC-JP", lang="ja")
    feed("f07", "ja", "Japanese regional newspaper RSS 2.0 produced by a Perl CGI in EUC-JP", t, "euc_jp",
         "application/rss+xml", [
             {"title": "市営バス、４月から新路線を運行", "text_contains": ["市交通局は、４月１日から駅南口と市民病院を結ぶ新路線の運行を始めると発表した。"]},
             {"title": "桜の開花、平年より５日早く", "text_contains": ["気象台は３０日、桜の開花を発表した。"]},
         ], "EUC-JP in the XML declaration only.")

    # f08 Hatena-like Atom -----------------------------------------------
    t = """<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xml:lang="ja">
  <title>エンジニアの雑記帳</title>
  <link href="https://zakki.example.jp/"/>
  <updated>2023-05-20T10:00:00+09:00</updated>
  <id>hatenablog://blog/123</id>
  <entry>
    <title>Raspberry Pi で温湿度を記録する</title>
    <link href="/entry/2023/05/20/100000"/>
    <id>hatenablog://entry/456</id>
    <published>2023-05-20T10:00:00+09:00</published>
    <updated>2023-05-21T08:30:00+09:00</updated>
    <summary type="html">センサーを繋いで、&lt;b&gt;5分ごと&lt;/b&gt;に記録しています。</summary>
    <content type="html">&lt;p&gt;センサーを繋いで、5分ごとに温湿度を記録しています。&lt;/p&gt;&lt;p&gt;グラフは Grafana で表示。&lt;/p&gt;</content>
    <author><name>tanaka</name></author>
  </entry>
  <entry>
    <title>技術書典で買った本</title>
    <link href="/entry/2023/05/14/120000" rel="alternate"/>
    <link href="https://zakki.example.jp/entry/2023/05/14/120000.jpg" rel="enclosure" type="image/jpeg" length="0"/>
    <id>hatenablog://entry/455</id>
    <published>2023-05-14T12:00:00+09:00</published>
    <updated>2023-05-14T12:00:00+09:00</updated>
    <summary type="html">今回は５冊買いました。</summary>
  </entry>
</feed>
"""
    feed("f08", "ja", "Japanese hosted blog Atom feed with host-relative links", t, "utf-8",
         "application/atom+xml; charset=utf-8", [
             {"title": "Raspberry Pi で温湿度を記録する", "text_contains": ["センサーを繋いで、5分ごとに温湿度を記録しています。", "グラフは Grafana で表示。"]},
             {"title": "技術書典で買った本", "text_contains": ["今回は５冊買いました。"]},
         ], "Atom with content (preferred) and summary; relative alternate links; published and updated.")

    # f09 Korean EUC-KR RSS -------------------------------------------------
    items = [
        """<title><![CDATA[정부, 내년 최저임금 심의 착수]]></title>
<link>http://www.example-ilbo.co.kr/news/articleView.html?idxno=20551</link>
<description><![CDATA[고용노동부는 최저임금위원회에 내년도 최저임금 심의를 요청했다고 밝혔다.]]></description>
<author>박지훈 기자</author>
<pubDate>2012-03-30 오후 2:11:00</pubDate>
""",
        """<title><![CDATA[봄철 황사 주의보 발령]]></title>
<link>http://www.example-ilbo.co.kr/news/articleView.html?idxno=20549</link>
<description><![CDATA[기상청은 서울과 경기 지역에 황사 주의보를 발령했다.]]></description>
<pubDate>2012-03-30 오전 9:40:00</pubDate>
""",
    ]
    t = rss2("예시일보 전체기사", "http://www.example-ilbo.co.kr", items, "euc-kr", lang="ko")
    feed("f09", "ko", "Korean newspaper RSS from an old news CMS in EUC-KR", t, "euc_kr", "text/xml; charset=euc-kr", [
        {"title": "정부, 내년 최저임금 심의 착수", "text_contains": ["고용노동부는 최저임금위원회에 내년도 최저임금 심의를 요청했다고 밝혔다."]},
        {"title": "봄철 황사 주의보 발령", "text_contains": ["기상청은 서울과 경기 지역에 황사 주의보를 발령했다."]},
    ], "CDATA titles; Korean local-time pubDate text; EUC-KR in declaration and header.")

    # f10 Tistory UTF-8 with image-only item ------------------------------
    items = [
        """<title>제주도 3박 4일 여행 코스 정리</title>
<link>https://travel-log.example.com/87</link>
<description>&lt;p data-ke-size=&quot;size16&quot;&gt;첫째 날은 공항 근처 해안도로를 따라 드라이브했습니다.&lt;/p&gt;</description>
<category>여행</category>
<author>여행하는 곰</author>
<guid isPermaLink="true">https://travel-log.example.com/87</guid>
<pubDate>Tue, 14 Nov 2023 20:15:03 +0900</pubDate>
""",
        """<title>오늘의 사진</title>
<link>https://travel-log.example.com/86</link>
<description>&lt;figure class=&quot;imageblock alignCenter&quot;&gt;&lt;img src=&quot;https://blog.example.net/img/86.jpg&quot; /&gt;&lt;/figure&gt;</description>
<pubDate>Mon, 13 Nov 2023 07:00:00 +0900</pubDate>
""",
    ]
    t = rss2("여행하는 곰의 블로그", "https://travel-log.example.com/", items, "UTF-8", lang="ko-KR")
    feed("f10", "ko", "Korean blog service RSS (escaped HTML descriptions)", t, "utf-8", "application/xml; charset=utf-8", [
        {"title": "제주도 3박 4일 여행 코스 정리", "text_contains": ["첫째 날은 공항 근처 해안도로를 따라 드라이브했습니다."]},
        {"title": "오늘의 사진", "text_contains": ["오늘의 사진"]},
    ], "Second item's description is a lone image: no readable text, so a reader sees only the title.")

    # f11 Russian windows-1251 ---------------------------------------------
    items = [
        """<title>В Москве открылась выставка «Русский авангард»</title>
<link>https://news.example.ru/culture/2011/10/03/avangard/</link>
<description>Экспозиция объединяет более 300 работ из частных собраний.</description>
<pubDate>Mon, 03 Oct 2011 12:44:00 +0400</pubDate>
<category>Культура</category>
""",
        """<title>Курс рубля укрепился</title>
<link>https://news.example.ru/economy/2011/10/03/rubl/</link>
<description>По итогам торгов доллар подешевел на 40 копеек.</description>
<pubDate>Mon, 03 Oct 2011 11:02:00 +0400</pubDate>
""",
    ]
    t = rss2("Новости — Пример.ру", "https://news.example.ru/", items, "windows-1251", lang="ru")
    feed("f11", "ru", "Russian news site RSS from a PHP CMS in windows-1251", t, "cp1251",
         "application/rss+xml; charset=windows-1251", [
             {"title": "В Москве открылась выставка «Русский авангард»", "text_contains": ["Экспозиция объединяет более 300 работ из частных собраний."]},
             {"title": "Курс рубля укрепился", "text_contains": ["По итогам торгов доллар подешевел на 40 копеек."]},
         ], "windows-1251 in the XML declaration and the header.")

    # f12 Russian, charset only in header -----------------------------------
    items = [
        """<title>Отключение горячей воды с 14 по 27 июня</title>
<link>http://www.example-gkh.ru/news/153/</link>
<description>Плановые ремонтные работы на теплотрассе по улице Ленина.</description>
<pubDate>Wed, 09 Jun 2010 10:00:00 +0400</pubDate>
""",
    ]
    t = rss2("ЖКХ города", "http://www.example-gkh.ru/", items, decl=False)
    feed("f12", "ru", "housing utility site whose CMS prints the feed without an XML declaration; charset only in "
         "the HTTP header", t, "cp1251", "text/xml; charset=windows-1251", [
             {"title": "Отключение горячей воды с 14 по 27 июня", "text_contains": ["Плановые ремонтные работы на теплотрассе по улице Ленина."]},
         ], "No XML declaration; bytes are windows-1251 and only the text/xml charset parameter says so (XML "
            "media-type rules give the HTTP charset precedence).")

    # f13 German Atom with entities ------------------------------------------
    t = """<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xml:base="https://www.example-verein.de/">
<title>TSV Grünwald e.&#8239;V. – Neuigkeiten</title>
<id>urn:uuid:60a76c80-d399-11d9-b91C-0003939e0af6</id>
<updated>2022-09-12T18:30:00+02:00</updated>
<entry>
<title>Sommerfest 2022: Danke an alle Helfer &amp; Spender</title>
<link rel="alternate" type="text/html" href="https://www.example-verein.de/news/sommerfest-2022"/>
<id>urn:uuid:1225c695-cfb8-4ebb-aaaa-80da344efa6a</id>
<updated>2022-09-12T18:30:00+02:00</updated>
<summary>Rund 400 G&#228;ste kamen zum Sommerfest &#x201E;Gr&#xFC;nwald feiert&#x201C;.</summary>
</entry>
<entry>
<title>Vereinsheft Herbst 2022 (PDF)</title>
<link rel="enclosure" type="application/pdf" href="https://www.example-verein.de/files/heft-herbst-2022.pdf"/>
<link rel="self" href="https://www.example-verein.de/feed/entry/77"/>
<id>urn:uuid:77</id>
<updated>2022-09-01T09:00:00+02:00</updated>
<content type="text">Das neue Vereinsheft ist da – mit allen Terminen der Saison.</content>
</entry>
</feed>
"""
    feed("f13", "de", "sports club site with a hand-made Atom template", t, "utf-8", "application/atom+xml", [
        {"title": "Sommerfest 2022: Danke an alle Helfer & Spender", "text_contains": ["Rund 400 Gäste kamen zum Sommerfest „Grünwald feiert“."]},
        {"title": "Vereinsheft Herbst 2022 (PDF)", "text_contains": ["Das neue Vereinsheft ist da – mit allen Terminen der Saison."]},
    ], "Decimal and hex character references; second entry has only enclosure and self links (no page link).")

    # f14 French ISO-8859-1 RSS ----------------------------------------------
    items = [
        """<title>Conseil municipal du 12 mars : compte rendu</title>
<link>http://www.example-mairie.fr/spip.php?article245</link>
<description>&lt;p&gt;Le conseil a vot&#233; le budget primitif &#224; l&#8217;unanimit&#233;.&lt;/p&gt;
&lt;p&gt;Prochaine s&#233;ance : le 9 avril.&lt;/p&gt;</description>
<pubDate>Tue, 13 Mar 2012 09:15:00 +0100</pubDate>
<dc:creator>Secrétariat de mairie</dc:creator>
""",
        """<title>Fermeture exceptionnelle de la médiathèque</title>
<link>http://www.example-mairie.fr/spip.php?article244</link>
<description>&lt;p&gt;La médiathèque sera fermée le samedi 17 mars pour inventaire.&lt;/p&gt;</description>
<pubDate>Fri, 09 Mar 2012 14:00:00 +0100</pubDate>
""",
    ]
    t = rss2("Mairie de Saint-Aubin", "http://www.example-mairie.fr/", items, "iso-8859-1",
             ' xmlns:dc="http://purl.org/dc/elements/1.1/"', "fr")
    feed("f14", "fr", "SPIP 2 backend.php RSS in ISO-8859-1", t, "latin-1", "text/xml", [
        {"title": "Conseil municipal du 12 mars : compte rendu", "text_contains": ["Le conseil a voté le budget primitif à l’unanimité.", "Prochaine séance : le 9 avril."]},
        {"title": "Fermeture exceptionnelle de la médiathèque", "text_contains": ["La médiathèque sera fermée le samedi 17 mars pour inventaire."]},
    ], "Escaped HTML in descriptions mixing raw latin-1 letters and numeric references.")

    # f15 Spanish odd items ----------------------------------------------------
    items = [
        """<title>
    Receta: tortilla de patatas jugosa
  </title>
<link>
    https://cocina.example.es/2021/05/tortilla.html
  </link>
<description>El secreto está en pochar la patata a fuego lento y cuajar poco el huevo.</description>
<pubDate>  Sat, 08 May 2021 10:00:00 +0200  </pubDate>
""",
        """<title></title>
<link>https://cocina.example.es/2021/05/borrador.html</link>
<description>Entrada sin título guardada por error.</description>
""",
        """<title>Gazpacho andaluz</title>
<link>https://cocina.example.es/2021/04/gazpacho.html</link>
<description><![CDATA[<p>Tomate, pepino, pimiento, ajo, aceite y vinagre.</p><p>¡Bien frío!</p>]]></description>
<pubDate>Thu, 29 Apr 2021 18:30:00 +0200</pubDate>
""",
    ]
    t = rss2("Cocina de la abuela", "https://cocina.example.es/", items, "UTF-8", lang="es-ES")
    feed("f15", "es", "hand-indented RSS from a small recipe blog engine", t, "utf-8", "application/rss+xml", [
        {"title": "Receta: tortilla de patatas jugosa", "text_contains": ["El secreto está en pochar la patata a fuego lento y cuajar poco el huevo."]},
        {"title": "Gazpacho andaluz", "text_contains": ["Tomate, pepino, pimiento, ajo, aceite y vinagre.", "¡Bien frío!"]},
    ], "Title and link on their own indented lines; padded pubDate; an item with an empty title is not an "
       "article a reader can name (listed items exclude it).")

    # f16 Polish ISO-8859-2 -----------------------------------------------------
    items = [
        """<title>Zmiana organizacji ruchu na ul. Piłsudskiego</title>
<link>http://www.example-gmina.pl/aktualnosci/412.html</link>
<description>Od poniedziałku obowiązuje ruch jednokierunkowy na odcinku od ronda do dworca.</description>
<pubDate>Fri, 20 Aug 2010 08:00:00 +0200</pubDate>
""",
        """<title>Dożynki gminne – zaproszenie</title>
<link>http://www.example-gmina.pl/aktualnosci/411.html</link>
<description>Wójt zaprasza mieszkańców na dożynki w niedzielę 29 sierpnia.</description>
<pubDate>Wed, 18 Aug 2010 12:30:00 +0200</pubDate>
""",
    ]
    t = rss2("Gmina Żółkiewka – aktualności", "http://www.example-gmina.pl/", items, "ISO-8859-2", lang="pl")
    t = t.replace("–", "&#8211;")  # the dash is not in ISO-8859-2; the generator writes a character reference
    feed("f16", "pl", "Polish municipal site RSS in ISO-8859-2", t, "iso8859_2", "application/rss+xml", [
        {"title": "Zmiana organizacji ruchu na ul. Piłsudskiego", "text_contains": ["Od poniedziałku obowiązuje ruch jednokierunkowy na odcinku od ronda do dworca."]},
        {"title": "Dożynki gminne – zaproszenie", "text_contains": ["Wójt zaprasza mieszkańców na dożynki w niedzielę 29 sierpnia."]},
    ], "ISO-8859-2 in the declaration; the en dash, missing from ISO-8859-2, is written as &#8211;.")

    # f17 Czech windows-1250 ------------------------------------------------------
    items = [
        """<title>Uzavírka silnice II/116 u Řevnic</title>
<link>https://www.example-obec.cz/zpravy/uzavirka-ii-116</link>
<description>Silnice bude uzavřena od 3. do 14. července kvůli opravě mostu.</description>
<pubDate>Mon, 26 Jun 2017 07:45:00 +0200</pubDate>
""",
    ]
    t = rss2("Obec Řevnice – zprávy", "https://www.example-obec.cz/", items, "windows-1250", lang="cs")
    feed("f17", "cs", "Czech municipal RSS generated by an old ASP.NET CMS in windows-1250", t, "cp1250",
         "application/rss+xml; charset=windows-1250", [
             {"title": "Uzavírka silnice II/116 u Řevnic", "text_contains": ["Silnice bude uzavřena od 3. do 14. července kvůli opravě mostu."]},
         ], "windows-1250 in declaration and header.")

    # f18 Greek with BOM --------------------------------------------------------------
    items = [
        """<title>Ανακοίνωση αποτελεσμάτων εξεταστικής Φεβρουαρίου</title>
<link>https://www.example-uni.gr/anakoinoseis/2020/02/apotelesmata</link>
<description><![CDATA[<p>Τα αποτελέσματα είναι διαθέσιμα στην ηλεκτρονική γραμματεία.</p>]]></description>
<pubDate>Thu, 27 Feb 2020 13:00:00 +0200</pubDate>
""",
    ]
    t = rss2("Τμήμα Φυσικής – Ανακοινώσεις", "https://www.example-uni.gr/", items, "UTF-8", lang="el")
    feed("f18", "el", "Greek university feed produced by a Windows .NET tool that writes a UTF-8 BOM", t, "utf-8",
         "application/rss+xml; charset=utf-8", [
             {"title": "Ανακοίνωση αποτελεσμάτων εξεταστικής Φεβρουαρίου", "text_contains": ["Τα αποτελέσματα είναι διαθέσιμα στην ηλεκτρονική γραμματεία."]},
         ], "UTF-8 byte order mark before the XML declaration.", bom=True)

    # f19 Turkish ISO-8859-9 -------------------------------------------------------------
    items = [
        """<title>Kadıköy'de yeni kütüphane hizmete açıldı</title>
<link>http://www.example-haber.com.tr/haber/2014/kutuphane</link>
<description>Üç katlı kütüphanede 40 bin kitap ve çalışma salonları bulunuyor.</description>
<pubDate>Tue, 11 Mar 2014 16:20:00 +0200</pubDate>
""",
        """<title>İstanbul'da yarın sağanak bekleniyor</title>
<link>http://www.example-haber.com.tr/haber/2014/hava</link>
<description>Meteoroloji, öğle saatlerinden itibaren kuvvetli yağış uyarısı yaptı.</description>
<pubDate>Tue, 11 Mar 2014 14:05:00 +0200</pubDate>
""",
    ]
    t = rss2("Örnek Haber &#8211; Son Dakika", "http://www.example-haber.com.tr/", items, "ISO-8859-9", lang="tr")
    feed("f19", "tr", "Turkish news RSS in ISO-8859-9", t, "iso8859_9", "application/rss+xml", [
        {"title": "Kadıköy'de yeni kütüphane hizmete açıldı", "text_contains": ["Üç katlı kütüphanede 40 bin kitap ve çalışma salonları bulunuyor."]},
        {"title": "İstanbul'da yarın sağanak bekleniyor", "text_contains": ["Meteoroloji, öğle saatlerinden itibaren kuvvetli yağış uyarısı yaptı."]},
    ], "ISO-8859-9 (Turkish latin) in the declaration.")

    # f20 Arabic windows-1256 --------------------------------------------------------------
    items = [
        """<title>افتتاح معرض الكتاب الدولي بمشاركة 500 دار نشر</title>
<link>http://www.example-akhbar.com/news/2013/book-fair</link>
<description>يستمر المعرض عشرة أيام ويتضمن ندوات وأمسيات شعرية.</description>
<pubDate>Wed, 06 Nov 2013 19:00:00 +0300</pubDate>
""",
    ]
    t = rss2("أخبار الثقافة", "http://www.example-akhbar.com/", items, "windows-1256", lang="ar")
    feed("f20", "ar", "Arabic news portal RSS in windows-1256", t, "cp1256", "text/xml", [
        {"title": "افتتاح معرض الكتاب الدولي بمشاركة 500 دار نشر", "text_contains": ["يستمر المعرض عشرة أيام ويتضمن ندوات وأمسيات شعرية."]},
    ], "windows-1256 in the XML declaration only.")

    # f21 Thai TIS-620 -------------------------------------------------------------------------
    items = [
        """<title>กรมอุตุนิยมวิทยาเตือนฝนตกหนักภาคใต้</title>
<link>http://www.example-khao.co.th/news/2010/rain</link>
<description>ประชาชนในพื้นที่เสี่ยงควรติดตามประกาศอย่างใกล้ชิด</description>
<pubDate>Mon, 01 Nov 2010 08:00:00 +0700</pubDate>
""",
    ]
    t = rss2("ข่าวล่าสุด", "http://www.example-khao.co.th/", items, "TIS-620", lang="th")
    feed("f21", "th", "Thai news RSS in TIS-620", t, "tis_620", "application/rss+xml", [
        {"title": "กรมอุตุนิยมวิทยาเตือนฝนตกหนักภาคใต้", "text_contains": ["ประชาชนในพื้นที่เสี่ยงควรติดตามประกาศอย่างใกล้ชิด"]},
    ], "TIS-620 in the XML declaration.")

    # f22 Vietnamese UTF-8 CDATA --------------------------------------------------------------
    items = [
        """<title><![CDATA[Hà Nội: Đường vành đai 2 trên cao sắp thông xe]]></title>
<link><![CDATA[https://example-tintuc.vn/ha-noi-vanh-dai-2.html]]></link>
<description><![CDATA[<a href="https://example-tintuc.vn/ha-noi-vanh-dai-2.html"><img src="https://img.example-tintuc.vn/vd2.jpg" /></a></br>Dự án dự kiến hoàn thành trước Tết Nguyên đán.]]></description>
<pubDate><![CDATA[Fri, 02 Dec 2022 07:30:00 +0700]]></pubDate>
""",
    ]
    t = rss2("Tin tức – Thời sự", "https://example-tintuc.vn/", items, "UTF-8")
    feed("f22", "vi", "Vietnamese news site RSS with CDATA everywhere and a stray </br>", t, "utf-8",
         "text/xml; charset=utf-8", [
             {"title": "Hà Nội: Đường vành đai 2 trên cao sắp thông xe", "text_contains": ["Dự án dự kiến hoàn thành trước Tết Nguyên đán."]},
         ], "CDATA in title, link, description and date; description starts with a linked image.")

    # f23 deflate-compressed ------------------------------------------------------------------
    items = [
        """<title>Spring fair this Saturday</title>
<link>https://www.example-school.org.uk/news/spring-fair</link>
<description>Cake stall, tombola and bouncy castle from 11am in the school hall.</description>
<pubDate>Mon, 18 Mar 2019 09:00:00 +0000</pubDate>
""",
    ]
    t = rss2("Example Primary School News", "https://www.example-school.org.uk/", items, "utf-8")
    feed("f23", "en", "school site whose server compresses the feed with deflate regardless of Accept-Encoding",
         t, "utf-8", "application/rss+xml; charset=utf-8", [
             {"title": "Spring fair this Saturday", "text_contains": ["Cake stall, tombola and bouncy castle from 11am in the school hall."]},
         ], "Content-Encoding: deflate (zlib stream); the file holds the compressed bytes.",
         content_encoding="deflate")

    # f24 Hebrew Atom UTF-8 ----------------------------------------------------------------------
    t = """<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xml:lang="he">
<title>בלוג הגינה שלי</title>
<id>https://garden.example.co.il/</id>
<updated>2021-04-02T09:00:00+03:00</updated>
<entry>
<title type="text">שתילת עגבניות שרי במרפסת</title>
<link rel="alternate" href="https://garden.example.co.il/2021/04/tomatoes/"/>
<id>https://garden.example.co.il/?p=33</id>
<published>2021-04-02T09:00:00+03:00</published>
<content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p>שתלתי שישה שתילים בעציצים גדולים.</p><p>השקיה פעם ביום, בבוקר.</p></div></content>
</entry>
</feed>
"""
    feed("f24", "he", "Hebrew garden blog Atom with xhtml content", t, "utf-8", "application/atom+xml", [
        {"title": "שתילת עגבניות שרי במרפסת", "text_contains": ["שתלתי שישה שתילים בעציצים גדולים.", "השקיה פעם ביום, בבוקר."]},
    ], "Atom content type=\"xhtml\": the body markup is real child elements (a div with two paragraphs), not "
       "escaped text; a reader sees both paragraphs.")

    # refused feeds -----------------------------------------------------------------------------
    t = """<?xml version="1.0" encoding="ISO-8859-1"?>
<!DOCTYPE rss PUBLIC "-//Netscape Communications//DTD RSS 0.91//EN" "http://my.netscape.com/publish/formats/rss-0.91.dtd">
<rss version="0.91">
<channel>
<title>Example Gazette</title>
<link>http://www.example-gazette.com/</link>
<description>Daily headlines</description>
<language>en-us</language>
<item>
<title>Council approves new bike lanes</title>
<link>http://www.example-gazette.com/2003/05/12/bikes.html</link>
<description>The vote passed 7&#8211;2 after a long debate.</description>
</item>
</channel>
</rss>
"""
    feed_refused("f25", "en", "RSS 0.91 feed from an early-2000s newspaper CMS with the Netscape DOCTYPE",
                 t.encode("latin-1"), "xml", "text/xml",
                 "XML with a document type declaration is not read (DTDs and entity declarations are refused)",
                 "Legacy but real; refused on the DOCTYPE before any item is looked at.")

    t = """<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0">
<channel>
<title>Bob's Garage Blog</title>
<link>http://www.bobs-garage.example.com/</link>
<item>
<title>Brakes & tyres: what to check before winter</title>
<link>http://www.bobs-garage.example.com/blog.php?id=12&cat=3</link>
<description>Check tread depth and brake pads.</description>
</item>
</channel>
</rss>
"""
    feed_refused("f26", "en", "hand-rolled PHP feed script that prints titles and URLs without escaping",
                 t.encode("utf-8"), "xml", "application/rss+xml",
                 "not well-formed XML: bare & in a title and in a link",
                 "Classic broken feed; a strict XML reader stops at the first bare ampersand.")

    t = json.dumps({"version": "https://jsonfeed.org/version/1.1", "title": "Example Notes",
                    "home_page_url": "https://notes.example.org/",
                    "items": [{"id": "1", "title": "Hello", "content_text": "First note.",
                               "url": "https://notes.example.org/1"}]}, indent=2)
    feed_refused("f27", "en", "static site generator's JSON Feed registered as a feed", t.encode("utf-8"), "json",
                 "application/feed+json", "not RSS or Atom: JSON Feed is not XML",
                 "JSON Feed 1.1 document.")

    t = """
<?xml version="1.0" encoding="UTF-8"?><rss version="2.0" xmlns:content="http://purl.org/rss/1.0/modules/content/">
<channel>
<title>Tienda Verde</title>
<link>https://tiendaverde.example.es</link>
<item>
<title>Nueva colección de otoño</title>
<link>https://tiendaverde.example.es/otono/</link>
<description>Ya disponible.</description>
</item>
</channel>
</rss>
"""
    feed_refused("f28", "es", "WordPress site whose theme's functions.php ends with a blank line after ?>, so the "
                 "feed starts with a line feed", t.encode("utf-8"), "xml", "application/rss+xml; charset=UTF-8",
                 "not well-formed XML: the XML declaration is not at the very start of the document",
                 "Well-known WordPress breakage ('XML declaration allowed only at the start of the document').")

    t = """<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Page not found – Example Hardware</title></head>
<body><h1>Sorry, that page can’t be found</h1></body>
</html>
"""
    feed_refused("f29", "en", "shop whose old /rss.xml address now answers the HTML not-found page with status 200",
                 t.encode("utf-8"), "html", "text/html; charset=utf-8",
                 "not RSS or Atom: the address answers an HTML page",
                 "HTML5 page with <!DOCTYPE html> where a feed is expected.")

    t = """<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0">
<channel>
<title>Gasthof zur Post</title>
<link>https://www.gasthof-post.example.de/</link>
<item>
<title>Spargelzeit beginnt</title>
<link>https://www.gasthof-post.example.de/aktuell/spargel</link>
<description>Ab Ostern servieren wir wieder %s.</description>
</item>
</channel>
</rss>
"""
    # text pasted from a windows-1252 source into a UTF-8 feed: the bytes for „Spargel“ are windows-1252
    data = (t % "@@").encode("utf-8").replace(b"@@", "„Spargel satt“".encode("cp1252"))
    feed_refused("f30", "de", "restaurant site feed whose template is UTF-8 but one text was pasted from a "
                 "windows-1252 database", data, "xml", "application/rss+xml",
                 "not well-formed XML: bytes that are not valid UTF-8 in a document declared UTF-8",
                 "The „ “ quotes are single windows-1252 bytes 0x84 0x93 inside a UTF-8 document.")


# ====================================================================== TABLES
def csv_text(rows, delim=",", eol="\r\n", quote_all=False, final_eol=True):
    out = []
    for row in rows:
        cells = []
        for c in row:
            c = str(c)
            need = quote_all and not re.fullmatch(r"-?[0-9]+([.,][0-9]+)?", c) and c != ""
            if need or any(x in c for x in (delim, '"', "\n", "\r")):
                c = '"' + c.replace('"', '""') + '"'
            cells.append(c)
        out.append(delim.join(cells))
    return eol.join(out) + (eol if final_eol else "")


def table_csv(cid, lang, producer, ext, rows, enc, note, delim=",", eol="\r\n", quote_all=False, bom=False,
              show=4, encoding_label=None, final_eol=True):
    text = csv_text(rows, delim, eol, quote_all, final_eol)
    # self check: reading back with the true delimiter gives the rows
    back = [r for r in csv.reader(io.StringIO(text.replace("\r\n", "\n") if eol == "\r\n" else
                                               text.replace("\r", "\n") if eol == "\r" else text,
                                               newline=""), delimiter=delim) if any(x.strip() for x in r)]
    rows_check(cid, back, [[str(c) for c in r] for r in rows])
    data = (("\ufeff" + text) if bom else text).encode(enc)
    exp = {"outcome": "stored", "rows": [[str(c) for c in r] for r in rows[:show]], "row_count": len(rows)}
    add(cid, "table", lang, producer, ext, data,
        note + " [bytes: %s%s, delimiter %r, line end %r; row_count counts the header row]"
        % (encoding_label or enc, ", BOM" if bom else "", delim, eol), exp)


def table_refused(cid, lang, producer, ext, data, refusal, note):
    add(cid, "table", lang, producer, ext, data, note, {"outcome": "refused", "refusal": refusal})


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def col_letter(n):
    s = ""
    while n:
        n, r = divmod(n - 1, 26)
        s = chr(65 + r) + s
    return s


def zinfo(name):
    zi = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
    zi.compress_type = zipfile.ZIP_DEFLATED
    return zi


def build_xlsx(rows, app="Microsoft Excel", strict=False, inline=False, no_r=False, abs_target=False,
               phonetic=None, rich=None, rtl=False, sheet_name="Sheet1", formula=None, skip_cols=None):
    """rows: list of lists of str/int/None.  phonetic: {text: reading}; rich: {text: [runs]};
    formula: {(r, c): formula text} for string-result formula cells."""
    phonetic = phonetic or {}
    rich = rich or {}
    formula = formula or {}
    if strict:
        NS = "http://purl.oclc.org/ooxml/spreadsheetml/main"
        RNS = "http://purl.oclc.org/ooxml/officeDocument/relationships"
        REL_WS = "http://purl.oclc.org/ooxml/officeDocument/relationships/worksheet"
        REL_SS = "http://purl.oclc.org/ooxml/officeDocument/relationships/sharedStrings"
        REL_ST = "http://purl.oclc.org/ooxml/officeDocument/relationships/styles"
        REL_DOC = "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument"
        conf = ' conformance="strict"'
    else:
        NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
        RNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
        REL_WS = RNS + "/worksheet"
        REL_SS = RNS + "/sharedStrings"
        REL_ST = RNS + "/styles"
        REL_DOC = RNS + "/officeDocument"
        conf = ""
    sst, index = [], {}
    sheet_rows = []
    for ri, row in enumerate(rows, 1):
        cells = []
        for ci, v in enumerate(row, 1):
            if v is None or v == "":
                continue
            ref = "" if no_r else ' r="%s%d"' % (col_letter(ci), ri)
            if (ri, ci) in formula:
                cells.append('<c%s t="str"><f>%s</f><v>%s</v></c>' % (ref, esc(formula[(ri, ci)]), esc(v)))
            elif isinstance(v, int):
                cells.append('<c%s><v>%d</v></c>' % (ref, v))
            elif inline:
                cells.append('<c%s t="inlineStr"><is><t>%s</t></is></c>' % (ref, esc(v)))
            else:
                if v not in index:
                    index[v] = len(sst)
                    sst.append(v)
                cells.append('<c%s t="s"><v>%d</v></c>' % (ref, index[v]))
        span = "" if no_r else ' spans="1:%d"' % max(1, len(row))
        sheet_rows.append('<row r="%d"%s>%s</row>' % (ri, span, "".join(cells)) if not no_r
                          else "<row>%s</row>" % "".join(cells))
    width = max(len(r) for r in rows)
    dim = "" if no_r else '<dimension ref="A1:%s%d"/>' % (col_letter(width), len(rows))
    view = '<sheetViews><sheetView %sworkbookViewId="0"/></sheetViews>' % ('rightToLeft="1" ' if rtl else 'tabSelected="1" ')
    sheet = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
             '<worksheet xmlns="%s" xmlns:r="%s">%s%s<sheetFormatPr defaultRowHeight="15"/>'
             '<sheetData>%s</sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></worksheet>'
             % (NS, RNS, dim, view, "".join(sheet_rows)))
    si = []
    for s in sst:
        if s in rich:
            si.append("<si>%s</si>" % "".join('<r><rPr><sz val="11"/>%s<rFont val="Calibri"/></rPr><t xml:space="preserve">%s</t></r>'
                                                % ("<b/>" if k == 0 else "", esc(run)) for k, run in enumerate(rich[s])))
        elif s in phonetic:
            si.append('<si><t>%s</t><rPh sb="0" eb="%d"><t>%s</t></rPh><phoneticPr fontId="1"/></si>'
                      % (esc(s), len(s), esc(phonetic[s])))
        else:
            sp = ' xml:space="preserve"' if s != s.strip() or "\n" in s else ""
            si.append("<si><t%s>%s</t></si>" % (sp, esc(s)))
    sst_xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst xmlns="%s" count="%d" uniqueCount="%d">%s</sst>'
               % (NS, len(sst), len(sst), "".join(si)))
    wb = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
          '<workbook xmlns="%s" xmlns:r="%s"%s><fileVersion appName="xl"/><bookViews><workbookView/></bookViews>'
          '<sheets><sheet name="%s" sheetId="1" r:id="rId1"/></sheets></workbook>' % (NS, RNS, conf, esc(sheet_name)))
    target = "/xl/worksheets/sheet1.xml" if abs_target else "worksheets/sheet1.xml"
    wbrels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
              '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
              '<Relationship Id="rId1" Type="%s" Target="%s"/>'
              '<Relationship Id="rId2" Type="%s" Target="styles.xml"/>'
              '%s</Relationships>' % (REL_WS, target, REL_ST,
                                      "" if inline else '<Relationship Id="rId3" Type="%s" Target="sharedStrings.xml"/>' % REL_SS))
    styles = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<styleSheet xmlns="%s"><fonts count="1"><font><sz val="11"/>'
              '<name val="Calibri"/></font></fonts><fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
              '<borders count="1"><border/></borders><cellStyleXfs count="1"><xf/></cellStyleXfs>'
              '<cellXfs count="1"><xf xfId="0"/></cellXfs></styleSheet>' % NS)
    ctypes = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
              '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
              '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
              '<Default Extension="xml" ContentType="application/xml"/>'
              '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
              '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
              '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
              '%s<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>'
              '</Types>' % ("" if inline else '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'))
    rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="%s" Target="xl/workbook.xml"/>'
            '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>'
            '</Relationships>' % REL_DOC)
    appxml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
              '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"><Application>%s</Application></Properties>'
              % esc(app))
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, body in [("[Content_Types].xml", ctypes), ("_rels/.rels", rels), ("docProps/app.xml", appxml),
                           ("xl/workbook.xml", wb), ("xl/_rels/workbook.xml.rels", wbrels), ("xl/styles.xml", styles),
                           ("xl/worksheets/sheet1.xml", sheet)] + ([] if inline else [("xl/sharedStrings.xml", sst_xml)]):
            z.writestr(zinfo(name), body.encode("utf-8"))
    return buf.getvalue()


def reader_view_xlsx(data):
    """How a spreadsheet program shows the first sheet: shared strings without phonetic guides."""
    z = zipfile.ZipFile(io.BytesIO(data))
    sst = []
    if "xl/sharedStrings.xml" in z.namelist():
        for si in ET.fromstring(z.read("xl/sharedStrings.xml")):
            parts = []
            for ch in si:
                if local(ch.tag) == "t":
                    parts.append(ch.text or "")
                elif local(ch.tag) == "r":
                    parts += [t.text or "" for t in ch if local(t.tag) == "t"]
            sst.append("".join(parts))
    out = []
    for row in ET.fromstring(z.read("xl/worksheets/sheet1.xml")).iter():
        if local(row.tag) != "row":
            continue
        vals, col = [], 0
        for c in row:
            r = c.get("r")
            if r is None:
                col += 1
            else:
                col = 0
                for x in re.match("[A-Z]+", r).group():
                    col = col * 26 + ord(x) - 64
            v = c.find("{*}v")
            t = c.get("t")
            if t == "s":
                val = sst[int(v.text)]
            elif t == "inlineStr":
                val = "".join(x.text or "" for x in c.iter() if local(x.tag) == "t")
            else:
                val = v.text if v is not None and v.text else ""
            while len(vals) < col:
                vals.append("")
            vals[col - 1] = val
        if any(vals):
            out.append(vals)
    return out


def table_xlsx(cid, lang, producer, rows, note, show=4, ext="xlsx", **kw):
    data = build_xlsx(rows, **kw)
    shown = [["" if c is None else str(c) for c in r] for r in rows]
    rows_check(cid, reader_view_xlsx(data), shown)
    exp = {"outcome": "stored", "rows": shown[:show], "row_count": len(rows)}
    add(cid, "table", lang, producer, ext, data, note + " [row_count counts the header row]", exp)


def tables():
    # t01 Excel CSV UTF-8 (zh-CN) ----------------------------------------------
    rows = [["问题", "产品线", "品牌", "备注"],
            ["家用咖啡机哪个牌子好？", "咖啡机", "慢焙", "重点问题"],
            ["3000元以内的扫地机器人推荐", "扫地机器人", "净途", "包含价格区间，\n需要关注“性价比”说法"],
            ["空气炸锅和烤箱有什么区别？", "空气炸锅", "", "对比类, 追问用"],
            ["哪款电动牙刷适合牙龈敏感的人", "电动牙刷", "齿悦", ""]]
    table_csv("t01", "zh-CN", "Excel 2019 on Chinese Windows, Save As \"CSV UTF-8 (逗号分隔)\"", "csv", rows, "utf-8",
              "Excel's UTF-8 CSV: BOM, CRLF, a cell with an Alt+Enter line break and quotes, a cell with a comma, "
              "an empty cell and an empty last cell.", bom=True, show=5)

    # t02 Excel CSV GBK --------------------------------------------------------
    rows = [["问题", "产品线", "品牌"],
            ["新能源汽车续航多少公里才够用？", "新能源汽车", "驰远"],
            ["十万左右的家用SUV怎么选", "SUV", "驰远"],
            ["充电桩安装需要物业同意吗", "充电桩", "电享"]]
    table_csv("t02", "zh-CN", "Excel 2016 on Chinese Windows, Save As \"CSV (逗号分隔)\" (system code page)", "csv",
              rows, "gbk", "The default Excel CSV on Chinese Windows is GBK (code page 936), no BOM.")

    # t03 GB18030 with a supplementary character ---------------------------------
    rows = [["品牌", "别名", "说明"],
            ["𠮷野家", "吉野家", "日式快餐，门店名称中的“𠮷”为异体字"],
            ["䶮记茶餐厅", "龑记", "港式茶餐厅"]]
    table_csv("t03", "zh-CN", "Chinese ERP system's catalogue export in GB18030", "csv", rows, "gb18030",
              "GB18030 four-byte sequences for 𠮷 (U+20BB7) and 䶮 (U+4DAE), which GBK cannot hold.")

    # t04 TSV from a web admin --------------------------------------------------------
    rows = [["问题", "分类", "优先级"],
            ["婴儿奶粉选国产还是进口？", "母婴", "高"],
            ["纸尿裤, 拉拉裤有什么区别", "母婴", "中"],
            ["宝宝辅食机值得买吗", "母婴", "低"]]
    table_csv("t04", "zh-CN", "tab-separated export from a Chinese web admin panel (UTF-8, LF)", "tsv", rows, "utf-8",
              "Tab-separated; a comma inside a cell stays in the cell.", delim="\t", eol="\n")

    # t05 Big5 --------------------------------------------------------------------
    rows = [["問題", "產品線", "品牌"],
            ["哪一款除濕機最省電？", "除濕機", "清爽"],
            ["電動機車換電站分布在哪裡", "電動機車", "綠行"],
            ["空氣清淨機濾網多久要換", "空氣清淨機", "清爽"]]
    table_csv("t05", "zh-TW", "Excel on Taiwanese Windows, Save As \"CSV (逗號分隔)\" (code page 950)", "csv", rows,
              "cp950", "Big5 (code page 950), the default CSV encoding of Traditional Chinese Excel.",
              encoding_label="big5/cp950")

    # t06 Shift_JIS ----------------------------------------------------------------
    rows = [["質問", "製品ライン", "ブランド", "備考"],
            ["おすすめの電気圧力鍋は？", "調理家電", "ミナト", "①最優先"],
            ["ロボット掃除機はペットの毛に強い？", "掃除機", "ミナト", "②"],
            ["加湿器の手入れは簡単ですか", "空調家電", "ハル", ""]]
    table_csv("t06", "ja", "Excel on Japanese Windows, Save As \"CSV (コンマ区切り)\" (Shift_JIS / code page 932)", "csv",
              rows, "cp932", "Windows-31J with circled digits ① ②.", encoding_label="cp932")

    # t07 Korean --------------------------------------------------------------------
    rows = [["질문", "제품군", "브랜드"],
            ["신혼부부 냉장고 추천해 주세요", "냉장고", "한빛"],
            ["무선 청소기 흡입력 비교", "청소기", "한빛"],
            ["김치냉장고 용량은 얼마가 적당한가요", "김치냉장고", "누리"]]
    table_csv("t07", "ko", "Excel on Korean Windows, Save As \"CSV (쉼표로 분리)\" (code page 949)", "csv", rows, "cp949",
              "Korean Excel's default CSV is code page 949.", encoding_label="cp949")

    # t08 Russian semicolon ------------------------------------------------------------
    rows = [["Вопрос", "Линейка продуктов", "Бренд", "Цена, руб."],
            ["Какой чайник лучше купить для дачи?", "Чайники", "Витязь", "1290"],
            ["Стоит ли брать робот-пылесос; отзывы", "Пылесосы", "Чистюля", "15990"],
            ["Мультиварка или скороварка", "Мультиварки", "Витязь", "4590"]]
    table_csv("t08", "ru", "Excel on Russian Windows, Save As \"CSV (разделители - запятые)\"", "csv", rows, "cp1251",
              "Russian Excel writes the list separator ';' and code page 1251; the cell holding ';' is quoted.",
              delim=";")

    # t09 German semicolon ---------------------------------------------------------------
    rows = [["Frage", "Produktlinie", "Marke", "Preis (€)"],
            ["Welcher Kaffeevollautomat ist am leisesten?", "Kaffeevollautomaten", "Bohnenglück", "499,00"],
            ["Lohnt sich ein Saugroboter für Altbauwohnungen?", "Saugroboter", "Sauberkeit", "329,90"],
            ["Wasserkocher „Classic“ – Kalk entfernen", "Wasserkocher", "Bohnenglück", "39,99"]]
    table_csv("t09", "de", "Excel on German Windows, Save As \"CSV (Trennzeichen-getrennt)\"", "csv", rows, "cp1252",
              "German Excel: ';' separator, decimal commas, windows-1252 with € „ “ –.", delim=";")

    # t10 LibreOffice ---------------------------------------------------------------------
    rows = [["Question", "Gamme", "Marque", "Commentaire"],
            ["Quel aspirateur sans fil choisir en 2024 ?", "Aspirateurs", "Brillance", "Prioritaire"],
            ["Robot pâtissier : quelle puissance pour la brioche ?", "Robots de cuisine", "Fournil", "Voir l'article « Pétrir »"],
            ["Cafetière à piston ou à filtre ?", "Cafetières", "Fournil", ""]]
    table_csv("t10", "fr", "LibreOffice Calc 7, Text CSV with \"Quote all text cells\" (UTF-8, LF)", "csv", rows, "utf-8",
              "Every text cell quoted, no BOM, LF line ends.", eol="\n", quote_all=True)

    # t11 Google Sheets --------------------------------------------------------------------
    rows = [["Pregunta", "Línea de producto", "Marca", "Notas"],
            ["¿Qué freidora de aire es mejor para una familia de cuatro?", "Freidoras de aire", "Solera", "Comparar con horno,\nsegún \"Consumo\""],
            ["Batidora de vaso o de mano", "Batidoras", "Solera", ""],
            ["¿Merece la pena una cafetera de cápsulas?", "Cafeteras", "Aroma", "Precio ≤ 100 €"]]
    table_csv("t11", "es", "Google Sheets, File > Download > Comma-separated values", "csv", rows, "utf-8",
              "UTF-8 without BOM, CRLF between records, LF inside a quoted multi-line cell, no final line end.",
              final_eol=False)

    # t12 Excel Unicode Text -----------------------------------------------------------------
    rows = [["Question", "Product line", "Brand"],
            ["Best cordless drill for DIY beginners?", "Power tools", "Ironclad"],
            ["Is a smart thermostat worth it in a small flat?", "Heating", "Warmly"],
            ["Café-style espresso at home – which machine?", "Coffee", "Crema"]]
    table_csv("t12", "en", "Excel for Windows, Save As \"Unicode Text (*.txt)\"", "txt", rows, "utf-16-le",
              "Excel's Unicode Text: UTF-16LE with BOM, tab-separated, CRLF.", delim="\t", bom=True,
              encoding_label="utf-16le")

    # t13 Excel for Mac 2011 CSV, CR line ends -------------------------------------------------
    rows = [["Question", "Product line", "Brand"],
            ["Which running shoes suit flat feet?", "Running shoes", "Stride"],
            ["How long do trail shoes last?", "Trail shoes", "Stride"],
            ["Best waterproof jacket under 150 pounds", "Jackets", "Northgate"]]
    table_csv("t13", "en", "Excel 2011 for Mac, Save As \"Comma Separated Values (.csv)\"", "csv", rows, "mac_roman",
              "Classic Mac line ends: records separated by a lone CR; ASCII content.", eol="\r",
              encoding_label="mac_roman (ASCII only)")

    # t14 Numbers, Vietnamese --------------------------------------------------------------------
    rows = [["Câu hỏi", "Dòng sản phẩm", "Thương hiệu"],
            ["Nồi cơm điện nào nấu ngon nhất?", "Nồi cơm điện", "Sông Hồng"],
            ["Máy lọc nước RO có tốt không?", "Máy lọc nước", "Trong Lành"],
            ["Quạt điều hòa có tiết kiệm điện không?", "Quạt điều hòa", "Gió Mát"]]
    table_csv("t14", "vi", "Apple Numbers, Export To > CSV (Unicode UTF-8)", "csv", rows, "utf-8",
              "UTF-8 without BOM, NFC Vietnamese, LF.", eol="\n")

    # x01 Excel xlsx zh-CN ------------------------------------------------------------------------
    rows = [["问题", "产品线", "品牌", "月搜索量"],
            ["家用投影仪白天能看清吗？", "投影仪", "光影", 12000],
            ["投影仪和电视哪个更护眼", "投影仪", "光影", 8600],
            ["便携投影推荐\n（露营用）", "便携投影", "小光", 3100]]
    table_xlsx("x01", "zh-CN", "Excel 2019 (Chinese Windows) .xlsx", rows,
               "Shared strings, numbers as numeric cells, a cell with a line break, a rich-text header cell "
               "(two runs).", rich={"月搜索量": ["月", "搜索量"]})

    # x02 Excel ja with phonetic guide -------------------------------------------------------------
    rows = [["質問", "製品ライン", "ブランド"],
            ["東京で人気の炊飯器は？", "炊飯器", "森田堂"],
            ["食洗機の設置工事は必要？", "食器洗い乾燥機", "森田堂"],
            ["電気ケトルの選び方", "ケトル", "湊"]]
    table_xlsx("x02", "ja", "Excel for Windows (Japanese IME input) .xlsx", rows,
               "Japanese Excel stores the IME reading of typed text as phonetic runs (rPh) inside shared strings; "
               "the sheet shows only the base text, not the furigana.",
               phonetic={"質問": "シツモン", "炊飯器": "スイハンキ", "森田堂": "モリタドウ", "ブランド": "ブランド",
                         "食器洗い乾燥機": "ショッキアライカンソウキ", "湊": "ミナト"})

    # x03 LibreOffice de ----------------------------------------------------------------------------
    rows = [["Frage", "Produktlinie", "Marke"],
            ["Welche Heißluftfritteuse ist spülmaschinenfest?", "Heißluftfritteusen", "Knusper"],
            ["Standmixer für Smoothies – worauf achten?", "Standmixer", "Knusper"],
            ["Toaster mit Brötchenaufsatz", "Toaster", "Morgenrot"]]
    table_xlsx("x03", "de", "LibreOffice Calc 7 \"Excel 2007-365 (.xlsx)\"", rows,
               "Written by LibreOffice (its app.xml and sheet name 'Tabelle1').", app="LibreOffice/7.5.3.2$Linux_X86_64",
               sheet_name="Tabelle1")

    # x04 Strict Korean --------------------------------------------------------------------------------
    rows = [["질문", "제품군", "브랜드"],
            ["가성비 좋은 식기세척기 추천", "식기세척기", "누리"],
            ["건조기 용량 몇 kg이 좋을까요", "건조기", "한빛"]]
    table_xlsx("x04", "ko", "Excel 365, Save As \"Strict Open XML Spreadsheet\"", rows,
               "ISO 29500 Strict namespaces (purl.oclc.org) for the spreadsheet and relationship vocabularies.",
               strict=True)

    # x05 JS library inline strings, no refs (Thai) ------------------------------------------------------
    rows = [["คำถาม", "กลุ่มสินค้า", "แบรนด์"],
            ["หม้อทอดไร้น้ำมันยี่ห้อไหนดี", "หม้อทอด", "สยาม"],
            ["พัดลมไอเย็นประหยัดไฟไหม", "พัดลม", "ลมเย็น"],
            ["เครื่องฟอกอากาศสำหรับห้องนอน", "เครื่องฟอกอากาศ", "สยาม"]]
    table_xlsx("x05", "th", "browser-side export from a web dashboard using a JavaScript spreadsheet writer", rows,
               "Inline strings (t=\"inlineStr\"), no cell references, no shared-strings part.", inline=True, no_r=True,
               app="SheetJS")

    # x06 .NET library with absolute target and gaps (Polish) --------------------------------------------
    rows = [["Pytanie", "Linia produktów", None, "Marka"],
            ["Jaki ekspres do kawy do biura?", "Ekspresy", None, "Kawowa"],
            ["Czy warto kupić odkurzacz pionowy?", "Odkurzacze", None, "Czyścioch"],
            ["Żelazko czy generator pary?", "Prasowanie", None, "Czyścioch"]]
    table_xlsx("x06", "pl", "report export from a .NET web application using an OOXML library", rows,
               "Relationship target written absolute (/xl/worksheets/sheet1.xml); column C left empty, so cells "
               "jump from B to D.", abs_target=True, app="Microsoft Excel")

    # x07 WPS zh-TW with formula string ---------------------------------------------------------------------
    rows = [["問題", "產品線", "品牌", "代碼"],
            ["哪款氣炸鍋最好清洗？", "氣炸鍋", "好食", "好食-氣炸鍋"],
            ["咖啡機要選半自動還是全自動", "咖啡機", "醇香", "醇香-咖啡機"]]
    table_xlsx("x07", "zh-TW", "WPS 表格 .xlsx (Traditional Chinese UI)", rows,
               "Column D holds formulas (=C2&\"-\"&B2) whose cached string results are stored (t=\"str\"); a reader "
               "sees the results.", app="WPS 表格",
               formula={(2, 4): 'C2&"-"&B2', (3, 4): 'C3&"-"&B3'})

    # x08 Arabic RTL sheet --------------------------------------------------------------------------------------
    rows = [["السؤال", "خط الإنتاج", "العلامة التجارية"],
            ["ما أفضل مكيف هواء موفر للطاقة؟", "مكيفات", "النسيم"],
            ["هل الغسالة الأمامية أفضل من العلوية؟", "غسالات", "الندى"]]
    table_xlsx("x08", "ar", "Excel for Windows (Arabic) .xlsx with a right-to-left sheet", rows,
               "Sheet view rightToLeft; Arabic shared strings.", rtl=True, sheet_name="ورقة1")

    # x09 exactly 500 data rows -------------------------------------------------------------------------------------
    rows = [["Question", "Product line", "Brand"]] + [
        ["Which size of storage box no. %d fits under a bed?" % i, "Storage", "Boxwell"] for i in range(1, 501)]
    table_xlsx("x09", "en", "home-goods shop back office, product FAQ export (.xlsx via an OOXML library)", rows,
               "A header and exactly 500 data rows: the most one upload may hold.", show=3, app="Microsoft Excel")

    # refused tables ------------------------------------------------------------------------------------------------
    rows = [["问题", "产品线", "品牌"]] + [["第%d个商品的售后政策是什么？" % i, "日用百货", "优选"] for i in range(1, 601)]
    table_refused("x10", "zh-CN", "e-commerce back office order-FAQ export (.xlsx) with 600 rows", "xlsx",
                  build_xlsx(rows), "too many rows: 600 data rows, more than the 500 rows allowed per upload",
                  "Refused as a whole rather than cut.")

    text = csv_text([["问题", "产品线"], ["扫地机器人哪个牌子好", "扫地机器人"], ["洗地机和扫地机的区别", "洗地机"]])
    table_refused("x11", "zh-CN", "Chinese web admin panel whose \"导出Excel\" button sends CSV text under a .xlsx name",
                  "xlsx", text.encode("gbk"),
                  "not a readable XLSX workbook: the .xlsx file is really comma-separated text",
                  "Real-world mislabelled export; the content is GBK CSV.")

    table_refused("t15", "zh-CN", "Excel CSV UTF-8 template downloaded and uploaded back without filling it in", "csv",
                  ("\ufeff" + csv_text([["问题", "产品线", "品牌", "备注"]])).encode("utf-8"),
                  "no data rows: the file holds only the header line",
                  "Header only, CRLF, BOM.")

    rows = [["Question", "Product line"]] + [["Customer question number %d about delivery times" % i, "Delivery"]
                                            for i in range(1, 502)]
    table_refused("t16", "en", "Google Sheets CSV download of a 501-question list", "csv",
                  csv_text(rows).encode("utf-8"),
                  "too many rows: 501 data rows, more than the 500 rows allowed per upload",
                  "One row past the limit.")


def main():
    os.makedirs(OUT, exist_ok=True)
    for f in os.listdir(OUT):
        os.remove(os.path.join(OUT, f))
    pages()
    feeds()
    tables()
    ids = [c["id"] for c in CASES]
    assert len(ids) == len(set(ids))
    with open(os.path.join(HERE, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(CASES, f, ensure_ascii=False, indent=1)
        f.write("\n")
    kinds = {}
    for c in CASES:
        kinds[c["kind"]] = kinds.get(c["kind"], 0) + 1
    print(len(CASES), kinds)


if __name__ == "__main__":
    main()
