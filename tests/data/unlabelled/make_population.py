#!/usr/bin/env python3
"""Writes a population of web pages and feeds in many legacy encodings,
most of them carrying no character-set label, plus manifest.json with the
text each publisher meant.

Deterministic: a fixed seed, no clock, no network. Standard library only.
Run:  python3 make_population.py   (rewrites ./population/, then re-reads and checks every file)
      python3 make_population.py --seed 98   (another draw of the same shapes, into ./population-98/)
"""
import html
import html.entities
import html.parser
import json
import os
import random
import re
import sys
import unicodedata
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import texts as T  # noqa: E402

SEED = 90
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "population")

# ------------------------------------------------------------------ codecs

CJK = {"gbk", "gb18030", "cp936", "big5", "shift_jis", "euc_jp", "euc_kr",
       "cp949", "utf-8", "utf-8-sig"}

# Codecs a browser uses for the same bytes, where Python's tables differ in
# places; every character written must come back the same through them.
BROWSER_SAME = {
    "gbk": ["gb18030"], "cp936": ["gb18030"], "big5": ["cp950", "big5hkscs"],
    "shift_jis": ["cp932"], "euc_kr": ["cp949"], "cp949": ["cp949"],
}


def enc_char(c, enc):
    """Bytes of one character; cp936 here is Windows code page 936, which is
    GBK plus 0x80 for the euro sign (Python's cp936 is GBK without it)."""
    if enc == "cp936":
        return b"\x80" if c == "\u20ac" else c.encode("gbk")
    if enc == "utf-8-sig":
        return c.encode("utf-8")
    return c.encode(enc)


def encodable(c, enc):
    try:
        enc_char(c, enc)
        return True
    except UnicodeEncodeError:
        return False


def encode(text, enc):
    if enc == "cp936":
        return b"".join(enc_char(c, enc) for c in text)
    return text.encode(enc)


def decode(data, enc):
    if enc != "cp936":
        return data.decode(enc)
    out, i = [], 0
    while i < len(data):
        b = data[i]
        if b < 0x80:
            out.append(chr(b)); i += 1
        elif b == 0x80:
            out.append("\u20ac"); i += 1
        else:
            out.append(data[i:i + 2].decode("gbk")); i += 2
    return "".join(out)


def browser_safe(c, enc):
    """True when a browser's decoder maps this character's bytes back to it."""
    if ord(c) < 0x80:
        return True
    if enc == "cp936" and c == "\u20ac":
        return True
    b = enc_char(c, enc)
    if enc == "euc_jp":
        try:
            return c.encode("shift_jis").decode("cp932") == c
        except UnicodeError:
            return False
    for alt in BROWSER_SAME.get(enc, []):
        try:
            if b.decode(alt) != c:
                return False
        except UnicodeError:
            return False
    return True


FALLBACK = {"\u201c": '"', "\u201d": '"', "\u201e": '"', "\u00ab": '"',
            "\u00bb": '"', "\u2018": "'", "\u2019": "'", "\u2014": "-",
            "\u2013": "-", "\u2212": "-", "\u2026": "...", "\u2116": "No.",
            "\u20ac": "EUR", "\u00b7": "-", "\u00d7": "x", "\u00b0": " deg"}


def degrade(text, enc):
    """What a publisher typing in a one-byte code page would have written."""
    return "".join(c if encodable(c, enc) else FALLBACK.get(c, c) for c in text)


# ------------------------------------------------------------- whitespace

WS_CHARS = "\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f\x85\u2028\u2029" + "".join(
    chr(i) for i in range(0x110000) if unicodedata.category(chr(i)) == "Zs")
WS_RUN = re.compile("[" + re.escape(WS_CHARS) + "]+")
LINE_SPLIT = re.compile("\r\n|[\n\r\x0b\x0c\x1c\x1d\x1e\x85\u2028\u2029]")


def norm_lines(text):
    out = []
    for line in LINE_SPLIT.split(text):
        line = WS_RUN.sub(" ", line).strip(" ")
        if line:
            out.append(line)
    return out


MARK = re.compile(r"(\[\[|\]\]|\{\{|\}\}|\n)")


def visible(s):
    return s.replace("[[", "").replace("]]", "").replace("{{", "").replace("}}", "")


# ------------------------------------------------------------------ pages

class Doc:
    """Collects the HTML source and, beside it, the lines a reader sees."""

    def __init__(self, enc, rng, mode):
        self.enc, self.rng, self.mode = enc, rng, mode  # mode: entity|degrade
        self.h = []
        self.lines = []
        self.title = ""
        self.links = 0
        self.euro_ref = rng.random() < 0.3
        self.flags = set()

    def prep(self, s):
        return degrade(s, self.enc) if self.mode == "degrade" else s

    def esc(self, s):
        out = []
        for part in MARK.split(s):
            if part == "[[":
                self.links += 1
                out.append('<a href="/item/%d.html">' % (100 + self.links))
            elif part == "]]":
                out.append("</a>")
            elif part == "{{":
                out.append("<strong>")
            elif part == "}}":
                out.append("</strong>")
            elif part == "\n":
                out.append("<br>\n")
            else:
                for c in part:
                    if c == "&":
                        out.append("&amp;"); self.flags.add("&amp;")
                    elif c == "<":
                        out.append("&lt;")
                    elif c == ">":
                        out.append("&gt;"); self.flags.add("&gt;")
                    elif c == "\u00a0":
                        out.append("&nbsp;"); self.flags.add("&nbsp;")
                    elif c == "\u20ac" and self.euro_ref:
                        out.append("&#8364;"); self.flags.add("&#8364;")
                    elif encodable(c, self.enc) and browser_safe(c, self.enc):
                        out.append(c)
                    else:
                        name = html.entities.codepoint2name.get(ord(c))
                        out.append("&%s;" % name if name else "&#%d;" % ord(c))
                        self.flags.add("entity for unencodable")
        return "".join(out)

    def raw(self, s):
        self.h.append(s)

    def block(self, tag, s, attrs=""):
        s = self.prep(s)
        self.h.append("<%s%s>%s</%s>\n" % (tag, attrs, self.esc(s), tag))
        self.lines.extend(norm_lines(visible(s)))

    def set_title(self, t):
        self.title = self.prep(t)
        return "<title>%s</title>" % self.esc(self.title)

    def want(self):
        return {"title": self.title.strip(), "body": "\n".join(self.lines)}


