#!/usr/bin/env python3
"""Writes literal-byte test cases for a page/feed fetcher and a table importer.

Every case is written into cases/ and described in manifest.json.
Standard library only.
"""
import gzip
import io
import json
import os
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, "cases")
os.makedirs(CASES, exist_ok=True)

MANIFEST = []
FFFD = "\ufffd"


def write(name, data):
    path = os.path.join(CASES, name)
    with open(path, "wb") as f:
        f.write(data)
    return "cases/" + name


def moj(phrase, real, wrong):
    """How `phrase` looks when its bytes in `real` are misread as `wrong`."""
    try:
        s = phrase.encode(real).decode(wrong, errors="replace")
    except LookupError:
        return None
    return s if s != phrase else None


def absent_for(phrases, real, wrongs=("gb18030", "latin-1", "utf-8"), extra=()):
    out = []
    for p in phrases:
        for w in wrongs:
            m = moj(p, real, w)
            if m and len(m) >= 2 and m not in out:
                out.append(m)
    out.extend(extra)
    return out


def add(**kw):
    MANIFEST.append(kw)


# ---------------------------------------------------------------------------
# HTML pages
# ---------------------------------------------------------------------------

SCRIPT_MARK = "var _trackq = window._trackq || [];"


def html(title, paras, meta="", lang="zh-CN", head_extra="", nav="首页 新闻 财经 科技",
         footer="版权所有 联系我们", doctype="<!DOCTYPE html>", xml_decl=""):
    body = "\n".join("    <p>%s</p>" % p for p in paras)
    return (
        xml_decl
        + doctype + "\n"
        + '<html lang="%s">\n<head>\n' % lang
        + (("  " + meta + "\n") if meta else "")
        + "  <title>%s</title>\n" % title
        + head_extra
        + "  <script>" + SCRIPT_MARK + " _trackq.push(['page','" + title + "']);</script>\n"
        + "  <style>body{font-family:sans-serif} .ad{display:none}</style>\n"
        + "</head>\n<body>\n"
        + "  <nav><a href=\"/\">%s</a></nav>\n" % nav
        + "  <div class=\"article\">\n    <h1>%s</h1>\n" % title
        + body + "\n  </div>\n"
        + "  <footer>%s</footer>\n" % footer
        + "</body>\n</html>\n"
    )


MARKUP_ABSENT = ["<p>", "</p>", "<div", "_trackq", "font-family"]


def page(id, fname, data, headers, phrases, note, real=None, url=None, extra_absent=(),
         no_fffd=True, wrongs=("gb18030", "latin-1", "utf-8")):
    absent = list(MARKUP_ABSENT)
    if real:
        absent += absent_for(phrases, real, wrongs)
    if no_fffd:
        absent.append(FFFD)
    absent += list(extra_absent)
    add(id=id, kind="page", file=write(fname, data), headers=headers,
        url=url or "https://www.example.com.cn/news/%s.html" % id,
        expect="stored", text_contains=phrases, text_absent=absent, note=note)


# p01 Chinese portal, GBK in the header, gb2312 in the meta tag, GBK-only characters
P = ["国务院原总理朱镕基的回忆录再版发行", "作者陶喆在发布会上表示，新专辑将于下月上市。", "本报记者 王堃 报道"]
s = html("朱镕基回忆录再版", P, meta='<meta http-equiv="Content-Type" content="text/html; charset=gb2312">')
page("cn-portal-gbk-header-gb2312-meta", "p01_cn_portal_gbk.html", s.encode("gbk"),
     {"Content-Type": "text/html; charset=GBK"}, P,
     "Chinese news portal: GBK bytes, header says GBK, meta tag still says gb2312 (old template). "
     "Text holds GBK-only characters (镕 喆 堃) that gb2312 does not have.", real="gbk")

# p02 government site, meta gb2312 only, GBK-only characters
P = ["关于公布2024年度市级科技计划项目的通知", "项目负责人：李昇、张珺、刘瑢", "联系电话：010-12345678"]
s = html("关于公布2024年度市级科技计划项目的通知", P, meta='<meta charset="gb2312">')
page("cn-gov-meta-gb2312-gbk-chars", "p02_cn_gov_gb2312.html", s.encode("gbk"),
     {"Content-Type": "text/html"}, P,
     "Government notice page: no charset in the header, meta charset=\"gb2312\" in quotes, but the "
     "names use characters only in GBK (昇 珺 瑢), as such sites really write them.", real="gbk")

# p03 GB18030 with four-byte characters
P = ["𠮷野家新店开业，牛肉饭售价€5.90", "西藏自治区 བོད་ལྗོངས། 新闻", "新疆 ئۇيغۇر تىلى 频道", "罕见字：䶮"]
s = html("GB18030 多语种新闻", P, meta='<meta charset="GB18030">')
page("cn-gb18030-four-byte-chars", "p03_cn_gb18030.html", s.encode("gb18030"),
     {"Content-Type": "text/html; charset=GB18030"}, P,
     "Multilingual regional portal in GB18030: four-byte sequences for 𠮷, Tibetan and Uyghur script, and €.",
     real="gb18030", wrongs=("latin-1", "utf-8", "gbk"))

# p04 UTF-8 with BOM and no declaration
P = ["小米发布新款扫地机器人，续航提升40%", "发布会于北京时间周二晚举行。"]
s = html("小米发布新款扫地机器人", P)
page("cn-utf8-bom-no-declaration", "p04_cn_utf8_bom.html", b"\xef\xbb\xbf" + s.encode("utf-8"),
     {"Content-Type": "text/html"}, P,
     "Page saved by a Windows editor as UTF-8 with BOM; no charset in header or document. The BOM is not text.",
     real="utf-8", wrongs=("gb18030", "latin-1"), extra_absent=["\ufeff", "ï»¿"])

# p05 header utf-8, meta gbk left over, bytes UTF-8
P = ["华为Mate系列新品开启预约", "预约人数已突破一百万。"]
s = html("华为Mate系列新品开启预约", P, meta='<meta http-equiv="Content-Type" content="text/html; charset=gbk">')
page("cn-header-utf8-meta-gbk-leftover", "p05_cn_header_utf8_meta_gbk.html", s.encode("utf-8"),
     {"Content-Type": "text/html; charset=utf-8"}, P,
     "Site moved to UTF-8; header says utf-8, an old meta tag still says gbk. Bytes are UTF-8.",
     real="utf-8", wrongs=("gbk", "gb18030", "latin-1"))

# p06 header gb2312, body UTF-8 (mislabelled)
P = ["比亚迪海豹新车型正式上市", "官方指导价为17.98万元起。"]
s = html("比亚迪海豹新车型正式上市", P, meta='<meta charset="utf-8">')
page("cn-header-gb2312-body-utf8", "p06_cn_mislabel_gb2312.html", s.encode("utf-8"),
     {"Content-Type": "text/html; charset=gb2312"}, P,
     "Mislabelled: web server config still sends charset=gb2312 while the CMS writes UTF-8 (meta says utf-8).",
     real="utf-8", wrongs=("gbk", "gb18030", "latin-1"))

# p07 Tomcat default ISO-8859-1 in header, UTF-8 body
P = ["联想发布新一代ThinkPad笔记本", "搭载最新处理器，重量仅1.1千克。"]
s = html("联想发布新一代ThinkPad笔记本", P, meta='<meta http-equiv="Content-Type" content="text/html; charset=UTF-8">')
page("cn-header-latin1-default-body-utf8", "p07_cn_tomcat_latin1.html", s.encode("utf-8"),
     {"Content-Type": "text/html;charset=ISO-8859-1"}, P,
     "Mislabelled the way Java servers do by default: header charset=ISO-8859-1, document is UTF-8 and its meta says so.",
     real="utf-8", wrongs=("latin-1", "cp1252", "gb18030"))

# p08 meta after 4096 bytes, GBK
big = "  <script>var cfg = {" + ",".join("k%d:'v%d'" % (i, i) for i in range(700)) + "};</script>\n"
P = ["海尔智家发布三季度财报，营收同比增长8%", "公司表示将继续加大海外市场投入。"]
s = html("海尔智家三季度财报", P, head_extra=big + '  <meta http-equiv="Content-Type" content="text/html; charset=gbk">\n')
assert s.encode("gbk").find(b"charset=gbk") > 4096
page("cn-gbk-meta-after-4096-bytes", "p08_cn_gbk_late_meta.html", s.encode("gbk"),
     {"Content-Type": "text/html"}, P,
     "GBK page whose meta charset comes after a large inline script, beyond the first 4096 bytes; header has no charset.",
     real="gbk", extra_absent=["k699:'v699'"])

# p09 truncated in the middle of a character, no Content-Length
P = ["格力电器公布空调新国标能效测试结果", "测试覆盖了市面上主流的二十款产品。"]
s = html("格力空调能效测试", P + ["本次测试由第三方机构完成，结果显示"]).encode("utf-8")
cut = s.index("结果显示".encode("utf-8")) + 4  # two bytes into 显
page("cn-utf8-truncated-mid-character", "p09_cn_truncated.html", s[:cut],
     {"Content-Type": "text/html; charset=utf-8"}, P,
     "Server closed the connection (no Content-Length) after a body cut inside the UTF-8 bytes of a character "
     "near the end (inside the last paragraph, before its closing tag). The complete paragraphs before the cut are "
     "readable UTF-8 and must not be turned into mojibake; how much of the cut-off last paragraph shows is not asserted.",
     real="utf-8", no_fffd=False, wrongs=("gb18030", "latin-1"))

