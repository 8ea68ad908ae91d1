#!/usr/bin/env python3
"""Writes a blind ring of web-reading test cases (pages "q", feeds "r",
refused bodies "z") into cases/ and a manifest.json next to this file.
Standard library only; deterministic.

Each case records the exact bytes a server would send, the Content-Type header
sent with them, and what a careful human would see: for pages, in a desktop
browser whose default encoding is Chinese (GBK); for feeds, in a feed reader.

Stray bytes are written into the source text as the placeholder U+E000 and
lines pasted in a foreign encoding as U+E001; the script checks that the bytes
decode (by the stated encoding, with the browser's error handling: one U+FFFD
per bad sequence) to exactly the text the reader is said to see.
"""
import html
import json
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
CASES_DIR = os.path.join(HERE, "cases")

MANIFEST = []
CHECKS = []   # (case id, raw bytes, codec, shown text, wanted strings)

STRAY = "\ue000"
FOREIGN = "\ue001"


# ---------------------------------------------------------------- codecs

def gbk_web_decode(data):
    """GBK as a browser reads it: 0x80 is the euro sign, 0xFF is an error,
    a lead byte not followed by a valid trail byte is one error (an ASCII
    follower is read again)."""
    out = []
    i, n = 0, len(data)
    while i < n:
        b = data[i]
        if b < 0x80:
            out.append(chr(b)); i += 1; continue
        if b == 0x80:
            out.append("\u20ac"); i += 1; continue
        if b == 0xFF:
            out.append("\ufffd"); i += 1; continue
        if i + 1 >= n:
            out.append("\ufffd"); i += 1; continue
        t = data[i + 1]
        if 0x30 <= t <= 0x39:
            try:
                out.append(data[i:i + 4].decode("gb18030")); i += 4; continue
            except UnicodeDecodeError:
                out.append("\ufffd"); i += 1; continue
        if 0x40 <= t <= 0x7E or 0x80 <= t <= 0xFE:
            try:
                out.append(data[i:i + 2].decode("gbk")); i += 2; continue
            except UnicodeDecodeError:
                out.append("\ufffd")
                i += 1 if t < 0x80 else 2
                continue
        out.append("\ufffd")
        i += 1 if t < 0x80 else 2
    return "".join(out)


def encode(text, codec):
    if codec == "gbk":   # Windows code page 936: euro is the byte 0x80
        return b"\x80".join(p.encode("gbk") for p in text.split("\u20ac"))
    return text.encode(codec)


def web_decode(data, codec):
    if codec == "gbk":
        return gbk_web_decode(data)
    if codec == "utf-8" and data[:3] == b"\xef\xbb\xbf":
        data = data[3:]
    return data.decode(codec, "replace")


CODEC_NAME = {"gbk": "gbk", "big5": "big5", "cp932": "shift_jis", "cp949": "euc-kr",
              "euc_jp": "euc-jp", "utf-8": "utf-8", "cp1251": "windows-1251",
              "koi8_r": "koi8-r", "cp1253": "windows-1253", "cp1255": "windows-1255",
              "cp1252": "windows-1252"}
CHECK_CODEC = {"cp932": "shift_jis"}   # a check decoder that reports bad bytes as errors


def build(text, codec, inserts):
    """text with STRAY/FOREIGN placeholders -> (bytes, shown text)."""
    parts = re.split("([%s%s])" % (STRAY, FOREIGN), text)
    data = b""
    shown = ""
    k = 0
    for p in parts:
        if p in (STRAY, FOREIGN):
            raw, seen = inserts[k]
            k += 1
            data += raw
            shown += seen if seen is not None else web_decode(raw, CHECK_CODEC.get(codec, codec))
        else:
            data += encode(p, codec)
            shown += p
    assert k == len(inserts), "placeholder count"
    return data, shown


def visible(text):
    t = re.sub(r"(?is)<(script|style)\b.*?</\1>", " ", text)
    t = re.sub(r"(?s)<!--.*?-->", " ", t)
    t = re.sub(r"(?s)<!\[CDATA\[(.*?)\]\]>", r"\1", t)
    t = re.sub(r"<[^>]*>", " ", t)
    t = html.unescape(t)
    t = re.sub(r"[\s\u3000\u00a0]+", " ", t)
    return t


def page(title, blocks, head="", lang=None, doctype="<!DOCTYPE html>", nl="\n"):
    parts = []
    if doctype:
        parts.append(doctype)
    parts.append("<html%s>" % (' lang="%s"' % lang if lang else ""))
    parts.append("<head>")
    if head:
        parts.append(head)
    if title is not None:
        parts.append("<title>%s</title>" % title)
    parts.append("</head>")
    parts.append("<body>")
    for b in blocks:
        parts.append(b if b.startswith("<") else "<p>%s</p>" % b)
    parts.append("</body>")
    parts.append("</html>")
    return nl.join(parts) + nl


def meta(cs):
    return '<meta charset="%s">' % cs


def meta_he(cs):
    return '<meta http-equiv="Content-Type" content="text/html; charset=%s">' % cs


def write(cid, ext, data):
    with open(os.path.join(CASES_DIR, "%s.%s" % (cid, ext)), "wb") as f:
        f.write(data)
    return "cases/%s.%s" % (cid, ext)


FOREIGN_NAME = {}


def bytes_note(codec, inserts, text, extra=""):
    name = CODEC_NAME[codec]
    if codec == "gbk" and "\u20ac" in text:
        name = "gbk with 0x80 euro"
    strays = [r.hex(" ").upper() for r, seen in inserts if seen is not None]
    lines = [FOREIGN_NAME[r] for r, seen in inserts if seen is None]
    if strays:
        name += " with stray bytes " + ", ".join(strays)
    if lines:
        name += " with one line in " + ", ".join(lines)
    if extra:
        name += ", " + extra
    return "[bytes: %s]" % name


def add_page(cid, lang, producer, text, codec, ctype, title, contains, note,
             guess=False, inserts=(), extra=""):
    data, shown = build(text, codec, list(inserts))
    expect = {"outcome": "stored", "title": title, "text_contains": contains}
    if guess:
        expect["guess_ok"] = True
    MANIFEST.append({"id": cid, "kind": "page", "lang": lang, "producer": producer,
                     "file": write(cid, "html", data), "content_type": ctype,
                     "content_encoding": None, "expect": expect,
                     "note": note + " " + bytes_note(codec, inserts, text, extra)})
    CHECKS.append((cid, data, codec, shown, [title] + list(contains)))


def add_feed(cid, lang, producer, text, codec, ctype, titles, note, items=None,
             omitted=None, inserts=(), extra=""):
    data, shown = build(text, codec, list(inserts))
    expect = {"outcome": "stored", "items": items if items is not None else len(titles),
              "titles": titles}
    if omitted is not None:
        expect["omitted"] = omitted
    MANIFEST.append({"id": cid, "kind": "feed", "lang": lang, "producer": producer,
                     "file": write(cid, "xml", data), "content_type": ctype,
                     "content_encoding": None, "expect": expect,
                     "note": note + " " + bytes_note(codec, inserts, text, extra)})
    CHECKS.append((cid, data, codec, shown, list(titles)))


def add_refusal(cid, kind, producer, data, ext, ctype, note):
    MANIFEST.append({"id": cid, "kind": kind, "lang": "und", "producer": producer,
                     "file": write(cid, ext, data), "content_type": ctype,
                     "content_encoding": None, "expect": {"outcome": "refused"},
                     "note": note + " [bytes: no text encoding]"})


