#!/usr/bin/env python3
"""Writes a ring of web-reading test cases (pages, feeds, refusals) into cases/
and a manifest.json next to this file.  Standard library only; deterministic.

Each case records the exact bytes a server would send, the Content-Type header it
would send with them, and what a careful human reader of that language would see.
"""
import gzip
import html
import json
import os
import re
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CASES_DIR = os.path.join(HERE, "cases")

MANIFEST = []
CHECKS = []   # (case id, raw bytes, how to decode, source text, wanted strings)


# ---------------------------------------------------------------- helpers

def gbk_euro(text):
    """GBK as Windows code page 936 writes it: the euro sign is the single byte 0x80."""
    return b"\x80".join(part.encode("gbk") for part in text.split("\u20ac"))


def gbk_euro_decode(data):
    out = []
    i = 0
    while i < len(data):
        b = data[i]
        if b < 0x80:
            out.append(chr(b))
            i += 1
        elif b == 0x80:
            out.append("\u20ac")
            i += 1
        else:
            out.append(data[i:i + 2].decode("gbk"))
            i += 2
    return "".join(out)


def enc(text, codec):
    if codec == "gbk-euro":
        return gbk_euro(text)
    return text.encode(codec)


def dec(data, codec):
    if codec == "gbk-euro":
        return gbk_euro_decode(data)
    return data.decode(codec)


def visible(text):
    """Very rough view of what a reader sees: tags removed, references decoded,
    white space collapsed.  Only used to check this generator's own claims."""
    t = re.sub(r"(?is)<(script|style)\b.*?</\1>", " ", text)
    t = re.sub(r"(?s)<!--.*?-->", " ", t)
    t = re.sub(r"(?s)<!\[CDATA\[(.*?)\]\]>", r"\1", t)
    t = re.sub(r"<[^>]*>", " ", t)
    t = html.unescape(t)
    t = re.sub(r"[\s\u3000\u00a0]+", " ", t)
    return t


def page(title, blocks, head_extra="", head_first="", lang=None,
         doctype="<!DOCTYPE html>", body_before="", body_after="", nl="\n"):
    """An HTML document.  blocks: list of strings; a string starting with '<' is
    used as written, any other string becomes a paragraph."""
    parts = []
    if doctype:
        parts.append(doctype)
    parts.append("<html%s>" % (' lang="%s"' % lang if lang else ""))
    parts.append("<head>")
    if head_first:
        parts.append(head_first)
    if title is not None:
        parts.append("<title>%s</title>" % title)
    if head_extra:
        parts.append(head_extra)
    parts.append("</head>")
    parts.append("<body>")
    if body_before:
        parts.append(body_before)
    for b in blocks:
        parts.append(b if b.startswith("<") else "<p>%s</p>" % b)
    if body_after:
        parts.append(body_after)
    parts.append("</body>")
    parts.append("</html>")
    return nl.join(parts) + nl


def write(cid, ext, data):
    path = os.path.join(CASES_DIR, "%s.%s" % (cid, ext))
    with open(path, "wb") as f:
        f.write(data)
    return "cases/%s.%s" % (cid, ext)


def gz(data):
    return gzip.compress(data, compresslevel=9, mtime=0)


def add_page(cid, lang, producer, text, codec, content_type, title, contains,
             note, ext="html", guess=False, raw=None, content_encoding=None):
    """text: the document as the author wrote it; codec: how its bytes were made.
    raw: bytes to use instead of enc(text, codec) (for BOMs and the like)."""
    try:
        data = raw if raw is not None else enc(text, codec)
    except UnicodeEncodeError as e:
        raise SystemExit("%s: %s" % (cid, e))
    sent = gz(data) if content_encoding == "gzip" else data
    expect = {"outcome": "stored", "title": title, "text_contains": contains}
    if guess:
        expect["guess_ok"] = True
    MANIFEST.append({
        "id": cid, "kind": "page", "lang": lang, "producer": producer,
        "file": write(cid, ext, sent), "content_type": content_type,
        "content_encoding": content_encoding, "expect": expect, "note": note,
    })
    CHECKS.append((cid, data, codec, text, [title] + list(contains)))


def add_feed(cid, lang, producer, text, codec, content_type, items, titles,
             note, omitted=None, ext="xml", raw=None, content_encoding=None):
    try:
        data = raw if raw is not None else enc(text, codec)
    except UnicodeEncodeError as e:
        raise SystemExit("%s: %s" % (cid, e))
    sent = gz(data) if content_encoding == "gzip" else data
    expect = {"outcome": "stored", "items": items, "titles": titles}
    if omitted is not None:
        expect["omitted"] = omitted
    MANIFEST.append({
        "id": cid, "kind": "feed", "lang": lang, "producer": producer,
        "file": write(cid, ext, sent), "content_type": content_type,
        "content_encoding": content_encoding, "expect": expect, "note": note,
    })
    CHECKS.append((cid, data, codec, text, list(titles)))


def add_refusal(cid, kind, lang, producer, data, ext, content_type, note,
                message=None, content_encoding=None):
    expect = {"outcome": "refused"}
    if message:
        expect["message_contains"] = message
    MANIFEST.append({
        "id": cid, "kind": kind, "lang": lang, "producer": producer,
        "file": write(cid, ext, data), "content_type": content_type,
        "content_encoding": content_encoding, "expect": expect, "note": note,
    })