# p10 body shorter than Content-Length -> refused
s = html("美的集团发布年度报告", ["美的集团发布年度报告，营收创新高。"] * 20, meta='<meta charset="utf-8">').encode("utf-8")
add(id="cn-body-shorter-than-content-length", kind="page",
    file=write("p10_cn_short_body.html", s[: len(s) // 2]),
    headers={"Content-Type": "text/html; charset=utf-8", "Content-Length": str(len(s))},
    url="https://www.example.com.cn/news/p10.html",
    expect="refused", text_contains=[], text_absent=[],
    note="Connection dropped: Content-Length announces %d bytes, only %d arrive. An incomplete page must not be "
         "stored as if it were the whole page; the check reports the failure." % (len(s), len(s) // 2))

# p11 one broken UTF-8 sequence in the middle (CMS cut a summary by bytes)
P1 = ["京东618大促开启，家电品类最高直降三千元", "活动时间为6月1日至6月18日。"]
P2 = ["平台表示今年参与活动的商家数量创历史新高。"]
summary = "用户评价：这款冰箱非常".encode("utf-8")
summary = summary[:-2]  # cut inside 常
s = html("京东618大促开启", P1 + ["@@SUM@@"] + P2, meta='<meta charset="utf-8">').encode("utf-8")
s = s.replace(b"@@SUM@@", summary + "…".encode("utf-8"))
page("cn-utf8-one-broken-sequence", "p11_cn_one_bad_seq.html", s,
     {"Content-Type": "text/html"}, P1 + P2 + ["用户评价：这款冰箱非"],
     "UTF-8 page (meta utf-8, no charset in header) where the CMS cut a review summary by bytes, leaving one "
     "incomplete character in the middle. The rest of the page must stay readable Chinese.",
     real="utf-8", no_fffd=False, wrongs=("gb18030", "latin-1"))

# p12 gzip UTF-8
P = ["腾讯发布混元大模型新版本", "新版本在中文理解上有明显提升。"]
s = html("腾讯发布混元大模型新版本", P, meta='<meta charset="utf-8">').encode("utf-8")
page("cn-gzip-utf8", "p12_cn_gzip_utf8.html.gz", gzip.compress(s, mtime=0),
     {"Content-Type": "text/html; charset=utf-8", "Content-Encoding": "gzip", "Vary": "Accept-Encoding"}, P,
     "Server sends gzip although the request asked for identity (common CDN behaviour). The reader must see the "
     "page text, not compressed bytes.", real="utf-8", wrongs=("gb18030",), extra_absent=["\x1f\x8b"])

# p13 gzip GBK
P = ["新浪财经：A股三大指数集体收涨", "沪指涨1.2%，深成指涨1.5%。"]
s = html("A股三大指数集体收涨", P, meta='<meta http-equiv="Content-Type" content="text/html; charset=gb2312">').encode("gbk")
page("cn-gzip-gbk", "p13_cn_gzip_gbk.html.gz", gzip.compress(s, mtime=0),
     {"Content-Type": "text/html; charset=gbk", "Content-Encoding": "gzip"}, P,
     "GBK finance page delivered gzip-compressed.", real="gbk", extra_absent=["\x1f\x8b"])

# p14 deflate zlib-wrapped
P = ["网易严选推出新款人体工学椅", "首批用户反馈坐感舒适。"]
s = html("网易严选人体工学椅", P, meta='<meta charset="utf-8">').encode("utf-8")
page("cn-deflate-zlib", "p14_cn_deflate.html.z", zlib.compress(s, 9),
     {"Content-Type": "text/html; charset=UTF-8", "Content-Encoding": "deflate"}, P,
     "Content-Encoding: deflate in the zlib wrapper (RFC 1950), as most servers send it.",
     real="utf-8", wrongs=("gb18030",))

# p15 deflate raw (no zlib header)
P = ["Samsung unveils the Galaxy Tab S10 with a brighter display", "Pre-orders open on Friday in 30 markets."]
s = html("Samsung unveils the Galaxy Tab S10", P, meta='<meta charset="utf-8">', lang="en",
         nav="Home News Reviews", footer="All rights reserved").encode("utf-8")
co = zlib.compressobj(9, zlib.DEFLATED, -15)
raw_deflate = co.compress(s) + co.flush()
page("global-deflate-raw-no-zlib-header", "p15_global_raw_deflate.html.z", raw_deflate,
     {"Content-Type": "text/html; charset=utf-8", "Content-Encoding": "deflate"}, P,
     "Content-Encoding: deflate sent as a bare deflate stream without the zlib header, as some Windows servers do.",
     url="https://www.example.com/news/galaxy-tab.html")

# p16 Taiwan Big5 in header
P = ["經濟部公布最新外銷訂單統計", "電子產品訂單年增百分之十二。", "記者 陳怡君 臺北報導"]
s = html("經濟部公布最新外銷訂單統計", P, meta='<meta http-equiv="Content-Type" content="text/html; charset=big5">',
         lang="zh-TW", nav="首頁 政治 財經", footer="版權所有")
page("tw-big5-header", "p16_tw_big5.html", s.encode("big5"),
     {"Content-Type": "text/html; charset=big5"}, P,
     "Taiwanese news page in Big5, charset in header and meta.", real="big5")

# p17 Hong Kong: big5 label, HKSCS bytes
P = ["今日嘅天氣好熱，大家記得飲多啲水", "天文台話聽日會落雨，咗啲市民已經準備好遮。", "佢哋嚟緊嘅週末會去行山。"]
s = html("香港天氣", P, meta='<meta charset="big5">', lang="zh-HK", nav="主頁 新聞", footer="版權所有")
page("hk-big5-label-hkscs-chars", "p17_hk_big5_hkscs.html", s.encode("big5hkscs"),
     {"Content-Type": "text/html"}, P,
     "Hong Kong site: meta says big5 but the Cantonese text uses HKSCS characters (嘅 啲 咗 嚟 哋) beyond plain Big5.",
     real="big5hkscs", wrongs=("gb18030", "latin-1", "utf-8", "big5"))

# p18 Japanese Shift_JIS meta, Windows (CP932) characters
P = ["株式会社髙島屋、新店舗の開業日を発表", "①営業時間は午前10時から午後8時まで", "㈱髙島屋 広報部"]
s = html("髙島屋 新店舗のお知らせ", P, meta='<meta http-equiv="Content-Type" content="text/html; charset=Shift_JIS">',
         lang="ja", nav="ホーム ニュース", footer="著作権")
page("jp-shift-jis-meta-windows-chars", "p18_jp_sjis_cp932.html", s.encode("cp932"),
     {"Content-Type": "text/html"}, P,
     "Japanese corporate page labelled Shift_JIS, written on Windows so it holds Windows-only characters "
     "(① ㈱ and 髙).", real="cp932", wrongs=("gb18030", "latin-1", "utf-8"))

# p19 Japanese x-sjis label in header, half-width katakana
P = ["新製品のご案内：ﾃﾞｼﾞﾀﾙｶﾒﾗ最新モデル", "価格は税込み九万八千円です。"]
s = html("新製品のご案内", P, lang="ja", nav="ホーム 製品", footer="お問い合わせ")
page("jp-header-x-sjis-halfwidth-kana", "p19_jp_xsjis.html", s.encode("cp932"),
     {"Content-Type": "text/html; charset=x-sjis"}, P,
     "Japanese shop page with the old label x-sjis in the header and half-width katakana in the text.",
     real="cp932", wrongs=("gb18030", "latin-1", "utf-8"))

# p20 EUC-JP
P = ["地域のお祭りが三年ぶりに開催されました", "多くの家族連れでにぎわいました。"]
s = html("地域のお祭り", P, meta='<meta http-equiv="Content-Type" content="text/html; charset=EUC-JP">',
         lang="ja", nav="ホーム", footer="著作権")
page("jp-euc-jp-meta", "p20_jp_eucjp.html", s.encode("euc_jp"), {"Content-Type": "text/html"}, P,
     "Old Japanese community site in EUC-JP, declared in the meta tag only.", real="euc_jp")

# p21 ISO-2022-JP
P = ["メーリングリストの過去ログ", "次回の勉強会は来週の金曜日です。"]
s = html("過去ログ", P, meta='<meta http-equiv="Content-Type" content="text/html; charset=iso-2022-jp">',
         lang="ja", nav="ホーム", footer="管理者")
page("jp-iso-2022-jp-meta", "p21_jp_iso2022.html", s.encode("iso2022_jp"), {"Content-Type": "text/html"}, P,
     "Mailing-list archive page in 7-bit ISO-2022-JP (escape sequences), declared in the meta tag.",
     real="iso2022_jp", wrongs=("utf-8", "latin-1"), extra_absent=["\x1b$B", "$B"])

# p22 XHTML mobile page with only an XML declaration
P = ["携帯サイト限定クーポン配信中", "店頭でこの画面をご提示ください。"]
s = html("クーポン", P, lang="ja", xml_decl='<?xml version="1.0" encoding="Shift_JIS"?>\n',
         doctype="", nav="トップ", footer="会社概要").replace('<html lang="ja">', '<html xmlns="http://www.w3.org/1999/xhtml" lang="ja">')
page("jp-xhtml-xml-declaration-only", "p22_jp_xhtml_sjis.xhtml", s.encode("cp932"),
     {"Content-Type": "application/xhtml+xml"}, P,
     "Japanese mobile XHTML page: the encoding (Shift_JIS) is only in the XML declaration; no charset parameter, no meta.",
     real="cp932", wrongs=("gb18030", "utf-8"))

# p23 Korean euc-kr header, UHC syllables
P = ["똠방각하 드라마 재방송 확정", "햏자들 사이에서 뷁 소리가 유행", "펲시 맛 음료 출시 예정이라고 밝혔다."]
s = html("똠방각하 재방송", P, meta='<meta http-equiv="Content-Type" content="text/html; charset=euc-kr">',
         lang="ko", nav="홈 뉴스 연예", footer="무단전재 및 재배포 금지")
page("kr-euc-kr-header-uhc-syllables", "p23_kr_euckr_uhc.html", s.encode("cp949"),
     {"Content-Type": "text/html; charset=EUC-KR"}, P,
     "Korean portal labelled EUC-KR; bytes are code page 949 and hold syllables outside KS X 1001 "
     "(똠 햏 뷁 펲), as Korean sites write them.", real="cp949", wrongs=("gb18030", "latin-1", "utf-8"))

# p24 ks_c_5601-1987 meta, UHC syllables
P = ["쌰쌰 응원단 뙠 공연 후기", "믜리 입장한 관객들이 환호했다."]
s = html("응원단 공연 후기", P, meta='<meta http-equiv="Content-Type" content="text/html; charset=ks_c_5601-1987">',
         lang="ko", nav="홈 커뮤니티", footer="무단전재 금지")
page("kr-ks_c_5601-1987-meta-uhc-syllables", "p24_kr_ksc5601.html", s.encode("cp949"),
     {"Content-Type": "text/html"}, P,
     "Korean community board: meta label ks_c_5601-1987 (as Windows tools write it); bytes are code page 949 "
     "with syllables outside KS X 1001 (쌰 뙠 믜).", real="cp949", wrongs=("gb18030", "latin-1", "utf-8"))

# p25 x-windows-949 header
P = ["삼성전자 신제품 공개 행사 개최", "숖핑몰 입점 업체 똠양꿍 밀키트 판매 시작"]
s = html("삼성전자 신제품 공개", P, lang="ko", nav="홈", footer="무단전재 금지")
page("kr-header-x-windows-949", "p25_kr_xwin949.html", s.encode("cp949"),
     {"Content-Type": "text/html; charset=x-windows-949"}, P,
     "Korean shopping news served by a Java server with the label x-windows-949; code page 949 bytes incl. 숖 똠.",
     real="cp949", wrongs=("gb18030", "latin-1", "utf-8"))

# p26 Korean UTF-8 html5 unquoted meta
P = ["네이버 블로그 인기 글 모음", "오늘의 추천 맛집은 을지로에 있습니다."]
s = html("네이버 블로그 인기 글", P, meta="<meta charset=utf-8>", lang="ko", nav="홈", footer="저작권")
page("kr-utf8-html5-meta-unquoted", "p26_kr_utf8.html", s.encode("utf-8"), {"Content-Type": "text/html"}, P,
     "Korean blog page in UTF-8 with an unquoted HTML5 meta charset.", real="utf-8", wrongs=("gb18030", "latin-1", "cp949"))

# p27 iso-8859-1 label, windows-1252 bytes
P = ["\u201cOur best quarter ever,\u201d said the CEO \u2013 revenue hit \u20ac2.4 billion.",
     "Analysts weren\u2019t surprised."]
s = html("Quarterly results", P, meta='<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-1">',
         lang="en", nav="Home Markets", footer="Copyright")
page("eu-label-latin1-bytes-windows-1252", "p27_eu_cp1252_as_latin1.html", s.encode("cp1252"),
     {"Content-Type": "text/html; charset=ISO-8859-1"}, P,
     "European business site labelled ISO-8859-1 whose bytes use windows-1252 curly quotes, en dash and euro "
     "(0x80-0x9F), exactly as browsers read that label.", real="cp1252", wrongs=("latin-1", "gb18030", "utf-8"),
     extra_absent=["\x93", "\x94", "\x80", "\x96", "\x92"], url="https://www.example.eu/results.html")

# p28 windows-1252 with no label
P = ["Café Müller öffnet eine neue Filiale in Köln", "Crème brûlée für nur 4,50 €"]
s = html("Café Müller", P, lang="de", nav="Start", footer="Impressum")
page("eu-windows-1252-no-label", "p28_eu_cp1252_nolabel.html", s.encode("cp1252"),
     {"Content-Type": "text/html"}, P,
     "German café site saved in windows-1252 with no charset in header or document.",
     real="cp1252", wrongs=("gb18030", "utf-8"), url="https://www.example.de/")

# p29 Russian windows-1251
P = ["Новый смартфон поступит в продажу в марте", "Цена составит 29 990 рублей."]
s = html("Новый смартфон", P, meta='<meta http-equiv="Content-Type" content="text/html; charset=windows-1251">',
         lang="ru", nav="Главная", footer="Все права защищены")
page("ru-windows-1251-header", "p29_ru_cp1251.html", s.encode("cp1251"),
     {"Content-Type": "text/html; charset=windows-1251"}, P,
     "Russian tech news in windows-1251, declared in header and meta.", real="cp1251",
     wrongs=("gb18030", "latin-1", "utf-8"), url="https://www.example.ru/news/1.html")

# p30 Thai tis-620
P = ["ร้านกาแฟเปิดสาขาใหม่ที่เชียงใหม่", "ลดราคาพิเศษสำหรับลูกค้าใหม่"]
s = html("ข่าวร้านกาแฟ", P, meta='<meta http-equiv="Content-Type" content="text/html; charset=tis-620">',
         lang="th", nav="หน้าแรก", footer="สงวนลิขสิทธิ์")
page("th-tis-620-meta", "p30_th_tis620.html", s.encode("tis_620"), {"Content-Type": "text/html"}, P,
     "Thai shop news in TIS-620 declared in the meta tag.", real="tis_620", wrongs=("gb18030", "latin-1", "utf-8"),
     url="https://www.example.co.th/news.html")

# p31 UTF-16LE with BOM, meta charset=unicode
P = ["公司简介：我们专注于智能家居产品研发", "地址：深圳市南山区科技园"]
s = html("公司简介", P, meta='<meta http-equiv="Content-Type" content="text/html; charset=unicode">')
page("cn-utf16le-bom-meta-unicode", "p31_cn_utf16le.htm", s.encode("utf-16"),
     {"Content-Type": "text/html"}, P,
     "Page saved by an old Windows web editor as 'Unicode': UTF-16 little-endian with BOM, meta says charset=unicode.",
     real="utf-16", wrongs=("utf-8", "gb18030", "latin-1"), extra_absent=["\x00", "\ufeff"])

# p32 UTF-16BE with BOM, header UTF-16
P = ["製品マニュアルのダウンロード", "最新版は第三版です。"]
s = html("製品マニュアル", P, lang="ja", nav="ホーム", footer="著作権")
page("jp-utf16be-bom-header", "p32_jp_utf16be.html", b"\xfe\xff" + s.encode("utf-16-be"),
     {"Content-Type": "text/html; charset=UTF-16"}, P,
     "Manual download page served as UTF-16 big-endian with BOM, header charset=UTF-16.",
     real="utf-16", wrongs=("utf-8", "gb18030"), extra_absent=["\x00", "\ufeff"])

# p33 latin-1 page with Chinese as numeric character references
P = ["中文用户请联系我们的客服团队", "Customer service for Chinese speakers"]
ncr = "".join("&#%d;" % ord(c) for c in "中文用户请联系我们的客服团队")
s = html("Contact", [ncr, P[1]], meta='<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-1">',
         lang="en", nav="Home", footer="Copyright")
page("us-latin1-chinese-as-character-references", "p33_us_latin1_ncr.html", s.encode("latin-1"),
     {"Content-Type": "text/html; charset=ISO-8859-1"}, P,
     "US site in ISO-8859-1 writing Chinese as numeric character references (&#20013;...).",
     extra_absent=["&#20013;", "&#"], url="https://www.example.com/contact.html")

# p34 UTF-8 global page with emoji and named entities
P = ["New colours \u2014 Midnight, Starlight & Product Red \U0001F34E\U0001F525", "From $799\u2026 © 2024 Example Inc."]
body_html = ["New colours &mdash; Midnight, Starlight &amp; Product Red \U0001F34E\U0001F525",
             "From $799&hellip; &copy; 2024 Example Inc."]
s = html("New colours", body_html, meta='<meta charset="utf-8">', lang="en", nav="Home", footer="Legal")
page("global-utf8-emoji-named-entities", "p34_global_utf8_emoji.html", s.encode("utf-8"),
     {"Content-Type": "text/html; charset=utf-8"}, P,
     "Global product page in UTF-8 with emoji (4-byte UTF-8) and named entities (&mdash; &amp; &hellip; &copy;).",
     real="utf-8", wrongs=("latin-1", "gb18030"), extra_absent=["&mdash;", "&amp;", "&hellip;"],
     url="https://www.example.com/colours")

# p35 text/plain announcement, CRLF
txt = "系统维护公告\r\n\r\n本站将于2024年6月1日凌晨2点至4点进行系统升级。\r\n届时网站将暂停访问，敬请谅解。\r\n"
add(id="cn-text-plain-utf8-crlf", kind="page", file=write("p35_cn_plain.txt", txt.encode("utf-8")),
    headers={"Content-Type": "text/plain; charset=utf-8"}, url="https://www.example.com.cn/notice.txt",
    expect="stored",
    text_contains=["系统维护公告", "本站将于2024年6月1日凌晨2点至4点进行系统升级。", "届时网站将暂停访问，敬请谅解。"],
    text_absent=["\r", FFFD] + absent_for(["系统维护公告"], "utf-8", ("gb18030", "latin-1")),
    note="Plain-text announcement (text/plain, UTF-8, Windows CR LF line ends).")

# p36 publisher's own U+FFFD
P = ["参数表：屏幕尺寸6.1英寸（原文\ufffd\ufffd缺失）", "以上信息以官方公布为准。"]
s = html("参数表", P, meta='<meta charset="utf-8">')
page("cn-publisher-own-replacement-char", "p36_cn_own_fffd.html", s.encode("utf-8"),
     {"Content-Type": "text/html; charset=utf-8"}, P,
     "UTF-8 page whose publisher's text itself contains two U+FFFD characters (copied from a broken source). "
     "They are the publisher's text and are stored as written.", real="utf-8", wrongs=("gb18030", "latin-1"),
     no_fffd=False)


# Bad inputs for pages
def png_bytes(w=16, h=16):
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(sum(([(x * 16) % 256, (y * 16) % 256, 128] for x in range(w)), []))
                   for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


PNG = png_bytes()
add(id="bad-png-served-as-html", kind="page", file=write("p37_png_as_html.html", PNG),
    headers={"Content-Type": "text/html; charset=utf-8"}, url="https://www.example.com.cn/banner",
    expect="refused", text_contains=[], text_absent=["PNG", "IHDR"],
    note="A PNG image served with Content-Type text/html (misconfigured CDN). Not text: refuse with a clear message, store no page text.")

add(id="bad-nul-filled-text", kind="page", file=write("p38_nul_filled.html", b"\x00" * 8192),
    headers={"Content-Type": "text/html; charset=utf-8"}, url="https://www.example.com.cn/index.html",
    expect="refused", text_contains=[], text_absent=["\x00"],
    note="8192 NUL bytes served as text/html (pre-allocated file on a crashed server). Unreadable: refuse with a message.")

pdf = (b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
       b"2 0 obj\n<< /Length 60 /Filter /FlateDecode >>\nstream\n" + zlib.compress(b"BT /F1 12 Tf (Annual report) Tj ET" * 20)
       + b"\nendstream\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n")
add(id="bad-pdf-served-as-html", kind="page", file=write("p39_pdf_as_html.html", pdf),
    headers={"Content-Type": "text/html"}, url="https://www.example.com.cn/report",
    expect="refused", text_contains=[], text_absent=["%PDF", "endobj"],
    note="A PDF file served as text/html. Binary document, not a web page: refuse with a message.")

add(id="bad-json-content-type-page", kind="page",
    file=write("p40_json.json", json.dumps({"code": 0, "data": {"title": "接口数据"}}, ensure_ascii=False).encode("utf-8")),
    headers={"Content-Type": "application/json; charset=utf-8"}, url="https://api.example.com.cn/v1/news",
    expect="refused", text_contains=[], text_absent=[],
    note="A JSON API address watched as a page; Content-Type application/json is no readable web page and is refused with a message.")

# ---------------------------------------------------------------------------
# Feeds
# ---------------------------------------------------------------------------


def rss(items, decl_enc="UTF-8", chan_title="新闻", chan_link="https://www.example.com.cn/",
        item_extra=lambda i, it: "", decl=True, prolog=""):
    out = []
    if decl:
        out.append('<?xml version="1.0" encoding="%s"?>\n' % decl_enc if decl_enc else '<?xml version="1.0"?>\n')
    out.append(prolog)
    out.append('<rss version="2.0" xmlns:content="http://purl.org/rss/1.0/modules/content/" '
               'xmlns:dc="http://purl.org/dc/elements/1.1/">\n<channel>\n')
    out.append("<title>%s</title>\n<link>%s</link>\n<description>%s</description>\n" % (chan_title, chan_link, chan_title))
    for i, it in enumerate(items):
        out.append("<item>\n")
        out.append("  <title>%s</title>\n" % it["t_xml"])
        out.append("  <link>%s</link>\n" % it["link"])
        if it.get("d_xml") is not None:
            out.append("  <description>%s</description>\n" % it["d_xml"])
        out.append("  <pubDate>%s</pubDate>\n" % it.get("date", "Tue, 04 Jun 2024 08:00:00 +0800"))
        out.append(item_extra(i, it))
        out.append("</item>\n")
    out.append("</channel>\n</rss>\n")
    return "".join(out)


def mk(t, link, d=None, t_xml=None, d_xml=None, cdata=True):
    it = {"title": t, "link": link, "t_xml": t_xml if t_xml is not None else xesc(t)}
    if d_xml is not None:
        it["d_xml"] = d_xml
    elif d is not None:
        it["d_xml"] = ("<![CDATA[<p>%s</p>]]>" % d) if cdata else xesc(d)
    it["d"] = d
    return it


def xesc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def feed(id, fname, data, headers, items, note, real=None, extra_contains=(), extra_absent=(), url=None,
         no_fffd=True, wrongs=("gb18030", "latin-1", "utf-8")):
    contains = [it["title"] for it in items] + [it["d"] for it in items if it.get("d")] + list(extra_contains)
    absent = ["<![CDATA[", "<p>", "]]>"]
    if real:
        absent += absent_for([it["title"] for it in items], real, wrongs)
    if no_fffd:
        absent.append(FFFD)
    absent += list(extra_absent)
    add(id=id, kind="feed", file=write(fname, data), headers=headers,
        url=url or "https://www.example.com.cn/rss/%s.xml" % id, expect="stored",
        text_contains=contains, text_absent=absent,
        items=[{"title": it["title"], "link": it["link"]} for it in items], note=note)


B = "https://news.example.com.cn/"

# f01 Chinese RSS UTF-8 with CDATA
its = [mk("国家统计局：5月CPI同比上涨0.3%", B + "2024/06/01/cpi.html", "核心CPI同比上涨0.6%，涨幅保持稳定。"),
       mk("工信部发布新能源汽车推广目录", B + "2024/06/02/nev.html", "本批目录共包含车型218款。"),
       mk("“618”电商节首日成交额创新高", B + "2024/06/03/618.html", "多家平台公布了首日战报。")]
feed("cn-rss-utf8-cdata", "f01_cn_rss_utf8.xml", rss(its).encode("utf-8"),
     {"Content-Type": "application/rss+xml; charset=utf-8"}, its,
     "Chinese news portal RSS 2.0 in UTF-8; descriptions wrapped in CDATA holding HTML.", real="utf-8",
     wrongs=("gb18030", "latin-1"))

# f02 gb2312 declared, GBK bytes
its = [mk("朱镕基讲话实录出版发行", B + "a/1.html", "该书收录了多篇重要讲话。"),
       mk("歌手陶喆宣布巡演计划", B + "a/2.html", "首站定于上海。"),
       mk("科学家王堃团队获国家奖", B + "a/3.html", "团队长期从事材料研究。")]
feed("cn-rss-declared-gb2312-gbk-chars", "f02_cn_rss_gb2312.xml", rss(its, "gb2312").encode("gbk"),
     {"Content-Type": "text/xml"}, its,
     "Chinese RSS whose XML declaration says gb2312 while titles use GBK-only characters (镕 喆 堃) — usual for such feeds.",
     real="gbk")

# f03 GBK declared, gzip
its = [mk("央行宣布下调存款准备金率0.5个百分点", B + "fin/1.html", "此次降准将释放长期资金约1万亿元。"),
       mk("沪深两市成交额突破万亿", B + "fin/2.html", "北向资金净流入超百亿元。")]
feed("cn-rss-gbk-gzip", "f03_cn_rss_gbk.xml.gz", gzip.compress(rss(its, "GBK").encode("gbk"), mtime=0),
     {"Content-Type": "application/xml; charset=GBK", "Content-Encoding": "gzip"}, its,
     "Finance RSS in GBK (declared in XML and header), delivered gzip-compressed although identity was asked for.",
     real="gbk", extra_absent=["\x1f\x8b"])

# f04 GB18030 with four-byte characters
its = [mk("𠮷野家推出夏季限定套餐", B + "food/1.html", "套餐售价€6.50起。"),
       mk("西藏 བོད་ལྗོངས། 旅游季开启", B + "travel/2.html", "游客人数同比增长。"),
       mk("罕见字“䶮”进入输入法词库", B + "tech/3.html", "输入法更新了字库。")]
feed("cn-rss-gb18030-four-byte", "f04_cn_rss_gb18030.xml", rss(its, "GB18030").encode("gb18030"),
     {"Content-Type": "application/rss+xml"}, its,
     "RSS declared GB18030, titles with four-byte GB18030 sequences (𠮷, Tibetan, €).", real="gb18030",
     wrongs=("latin-1", "utf-8", "gbk"))

# f05 Big5
its = [mk("行政院通過前瞻基礎建設特別預算", "https://news.example.com.tw/a/1", "預算總額約新臺幣八千億元。"),
       mk("颱風警報解除 各地恢復上班上課", "https://news.example.com.tw/a/2", "氣象局提醒民眾注意強風。")]
feed("tw-rss-big5", "f05_tw_rss_big5.xml", rss(its, "big5", chan_title="即時新聞").encode("big5"),
     {"Content-Type": "text/xml; charset=big5"}, its,
     "Taiwanese news RSS in Big5 declared in the XML declaration and header.", real="big5",
     url="https://news.example.com.tw/rss.xml")

# f06 Shift_JIS with Windows characters
its = [mk("①新商品のお知らせ：㈱髙田製作所", "https://www.example.co.jp/news/1", "新しい工具セットを発売します。"),
       mk("②店舗営業時間変更のお知らせ", "https://www.example.co.jp/news/2", "年末年始は短縮営業となります。")]
feed("jp-rss-shift-jis-windows-chars", "f06_jp_rss_sjis.xml", rss(its, "Shift_JIS", chan_title="お知らせ").encode("cp932"),
     {"Content-Type": "application/rss+xml"}, its,
     "Japanese company RSS declared Shift_JIS, written on Windows with ① ② ㈱ 髙 (Windows-only characters).",
     real="cp932", url="https://www.example.co.jp/rss.xml")

# f07 RSS 1.0 (RDF) in EUC-JP
rdf_items = [mk("地元の野球チームが優勝しました", "https://www.example.jp/diary/20240601.html", "応援ありがとうございました。"),
             mk("夏祭りの日程が決まりました", "https://www.example.jp/diary/20240605.html", "今年は七月二十日です。")]
rdf = ['<?xml version="1.0" encoding="EUC-JP"?>\n',
       '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/" '
       'xmlns:dc="http://purl.org/dc/elements/1.1/">\n',
       '<channel rdf:about="https://www.example.jp/"><title>日記</title><link>https://www.example.jp/</link>'
       '<description>日記</description><items><rdf:Seq>',
       "".join('<rdf:li rdf:resource="%s"/>' % it["link"] for it in rdf_items),
       "</rdf:Seq></items></channel>\n"]
for it in rdf_items:
    rdf.append('<item rdf:about="%s">\n<title>%s</title>\n<link>%s</link>\n<description>%s</description>\n'
               '<dc:date>2024-06-01T09:00:00+09:00</dc:date>\n</item>\n' % (it["link"], it["title"], it["link"], it["d"]))
rdf.append("</rdf:RDF>\n")
feed("jp-rdf-rss10-euc-jp", "f07_jp_rdf_eucjp.rdf", "".join(rdf).encode("euc_jp"),
     {"Content-Type": "application/rdf+xml"}, rdf_items,
     "Japanese personal diary: RSS 1.0 (RDF root, items beside the channel) in EUC-JP.", real="euc_jp",
     url="https://www.example.jp/index.rdf")

# f08 Atom UTF-8 with escaped HTML content
atom_items = [mk("新しいキーボードを買いました", "https://blog.example.jp/entry/2024/06/01/keyboard", "打鍵感がとても良いです。"),
              mk("京都旅行記 その1", "https://blog.example.jp/entry/2024/06/03/kyoto", "清水寺は朝早く行くのがおすすめ。")]
atom = ['<?xml version="1.0" encoding="utf-8"?>\n<feed xmlns="http://www.w3.org/2005/Atom" xml:lang="ja">\n',
        "<title>ブログ</title>\n<link href=\"https://blog.example.jp/\"/>\n<updated>2024-06-03T10:00:00+09:00</updated>\n"
        "<id>tag:blog.example.jp,2024:/</id>\n"]
for it in atom_items:
    atom.append('<entry>\n<title>%s</title>\n<link rel="alternate" type="text/html" href="%s"/>\n'
                '<link rel="enclosure" href="https://cdn.example.jp/img.jpg" type="image/jpeg" length="1"/>\n'
                "<id>%s</id>\n<published>2024-06-01T10:00:00+09:00</published>\n<updated>2024-06-02T10:00:00+09:00</updated>\n"
                '<content type="html">&lt;p&gt;%s&lt;/p&gt;</content>\n</entry>\n' % (it["title"], it["link"], it["link"], it["d"]))
atom.append("</feed>\n")
feed("jp-atom-utf8-html-content", "f08_jp_atom.xml", "".join(atom).encode("utf-8"),
     {"Content-Type": "application/atom+xml; charset=utf-8"}, atom_items,
     "Japanese blog Atom feed in UTF-8: alternate and enclosure links, escaped HTML content.", real="utf-8",
     url="https://blog.example.jp/feed", extra_absent=["&lt;p&gt;"])

# f09 Korean euc-kr declared, UHC bytes
its = [mk("똠방각하 특집 방송 편성", "https://news.example.co.kr/1", "햏자들의 반응이 뜨겁다."),
       mk("뷁 신조어 사전 등재 논란", "https://news.example.co.kr/2", "국립국어원은 검토 중이라고 밝혔다."),
       mk("펲시 맛 아이스크림 출시", "https://news.example.co.kr/3", "편의점에서 판매된다.")]
feed("kr-rss-euc-kr-uhc-syllables", "f09_kr_rss_euckr.xml", rss(its, "euc-kr", chan_title="뉴스").encode("cp949"),
     {"Content-Type": "text/xml; charset=euc-kr"}, its,
     "Korean news RSS declared euc-kr; bytes are code page 949 with syllables outside KS X 1001 (똠 햏 뷁 펲).",
     real="cp949", url="https://news.example.co.kr/rss.xml")

# f10 Korean UTF-8 with BOM
its = [mk("삼성전자, 2분기 실적 발표", "https://news.example.co.kr/biz/1", "영업이익이 크게 늘었다."),
       mk("LG전자 신형 냉장고 공개", "https://news.example.co.kr/biz/2", "에너지 효율 1등급을 받았다.")]
feed("kr-rss-utf8-bom", "f10_kr_rss_utf8_bom.xml", b"\xef\xbb\xbf" + rss(its, "UTF-8").encode("utf-8"),
     {"Content-Type": "application/rss+xml; charset=UTF-8"}, its,
     "Korean portal RSS in UTF-8 with a byte-order mark before the XML declaration.", real="utf-8",
     wrongs=("cp949", "latin-1"), extra_absent=["\ufeff"], url="https://news.example.co.kr/biz.xml")

# f11 UTF-16 feed with header saying utf-8
its = [mk("产品召回公告：部分批次充电器", "https://www.example.com.cn/notice/1", "请用户停止使用并联系客服。"),
       mk("售后服务网点调整通知", "https://www.example.com.cn/notice/2", "新增网点十二家。")]
feed("cn-rss-utf16-header-utf8", "f11_cn_rss_utf16.xml", rss(its, "utf-16").encode("utf-16"),
     {"Content-Type": "application/rss+xml; charset=utf-8"}, its,
     "Feed written by a .NET back office in UTF-16 (BOM, declaration utf-16) while the header claims utf-8.",
     real="utf-16", wrongs=("utf-8", "gb18030"), extra_absent=["\x00"])

# f12 entities
its = [mk("AT&T and T-Mobile cut prices <again>", "https://www.example.com/a?id=1&ref=rss",
          t_xml="AT&amp;T and T-Mobile cut prices &lt;again&gt;", d_xml="&lt;b&gt;Prices&lt;/b&gt; drop by 10&#x25;"),
       mk("It\u2019s official: \u3042\u3044 brand launches", "https://www.example.com/a?id=2&ref=rss",
          t_xml="It&#x2019;s official: &#12354;&#12356; brand launches", d_xml="Launch date &quot;June 5&quot;")]
for it in its:
    it["link_xml"] = it["link"].replace("&", "&amp;")
s = rss([dict(it, link=it["link_xml"]) for it in its])
feed("global-rss-entities", "f12_global_rss_entities.xml", s.encode("utf-8"),
     {"Content-Type": "application/rss+xml"}, its,
     "Global RSS using &amp; &lt; &gt; &quot; and numeric references in titles, links and descriptions.",
     extra_contains=["Prices drop by 10%", "Launch date \"June 5\""],
     extra_absent=["&amp;", "&#x2019;", "&#12354;", "<b>"], url="https://www.example.com/feed")

# f13 publisher's own U+FFFD in one title
its = [mk("新品发布会直播回顾", B + "v/1.html", "完整视频已上线。"),
       mk("转载：参数\ufffd\ufffd表（原文如此）", B + "v/2.html", "本文转载自合作媒体。"),
       mk("用户调查问卷开放填写", B + "v/3.html", "填写即可参与抽奖。")]
feed("cn-rss-publisher-own-fffd", "f13_cn_rss_own_fffd.xml", rss(its).encode("utf-8"),
     {"Content-Type": "application/rss+xml; charset=utf-8"}, its,
     "UTF-8 RSS whose second title holds the publisher's own U+FFFD characters (valid UTF-8 EF BF BD); stored as written.",
     no_fffd=False)

# f14 bad bytes in one description
its = [mk("家电下乡补贴政策延续", B + "b/1.html", "补贴比例为13%。"),
       mk("手机以旧换新活动启动", B + "b/2.html", d_xml="@@BAD@@"),
       mk("空调清洗服务预约火爆", B + "b/3.html", "预约量环比翻倍。")]
its[1]["d"] = None
s = rss(its).encode("utf-8").replace(b"@@BAD@@", "活动细则见".encode("utf-8") + b"\x93" + "官网".encode("utf-8") + b"\x94")
feed("cn-rss-bad-bytes-one-item", "f14_cn_rss_bad_bytes.xml", s,
     {"Content-Type": "application/rss+xml; charset=utf-8"}, its,
     "UTF-8 RSS from a broken CMS: the second item's description holds two stray windows-1252 quote bytes (0x93, 0x94). "
     "All three items, their titles and the clean descriptions must still be read correctly.",
     extra_contains=["活动细则见"], no_fffd=False, real="utf-8", wrongs=("gb18030", "latin-1"))

# f15 control character in one title
its = [mk("新品发布会今日举行", B + "c/1.html", "发布会于下午两点开始。"),
       mk("售后政策更新说明", B + "c/2.html", "保修期延长至两年。", t_xml="售后政策\x08更新说明"),
       mk("门店开业优惠活动", B + "c/3.html", "全场八折。")]
feed("cn-rss-control-char-one-title", "f15_cn_rss_ctrl.xml", rss(its).encode("utf-8"),
     {"Content-Type": "application/rss+xml; charset=utf-8"}, its,
     "RSS where one title pasted from a word processor carries an invisible backspace control character (0x08), "
     "not allowed in XML. The other items and the visible title text must come through; the invisible control "
     "character does not belong to the title a user sees.", extra_absent=["\x08"])

# f16 undefined HTML entity in one description
its = [mk("夏季新品上市", B + "d/1.html", "多款新品同步开售。"),
       mk("会员日活动预告", B + "d/2.html", d_xml="会员价格&nbsp;全场下调"),
       mk("配送时效提升", B + "d/3.html", "次日达覆盖城市增加。")]
its[1]["d"] = None
feed("cn-rss-nbsp-entity-one-item", "f16_cn_rss_nbsp.xml", rss(its).encode("utf-8"),
     {"Content-Type": "application/rss+xml; charset=utf-8"}, its,
     "RSS from a CMS that writes the HTML entity &nbsp; (undefined in XML) into one description. "
     "All items are wanted; the description reads as 会员价格 全场下调.",
     extra_contains=["会员价格", "全场下调"], extra_absent=["&nbsp;"])

# f17 Atom with deflate
atom_items = [mk("Release 4.2: faster sync", "https://www.example.com/blog/release-4-2", "Sync is now 3x faster."),
              mk("Scheduled maintenance on June 9", "https://www.example.com/blog/maintenance", "Downtime is under 10 minutes.")]
atom = ['<?xml version="1.0" encoding="UTF-8"?>\n<feed xmlns="http://www.w3.org/2005/Atom">\n<title>Blog</title>\n'
        '<id>urn:uuid:1</id><updated>2024-06-05T00:00:00Z</updated>\n']
for it in atom_items:
    atom.append('<entry><title type="text">%s</title><link href="%s"/><id>%s</id><updated>2024-06-05T00:00:00Z</updated>'
                '<summary>%s</summary></entry>\n' % (it["title"], it["link"], it["link"], it["d"]))
atom.append("</feed>\n")
feed("global-atom-deflate", "f17_global_atom_deflate.xml.z", zlib.compress("".join(atom).encode("utf-8")),
     {"Content-Type": "application/atom+xml", "Content-Encoding": "deflate"}, atom_items,
     "Product blog Atom feed delivered with Content-Encoding: deflate.", url="https://www.example.com/blog/atom.xml")

# f18 declaration says UTF-8, bytes GBK, header gbk
its = [mk("本地新闻：地铁三号线今日开通", B + "e/1.html", "全线设站二十座。"),
       mk("市民服务中心延长办公时间", B + "e/2.html", "工作日延长至晚八点。")]
feed("cn-rss-declared-utf8-bytes-gbk", "f18_cn_rss_mislabel.xml", rss(its, "UTF-8").encode("gbk"),
     {"Content-Type": "text/xml; charset=gbk"}, its,
     "Mislabelled: a CMS template hard-codes encoding=\"UTF-8\" in the XML declaration while writing GBK bytes; "
     "the header says gbk, which is what the bytes are.", real="gbk")

# f19 no declaration, header gb2312, GBK bytes
its = [mk("教育局发布中考招生政策", B + "f/1.html", "今年招生计划增加五百人。"),
       mk("图书馆暑期开放时间调整", B + "f/2.html", "每周一闭馆。")]
feed("cn-rss-no-declaration-header-gb2312", "f19_cn_rss_nodecl.xml", rss(its, decl=False).encode("gbk"),
     {"Content-Type": "application/xml; charset=gb2312"}, its,
     "RSS with no XML declaration at all; the encoding is only in the header (gb2312) and the bytes are GB2312/GBK.",
     real="gbk")

# f20 windows-1252 declared
its = [mk("Caf\u00e9 opening: \u201cLe Petit\u201d comes to town", "https://www.example.fr/1", "Menu from \u20ac9."),
       mk("Na\u00efve pricing \u2013 why it fails", "https://www.example.fr/2", "An essay on pricing.")]
feed("eu-rss-windows-1252-declared", "f20_eu_rss_cp1252.xml", rss(its, "windows-1252", chan_title="Blog", chan_link="https://www.example.fr/").encode("cp1252"),
     {"Content-Type": "application/rss+xml"}, its,
     "European blog RSS declared windows-1252 with curly quotes, en dash, é, ï and €.", real="cp1252",
     wrongs=("latin-1", "utf-8"), url="https://www.example.fr/feed")

# f21 ISO-8859-1 declared, cp1252 bytes
its = [mk("Don\u2019t miss our summer sale", "https://www.example.co.uk/1", "Up to 50% off \u2013 this week only."),
       mk("New store in M\u00fcnster", "https://www.example.co.uk/2", "Opening on Saturday.")]
feed("eu-rss-declared-latin1-bytes-cp1252", "f21_eu_rss_latin1_cp1252.xml", rss(its, "ISO-8859-1", chan_title="Shop news", chan_link="https://www.example.co.uk/").encode("cp1252"),
     {"Content-Type": "application/rss+xml"}, its,
     "Shop RSS declared ISO-8859-1, but the apostrophe and dash are windows-1252 bytes 0x92 and 0x96, as such feeds "
     "really are; readers (like browsers) take them as ’ and –.", real="cp1252", wrongs=("latin-1", "utf-8"),
     extra_absent=["\x92", "\x96"], url="https://www.example.co.uk/feed.xml")

# f22 Atom relative links
atom_items = [mk("产品更新日志 v2.3", "https://www.example.com.cn/changelog/v2-3", "修复了若干问题。"),
              mk("产品更新日志 v2.2", "https://www.example.com.cn/changelog/v2-2", "新增深色模式。")]
atom = ['<?xml version="1.0" encoding="utf-8"?>\n<feed xmlns="http://www.w3.org/2005/Atom">\n<title>更新日志</title>\n'
        '<id>urn:x</id><updated>2024-06-05T00:00:00Z</updated>\n']
for it in atom_items:
    rel = it["link"].replace("https://www.example.com.cn", "")
    atom.append('<entry><title>%s</title><link rel="alternate" href="%s"/><id>%s</id>'
                '<updated>2024-06-05T00:00:00Z</updated><content type="html">&lt;p&gt;%s&lt;/p&gt;</content></entry>\n'
                % (it["title"], rel, it["link"], it["d"]))
atom.append("</feed>\n")
feed("cn-atom-host-relative-links", "f22_cn_atom_relative.xml", "".join(atom).encode("utf-8"),
     {"Content-Type": "application/atom+xml"}, atom_items,
     "Atom changelog feed at https://www.example.com.cn/feed.atom with host-relative entry links (/changelog/...); "
     "links resolve against the feed's own address (see the url field).",
     url="https://www.example.com.cn/feed.atom")

# f23 item with an Atom content element of another namespace
its = [mk("夏日防晒指南", B + "g/1.html", "出门前二十分钟涂抹防晒霜。"),
       mk("防蓝光眼镜有用吗", B + "g/2.html", "专家给出了建议。")]
s = rss(its, item_extra=lambda i, it: '  <content:encoded><![CDATA[<div><p>%s</p><script>track()</script></div>]]></content:encoded>\n' % it["d"])
feed("cn-rss-content-encoded", "f23_cn_rss_encoded.xml", s.encode("utf-8"),
     {"Content-Type": "application/rss+xml; charset=UTF-8"}, its,
     "WordPress-style RSS with content:encoded CDATA (holding a script) beside the description.",
     extra_absent=["track()"])

# Bad feeds
hp = html("首页", ["欢迎访问我们的网站"], meta='<meta charset="utf-8">').encode("utf-8")
add(id="bad-feed-html-page", kind="feed", file=write("f90_html_as_feed.html", hp),
    headers={"Content-Type": "text/html; charset=utf-8"}, url="https://www.example.com.cn/rss",
    expect="refused", text_contains=[], text_absent=[], items=[],
    note="The feed address answers with an ordinary HTML home page (starts with <!DOCTYPE html>). No feed: refuse with a clear message, no items.")

jf = json.dumps({"version": "https://jsonfeed.org/version/1.1", "title": "博客",
                 "items": [{"id": "1", "title": "第一篇", "url": "https://www.example.com.cn/1"}]},
                ensure_ascii=False).encode("utf-8")
add(id="bad-feed-json", kind="feed", file=write("f91_json_feed.json", jf),
    headers={"Content-Type": "application/feed+json"}, url="https://www.example.com.cn/feed.json",
    expect="refused", text_contains=[], text_absent=[], items=[],
    note="A JSON Feed document where RSS or Atom was expected. Not XML: refuse with a message.")

add(id="bad-feed-png", kind="feed", file=write("f92_png_as_feed.xml", PNG),
    headers={"Content-Type": "application/rss+xml"}, url="https://www.example.com.cn/rss.xml",
    expect="refused", text_contains=[], text_absent=[], items=[],
    note="A PNG image served as application/rss+xml. Refuse with a message.")

add(id="bad-feed-empty-body", kind="feed", file=write("f93_empty.xml", b""),
    headers={"Content-Type": "application/rss+xml"}, url="https://www.example.com.cn/rss.xml",
    expect="refused", text_contains=[], text_absent=[], items=[],
    note="200 response with an empty body at the feed address. Refuse with a message.")

its = [mk("新闻一", B + "h/1.html", "正文一。"), mk("新闻二", B + "h/2.html", "正文二。"), mk("新闻三", B + "h/3.html", "正文三。")]
full = rss(its).encode("utf-8")
cutpos = full.index("新闻三".encode("utf-8")) + 4
add(id="bad-feed-truncated", kind="feed", file=write("f94_truncated.xml", full[:cutpos]),
    headers={"Content-Type": "application/rss+xml; charset=utf-8"}, url="https://www.example.com.cn/rss.xml",
    expect="refused", text_contains=[], text_absent=[], items=[],
    note="RSS cut off inside the third item's title (even inside a UTF-8 character); the document never closes. "
         "Refused as a whole with a message rather than stored as an incomplete list.")

rss091 = ('<?xml version="1.0" encoding="ISO-8859-1"?>\n'
          '<!DOCTYPE rss PUBLIC "-//Netscape Communications//DTD RSS 0.91//EN" '
          '"http://my.netscape.com/publish/formats/rss-0.91.dtd">\n'
          '<rss version="0.91"><channel><title>Old news</title><link>http://www.example.org/</link>'
          '<description>d</description><language>en</language>'
          '<item><title>Hello</title><link>http://www.example.org/1</link></item></channel></rss>\n').encode("latin-1")
add(id="bad-feed-rss091-doctype", kind="feed", file=write("f95_rss091_doctype.xml", rss091),
    headers={"Content-Type": "text/xml"}, url="http://www.example.org/rss.xml",
    expect="refused", text_contains=[], text_absent=[], items=[],
    note="Old RSS 0.91 feed carrying the Netscape DOCTYPE. Documents with a document type declaration are refused "
         "with the stated message (no DTD processing).")

xhtml = ('<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml"><head><title>首页</title></head>'
         '<body><p>没有订阅源</p></body></html>\n').encode("utf-8")
add(id="bad-feed-wellformed-xhtml", kind="feed", file=write("f96_xhtml.xml", xhtml),
    headers={"Content-Type": "application/xhtml+xml"}, url="https://www.example.com.cn/feed",
    expect="refused", text_contains=[], text_absent=[], items=[],
    note="Well-formed XHTML (no DOCTYPE) at a feed address: XML, but not RSS or Atom. Refused with the not-a-feed message.")

# ---------------------------------------------------------------------------
# Tables
# ---------------------------------------------------------------------------

QH = ["问题", "产品线", "题型", "适用型号"]
CH = ["产品线", "归属", "品牌", "产品型号", "别名"]


def csv_text(rows, delim=",", eol="\r\n", quote_all=False):
    out = []
    for r in rows:
        cells = []
        for c in r:
            need = quote_all or any(x in c for x in (delim, '"', "\n", "\r"))
            cells.append('"' + c.replace('"', '""') + '"' if need else c)
        out.append(delim.join(cells))
    return eol.join(out) + eol


def table(id, kind, fname, data, rows, note, name, expect="stored", contains=None, absent=()):
    ab = [FFFD] + list(absent) if expect == "stored" else list(absent)
    add(id=id, kind=kind, file=write(fname, data), name=name, expect=expect,
        text_contains=contains if contains is not None else ([c for c in rows[1] if c][:3] if expect == "stored" else []),
        text_absent=ab, rows=rows if expect == "stored" else [], note=note)


# t01 Excel Windows CSV UTF-8 (BOM), CRLF, quoted commas/quotes
rows = [QH + ["问题来源", "问题是否点名", "同义题组"],
        ["扫地机器人哪个牌子好，适合养宠物的家庭？", "扫地机器人", "开放选型题", "", "真实搜索", "否", "扫地机推荐"],
        ["石头G20和科沃斯X2哪个更好？", "扫地机器人", "对比题", "G20|X2", "人工编写", "是", ""],
        ['"大吸力"的扫地机真的有用吗', "扫地机器人", "", "", "", "", ""]]
table("tbl-questions-excel-win-csv-utf8-bom", "csv", "t01_questions_utf8bom.csv",
      b"\xef\xbb\xbf" + csv_text(rows).encode("utf-8"), rows,
      "Question list import (question-text column 问题, optional columns 问题来源/问题是否点名/同义题组). "
      "Saved by Excel on Windows as 'CSV UTF-8': BOM, CR LF, cells with commas and quotes quoted.",
      "问题清单.csv", absent=["\ufeff", "ï»¿", '""'])

# t02 Excel Windows CSV GBK
rows = [QH,
        ["空调一晚上耗电多少度", "空调", "开放选型题", ""],
        ["格力和美的空调哪个更省电", "空调", "对比题", "云佳|酷省电"],
        ["1.5匹空调适合多大房间", "空调", "", ""]]
table("tbl-questions-excel-win-csv-gbk", "csv", "t02_questions_gbk.csv", csv_text(rows).encode("gbk"), rows,
      "Question list import (问题, 产品线, 题型, 适用型号). Saved by Excel on Chinese Windows as plain 'CSV (逗号分隔)': "
      "GBK, no BOM, CR LF.", "问题导入.csv",
      absent=absent_for(["空调一晚上耗电多少度"], "gbk", ("utf-8", "latin-1")))

# t03 catalogue GBK with GBK-only characters and alias separators
rows = [CH,
        ["洗衣机", "我方", "小天鹅", "", "LittleSwan|小天鹅洗衣机"],
        ["洗衣机", "我方", "小天鹅", "TG100V88", "水魔方、本色"],
        ["洗衣机", "竞品", "海尔", "EG100MATE", "精华洗，MATE"],
        ["净水器", "竞品", "沁园", "", "喆园|堃泉"]]
table("tbl-catalog-excel-win-csv-gbk-gbk-only-chars", "csv", "t03_catalog_gbk.csv", csv_text(rows).encode("gbk"), rows,
      "Brands/models catalogue import (产品线, 归属, 品牌, 产品型号, 别名). Excel 'CSV (逗号分隔)' in GBK; aliases use | 、 ， "
      "and include GBK-only characters (喆 堃).", "产品目录.csv", contains=["小天鹅", "水魔方、本色", "喆园|堃泉"])

# t04 multi-line cells
rows = [QH,
        ["请推荐一款适合小户型的洗碗机\n要求：嵌入式、8套以上", "洗碗机", "开放选型题", ""],
        ["洗碗机能洗锅吗？\n\n（用户原话）", "洗碗机", "", "V8,V10"],
        ["说明：\"节能\"指一级能效, 不含烘干", "洗碗机", "开放选型题", ""]]
table("tbl-questions-excel-csv-line-breaks-in-cells", "csv", "t04_questions_multiline.csv",
      b"\xef\xbb\xbf" + csv_text(rows).encode("utf-8"), rows,
      "Question list import. Excel CSV UTF-8 where question cells hold Alt+Enter line breaks (LF inside quotes, CR LF "
      "between records), commas and doubled quotes; 'V8,V10' is one cell.", "问题-多行.csv",
      contains=["请推荐一款适合小户型的洗碗机\n要求：嵌入式、8套以上", "说明：\"节能\"指一级能效, 不含烘干"])

# t05 Mac Numbers UTF-8 no BOM LF
rows = [CH,
        ["耳机", "我方", "漫步者", "", "EDIFIER"],
        ["耳机", "竞品", "索尼", "WH-1000XM5", "XM5、大法"],
        ["耳机", "竞品", "Apple", "AirPods Pro 2", "AirPods Pro 第二代|APP2"]]
table("tbl-catalog-mac-numbers-csv-utf8-lf", "csv", "t05_catalog_numbers.csv", csv_text(rows, eol="\n").encode("utf-8"), rows,
      "Brands/models catalogue import. Exported by Numbers on a Mac: UTF-8 without BOM, LF line ends.",
      "catalog.csv", contains=["漫步者", "AirPods Pro 第二代|APP2"])

# t06 Mac Excel CSV UTF-8 with BOM
rows = [QH,
        ["MacBook Air 和 ThinkPad X1 哪个适合程序员", "笔记本电脑", "对比题", "MacBook Air M3|X1 Carbon"],
        ["学生党预算五千买什么笔记本", "笔记本电脑", "", ""]]
table("tbl-questions-mac-excel-csv-utf8-bom", "csv", "t06_questions_macexcel.csv",
      b"\xef\xbb\xbf" + csv_text(rows).encode("utf-8"), rows,
      "Question list import saved by Excel for Mac as 'CSV UTF-8' (BOM).", "问题（Mac）.csv", absent=["\ufeff"])

# t07 classic Mac CSV, CR only
rows = [["Product line", "Assignment", "Brand", "Product models", "Aliases"],
        ["Headphones", "\u6211\u65b9", "Acme", "", "ACME|Acme Audio"],
        ["Headphones", "\u6211\u65b9", "Acme", "A100", "A-100"]]
table("tbl-catalog-csv-cr-only-line-ends", "csv", "t07_catalog_cr.csv", csv_text(rows, eol="\r").encode("utf-8"), rows,
      "Brands/models catalogue import with the English header names. Line ends are a bare CR (classic Mac style "
      "as older Mac spreadsheet programs write); the user sees three rows.", "catalog_mac.csv",
      contains=["Acme Audio", "A-100"])

# t08 Excel 'Unicode Text' UTF-16LE, tab-separated
rows = [QH,
        ["电动牙刷真的比手动牙刷好吗", "电动牙刷", "开放选型题", ""],
        ["飞利浦, 欧乐B哪个好", "电动牙刷", "对比题", "HX6730|iO9"],
        ["带\"压力感应\"的牙刷推荐", "电动牙刷", "", ""]]
table("tbl-questions-excel-unicode-text-utf16-tab", "csv", "t08_questions_unicode.txt",
      csv_text(rows, delim="\t").encode("utf-16"), rows,
      "Question list import saved by Excel as 'Unicode 文本 (*.txt)': UTF-16 little-endian with BOM, tab-separated, "
      "CR LF; a comma inside a cell is plain text. The user sees exactly these four rows in Excel.", "问题.txt",
      absent=["\x00", "\ufeff"])

# t09 TSV UTF-8
rows = [QH,
        ["冰箱多大容量合适，三口之家", "冰箱", "开放选型题", ""],
        ["十字对开门冰箱推荐", "冰箱", "", "BCD-500,BCD-508"]]
table("tbl-questions-tsv-utf8-commas-in-cells", "csv", "t09_questions.tsv", csv_text(rows, delim="\t", eol="\n").encode("utf-8"), rows,
      "Question list import pasted from a web spreadsheet into a .tsv file: UTF-8, tab-separated, commas kept inside cells.",
      "questions.tsv")

# t10 Google Sheets English headers
rows = [["Question", "Product line", "Question type", "Applicable models", "Question source", "Named in question"],
        ["Best robot vacuum for pet hair 2024", "Robot vacuum", "", "", "真实搜索", "否"],
        ["Roborock S8 vs Dreame L20, which is quieter?", "Robot vacuum", "", "S8|L20", "人工编写", "是"]]
table("tbl-questions-google-sheets-english-headers", "csv", "t10_questions_gsheets.csv",
      csv_text(rows).encode("utf-8"), rows,
      "Question list import downloaded from Google Sheets (UTF-8, no BOM, CR LF) using the English header names "
      "Question / Product line / Question type / Applicable models / Question source / Named in question.",
      "Questions - Sheet1.csv", contains=["Best robot vacuum for pet hair 2024", "Roborock S8 vs Dreame L20, which is quieter?"])

# t11 trailing empty rows
rows = [CH, ["电视", "我方", "海信", "", "Hisense"], ["电视", "竞品", "TCL", "Q10K", ""]]
data = csv_text(rows).encode("gbk") + b",,,,\r\n,,,,\r\n\r\n" + ",\u3000,,,\r\n".encode("gbk")
table("tbl-catalog-excel-csv-trailing-empty-rows", "csv", "t11_catalog_trailing.csv", data, rows,
      "Brands/models catalogue import (GBK, Excel). Excel wrote extra lines of bare commas for formatted but empty rows, "
      "a blank line and a line holding only an ideographic space; only the three real rows remain.", "品牌.csv",
      contains=["海信", "Q10K"])

# t12 Japanese Excel Shift_JIS
rows = [["Product line", "Assignment", "Brand", "Product models", "Aliases"],
        ["炊飯器", "我方", "象印", "NW-JY10", "極め炊き|ゾウジルシ"],
        ["炊飯器", "我方", "タイガー", "JPL-G100", "土鍋ご泡火炊き、虎印"]]
table("tbl-catalog-jp-excel-csv-shift-jis", "csv", "t12_catalog_sjis.csv", csv_text(rows).encode("cp932"), rows,
      "Brands/models catalogue import with English headers, saved by Excel on Japanese Windows as plain CSV (Shift_JIS / "
      "code page 932). The user sees Japanese names in Excel; nothing may be silently turned into other characters.",
      "catalog_jp.csv", contains=["象印", "タイガー", "土鍋ご泡火炊き、虎印"],
      absent=absent_for(["象印", "タイガー"], "cp932", ("gb18030", "utf-8")))

# t13 Korean Excel cp949 with UHC syllables
rows = [["Product line", "Assignment", "Brand", "Product models", "Aliases"],
        ["라면", "我方", "똠양꿍라면", "", "똠얌|뷁라면"],
        ["라면", "我方", "쌰쌰식품", "햏볶음면", "햏면"]]
table("tbl-catalog-kr-excel-csv-cp949", "csv", "t13_catalog_cp949.csv", csv_text(rows).encode("cp949"), rows,
      "Brands/models catalogue import with English headers, saved by Excel on Korean Windows as plain CSV (code page 949), "
      "with syllables outside KS X 1001 (똠 뷁 쌰 햏).", "catalog_kr.csv", contains=["똠양꿍라면", "햏볶음면"],
      absent=absent_for(["똠양꿍라면"], "cp949", ("gb18030", "utf-8")))

# t14 Taiwan Excel Big5
rows = [["Product line", "Assignment", "Brand", "Product models", "Aliases"],
        ["筆記型電腦", "我方", "華碩", "ZenBook 14", "ASUS|華碩電腦"],
        ["筆記型電腦", "我方", "宏碁", "Swift Go", "Acer、宏碁電腦"]]
table("tbl-catalog-tw-excel-csv-big5", "csv", "t14_catalog_big5.csv", csv_text(rows).encode("cp950"), rows,
      "Brands/models catalogue import with English headers, saved by Excel on Traditional Chinese Windows as plain CSV (Big5).",
      "catalog_tw.csv", contains=["華碩", "宏碁電腦"], absent=absent_for(["筆記型電腦"], "cp950", ("gb18030", "utf-8")))

# t15 WPS UTF-8 no BOM, spaces around headers and cells
rows = [["\u3000问题\u3000", " 产品线", "题型 ", "适用型号"],
        ["  油烟机吸力多大才够用 ", "油烟机", "开放选型题", ""],
        ["侧吸和顶吸油烟机哪个好", "油烟机 ", "", ""]]
table("tbl-questions-wps-csv-utf8-spaces", "csv", "t15_questions_wps.csv", csv_text(rows).encode("utf-8"), rows,
      "Question list import saved by WPS 表格 as CSV (UTF-8, no BOM, CR LF). Header cells carry ideographic and ordinary "
      "spaces around the names; cells keep their spaces as the user typed them.", "WPS问题表.csv",
      contains=["油烟机吸力多大才够用", "侧吸和顶吸油烟机哪个好"])

# t16 GB18030 four-byte
rows = [QH, ["“䶮”字怎么读，取名用合适吗", "取名服务", "开放选型题", ""], ["𠮷野家和食其家哪个好吃", "快餐", "", ""]]
table("tbl-questions-csv-gb18030-four-byte", "csv", "t16_questions_gb18030.csv", csv_text(rows).encode("gb18030"), rows,
      "Question list import saved as GB18030 CSV (WPS 'GB18030' option) with four-byte characters (𠮷).",
      "问题GB18030.csv", contains=["𠮷野家和食其家哪个好吃", "“䶮”字怎么读，取名用合适吗"])

# bad tables
add(id="bad-table-png-named-csv", kind="csv", file=write("t90_png.csv", PNG), name="问题.csv", expect="refused",
    text_contains=[], text_absent=[], rows=[],
    note="Question list import: a PNG screenshot of the spreadsheet renamed to .csv. Refuse with a message.")
add(id="bad-table-nul-filled-csv", kind="csv", file=write("t91_nul.csv", b"\x00" * 4096), name="问题.csv",
    expect="refused", text_contains=[], text_absent=[], rows=[],
    note="Question list import: a file of 4096 NUL bytes (sync tool left an empty placeholder). Refuse with a message.")
ole = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\x00" * 16 + b"\x3e\x00\x03\x00\xfe\xff\x09\x00" + b"\x00" * 4000
add(id="bad-table-xls-renamed-xlsx", kind="xlsx", file=write("t92_ole2.xlsx", ole), name="产品目录.xlsx",
    expect="refused", text_contains=[], text_absent=[], rows=[],
    note="Brands/models catalogue import: an old binary .xls (or a password-encrypted workbook, both OLE2 compound "
         "files) renamed to .xlsx. Refuse with the cannot-read-first-worksheet message.")
rows_csv = [CH, ["电视", "我方", "海信", "", ""]]
add(id="bad-table-csv-named-xlsx", kind="xlsx", file=write("t93_csv.xlsx", csv_text(rows_csv).encode("utf-8")),
    name="产品目录.xlsx", expect="refused", text_contains=[], text_absent=[], rows=[],
    note="Brands/models catalogue import: CSV text saved under a .xlsx name. Refused (no fallback to text).")

# ---------------------------------------------------------------------------
# XLSX
# ---------------------------------------------------------------------------
NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
NS_PR = "http://schemas.openxmlformats.org/package/2006/relationships"
RT = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'


def col(n):
    s = ""
    while n:
        n, r = divmod(n - 1, 26)
        s = chr(65 + r) + s
    return s


def t_el(text):
    sp = ' xml:space="preserve"' if (text != text.strip() or "\n" in text) else ""
    return "<t%s>%s</t>" % (sp, xesc(text))


def excel_escape(text):
    return text.replace("\r", "_x000D_")


STYLES = (DECL + '<styleSheet xmlns="%s"><fonts count="1"><font><sz val="11"/><name val="等线"/></font></fonts>'
          '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>'
          '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
          '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
          '<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
          '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" applyAlignment="1"><alignment wrapText="1"/></xf>'
          '<xf numFmtId="49" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
          '<cellStyles count="1"><cellStyle name="常规" xfId="0" builtinId="0"/></cellStyles></styleSheet>' % NS_MAIN)


def build_xlsx(cells, app="Microsoft Excel", shared=True, sheet_name="Sheet1", extra_sheets=(), trailing_rows="",
               prefix=None, abs_target=False, no_r_rows=(), rid="rId1"):
    """cells: list of rows; each cell None or dict(kind=..., ...). Returns (bytes, shown rows)."""
    sst, sst_index = [], {}
    shown = []
    rows_xml = []
    p = (prefix + ":") if prefix else ""
    for ri, row in enumerate(cells, start=1):
        cx = []
        vis = []
        for ci, c in enumerate(row, start=1):
            if c is None:
                vis.append("")
                continue
            ref = "" if ri in no_r_rows else ' r="%s%d"' % (col(ci), ri)
            k = c["kind"]
            if k == "s":
                si = c.get("si") or t_el(excel_escape(c["text"]))
                key = si
                if key not in sst_index:
                    sst_index[key] = len(sst)
                    sst.append(si)
                cx.append('<%sc%s t="s"%s><%sv>%d</%sv></%sc>' % (p, ref, c.get("style", ""), p, sst_index[key], p, p))
            elif k == "inline":
                cx.append('<%sc%s t="inlineStr"><%sis>%s</%sis></%sc>' % (p, ref, p, c.get("is") or t_el(c["text"]), p, p))
            elif k == "n":
                cx.append('<%sc%s><%sv>%s</%sv></%sc>' % (p, ref, p, c["v"], p, p))
            elif k == "b":
                cx.append('<%sc%s t="b"><%sv>%s</%sv></%sc>' % (p, ref, p, c["v"], p, p))
            elif k == "str":
                f = ("<%sf>%s</%sf>" % (p, xesc(c["f"]), p)) if c.get("f") else ""
                cx.append('<%sc%s t="str">%s<%sv>%s</%sv></%sc>' % (p, ref, f, p, xesc(c["v"]), p, p))
            elif k == "styled_empty":
                cx.append('<%sc%s s="1"/>' % (p, ref))
            vis.append(c.get("show", c.get("text", c.get("v", ""))) if k != "styled_empty" else "")
        while vis and vis[-1] == "":
            vis.pop()
        if vis:
            shown.append(vis)
        rows_xml.append('<%srow r="%d" spans="1:%d">%s</%srow>' % (p, ri, max(len(row), 1), "".join(cx), p))
    xmlns = ('xmlns:%s="%s"' % (prefix, NS_MAIN)) if prefix else ('xmlns="%s"' % NS_MAIN)
    sheet = (DECL + '<%sworksheet %s xmlns:r="%s" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" '
             'xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac" mc:Ignorable="x14ac">'
             '<%sdimension ref="A1:%s%d"/><%ssheetViews><%ssheetView tabSelected="1" workbookViewId="0"/></%ssheetViews>'
             '<%ssheetFormatPr defaultRowHeight="14.25" x14ac:dyDescent="0.2"/><%ssheetData>%s%s</%ssheetData>'
             '<%spageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></%sworksheet>'
             % (p, xmlns, NS_R, p, col(max(len(r) for r in cells)), len(cells), p, p, p, p, p, "".join(rows_xml),
                trailing_rows, p, p, p))
    sheets = [(sheet_name, rid, "worksheets/sheet1.xml")] + list(extra_sheets)
    wb = (DECL + '<%sworkbook %s xmlns:r="%s"><%sfileVersion appName="xl" lastEdited="7" lowestEdited="7" rupBuild="27328"/>'
          '<%sworkbookPr defaultThemeVersion="166925"/><%sbookViews><%sworkbookView xWindow="0" yWindow="0" windowWidth="28800" '
          'windowHeight="12300"/></%sbookViews><%ssheets>%s</%ssheets><%scalcPr calcId="191029"/></%sworkbook>'
          % (p, xmlns, NS_R, p, p, p, p, p, p,
             "".join('<%ssheet name="%s" sheetId="%d" r:id="%s"/>' % (p, n, i + 1, r) for i, (n, r, _) in enumerate(sheets)),
             p, p, p))
    rels = ['<Relationship Id="%s" Type="%sworksheet" Target="%s"/>'
            % (r, RT, ("/xl/" + t) if abs_target else t) for (_, r, t) in sheets]
    rels.append('<Relationship Id="rIdS" Type="%sstyles" Target="%s"/>' % (RT, "/xl/styles.xml" if abs_target else "styles.xml"))
    if shared and sst:
        rels.append('<Relationship Id="rIdSS" Type="%ssharedStrings" Target="%s"/>'
                    % (RT, "/xl/sharedStrings.xml" if abs_target else "sharedStrings.xml"))
    wbrels = DECL + '<Relationships xmlns="%s">%s</Relationships>' % (NS_PR, "".join(rels))
    ct = (DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
          '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
          '<Default Extension="xml" ContentType="application/xml"/>'
          '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
          + "".join('<Override PartName="/xl/%s" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>' % t
                    for (_, _, t) in sheets)
          + '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
          + ('<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>' if shared and sst else "")
          + '<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>'
          '</Types>')
    rootrels = (DECL + '<Relationships xmlns="%s"><Relationship Id="rId1" Type="%sofficeDocument" Target="xl/workbook.xml"/>'
                '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" '
                'Target="docProps/app.xml"/></Relationships>' % (NS_PR, RT))
    appxml = (DECL + '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">'
              '<Application>%s</Application></Properties>' % app)
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", ct)
        z.writestr("_rels/.rels", rootrels)
        z.writestr("docProps/app.xml", appxml)
        z.writestr("xl/workbook.xml", wb)
        z.writestr("xl/_rels/workbook.xml.rels", wbrels)
        z.writestr("xl/styles.xml", STYLES)
        z.writestr("xl/worksheets/sheet1.xml", sheet)
        for (_, _, t) in extra_sheets:
            z.writestr("xl/" + t, DECL + '<worksheet xmlns="%s"><sheetData/></worksheet>' % NS_MAIN)
        if shared and sst:
            z.writestr("xl/sharedStrings.xml", DECL + '<sst xmlns="%s" count="%d" uniqueCount="%d">%s</sst>'
                       % (NS_MAIN, len(sst) + 3, len(sst), "".join("<si>%s</si>" % s for s in sst)))
    return buf.getvalue(), shown


def S(text, **kw):
    d = {"kind": "s", "text": text}
    d.update(kw)
    return d


def xlsx_case(id, fname, cells, note, name, contains, absent=(), **kw):
    data, shown = build_xlsx(cells, **kw)
    add(id=id, kind="xlsx", file=write(fname, data), name=name, expect="stored",
        text_contains=contains, text_absent=[FFFD] + list(absent), rows=shown, note=note)


# x01 standard Excel shared strings, question list
xlsx_case("xlsx-questions-excel-shared-strings", "x01_questions_excel.xlsx",
          [[S(h) for h in QH + ["问题来源", "同义题组"]],
           [S("母婴店推荐哪个牌子的奶粉"), S("婴幼儿奶粉"), S("开放选型题"), None, S("真实搜索"), S("奶粉推荐")],
           [S("飞鹤和君乐宝奶粉哪个好"), S("婴幼儿奶粉"), S("对比题"), S("星飞帆|乐铂"), S("人工编写"), None],
           [S("奶粉冲泡水温多少度合适"), S("婴幼儿奶粉"), None, None, S("真实搜索"), S("奶粉推荐")]],
          "Question list import (问题 … 适用型号 plus 问题来源, 同义题组), written by Excel on Windows: shared-string table "
          "(repeated texts share one entry), a styles member, r references on every cell, empty cells left out.",
          "问题清单.xlsx", ["母婴店推荐哪个牌子的奶粉", "星飞帆|乐铂"])

# x02 _x000D_ escapes
xlsx_case("xlsx-questions-excel-x000D-line-breaks", "x02_questions_x000d.xlsx",
          [[S(h) for h in QH],
           [S("请推荐适合老人的手机\r\n要求：字大、声音大", show="请推荐适合老人的手机\n要求：字大、声音大", style=' s="1"'),
            S("手机"), S("开放选型题"), None],
           [S("老人机和智能机哪个好？\r\n（来自客服记录）", show="老人机和智能机哪个好？\n（来自客服记录）", style=' s="1"'),
            S("手机"), None, None]],
          "Question list import. The question texts were pasted into Excel from a web form with Windows line breaks; "
          "Excel stores each CR as _x000D_ before the LF in the shared-string table. The user sees a plain line break.",
          "客服问题.xlsx", ["请推荐适合老人的手机\n要求：字大、声音大"], absent=["_x000D_", "\r"])

# x03 rich text runs
rich1 = ('<r><rPr><b/><sz val="11"/><color rgb="FFFF0000"/><rFont val="等线"/><family val="3"/><charset val="134"/></rPr>'
         '<t>戴森</t></r><r><rPr><sz val="11"/><rFont val="等线"/></rPr><t xml:space="preserve"> Dyson</t></r>')
rich2 = ('<r><t>V12</t></r><r><rPr><i/><sz val="11"/><rFont val="等线"/></rPr><t xml:space="preserve"> Detect </t></r>'
         '<r><rPr><sz val="11"/><rFont val="等线"/></rPr><t>Slim</t></r>')
xlsx_case("xlsx-catalog-excel-rich-text-runs", "x03_catalog_rich.xlsx",
          [[S(h) for h in CH],
           [S("吸尘器"), S("竞品"), S("戴森 Dyson", si=rich1), None, S("Dyson|戴森吸尘器")],
           [S("吸尘器"), S("竞品"), S("戴森 Dyson", si=rich1), S("V12 Detect Slim", si=rich2), S("V12、轻量款")]],
          "Brands/models catalogue import. Brand and model cells have some characters formatted bold/red/italic in Excel, so the "
          "shared strings are rich-text runs; the user sees the plain joined text.", "竞品目录.xlsx",
          ["戴森 Dyson", "V12 Detect Slim"], absent=["FFFF0000"])

# x04 Japanese phonetic runs
ph1 = '<t>東芝</t><rPh sb="0" eb="2"><t>トウシバ</t></rPh><phoneticPr fontId="1"/>'
ph2 = '<t>日立</t><rPh sb="0" eb="2"><t>ヒタチ</t></rPh><phoneticPr fontId="1"/>'
xlsx_case("xlsx-catalog-jp-excel-phonetic-guides", "x04_catalog_phonetic.xlsx",
          [[S(h) for h in ["Product line", "Assignment", "Brand", "Product models", "Aliases"]],
           [S("冷蔵庫"), S("竞品"), S("東芝", si=ph1), None, S("TOSHIBA")],
           [S("冷蔵庫"), S("竞品"), S("日立", si=ph2), None, S("HITACHI")]],
          "Brands/models catalogue import with English headers, typed in Japanese Excel: the IME stored reading "
          "guides (furigana, <rPh> runs) in the shared strings. Excel shows them only when phonetic display is turned "
          "on; the cell the user sees reads 東芝 / 日立.", "catalog_jp.xlsx", ["東芝", "日立"],
          absent=["トウシバ", "ヒタチ"])

# x05 inline strings, streaming writer, cells without r on some rows
xlsx_case("xlsx-questions-inline-strings-export", "x05_questions_inline.xlsx",
          [[{"kind": "inline", "text": h} for h in QH],
           [{"kind": "inline", "text": "儿童手表哪个牌子定位准"}, {"kind": "inline", "text": "儿童手表"},
            {"kind": "inline", "text": "开放选型题"}, None],
           [{"kind": "inline", "text": "小天才Z9和华为儿童手表5Pro对比"}, {"kind": "inline", "text": "儿童手表"},
            {"kind": "inline", "text": "对比题"}, {"kind": "inline", "text": "Z9|5 Pro"}]],
          "Question list import exported from a web back office by a streaming XLSX writer: inlineStr cells, no "
          "shared-string table, and the cells of rows 1 and 3 carry no r reference (consecutive from column A).",
          "export_questions.xlsx", ["儿童手表哪个牌子定位准", "Z9|5 Pro"], shared=False, app="", no_r_rows=(1, 3))

# x06 OpenXML SDK style: prefixed elements, absolute targets, t="str"
xlsx_case("xlsx-catalog-sdk-prefixed-absolute-target", "x06_catalog_sdk.xlsx",
          [[{"kind": "str", "v": h} for h in CH],
           [{"kind": "str", "v": "投影仪"}, {"kind": "str", "v": "我方"}, {"kind": "str", "v": "极米"}, None,
            {"kind": "str", "v": "XGIMI|极米科技"}],
           [{"kind": "str", "v": "投影仪"}, {"kind": "str", "v": "我方"}, {"kind": "str", "v": "极米"},
            {"kind": "str", "v": "RS 10 Ultra"}, {"kind": "str", "v": "RS10"}]],
          "Brands/models catalogue import generated by a .NET program with the Open XML SDK: every element in an "
          "x: namespace prefix, relationship targets written as absolute paths (/xl/worksheets/sheet1.xml), "
          "cell values as t=\"str\" without a shared-string table.", "目录导出.xlsx", ["极米", "RS 10 Ultra"],
          shared=False, prefix="x", abs_target=True, app="")

# x07 LibreOffice: preserved spaces, second sheet
xlsx_case("xlsx-catalog-libreoffice-preserved-spaces", "x07_catalog_lo.xlsx",
          [[S(h) for h in CH],
           [S("路由器"), S("竞品 "), S("TP-LINK"), None, S(" 普联 | TPLINK ")],
           [S("路由器"), S("我方"), S("锐捷"), S("星耀 X32 Pro"), S("X32Pro")]],
          "Brands/models catalogue import saved by LibreOffice Calc: shared strings with xml:space=\"preserve\" keep "
          "the spaces the user typed ('竞品 ' with a trailing space, ' 普联 | TPLINK '); a second empty sheet follows.",
          "catalog_lo.xlsx", ["TP-LINK", "星耀 X32 Pro"], app="LibreOffice/7.6",
          extra_sheets=[("Sheet2", "rId2", "worksheets/sheet2.xml")])

# x08 numbers, formula results, booleans
xlsx_case("xlsx-questions-numbers-formulas-booleans", "x08_questions_values.xlsx",
          [[S(h) for h in QH + ["问题是否点名"]],
           [S("2024年最值得买的手机"), S("手机"), S("开放选型题"), None, {"kind": "b", "v": "0", "show": "FALSE"}],
           [{"kind": "str", "f": "CONCATENATE(\"华为\",\"Mate 60\",\"怎么样\")", "v": "华为Mate 60怎么样"}, S("手机"),
            S("品牌专项题"), {"kind": "n", "v": "60", "show": "60"}, {"kind": "b", "v": "1", "show": "TRUE"}]],
          "Question list import typed in Excel: one question is a formula (its cached text result is what the user sees), "
          "a model column holding the number 60, and the 问题是否点名 column typed as Excel booleans that the user sees as "
          "TRUE / FALSE.", "问题-公式.xlsx", ["华为Mate 60怎么样", "2024年最值得买的手机"], absent=["CONCATENATE"])

# x09 Google Sheets English headers
xlsx_case("xlsx-questions-google-sheets-english", "x09_questions_gsheets.xlsx",
          [[S(h) for h in ["Question", "Product line", "Question type", "Applicable models", "Question family"]],
           [S("Which air fryer is easiest to clean?"), S("Air fryer"), None, None, S("air fryer cleaning")],
           [S("Is the Ninja AF101 worth it?"), S("Air fryer"), None, S("AF101"), None]],
          "Question list import downloaded from Google Sheets as .xlsx with the English header names "
          "(Question, Product line, Question type, Applicable models, Question family).",
          "Questions.xlsx", ["Which air fryer is easiest to clean?", "Is the Ninja AF101 worth it?"], app="")

# x10 trailing formatted empty rows
trail = "".join('<row r="%d" spans="1:5" s="1" customFormat="1"><c r="A%d" s="1"/><c r="B%d" s="1"/></row>' % (i, i, i)
                for i in range(4, 40))
xlsx_case("xlsx-catalog-excel-formatted-empty-rows", "x10_catalog_trailing.xlsx",
          [[S(h) for h in CH],
           [S("电动车"), S("我方"), S("雅迪"), None, S("Yadea")],
           [{"kind": "styled_empty"}] * 5,
           [S("电动车"), S("竞品"), S("爱玛"), S("Q500"), None]],
          "Brands/models catalogue import from Excel where the user formatted whole columns: an empty formatted row "
          "between data rows and 36 formatted empty rows at the end; the user sees three rows with content.",
          "电动车目录.xlsx", ["雅迪", "Q500"], trailing_rows=trail)

# x11 WPS: Korean, Japanese and emoji shared strings
xlsx_case("xlsx-catalog-wps-multilingual-emoji", "x11_catalog_wps.xlsx",
          [[S(h) for h in CH],
           [S("化妆品"), S("竞品"), S("雪花秀"), None, S("설화수|Sulwhasoo")],
           [S("化妆品"), S("竞品"), S("资生堂"), S("红腰子精华"), S("資生堂|SHISEIDO|红腰子🔥")],
           [S("化妆品"), S("我方"), S("珀莱雅"), S("双抗精华 2.0"), S("PROYA")]],
          "Brands/models catalogue import saved by WPS 表格 as .xlsx; aliases hold Korean (설화수), Japanese "
          "kanji (資生堂) and an emoji (🔥, four-byte UTF-8).", "美妆竞品.xlsx", ["설화수|Sulwhasoo", "資生堂|SHISEIDO|红腰子🔥"],
          app="WPS 表格")

# x12 truncated xlsx
good, _ = build_xlsx([[S(h) for h in CH], [S("电视"), S("我方"), S("海信"), None, None]])
add(id="bad-xlsx-truncated-download", kind="xlsx", file=write("x90_truncated.xlsx", good[: len(good) * 2 // 3]),
    name="产品目录.xlsx", expect="refused", text_contains=[], text_absent=[], rows=[],
    note="Brands/models catalogue import: a workbook whose download stopped after two thirds (ZIP central directory "
         "missing). Refuse with the cannot-read-first-worksheet message.")

add(id="bad-xlsx-empty-file", kind="xlsx", file=write("x91_empty.xlsx", b""), name="问题.xlsx", expect="refused",
    text_contains=[], text_absent=[], rows=[],
    note="Question list import: a zero-byte file named .xlsx (created by a right-click 'new file' and never filled). Refuse with a message.")

# ---------------------------------------------------------------------------
with open(os.path.join(HERE, "manifest.json"), "w", encoding="utf-8") as f:
    json.dump(MANIFEST, f, ensure_ascii=False, indent=1)

ids = [m["id"] for m in MANIFEST]
assert len(ids) == len(set(ids)), "duplicate ids"
print(len(MANIFEST), "cases")