UI = {
    "zh-Hans": dict(site=["优家生活网", "城市晚报", "科技前沿", "家常菜谱网", "户外驴友论坛"],
                    crumbs="首页 > {sec} > 正文", secs=["新闻中心", "本地新闻", "生活", "论坛", "商城"],
                    date="发布时间：{d}  来源：本站  浏览次数：{n}", related="相关阅读",
                    copy="Copyright © 2008-2024 {site} 版权所有 京ICP备12345678号",
                    op="楼主", reply="{n}楼", price="立即购买", style_font='"微软雅黑","宋体"',
                    kw="新闻,生活,资讯", comment="<!-- 顶部导航 开始 -->"),
    "zh-Hant": dict(site=["生活小站", "地方新聞網", "美食部落格", "校園公告"],
                    crumbs="首頁 > {sec} > 內文", secs=["新聞", "生活", "討論區", "商店"],
                    date="發布日期：{d}  瀏覽人次：{n}", related="延伸閱讀",
                    copy="Copyright © 2024 {site} 版權所有", op="原PO", reply="{n}樓",
                    price="加入購物車", style_font='"微軟正黑體","新細明體"', kw="新聞,生活",
                    comment="<!-- 頁首 -->"),
    "ja": dict(site=["まいにちニュース", "くらしの道具店", "旅日記"], crumbs="ホーム > {sec}",
               secs=["ニュース", "お知らせ", "ブログ"], date="公開日：{d}", related="関連記事",
               copy="Copyright © 2024 {site} All Rights Reserved.", op="質問者", reply="回答{n}",
               price="カートに入れる", style_font='"メイリオ",sans-serif', kw="ニュース,生活",
               comment="<!-- ヘッダー -->"),
    "ko": dict(site=["우리동네소식", "제주농장", "여행일기"], crumbs="홈 > {sec}",
               secs=["뉴스", "공지사항", "블로그"], date="등록일: {d}  조회수: {n}", related="관련 기사",
               copy="Copyright © 2024 {site}. All rights reserved.", op="작성자", reply="댓글 {n}",
               price="장바구니 담기", style_font='"맑은 고딕",sans-serif', kw="뉴스,생활",
               comment="<!-- 상단 메뉴 -->"),
    "ru": dict(site=["Городские новости", "Дом и техника", "Блог о языках"], crumbs="Главная > {sec}",
               secs=["Новости", "Каталог", "Блог"], date="Опубликовано: {d}", related="Читайте также",
               copy="© 2024 {site}. Все права защищены.", op="Автор", reply="Ответ {n}",
               price="В корзину", style_font="Arial", kw="новости,город", comment="<!-- шапка сайта -->"),
    "uk": dict(site=["Львівські новини", "Наш магазин"], crumbs="Головна > {sec}", secs=["Новини", "Оголошення"],
               date="Опубліковано: {d}", related="Читайте також", copy="© 2024 {site}",
               op="Автор", reply="Відповідь {n}", price="Купити", style_font="Arial", kw="новини",
               comment="<!-- меню -->"),
    "fr": dict(site=["Le Petit Journal", "Atelier des Senteurs", "La cuisine de Camille"],
               crumbs="Accueil > {sec}", secs=["Actualités", "Boutique", "Recettes"],
               date="Publié le {d}", related="À lire aussi", copy="© 2024 {site} – Tous droits réservés",
               op="Auteur", reply="Réponse {n}", price="Ajouter au panier", style_font="Georgia,serif",
               kw="actualités,ville", comment="<!-- en-tête -->"),
    "de": dict(site=["Stadtanzeiger", "Bergsport Huber", "Brotzeit-Blog"], crumbs="Startseite > {sec}",
               secs=["Lokales", "Shop", "Blog"], date="Veröffentlicht am {d}", related="Das könnte Sie auch interessieren",
               copy="© 2024 {site} · Impressum · Datenschutz", op="Autor", reply="Antwort {n}",
               price="In den Warenkorb", style_font="Verdana,sans-serif", kw="Nachrichten,Stadt",
               comment="<!-- Kopfbereich -->"),
    "es": dict(site=["Diario de la Villa", "Cocina Fácil"], crumbs="Inicio > {sec}", secs=["Noticias", "Recetas"],
               date="Publicado el {d}", related="También te puede interesar", copy="© 2024 {site}. Todos los derechos reservados.",
               op="Autor", reply="Respuesta {n}", price="Añadir al carrito", style_font="Arial", kw="noticias",
               comment="<!-- cabecera -->"),
    "pl": dict(site=["Gazeta Miejska", "Pasieka pod Tatrami"], crumbs="Strona główna > {sec}", secs=["Wiadomości", "Sklep"],
               date="Opublikowano: {d}", related="Zobacz także", copy="© 2024 {site}. Wszelkie prawa zastrzeżone.",
               op="Autor", reply="Odpowiedź {n}", price="Do koszyka", style_font="Tahoma", kw="wiadomości",
               comment="<!-- nagłówek -->"),
    "cs": dict(site=["Brněnský deník", "Horský blog"], crumbs="Úvod > {sec}", secs=["Zprávy", "Blog"],
               date="Publikováno: {d}", related="Související články", copy="© 2024 {site}. Všechna práva vyhrazena.",
               op="Autor", reply="Odpověď {n}", price="Do košíku", style_font="Tahoma", kw="zprávy",
               comment="<!-- hlavička -->"),
    "tr": dict(site=["Şehir Haberleri", "Bakırcı Dükkanı"], crumbs="Ana Sayfa > {sec}", secs=["Haberler", "Mağaza"],
               date="Yayın tarihi: {d}", related="İlginizi çekebilir", copy="© 2024 {site}. Tüm hakları saklıdır.",
               op="Yazar", reply="Yanıt {n}", price="Sepete ekle", style_font="Tahoma", kw="haber",
               comment="<!-- üst menü -->"),
    "el": dict(site=["Νησιώτικα Νέα", "Κρητικά Προϊόντα"], crumbs="Αρχική > {sec}", secs=["Ειδήσεις", "Κατάστημα"],
               date="Δημοσιεύθηκε: {d}", related="Διαβάστε επίσης", copy="© 2024 {site}",
               op="Συντάκτης", reply="Απάντηση {n}", price="Προσθήκη στο καλάθι", style_font="Arial",
               kw="ειδήσεις", comment="<!-- κεφαλίδα -->"),
    "vi": dict(site=["Tin Hà Nội", "Bếp Nhà Mình"], crumbs="Trang chủ > {sec}", secs=["Tin tức", "Công thức"],
               date="Ngày đăng: {d}", related="Bài viết liên quan", copy="© 2024 {site}",
               op="Tác giả", reply="Trả lời {n}", price="Thêm vào giỏ", style_font="Arial", kw="tin tức",
               comment="<!-- đầu trang -->"),
    "en": dict(site=["Riverside Gazette", "Northwind Outfitters", "Trail Notes"], crumbs="Home > {sec}",
               secs=["News", "Shop", "Blog", "Forum"], date="Posted on {d}", related="Related posts",
               copy="Copyright 2024 {site}. All rights reserved.", op="Posted by", reply="Reply #{n}",
               price="Add to cart", style_font="Helvetica,Arial,sans-serif", kw="news,local",
               comment="<!-- header -->"),
}

SCRIPTS = [
    'var _hmt = _hmt || [];\n(function() {\n  var hm = document.createElement("script");\n'
    '  hm.src = "https://stats.example.com/t.js?id=8f2a91";\n'
    '  var s = document.getElementsByTagName("script")[0];\n  s.parentNode.insertBefore(hm, s);\n})();',
    'function toggleMenu() {\n  var m = document.getElementById("menu");\n'
    '  m.style.display = (m.style.display == "none") ? "block" : "none";\n}',
    'window.onload = function () {\n  var items = document.querySelectorAll(".item");\n'
    '  for (var i = 0; i < items.length && i < 20; i++) { items[i].className += " ready"; }\n};',
    'if (top.location != self.location) { top.location = self.location; }',
    'document.write("<div id=\\"ad\\"><\\/div>");',
]

STYLES = [
    "body{margin:0;font:14px/1.8 %s;color:#333;background:#fff}\n.header{height:60px;background:#c00;color:#fff}\n"
    ".content p{text-indent:2em;margin:10px 0}",
    "a{color:#06c;text-decoration:none}a:hover{text-decoration:underline}\n.wrap{width:960px;margin:0 auto;font-family:%s}",
    "#main{max-width:720px;margin:2em auto;font-family:%s}\n.price{color:#e4393c;font-size:20px}",
]