# ================================================================ unlabelled pages
def unlabelled_pages():
    # ---------------------------------------------------------- Chinese, GBK
    news = [
        "本报讯（记者 王晓燕）昨日上午9时，市轨道交通3号线二期工程正式开通初期运营，沿线12座车站同步启用。",
        "据市地铁集团介绍，3号线二期全长18.6公里，全部为地下线，最高运行速度每小时80公里，初期运营时间为每日6:00至23:00，高峰时段行车间隔约为4分30秒。",
        "开通首日，不少市民专程前来体验。家住城东新区的李阿姨说：“以前进城要换两趟公交车，路上将近一个半小时，现在坐地铁40分钟就到了，方便多了。”",
        "为保障开通初期运营安全，地铁集团在各车站增派了志愿者和安保人员，并在换乘站设置了临时引导标识。乘客可使用交通卡、手机二维码及银联闪付乘车。",
        "市交通运输局相关负责人表示，下一步将结合客流情况优化公交线网，新开和调整7条接驳公交线路，进一步打通地铁站点“最后一公里”。",
        "据了解，3号线三期工程目前已完成可行性研究报告编制，计划于明年上半年开工建设，建成后将与城际铁路实现同站换乘。",
        "<div class=\"editor\">责任编辑：陈立新</div>",
    ]
    t = page("地铁3号线二期今日开通运营_本地新闻_城市晚报网",
             ["<div class=\"crumb\">首页 &gt; 本地新闻 &gt; 正文</div>",
              "<h1>地铁3号线二期今日开通运营</h1>",
              "<div class=\"info\">2023-12-28 08:15:32　来源：城市晚报　作者：王晓燕</div>"]
             + news +
             ["<div class=\"copy\">Copyright &copy; 2003-2023 城市晚报网 版权所有 备案号：浙ICP备05012345号</div>"],
             doctype='<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">',
             nl="\r\n")
    add_page("p01", "zh-CN", "regional newspaper portal, PHP CMS of the GBK era, CRLF line ends", t, "gbk",
             "text/html", "地铁3号线二期今日开通运营_本地新闻_城市晚报网",
             ["据市地铁集团介绍，3号线二期全长18.6公里，全部为地下线，最高运行速度每小时80公里，初期运营时间为每日6:00至23:00，高峰时段行车间隔约为4分30秒。",
              "家住城东新区的李阿姨说：“以前进城要换两趟公交车，路上将近一个半小时，现在坐地铁40分钟就到了，方便多了。”",
              "Copyright © 2003-2023 城市晚报网 版权所有 备案号：浙ICP备05012345号"],
             "News article with no charset anywhere: header is bare text/html, no meta. Curly Chinese quotes, full-width colon, &copy; as an entity. [bytes: gbk]",
             guess=True)

    t = page("停水通知", ["因管网维修，明日8:00至18:00幸福路一带临时停水，请居民提前储水。"],
             doctype="", nl="\n")
    add_page("p02", "zh-CN", "property management office notice, hand-written HTML", t, "gbk",
             None, "停水通知", ["因管网维修，明日8:00至18:00幸福路一带临时停水，请居民提前储水。"],
             "Very short page (about 40 characters of Chinese), no Content-Type header at all, no doctype. Little evidence for a guess. [bytes: gbk]",
             guess=True)

    rows = [("意大利进口橄榄油 1L", "￥89.00", "€9.90"),
            ("法国波尔多红葡萄酒 750ml", "￥268.00", "€32.50"),
            ("德国小麦啤酒 500ml×6", "￥75.00", "€8.40"),
            ("西班牙伊比利亚火腿切片 100g", "￥138.00", "€15.00"),
            ("荷兰高达奶酪 200g", "￥49.90", "€5.60")]
    tbl = ["<table border=\"1\">", "<tr><th>商品</th><th>人民币</th><th>欧元参考价</th></tr>"]
    for a, b, c in rows:
        tbl.append("<tr><td>%s</td><td>%s</td><td>%s</td></tr>" % (a, b, c))
    tbl.append("</table>")
    t = page("欧洲进口食品价目表 - 环球优选跨境商城",
             ["<h2>欧洲进口食品价目表（2024年3月）</h2>",
              "以下价格含税包邮，欧元价格仅供参考，按当日汇率1€≈7.80元折算。"]
             + tbl + ["满299元减30元，会员再享9.5折。"])
    add_page("p03", "zh-CN", "cross-border shop price list exported from a Windows desktop tool", t, "gbk-euro",
             "text/html", "欧洲进口食品价目表 - 环球优选跨境商城",
             ["以下价格含税包邮，欧元价格仅供参考，按当日汇率1€≈7.80元折算。", "€32.50", "法国波尔多红葡萄酒 750ml", "满299元减30元，会员再享9.5折。"],
             "Unlabelled GBK as Windows code page 936 writes it: the euro sign is the single byte 0x80 (browsers read it as €), not the GB 18030 pair A2E3. [bytes: gbk with 0x80 euro]",
             guess=True)

    t = page("新品发布｜智能手环Pro 🎉 限时优惠",
             ["<h1>智能手环Pro 正式发布 🎉</h1>",
              "全新一代智能手环Pro™ 搭载自研芯片，续航长达21天🔋，支持血氧、心率、睡眠全天候监测❤️。",
              "首发价仅需€49（国内售价￥399），前1000名下单送原装表带一条👍。",
              "本产品已通过Bluetooth® 5.3认证。",
              "<div class=\"legal\">© 2024 星河智能科技有限公司 保留所有权利</div>"])
    add_page("p04", "zh-CN", "brand marketing page saved by a GB 18030 aware editor", t, "gb18030",
             "text/html", "新品发布｜智能手环Pro 🎉 限时优惠",
             ["全新一代智能手环Pro™ 搭载自研芯片，续航长达21天🔋，支持血氧、心率、睡眠全天候监测❤️。",
              "首发价仅需€49（国内售价￥399），前1000名下单送原装表带一条👍。",
              "本产品已通过Bluetooth® 5.3认证。",
              "© 2024 星河智能科技有限公司 保留所有权利"],
             "Unlabelled GB 18030: emoji, ®, ™ and © are four-byte GB 18030 sequences, € is A2E3. Only GB 18030 reads all of it. [bytes: gb18030]",
             guess=True)

    t = page("Installation Guide - FastCache 2.4 Documentation",
             ["<h1>Installation Guide</h1>",
              "FastCache is a lightweight in-memory cache written in C. This guide covers building from source on Linux and macOS.",
              "<h2>Requirements</h2>",
              "<ul><li>gcc 7 or clang 6</li><li>make</li><li>libevent 2.1 or later</li></ul>",
              "<h2>Build</h2>",
              "<pre>./configure --prefix=/usr/local\nmake &amp;&amp; make install</pre>",
              "Run <code>fastcache -d -m 64</code> to start a daemon with 64 MB of memory.",
              "注意：编译前请先安装依赖库。",
              "If you have questions, please join our mailing list or the QQ group 123456789 (中文用户交流群)."])
    add_page("p05", "en", "open-source project docs translated in part by a Chinese contributor", t, "gbk",
             "text/html", "Installation Guide - FastCache 2.4 Documentation",
             ["注意：编译前请先安装依赖库。", "If you have questions, please join our mailing list or the QQ group 123456789 (中文用户交流群).",
              "FastCache is a lightweight in-memory cache written in C. This guide covers building from source on Linux and macOS."],
             "Mostly ASCII English page with only two short Chinese phrases in GBK: hardly any high bytes to guess from. [bytes: gbk]",
             guess=True)

    posts = [
        ("老张爱钓鱼", "2024-04-02 21:13", "各位钓友好！周末去了趟千岛湖，水温回升到16度左右，鲫鱼开口很好……用的是商品饵加蚯蚓，半天上了三十多条。"),
        ("江南垂钓客", "2024-04-02 21:40", "楼主厉害！请问在哪个钓点？收费吗？"),
        ("老张爱钓鱼", "2024-04-02 22:05", "回复 江南垂钓客：在姜家镇附近的野钓点，不收费，但是路不太好走，建议开SUV。"),
        ("渔乐无穷", "2024-04-03 07:58", "羡慕！！我上周去只钓了几条小白条……看来还是要早起。"),
        ("版主-鱼跃龙门", "2024-04-03 09:12", "【温馨提示】野钓请注意安全，不要在禁钓区垂钓，爱护环境，垃圾带走。"),
    ]
    blocks = ["<div id=\"nav\">论坛首页 &gt; 淡水钓鱼 &gt; 查看帖子</div>",
              "<h1>【钓获分享】千岛湖春钓鲫鱼，半天三十多条！</h1>"]
    for n, (who, when, txt) in enumerate(posts, 1):
        blocks.append("<div class=\"post\"><div class=\"author\">%s</div><div class=\"time\">发表于 %s</div>"
                      "<div class=\"floor\">%d#</div><div class=\"message\">%s</div></div>" % (who, when, n, txt))
    blocks.append("<div class=\"pages\">共 5 条回复　第 1 页</div>")
    t = page("【钓获分享】千岛湖春钓鲫鱼，半天三十多条！ - 淡水钓鱼 - 江南钓鱼论坛 - Powered by BBS",
             blocks, head_extra='<link rel="stylesheet" type="text/css" href="data/cache/style_1_common.css?x9K" />',
             doctype='<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">',
             nl="\r\n")
    add_page("p06", "zh-CN", "PHP forum software, GBK edition, thread page", t, "gbk",
             "text/html", "【钓获分享】千岛湖春钓鲫鱼，半天三十多条！ - 淡水钓鱼 - 江南钓鱼论坛 - Powered by BBS",
             ["各位钓友好！周末去了趟千岛湖，水温回升到16度左右，鲫鱼开口很好……用的是商品饵加蚯蚓，半天上了三十多条。",
              "回复 江南垂钓客：在姜家镇附近的野钓点，不收费，但是路不太好走，建议开SUV。",
              "【温馨提示】野钓请注意安全，不要在禁钓区垂钓，爱护环境，垃圾带走。"],
             "Forum thread, unlabelled; full-width brackets 【】, ellipsis ……, full-width ！ and ？. [bytes: gbk]",
             guess=True)

    filler = ["<div class=\"banner\"><img src=\"/images/banner1.jpg\" alt=\"\" width=\"1200\" height=\"400\"></div>"]
    for i in range(1, 9):
        filler.append("<div class=\"product\"><a href=\"/products/%d.html\"><img src=\"/images/p%d.jpg\" alt=\"\"></a>"
                      "<span class=\"model\">Model HX-%03d</span></div>" % (i, i, 100 + i * 10))
    filler.append("<div class=\"footer\"><p>地址：广东省东莞市长安镇振安中路168号　电话：0769-85551234</p>"
                  "<p>东莞市恒鑫五金制品有限公司 版权所有</p></div>")
    t = page("Hengxin Hardware Co., Ltd. - Precision Metal Parts", filler,
             head_extra='<meta name="keywords" content="hardware, CNC, stamping, metal parts">\n'
                        '<script type="text/javascript">var _hmt = _hmt || [];</script>')
    add_page("p07", "zh-CN", "factory website built by a small local web studio", t, "gbk",
             "text/html", "Hengxin Hardware Co., Ltd. - Precision Metal Parts",
             ["地址：广东省东莞市长安镇振安中路168号", "电话：0769-85551234", "东莞市恒鑫五金制品有限公司 版权所有", "Model HX-150"],
             "Company site whose visible Chinese is only the footer (address and copyright, in a div, not a footer element); everything else is ASCII markup and model numbers. An ideographic space U+3000 separates the address from the phone number. [bytes: gbk]",
             guess=True)

    gov = [
        "各区人民政府，市政府各委、办、局：",
        "为进一步做好2024年“五一”劳动节期间安全生产工作，确保人民群众生命财产安全，现将有关事项通知如下：",
        "一、高度重视节日期间安全生产工作。各地区、各部门要严格落实安全生产责任制，主要负责同志要亲自部署、亲自检查。",
        "二、深入开展隐患排查整治。重点加强对人员密集场所、道路交通、建筑施工、危险化学品等行业领域的安全检查。",
        "三、严格落实值班值守制度。节日期间实行24小时值班和领导带班制度，值班电话：（0531）86012345。",
        "特此通知。",
        "<div style=\"text-align:right\">市安全生产委员会办公室<br>2024年4月25日</div>",
    ]
    t = page("关于做好2024年“五一”劳动节期间安全生产工作的通知", ["<h2>关于做好2024年“五一”劳动节期间安全生产工作的通知</h2>"] + gov,
             doctype='<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN">')
    add_page("p08", "zh-CN", "municipal government site, older content management system", t, "gbk",
             None, "关于做好2024年“五一”劳动节期间安全生产工作的通知",
             ["为进一步做好2024年“五一”劳动节期间安全生产工作，确保人民群众生命财产安全，现将有关事项通知如下：",
              "三、严格落实值班值守制度。节日期间实行24小时值班和领导带班制度，值班电话：（0531）86012345。",
              "市安全生产委员会办公室", "2024年4月25日"],
             "Government notice served without any Content-Type header; curly quotes in the title, full-width parentheses. [bytes: gbk]",
             guess=True)

    t = page("𠮷祥小吃店开业啦",
             ["<h1>𠮷祥小吃店开业啦</h1>",
              "本店位于老城区𨋢口巷12号，主营沙县拌面、扁肉和炖罐，欢迎新老顾客光临！",
              "开业三天全场八折，进店即送豆浆一杯。"])
    add_page("p09", "zh-CN", "small shop page typed in an input method that produces supplementary-plane characters", t, "gb18030",
             "text/html", "𠮷祥小吃店开业啦",
             ["本店位于老城区𨋢口巷12号，主营沙县拌面、扁肉和炖罐，欢迎新老顾客光临！", "开业三天全场八折，进店即送豆浆一杯。"],
             "Unlabelled GB 18030 with CJK Extension B characters (U+20BB7, U+282E2), each four bytes in GB 18030 and absent from GBK. [bytes: gb18030]",
             guess=True)

    t = page("书评：《紅樓夢》脂評本與程高本的異同",
             ["<h1>书评：《紅樓夢》脂評本與程高本的異同</h1>",
              "本文引用原书书名时保留繁体写法《紅樓夢》，正文使用简体。",
              "脂砚斋评本（简称“脂本”）与程伟元、高鹗整理的“程高本”在前八十回中亦有大量文字差异。",
              "例如第五回中，脂本作“一從二令三人木”，程高本改动颇多，历来为红学家所重视。"])
    add_page("p10", "zh-CN", "literature blog on a Chinese blog host, GBK era", t, "gbk",
             "text/html", "书评：《紅樓夢》脂評本與程高本的異同",
             ["本文引用原书书名时保留繁体写法《紅樓夢》，正文使用简体。", "例如第五回中，脂本作“一從二令三人木”，程高本改动颇多，历来为红学家所重视。"],
             "Simplified Chinese page that also holds traditional characters (紅 樓 夢 與 從), which GBK has and GB 2312 lacks. [bytes: gbk]",
             guess=True)

    t = "<html><head><title>维护中</title></head><body>系统升级维护中，请稍后访问。</body></html>"
    add_page("p11", "zh-CN", "maintenance page dropped in by a hosting panel", t, "gbk",
             "text/html", "维护中", ["系统升级维护中，请稍后访问。"],
             "Tiny one-line page, 17 Chinese characters in all, no label. [bytes: gbk]", guess=True)

    t = ("【公告】关于春节期间发货安排的说明\r\n\r\n"
         "亲爱的顾客：\r\n"
         "    春节期间（2月8日至2月17日）仓库暂停发货，期间订单将于2月18日起按付款顺序陆续发出。\r\n"
         "    如有疑问请联系在线客服，给您带来的不便敬请谅解！\r\n\r\n"
         "                                        某某旗舰店\r\n")
    add_page("p12", "zh-CN", "online store announcement kept as a plain .txt file", t, "gbk",
             "text/plain", "", ["【公告】关于春节期间发货安排的说明",
                                "春节期间（2月8日至2月17日）仓库暂停发货，期间订单将于2月18日起按付款顺序陆续发出。",
                                "如有疑问请联系在线客服，给您带来的不便敬请谅解！"],
             "Plain text (text/plain, no charset) in GBK with CRLF line ends and indentation; there is no title, so the title is empty. [bytes: gbk]",
             ext="txt", guess=True)

    # ---------------------------------------------------------- Big5
    tw = [
        "中央氣象署今（15）日表示，受鋒面及東北季風影響，明天起北部及東北部地區將有明顯降雨，氣溫也將逐漸下降。",
        "氣象署預報員指出，明天北部高溫約22至24度，週三清晨新北、基隆一帶低溫可能降至15度左右，民眾外出請注意保暖並攜帶雨具。",
        "此外，交通部公路局提醒，蘇花路廊及北宜公路等山區道路可能出現落石或坍方，用路人行經時應減速慢行。",
        "氣象署也提醒，近期日夜溫差大，年長者及心血管疾病患者應特別留意身體狀況。",
    ]
    t = page("鋒面報到 北部明起轉雨降溫 - 生活 - 台灣即時新聞網",
             ["<h1>鋒面報到 北部明起轉雨降溫</h1>", "<div class=\"date\">2023/11/15 14:32</div>"] + tw +
             ["<div class=\"tags\">相關新聞：天氣、鋒面、東北季風</div>"])
    add_page("p13", "zh-TW", "Taiwanese news site, legacy ASP.NET front end", t, "cp950",
             "text/html", "鋒面報到 北部明起轉雨降溫 - 生活 - 台灣即時新聞網", tw[:2],
             "Taiwanese weather news, traditional characters, unlabelled. [bytes: big5 (cp950)]", guess=True)

    t = page("春季特賣價目表", [
        "<table><tr><td>商品名稱</td><td>原價</td><td>特價</td></tr>"
        "<tr><td>手工鳳梨酥（12入）</td><td>NT$480</td><td>NT$399</td></tr>"
        "<tr><td>阿里山高山烏龍茶 150g</td><td>NT$650</td><td>NT$520</td></tr>"
        "<tr><td>花蓮麻糬禮盒</td><td>NT$350</td><td>NT$299</td></tr></table>",
        "滿千免運，貨到付款另加30元。"])
    add_page("p14", "zh-TW", "small Taiwanese online shop, page made in an old WYSIWYG editor", t, "cp950",
             None, "春季特賣價目表", ["手工鳳梨酥（12入）", "阿里山高山烏龍茶 150g", "滿千免運，貨到付款另加30元。"],
             "Short price list in Big5, no Content-Type header. [bytes: big5 (cp950)]", guess=True)

    hk = [
        "今日喺旺角試咗間新開嘅車仔麵，湯底幾濃，蘿蔔炆得好腍，不過豬皮就冇咩味。",
        "價錢方面，三餸一麵要$52，以旺角嚟講算係正常啦。",
        "老闆話下個禮拜會加埋咖喱魚蛋，到時再嚟試吓先。",
        "總結：值得一試，但唔使特登過嚟。",
    ]
    t = page("【食評】旺角新開車仔麵 試食報告 - 香港美食討論區", ["<h2>【食評】旺角新開車仔麵 試食報告</h2>"] + hk)
    add_page("p15", "zh-HK", "Hong Kong forum, Big5-HKSCS", t, "big5hkscs",
             "text/html", "【食評】旺角新開車仔麵 試食報告 - 香港美食討論區", hk,
             "Cantonese text with HKSCS characters (喺 咗 嘅 嚟 唔) that plain Big5 lacks; unlabelled. [bytes: big5-hkscs]",
             guess=True)

    t = page("Release Notes v3.2 - PhotoMate", [
        "<h1>PhotoMate 3.2 Release Notes</h1>",
        "<ul><li>Added RAW support for new camera models.</li><li>Fixed a crash when importing large albums.</li>"
        "<li>新增繁體中文介面（感謝社群志工翻譯）。</li></ul>",
        "Download size: 48 MB. Requires Windows 10 or later."])
    add_page("p16", "en", "desktop software vendor in Taiwan, release notes", t, "cp950",
             "text/html", "Release Notes v3.2 - PhotoMate",
             ["新增繁體中文介面（感謝社群志工翻譯）。", "Download size: 48 MB. Requires Windows 10 or later."],
             "English release notes with one traditional Chinese line in Big5; very few high bytes. [bytes: big5 (cp950)]",
             guess=True)

    # ---------------------------------------------------------- Japanese
    jp = [
        "先週末、家族で箱根へ一泊二日の温泉旅行に行ってきました。",
        "新宿からロマンスカーで約85分。車内で駅弁を食べながら、のんびり景色を楽しめるのが魅力です。",
        "宿は強羅の小さな旅館で、部屋付きの露天風呂から見える紅葉が本当にきれいでした。",
        "夕食は地元の食材を使った懐石料理。特に湯葉のお刺身と、あしたか牛のすき焼きが絶品でした。",
        "翌日は大涌谷で名物の黒たまごを食べて、芦ノ湖の遊覧船に乗ってから帰りました。また来年も行きたいと思います。",
    ]
    t = page("箱根で紅葉と温泉を楽しんできました | のんびり日記", ["<h2>箱根で紅葉と温泉を楽しんできました</h2>"] + jp +
             ["<div class=\"posted\">投稿者 はなこ | 2023年11月20日 21:05 | コメント (3)</div>"], lang="ja")
    add_page("p17", "ja", "personal blog on a Japanese blog host (Shift_JIS era)", t, "cp932",
             "text/html", "箱根で紅葉と温泉を楽しんできました | のんびり日記", [jp[1], jp[4]],
             "Japanese blog entry, no label. [bytes: shift_jis (windows-31j)]", guess=True)

    kat = [
        "<h1>ゲーミングキーボード　メカニカル　RGBバックライト</h1>",
        "フルキーロールオーバー対応、ホットスワップ可能なメカニカルスイッチを搭載したゲーミングキーボードです。",
        "カラー：ブラック／ホワイト　スイッチ：リニア（レッド）、タクタイル（ブラウン）、クリッキー（ブルー）",
        "ｾｰﾙ価格 ￥8,980（税込）　ﾎﾟｲﾝﾄ10倍",
        "※ワイヤレスレシーバーは付属しておりません。",
    ]
    t = page("ゲーミングキーボード メカニカル RGB【送料無料】 - パソコンショップ・テクノマート", kat)
    add_page("p18", "ja", "Japanese PC shop product page with half-width katakana in the sale line", t, "cp932",
             "text/html", "ゲーミングキーボード メカニカル RGB【送料無料】 - パソコンショップ・テクノマート",
             ["フルキーロールオーバー対応、ホットスワップ可能なメカニカルスイッチを搭載したゲーミングキーボードです。",
              "ｾｰﾙ価格 ￥8,980（税込）", "ﾎﾟｲﾝﾄ10倍", "※ワイヤレスレシーバーは付属しておりません。"],
             "Katakana-heavy shop page; the sale line uses half-width katakana (single bytes A1-DF in Shift_JIS). The price uses the full-width yen sign ￥ (81 8F). [bytes: shift_jis (windows-31j)]",
             guess=True)

    t = "<html><head><title>休業のお知らせ</title></head><body><p>誠に勝手ながら、8月13日から16日まで夏季休業とさせていただきます。</p></body></html>\n"
    add_page("p19", "ja", "small clinic site, hand-written HTML", t, "cp932",
             None, "休業のお知らせ", ["誠に勝手ながら、8月13日から16日まで夏季休業とさせていただきます。"],
             "Short Shift_JIS notice, no Content-Type header. [bytes: shift_jis]", guess=True)

    ej = [
        "政府は１２日の閣議で、来年度予算案の概算要求基準を了承した。",
        "各省庁が要求できる額の上限を定めるもので、社会保障費の自然増は５２００億円程度に抑える方針だ。",
        "一方、防衛費や少子化対策については別枠で扱うとしており、総額は過去最大となる見通しだ。",
        "財務省は８月末までに各省庁からの要求を締め切り、年末の予算編成に向けて査定を進める。",
    ]
    t = page("概算要求基準を閣議了承　社会保障費の伸び抑制 - 経済ニュース", ["<h1>概算要求基準を閣議了承　社会保障費の伸び抑制</h1>"] + ej,
             doctype='<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN">')
    add_page("p20", "ja", "news site on a Unix server (EUC-JP, Perl CGI era)", t, "euc_jp",
             "text/html", "概算要求基準を閣議了承\u3000社会保障費の伸び抑制 - 経済ニュース", ej[:2],
             "Japanese economy news in EUC-JP with full-width digits; the title holds an ideographic space U+3000 (kept in the title: it is part of the headline as written). [bytes: euc-jp]",
             guess=True)

    games = [
        "<h2>今週の新作ソフト</h2>",
        "<ul><li>ドラゴンクエスト風ロールプレイングゲーム「ファンタジー・クロニクル」</li>"
        "<li>アクションアドベンチャー「サムライ・ブレイド」</li>"
        "<li>パズルゲーム「ブロック・パーティー」</li></ul>",
        "ダウンロード版はニンテンドーeショップ、プレイステーションストアで配信中です。",
        "パッケージ版の予約特典はオリジナルサウンドトラックＣＤとステッカーセットです。",
    ]
    t = page("新作ゲームソフト発売スケジュール｜ゲームカタログ", games)
    add_page("p21", "ja", "game catalogue site, EUC-JP", t, "euc_jp",
             "text/html", "新作ゲームソフト発売スケジュール｜ゲームカタログ",
             ["アクションアドベンチャー「サムライ・ブレイド」", "パッケージ版の予約特典はオリジナルサウンドトラックＣＤとステッカーセットです。"],
             "Katakana-heavy EUC-JP page with few kanji. [bytes: euc-jp]", guess=True)

    # ---------------------------------------------------------- Korean
    kr = [
        "서울시는 오는 3월부터 시내버스 기본요금을 1,200원에서 1,500원으로 300원 인상한다고 밝혔다.",
        "지하철 요금은 하반기에 별도로 조정할 계획이며, 청소년과 어린이 요금은 동결된다.",
        "시 관계자는 \"연료비와 인건비 상승으로 운송 적자가 크게 늘어 불가피하게 요금을 조정하게 됐다\"고 설명했다.",
        "한편 시민단체들은 대중교통 이용객의 부담이 커진다며 반발하고 있다.",
    ]
    t = page("서울 시내버스 요금 3월부터 300원 인상 : 사회 : 한국일보뉴스", ["<h1>서울 시내버스 요금 3월부터 300원 인상</h1>"] + kr, lang="ko")
    add_page("p22", "ko", "Korean newspaper site, EUC-KR era", t, "cp949",
             "text/html", "서울 시내버스 요금 3월부터 300원 인상 : 사회 : 한국일보뉴스", kr[:3],
             "Korean news, unlabelled, all syllables within KS X 1001. [bytes: euc-kr]", guess=True)

    kf = [
        "똠양꿍 처음 먹어봤는데 생각보다 시큼하고 맛있네요 ㅋㅋ",
        "뷁… 고수는 아직 적응이 안 돼요 ㅠㅠ",
        "다음엔 팟타이도 도전해 볼게요!",
    ]
    t = page("[맛집후기] 이태원 태국음식점 다녀왔어요 - 자유게시판", ["<h3>[맛집후기] 이태원 태국음식점 다녀왔어요</h3>"] + kf)
    add_page("p23", "ko", "Korean community board, code page 949", t, "cp949",
             "text/html", "[맛집후기] 이태원 태국음식점 다녀왔어요 - 자유게시판", kf,
             "Korean forum post with syllables outside KS X 1001 (똠, 뷁) that only the Windows 949 extension (what browsers call EUC-KR) encodes. [bytes: cp949]",
             guess=True)

    t = "<html><head><title>공지사항</title></head><body>설 연휴 기간 고객센터 운영을 쉽니다.</body></html>"
    add_page("p24", "ko", "small company site, notice page", t, "cp949",
             None, "공지사항", ["설 연휴 기간 고객센터 운영을 쉽니다."],
             "Very short Korean page, no header, no label. [bytes: euc-kr]", guess=True)

    # ---------------------------------------------------------- Russian / Ukrainian
    ru = [
        "Мэрия Новосибирска сообщила, что с 1 июня в городе начнётся масштабный ремонт дорог: в этом году планируется обновить более 40 улиц.",
        "Основные работы пройдут на Красном проспекте, улице Богдана Хмельницкого и Бердском шоссе. На время ремонта движение будет частично ограничено.",
        "«Мы постараемся проводить самые шумные работы ночью, чтобы не создавать пробок в часы пик», — пояснил заместитель мэра по транспорту.",
        "Общая стоимость программы составит 2,3 млрд рублей. Подрядчики обязаны предоставить гарантию на покрытие сроком не менее пяти лет.",
        "Жители могут сообщить о ямах на дорогах через портал «Дороги города» или по телефону единой диспетчерской службы 051.",
    ]
    t = page("В Новосибирске отремонтируют более 40 улиц — Новости Сибири", ["<h1>В Новосибирске отремонтируют более 40 улиц</h1>"] + ru +
             ["<div class=\"src\">© 2024 Новости Сибири. Все права защищены.</div>"], lang="ru")
    add_page("p25", "ru", "Russian regional news site (PHP, windows-1251)", t, "cp1251",
             "text/html", "В Новосибирске отремонтируют более 40 улиц — Новости Сибири", ru[:3] + ["© 2024 Новости Сибири. Все права защищены."],
             "Russian news with «ёлочки» quotes, em dash (0x97), © (0xA9) and ё, unlabelled. [bytes: windows-1251]", guess=True)

    t = "<html><head><title>Контакты</title></head><body><p>Звоните: +7 (495) 123-45-67, пн–пт с 9:00 до 18:00.</p></body></html>"
    add_page("p26", "ru", "small Russian company site", t, "cp1251",
             None, "Контакты", ["Звоните: +7 (495) 123-45-67, пн–пт с 9:00 до 18:00."],
             "Very short windows-1251 page with an en dash (0x96), no header. [bytes: windows-1251]", guess=True)

    ko = [
        "Добро пожаловать на сервер FTP-архива нашего университета.",
        "Здесь вы найдёте дистрибутивы свободного программного обеспечения, документацию и материалы курсов.",
        "Зеркало обновляется каждую ночь в 03:00 по московскому времени.",
    ]
    t = page("Архив программного обеспечения", ["<h1>Архив программного обеспечения</h1>"] + ko +
             ["<address>Администратор: root@ftp.example.ru</address>"], doctype="")
    add_page("p27", "ru", "old university server page in KOI8-R (Unix default of the 1990s)", t, "koi8_r",
             "text/html", "Архив программного обеспечения", ko,
             "KOI8-R page, unlabelled; the same bytes read as windows-1251 give nonsense. [bytes: koi8-r]", guess=True)

    ua = [
        "Київська міська рада ухвалила рішення про створення нових велодоріжок на Оболоні та Лівому березі.",
        "Загальна довжина мережі зросте ще на 25 кілометрів, а перші ділянки мають з’явитися вже цієї осені.",
        "Ґрунтовні роботи розпочнуться після завершення проєктування.",
    ]
    t = page("У Києві з’являться нові велодоріжки", ["<h1>У Києві з’являться нові велодоріжки</h1>"] + ua, lang="uk")
    add_page("p28", "uk", "Ukrainian city news site, windows-1251", t, "cp1251",
             "text/html", "У Києві з’являться нові велодоріжки", ua,
             "Ukrainian letters і ї є ґ Ґ and the typographic apostrophe ’ (0x92) in windows-1251, unlabelled. [bytes: windows-1251]",
             guess=True)

    # ---------------------------------------------------------- Polish / Czech
    pl = [
        "Od poniedziałku na ulicy Świętokrzyskiej w Warszawie obowiązuje nowa organizacja ruchu.",
        "Zarząd Dróg Miejskich informuje, że wjazd od strony placu Powstańców będzie możliwy wyłącznie dla autobusów i taksówek.",
        "„Zmiany mają poprawić bezpieczeństwo pieszych i rowerzystów” – powiedziała rzeczniczka ZDM.",
        "Kierowcy muszą się liczyć z utrudnieniami aż do końca października. Żółte tablice objazdowe ustawiono już na skrzyżowaniach.",
    ]
    t = page("Zmiany w organizacji ruchu na Świętokrzyskiej – Wiadomości Warszawa", ["<h1>Zmiany w organizacji ruchu na Świętokrzyskiej</h1>"] + pl, lang="pl")
    add_page("p29", "pl", "Polish city news portal, windows-1250", t, "cp1250",
             "text/html", "Zmiany w organizacji ruchu na Świętokrzyskiej – Wiadomości Warszawa", pl,
             "Polish with ą ę ś ź ż ł ń ó and „…” quotes (0x84, 0x94), en dash 0x96; Ś and ź are bytes that differ between windows-1250 and ISO-8859-2. Unlabelled. [bytes: windows-1250]",
             guess=True)

    cz = [
        "Obecní úřad oznamuje, že ve čtvrtek 14. března bude z důvodu plánované údržby přerušena dodávka elektřiny.",
        "Výpadek se týká ulic Na Výsluní, Školní a U Hřiště, a to v době od 7:30 do 15:00 hodin.",
        "Děkujeme za pochopení. Případné dotazy směřujte na podatelnu obecního úřadu.",
        "Žádáme občany, aby si včas zajistili náhradní zdroj pro nezbytné spotřebiče.",
    ]
    t = page("Přerušení dodávky elektřiny – Obec Šťáhlavy", ["<h2>Přerušení dodávky elektřiny</h2>"] + cz, lang="cs")
    add_page("p30", "cs", "Czech village website made with a municipal web template", t, "cp1250",
             None, "Přerušení dodávky elektřiny – Obec Šťáhlavy", cz,
             "Czech with ř ů ě and š ť ž Š Ž (bytes 0x9A 0x9D 0x9E 0x8A 0x8E that exist only in windows-1250, not ISO-8859-2); no header, no label. [bytes: windows-1250]",
             guess=True)

    pl2 = [
        "Ogłoszenie: sprzedam rower górski, rama 19 cali, stan bardzo dobry.",
        "Cena 850 zł do negocjacji. Odbiór osobisty w Łodzi.",
    ]
    t = page("Sprzedam rower górski - ogłoszenia Łódź", pl2)
    add_page("p31", "pl", "Polish classified-ads site still serving ISO-8859-2", t, "iso8859_2",
             "text/html", "Sprzedam rower górski - ogłoszenia Łódź", pl2,
             "Short Polish ad in ISO-8859-2 (Ł is 0xA3 here, ó 0xF3). [bytes: iso-8859-2]", guess=True)

    # ---------------------------------------------------------- Turkish
    tr = [
        "İstanbul Büyükşehir Belediyesi, Kadıköy–Ataşehir metro hattında yarın sabah saatlerinde bakım çalışması yapılacağını duyurdu.",
        "Çalışma süresince seferler 10 dakikada bir yapılacak; yolcuların alternatif ulaşım araçlarını kullanmaları tavsiye ediliyor.",
        "Açıklamada, “Vatandaşlarımızdan anlayış bekliyoruz” ifadelerine yer verildi.",
        "Ayrıntılı bilgi için ığdır, şişli ve üsküdar aktarma merkezlerindeki danışma noktalarına başvurulabilir.",
    ]
    t = page("Metro hattında bakım çalışması - Şehir Haberleri", ["<h1>Metro hattında bakım çalışması</h1>"] + tr, lang="tr")
    add_page("p32", "tr", "Turkish news portal, windows-1254", t, "cp1254",
             "text/html", "Metro hattında bakım çalışması - Şehir Haberleri", tr[:3],
             "Turkish with ı İ ş ğ (bytes 0xFD 0xDD 0xFE 0xF0 that read as ý Ý þ ð in windows-1252) and curly quotes. Unlabelled. [bytes: windows-1254]",
             guess=True)

    t = "<html><head><title>İletişim</title></head><body><p>Şikâyet ve önerileriniz için bize yazın.</p></body></html>"
    add_page("p33", "tr", "small Turkish shop site", t, "cp1254",
             "text/html", "İletişim", ["Şikâyet ve önerileriniz için bize yazın."],
             "Short Turkish page. [bytes: windows-1254]", guess=True)

    # ---------------------------------------------------------- windows-1252
    de = [
        "Der Gemeinderat hat in seiner Sitzung am Dienstag beschlossen, das Freibad an der Mühlenstraße ab Juni wieder zu öffnen.",
        "„Wir freuen uns, dass die Sanierung nach zwei Jahren endlich abgeschlossen ist“, sagte Bürgermeisterin Schäfer.",
        "Der Eintritt kostet künftig 4,50 € für Erwachsene – Kinder unter sechs Jahren haben freien Eintritt.",
        "Die Öffnungszeiten: täglich von 9 bis 20 Uhr, bei schlechtem Wetter bleibt das Bad geschlossen.",
    ]
    t = page("Freibad öffnet wieder – Gemeinde Lindenfeld", ["<h1>Freibad öffnet wieder</h1>"] + de, lang="de")
    add_page("p34", "de", "German municipality site, windows-1252", t, "cp1252",
             "text/html", "Freibad öffnet wieder – Gemeinde Lindenfeld", de,
             "German with „…“ quotes (0x84, 0x93), en dash 0x96, € 0x80, umlauts and ß. Unlabelled. [bytes: windows-1252]", guess=True)

    fr = [
        "La mairie rappelle que le marché de Noël se tiendra du 1er au 24 décembre sur la place de l’Église.",
        "« Cette année, nous accueillons plus de soixante exposants, dont vingt artisans de la région », précise l’adjoint à la culture.",
        "Au programme : vin chaud, œuvres de céramistes, spectacles pour enfants… et l’arrivée du Père Noël le 20 décembre à 17 h.",
    ]
    t = page("Marché de Noël 2023 : le programme complet | Ville de Saint-Étienne-du-Bois", fr, lang="fr")
    add_page("p35", "fr", "French town site, windows-1252", t, "cp1252",
             None, "Marché de Noël 2023 : le programme complet | Ville de Saint-Étienne-du-Bois", fr,
             "French with ’ (0x92), œ (0x9C), … (0x85), « » and accented capitals. No header. [bytes: windows-1252]", guess=True)

    es = [
        "¿Sabías que el aceite de oliva virgen extra es la base de la dieta mediterránea?",
        "En nuestra tienda encontrarás aceites de Jaén, Córdoba y Granada, todos de cosecha temprana.",
        "¡Envío gratis a partir de 50 € a toda la península!",
        "Como dice nuestro fundador: “un buen aceite se nota en el primer bocado”.",
    ]
    t = page("Aceite de oliva virgen extra – Tienda Olivar del Sur", es, lang="es")
    add_page("p36", "es", "Spanish online shop on an old e-commerce package", t, "cp1252",
             "text/html", "Aceite de oliva virgen extra – Tienda Olivar del Sur", es,
             "Spanish with ¿ ¡ ñ á í ó, € (0x80) and curly quotes “ ” (0x93 0x94). Unlabelled. [bytes: windows-1252]", guess=True)

    fi = [
        "Helsingin kaupunki tiedottaa, että Mannerheimintien raitiovaunuliikenne on poikki viikonloppuna.",
        "Korvaavat bussit kulkevat Rautatientorin ja Töölön hallin välillä – matka-aika pitenee noin kymmenellä minuutilla.",
        "”Pahoittelemme häiriötä”, sanoo liikennesuunnittelija Päivi Mäkelä.",
        "Kertalippu maksaa edelleen 3,10 €.",
    ]
    t = page("Raitiovaunuliikenteessä katko viikonloppuna", fi, lang="fi")
    add_page("p37", "fi", "Finnish city transport page", t, "cp1252",
             "text/html", "Raitiovaunuliikenteessä katko viikonloppuna", fi,
             "Finnish with ä ö, the Finnish closing-quote-on-both-sides ” (0x94 twice), en dash, euro sign. [bytes: windows-1252]", guess=True)

    en = [
        "We’re excited to announce that our bakery will be open on Sundays starting next month.",
        "Don’t miss our new sourdough loaf – it’s been our most requested item this year.",
        "Opening hours: Monday–Saturday 7am–6pm, Sunday 8am–2pm.",
    ]
    t = page("Sunday Opening – Rosie’s Bakery", en, lang="en")
    add_page("p38", "en", "small business site exported from a Windows word processor", t, "cp1252",
             "text/html", "Sunday Opening – Rosie’s Bakery", en,
             "English page whose only non-ASCII bytes are smart quotes and en dashes (0x92, 0x96): invalid as UTF-8, and a GB 18030 fallback turns them into Chinese characters. [bytes: windows-1252]",
             guess=True)

    el = [
        "Το Υπουργείο Πολιτισμού ανακοίνωσε ότι η Ακρόπολη θα παραμείνει ανοιχτή έως τις 20:00 κατά τους θερινούς μήνες.",
        "Η τιμή του εισιτηρίου ορίζεται σε 20 € για τους ενήλικες.",
    ]
    t = page("Νέο ωράριο λειτουργίας της Ακρόπολης", el, lang="el")
    add_page("p39", "el", "Greek news site, windows-1253", t, "cp1253",
             "text/html", "Νέο ωράριο λειτουργίας της Ακρόπολης", el,
             "Greek with accented vowels, unlabelled. [bytes: windows-1253]", guess=True)

    # ---------------------------------------------------------- UTF-8 without label
    u1 = ["我们将于6月1日起调整营业时间，周一至周五9:00—21:00，周末10:00—22:00。", "感谢大家一直以来的支持！"]
    t = page("营业时间调整公告", u1)
    add_page("p40", "zh-CN", "static site generator, UTF-8, template without meta charset", t, "utf-8",
             "text/html", "营业时间调整公告", u1,
             "UTF-8 Chinese with no label anywhere. [bytes: utf-8]")

    u2 = ["今月のおすすめは、北海道産の新じゃがを使ったポテトサラダです。", "ご来店をお待ちしております。"]
    t = page("今月のおすすめメニュー", u2)
    add_page("p41", "ja", "restaurant page on a modern host, no meta charset", t, "utf-8",
             None, "今月のおすすめメニュー", u2, "UTF-8 Japanese without label or header. [bytes: utf-8]")

    u3 = ["Электричка до Звенигорода будет ходить по изменённому расписанию с 5 по 12 мая.", "Подробности — на сайте перевозчика."]
    t = page("Изменение расписания электричек", u3)
    add_page("p42", "ru", "Russian blog on a modern engine, header without charset", t, "utf-8",
             "text/html", "Изменение расписания электричек", u3, "UTF-8 Russian without label. [bytes: utf-8]")

    u4 = ["Die Öffnungszeiten der Bücherei ändern sich ab März.", "Neu: Samstags von 10 bis 13 Uhr geöffnet."]
    t = page("Stadtbücherei – Öffnungszeiten", u4)
    add_page("p43", "de", "page saved by a Windows text editor that writes a byte order mark", t, "utf-8",
             "text/html", "Stadtbücherei – Öffnungszeiten", u4,
             "UTF-8 with a leading byte order mark (EF BB BF) and no label; the mark must not show up in the title or text. [bytes: utf-8 with BOM]",
             raw=b"\xef\xbb\xbf" + t.encode("utf-8"))

    u5 = ["오늘 저녁 7시에 라이브 방송을 진행합니다 🎤", "많은 참여 부탁드려요 😊"]
    t = page("라이브 방송 안내 🎤", u5)
    add_page("p44", "ko", "Korean personal page, UTF-8 with emoji", t, "utf-8",
             "text/html", "라이브 방송 안내 🎤", u5, "UTF-8 Korean with emoji, no label. [bytes: utf-8]")

    gzp = ["本站已迁移至新服务器，访问速度大幅提升。", "如发现页面显示异常，请清除浏览器缓存后重试。"]
    t = page("网站迁移说明", gzp)
    add_page("p45", "zh-CN", "nginx with gzip on, ignoring the client's Accept-Encoding", t, "gbk",
             "text/html", "网站迁移说明", gzp,
             "Unlabelled GBK page sent with Content-Encoding: gzip although the client asked for identity; the file holds the compressed bytes. [bytes: gzip of gbk]",
             content_encoding="gzip", guess=True)

    longp = []
    lines = [("北京", "晴转多云", "8～21"), ("上海", "小雨", "14～19"), ("广州", "多云", "20～28"),
             ("深圳", "阵雨", "21～27"), ("成都", "阴", "12～18"), ("重庆", "小雨", "13～17"),
             ("西安", "晴", "9～23"), ("武汉", "多云", "13～22"), ("南京", "小雨", "12～18"),
             ("杭州", "中雨", "13～18"), ("哈尔滨", "大风", "-2～9"), ("乌鲁木齐", "晴", "6～19")]
    for day in range(1, 8):
        longp.append("<h3>4月%d日 全国主要城市天气预报</h3>" % day)
        for city, wx, tmp in lines:
            longp.append("<div>%s：%s，气温%s℃，风力3～4级。</div>" % (city, wx, tmp))
    t = page("一周天气预报汇总（4月1日—4月7日）", longp)
    add_page("p46", "zh-CN", "weather portal archive page generated by a CMS", t, "gbk",
             "text/html", "一周天气预报汇总（4月1日—4月7日）",
             ["4月7日 全国主要城市天气预报", "哈尔滨：大风，气温-2～9℃，风力3～4级。", "乌鲁木齐：晴，气温6～19℃，风力3～4级。"],
             "Long unlabelled GBK page (about 2,500 characters: 7 days x 12 cities) with full-width tilde and ℃. [bytes: gbk]",
             guess=True)