def lcg(n, seed):
    out = bytearray()
    x = seed
    for _ in range(n):
        x = (1103515245 * x + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


# ================================================================ text pools
ZH = [
    "本周末市图书馆将举办“阅读经典”系列讲座，主讲人为师范大学文学院的周教授。",
    "讲座将围绕列夫·托尔斯泰的长篇小说《战争与和平》展开，欢迎广大读者报名参加。",
    "报名方式：关注图书馆公众号，在“活动预约”栏目填写姓名和手机号码即可。",
    "受冷空气影响，明天起我市将出现明显降温，最低气温降至零下3度，请市民注意防寒保暖。",
    "今年前三季度，全市规模以上工业增加值同比增长6.2%，高于全省平均水平。",
    "新建的滨江公园占地约12公顷，设有健身步道、儿童游乐区和露天剧场。",
    "社区卫生服务中心提醒：65岁以上老人可免费接种流感疫苗，请携带身份证前往。",
    "学校食堂本学期新增了清真窗口和素食窗口，满足不同学生的饮食需求。",
    "据气象台预报，今年汛期降水偏多，各地要提前做好防汛准备工作。",
    "这家开业二十多年的老字号面馆，每天清晨五点就开始熬制骨头汤。",
    "维克多·雨果在《悲惨世界》的序言中写道，只要贫穷和愚昧还存在，这样的书就不会无用。",
    "展览共展出书画作品一百二十余件，时间跨度从明代中期一直到民国初年。",
]
TW = [
    "臺北市政府公告：本週六上午八時至下午五時，大安區部分地區停止供水。",
    "請各位市民提前儲水，如有疑問請撥打自來水事業處服務專線。",
    "國立圖書館將於下個月舉辦古籍修復特展，展出清代善本三十餘種。",
    "今年颱風季節提早來臨，氣象局提醒民眾注意山區豪雨與土石流。",
    "本校圖書館開放時間調整為週一至週五上午八點至晚上十點。",
    "新北市捷運環狀線通車後，每日運量已突破十萬人次。",
    "這家傳統糕餅店創立於民國五十年，至今仍堅持手工製作。",
    "研討會議程如下，請與會者準時出席並攜帶相關資料。",
    "颱風過後，農委會將派員前往各地勘查農業損失情形。",
    "歡迎各界人士踴躍參加本次義賣活動，所得將全數捐贈偏鄉學校。",
]
JA = [
    "本日は当店のホームページをご覧いただき、誠にありがとうございます。",
    "年末年始の営業時間は以下のとおりです。お客様にはご不便をおかけいたします。",
    "東京都内の天気は晴れ、最高気温は二十五度の予想です。",
    "新しい図書館は駅から徒歩五分の場所にあり、月曜日が休館日です。",
    "会員登録をされたお客様には、ポイントが二倍になる特典がございます。",
    "商品の発送は、ご注文確認後三営業日以内に行います。",
    "地域の清掃活動に参加してくださった皆様、本当にありがとうございました。",
    "詳しくは、市役所の窓口またはお電話でお問い合わせください。",
    "今年の花火大会は、八月十日に川の河川敷で開催されます。",
    "研究室では、大学院生を随時募集しています。",
]
KO = [
    "서울시는 다음 달부터 시내버스 노선을 일부 조정한다고 밝혔습니다.",
    "자세한 내용은 시청 홈페이지의 공지사항을 참고하시기 바랍니다.",
    "이번 주말에는 전국이 대체로 맑겠으나 일교차가 크겠습니다.",
    "도서관은 매주 월요일과 법정 공휴일에 휴관합니다.",
    "회원 가입을 하시면 다양한 혜택을 받으실 수 있습니다.",
    "주문하신 상품은 결제 확인 후 이틀 안에 발송됩니다.",
    "올해 지역 축제는 시월 첫째 주에 시민 공원에서 열립니다.",
    "학생 여러분의 많은 관심과 참여를 부탁드립니다.",
    "건강 검진은 사전 예약을 하신 분에 한하여 실시합니다.",
    "문의 사항이 있으시면 고객 센터로 연락해 주십시오.",
]
RU = [
    "Администрация города сообщает о плановом отключении горячей воды.",
    "Работы продлятся с понедельника по пятницу включительно.",
    "В библиотеке открылась выставка старинных книг и рукописей.",
    "Приглашаем жителей района на субботник в ближайшую субботу.",
    "Расписание автобусов изменится с первого числа следующего месяца.",
    "Подробности можно узнать по телефону справочной службы.",
]


def paras(pool, start, count):
    return [pool[(start + i) % len(pool)] for i in range(count)]


# ================================================================ A. gb2312 and its other names
def gb2312_family():
    # (id, label placement, ctype, head, guess, producer)
    t1 = "经典重读：列夫·托尔斯泰与《安娜·卡列尼娜》"
    body1 = ["<h1>%s</h1>" % t1,
             "“幸福的家庭都是相似的，不幸的家庭各有各的不幸。”——这句开头几乎人人都能背出来。",
             "列夫·托尔斯泰写这部小说用了四年时间，前后修改了十二稿。",
             "本期读书会时间：周六下午2:30——4:30，地点：城市书房二楼。"]
    add_page("q001", "zh-CN", "literary society site, hand-made HTML in an old Chinese editor",
             page(t1, body1, head=meta_he("gb2312")), "gbk", "text/html", t1,
             ["“幸福的家庭都是相似的，不幸的家庭各有各的不幸。”——这句开头几乎人人都能背出来。",
              "列夫·托尔斯泰写这部小说用了四年时间，前后修改了十二稿。",
              "本期读书会时间：周六下午2:30——4:30，地点：城市书房二楼。"],
             "Meta http-equiv charset=gb2312; middle dot U+00B7 (A1A4) in a name and em dashes U+2014 (A1AA), which a strict GB 2312 table would map to other characters. A browser reads gb2312 as GBK.")

    t2 = "欧洲游学项目报价单"
    body2 = ["<h2>%s</h2>" % t2,
             "巴黎七日游学团费：€1280，含往返机票和住宿。",
             "柏林五日游学团费：€960，不含签证费。",
             "报名截止日期：5月20日——名额有限，先到先得。"]
    add_page("q002", "zh-CN", "study-abroad agency price page exported from a Windows tool",
             page(t2, body2, head=meta("GB2312")), "gbk", "text/html", t2,
             ["巴黎七日游学团费：€1280，含往返机票和住宿。", "柏林五日游学团费：€960，不含签证费。",
              "报名截止日期：5月20日——名额有限，先到先得。"],
             "Meta charset=GB2312 (upper case) over bytes that use 0x80 for the euro sign: only GBK as Windows writes it has that, GB 2312 has no euro at all.")

    t3 = "人物——玛丽·居里的实验室笔记"
    body3 = ["<h1>%s</h1>" % t3, ZH[10],
             "玛丽·居里的笔记本至今仍带有放射性，查阅者需要签署免责声明。", ZH[11]]
    add_page("q003", "zh-CN", "science popularisation column on a portal, header-labelled",
             page(t3, body3), "gbk", "text/html; charset=gb2312", t3,
             ["玛丽·居里的笔记本至今仍带有放射性，查阅者需要签署免责声明。", ZH[10]],
             "Charset gb2312 only in the HTTP header; em dash in the title, middle dots in two transliterated names.")

    t4 = "关于调整市内公交票价的公告"
    body4 = ["<h2>%s</h2>" % t4, ZH[4],
             "自7月1日起，普通线路票价调整为2元，空调线路为2.5元——持卡乘客继续享受九折优惠。"]
    add_page("q004", "zh-CN", "municipal transport site, legacy content system",
             page(t4, body4, head=meta_he("gb_2312-80")), "gbk", "text/html", t4,
             ["自7月1日起，普通线路票价调整为2元，空调线路为2.5元——持卡乘客继续享受九折优惠。", ZH[4]],
             "Label written gb_2312-80, one of the registered spellings; a browser reads it as GBK.")

    t5 = "进口咖啡豆价格表"
    body5 = ["<h2>%s</h2>" % t5, "埃塞俄比亚耶加雪菲 250g：€14.50",
             "哥伦比亚慧兰 250g：€12.00", "以上价格以欧元计，人民币价格请咨询客服。"]
    add_page("q005", "zh-CN", "importer's product page written in a desktop web editor",
             page(t5, body5, head=meta_he("csGB2312")), "gbk", "text/html", t5,
             ["埃塞俄比亚耶加雪菲 250g：€14.50", "哥伦比亚慧兰 250g：€12.00", "以上价格以欧元计，人民币价格请咨询客服。"],
             "Label csGB2312; euro signs as the single byte 0x80.")

    t6 = "小说连载：第十二章 归途"
    body6 = ["<h1>%s</h1>" % t6,
             "他推开门，屋里一片漆黑——只有窗外的月光照在那张旧书桌上。",
             "“你回来了？”母亲的声音从里屋传来，带着一点沙哑。",
             "他没有回答，只是轻轻地把背包放在地上……"]
    add_page("q006", "zh-CN", "serial fiction site, template from the early 2000s",
             page(t6, body6, head=meta_he("chinese")), "gbk", None, t6,
             ["他推开门，屋里一片漆黑——只有窗外的月光照在那张旧书桌上。",
              "“你回来了？”母亲的声音从里屋传来，带着一点沙哑。", "他没有回答，只是轻轻地把背包放在地上……"],
             "Label chinese (a registered alias of GBK); no Content-Type header at all; em dashes and a GBK ellipsis.")

    t7 = "计算机学院2024年硕士研究生复试名单"
    body7 = ["<h2>%s</h2>" % t7, "复试时间：3月28日上午8:30，地点：信息楼301会议室。",
             "<table><tr><td>张喆</td><td>计算机科学与技术</td></tr><tr><td>王堃</td><td>软件工程</td></tr><tr><td>李玥</td><td>人工智能</td></tr></table>",
             "请考生携带准考证和身份证原件按时参加。"]
    add_page("q007", "zh-CN", "university department list, generated by an old student system",
             page(t7, body7, head=meta("gb2312")), "gbk", "text/html", t7,
             ["复试时间：3月28日上午8:30，地点：信息楼301会议室。", "张喆", "王堃", "李玥", "请考生携带准考证和身份证原件按时参加。"],
             "Labelled gb2312 but the names use characters outside GB 2312 (喆, 堃, 玥), as is common: the page is really GBK.")

    t8 = "社区公告：电梯维修"
    add_page("q008", "zh-CN", "residential committee notice, label written EUC-CN",
             page(t8, ["3号楼电梯将于本周三进行年度检修——预计停用一天，请居民合理安排出行。"], head=meta("EUC-CN")),
             "gbk", "text/html", t8, ["3号楼电梯将于本周三进行年度检修——预计停用一天，请居民合理安排出行。"],
             "Label EUC-CN, which browsers do not know, so they fall back on their default or a guess; a Chinese browser shows GBK.",
             guess=True)

    t9 = "二手书交换群规则"
    body9 = ["<h2>%s</h2>" % t9, "一、只交换不买卖——禁止发布广告。", "二、交换前请写明书名、作者和品相，例如：《复活》列夫·托尔斯泰，九成新。",
             "三、邮费各付各的，同城可以当面交换。"]
    add_page("q009", "zh-CN", "book-swap club page on a free host",
             page(t9, body9, head=meta("x-gbk")), "gbk", "text/html", t9,
             ["一、只交换不买卖——禁止发布广告。", "二、交换前请写明书名、作者和品相，例如：《复活》列夫·托尔斯泰，九成新。"],
             "Label x-gbk.")

    t10 = "年度财务报告摘要"
    body10 = ["<h2>%s</h2>" % t10, "本年度欧洲区营业收入为€3,250万元，同比增长8.4%。",
              "其中德国市场贡献€1,120万元——占欧洲区总收入的三分之一以上。", ZH[4]]
    add_page("q010", "zh-CN", "listed company investor page, header and meta both gb2312",
             page(t10, body10, head=meta_he("gb2312")), "gbk", "text/html; charset=GB2312", t10,
             ["本年度欧洲区营业收入为€3,250万元，同比增长8.4%。", "其中德国市场贡献€1,120万元——占欧洲区总收入的三分之一以上。"],
             "Header and meta agree on GB2312; euro as 0x80 and em dashes.")

    t11 = "诗歌赏析·秋夜"
    body11 = ["<h1>%s</h1>" % t11, "作者：鲁迅（节选）",
              "在我的后园，可以看见墙外有两株树，一株是枣树，还有一株也是枣树。",
              "——这句看似重复的开头，历来为读者所津津乐道。"]
    add_page("q011", "zh-CN", "literature teaching site, label in single quotes",
             page(t11, body11, head="<meta http-equiv='Content-Type' content='text/html; charset=GB_2312'>"),
             "gbk", "text/html", t11,
             ["在我的后园，可以看见墙外有两株树，一株是枣树，还有一株也是枣树。", "——这句看似重复的开头，历来为读者所津津乐道。"],
             "Label GB_2312 in a single-quoted http-equiv; middle dot in the title.")

    t12 = "乐器行新品到货"
    body12 = ["<h2>%s</h2>" % t12, "德国进口立式钢琴：€6800起，可分期付款。",
              "意大利手工小提琴：€2200——每把附证书。", "门店地址：文化路18号，营业时间9:00—21:00。"]
    add_page("q012", "zh-CN", "music shop page, iso-ir-58 label from an old Java tool",
             page(t12, body12, head=meta_he("iso-ir-58")), "gbk", "text/html", t12,
             ["德国进口立式钢琴：€6800起，可分期付款。", "意大利手工小提琴：€2200——每把附证书。", "门店地址：文化路18号，营业时间9:00—21:00。"],
             "Label iso-ir-58 (a registered GBK alias); euro as 0x80; one single em dash between hours.")

    t13 = "翻译文学书目推荐"
    body13 = ["<h2>%s</h2>" % t13] + ["%d. %s" % (i + 1, x) for i, x in enumerate([
        "《战争与和平》列夫·托尔斯泰", "《悲惨世界》维克多·雨果", "《百年孤独》加西亚·马尔克斯",
        "《老人与海》欧内斯特·海明威", "《变形记》弗朗茨·卡夫卡"])] + [ZH[1], ZH[10]]
    add_page("q013", "zh-CN", "public library reading list, quoted charset in the header",
             page(t13, body13), "gbk", 'text/html; charset="gb2312"', t13,
             ["1. 《战争与和平》列夫·托尔斯泰", "3. 《百年孤独》加西亚·马尔克斯", "5. 《变形记》弗朗茨·卡夫卡"],
             "Header charset in double quotes; five transliterated names with middle dots.")

    t14 = "城市晚报——今日要闻"
    body14 = ["<h1>今日要闻</h1>"] + paras(ZH, 0, 36) + ["Copyright &copy; 城市晚报社 版权所有"]
    add_page("q014", "zh-CN", "newspaper front page, long, gb2312 meta after a long head",
             page(t14, body14, head='<script>var s="' + "x" * 600 + '";</script>\n' + meta_he("gb2312")),
             "gbk", "text/html", t14, [ZH[1], ZH[3], ZH[9], "Copyright © 城市晚报社 版权所有"],
             "Long page (36 paragraphs) whose gb2312 meta sits after a 600-character script, still within the first 1024 bytes.")


# ================================================================ B. one line in the other encoding
def mixed_lines():
    def foreign(s, codec):
        raw = s.encode(codec)
        FOREIGN_NAME[raw] = CODEC_NAME[codec]
        return (raw, None)
    u8 = lambda s: foreign(s, "utf-8")
    gb = lambda s: foreign(s, "gbk")

    t = "物业通知：小区停车管理办法"
    text = page(t, ["<h2>%s</h2>" % t, ZH[2], "一、业主车辆凭停车卡进出，临时车辆按小时收费。",
                    "二、消防通道禁止停车，违者将被拖离。",
                    "<div class=\"footer\">" + FOREIGN + "</div>"], head=meta("gbk"))
    add_page("q015", "zh-CN", "property company site whose footer include file was re-saved as UTF-8",
             text, "gbk", "text/html", t,
             ["一、业主车辆凭停车卡进出，临时车辆按小时收费。", "二、消防通道禁止停车，违者将被拖离。"],
             "GBK page labelled gbk; the footer line alone (版权所有 © 幸福家园物业) is UTF-8, so it shows as GBK mojibake. The rest reads cleanly.",
             inserts=[u8("版权所有 © 幸福家园物业 联系电话 0571-88886666")])

    t = "高三年级期中考试安排"
    text = page(t, ["<h2>%s</h2>" % t, "语文：11月6日上午8:00—10:30", "数学：11月6日下午3:00—5:00",
                    "<p>" + FOREIGN + "</p>", "英语：11月7日上午8:00—10:00", "请各班班主任提前通知学生。"])
    add_page("q016", "zh-CN", "school news page where a teacher pasted one line from a UTF-8 document",
             text, "gbk", "text/html", t,
             ["语文：11月6日上午8:00—10:30", "英语：11月7日上午8:00—10:00", "请各班班主任提前通知学生。"],
             "Unlabelled GBK page with one pasted UTF-8 line in the middle (考场安排见附件). A reader guessing GBK from the bulk reads everything but that line.",
             guess=True, inserts=[u8("注：考场安排见附件，请勿迟到。")])

    t = "旅游攻略：黄山三日游"
    body = ["<h1>%s</h1>" % t] + paras(ZH, 3, 14) + ["<p>" + FOREIGN + "</p>", "第三天：下山后可前往宏村，体验徽派古村落。"]
    add_page("q017", "zh-CN", "travel blog on an old GBK host, one paragraph pasted from a phone note",
             page(t, body, head=meta_he("gb2312")), "gbk", "text/html", t,
             ["第三天：下山后可前往宏村，体验徽派古村落。", ZH[5], ZH[8]],
             "Labelled gb2312 (read as GBK); a long page with one UTF-8 paragraph near the end.",
             inserts=[u8("第二天凌晨四点起床去光明顶看日出，记得带上厚外套和手电筒！")])

    t = "招聘启事"
    text = page(t, ["<h2>%s</h2>" % t, "本公司因业务发展需要，招聘会计两名、出纳一名。", "要求：本科以上学历，有相关工作经验者优先。",
                    "<div>" + FOREIGN + "</div>"])
    add_page("q018", "zh-CN", "small company job notice whose header says GBK, footer copied from a UTF-8 site",
             text, "gbk", "text/html; charset=GBK", t,
             ["本公司因业务发展需要，招聘会计两名、出纳一名。", "要求：本科以上学历，有相关工作经验者优先。"],
             "Header charset GBK; the last line is UTF-8 and shows as mojibake.",
             inserts=[u8("简历请发送至 hr@example.cn，邮件标题注明应聘岗位。")])

    t = "Product Manual — Model K7"
    text = page(t, ["<h1>Product Manual</h1>", "Press and hold the power button for three seconds to switch on the device.",
                    "<p>" + FOREIGN + "</p>", "Charge the battery fully before first use."], head=meta("utf-8"))
    add_page("q019", "en", "manufacturer manual page, UTF-8, one Chinese line pasted from a GBK file",
             text, "utf-8", "text/html", t,
             ["Press and hold the power button for three seconds to switch on the device.", "Charge the battery fully before first use."],
             "UTF-8 page labelled utf-8 with one GBK line (a Chinese safety warning): that line shows replacement characters, the English reads cleanly.",
             inserts=[gb("警告：请勿在潮湿环境中使用本产品。")])

    t = "新品上市：有机绿茶礼盒"
    text = page(t, ["<h2>%s</h2>" % t, "精选高山有机茶园明前嫩芽，清香回甘。", "<p>" + FOREIGN + "</p>",
                    "礼盒售价：168元，全国包邮。"], head=meta("utf-8"))
    add_page("q020", "zh-CN", "online shop page, UTF-8, one line pasted from an old GBK description",
             text, "utf-8", "text/html", t,
             ["精选高山有机茶园明前嫩芽，清香回甘。", "礼盒售价：168元，全国包邮。"],
             "UTF-8 page labelled utf-8; one GBK line (产地：浙江安吉) shows as replacement characters; the reader stays with UTF-8.",
             inserts=[gb("产地：浙江安吉，保质期十八个月。")])

    t = "社团招新｜摄影协会"
    body = ["<h1>%s</h1>" % t] + paras(ZH, 5, 10) + ["<p>" + FOREIGN + "</p>", "报名时间：9月15日至9月30日。"]
    add_page("q021", "zh-CN", "student club page, UTF-8 with no label, one GBK line from an old notice",
             page(t, body), "utf-8", "text/html", t,
             ["报名时间：9月15日至9月30日。", ZH[6], ZH[9]],
             "Unlabelled UTF-8 page with one GBK line: the bulk is valid UTF-8, so a reader should not switch the whole page to GBK for one line.",
             guess=True, inserts=[gb("活动地点：学生活动中心二楼。")])

    t = "会议通知"
    text = page(t, ["<h2>%s</h2>" % t, "定于下周一上午九点在三楼会议室召开部门例会。", "<p>" + FOREIGN + "</p>",
                    "请各位同事准时参加。"])
    add_page("q022", "zh-CN", "intranet notice served with a UTF-8 header, one GBK line from a pasted memo",
             text, "utf-8", "text/html; charset=utf-8", t,
             ["定于下周一上午九点在三楼会议室召开部门例会。", "请各位同事准时参加。"],
             "Header charset utf-8; one GBK line in the middle.",
             inserts=[gb("议题：年度预算和人员安排。")])

    t = "臺灣美食介紹"
    text = page(t, ["<h2>%s</h2>" % t, "滷肉飯是臺灣最具代表性的小吃之一。", "<p>" + FOREIGN + "</p>",
                    "牛肉麵則以紅燒和清燉兩種口味最受歡迎。"], head=meta("utf-8"))
    add_page("q023", "zh-TW", "Taiwanese food blog, UTF-8 with one Big5 line pasted from an old page",
             text, "utf-8", "text/html", t,
             ["滷肉飯是臺灣最具代表性的小吃之一。", "牛肉麵則以紅燒和清燉兩種口味最受歡迎。"],
             "UTF-8 page with one Big5 line (dessert paragraph) that shows as replacement characters.",
             inserts=[foreign("珍珠奶茶起源於臺中。", "big5")])

    t = "大学生志愿者招募"
    body = ["<h1>%s</h1>" % t] + paras(ZH, 0, 8) + ["<div>" + FOREIGN + "</div>"]
    add_page("q024", "zh-CN", "volunteer site in GBK, footer generated by a newer UTF-8 module",
             page(t, body, head=meta_he("gbk")), "gbk", "text/html; charset=gbk", t,
             [ZH[0], ZH[7]],
             "GBK in header and meta; the UTF-8 footer line (技术支持…) shows as mojibake.",
             inserts=[u8("技术支持：星火网络工作室")])


# ================================================================ C. stray bytes in a clear encoding
LABEL = {"big5": "Big5", "cp932": "Shift_JIS", "cp949": "EUC-KR", "euc_jp": "EUC-JP", "gbk": "GBK"}
POOL = {"big5": TW, "cp932": JA, "cp949": KO, "euc_jp": JA, "gbk": ZH}
LANG = {"big5": "zh-TW", "cp932": "ja", "cp949": "ko", "euc_jp": "ja", "gbk": "zh-CN"}


def stray_page(cid, codec, title, start, n, label, strays, producer, point=None):
    """strays: list of (paragraph index, bad bytes); each makes one U+FFFD."""
    pool = POOL[codec]
    ps = paras(pool, start, n)
    bad_at = dict(strays)
    blocks = ["<h1>%s</h1>" % title]
    inserts = []
    for i, p in enumerate(ps):
        if i in bad_at:
            blocks.append("<p>%s%s</p>" % (p, STRAY))
            inserts.append((bad_at[i], "\ufffd"))
        else:
            blocks.append("<p>%s</p>" % p)
    head = ""
    ctype = "text/html"
    if label == "meta":
        head = meta(LABEL[codec])
    elif label == "http-equiv":
        head = meta_he(LABEL[codec])
    elif label == "header":
        ctype = "text/html; charset=%s" % LABEL[codec]
    text = page(title, blocks, head=head, lang=LANG[codec])
    clean = [i for i in range(n) if i not in bad_at and ps[i] not in [ps[j] for j in bad_at]]
    want = [ps[clean[0]], ps[clean[len(clean) // 2]], ps[clean[-1]]] if len(clean) >= 3 else [ps[c] for c in clean]
    want = list(dict.fromkeys(want))
    if point is not None:
        want.append(ps[point] + "\ufffd")
    size = "short" if n <= 2 else ("medium" if n <= 8 else "long")
    where = {"meta": "labelled in a meta charset", "http-equiv": "labelled in a meta http-equiv",
             "header": "labelled only in the HTTP header", "none": "with no label anywhere"}[label]
    nb = len(strays)
    note = ("%s %s page (%d paragraphs) %s, with %d stray byte%s at paragraph end%s (%s). The reader sees %s with %s."
            % (size.capitalize(), CODEC_NAME[codec], n, where, nb, "" if nb == 1 else "s", "" if nb == 1 else "s",
               ", ".join(b.hex().upper() for _, b in strays), CODEC_NAME[codec],
               "one replacement character" if nb == 1 else "%d replacement characters, one per bad byte" % nb))
    if point is not None:
        note += " One excerpt includes the replacement character on purpose."
    add_page(cid, LANG[codec], producer, text, codec, ctype, title, want, note,
             guess=(label == "none"), inserts=inserts)


def stray_pages():
    S = stray_page
    # Big5
    S("q025", "big5", "停水公告", 0, 2, "meta", [(1, b"\x80")], "district office notice, hand-made HTML")
    S("q026", "big5", "圖書館特展消息", 2, 6, "none", [(1, b"\xff"), (3, b"\xa4")], "university library news, old Big5 site")
    S("q027", "big5", "本週新聞摘要", 0, 20, "header", [(4, b"\xa0"), (9, b"\x80"), (15, b"\xff")], "community newspaper archive page")
    S("q028", "big5", "颱風警報", 3, 3, "none", [(0, b"\x80")], "weather notice on a county site", point=0)
    S("q029", "big5", "糕餅店簡介", 6, 8, "http-equiv", [(2, b"\xc5")], "small bakery site, lone lead byte from a truncated edit")
    S("q030", "big5", "義賣活動", 9, 12, "none", [(5, b"\xff")], "charity event page")
    # Shift_JIS
    S("q031", "cp932", "年末年始の営業について", 1, 2, "meta", [(0, b"\xa0")], "shop notice page")
    S("q032", "cp932", "新しい図書館のご案内", 3, 6, "none", [(2, b"\xff"), (4, b"\x82")], "city library page, old Shift_JIS site")
    S("q033", "cp932", "お知らせ一覧", 0, 22, "header", [(3, b"\xff"), (10, b"\xa0"), (17, b"\x88")], "company news archive")
    S("q034", "cp932", "花火大会のお知らせ", 8, 3, "none", [(1, b"\xa0")], "tourist association page", point=1)
    S("q035", "cp932", "会員特典", 4, 8, "http-equiv", [(6, b"\x83")], "membership page with a lone lead byte")
    S("q036", "cp932", "研究室メンバー募集", 9, 12, "none", [(7, b"\xfd")], "university lab page")
    # EUC-KR
    S("q037", "cp949", "버스 노선 조정 안내", 0, 2, "meta", [(1, b"\xff")], "city hall notice")
    S("q038", "cp949", "도서관 이용 안내", 3, 6, "none", [(0, b"\x80"), (4, b"\xb0")], "public library page, EUC-KR")
    S("q039", "cp949", "공지사항", 0, 20, "header", [(2, b"\x80"), (8, b"\xff"), (13, b"\xa0")], "school board notices archive")
    S("q040", "cp949", "주말 날씨", 2, 3, "none", [(2, b"\xff")], "regional weather page", point=2)
    S("q041", "cp949", "회원 가입 혜택", 4, 8, "http-equiv", [(3, b"\xc7")], "shopping mall page with a lone lead byte")
    S("q042", "cp949", "지역 축제 안내", 6, 12, "none", [(9, b"\x80")], "festival page")
    # EUC-JP
    S("q043", "euc_jp", "天気予報", 2, 2, "meta", [(0, b"\x80")], "local weather page, EUC-JP era CGI")
    S("q044", "euc_jp", "清掃活動のご報告", 6, 6, "none", [(1, b"\xa0"), (5, b"\xff")], "neighbourhood association page")
    S("q045", "euc_jp", "研究室だより", 0, 20, "header", [(5, b"\xff"), (11, b"\x80"), (18, b"\xa4")], "lab newsletter archive, long")
    S("q046", "euc_jp", "発送について", 5, 3, "none", [(0, b"\xa0")], "web shop shipping page", point=0)
    S("q047", "euc_jp", "お問い合わせ", 7, 8, "http-equiv", [(4, b"\xb0")], "contact page with a lone lead byte")
    # GBK
    S("q048", "gbk", "流感疫苗接种通知", 6, 2, "meta", [(0, b"\xff")], "community health centre notice")
    S("q049", "gbk", "图书馆讲座预告", 0, 6, "none", [(2, b"\xd6"), (4, b"\xff")], "library news, unlabelled GBK")
    S("q050", "gbk", "本市新闻汇总", 0, 24, "header", [(3, b"\xff"), (11, b"\x81"), (20, b"\xa0")], "portal news list, long")
    S("q051", "gbk", "天气提醒", 3, 3, "none", [(0, b"\xff")], "district weather notice", point=0)
    S("q052", "gbk", "老字号面馆", 9, 8, "http-equiv", [(5, b"\xb0")], "food column with a lone lead byte")
    S("q053", "gbk", "食堂新窗口", 7, 12, "none", [(8, b"\xff"), (10, b"\xff")], "school canteen notice")
    S("q054", "gbk", "书画展开幕", 11, 4, "header", [(1, b"\xfe")], "museum page, lone lead byte under a header charset")


# ================================================================ D. short texts
def short_texts():
    t = "Speakers - Spring Workshop on Data Systems"
    body = ["<h1>Invited speakers</h1>",
            "Zhang Zhe (张喆), North Valley Institute: Streaming joins at scale.",
            "Wang Kun (王堃), Eastern Lake University: Learned indexes in practice.",
            "Chen Jun (陈珺), independent researcher: Notes on query compilation."]
    add_page("q055", "en", "conference site built by a student volunteer in a Chinese-language editor", page(t, body),
             "gbk", "text/html", t,
             ["Zhang Zhe (张喆), North Valley Institute: Streaming joins at scale.",
              "Wang Kun (王堃), Eastern Lake University: Learned indexes in practice.",
              "Chen Jun (陈珺), independent researcher: Notes on query compilation."],
             "English page, no label anywhere; the only non-ASCII is three names in characters outside GB 2312 (喆 86B4, 堃 88D2, 珺 AC42) - very little evidence for a guess.",
             guess=True)

    t = "Our Team"
    body = ["<h2>Our Team</h2>", "Li Sheng (李昇) - founder", "Zhu Rong (朱镕) - engineering",
            "Liu Yun (刘赟) - design", "Zhao Yue (赵玥) - operations"]
    add_page("q056", "en", "start-up team page, saved by a Windows editor in the system code page", page(t, body, doctype=""),
             "gbk", None, t, ["Li Sheng (李昇) - founder", "Zhu Rong (朱镕) - engineering", "Liu Yun (刘赟) - design", "Zhao Yue (赵玥) - operations"],
             "No Content-Type header, no doctype, no label; four names with rare characters (昇, 镕, 赟, 玥), GBK bytes.",
             guess=True)

    t = "Our Team"
    add_page("q057", "en", "the same team page after the server was told its charset", page(t, body, head=meta("gbk")),
             "gbk", "text/html; charset=GBK", t, ["Li Sheng (李昇) - founder", "Zhao Yue (赵玥) - operations"],
             "Well-labelled twin of q056 (header and meta say GBK).")

    t = "Tea Tasting Evening"
    body = ["<h2>Tea Tasting Evening</h2>", "Join us on Friday for a tasting of oolong teas from the hills of central Taiwan.",
            "Our host will greet you with the traditional words 歡迎光臨 at the door.", "Tickets: 12 dollars, including snacks."]
    add_page("q058", "en", "tea shop event page written on an old Traditional Chinese Windows machine", page(t, body),
             "big5", "text/html", t,
             ["Our host will greet you with the traditional words 歡迎光臨 at the door.",
              "Join us on Friday for a tasting of oolong teas from the hills of central Taiwan."],
             "English page whose only non-ASCII is one four-character Big5 phrase; no label.", guess=True)

    t = "Calligraphy Class"
    body = ["<p>This week we practise the characters 書法 (calligraphy).</p>"]
    add_page("q059", "en", "one-paragraph class notice, Big5, no header at all", page(t, body, doctype=""),
             "big5", None, t, ["This week we practise the characters 書法 (calligraphy)."],
             "Tiny English page with a two-character Big5 phrase and nothing else to guess from.", guess=True)

    add_page("q060", "en", "the calligraphy notice, labelled", page(t, body, head=meta("big5")),
             "big5", "text/html", t, ["This week we practise the characters 書法 (calligraphy)."],
             "Well-labelled twin of q059 (meta charset big5).")

    g = "Ανακοίνωση: Το γραφείο θα είναι κλειστό τη Δευτέρα."
    add_page("q061", "el", "Greek municipal notice, single line", page("Ανακοίνωση", [g], doctype=""),
             "cp1253", "text/html", "Ανακοίνωση", [g],
             "Short Greek line in windows-1253, no label.", guess=True)
    add_page("q062", "el", "same Greek notice, labelled", page("Ανακοίνωση", [g], head=meta("windows-1253")),
             "cp1253", "text/html", "Ανακοίνωση", [g], "Well-labelled twin of q061.")

    r = "Внимание: завтра отключат воду с 9 до 17 часов."
    add_page("q063", "ru", "Russian housing office line, windows-1251", page("Объявление", [r], doctype=""),
             "cp1251", "text/html", "Объявление", [r], "Short Russian line in windows-1251, no label.", guess=True)
    add_page("q064", "ru", "same line labelled windows-1251 in the header", page("Объявление", [r]),
             "cp1251", "text/html; charset=windows-1251", "Объявление", [r], "Well-labelled twin of q063.")
    k = "Новая версия программы доступна для загрузки."
    add_page("q065", "ru", "old Russian software site in KOI8-R", page("Новости", [k], doctype=""),
             "koi8_r", "text/html", "Новости", [k], "Short Russian line in KOI8-R, no label.", guess=True)
    add_page("q066", "ru", "same KOI8-R line, labelled", page("Новости", [k], head=meta_he("koi8-r")),
             "koi8_r", "text/html", "Новости", [k], "Well-labelled twin of q065 (meta http-equiv koi8-r).")

    h = "הודעה: הספרייה תהיה סגורה ביום שישי."
    add_page("q067", "he", "Hebrew library notice, windows-1255", page("הודעה", [h], doctype=""),
             "cp1255", "text/html", "הודעה", [h], "Short Hebrew line in windows-1255 (logical order), no label.", guess=True)
    add_page("q068", "he", "same Hebrew notice, labelled", page("הודעה", [h], head=meta("windows-1255")),
             "cp1255", "text/html", "הודעה", [h], "Well-labelled twin of q067.")

    add_page("q069", "en", "engineering blog post title page from an old Windows editor",
             page("A naïve approach", ["<h1>A naïve approach</h1>", "We start with the simplest thing that could possibly work."], doctype=""),
             "cp1252", "text/html", "A naïve approach", ["We start with the simplest thing that could possibly work."],
             "English with a single ï (0xEF followed by v, which a GBK reader would pair up); no label.", guess=True)
    add_page("q070", "de", "German staff page, windows-1252",
             page("Kontakt", ["Ansprechpartner: Herr Müller, Zimmer 12."], doctype=""),
             "cp1252", "text/html", "Kontakt", ["Ansprechpartner: Herr Müller, Zimmer 12."],
             "Single German line with one ü (0xFC); no label.", guess=True)
    add_page("q071", "fr", "French café menu line",
             page("Menu", ["Petit déjeuner au café : croissant et thé, 6 euros."], doctype=""),
             "cp1252", "text/html", "Menu", ["Petit déjeuner au café : croissant et thé, 6 euros."],
             "Short French line with é; no label.", guess=True)
    q = "She said, “It’s done” – and left."
    add_page("q072", "en", "fiction excerpt pasted from a word processor", page("Excerpt", [q], doctype=""),
             "cp1252", "text/html", "Excerpt", [q],
             "Curly quotes 0x93 0x94, apostrophe 0x92 and en dash 0x96, no label.", guess=True)
    add_page("q073", "en", "same excerpt, labelled iso-8859-1", page("Excerpt", [q], head=meta("iso-8859-1")),
             "cp1252", "text/html", "Excerpt", [q],
             "Labelled iso-8859-1, which browsers read as windows-1252, so 0x93 0x94 0x92 0x96 are curly quotes and a dash.")
    add_page("q074", "en", "blog post labelled windows-1252 in the header",
             page("A naïve approach", ["<h1>A naïve approach</h1>", "Müller’s café test: “good enough”."]),
             "cp1252", "text/html; charset=windows-1252", "A naïve approach", ["Müller’s café test: “good enough”."],
             "Well-labelled twin of q069 to q072 together.")


# ================================================================ E. ordinary well-labelled pages
def twins():
    def plain(cid, codec, title, start, n, label, producer, note):
        pool = POOL.get(codec, RU)
        ps = paras(pool, start, n)
        head, ctype = "", "text/html"
        name = {"big5": "big5", "cp932": "Shift_JIS", "cp949": "euc-kr", "euc_jp": "euc-jp", "gbk": "gbk",
                "utf-8": "utf-8", "cp1251": "windows-1251"}[codec]
        if label in ("meta", "both"):
            head = meta(name)
        if label == "http-equiv":
            head = meta_he(name)
        if label in ("header", "both"):
            ctype = "text/html; charset=%s" % name
        lang = LANG.get(codec, "ru")
        add_page(cid, lang, producer, page(title, ["<h1>%s</h1>" % title] + ps, head=head, lang=lang),
                 codec, ctype, title, list(dict.fromkeys([ps[0], ps[n // 2], ps[-1]])), note,
                 guess=(label == "none"))

    plain("q075", "big5", "停水公告", 0, 2, "meta", "district office notice", "Twin of q025 without the stray byte.")
    plain("q076", "big5", "本週新聞摘要", 0, 20, "header", "community newspaper archive", "Twin of q027 without stray bytes, long.")
    plain("q077", "big5", "臺北生活資訊", 1, 40, "both", "city life portal, long Big5 page", "Long Big5 page (40 paragraphs), header and meta agree.")
    plain("q078", "cp932", "お知らせ一覧", 0, 22, "header", "company news archive", "Twin of q033 without stray bytes.")
    plain("q079", "cp932", "店舗のご案内", 2, 40, "http-equiv", "shop chain site, long Shift_JIS page", "Long Shift_JIS page (40 paragraphs), meta http-equiv.")
    plain("q080", "cp949", "공지사항", 0, 20, "header", "school board notices archive", "Twin of q039 without stray bytes.")
    plain("q081", "cp949", "시민 생활 정보", 1, 40, "meta", "city portal, long EUC-KR page", "Long EUC-KR page (40 paragraphs).")
    plain("q082", "euc_jp", "研究室だより", 0, 20, "header", "lab newsletter archive", "Twin of q045 without stray bytes.")
    plain("q083", "euc_jp", "町内会のお知らせ", 3, 40, "both", "neighbourhood association, long EUC-JP page", "Long EUC-JP page (40 paragraphs).")
    plain("q084", "gbk", "本市新闻汇总", 0, 24, "header", "portal news list", "Twin of q050 without stray bytes.")
    plain("q085", "gbk", "城市生活资讯", 2, 48, "meta", "city life portal, long GBK page", "Long GBK page (48 paragraphs), meta charset gbk.")
    plain("q086", "gbk", "天气提醒", 3, 3, "http-equiv", "district weather notice", "Twin of q051 without the stray byte, labelled.")
    plain("q087", "utf-8", "城市生活资讯（新版）", 2, 48, "meta", "the same portal after moving to UTF-8", "Long UTF-8 twin of q085.")
    plain("q088", "cp1251", "Новости района", 0, 18, "both", "Russian district news, windows-1251", "Medium windows-1251 page, header and meta agree.")
    plain("q089", "utf-8", "Новости района", 0, 18, "none", "Russian district news after moving to UTF-8", "UTF-8 with no label; valid UTF-8 throughout.")

    t = "经典重读：列夫·托尔斯泰与《安娜·卡列尼娜》"
    add_page("q090", "zh-CN", "literary society site after moving to UTF-8",
             page(t, ["<h1>%s</h1>" % t, "列夫·托尔斯泰写这部小说用了四年时间，前后修改了十二稿。",
                      "本期读书会时间：周六下午2:30——4:30，地点：城市书房二楼。"], head=meta("utf-8")),
             "utf-8", "text/html; charset=utf-8", t,
             ["列夫·托尔斯泰写这部小说用了四年时间，前后修改了十二稿。", "本期读书会时间：周六下午2:30——4:30，地点：城市书房二楼。"],
             "UTF-8 twin of q001: the same middle dots and em dashes.")
    t = "欧洲游学项目报价单"
    add_page("q091", "zh-CN", "study-abroad agency price page, labelled gbk",
             page(t, ["<h2>%s</h2>" % t, "巴黎七日游学团费：€1280，含往返机票和住宿。"], head=meta("gbk")),
             "gbk", "text/html; charset=gbk", t, ["巴黎七日游学团费：€1280，含往返机票和住宿。"],
             "Twin of q002 labelled gbk everywhere.")
    t = "停水通知"
    add_page("q092", "zh-CN", "short notice, GBK with no label", page(t, ["因管网改造，本周四全天停水，请提前储水。"]),
             "gbk", "text/html", t, ["因管网改造，本周四全天停水，请提前储水。"],
             "Short unlabelled GBK page with no oddities.", guess=True)


# ================================================================ F. feeds
def rss(title, link, items, decl, lang=None):
    out = []
    if decl is not None:
        out.append('<?xml version="1.0" encoding="%s"?>' % decl)
    out += ['<rss version="2.0">', "<channel>", "<title>%s</title>" % title, "<link>%s</link>" % link,
            "<description>%s</description>" % title]
    if lang:
        out.append("<language>%s</language>" % lang)
    for i, (t, d) in enumerate(items):
        out += ["<item>", "<title>%s</title>" % t, "<link>%s/item/%d</link>" % (link, i + 1),
                "<description>%s</description>" % d,
                "<pubDate>Mon, %02d Jun 2024 08:00:00 +0800</pubDate>" % (10 - i), "</item>"]
    out += ["</channel>", "</rss>"]
    return "\n".join(out) + "\n"


def atom(title, link, items, decl, lang=None):
    out = []
    if decl is not None:
        out.append('<?xml version="1.0" encoding="%s"?>' % decl)
    out += ['<feed xmlns="http://www.w3.org/2005/Atom"%s>' % (' xml:lang="%s"' % lang if lang else ""),
            "<title>%s</title>" % title, '<link rel="alternate" href="%s/"/>' % link, "<id>%s/</id>" % link,
            "<updated>2024-06-10T08:00:00Z</updated>"]
    for i, (t, d) in enumerate(items):
        out += ["<entry>", "<title>%s</title>" % t, '<link rel="alternate" href="%s/entry/%d"/>' % (link, i + 1),
                "<id>%s/entry/%d</id>" % (link, i + 1), "<updated>2024-06-%02dT08:00:00Z</updated>" % (10 - i),
                "<summary>%s</summary>" % d, "</entry>"]
    out.append("</feed>")
    return "\n".join(out) + "\n"


FEED_ITEMS = {
    "big5": [("颱風警報解除，各級學校明日照常上課", TW[3]), ("捷運環狀線運量突破十萬人次", TW[5]),
             ("古籍修復特展下月開幕", TW[2]), ("傳統糕餅店堅持手工製作", TW[6])],
    "cp932": [("年末年始の営業時間のお知らせ", JA[1]), ("新しい図書館が開館しました", JA[3]),
              ("花火大会の開催日が決定しました", JA[8]), ("会員特典が変わります", JA[4])],
    "cp1251": [("Плановое отключение горячей воды", RU[0]), ("Выставка старинных книг", RU[2]),
               ("Субботник в эту субботу", RU[3]), ("Новое расписание автобусов", RU[4])],
    "gbk": [("图书馆举办“阅读经典”系列讲座", ZH[0]), ("明天起我市将出现明显降温", ZH[3]),
            ("滨江公园正式对市民开放", ZH[5]), ("65岁以上老人可免费接种流感疫苗", ZH[6])],
    "euc_jp": [("天気予報：晴れのち曇り", JA[2]), ("清掃活動のご報告", JA[6]),
               ("大学院生を募集しています", JA[9]), ("発送日のご案内", JA[5])],
    "cp949": [("시내버스 노선 일부 조정", KO[0]), ("주말 날씨 대체로 맑음", KO[2]),
              ("지역 축제 시월 개최", KO[6]), ("건강 검진 사전 예약 안내", KO[8])],
    "utf-8": [("多地出台新政支持夜间经济", ZH[4]), ("学校食堂新增素食窗口", ZH[7]),
              ("防汛准备工作全面展开", ZH[8]), ("书画展开幕", ZH[11])],
}
FEED_LANG = {"big5": "zh-TW", "cp932": "ja", "cp1251": "ru", "gbk": "zh-CN", "euc_jp": "ja", "cp949": "ko", "utf-8": "zh-CN"}
FEED_NAME = {"big5": "Big5", "cp932": "Shift_JIS", "cp1251": "windows-1251", "gbk": "GBK", "euc_jp": "EUC-JP",
             "cp949": "EUC-KR", "utf-8": "UTF-8"}


def feeds():
    def F(cid, codec, fmt, decl, ctype, producer, note, bad=None, n=4, title_bad=None):
        items = list(FEED_ITEMS[codec][:n])
        inserts = []
        titles = [t for t, _ in items]
        if bad is not None:        # (item index, bytes): stray byte at the end of that item's text
            i, b = bad
            items[i] = (items[i][0], items[i][1] + STRAY)
            inserts.append((b, "\ufffd"))
        if title_bad is not None:  # (item index, split position, bytes): stray byte inside a title
            i, pos, b = title_bad
            t = items[i][0]
            items[i] = (t[:pos] + STRAY + t[pos:], items[i][1])
            inserts.append((b, "\ufffd"))
            titles[i] = t[:pos] + "\ufffd" + t[pos:]
        build_ = rss if fmt == "rss" else atom
        link = "https://feeds.example.%s" % {"zh-TW": "tw", "ja": "jp", "ru": "ru", "zh-CN": "cn", "ko": "kr"}[FEED_LANG[codec]]
        text = build_({"big5": "市政新聞", "cp932": "お知らせ", "cp1251": "Новости города", "gbk": "本地新闻",
                       "euc_jp": "町内だより", "cp949": "시정 소식", "utf-8": "本地新闻"}[codec], link, items, decl, FEED_LANG[codec])
        add_feed(cid, FEED_LANG[codec], producer, text, codec, ctype, titles, note, inserts=inserts)

    # declaration right, header wrong
    F("r101", "big5", "rss", "big5", "application/rss+xml; charset=utf-8", "Taiwanese city feed behind a proxy that adds utf-8",
      "The XML declaration says big5 (right); the HTTP header says utf-8 (wrong, the bytes are not UTF-8).")
    F("r102", "cp932", "atom", "Shift_JIS", "application/atom+xml; charset=ISO-8859-1", "Japanese shop Atom feed, server default charset latin-1",
      "Declaration Shift_JIS (right), header ISO-8859-1 (wrong; every byte would read as Latin-1 mojibake).")
    F("r103", "cp1251", "rss", "windows-1251", "text/xml; charset=utf-8", "Russian city feed, header from a global server setting",
      "Declaration windows-1251 (right), header utf-8 (wrong).")
    F("r104", "gbk", "rss", "gb2312", "application/xml; charset=big5", "Chinese portal feed mirrored by a Hong Kong host",
      "Declaration gb2312 (right: read as GBK), header big5 (wrong).")
    F("r105", "euc_jp", "atom", "EUC-JP", "application/atom+xml; charset=Shift_JIS", "Japanese diary Atom feed, header copied from another site",
      "Declaration EUC-JP (right), header Shift_JIS (wrong).")
    # header right, declaration wrong
    F("r106", "big5", "atom", "UTF-8", "application/atom+xml; charset=big5", "Taiwanese feed rebuilt from a UTF-8 template but still written in Big5",
      "Header big5 (right), declaration UTF-8 (wrong).")
    F("r107", "cp932", "rss", "EUC-JP", "text/xml; charset=Shift_JIS", "Japanese shop RSS whose template declares EUC-JP",
      "Header Shift_JIS (right), declaration EUC-JP (wrong).")
    F("r108", "cp1251", "atom", "ISO-8859-1", "application/atom+xml; charset=windows-1251", "Russian blog Atom feed with a default latin-1 declaration",
      "Header windows-1251 (right), declaration ISO-8859-1 (wrong; it would read every byte as Latin-1 mojibake).")
    F("r109", "gbk", "rss", "big5", "application/rss+xml; charset=GBK", "Chinese feed with a declaration copied from a Taiwanese template",
      "Header GBK (right), declaration big5 (wrong).")
    F("r110", "euc_jp", "rss", "UTF-8", "text/xml; charset=EUC-JP", "Japanese association RSS, template declares UTF-8",
      "Header EUC-JP (right), declaration UTF-8 (wrong).")
    # neither right
    F("r111", "big5", "rss", "gb2312", "application/rss+xml; charset=utf-8", "Taiwanese feed on a host that mislabels everything",
      "Header utf-8 and declaration gb2312 are both wrong: the bytes are Big5.")
    F("r112", "cp932", "atom", "UTF-8", "application/atom+xml; charset=ISO-8859-1", "Japanese Atom feed, both labels wrong",
      "Header ISO-8859-1 and declaration UTF-8 are both wrong: the bytes are Shift_JIS.")
    F("r113", "cp1251", "rss", "KOI8-R", "text/xml; charset=utf-8", "Russian feed converted once too often",
      "Header utf-8 and declaration KOI8-R are both wrong: the bytes are windows-1251.")
    F("r114", "gbk", "atom", "UTF-8", "application/atom+xml; charset=big5", "Chinese Atom feed, both labels wrong",
      "Header big5 and declaration UTF-8 are both wrong: the bytes are GBK.")
    F("r115", "euc_jp", "rss", "UTF-8", "application/rss+xml; charset=Shift_JIS", "Japanese RSS, both labels wrong",
      "Header Shift_JIS and declaration UTF-8 are both wrong: the bytes are EUC-JP.")
    F("r116", "cp949", "rss", "UTF-8", "text/xml; charset=ISO-8859-1", "Korean RSS, both labels wrong",
      "Header ISO-8859-1 and declaration UTF-8 are both wrong: the bytes are EUC-KR.")
    # one bad byte
    F("r117", "gbk", "rss", "GBK", "application/rss+xml", "Chinese RSS with one corrupt byte in a description",
      "Correct GBK feed with one stray FF at the end of the second item's description; all items and titles intact.", bad=(1, b"\xff"))
    F("r118", "big5", "atom", "big5", "application/atom+xml", "Taiwanese Atom feed with one corrupt byte",
      "Big5 feed with one stray 80 at the end of the third entry's summary.", bad=(2, b"\x80"))
    F("r119", "cp932", "rss", "Shift_JIS", "application/rss+xml; charset=Shift_JIS", "Japanese RSS with one corrupt byte",
      "Shift_JIS feed with one stray A0 at the end of the first item's description.", bad=(0, b"\xa0"))
    F("r120", "euc_jp", "rss", "EUC-JP", "text/xml", "Japanese RSS with one corrupt byte",
      "EUC-JP feed with one stray FF at the end of the last item's description.", bad=(3, b"\xff"))
    F("r121", "gbk", "rss", "gb2312", "application/rss+xml", "Chinese RSS with a damaged title",
      "GBK feed (declared gb2312) with one stray FF inside the third item's title; the item is kept and its title shows one replacement character.",
      title_bad=(2, 4, b"\xff"))
    F("r122", "utf-8", "atom", "utf-8", "application/atom+xml", "UTF-8 Atom feed with one corrupt byte",
      "UTF-8 feed with one stray FF at the end of the second entry's summary.", bad=(1, b"\xff"))
    F("r123", "cp949", "atom", "EUC-KR", "application/atom+xml", "Korean Atom feed with one corrupt byte",
      "EUC-KR feed with one stray 80 at the end of the first entry's summary.", bad=(0, b"\x80"))
    # well-labelled twins
    F("r124", "big5", "rss", "big5", "application/rss+xml; charset=big5", "Taiwanese city RSS, labelled right", "Header and declaration both big5.")
    F("r125", "cp932", "atom", "Shift_JIS", "application/atom+xml", "Japanese shop Atom feed, labelled right", "Declaration Shift_JIS, header without charset.")
    F("r126", "cp1251", "rss", "windows-1251", "application/rss+xml; charset=windows-1251", "Russian city RSS, labelled right", "Header and declaration windows-1251.")
    F("r127", "gbk", "rss", "gb2312", "application/rss+xml", "Chinese portal RSS, labelled the usual way", "Declaration gb2312 over GBK bytes, header without charset.")
    F("r128", "euc_jp", "atom", "EUC-JP", "application/atom+xml; charset=EUC-JP", "Japanese diary Atom feed, labelled right", "Header and declaration EUC-JP.")
    F("r129", "cp949", "rss", "EUC-KR", "application/rss+xml", "Korean RSS, labelled right", "Declaration EUC-KR.")
    F("r130", "utf-8", "rss", "UTF-8", "application/rss+xml; charset=utf-8", "Chinese RSS in UTF-8", "Plain UTF-8 feed.")


# ================================================================ G. bodies no text encoding reads
def refusals():
    run = bytes([0x81, 0x8D, 0x8F, 0x90, 0x9D])
    add_refusal("z001", "page", "server returning a block of undefined bytes under text/html", run * 400, "html", "text/html",
                "2000 bytes, nothing but the run 81 8D 8F 90 9D repeated: undefined in windows-1252, control characters in Latin-1, "
                "meaningless lead and trail pairs in the CJK encodings, invalid UTF-8.")
    add_refusal("z002", "page", "same block labelled windows-1252", run * 400, "html", "text/html; charset=windows-1252",
                "The undefined-byte run of z001 under a windows-1252 label: it reads as C1 controls, not text.")
    add_refusal("z003", "page", "same block labelled GBK", bytes([0x8F, 0x90, 0x9D, 0x81, 0x8D]) * 400, "html", "text/html; charset=gbk",
                "Under a GBK label the run pairs up into rare, meaningless characters; a careful reader refuses it.")
    add_refusal("z004", "page", "undefined bytes with NULs, no Content-Type", (run + b"\x00\x00\x01\x9d\x90") * 200, "html", None,
                "Undefined C1-range bytes interleaved with NUL and control bytes, no header.")
    add_refusal("z005", "feed", "feed address returning the undefined-byte block", run * 300, "xml", "application/rss+xml",
                "Feed address whose body is only the run 81 8D 8F 90 9D: no XML at all.")
    add_refusal("z006", "page", "binary file served as text/html", lcg(3000, 17), "html", "text/html",
                "3000 pseudo-random bytes (NULs included) under text/html.")
    add_refusal("z007", "page", "binary file labelled utf-8", lcg(2000, 23), "html", "text/html; charset=utf-8",
                "2000 pseudo-random bytes under a utf-8 label.")
    add_refusal("z008", "feed", "feed address returning binary", lcg(2500, 31), "xml", "application/atom+xml",
                "2500 pseudo-random bytes where an Atom feed was expected.")
    add_refusal("z009", "page", "block of controls and undefined bytes under text/plain",
                bytes([0x01, 0x81, 0x02, 0x8D, 0x03, 0x8F, 0x04, 0x90, 0x05, 0x9D, 0x06, 0x07, 0x08]) * 150, "txt", "text/plain",
                "Control bytes 01-08 interleaved with 81 8D 8F 90 9D.")
    add_refusal("z010", "page", "undefined bytes with FF under a big5 label", (run + b"\xff\xff\x80") * 300, "html", "text/html; charset=big5",
                "Under Big5 these are errors or nonsense; under windows-1252 control characters and ÿ; no encoding gives text.")
    add_refusal("z011", "page", "JPEG image served as text/html",
                b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xdb\x00\x43\x00" + lcg(1500, 41) + b"\xff\xd9",
                "html", "text/html", "A JPEG image (SOI/APP0 header, random scan data) under text/html.")
    add_refusal("z012", "feed", "feed address returning undefined bytes labelled utf-8", bytes([0x9D, 0x90, 0x8F, 0x8D, 0x81]) * 500, "xml",
                "text/xml; charset=utf-8", "Only the undefined-byte run, under a utf-8 label.")
    add_refusal("z013", "page", "binary blob with no Content-Type", lcg(1200, 53), "bin", None,
                "1200 pseudo-random bytes, no header at all.")
    add_refusal("z014", "page", "undefined bytes under a Shift_JIS label", (run * 2 + b"\x00") * 200, "html", "text/html; charset=Shift_JIS",
                "The run with NUL bytes under a Shift_JIS label.")


# ================================================================ checks and output
def verify():
    problems = []
    for cid, data, codec, shown, wanted in CHECKS:
        got = web_decode(data, CHECK_CODEC.get(codec, codec))
        if got != shown:
            a = next((i for i in range(min(len(got), len(shown))) if got[i] != shown[i]), min(len(got), len(shown)))
            problems.append("%s: bytes do not decode to the stated text near %r / %r" % (cid, got[a - 10:a + 10], shown[a - 10:a + 10]))
        seen = visible(got)
        for w in wanted:
            wv = re.sub(r"[\s\u3000\u00a0]+", " ", w).strip()
            if not wv or wv not in seen:
                problems.append("%s: wanted string not in visible text: %r" % (cid, w))
        if "\ufffd" in "".join(wanted) and "\ufffd" not in got:
            problems.append("%s: replacement character wanted but absent" % cid)
    ids = [m["id"] for m in MANIFEST]
    if len(ids) != len(set(ids)):
        problems.append("duplicate ids")
    for m in MANIFEST:
        if not m["note"].rstrip().endswith("]") or "[bytes: " not in m["note"]:
            problems.append("%s: note does not end with [bytes: ...]" % m["id"])
    return problems


def main():
    os.makedirs(CASES_DIR, exist_ok=True)
    for name in os.listdir(CASES_DIR):
        os.remove(os.path.join(CASES_DIR, name))
    gb2312_family()
    mixed_lines()
    stray_pages()
    short_texts()
    twins()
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
        kinds[m["id"][0]] = kinds.get(m["id"][0], 0) + 1
    print("cases:", len(MANIFEST), kinds)
    return 1 if problems else 0


if __name__ == "__main__":
    raise SystemExit(main())