DOCTYPES = ["<!DOCTYPE html>", "<!doctype html>",
            '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" '
            '"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">',
            '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN">', ""]

LANG_ATTR = {"zh-Hans": "zh-CN", "zh-Hant": "zh-TW", "ja": "ja", "ko": "ko", "ru": "ru", "uk": "uk",
             "fr": "fr", "de": "de", "es": "es", "pl": "pl", "cs": "cs", "tr": "tr", "el": "el",
             "vi": "vi", "en": "en"}


def rand_date(rng):
    return "2024-%02d-%02d" % (rng.randint(1, 12), rng.randint(1, 28))


def head(doc, lang, ui, title, rng, extra_meta=""):
    """An ordinary head: doctype, viewport, keywords, title, style, script."""
    out = []
    dt = rng.choice(DOCTYPES)
    if dt:
        out.append(dt)
    if "XHTML" in dt:
        out.append('<html xmlns="http://www.w3.org/1999/xhtml">')
    elif rng.random() < 0.6:
        out.append('<html lang="%s">' % LANG_ATTR[lang])
    else:
        out.append("<html>")
    out.append("<head>")
    if extra_meta:
        out.append(extra_meta)
    if rng.random() < 0.5:
        out.append('<meta http-equiv="X-UA-Compatible" content="IE=edge">')
    if rng.random() < 0.6:
        out.append('<meta name="viewport" content="width=device-width, initial-scale=1">')
    if rng.random() < 0.5:
        out.append('<meta name="keywords" content="%s">' % doc.esc(doc.prep(ui["kw"])))
    out.append(doc.set_title(title))
    if rng.random() < 0.5:
        out.append('<link rel="stylesheet" href="/static/css/main.css?v=20240301">')
    if rng.random() < 0.7:
        st = rng.choice(STYLES)
        font = ui["style_font"] if encodable_all(ui["style_font"], doc.enc) else "Arial"
        out.append('<style type="text/css">\n%s\n</style>' % (st % font))
    if rng.random() < 0.6:
        out.append('<script type="text/javascript">\n%s\n</script>' % rng.choice(SCRIPTS))
    out.append("</head>")
    doc.raw("\n".join(out) + "\n")


def encodable_all(s, enc):
    return all(encodable(c, enc) for c in s)


def body_open(doc, ui, rng):
    attrs = rng.choice(["", ' class="page"', ' bgcolor="#FFFFFF" leftmargin="0" topmargin="0"', ' id="top"'])
    doc.raw("<body%s>\n" % attrs)
    if rng.random() < 0.5 and encodable_all(ui["comment"], doc.enc):
        doc.raw(ui["comment"] + "\n")
    elif rng.random() < 0.3:
        doc.raw("<!--[if lt IE 9]><script src=\"/js/html5shiv.js\"></script><![endif]-->\n")


def body_close(doc, rng):
    if rng.random() < 0.4:
        doc.raw('<script src="/js/jquery.min.js"></script>\n<script>\n%s\n</script>\n' % rng.choice(SCRIPTS))
    doc.raw("</body>\n</html>\n")


def chrome_top(doc, ui, rng, site):
    doc.block("div", site, ' class="header"')
    if rng.random() < 0.7:
        doc.block("div", ui["crumbs"].format(sec=rng.choice(ui["secs"])), ' class="crumbs"')


def related(doc, ui, rng, pool, own):
    others = [a for a in pool if a[1] != own]
    if not others:
        return
    doc.block("h3", ui["related"])
    doc.raw('<ul class="related">\n')
    for a in rng.sample(others, min(len(others), rng.randint(2, 4))):
        doc.block("li", "[[" + a[1] + "]]")
    doc.raw("</ul>\n")


def build_article(doc, lang, art, length, rng, pool):
    ui = UI[lang]
    topic, title, paras = art
    site = rng.choice(ui["site"])
    shape = []
    if length == "medium":
        n = min(len(paras), rng.randint(2, 4))
        use = paras[:n]
    else:
        use = list(paras)
    old = rng.random() < 0.25 and lang in ("zh-Hans", "zh-Hant", "ja", "ko")
    page_title = title if rng.random() < 0.5 else "%s - %s" % (title, site)
    if old:
        shape.append("old table layout with <br> paragraphs")
        meta = doc_head_meta[0] + "\n" if doc_head_meta[0] else ""
        doc.raw("<html>\n<head>\n" + meta + doc.set_title(page_title) + "\n</head>\n")
        doc.raw('<body bgcolor="#FFFFFF">\n<table width="760" border="0" align="center" cellpadding="0" cellspacing="0">\n')
        doc.raw("<tr>")
        doc.block("td", site, ' height="60" class="top"')
        doc.raw("</tr>\n<tr>")
        # One cell holding every paragraph, separated by <br><br>.
        cell = ["<font size=\"4\"><b>%s</b></font><br><br>\n" % doc.esc(doc.prep(title))]
        doc.lines.extend(norm_lines(visible(doc.prep(title))))
        for p in use:
            p = doc.prep(p)
            cell.append("&nbsp;&nbsp;&nbsp;&nbsp;%s<br><br>\n" % doc.esc(p))
            doc.lines.extend(norm_lines(visible(p)))
        doc.flags.add("&nbsp;")
        doc.raw('<td class="content">\n' + "".join(cell) + "</td>\n</tr>\n")
        if length == "long":
            doc.raw("<tr>")
            doc.block("td", ui["copy"].format(site=site), ' align="center"')
            doc.raw("</tr>\n")
        doc.raw("</table>\n</body>\n</html>\n")
        return shape
    head(doc, lang, ui, page_title, rng)
    body_open(doc, ui, rng)
    if length == "long" or rng.random() < 0.4:
        chrome_top(doc, ui, rng, site)
        shape.append("site header")
    if topic == "forum":
        shape.append("forum thread")
        doc.block("h1", title)
        for i, p in enumerate(use):
            doc.raw('<div class="post">\n')
            who = ui["op"] if i == 0 else ui["reply"].format(n=i + 1)
            doc.block("div", "%s %s" % (who, "user%03d" % rng.randint(1, 999)), ' class="author"')
            doc.block("div", p, ' class="content"')
            doc.raw("</div>\n")
    elif topic == "shop":
        shape.append("shop product")
        doc.block("h1", title)
        doc.raw('<ul class="spec">\n')
        for p in use:
            doc.block("li", p)
        doc.raw("</ul>\n")
        if length == "long":
            doc.raw('<table class="params">\n')
            for a, b in [("SKU", "A%05d" % rng.randint(1, 99999)), ("Stock", str(rng.randint(3, 500)))]:
                doc.raw("<tr>")
                doc.block("td", a)
                doc.block("td", b)
                doc.raw("</tr>\n")
            doc.raw("</table>\n")
            shape.append("table")
        doc.block("div", ui["price"], ' class="buy"')
    else:
        shape.append(topic)
        wrap = rng.choice(["article", "div", "section"])
        doc.raw('<%s class="content">\n' % wrap)
        doc.block("h1", title)
        doc.block("p", ui["date"].format(d=rand_date(rng), n=rng.randint(50, 9000)), ' class="meta"')
        for p in use:
            doc.block("p", p)
        doc.raw("</%s>\n" % wrap)
    if length == "long":
        related(doc, ui, rng, pool, title)
        doc.block("div", ui["copy"].format(site=site), ' class="copy"')
        shape.append("related links, copyright line")
    body_close(doc, rng)
    return shape