# ================================================================ labelled pages
def css_filler(n_rules):
    rules = []
    for i in range(n_rules):
        rules.append(".col-%d{float:left;width:%d%%;padding:0 %dpx;margin-bottom:%dpx}" % (i, (i % 12 + 1) * 8, i % 15, i % 20))
    return "<style type=\"text/css\">\n" + "\n".join(rules) + "\n</style>"


def labelled_pages():
    a = ["国家统计局今天发布数据，一季度国内生产总值同比增长5.3%，比上年四季度环比增长1.6%。",
         "分产业看，第一产业增加值同比增长3.3%，第二产业增长6.0%，第三产业增长5.0%。"]
    t = page("一季度国民经济开局良好 - 财经频道", a)
    add_page("p47", "zh-CN", "Chinese portal behind a server that sets the charset header", t, "gbk",
             "text/html; charset=GBK", "一季度国民经济开局良好 - 财经频道", a,
             "Plain correct case: the HTTP header names GBK, the bytes are GBK, no meta. [bytes: gbk]")

    a = ["朱镕基同志的讲话在会上引起热烈反响。", "与会代表表示，要认真学习领会讲话精神，把各项工作落到实处。", "喆、堃、昇等字常见于人名。"]
    t = page("学习讲话精神座谈会召开", a,
             head_first='<meta http-equiv="Content-Type" content="text/html; charset=gb2312" />')
    add_page("p48", "zh-CN", "Chinese site that declares gb2312 but is saved by a GBK editor", t, "gbk",
             "text/html", "学习讲话精神座谈会召开", a,
             "Label gb2312 in meta http-equiv, but the text uses 镕 喆 堃 昇, which exist only in GBK; browsers read gb2312 as GBK. [bytes: gbk]")

    a = ["立法院今日三讀通過「數位中介服務法」修正案，明年一月起施行。", "行政院表示，將儘速訂定相關子法。"]
    t = page("數位中介服務法修正案三讀通過", a,
             head_first='<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=big5">')
    add_page("p49", "zh-TW", "Taiwanese news site, upper-case HTML 4 markup", t, "cp950",
             "text/html", "數位中介服務法修正案三讀通過", a,
             "Upper-case META HTTP-EQUIV naming big5. [bytes: big5 (cp950)]")

    a = ["当店では、全国送料無料キャンペーンを実施中です。", "期間：３月１日～３月３１日"]
    t = page("送料無料キャンペーン実施中", a, head_first='<meta charset="x-sjis">')
    add_page("p50", "ja", "Japanese shop with an old label alias", t, "cp932",
             "text/html", "送料無料キャンペーン実施中", a[:1],
             "Label x-sjis, an alias browsers accept for Shift_JIS. The line with the wave dash is not asked for, since Shift_JIS 8160 is read as U+301C by some readers and U+FF5E by others. [bytes: shift_jis]")

    a = ["똠방각하 시즌2 제작이 확정되었습니다.", "방송은 내년 봄 예정이며 출연진은 추후 발표됩니다."]
    t = page("[연예] 똠방각하 시즌2 제작 확정", a,
             head_first='<meta http-equiv="Content-Type" content="text/html; charset=ks_c_5601-1987">')
    add_page("p51", "ko", "Korean page written with a Microsoft editor (label ks_c_5601-1987)", t, "cp949",
             "text/html", "[연예] 똠방각하 시즌2 제작 확정", a,
             "Label ks_c_5601-1987, which browsers map to EUC-KR (Windows 949); 똠 lies outside KS X 1001. [bytes: cp949]")

    a = ["Our “Summer Sale” starts today – save up to 40 % on all garden furniture.",
         "Prices from €99 – while stocks last."]
    t = page("Summer Sale – Garden Living", a)
    add_page("p52", "en", "Apache with AddDefaultCharset ISO-8859-1, pages written on Windows", t, "cp1252",
             "text/html; charset=ISO-8859-1", "Summer Sale – Garden Living", a,
             "Header says ISO-8859-1; the bytes 0x80 0x93 0x94 0x96 are windows-1252 punctuation. Browsers read the iso-8859-1 label as windows-1252, so a reader sees € “ ” –. [bytes: windows-1252]")

    a = ["欢迎访问我们的新网站！", "这里将定期发布产品更新和技术文章。"]
    t = page("欢迎访问", a, head_first='<meta charset="utf8">')
    add_page("p53", "zh-CN", "template with a hyphen-less label", t, "utf-8",
             "text/html", "欢迎访问", a, "Label utf8 (no hyphen), an accepted alias. [bytes: utf-8]")

    a = ["年货节大促🧧全场满300减50！", "品牌授权®正品保障，假一赔十。"]
    t = page("年货节大促🧧", a, head_first='<meta http-equiv="Content-Type" content="text/html; charset=GB18030-2005" />')
    add_page("p54", "zh-CN", "Chinese shop template that writes the standard's year into the label", t, "gb18030",
             "text/html", "年货节大促🧧", a,
             "Label GB18030-2005: not a registered label, but the intended encoding is plain; emoji and ® are four-byte GB 18030. [bytes: gb18030]")

    a = ["本服务器由运维组统一维护，如需开通账号请联系管理员。", "内部文档请勿外传。"]
    t = page("运维组服务器说明", a, head_first='<meta http-equiv="Content-Type" content="text/html; charset=zh_CN.GBK">')
    add_page("p55", "zh-CN", "page generated on a Linux box, label taken from the system locale", t, "gbk",
             "text/html", "运维组服务器说明", a,
             "Locale-style label zh_CN.GBK (what LANG holds), not an encoding label as such. [bytes: gbk]", guess=True)

    a = ["研究室の公開資料を掲載しています。", "ご質問はメールでお問い合わせください。"]
    t = page("研究室ホームページ", a, head_first='<meta http-equiv="Content-Type" content="text/html; charset=ja_JP.eucJP">')
    add_page("p56", "ja", "university lab page from a Unix workstation, label from the locale", t, "euc_jp",
             "text/html", "研究室ホームページ", a,
             "Locale-style label ja_JP.eucJP over EUC-JP bytes. A reader that does not know the label and falls back to a Chinese encoding shows nonsense. [bytes: euc-jp]",
             guess=True)

    a = ["会议纪要：本周五下午三点在三楼会议室召开项目评审会。", "请各部门负责人准时参加。"]
    t = page("会议纪要", a, head_first='<meta http-equiv=Content-Type content="text/html; charset=utf-16">')
    add_page("p57", "zh-CN", "word processor export: meta says utf-16, file saved as UTF-8", t, "utf-8",
             "text/html", "会议纪要", a,
             "A utf-16 label in a meta tag over UTF-8 bytes (no byte order mark). Browsers treat a utf-16 meta label as UTF-8. [bytes: utf-8]")

    a = ["各位同事：", "根据公司安排，2024年度体检将于5月10日至5月20日进行，请按部门时间表前往指定医院。", "体检前一天晚上十点后请禁食。"]
    body = "".join("<p class=MsoNormal><span lang=ZH-CN style='font-family:宋体'>%s<o:p></o:p></span></p>\r\n" % x for x in a)
    t = ("<html xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\">\r\n"
         "<head>\r\n<meta http-equiv=Content-Type content=\"text/html; charset=unicode\">\r\n"
         "<meta name=Generator content=\"Microsoft Word 15 (filtered)\">\r\n<title>年度体检通知</title>\r\n"
         "<style>\r\n<!--\r\n p.MsoNormal {margin:0cm; font-size:10.5pt; font-family:等线;}\r\n-->\r\n</style>\r\n</head>\r\n"
         "<body lang=ZH-CN style='text-justify-trim:punctuation'>\r\n<div class=WordSection1>\r\n" + body + "</div>\r\n</body>\r\n</html>\r\n")
    add_page("p58", "zh-CN", "word processor 'save as web page' with Unicode chosen", t, "utf-16",
             "text/html", "年度体检通知", a,
             "Real UTF-16LE file with byte order mark FF FE; meta says charset=unicode. [bytes: utf-16le with BOM]",
             raw=b"\xff\xfe" + t.encode("utf-16-le"))

    a = ["社内報　第１２号", "新入社員の皆さんを紹介します。"]
    t = page("社内報 第12号", a, head_first='<meta http-equiv="Content-Type" content="text/html; charset=utf-16">')
    add_page("p59", "ja", "Windows tool exporting big-endian UTF-16", t, "utf-16",
             None, "社内報 第12号", ["第１２号", "新入社員の皆さんを紹介します。"],
             "UTF-16BE with byte order mark FE FF; no header. [bytes: utf-16be with BOM]",
             raw=b"\xfe\xff" + t.encode("utf-16-be"))

    a = ["今日头条：本市新增三处城市书房，市民可免费借阅。", "开放时间为每天上午9点至晚上9点。"]
    t = page("本市新增三处城市书房", a,
             head_first='<script type="text/javascript" charset="gbk" src="http://cdn.example.cn/js/stat_gbk.js"></script>\n<meta charset="utf-8">')
    add_page("p60", "zh-CN", "portal page with a third-party statistics script tag ahead of its meta", t, "utf-8",
             "text/html", "本市新增三处城市书房", a,
             "A script tag with charset=\"gbk\" (it names the script's encoding, not the page's) comes before the page's own meta charset utf-8. [bytes: utf-8]")

    a = ["本館將於農曆春節期間（2月8日至2月14日）休館。", "2月15日起恢復正常開放。"]
    t = page("春節休館公告", a,
             head_first='<link rel="stylesheet" type="text/css" charset="big5" href="/css/old_style.css">\n<meta http-equiv="Content-Type" content="text/html; charset=utf-8">')
    add_page("p61", "zh-TW", "museum site that kept an old stylesheet link", t, "utf-8",
             "text/html", "春節休館公告", a,
             "A link tag with charset=\"big5\" precedes the page's meta naming utf-8. [bytes: utf-8]")

    a = ["Администрация района напоминает о необходимости своевременно оплачивать вывоз мусора.",
         "Квитанции можно получить в МФЦ или распечатать на сайте."]
    t = page("Оплата вывоза мусора", a,
             head_first=css_filler(20) + '\n<meta http-equiv="Content-Type" content="text/html; charset=windows-1251">')
    add_page("p62", "ru", "district administration site with a large inline stylesheet", t, "cp1251",
             "text/html", "Оплата вывоза мусора", a,
             "The meta naming windows-1251 begins after byte 1024 (behind an inline stylesheet) but well within the first 4096 bytes. [bytes: windows-1251]")

    a = ["Уважаемые покупатели! С 1 марта изменяется график работы нашего магазина.",
         "Теперь мы открыты ежедневно с 8:00 до 22:00 без перерыва."]
    t = page("График работы магазина", a,
             head_first=css_filler(110) + '\n<meta http-equiv="Content-Type" content="text/html; charset=windows-1251">')
    add_page("p63", "ru", "shop site built on a template with a huge inline stylesheet", t, "cp1251",
             "text/html", "График работы магазина", a,
             "The only label (meta windows-1251) starts after byte 6000, beyond both the 1024- and the 4096-byte windows. [bytes: windows-1251]",
             guess=True)

    a = ["本次促销活动最终解释权归本公司所有。", "活动期间，全场商品一律八五折。"]
    t = page("促销活动说明", a,
             head_first=css_filler(110) + '\n<meta http-equiv="Content-Type" content="text/html; charset=gbk">')
    add_page("p64", "zh-CN", "Chinese shop template with a huge inline stylesheet", t, "gbk",
             "text/html", "促销活动说明", a,
             "The only label (meta gbk) starts after byte 6000. [bytes: gbk]", guess=True)

    a = ["Bienvenue sur le site de l’association des randonneurs de la Drôme.",
         "Prochaine sortie : dimanche 12 mai, départ à 8 h 30 devant la mairie – prévoir un pique-nique."]
    t = page("Randonneurs de la Drôme – Accueil", a, head_first='<meta http-equiv="Content-Type" content="text/html; charset=x-user-defined">')
    add_page("p65", "fr", "French association site made with an old site builder that writes x-user-defined", t, "cp1252",
             "text/html", "Randonneurs de la Drôme – Accueil", a,
             "Meta label x-user-defined over windows-1252 bytes; in a meta tag browsers read this label as windows-1252. [bytes: windows-1252]")

    a = ["各位业主：小区东门将于本周六进行道闸改造，届时请从南门出入。", "给您带来不便，敬请谅解。"]
    t = page("物业通知", a)
    add_page("p66", "zh-CN", "PHP app whose server config adds charset=utf-8 to every page, content stored in GBK", t, "gbk",
             "text/html; charset=utf-8", "物业通知", a,
             "Header says utf-8, the bytes are GBK (invalid as UTF-8). The label is wrong for the bytes. [bytes: gbk]", guess=True)

    a = ["Внимание! Сайт переехал на новый адрес.", "Пожалуйста, обновите закладки."]
    t = page("Сайт переехал", a, head_first='<meta charset="utf-8">')
    add_page("p67", "ru", "Apache default charset header over a UTF-8 page", t, "utf-8",
             "text/html; charset=iso-8859-1", "Сайт переехал", a,
             "The server header says iso-8859-1 (a server default), the page and its meta say UTF-8. Any byte is valid iso-8859-1, so only a reader that notices the UTF-8 text sees Russian. [bytes: utf-8]",
             guess=True)

    a = ["本站模板已升级为响应式设计，手机访问更流畅。", "欢迎提出宝贵意见。"]
    t = page("模板升级公告", a, head_first='<meta http-equiv="Content-Type" content="text/html; charset=gb2312" />')
    add_page("p68", "zh-CN", "site converted to UTF-8 whose old template still declares gb2312", t, "utf-8",
             "text/html", "模板升级公告", a,
             "Meta says gb2312, the bytes are UTF-8. [bytes: utf-8]", guess=True)

    a = ["Vážení občané, svoz tříděného odpadu proběhne tuto středu.", "Žluté pytle na plasty si můžete vyzvednout na úřadě."]
    t = page("Svoz odpadu – Obec Štěpánov", a, head_first='<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-2">')
    add_page("p69", "cs", "Czech municipal site: ISO-8859-2 label, Windows editor bytes", t, "cp1250",
             "text/html", "Svoz odpadu – Obec Štěpánov", a,
             "Label iso-8859-2 but the bytes are windows-1250: Š Ž ž and the en dash (0x8A 0x8E 0x9E 0x96) are C1 controls in ISO-8859-2. [bytes: windows-1250]",
             guess=True)

    a = ["このページはXHTML 1.1で記述されています。", "文字コードはXML宣言で指定しています。"]
    t = ('<?xml version="1.0" encoding="Shift_JIS"?>\n'
         '<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="ja">\n<head>\n<title>XHTMLの練習</title>\n</head>\n<body>\n'
         + "".join("<p>%s</p>\n" % x for x in a) + "</body>\n</html>\n")
    add_page("p70", "ja", "hand-written XHTML served as application/xhtml+xml", t, "cp932",
             "application/xhtml+xml", "XHTMLの練習", a,
             "Encoding given only by the XML declaration (encoding=\"Shift_JIS\"), no meta, no charset in the header. [bytes: shift_jis]")

    a = ["이번 주 토요일 정기 점검으로 서비스가 일시 중단됩니다.", "점검 시간: 오전 2시부터 6시까지"]
    t = page("서비스 점검 안내", a)
    add_page("p71", "ko", "Korean web service behind a framework that quotes the label", t, "utf-8",
             'text/html; charset="utf-8"', "서비스 점검 안내", a, "Quoted label in the header. [bytes: utf-8]")

    a = ["来週の月曜日は祝日のため休講とします。", "補講の日程は追って連絡します。"]
    t = page("休講のお知らせ", a)
    add_page("p72", "ja", "university course page from an old Perl CGI", t, "euc_jp",
             "TEXT/HTML;CHARSET=EUC-JP", "休講のお知らせ", a,
             "Header in capitals without a space: TEXT/HTML;CHARSET=EUC-JP. [bytes: euc-jp]")

    a = ["Продаётся гараж в кооперативе «Северный», 18 кв. м, с погребом.", "Цена договорная."]
    t = page("Продам гараж", a, head_first='<meta http-equiv="Content-Type" content="text/html; charset=koi8-r">')
    add_page("p73", "ru", "classified ads site: header from the server, stale meta from an old template", t, "cp1251",
             "text/html; charset=windows-1251", "Продам гараж", a,
             "Header names windows-1251 (right), meta names koi8-r (wrong); the header decides. [bytes: windows-1251]")

    a = ["Unser Hofladen hat ab sofort auch samstags geöffnet.", "Frische Eier, Käse und Brötchen – direkt vom Erzeuger."]
    t = page("Hofladen Müller – Öffnungszeiten", a, head_first='<meta http-equiv="Content-Type" content="text/html; charset=us-ascii">')
    add_page("p74", "de", "farm shop page made with a tool that labels everything us-ascii", t, "cp1252",
             "text/html", "Hofladen Müller – Öffnungszeiten", a,
             "Label us-ascii over windows-1252 bytes with umlauts and an en dash; browsers read us-ascii as windows-1252. [bytes: windows-1252]")

    a = ["Yeni şubemiz “Kadıköy” hizmetinizde!", "Açılışa özel tüm ürünlerde %20 indirim."]
    t = page("Yeni şube açılışı", a, head_first='<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-9">')
    add_page("p75", "tr", "Turkish store site labelled iso-8859-9", t, "cp1254",
             "text/html", "Yeni şube açılışı", a,
             "Label iso-8859-9 over windows-1254 bytes whose curly quotes (0x93 0x94) exist only in windows-1254; browsers read iso-8859-9 as windows-1254. [bytes: windows-1254]")

    a = ["今個禮拜六喺維園有年宵市場，大家記得早啲去。", "交通安排：港鐵銅鑼灣站E出口步行五分鐘。"]
    t = page("年宵市場攻略", a, head_first='<meta http-equiv="Content-Type" content="text/html; charset=big5-hkscs">')
    add_page("p76", "zh-HK", "Hong Kong lifestyle site labelled big5-hkscs", t, "big5hkscs",
             "text/html", "年宵市場攻略", a,
             "Label big5-hkscs (a name browsers accept for Big5) with HKSCS characters 喺 啲. [bytes: big5-hkscs]")

    a = ["ร้านเปิดให้บริการทุกวัน ตั้งแต่เวลา 10.00 ถึง 20.00 น.", "โทรสั่งอาหารล่วงหน้าได้ที่ 02-123-4567"]
    t = page("เวลาเปิดบริการ", a, head_first='<meta http-equiv="Content-Type" content="text/html; charset=tis-620">')
    add_page("p77", "th", "Thai restaurant site labelled tis-620", t, "cp874",
             "text/html", "เวลาเปิดบริการ", a,
             "Label tis-620 over Thai bytes; browsers read tis-620 as windows-874. [bytes: windows-874]")

    a = ["Reisekostenabrechnung: Bitte reichen Sie alle Belege bis zum 5. des Folgemonats ein.", "Fragen beantwortet die Buchhaltung."]
    t = page("Reisekosten – Hinweise", a)
    add_page("p78", "de", "intranet document exported as UTF-16 but served with a utf-8 header", t, "utf-16",
             "text/html; charset=utf-8", "Reisekosten – Hinweise", a,
             "Header says utf-8, body is UTF-16LE starting with the byte order mark FF FE; the mark decides. [bytes: utf-16le with BOM]",
             raw=b"\xff\xfe" + t.encode("utf-16-le"))

    a = ["新版客户端已发布，支持Windows和macOS。", "下载地址见官网首页。"]
    t = page("客户端更新", a, head_first='<meta http-equiv="Content-Type" content="text/html; charset=gbk">')
    add_page("p79", "zh-CN", "page converted to UTF-8 by an editor that adds a BOM, meta left as gbk", t, "utf-8",
             "text/html", "客户端更新", a,
             "UTF-8 byte order mark, then a meta that still names gbk; the mark decides. [bytes: utf-8 with BOM]",
             raw=b"\xef\xbb\xbf" + t.encode("utf-8"))

    a = ["Ежегодная конференция пользователей пройдёт в Санкт-Петербурге 15 октября.", "Регистрация участников открыта до 1 октября."]
    t = page("Конференция пользователей", a, head_first='<meta http-equiv="Content-Type" content="text/html; charset=koi8_r">')
    add_page("p80", "ru", "old Russian site with an underscore label", t, "koi8_r",
             "text/html", "Конференция пользователей", a,
             "Label koi8_r (underscore spelling, accepted by browsers) over KOI8-R bytes. [bytes: koi8-r]")


# ================================================================ feeds
def rss(channel_title, link, items, decl="UTF-8", extra_ns="", lang=None, generator=None, nl="\n"):
    """items: list of dicts with title/link/description/pubDate (already escaped XML)."""
    out = []
    if decl is not None:
        out.append('<?xml version="1.0" encoding="%s"?>' % decl)
    out.append('<rss version="2.0"%s>' % extra_ns)
    out.append("<channel>")
    out.append("<title>%s</title>" % channel_title)
    out.append("<link>%s</link>" % link)
    out.append("<description>%s</description>" % channel_title)
    if lang:
        out.append("<language>%s</language>" % lang)
    if generator:
        out.append("<generator>%s</generator>" % generator)
    for it in items:
        out.append("<item>")
        for k in ("title", "link", "guid", "description", "pubDate", "raw"):
            if k in it:
                if k == "raw":
                    out.append(it[k])
                else:
                    out.append("<%s>%s</%s>" % (k, it[k], k))
        out.append("</item>")
    out.append("</channel>")
    out.append("</rss>")
    return nl.join(out) + nl


def atom(feed_title, self_href, entries, decl="utf-8", lang=None):
    out = []
    if decl is not None:
        out.append('<?xml version="1.0" encoding="%s"?>' % decl)
    out.append('<feed xmlns="http://www.w3.org/2005/Atom"%s>' % (' xml:lang="%s"' % lang if lang else ""))
    out.append("<title>%s</title>" % feed_title)
    out.append('<link rel="self" href="%s"/>' % self_href)
    out.append("<id>%s</id>" % self_href)
    out.append("<updated>2024-05-01T09:00:00Z</updated>")
    for e in entries:
        out.append("<entry>")
        out.append(e.get("title_xml", "<title>%s</title>" % e.get("title", "")))
        for l in e.get("links", []):
            out.append(l)
        out.append("<id>%s</id>" % e.get("id", "urn:uuid:0"))
        out.append("<published>%s</published>" % e.get("published", "2024-05-01T08:00:00+08:00"))
        out.append("<updated>%s</updated>" % e.get("updated", "2024-05-01T08:00:00+08:00"))
        if "content" in e:
            out.append(e["content"])
        out.append("</entry>")
    out.append("</feed>")
    return "\n".join(out) + "\n"