def build_short(doc, lang, item, rng, style=None):
    title, body = item
    ui = UI.get(lang, UI["en"])
    style = style or rng.choice(["bare", "min", "body", "full", "full", "center"])
    if title is None and style == "center":
        style = "full"
    if title is not None and style == "bare":
        style = "min"
    if title is not None and style == "body":
        style = "full"
    if style == "bare":
        b = doc.prep(body)
        doc.raw(doc.esc(b).replace("<br>\n", "\n") + ("\n" if rng.random() < 0.5 else ""))
        doc.lines.extend(norm_lines(visible(b)))
        return ["bare text, no markup"]
    if style == "min":
        if title is not None:
            doc.raw(doc.set_title(title) + "\n")
        doc.block("p", body)
        return ["fragment: <title> and <p>" if title is not None else "fragment: one <p>"]
    if style == "body":
        doc.raw("<html><body>")
        b = doc.prep(body)
        doc.raw(doc.esc(b))
        doc.lines.extend(norm_lines(visible(b)))
        doc.raw("</body></html>\n")
        return ["<html><body> text only"]
    if style == "center":
        doc.raw("<html>\n<head>" + doc.set_title(title) + "</head>\n<body>\n<center>")
        doc.block("h1", body)
        doc.raw("</center>\n<hr>\n</body>\n</html>\n")
        return ["server-style notice page"]
    head(doc, lang, ui, title if title is not None else "", rng)
    if title is None:
        # No title element text: drop the empty title.
        doc.h[-1] = doc.h[-1].replace("<title></title>\n", "").replace("<title></title>", "")
    body_open(doc, ui, rng)
    doc.block(rng.choice(["p", "div", "h1", "h2"]), body)
    body_close(doc, rng)
    return ["full document, one block"]


# ------------------------------------------------------------ verification

SKIP_TAGS = {"script", "style", "noscript", "svg", "nav", "footer", "template"}
START_LF = {"p", "br", "div", "li", "h1", "h2", "h3", "td", "tr", "section", "article"}
END_LF = {"p", "div", "tr", "li", "section", "article"}