def rfc822(day, hh=8):
    return "Wed, %02d May 2024 %02d:30:00 +0800" % (day, hh)


def feeds():
    # 1. UTF-8 Chinese RSS
    ts = ["多地出台新政支持新能源汽车消费", "央行：保持流动性合理充裕", "“五一”假期国内出游2.95亿人次",
          "我国成功发射遥感四十二号卫星", "夏粮收购工作全面展开"]
    items = [{"title": x, "link": "https://news.example.cn/2024/05/%02d/%d.html" % (i + 1, 1000 + i),
              "description": "<![CDATA[<p>%s。详细内容请点击查看。</p>]]>" % x, "pubDate": rfc822(i + 1)} for i, x in enumerate(ts)]
    t = rss("新闻中心 - 要闻", "https://news.example.cn/", items, decl="utf-8", lang="zh-cn")
    add_feed("f01", "zh-CN", "Chinese news portal RSS 2.0, UTF-8", t, "utf-8", "application/rss+xml",
             5, ts, "Plain UTF-8 RSS 2.0 with CDATA descriptions. [bytes: utf-8]")

    # 2. gb2312 declared, GBK bytes
    ts = ["朱镕基回忆录新书发布会在京举行", "喆喆的成长日记：第一次上幼儿园", "堃园小区加装电梯工程完工", "秋季养生：多喝温水少吃生冷"]
    items = [{"title": x, "link": "http://www.example.com.cn/article/%d.htm" % (5000 + i),
              "description": x, "pubDate": "2024-10-%02d 10:00:00" % (i + 1)} for i, x in enumerate(ts)]
    t = rss("综合资讯", "http://www.example.com.cn/", items, decl="gb2312", lang="zh-cn", nl="\r\n")
    add_feed("f02", "zh-CN", "Chinese CMS feed module that declares gb2312", t, "gbk", "text/xml",
             4, ts, "XML declaration says gb2312 but titles use 镕 喆 堃 (GBK only). Also a non-RFC date format. [bytes: gbk]")

    # 3. GBK declared, with entity quotes
    ts = ["“双十一”快递高峰来临 各地加派人手", "高铁票价调整方案公布", "国产大飞机C919开启商业运营一周年", "冬季供暖费用标准出台"]
    items = [{"title": x.replace("“", "&#8220;").replace("”", "&#8221;"), "link": "http://rss.example.cn/%d" % i,
              "description": x} for i, x in enumerate(ts)]
    t = rss("热点新闻", "http://rss.example.cn/", items, decl="GBK")
    add_feed("f03", "zh-CN", "Chinese portal RSS declaring GBK, quotes as numeric references in titles", t, "gbk",
             "application/xml", 4, ts, "Declaration GBK; curly quotes in the first title written as &#8220; &#8221;. [bytes: gbk]")

    # 4. GB18030 declared, emoji titles
    ts = ["端午节粽子礼盒上新🎉", "会员日全场8折💰", "新品™耳机预售开启🎧"]
    items = [{"title": x, "link": "https://shop.example.cn/promo/%d" % i, "description": x} for i, x in enumerate(ts)]
    t = rss("优选商城活动", "https://shop.example.cn/", items, decl="GB18030")
    add_feed("f04", "zh-CN", "Chinese shop promotion feed in GB 18030", t, "gb18030", "application/rss+xml",
             3, ts, "Declaration GB18030; emoji and ™ are four-byte sequences. [bytes: gb18030]")

    # 5. no declaration, GBK bytes, header names GBK
    ts = ["关于开展校园安全大检查的通知", "图书馆五一开放时间安排", "我校学子在全国大学生数学建模竞赛中获佳绩"]
    items = [{"title": x, "link": "http://www.example.edu.cn/info/%d.htm" % (20 + i), "description": x} for i, x in enumerate(ts)]
    t = rss("学校新闻", "http://www.example.edu.cn/", items, decl=None)
    add_feed("f05", "zh-CN", "university site feed without an XML declaration, charset only in the HTTP header", t, "gbk",
             "text/xml; charset=GBK", 3, ts,
             "No XML declaration; the HTTP header says GBK and the bytes are GBK (invalid as UTF-8, the XML default). [bytes: gbk]")

    # 6. no declaration, no header charset, GBK bytes
    ts = ["本周菜价小幅回落", "社区义诊活动周六举行", "垃圾分类新规下月实施"]
    items = [{"title": x, "link": "http://community.example.cn/news?id=%d" % (300 + i), "description": x} for i, x in enumerate(ts)]
    t = rss("社区动态", "http://community.example.cn/", items, decl=None)
    add_feed("f06", "zh-CN", "community site feed hand-rolled in PHP, no declaration, no charset", t, "gbk",
             "application/rss+xml", 3, ts,
             "No declaration and no charset anywhere; the bytes are GBK. A careful reader can still read it, but only by guessing. [bytes: gbk]")

    # 7. Atom UTF-8 Japanese
    ts = ["春の新作パンが登場しました", "臨時休業のお知らせ", "夏季限定メニューのご案内"]
    ents = [{"title": x, "links": ['<link rel="alternate" type="text/html" href="https://bakery.example.jp/blog/entry-%d.html"/>' % (i + 1)],
             "id": "tag:bakery.example.jp,2024:%d" % i, "content": '<content type="html">&lt;p&gt;%s&lt;/p&gt;</content>' % x}
            for i, x in enumerate(ts)]
    t = atom("パン工房こむぎ ブログ", "https://bakery.example.jp/atom.xml", ents, lang="ja")
    add_feed("f07", "ja", "Japanese blog host, Atom 1.0", t, "utf-8", "application/atom+xml",
             3, ts, "Atom with escaped HTML content. [bytes: utf-8]")

    # 8. RSS EUC-JP
    ts = ["【速報】台風１０号、九州南部に接近", "東京株式市場、日経平均が反落", "プロ野球：巨人が逆転勝ち"]
    items = [{"title": x, "link": "http://www.example.co.jp/news/%d.html" % (700 + i), "description": x} for i, x in enumerate(ts)]
    t = rss("ニュース速報", "http://www.example.co.jp/", items, decl="EUC-JP", lang="ja")
    add_feed("f08", "ja", "Japanese news site, Perl-generated RSS in EUC-JP", t, "euc_jp", "text/xml",
             3, ts, "Declaration EUC-JP with full-width digits and brackets. [bytes: euc-jp]")

    # 9. RSS Shift_JIS
    ts = ["新商品「抹茶ラテ」発売のお知らせ", "ポイントカード制度改定について", "年末年始の営業時間"]
    items = [{"title": x, "link": "http://cafe.example.jp/info/%d" % i, "description": x} for i, x in enumerate(ts)]
    t = rss("カフェ お知らせ", "http://cafe.example.jp/", items, decl="Shift_JIS", lang="ja")
    add_feed("f09", "ja", "Japanese cafe site, RSS written by a Windows CMS in Shift_JIS", t, "cp932", "application/rss+xml",
             3, ts, "Declaration Shift_JIS. [bytes: shift_jis]")

    # 10. RSS Big5
    ts = ["高雄捷運延長營運時間", "颱風假最新公告", "臺北國際書展開幕"]
    items = [{"title": x, "link": "http://www.example.com.tw/news/%d" % i, "description": x} for i, x in enumerate(ts)]
    t = rss("即時新聞", "http://www.example.com.tw/", items, decl="big5", lang="zh-tw")
    add_feed("f10", "zh-TW", "Taiwanese news site, RSS in Big5", t, "cp950", "text/xml",
             3, ts, "Declaration big5. [bytes: big5 (cp950)]")

    # 11. RSS EUC-KR
    ts = ["정부, 내년도 최저임금 심의 착수", "똠얌꿍 열풍… 동남아 음식점 급증", "프로야구 올스타전 투표 시작"]
    items = [{"title": x, "link": "http://news.example.co.kr/article/%d" % (9000 + i), "description": x} for i, x in enumerate(ts)]
    t = rss("뉴스 - 전체기사", "http://news.example.co.kr/", items, decl="euc-kr", lang="ko")
    add_feed("f11", "ko", "Korean newspaper RSS declared euc-kr", t, "cp949", "application/xml",
             3, ts, "Declaration euc-kr; 똠 is outside KS X 1001, only in the Windows 949 extension. [bytes: cp949]")

    # 12. RSS windows-1251
    ts = ["В Москве открылся новый парк «Зарядье-2»", "Курс рубля: доллар подешевел до 88 рублей", "Синоптики пообещали тёплые выходные"]
    items = [{"title": x, "link": "http://www.example.ru/news/%d/" % (4000 + i), "description": x, "pubDate": rfc822(i + 2)} for i, x in enumerate(ts)]
    t = rss("Новости", "http://www.example.ru/", items, decl="windows-1251", lang="ru")
    add_feed("f12", "ru", "Russian news site, RSS in windows-1251", t, "cp1251", "application/rss+xml",
             3, ts, "Declaration windows-1251 with «ёлочки» and ё. [bytes: windows-1251]")

    # 13. RSS windows-1252 declared
    ts = ["Council approves “green corridor” plan", "Rates to rise 3% – but not for pensioners", "Mayor’s statement on flood defences"]
    items = [{"title": x, "link": "http://www.example.gov.uk/news/%d" % i, "description": x} for i, x in enumerate(ts)]
    t = rss("Council News", "http://www.example.gov.uk/", items, decl="windows-1252", lang="en-gb")
    add_feed("f13", "en", "UK council site RSS exported from a Windows CMS", t, "cp1252", "application/rss+xml",
             3, ts, "Declaration windows-1252; bytes 0x92 0x93 0x94 0x96. [bytes: windows-1252]")

    # 14. RSS declared iso-8859-1, bytes windows-1252
    ts = ["Neue Öffnungszeiten im Bürgerbüro", "„Tag der offenen Tür“ am Samstag", "Straßensperrung wegen Bauarbeiten – Umleitung ausgeschildert"]
    items = [{"title": x, "link": "http://www.example.de/aktuelles/%d.html" % i, "description": x} for i, x in enumerate(ts)]
    t = rss("Aktuelles aus der Gemeinde", "http://www.example.de/", items, decl="ISO-8859-1", lang="de")
    add_feed("f14", "de", "German municipal CMS declaring ISO-8859-1 while writing windows-1252 punctuation", t, "cp1252", "text/xml",
             3, ts,
             "Declaration ISO-8859-1, but „ “ – are the windows-1252 bytes 0x84 0x93 0x96 (C1 controls in strict ISO-8859-1). A careful reader shows the quotes and dash. [bytes: windows-1252]")

    # 15. UTF-8 RSS with numeric references in the windows-1252 range
    ts = ["It’s official: the library reopens Monday", "“Best year yet” says festival director", "Budget vote delayed — again"]
    raw_ts = ["It&#146;s official: the library reopens Monday", "&#147;Best year yet&#148; says festival director", "Budget vote delayed &#151; again"]
    items = [{"title": r, "link": "https://www.example-gazette.com/story/%d" % (i + 1), "description": r} for i, r in enumerate(raw_ts)]
    t = rss("The Example Gazette", "https://www.example-gazette.com/", items, decl="utf-8", lang="en-us",
            generator="a content system that copied text from a Windows word processor")
    add_feed("f15", "en", "US local paper CMS that turns smart quotes into &#146;-style references", t, "utf-8", "application/rss+xml",
             3, ts,
             "Titles use &#146; &#147; &#148; &#151;: code points 146-151 are C1 controls, but every browser and feed reader shows ’ “ ” — for them, so a careful reader does too. [bytes: utf-8, ASCII only]")

    # 16. HTML named entities undeclared in XML
    raw_ts = ["Caf&eacute; &amp; Cr&ecirc;pes: nouvelle adresse &agrave; Lyon", "F&ecirc;te de la musique &ndash; le programme"]
    items = [{"title": r, "link": "http://www.example.fr/article%d.html" % i, "description": r} for i, r in enumerate(raw_ts)]
    t = rss("Actualités de Lyon", "http://www.example.fr/", items, decl="utf-8", lang="fr")
    add_feed("f16", "fr", "French blog plugin that writes HTML named entities into RSS", t, "utf-8", "application/rss+xml",
             2, ["Café & Crêpes: nouvelle adresse à Lyon", "Fête de la musique – le programme"],
             "Titles use &eacute; &ecirc; &agrave; &ndash;, which XML does not define (the feed is not well-formed XML). Feed readers still show Café, Crêpes, à and the dash. [bytes: utf-8, ASCII only]")

    # 17. Atom with relative links
    ts = ["Release 2.0 is out", "Migrating from 1.x", "Roadmap for the next year", "Security advisory 2024-01"]
    links = ['<link rel="alternate" href="/blog/2024/05/release-2-0.html"/>',
             '<link href="migrating.html"/>',
             '<link rel="alternate" href="../roadmap/"/>',
             '<link rel="alternate" href="//security.example.org/advisories/2024-01"/>']
    ents = [{"title": x, "links": [links[i], '<link rel="self" href="/feeds/entry-%d.xml"/>' % i], "id": "urn:uuid:%d" % i,
             "content": '<summary>%s</summary>' % x} for i, x in enumerate(ts)]
    t = atom("Example Project Blog", "https://www.example.org/blog/feeds/atom.xml", ents, lang="en")
    add_feed("f17", "en", "static site generator Atom feed with relative links", t, "utf-8", "application/atom+xml",
             4, ts,
             "Entry links are host-relative (/blog/...), document-relative (migrating.html), parent-relative (../roadmap/) and scheme-relative (//security...); they resolve against the feed's own address. [bytes: utf-8]")

    # 18. RSS links with spaces and surrounding white space
    ts = ["Jahresbericht 2023 veröffentlicht", "Stellenangebot: Sachbearbeiter (m/w/d)", "Pressemitteilung zum Haushalt"]
    lk = ["http://www.example-verein.de/downloads/Jahresbericht 2023.pdf",
          "\n      http://www.example-verein.de/jobs/sachbearbeiter.html\n    ",
          "http://www.example-verein.de/presse/PM Haushalt 2024 final.html"]
    items = [{"title": x, "link": lk[i], "description": x} for i, x in enumerate(ts)]
    t = rss("Verein Aktuell", "http://www.example-verein.de/", items, decl="utf-8", lang="de")
    add_feed("f18", "de", "German association site, RSS made by a desktop tool", t, "utf-8", "application/rss+xml",
             3, ts,
             "Two links hold raw spaces (file names with spaces), one link is on its own indented line. A careful reader keeps all three items (spaces are %20 in the address). [bytes: utf-8]")

    # 19. Links to other ports, other hosts, bare intranet names
    ts = ["Quarterly results published", "Investor call recording", "Staff canteen menu", "Printer maintenance window", "New office opening in Leeds"]
    lk = ["https://investors.example.com:8443/results/q1-2024", "http://media.example-cdn.net/calls/q1.mp3",
          "http://intranet/canteen/menu.html", "http://wiki/IT/Printers", "https://www.example.com/news/leeds-office"]
    items = [{"title": x, "link": lk[i], "description": x} for i, x in enumerate(ts)]
    t = rss("Example plc news", "https://www.example.com/", items, decl="utf-8", lang="en-gb")
    add_feed("f19", "en", "company news feed that mixes public and intranet items", t, "utf-8", "application/rss+xml",
             5, ts[:2] + ts[4:],
             "Links: another port (:8443), another host, and two bare intranet names (http://intranet/..., http://wiki/...). The three public items are kept; the two intranet items cannot be stored as public articles and are left out and reported. [bytes: utf-8]",
             omitted=2)

    # 20. empty and garbage titles
    good = ["Stadtwerke senken Gaspreis", "Neues Hallenbad eröffnet", "Wochenmarkt zieht um"]
    body = ('<?xml version="1.0" encoding="utf-8"?>\n<rss version="2.0"><channel><title>Lokales</title><link>http://www.example-lokal.de/</link>'
            "<description>Lokales</description>\n"
            "<item><title>%s</title><link>http://www.example-lokal.de/a/1</link></item>\n"
            "<item><title></title><link>http://www.example-lokal.de/a/2</link><description>Ohne Überschrift</description></item>\n"
            "<item><title>%s</title><link>http://www.example-lokal.de/a/3</link></item>\n"
            "<item><title>   \n  </title><link>http://www.example-lokal.de/a/4</link></item>\n"
            "<item><title>%s</title><link>http://www.example-lokal.de/a/5</link></item>\n"
            "</channel></rss>\n") % tuple(good)
    add_feed("f20", "de", "German local news CMS with broken items", body, "utf-8", "application/rss+xml",
             5, good, "Five items: one with an empty title, one with a title of white space only. Three are kept; the two without a title are left out and reported. [bytes: utf-8]",
             omitted=2)

    g_good = ["Hafenfest am Wochenende", "Fähre fährt wieder nach Plan"]
    pre = ('<?xml version="1.0" encoding="utf-8"?>\n<rss version="2.0"><channel><title>Hafen</title><link>http://www.example-hafen.de/</link>'
           "<description>Hafen</description>\n<item><title>%s</title><link>http://www.example-hafen.de/1</link></item>\n<item><title>" % g_good[0])
    mid = "</title><link>http://www.example-hafen.de/2</link></item>\n<item><title>%s</title><link>http://www.example-hafen.de/3</link></item>\n</channel></rss>\n" % g_good[1]
    raw = pre.encode("utf-8") + b"\xff\xfe\xc0\x80" + mid.encode("utf-8")
    add_feed("f21", "de", "harbour news feed whose middle item title got corrupted in a database migration", pre + mid, "utf-8", "application/rss+xml",
             3, g_good,
             "The middle item's title is only the invalid bytes FF FE C0 80 in a UTF-8 feed (so the document is not well-formed XML). A careful reader keeps the two good items and reports the garbage one as left out. [bytes: utf-8 with 4 invalid bytes]",
             omitted=1, raw=raw)

    # 22. CDATA
    ts = ["Préstamo hipotecario: el Euríbor baja por tercer mes", "¿Subirá la luz en verano? Lo que dicen los expertos", "Ofertas de empleo: 5.000 plazas en el sector turístico"]
    items = [{"title": "<![CDATA[%s]]>" % x, "link": "https://www.example.es/economia/%d" % i,
              "description": "<![CDATA[<p><strong>%s</strong></p><p>Más información en nuestra web.</p>]]>" % x} for i, x in enumerate(ts)]
    t = rss("Economía", "https://www.example.es/", items, decl="UTF-8", lang="es")
    add_feed("f22", "es", "Spanish news site on a popular PHP blog engine (CDATA everywhere)", t, "utf-8", "application/rss+xml",
             3, ts, "Titles and descriptions wrapped in CDATA sections. [bytes: utf-8]")

    # 23. RDF (RSS 1.0) Japanese
    ts = ["今日のお弁当", "週末は雨の予報", "新しいカメラを買いました"]
    rdf_items = "".join(
        '<item rdf:about="http://diary.example.jp/entry/%d">\n<title>%s</title>\n<link>http://diary.example.jp/entry/%d</link>\n'
        '<description>%s</description>\n<dc:date>2024-05-0%dT21:00:00+09:00</dc:date>\n</item>\n' % (i, x, i, x, i + 1)
        for i, x in enumerate(ts))
    t = ('<?xml version="1.0" encoding="EUC-JP"?>\n'
         '<rdf:RDF xmlns="http://purl.org/rss/1.0/" xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:dc="http://purl.org/dc/elements/1.1/" xml:lang="ja">\n'
         '<channel rdf:about="http://diary.example.jp/">\n<title>ひとりごと日記</title>\n<link>http://diary.example.jp/</link>\n<description>日記</description>\n'
         '<items><rdf:Seq>' + "".join('<rdf:li rdf:resource="http://diary.example.jp/entry/%d"/>' % i for i in range(3)) + '</rdf:Seq></items>\n'
         '</channel>\n' + rdf_items + '</rdf:RDF>\n')
    add_feed("f23", "ja", "Japanese diary host, RSS 1.0 (RDF) in EUC-JP", t, "euc_jp", "application/rdf+xml",
             3, ts, "RDF root, items beside the channel, dc:date, EUC-JP declared. [bytes: euc-jp]")

    # 24. RDF Russian UTF-8
    ts = ["Вышла новая версия дистрибутива", "Обзор: лучшие текстовые редакторы", "Как настроить резервное копирование"]
    rdf_items = "".join(
        '<item rdf:about="https://linux.example.ru/n/%d">\n<title>%s</title>\n<link>https://linux.example.ru/n/%d</link>\n<dc:date>2024-04-1%dT10:00:00+03:00</dc:date>\n</item>\n'
        % (i, x, i, i) for i, x in enumerate(ts))
    t = ('<?xml version="1.0" encoding="utf-8"?>\n<rdf:RDF xmlns="http://purl.org/rss/1.0/" xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:dc="http://purl.org/dc/elements/1.1/">\n'
         '<channel rdf:about="https://linux.example.ru/"><title>Новости Linux</title><link>https://linux.example.ru/</link><description>Новости</description></channel>\n'
         + rdf_items + '</rdf:RDF>\n')
    add_feed("f24", "ru", "Russian tech news site, RSS 1.0", t, "utf-8", "application/rss+xml",
             3, ts, "RDF feed without descriptions: each item's text is its title. [bytes: utf-8]")

    # 25. 200 items
    ts = ["开发日志第%d期：修复若干问题" % n for n in range(1, 201)]
    items = [{"title": x, "link": "https://dev.example.cn/log/%d" % (n + 1), "description": x} for n, x in enumerate(ts)]
    t = rss("开发日志", "https://dev.example.cn/", items, decl="utf-8")
    add_feed("f25", "zh-CN", "project dev log feed that never trims its history", t, "utf-8", "application/rss+xml",
             200, [ts[0], ts[1], ts[149]],
             "200 titled items. A careful reader keeps the first 150 (titles 1 to 150) and reports the last 50 as left out. [bytes: utf-8]",
             omitted=50)

    # 26. Atom title type=html with escaped markup
    ts = ["Neue Preise ab Mai", "Öffnungszeiten an Pfingsten"]
    ents = [{"title_xml": '<title type="html">&lt;em&gt;Neue&lt;/em&gt; Preise ab Mai</title>',
             "links": ['<link rel="alternate" href="https://www.example-laden.de/news/preise"/>'], "id": "urn:x:1"},
            {"title_xml": '<title type="html">Öffnungszeiten an Pfingsten</title>',
             "links": ['<link rel="alternate" href="https://www.example-laden.de/news/pfingsten"/>'], "id": "urn:x:2"}]
    t = atom("Laden-News", "https://www.example-laden.de/atom.xml", ents, lang="de")
    add_feed("f26", "de", "German shop site Atom feed with HTML titles", t, "utf-8", "application/atom+xml",
             2, ts,
             "The first title is type=\"html\" with escaped <em> markup; a reader sees the words, not the tags. [bytes: utf-8]")
    CHECKS[-1] = (CHECKS[-1][0], CHECKS[-1][1], "utf-8", t, [ts[1], "Preise ab Mai"])

    # 27. UTF-8 BOM feed
    ts = ["Nuevo horario de la biblioteca", "Taller de escritura creativa"]
    items = [{"title": x, "link": "https://biblioteca.example.es/%d" % i, "description": x} for i, x in enumerate(ts)]
    t = rss("Biblioteca municipal", "https://biblioteca.example.es/", items, decl="utf-8", lang="es")
    add_feed("f27", "es", "feed written by a Windows .NET tool with a byte order mark", t, "utf-8", "application/rss+xml",
             2, ts, "UTF-8 with byte order mark before the XML declaration. [bytes: utf-8 with BOM]",
             raw=b"\xef\xbb\xbf" + t.encode("utf-8"))

    # 28. UTF-16 feed
    ts = ["Aktualizacja systemu zaplanowana na sobotę", "Nowy regulamin parkingu"]
    items = [{"title": x, "link": "https://intranet-public.example.pl/%d" % i, "description": x} for i, x in enumerate(ts)]
    t = rss("Komunikaty", "https://www.example.pl/", items, decl="utf-16", lang="pl")
    add_feed("f28", "pl", "Polish company feed exported by a Windows reporting tool in UTF-16", t, "utf-16", "application/xml",
             2, ts, "UTF-16LE with byte order mark; declaration utf-16. [bytes: utf-16le with BOM]",
             raw=b"\xff\xfe" + t.encode("utf-16-le"))

    # 29. titles with surrounding white space
    ts = ["Ny busslinje mellan Solna och Kista", "Sommartidtabell gäller från 15 juni"]
    items = [{"title": "\n      %s\n    " % ts[0], "link": "https://www.example.se/1", "description": ts[0]},
             {"title": "\t%s  " % ts[1], "link": "https://www.example.se/2", "description": ts[1]}]
    t = rss("Trafiknytt", "https://www.example.se/", items, decl="utf-8", lang="sv")
    add_feed("f29", "sv", "Swedish transport site, pretty-printed RSS", t, "utf-8", "application/rss+xml",
             2, ts, "Titles padded with line feeds, tabs and spaces; a reader sees them trimmed. [bytes: utf-8]")

    # 30. gzip feed
    ts = ["Wyniki wyborów samorządowych", "Prognoza pogody na weekend", "Remont mostu Łazienkowskiego"]
    items = [{"title": x, "link": "https://wiadomosci.example.pl/%d" % i, "description": x} for i, x in enumerate(ts)]
    t = rss("Wiadomości", "https://wiadomosci.example.pl/", items, decl="utf-8", lang="pl")
    add_feed("f30", "pl", "Polish news site behind a CDN that always compresses", t, "utf-8", "application/rss+xml",
             3, ts, "Sent with Content-Encoding: gzip although identity was asked for. [bytes: gzip of utf-8]",
             content_encoding="gzip")

    # 31. Atom windows-1250 Polish, entries with only self/enclosure links
    ts = ["Zebranie wiejskie w środę", "Zbiórka odpadów wielkogabarytowych"]
    ents = [{"title": ts[0], "links": ['<link rel="self" href="http://www.example-gmina.pl/atom/1"/>'], "id": "urn:g:1"},
            {"title": ts[1], "links": ['<link rel="enclosure" href="http://www.example-gmina.pl/pliki/harmonogram.pdf"/>'], "id": "urn:g:2"}]
    t = atom("Gmina – ogłoszenia", "http://www.example-gmina.pl/atom.xml", ents, decl="windows-1250", lang="pl")
    add_feed("f31", "pl", "Polish municipal Atom feed in windows-1250", t, "cp1250", "application/atom+xml",
             2, ts, "Declaration windows-1250; entries have no alternate link (only self and enclosure), so the items carry no address. [bytes: windows-1250]")

    # 32. Turkish iso-8859-9
    ts = ["Belediye meclisi toplantısı ertelendi", "Şehir içi ulaşımda yeni düzenleme", "Çocuk oyun parkı açıldı"]
    items = [{"title": x, "link": "http://www.example-belediye.gov.tr/haber/%d" % i, "description": x} for i, x in enumerate(ts)]
    t = rss("Belediye Haberleri", "http://www.example-belediye.gov.tr/", items, decl="ISO-8859-9", lang="tr")
    add_feed("f32", "tr", "Turkish municipality RSS declared ISO-8859-9", t, "iso8859_9", "text/xml",
             3, ts, "Declaration ISO-8859-9 with ı ş ğ Ş Ç. [bytes: iso-8859-9]")

    # 33. RSS served as text/html, Korean UTF-8, content:encoded
    ts = ["신간 도서 입고 안내", "여름방학 독서 프로그램 모집"]
    items = [{"title": x, "link": "https://lib.example.kr/notice/%d" % i, "description": "요약",
              "raw": "<content:encoded><![CDATA[<p>%s 자세한 내용은 도서관 홈페이지를 참고하세요.</p>]]></content:encoded>" % x}
             for i, x in enumerate(ts)]
    t = rss("도서관 공지", "https://lib.example.kr/", items, decl="UTF-8", lang="ko",
            extra_ns=' xmlns:content="http://purl.org/rss/1.0/modules/content/"')
    add_feed("f33", "ko", "Korean library site whose server labels the feed text/html", t, "utf-8", "text/html; charset=UTF-8",
             2, ts, "Correct feed served with a wrong media type; content:encoded bodies. [bytes: utf-8]")