class Reader(html.parser.HTMLParser):
    """A plain reading of an HTML text: title pieces and visible lines."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.skip = 0
        self.in_title = False
        self.title, self.parts = [], []

    def handle_starttag(self, tag, attrs):
        if tag in SKIP_TAGS:
            self.skip += 1
        if tag == "title":
            self.in_title = True
        if tag in START_LF:
            self.parts.append("\n")

    def handle_startendtag(self, tag, attrs):
        if tag in START_LF:
            self.parts.append("\n")

    def handle_endtag(self, tag):
        if tag in SKIP_TAGS:
            self.skip = max(0, self.skip - 1)
        if tag == "title":
            self.in_title = False
        if tag in END_LF:
            self.parts.append("\n")

    def handle_data(self, data):
        if self.skip:
            return
        (self.title if self.in_title else self.parts).append(data)


def read_html(text):
    r = Reader()
    r.feed(text)
    r.close()
    return {"title": "".join(r.title).strip(WS_CHARS), "body": "\n".join(norm_lines("".join(r.parts)))}


LABEL_RE = re.compile(rb"charset", re.I)


def ascii_view(data):
    return bytes(b for b in data if b < 0x80)


# ------------------------------------------------------------------ feeds

def xml_esc(s, enc):
    out = []
    for c in s:
        if c == "&":
            out.append("&amp;")
        elif c == "<":
            out.append("&lt;")
        elif c == ">":
            out.append("&gt;")
        elif encodable(c, enc) and browser_safe(c, enc):
            out.append(c)
        else:
            out.append("&#%d;" % ord(c))
    return "".join(out)


def build_feed(channel, items, enc, rng, fmt, decl, body_style):
    """Returns (xml text, want). body_style: plain | cdata | escaped."""
    def body_xml(lines):
        if body_style == "plain" or len(lines) == 1 and body_style != "cdata":
            return xml_esc(" ".join(lines), enc)
        if body_style == "cdata":
            return "<![CDATA[" + "".join("<p>%s</p>" % html.escape(x, quote=False) for x in lines) + "]]>"
        return xml_esc("".join("<p>%s</p>" % html.escape(x, quote=False) for x in lines), enc)

    out = []
    if decl:
        out.append(decl)
    want_items = []
    if fmt == "rss":
        out.append('<rss version="2.0">\n<channel>')
        out.append("<title>%s</title>" % xml_esc(channel, enc))
        out.append("<link>https://www.example.org/</link>")
        out.append("<description>%s</description>" % xml_esc(channel, enc))
        for i, (t, d) in enumerate(items):
            lines = d if isinstance(d, list) else [d]
            out.append("<item>\n  <title>%s</title>\n  <link>https://www.example.org/news/%d.html</link>\n"
                       "  <description>%s</description>\n  <pubDate>Mon, %02d Jun 2024 08:%02d:00 +0800</pubDate>\n</item>"
                       % (xml_esc(t, enc), 1000 + i, body_xml(lines), 3 + i % 20, (7 * i) % 60))
            want_items.append({"title": t, "description": "\n".join(lines)})
        out.append("</channel>\n</rss>\n")
    else:
        out.append('<feed xmlns="http://www.w3.org/2005/Atom">')
        out.append("<title>%s</title>" % xml_esc(channel, enc))
        out.append('<link href="https://www.example.org/"/>\n<id>urn:uuid:60a76c80-d399-11d9-b93c-0003939e0a%02d</id>'
                   % rng.randint(10, 99))
        out.append("<updated>2024-06-03T08:00:00Z</updated>")
        for i, (t, d) in enumerate(items):
            lines = d if isinstance(d, list) else [d]
            tag = "content" if body_style != "plain" else "summary"
            typ = ' type="html"' if body_style != "plain" else ""
            out.append('<entry>\n  <title>%s</title>\n  <link href="https://www.example.org/p/%d"/>\n'
                       "  <id>https://www.example.org/p/%d</id>\n  <updated>2024-06-%02dT09:00:00Z</updated>\n"
                       "  <%s%s>%s</%s>\n</entry>"
                       % (xml_esc(t, enc), 200 + i, 200 + i, 3 + i % 20, tag, typ, body_xml(lines), tag))
            want_items.append({"title": t, "description": "\n".join(lines)})
        out.append("</feed>\n")
    return "\n".join(out), {"channel_title": channel, "items": want_items}


def read_feed(text):
    text = re.sub(r"^<\?xml[^>]*\?>", "", text.lstrip("\ufeff"))
    root = ET.fromstring(text.encode("utf-8"))
    local = lambda t: t.rsplit("}", 1)[-1]
    chan = None
    for el in root.iter():
        if local(el.tag) == "title":
            chan = "".join(el.itertext()).strip()
            break
    items = []
    for el in root.iter():
        if local(el.tag) in ("item", "entry"):
            t, d = "", ""
            for ch in el:
                n = local(ch.tag)
                if n == "title":
                    t = "".join(ch.itertext()).strip()
                if n in ("description", "summary", "content"):
                    d = read_html("".join(ch.itertext()))["body"]
            items.append({"title": t, "description": d})
    return {"channel_title": chan, "items": items}


# ------------------------------------------------------------------- plan

POOLS = {"zh-Hans": T.ZH_HANS, "zh-Hant": T.ZH_HANT, "ja": T.JA, "ko": T.KO, "ru": T.RU, "uk": T.UK,
         "fr": T.FR, "de": T.DE, "es": T.ES, "pl": T.PL, "cs": T.CS, "tr": T.TR, "el": T.EL, "vi": T.VI,
         "en": T.EN_ASCII}
SHORTS = {"zh-Hant": T.ZH_HANT_SHORT, "ja": T.JA_SHORT, "ko": T.KO_SHORT, "ru": T.RU_SHORT,
          "uk": T.UK_SHORT, "fr": T.FR_SHORT, "de": T.DE_SHORT, "es": T.ES_SHORT, "pl": T.PL_SHORT,
          "cs": T.CS_SHORT, "tr": T.TR_SHORT, "el": T.EL_SHORT, "vi": T.VI_SHORT, "en": T.EN_SHORT_ASCII}

# (language, encoding, short, medium, long)
ROWS = [
    ("zh-Hans", "gbk", 18, 12, 8), ("zh-Hans", "gb18030", 8, 8, 6), ("zh-Hans", "cp936", 10, 4, 2),
    ("zh-Hans", "utf-8", 10, 10, 6),
    ("zh-Hant", "big5", 10, 8, 5), ("zh-Hant", "utf-8", 4, 3, 2),
    ("ja", "shift_jis", 6, 4, 3), ("ja", "euc_jp", 4, 3, 2), ("ja", "utf-8", 2, 2, 1),
    ("ko", "euc_kr", 5, 4, 3), ("ko", "utf-8", 2, 2, 1),
    ("ru", "cp1251", 3, 3, 2), ("ru", "koi8_r", 2, 2, 2), ("ru", "utf-8", 1, 1, 1),
    ("uk", "cp1251", 2, 1, 1), ("uk", "koi8_u", 1, 1, 0),
    ("fr", "cp1252", 3, 3, 2), ("fr", "iso8859_15", 2, 2, 1), ("fr", "utf-8", 1, 1, 0),
    ("de", "cp1252", 2, 3, 2), ("de", "iso8859_15", 2, 2, 1), ("de", "utf-8", 0, 1, 1),
    ("es", "cp1252", 2, 2, 2), ("es", "iso8859_15", 0, 1, 0),
    ("pl", "iso8859_2", 1, 2, 1), ("pl", "cp1250", 1, 2, 1),
    ("cs", "iso8859_2", 1, 2, 1), ("cs", "cp1250", 1, 2, 1),
    ("tr", "cp1254", 2, 2, 2),
    ("el", "iso8859_7", 1, 2, 1), ("el", "cp1253", 1, 2, 1),
    ("vi", "utf-8", 1, 2, 2),
    ("en", "ascii", 10, 6, 4), ("en", "cp1252", 14, 4, 3), ("en", "utf-8", 2, 2, 1),
    ("en", "iso8859_15", 1, 0, 0),
]

EURO_SHORT_936 = [(None, "Price: 25€"), ("Shop", "Shipping to the EU: €9.90 flat"),
                  ("欧洲直邮", "欧洲直邮，每件€39起。")]
EURO_SHORT_15 = [(None, "Total: 25 €")]


class Case:
    def __init__(self, **kw):
        self.__dict__.update(kw)


def make_pages(rng):
    cases = []
    counters = {}
    zh_short = []
    for i in range(max(len(T.ZH_SHORT), len(T.ZH_CJK_ONLY))):
        if i < len(T.ZH_SHORT):
            zh_short.append((T.ZH_SHORT[i], "short notice or one sentence"))
        if i < len(T.ZH_CJK_ONLY):
            pair = (T.ZH_CJK_ONLY[i], "") if i % 5 == 4 else (None, T.ZH_CJK_ONLY[i])
            zh_short.append((pair, "%d CJK characters only%s" % (len(T.ZH_CJK_ONLY[i]),
                                                                    ", in the title" if pair[1] == "" else "")))
    en_acc = list(T.EN_SHORT_ACCENT)

    def next_short(lang, enc):
        k = counters.get(("s", lang), 0)
        counters[("s", lang)] = k + 1
        if lang == "zh-Hans":
            item, shape = zh_short[k % len(zh_short)]
            return item, [shape]
        if lang == "en" and enc in ("cp1252", "utf-8"):
            kk = counters.get(("s", "en-acc"), 0)
            counters[("s", "en-acc")] = kk + 1
            return en_acc[kk % len(en_acc)], ["English with one or two non-ASCII marks"]
        pool = SHORTS[lang]
        return pool[k % len(pool)], ["short"]

    def next_article(lang, enc):
        pool = POOLS[lang]
        if lang == "en" and enc != "ascii":
            pool = T.EN_1252 + T.EN_ASCII
        k = counters.get(("a", lang, enc == "ascii"), 0)
        counters[("a", lang, enc == "ascii")] = k + 1
        return pool[(k * 5 + len(enc)) % len(pool)], pool

    for lang, enc, ns, nm, nl in ROWS:
        for j in range(ns):
            if enc == "cp936" and j < len(EURO_SHORT_936):
                item, shape = EURO_SHORT_936[j], ["single euro sign as byte 0x80" if item_is_ascii_but_euro(EURO_SHORT_936[j]) else "Chinese with euro sign 0x80"]
            elif enc == "iso8859_15" and lang == "en":
                item, shape = EURO_SHORT_15[0], ["single euro sign as byte 0xA4"]
            else:
                item, shape = next_short(lang, enc)
            cases.append(Case(kind="page", lang=lang, enc=enc, length="short", item=item, shape=shape))
        for length, n in (("medium", nm), ("long", nl)):
            for j in range(n):
                art, pool = next_article(lang, enc)
                shape = []
                if lang == "zh-Hans" and enc == "gbk" and j < 2 and length == "medium":
                    art = T.ZH_HANS[12 + j]
                    shape.append("characters outside GB 2312" if j == 0 else "traditional characters in GBK")
                if lang == "zh-Hans" and enc == "gb18030" and j < 2:
                    art = T.ZH_EMOJI
                    shape.append("emoji as four-byte sequences, ® ™ ©")
                if lang == "zh-Hant" and enc == "big5" and j == 0:
                    art = T.ZH_HANT[4]
                    shape.append("Big5 second bytes 0x5C (許, 功, 蓋)")
                if lang == "ja" and enc == "shift_jis" and j == 0:
                    art = T.JA[3] if length == "medium" else T.JA[0]
                    shape.append("Shift_JIS second bytes 0x5C (表, ソ)")
                if enc == "cp936":
                    art = (art[0], art[1], art[2][:1] + ["欧洲站同步发售，售价€49.90。"] + art[2][1:])
                    shape.append("euro sign as byte 0x80")
                cases.append(Case(kind="page", lang=lang, enc=enc, length=length, art=art, pool=pool,
                                  shape=shape, indent=(lang == "zh-Hans" and enc in ("gbk", "gb18030") and j == 3)))
    # UHC-only Hangul.
    cases.append(Case(kind="page", lang="ko", enc="cp949", length="medium", art=T.KO_UHC, pool=T.KO,
                      shape=["Hangul outside KS X 1001 (Windows extension)"], indent=False))
    # Chinese title over English body.
    for i, enc in enumerate(["gbk"] * 5 + ["cp936"] * 2 + ["gb18030"] + ["utf-8"] * 2):
        cases.append(Case(kind="page", lang="zh-Hans/en", enc=enc, length="short", item=T.ZH_MIXED[i],
                          shape=["Chinese title over an English body"]))
    # Full-width punctuation only.
    for i, enc in enumerate(["gbk"] * 6 + ["gb18030"] * 2 + ["big5"] * 2 + ["shift_jis", "utf-8"]):
        cases.append(Case(kind="page", lang="en", enc=enc, length="short", item=T.FULLWIDTH[i],
                          shape=["only full-width punctuation, digits or letters beyond ASCII"]))
    # Two pages start with a byte-order mark.
    for c in cases:
        if c.enc == "utf-8" and c.lang in ("zh-Hans",) and c.length == "medium":
            c.enc = "utf-8-sig"; c.shape = c.shape + ["UTF-8 byte-order mark"]; break
    for c in cases:
        if c.enc == "utf-8" and c.lang == "en" and c.length == "short":
            c.enc = "utf-8-sig"; c.shape = c.shape + ["UTF-8 byte-order mark"]; break
    return cases


def item_is_ascii_but_euro(item):
    t, b = item
    return all(ord(c) < 0x80 or c == "\u20ac" for c in (t or "") + b)


def one_byte(enc):
    return enc not in CJK and enc != "ascii"


def render_page(c, rng, extra_meta=""):
    mode = "degrade" if (one_byte(c.enc) and rng.random() < 0.5) or c.enc == "ascii" else "entity"
    doc = Doc(c.enc, rng, mode)
    if c.enc == "cp936" or c.length == "short":
        doc.euro_ref = False
    if c.length == "short":
        if extra_meta:
            head(doc, c.lang.split("/")[0], UI.get(c.lang.split("/")[0], UI["en"]),
                 c.item[0] or "", rng, extra_meta)
            body_open(doc, UI.get(c.lang.split("/")[0], UI["en"]), rng)
            doc.block("p", c.item[1])
            body_close(doc, rng)
            shape = ["full document, one block"]
        else:
            shape = build_short(doc, c.lang.split("/")[0] if c.lang != "zh-Hans/en" else "zh-Hans", c.item, rng)
    else:
        art = c.art
        if getattr(c, "indent", False):
            art = (art[0], art[1], ["\u3000\u3000" + p for p in art[2]])
        if extra_meta:
            doc_head_meta[0] = extra_meta
        shape = build_article(doc, c.lang, art, c.length, rng, c.pool)
        doc_head_meta[0] = ""
        if getattr(c, "indent", False):
            shape.append("paragraphs indented with U+3000")
    return doc, shape


doc_head_meta = [""]
_plain_head = head


def head(doc, lang, ui, title, rng, extra_meta=""):  # noqa: F811
    return _plain_head(doc, lang, ui, title, rng, extra_meta or doc_head_meta[0])


# --------------------------------------------------------------- labelled

FILLER = "<!--\n" + "\n".join("  layout block %03d: header, menu, banner, search box, login form" % i
                               for i in range(80)) + "\n-->"

LABELLED = [
    # (meta text, encoding, language, source, note)
    ("<meta charset=gbk>", "gbk", "zh-Hans", ("art", 0), "unquoted gbk"),
    ('<meta http-equiv="Content-Type" content="text/html; charset=GB2312">', "gbk", "zh-Hans", ("art", 12),
     "GB2312 label on GBK bytes with characters outside GB 2312"),
    ('<meta charset="gb2312">', "gbk", "zh-Hans", ("art", 13), "gb2312 label on GBK bytes (traditional characters)"),
    ('<meta charset="gbk2312">', "gbk", "zh-Hans", ("art", 1), "unknown label"),
    ('<meta http-equiv="Content-Type" content="text/html; charset=zh_CN.GBK">', "gbk", "zh-Hans", ("art", 2),
     "unknown label (locale name)"),
    ('<meta charset="x-gb2312">', "gbk", "zh-Hans", ("art", 3), "unknown label"),
    ('<meta http-equiv="Content-Type" content="text/html; charset=gb2312-1980">', "gbk", "zh-Hans", ("art", 4),
     "unknown label"),
    ('<meta charset="zh-cn">', "gbk", "zh-Hans", ("short", 2), "unknown label (a language tag)"),
    ('<meta http-equiv="Content-Type" content="text/html; charset=gbk;">', "gbk", "zh-Hans", ("art", 5),
     "label followed by a semicolon"),
    ('<meta charset="gbk/">', "gbk", "zh-Hans", ("short", 5), "label with a trailing slash"),
    ('<meta http-equiv="Content-Type" content="text/html; charset=&quot;gbk&quot;">', "gbk", "zh-Hans",
     ("art", 6), "label quoted with &quot;"),
    ('<meta http-equiv=&quot;Content-Type&quot; content=&quot;text/html; charset=gb2312&quot;>', "gbk",
     "zh-Hans", ("art", 7), "every quote written as &quot;"),
    ('<meta charset="GB2312">', "cp936", "zh-Hans", ("euro", 2), "GB2312 label, euro sign as byte 0x80"),
    ('<meta charset="x-x-big5">', "big5", "zh-Hant", ("art", 1), "x-x-big5 label"),
    ('<meta http-equiv="Content-Type" content="text/html; charset=x-sjis">', "shift_jis", "ja", ("art", 1),
     "x-sjis label"),
    ('<meta http-equiv="Content-Type" content="text/html; charset=ks_c_5601-1987">', "cp949", "ko", ("uhc", 0),
     "ks_c_5601-1987 label on Windows-949 bytes"),
    ('<meta charset="iso-8859-1">', "cp1252", "en", ("art1252", 0), "iso-8859-1 label on windows-1252 bytes (curly quotes)"),
    ('<meta charset="us-ascii">', "cp1252", "en", ("en1252", 0), "us-ascii label on windows-1252 bytes"),
    ('<meta charset="utf-16">', "utf-8", "zh-Hans", ("art", 8), "utf-16 label on UTF-8 bytes"),
    ('<meta charset="unicode-1-1-utf-8">', "utf-8", "zh-Hans", ("art", 9), "rare UTF-8 label"),
    ('<meta charset="utf8">', "utf-8", "zh-Hans", ("short", 8), "utf8 without hyphen"),
    ('<meta charset="chinese">', "gbk", "zh-Hans", ("art", 10), "chinese label"),
    ('<meta charset="csgb2312">', "gbk", "zh-Hans", ("art", 11), "csgb2312 label"),
    ("<meta charset = 'gb_2312-80'>", "gbk", "zh-Hans", ("short", 11), "spaces around =, single quotes"),
    ('<meta charset="win-1251">', "cp1251", "ru", ("art", 0), "unknown label on windows-1251 bytes"),
    ('<meta http-equiv="Content-Type" content="text/html; charset=latin1">', "cp1252", "fr", ("art", 0),
     "latin1 label on windows-1252 bytes"),
    ('<meta charset="gbk2312">\n<meta charset="gbk">', "gbk", "zh-Hans", ("art", 0),
     "unknown label first, a good one second"),
    (FILLER + '\n<meta charset="gbk">', "gbk", "zh-Hans", ("art", 3), "declaration after byte 4096"),
]


def make_labelled():
    cases = []
    for meta, enc, lang, (src, k), note in LABELLED:
        if src == "art":
            c = Case(kind="labelled-page", lang=lang, enc=enc, length="medium", art=POOLS[lang][k],
                     pool=POOLS[lang], shape=[note], indent=False)
        elif src == "art1252":
            c = Case(kind="labelled-page", lang=lang, enc=enc, length="medium", art=T.EN_1252[k],
                     pool=T.EN_1252, shape=[note], indent=False)
        elif src == "uhc":
            c = Case(kind="labelled-page", lang=lang, enc=enc, length="medium", art=T.KO_UHC, pool=T.KO,
                     shape=[note], indent=False)
        elif src == "euro":
            c = Case(kind="labelled-page", lang=lang, enc=enc, length="short", item=EURO_SHORT_936[k], shape=[note])
        elif src == "en1252":
            c = Case(kind="labelled-page", lang=lang, enc=enc, length="short", item=T.EN_SHORT_ACCENT[1], shape=[note])
        else:
            c = Case(kind="labelled-page", lang=lang, enc=enc, length="short", item=T.ZH_SHORT[k], shape=[note])
        c.label = meta.split("\n")[-1] if src != "art" or "FILLER" not in meta else meta
        c.meta = meta
        c.label = meta.replace(FILLER + "\n", "")
        cases.append(c)
    return cases


# ------------------------------------------------------------------ feeds

FEED_PLAN = [
    # (language pool, channel index, encoding, format, declaration, body style, item slice)
    ("fr", 0, "iso8859_15", "rss", "", "plain", None),
    ("fr", 0, "cp1252", "atom", '<?xml version="1.0"?>', "plain", None),
    ("fr", 1, "iso8859_15", "atom", "", "cdata", None),
    ("fr", 1, "cp1252", "rss", '<?xml version="1.0"?>', "plain", None),
    ("fr", 0, "utf-8", "rss", "", "escaped", (0, 3)),
    ("fr", 0, "iso8859_15", "rss", '<?xml version="1.0" standalone="yes"?>', "plain", (2, 3)),
    ("de", 0, "cp1252", "rss", "", "plain", None),
    ("de", 0, "iso8859_15", "atom", '<?xml version="1.0"?>', "plain", None),
    ("de", 1, "cp1252", "rss", '<?xml version="1.0"?>', "cdata", None),
    ("de", 1, "iso8859_15", "rss", "", "plain", None),
    ("zh-Hans", 0, "gbk", "rss", "", "plain", None),
    ("zh-Hans", 0, "gbk", "atom", '<?xml version="1.0"?>', "plain", None),
    ("zh-Hans", 3, "gbk", "rss", '<?xml version="1.0"?>', "plain", None),
    ("zh-Hans", 3, "gb18030", "rss", "", "plain", None),
    ("zh-Hans", 1, "gbk", "rss", "", "cdata", None),
    ("zh-Hans", 1, "gb18030", "atom", "", "plain", None),
    ("zh-Hans", 2, "gbk", "rss", '<?xml version="1.0"?>', "escaped", None),
    ("zh-Hans", 2, "utf-8", "rss", "", "plain", None),
    ("zh-Hans", 2, "gbk", "rss", "", "plain", (1, 2)),
    ("zh-Hans", 1, "gbk", "rss", "", "plain", (2, 3)),
    ("zh-Hans", 4, "cp936", "atom", "", "plain", None),
    ("zh-Hant", 0, "big5", "rss", "", "plain", None),
    ("zh-Hant", 0, "big5", "atom", '<?xml version="1.0"?>', "cdata", None),
    ("zh-Hant", 0, "utf-8", "rss", "", "plain", None),
    ("ja", 0, "shift_jis", "rss", "", "plain", None),
    ("ja", 0, "euc_jp", "atom", '<?xml version="1.0"?>', "plain", None),
    ("ko", 0, "euc_kr", "rss", "", "plain", None),
    ("ko", 0, "utf-8", "atom", "", "plain", None),
    ("ru", 0, "cp1251", "rss", "", "plain", None),
    ("ru", 0, "koi8_r", "atom", '<?xml version="1.0"?>', "plain", None),
    ("en", 0, "ascii", "rss", '<?xml version="1.0"?>', "plain", None),
    ("en", 1, "ascii", "atom", "", "escaped", None),
    ("en-1252", 0, "cp1252", "rss", "", "plain", None),
    ("en-1252", 0, "cp1252", "atom", '<?xml version="1.0"?>', "plain", (1, 2)),
    ("es", 0, "cp1252", "rss", "", "plain", None),
    ("es", 0, "iso8859_15", "atom", "", "plain", None),
    ("pl", 0, "iso8859_2", "rss", "", "plain", None),
    ("pl", 0, "cp1250", "atom", '<?xml version="1.0"?>', "plain", None),
    ("cs", 0, "cp1250", "rss", "", "plain", None),
    ("cs", 0, "iso8859_2", "atom", "", "plain", None),
    ("tr", 0, "cp1254", "rss", "", "plain", None),
    ("el", 0, "iso8859_7", "rss", "", "plain", None),
    ("el", 0, "cp1253", "atom", '<?xml version="1.0"?>', "plain", None),
]

# Feeds that declare UTF-8 and hold stray bytes: text with \x00XX\x00 marks.
STRAY = [
    ("fr", "Agenda du quartier", [
        ("Fête de la musique", "Rendez-vous au caf\x00E9\x00 de la place à 20 h."),
        ("Vide-grenier", "Dimanche, rue de l'\x00C9\x00glise, dès 8 h."),
    ]),
    ("en", "Dev Diary", [
        ("It\x0092\x00s release day", "Version 3.0 is out. It\x0092\x00s faster and smaller."),
        ("Thanks", "\x0093\x00Best community ever\x0094\x00, says our team."),
    ]),
    ("zh-Hans", "新品速递", [
        ("新品\x00A1\x00上市", "本周共有十二款新品上架，欢迎选购。"),
        ("会员日活动", "全场八折\x00FF\x00，仅限本周六。"),
    ]),
    ("de", "TSV Grünwald aktuell", [
        ("Training f\x00FC\x00r alle", "Offenes Training am Samstag um 10 Uhr."),
    ]),
    ("ru", "Новости клуба", [
        ("Собрание \x00C0\x00 в пятницу", "Начало в 19:00, вход свободный."),
        ("Турнир", "Регистрация открыта до 1 мая."),
    ]),
]
STRAY_MARK = re.compile("\x00([0-9A-F]{2})\x00")



def render_feed(spec, rng):
    lang, ch, enc, fmt, decl, style, sl = spec
    channel, items = T.FEEDS[lang][ch]
    if sl:
        items = items[sl[0]:sl[1]]
    dg = (lambda s: degrade(s, enc)) if one_byte(enc) or enc == "ascii" else (lambda s: s)
    channel = dg(channel)
    items = [(dg(t), dg(d)) for t, d in items]
    if style != "plain":
        # Markup bodies: split a description into two paragraphs at its first full stop.
        items = [(t, split_two(d)) for t, d in items]
    text, want = build_feed(channel, items, enc, rng, fmt, decl, style)
    shape = ["%s %s" % ("RSS 2.0" if fmt == "rss" else "Atom", {"plain": "plain text bodies",
             "cdata": "HTML bodies in CDATA", "escaped": "escaped HTML bodies"}[style]),
             "XML declaration without encoding" if decl else "no XML declaration"]
    if len(items) == 1:
        shape.append("one item")
    return text, want, shape


def split_two(d):
    m = re.search(r"[.。!！?？](?=\s|$|\S)", d)
    if m and m.end() < len(d):
        a, b = d[:m.end()].strip(), d[m.end():].strip()
        if a and b:
            return [a, b]
    return [d]


def feed_length(n_items, want):
    chars = sum(len(i["title"]) + len(i["description"]) for i in want["items"])
    if n_items <= 1 or chars < 60:
        return "short"
    return "medium" if n_items <= 3 else "long"


# ------------------------------------------------------------------- main

def check_page(data, c, want, labelled):
    text = decode(data, c.enc)
    if c.enc == "utf-8-sig":
        assert data.startswith(b"\xef\xbb\xbf")
    # Every character must mean the same to a browser's decoder.
    bad = [ch for ch in set(text) if not browser_safe(ch, c.enc)]
    assert not bad, (c.enc, bad)
    got = read_html(text)
    assert got == want, ("reader disagrees", c.enc, got, want)
    if labelled:
        assert c.label.encode("ascii") in data
    else:
        assert not LABEL_RE.search(ascii_view(data)), "charset word in unlabelled page"
    return text


def main():
    rng = random.Random(SEED)
    os.makedirs(OUT, exist_ok=True)
    for f in os.listdir(OUT):
        os.remove(os.path.join(OUT, f))
    manifest = []

    pages = make_pages(rng)
    rng.shuffle(pages)
    for n, c in enumerate(pages, 1):
        doc, shape = render_page(c, rng)
        src = "".join(doc.h)
        data = encode(src, c.enc)
        want = doc.want()
        check_page(data, c, want, False)
        name = "p%04d.html" % n
        with open(os.path.join(OUT, name), "wb") as fh:
            fh.write(data)
        manifest.append(entry(name, c, c.shape + shape + sorted(doc.flags & {"&amp;", "&nbsp;", "&#8364;", "&gt;"}),
                              want, data, None))

    for n, c in enumerate(make_labelled(), 1):
        doc, shape = render_page(c, rng, extra_meta=c.meta)
        src = "".join(doc.h)
        data = encode(src, c.enc)
        want = doc.want()
        check_page(data, c, want, True)
        name = "l%04d.html" % n
        with open(os.path.join(OUT, name), "wb") as fh:
            fh.write(data)
        e = entry(name, c, c.shape + shape, want, data, c.label)
        manifest.append(e)

    n = 0
    for spec in FEED_PLAN:
        n += 1
        text, want, shape = render_feed(spec, rng)
        enc = spec[2]
        data = encode(text, enc)
        assert decode(data, enc) == text
        bad = [ch for ch in set(text) if not browser_safe(ch, enc)]
        assert not bad, (enc, bad)
        assert not re.search(rb"encoding", ascii_view(data[:200]), re.I)
        assert not LABEL_RE.search(ascii_view(data))
        assert read_feed(text) == want, (read_feed(text), want)
        name = "f%04d.xml" % n
        with open(os.path.join(OUT, name), "wb") as fh:
            fh.write(data)
        lang = "en" if spec[0] == "en-1252" else spec[0]
        c = Case(kind="feed", lang=lang, enc=enc, length=feed_length(len(want["items"]), want))
        manifest.append(entry(name, c, shape, want, data, None))

    for lang, channel, items in STRAY:
        n += 1
        fmt = "rss" if n % 2 else "atom"
        # Marks become private-use characters, then their UTF-8 bytes become the stray byte.
        pua = lambda s: STRAY_MARK.sub(lambda m: chr(0xE000 + int(m.group(1), 16)), s)
        text, _ = build_feed(pua(channel), [(pua(t), pua(d)) for t, d in items], "utf-8", rng, fmt,
                             '<?xml version="1.0" encoding="UTF-8"?>', "plain")
        data = text.encode("utf-8")
        strays = []
        for k in range(0x80, 0x100):
            data = data.replace(chr(0xE000 + k).encode("utf-8"), bytes([k]))
        want_text = data.decode("utf-8", "replace")
        fix = lambda s: STRAY_MARK.sub("\ufffd", s)
        want = {"channel_title": fix(channel), "items": [{"title": fix(t), "description": fix(d)} for t, d in items]}
        assert read_feed(want_text) == want, (read_feed(want_text), want)
        marks = sum(len(STRAY_MARK.findall(s)) for s in [channel] + [x for it in items for x in it])
        assert want_text.count("\ufffd") == marks, "one replacement per stray byte"
        # Where the stray bytes are.
        tmp = text
        for m in re.finditer("[\ue080-\ue0ff]", tmp):
            pre = tmp[:m.start()].encode("utf-8")
            strays.append({"offset": len(pre) - 2 * len(re.findall("[\ue080-\ue0ff]", tmp[:m.start()])),
                           "byte": "0x%02X" % (ord(m.group()) - 0xE000)})
        for s in strays:
            assert data[s["offset"]] == int(s["byte"], 16)
        name = "f%04d.xml" % n
        with open(os.path.join(OUT, name), "wb") as fh:
            fh.write(data)
        c = Case(kind="feed", lang=lang, enc="utf-8", length=feed_length(len(items), want))
        e = entry(name, c, ["%s declaring UTF-8 with stray invalid bytes" % ("RSS 2.0" if fmt == "rss" else "Atom")],
                  want, data, 'encoding="UTF-8"')
        e["stray_bytes"] = strays
        e["note"] = "each stray byte is invalid UTF-8 on its own; the want holds U+FFFD in its place"
        manifest.append(e)

    with open(os.path.join(OUT, "manifest.json"), "w", encoding="utf-8") as fh:
        json.dump(manifest, fh, ensure_ascii=False, indent=1)
        fh.write("\n")
    verify(manifest)
    summary(manifest)


NOTES = {
    "cp936": "Windows code page 936: GBK plus byte 0x80 for the euro sign; Python's cp936 codec is GBK "
             "and lacks 0x80, so the bytes were made and checked by the script's own helper",
    "utf-8-sig": "UTF-8 with a leading byte-order mark; the want has no U+FEFF",
    "cp949": "Windows-949 (the EUC-KR that browsers use), with syllables outside KS X 1001",
}


def entry(name, c, shape, want, data, label):
    e = {"file": name, "kind": c.kind, "language": c.lang, "encoding": c.enc, "length": c.length,
         "shape": ", ".join(dict.fromkeys(shape)), "labelled": label is not None, "label": label,
         "bytes": len(data), "non_ascii_bytes": sum(1 for b in data if b >= 0x80), "want": want}
    if e["non_ascii_bytes"] == 0:
        e["shape"] += ", bytes are pure ASCII"
    if c.enc in NOTES:
        e["note"] = NOTES[c.enc]
    return e


def verify(manifest):
    """Re-reads every file from disk and checks it against its entry."""
    for e in manifest:
        data = open(os.path.join(OUT, e["file"]), "rb").read()
        assert len(data) == e["bytes"]
        if e["file"].endswith(".html"):
            text = decode(data, e["encoding"])
            assert read_html(text) == e["want"], e["file"]
            if not e["labelled"]:
                assert not LABEL_RE.search(ascii_view(data)), e["file"]
        else:
            if e.get("stray_bytes"):
                text = data.decode("utf-8", "replace")
            else:
                text = decode(data, e["encoding"])
                assert b"encoding" not in data[:100], e["file"]
            assert read_feed(text) == e["want"], e["file"]
    print("verified %d files" % len(manifest))


def summary(manifest):
    from collections import Counter
    for key in ("kind", "length", "language", "encoding"):
        cnt = Counter(e[key] for e in manifest)
        print(key + ": " + ", ".join("%s %d" % kv for kv in sorted(cnt.items(), key=lambda kv: (-kv[1], kv[0]))))
    pages = [e for e in manifest if e["kind"] == "page"]
    print("unlabelled pages by length:", dict(Counter(e["length"] for e in pages)))


if __name__ == "__main__":
    # Another seed draws another population of the same shapes, kept in a
    # folder of its own so the first stays as it is.
    if len(sys.argv) == 3 and sys.argv[1] == "--seed":
        SEED = int(sys.argv[2])
        OUT = os.path.join(HERE, "population-%d" % SEED)
    main()