# ================================================================ refusals
def lcg_bytes(n, seed):
    out = bytearray()
    x = seed
    for _ in range(n):
        x = (1103515245 * x + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


def png_bytes():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    w, h = 16, 16
    rows = b"".join(b"\x00" + bytes([(x * 16) & 0xFF, (y * 16) & 0xFF, 128] * 1)[:3] * 1 + bytes(3 * (w - 1)) for y in range(h) for x in [y])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def refusals():
    add_refusal("r01", "page", "und", "image host returning a PNG for a watched address", png_bytes(), "png", "image/png",
                "A PNG image (16x16) with Content-Type image/png: nothing readable.", message="可读")

    pdf = (b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
           b"2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
           b"3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>\nendobj\n"
           b"4 0 obj\n<< /Length 5 0 R /Filter /FlateDecode >>\nstream\n" + zlib.compress(b"BT /F1 12 Tf 72 720 Td (Annual report) Tj ET", 9)
           + b"\nendstream\nendobj\n5 0 obj\n60\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n")
    add_refusal("r02", "page", "und", "government site linking straight to a PDF report", pdf, "pdf", "application/pdf",
                "A PDF served as application/pdf: not a web page.", message="可读")

    zipdata = (b"PK\x03\x04\x14\x00\x00\x00\x08\x00\x00\x00!\x00" + lcg_bytes(600, 7) + b"PK\x05\x06" + bytes(18))
    add_refusal("r03", "page", "und", "download script that sends a ZIP archive with a text/html header", zipdata, "html", "text/html",
                "ZIP archive bytes (with NUL bytes and random compressed data) mislabelled text/html. A careful reader refuses instead of storing replacement characters.")

    junk = bytes(b for b in lcg_bytes(3000, 99) if b >= 0x80 or b < 0x09)
    junk = (junk * 2)[:2000]
    add_refusal("r04", "page", "und", "misconfigured server naming an encoding nobody knows over binary junk", junk, "html",
                "text/html; charset=x-klingon-1991",
                "Label x-klingon-1991 (no such encoding) over 2000 bytes that are all control bytes or bytes above 0x7F; neither UTF-8 nor any CJK encoding reads them. Nothing a reader could read.")

    js = json.dumps({"status": "ok", "data": [{"id": 1, "name": "示例商品", "price": 99.0}]}, ensure_ascii=False).encode("utf-8")
    add_refusal("r05", "page", "zh-CN", "shop API endpoint entered as a page to watch", js, "json", "application/json; charset=utf-8",
                "JSON, not a web page.", message="可读")

    htmlp = page("首页 - 示例公司", ["欢迎光临"], head_first='<meta charset="utf-8">').encode("utf-8")
    add_refusal("r06", "feed", "zh-CN", "company home page registered as a feed by mistake", htmlp, "html", "text/html; charset=utf-8",
                "An HTML page with a DOCTYPE given where a feed is expected: not RSS or Atom.")

    bomb = ('<?xml version="1.0"?>\n<!DOCTYPE lolz [\n<!ENTITY lol "lol">\n'
            '<!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">\n'
            '<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">\n]>\n'
            '<rss version="2.0"><channel><title>t</title><item><title>&lol3;</title><link>http://example.com/</link></item></channel></rss>\n').encode("ascii")
    add_refusal("r07", "feed", "en", "hostile feed with nested entity declarations", bomb, "xml", "application/rss+xml",
                "Entity-expansion document: a feed reader must not expand declared entities.", message="XML")

    add_refusal("r08", "feed", "und", "feed address answering 200 with an empty body", b"", "xml", "application/rss+xml",
                "Empty body: no document at all.")

    jf = json.dumps({"version": "https://jsonfeed.org/version/1.1", "title": "My Blog",
                     "items": [{"id": "1", "title": "Hello", "url": "https://blog.example.net/hello"}]}, indent=2).encode("utf-8")
    add_refusal("r09", "feed", "en", "blog offering a JSON feed instead of RSS", jf, "json", "application/feed+json",
                "A JSON feed: neither RSS nor Atom.", message="RSS")

    exe = b"MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xff\x00\x00" + lcg_bytes(240, 3) + b"This program cannot be run in DOS mode.\r\r\n$" + lcg_bytes(400, 5)
    add_refusal("r10", "page", "und", "download link to a Windows installer", exe, "exe", "application/octet-stream",
                "A Windows executable: not a web page.", message="可读")

    xh = ('<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Über uns</title></head>'
          '<body><p>Wir sind ein kleines Team aus Berlin.</p></body></html>\n').encode("utf-8")
    add_refusal("r11", "feed", "de", "well-formed XHTML page registered as a feed", xh, "xml", "application/xhtml+xml",
                "Well-formed XML whose root is html: not RSS or Atom.", message="RSS")

    ole = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(16) + b"\x3e\x00\x03\x00\xfe\xff\x09\x00" + lcg_bytes(900, 11)
    add_refusal("r12", "page", "und", "old intranet link to a word-processor .doc file served as text/html", ole, "doc", "text/html",
                "Compound-document (OLE2) binary labelled text/html.")


# ================================================================ checks and output
def verify():
    problems = []
    for cid, data, codec, text, wanted in CHECKS:
        if codec == "utf-16":
            if data[:2] == b"\xff\xfe":
                got = data[2:].decode("utf-16-le")
            elif data[:2] == b"\xfe\xff":
                got = data[2:].decode("utf-16-be")
            else:
                got = data.decode("utf-16")
        else:
            body = data[3:] if (codec == "utf-8" and data[:3] == b"\xef\xbb\xbf") else data
            try:
                got = dec(body, codec)
            except UnicodeDecodeError:
                # only f21 carries deliberately invalid bytes
                got = body.decode(codec, "replace")
                if cid != "f21":
                    raise
        if cid != "f21" and got != text:
            problems.append("%s: bytes do not round-trip" % cid)
        seen = visible(got)
        for w in wanted:
            wv = re.sub(r"[\s\u3000\u00a0]+", " ", w)
            if wv and wv not in seen:
                problems.append("%s: wanted string not in visible text: %r" % (cid, w))
    ids = [m["id"] for m in MANIFEST]
    if len(ids) != len(set(ids)):
        problems.append("duplicate ids")
    return problems


def main():
    os.makedirs(CASES_DIR, exist_ok=True)
    for name in os.listdir(CASES_DIR):
        os.remove(os.path.join(CASES_DIR, name))
    unlabelled_pages()
    labelled_pages()
    feeds()
    refusals()
    problems = verify()
    for p in problems:
        print("PROBLEM:", p)
    with open(os.path.join(HERE, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(MANIFEST, f, ensure_ascii=False, indent=1)
        f.write("\n")
    kinds = {}
    for m in MANIFEST:
        key = m["id"][0]
        kinds[key] = kinds.get(key, 0) + 1
    print("cases:", len(MANIFEST), kinds)
    return 1 if problems else 0


if __name__ == "__main__":
    raise SystemExit(main())
