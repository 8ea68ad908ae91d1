#!/usr/bin/env python3
"""Writes the fourth blind ring of web-reading cases into cases/ and a
manifest.json next to this file. Standard library only; deterministic.

The ring was written by someone who had not read the readers' code. Each
case records the exact bytes a server sends, the Content-Type sent with them
and the address they are served at (a realistic host name, since Chromium's
detector takes the host's top-level domain as a hint). Two wants per case:

- expect: what Chromium (Debian's, headless, Chinese locale, GBK default)
  shows, taken from chromium.jsonl, the recorded run of chromium_reading.mjs
  over this folder: the encoding it chose, the title and up to three excerpts
  of the visible text of a page, the item titles of a feed;
- want: the publisher's text (what the writer meant), the title and the
  whole readable text of a page, the items of a feed.

Where Chromium's reading is not the publisher's text the note says so. Truly
binary bodies (gzip, PNG, zip, NUL runs) are expected refused, and the note
says what Chromium shows for them; so are text/plain bodies Chromium takes for
binary and downloads instead of showing (their want is the publisher's text).

Shapes: single-byte labels over text whose bytes happen to form strict UTF-8;
UTF-8 under single-byte labels with stray windows-1252 bytes; control
separators, overstrike, form feeds and NULs in text, beside binary bodies;
legacy text after more than 256 KiB of ASCII; labels in unusual forms and
places; the same bytes on country-code and generic hosts; feeds of each.

    python3 make_cases.py            # rewrite cases/ and manifest.json
    node chromium_reading.mjs > chromium.jsonl   # record Chromium's readings
"""
import base64
import codecs
import gzip
import html
import html.parser
import json
import os
import re
import struct
import unicodedata
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CASES_DIR = os.path.join(HERE, "cases")
READINGS = os.path.join(HERE, "chromium.jsonl")
CASES = []


# ================================================================ building blocks

def page(title, body, head="", lang=""):
    la = ' lang="%s"' % lang if lang else ""
    return "<!DOCTYPE html>\n<html%s>\n<head>\n%s<title>%s</title>\n</head>\n<body>\n%s</body>\n</html>\n" % (
        la, head, title, body)


def meta(label):
    return '<meta charset="%s">\n' % label


def equiv(label):
    return '<meta http-equiv="Content-Type" content="text/html; charset=%s">\n' % label


def paras(lines):
    return "".join("<p>%s</p>\n" % l for l in lines)


def rss(host, channel, items, decl=""):
    out = [decl, '<rss version="2.0">\n<channel>\n<title>%s</title>\n<link>http://%s/</link>\n<description>%s</description>\n'
           % (channel, host, channel)]
    for i, (t, d) in enumerate(items):
        out.append("<item>\n<title>%s</title>\n<link>http://%s/a/%d.html</link>\n<description>%s</description>\n"
                   "<pubDate>Tue, %02d Dec 2025 08:%02d:00 +0100</pubDate>\n</item>\n" % (t, host, 100 + i, d, 2 + i, 10 + i))
    out.append("</channel>\n</rss>\n")
    return "".join(out)


def atom(host, feed_title, entries, decl=""):
    out = [decl, '<feed xmlns="http://www.w3.org/2005/Atom">\n<title>%s</title>\n<id>http://%s/</id>\n'
           '<updated>2025-12-02T08:00:00Z</updated>\n' % (feed_title, host)]
    for i, (t, d) in enumerate(entries):
        out.append('<entry>\n<title>%s</title>\n<id>http://%s/e/%d</id>\n<link href="http://%s/e/%d"/>\n'
                   '<updated>2025-12-0%dT08:00:00Z</updated>\n<summary>%s</summary>\n</entry>\n'
                   % (t, host, i, host, i, 2 + i, d))
    out.append("</feed>\n")
    return "".join(out)


def xdecl(enc, q='"'):
    return "<?xml version=%s1.0%s encoding=%s%s%s?>\n" % (q, q, q, enc, q)


def add(cid, group, kind, lang, url, src, enc, ctype, note, tag, raw=None, want=None, binary=False, ext=None):
    """One case: src is the publisher's document as text, enc the codec that
    writes it (raw, where given, are the bytes sent instead), tag the bytes
    as the note names them."""
    if raw is None:
        raw = src.encode(enc)
    elif src is not None and enc is not None and not binary and want is None:
        pass
    if src is not None and enc is not None and raw is not None and not binary:
        CHECK_ROUNDTRIP.append((cid, src, enc, raw))
    CASES.append(dict(id=cid, group=group, kind=kind, lang=lang, url=url, src=src, enc=enc, ctype=ctype,
                      note=note, tag=tag, raw=raw, want=want, binary=binary,
                      ext=ext or ("xml" if kind == "feed" else "html")))


CHECK_ROUNDTRIP = []   # (id, source, codec, bytes): the bytes decode back to the source, stray bytes aside

GROUPS = {
    "u": "single-byte label over text whose bytes happen to form strict UTF-8",
    "s": "UTF-8 text under a single-byte label or none, with stray windows-1252 bytes",
    "c": "text with control separators, overstrike, form feeds or NULs, and binary bodies served as text",
    "l": "legacy-encoded text after more than 256 KiB of ASCII",
    "k": "labels in unusual forms and places",
    "t": "the same unlabelled bytes on a country-code host and on a generic one",
    "t2": "one short unlabelled body served on many country-code hosts",
}


# ================================================================ u: strict UTF-8 by accident

def group_u():
    pl_title = "SPÓŁDZIELNIA MIESZKANIOWA ZACISZE"
    pl_body = paras([
        "<b>WSPÓŁPRACA Z MIASTEM</b>",
        "Zarzad spoldzielni informuje, ze od 1 stycznia 2026 r. odbior odpadow wielkogabarytowych odbywa sie w kazdy pierwszy wtorek miesiaca.",
        "<b>PÓŁ CENY ZA WYNAJEM SALI</b>",
        "Mieszkancy moga wynajac sale klubowa za polowe ceny do konca lutego. Zapisy w biurze, pokoj 12.",
        "Tel. 22 600 11 22, e-mail: biuro@zacisze.example.pl",
    ])
    host = "www.sm-zacisze.waw.pl"
    src = page(pl_title, "<h1>%s</h1>\n%s" % (pl_title, pl_body), meta("windows-1250"), "pl")
    add("u_pl_coop_cp1250_meta", "u", "page", "pl", "http://%s/aktualnosci/" % host, src, "cp1250", "text/html",
        "A Polish housing cooperative's page typed without diacritics except its capitalised headings, whose only "
        "non-ASCII letters are Ó before Ł (D3 A3, a strict UTF-8 pair), under a meta windows-1250.", "windows-1250, strict UTF-8 as well")
    src = page(pl_title, "<h1>%s</h1>\n%s" % (pl_title, pl_body), "", "pl")
    add("u_pl_coop_latin2_header", "u", "page", "pl", "http://%s/ogloszenia/" % host, src, "iso8859_2",
        "text/html; charset=ISO-8859-2",
        "The same page under an ISO-8859-2 header and no meta (Ó and Ł are D3 and A3 there too).", "iso-8859-2, strict UTF-8 as well")
    add("u_pl_coop_unlabelled_pl", "u", "page", "pl", "http://%s/" % host, src, "cp1250", "text/html",
        "The same page with no label on a .pl host.", "windows-1250, strict UTF-8 as well")
    add("u_pl_coop_unlabelled_com", "u", "page", "pl", "http://zacisze-osiedle.com/", src, "cp1250", "text/html",
        "Twin of u_pl_coop_unlabelled_pl on a .com host.", "windows-1250, strict UTF-8 as well")
    src2 = page(pl_title, "<h1>%s</h1>\n%s<p>Adres: ul. Łódzka 5</p>\n" % (pl_title, pl_body), meta("windows-1250"), "pl")
    add("u_pl_coop_cp1250_meta_one_more_letter", "u", "page", "pl", "http://%s/kontakt/" % host, src2, "cp1250", "text/html",
        "Twin of u_pl_coop_cp1250_meta with one more line, 'ul. Łódzka 5', whose Ł and ó break the accidental UTF-8.",
        "windows-1250")
    tr_title = "PODRÓŻE I RÓŻNE"
    tr = page(tr_title, "<h1>BIURO PODRÓŻY POD RÓŻĄ</h1>\n".replace("RÓŻĄ", "RÓŻA") + paras([
        "<strong>PODRÓŻE 2026</strong>",
        "Wycieczki do Grecji, Chorwacji i Wloch. Wyjazdy z Krakowa i Katowic, wyzywienie HB.",
        "<strong>RÓŻNE</strong>",
        "Ubezpieczenie KL i NNW w cenie. Rezerwacje: biuro@podroze.example.pl",
    ]), "", "pl")
    add("u_pl_travel_cp1250_header", "u", "page", "pl", "http://www.podroze-pod-roza.krakow.pl/oferta.html", tr, "cp1250",
        "text/html; charset=windows-1250",
        "A travel agency page whose only non-ASCII letters are Ó before Ż (D3 AF, strict UTF-8), under a windows-1250 header.",
        "windows-1250, strict UTF-8 as well")
    add("u_pl_travel_unlabelled_pl", "u", "page", "pl", "http://www.podroze-pod-roza.krakow.pl/", tr, "cp1250", "text/html",
        "The same page with no label on a .pl host.", "windows-1250, strict UTF-8 as well")

    cz_title = "NÍŽE UVEDENÉ"
    cz_title = "OBEC LHOTA - NÍŽE PÍŠE STAROSTA"
    cz = page(cz_title, "<h1>%s</h1>\n" % cz_title + paras([
        "<b>NÍŽE PÍŠE STAROSTA</b>",
        "Vazeni obcane, od pondeli bude uzavrena silnice mezi Lhotou a Podhradim kvuli oprave mostu.",
        "<b>ÚŽINA U MLÝNA</b>".replace("MLÝNA", "MLYNA"),
        "Objizdka vede pres Horni Ves. Autobusy jezdi podle vylukoveho jizdniho radu.",
        "<b>MÍŠA A BLÍŽE NEURCENE AKCE</b>",
        "Kontakt: obecni urad, tel. 321 123 456.",
    ]), "", "cs")
    add("u_cz_village_cp1250_header", "u", "page", "cs", "http://www.obec-lhota.cz/zpravy/", cz, "cp1250",
        "text/html; charset=windows-1250",
        "A village notice typed without diacritics except its headings, whose only non-ASCII letters are Í or Ú before Š "
        "or Ž (CD 8A, CD 8E, DA 8E: strict UTF-8 pairs), under a windows-1250 header.", "windows-1250, strict UTF-8 as well")
    czm = cz.replace("<head>\n", "<head>\n" + equiv("iso-8859-2"))
    add("u_cz_village_latin2_meta", "u", "page", "cs", "http://www.obec-lhota.cz/uredni-deska/", czm, "iso8859_2", "text/html",
        "The same notice in ISO-8859-2 (Š A9, Ž AE, still strict UTF-8 pairs) under an http-equiv iso-8859-2.",
        "iso-8859-2, strict UTF-8 as well")
    add("u_cz_village_unlabelled_cz", "u", "page", "cs", "http://www.obec-lhota.cz/", cz, "cp1250", "text/html",
        "The windows-1250 notice with no label on a .cz host.", "windows-1250, strict UTF-8 as well")
    add("u_cz_village_latin2_unlabelled_cz", "u", "page", "cs", "http://www.obec-lhota.cz/archiv/", cz, "iso8859_2", "text/html",
        "The ISO-8859-2 notice with no label on a .cz host.", "iso-8859-2, strict UTF-8 as well")

    ro_title = "MAGAZINUL ÎŞI DESCHIDE PORTILE"
    ro = page(ro_title, "<h1>%s</h1>\n" % ro_title + paras([
        "Magazinul din strada Victoriei nr. 12 ÎŞI reia activitatea de luni, 8 decembrie.".replace("ÎŞI", "<b>ÎŞI</b>"),
        "Program: luni - vineri 9-20, sambata 10-16. Telefon 021 300 40 50.",
    ]), meta("iso-8859-2"), "ro")
    add("u_ro_shop_latin2_meta", "u", "page", "ro", "http://www.magazin-victoriei.ro/", ro, "iso8859_2", "text/html",
        "A Romanian shop notice whose only non-ASCII letters are Î before Ş (CE AA, a strict UTF-8 pair), typed otherwise "
        "without diacritics, under a meta iso-8859-2.", "iso-8859-2, strict UTF-8 as well")
    ro2 = ro.replace(meta("iso-8859-2"), "")
    add("u_ro_shop_unlabelled_ro", "u", "page", "ro", "http://www.magazin-victoriei.ro/program.html", ro2, "cp1250", "text/html",
        "The same notice with no label on a .ro host (windows-1250 bytes, the same as ISO-8859-2's here).",
        "windows-1250, strict UTF-8 as well")

    fr_title = "Pourquoi Ã© au lieu de é ?".replace("é ?", "e accent ?")
    fr = page("Pourquoi Ã© s'affiche", "<h1>Le mojibake explique</h1>\n" + paras([
        "Quand un texte UTF-8 est lu comme Latin-1, la lettre e accent aigu devient <code>Ã©</code>, e accent grave devient <code>Ã¨</code> et c cedille devient <code>Ã§</code>.",
        "Exemple vu sur un menu : <q>CrÃ©pes au chocolat</q>.",
        "Solution : declarer le bon encodage dans l'en-tete HTTP.",
    ]), "", "fr")
    add("u_fr_mojibake_howto_latin1_header", "u", "page", "fr", "http://blog.dev-pratique.fr/encodage/mojibake.html", fr,
        "cp1252", "text/html; charset=iso-8859-1",
        "A French tutorial about mojibake that quotes Ã© Ã¨ Ã§ literally; its only non-ASCII bytes are those pairs "
        "(C3 A9, C3 A8, C3 A7: strict UTF-8 for é è ç), under an iso-8859-1 header.", "windows-1252, strict UTF-8 as well")
    add("u_fr_mojibake_howto_unlabelled_fr", "u", "page", "fr", "http://blog.dev-pratique.fr/", fr, "cp1252", "text/html",
        "The same tutorial with no label on a .fr host.", "windows-1252, strict UTF-8 as well")
    fc = page("CAFÉ® - carte", "<h1>CAFÉ®</h1>\n" + paras([
        "La marque CAFÉ® est deposee. Torrefaction artisanale a Lyon depuis 1998.",
        "Espresso 1,80 EUR - Cappuccino 3,20 EUR",
    ]), meta("windows-1252"), "fr")
    add("u_fr_brand_cp1252_meta", "u", "page", "fr", "http://www.cafe-lyon-torrefaction.fr/", fc, "cp1252", "text/html",
        "A brand name in capitals followed by ® (C9 AE, a strict UTF-8 pair) as the only non-ASCII, under a meta windows-1252.",
        "windows-1252, strict UTF-8 as well")
    tr = page("MUŞ’TA KAR ALARMI", "<h1>MUŞ’TA KAR ALARMI</h1>\n" + paras([
        "Valilik okullarin iki gun tatil edildigini duyurdu.",
        "Karayollari ekipleri 40 noktada calisiyor.",
    ]), meta("windows-1254"), "tr")
    add("u_tr_snow_cp1254_meta", "u", "page", "tr", "http://www.haber-dogu.com.tr/mus-kar.html", tr, "cp1254", "text/html",
        "A Turkish headline whose only non-ASCII is Ş before a right single quote (DE 92, a strict UTF-8 pair), the body "
        "typed without Turkish letters, under a meta windows-1254.", "windows-1254, strict UTF-8 as well")

    # feeds
    h = "www.sm-zacisze.waw.pl"
    items = [("WSPÓŁPRACA Z MIASTEM", "Odbior odpadow w kazdy pierwszy wtorek."),
             ("PÓŁMARATON ZACISZA", "Zapisy do 20 marca."),
             ("PODRÓŻE SENIORA", "Wycieczka do Zakopanego.")]
    f = rss(h, "SM Zacisze", items, xdecl("windows-1250"))
    add("u_pl_rss_cp1250_decl", "u", "feed", "pl", "http://%s/rss.xml" % h, f, "cp1250", "application/rss+xml",
        "RSS 2.0 declared windows-1250, titles with Ó before Ł or Ż only (strict UTF-8 pairs).", "windows-1250, strict UTF-8 as well")
    f = rss(h, "SM Zacisze", items)
    add("u_pl_rss_undeclared_pl", "u", "feed", "pl", "http://%s/rss-bez.xml" % h, f, "cp1250", "application/rss+xml",
        "The same feed with no declaration and no charset, on a .pl host.", "windows-1250, strict UTF-8 as well")
    h = "www.obec-lhota.cz"
    ents = [("NÍŽE PÍŠE STAROSTA", "Uzavirka silnice."), ("ÚŽINA U MLYNA", "Objizdka pres Horni Ves.")]
    f = atom(h, "Obec Lhota", ents, xdecl("ISO-8859-2"))
    add("u_cz_atom_latin2_decl", "u", "feed", "cs", "http://%s/atom.xml" % h, f, "iso8859_2", "application/atom+xml",
        "Atom declared ISO-8859-2, titles whose only non-ASCII are Í or Ú before Š or Ž (strict UTF-8 pairs).",
        "iso-8859-2, strict UTF-8 as well")
    h = "blog.dev-pratique.fr"
    items = [("Pourquoi Ã© s'affiche", "Le mojibake explique."), ("Ã¨ et Ã§ : meme cause", "UTF-8 lu comme Latin-1.")]
    f = rss(h, "Dev pratique", items)
    add("u_fr_rss_latin1_header", "u", "feed", "fr", "http://%s/feed/" % h, f, "cp1252", "application/rss+xml; charset=ISO-8859-1",
        "RSS 2.0 under an ISO-8859-1 header, no declaration; titles quote Ã© Ã¨ Ã§ (strict UTF-8 pairs).",
        "windows-1252, strict UTF-8 as well")


# ================================================================ s: UTF-8 with stray bytes

def stray(src, marks):
    """UTF-8 bytes of src with each marker (a character standing for a stray
    byte) replaced by the windows-1252 byte a CMS pasted in."""
    out = src.encode("utf-8")
    for ch, byte in marks.items():
        out = out.replace(ch.encode("utf-8"), bytes([byte]))
    return out


def group_s():
    # Markers: U+E092 stands for a stray 0x92, U+E096 for 0x96, U+E085 for 0x85.
    A, D, E = "\ue092", "\ue096", "\ue085"
    marks = {A: 0x92, D: 0x96, E: 0x85}
    pub = {A: "’", D: "–", E: "…"}

    def both(src):
        text = src
        for k, v in pub.items():
            text = text.replace(k, v)
        return text, stray(src, marks)

    def one(cid, lang, url, title, lines, head, ctype, note, tag):
        src = page(title, "<h1>%s</h1>\n%s" % (title.split(" | ")[0], paras(lines)), head, lang)
        text, raw = both(src)
        add(cid, "s", "page", lang, url, text, "utf-8", ctype, note, tag, raw=raw)

    one("s_fr_cp1252_header_one_92", "fr", "http://www.mairie-saint-aubin.fr/actualites/marche-de-noel.html",
        "Marché de Noël | Mairie", [
            "Le marché de Noël aura lieu sur la place de l%séglise du 12 au 14 décembre." % A,
            "Buvette, crêpes et vin chaud ; entrée libre.",
        ], "", "text/html; charset=windows-1252",
        "French UTF-8 page under a windows-1252 header, with one stray 0x92 pasted as an apostrophe.",
        "utf-8 with one stray byte 92")
    one("s_de_latin1_meta_two_96", "de", "http://www.turnverein-musterhausen.de/termine.html",
        "Termine | TV Musterhausen", [
            "Hallenöffnung: Montag %s Freitag, 17 %s 22 Uhr." % (D, D),
            "Bitte saubere Hallenschuhe mitbringen. Größe egal, Hauptsache weiße Sohle.",
        ], meta("iso-8859-1"), "text/html",
        "German UTF-8 page under a meta iso-8859-1, with two stray 0x96 pasted as dashes.", "utf-8 with two stray bytes 96")
    one("s_en_cp1252_meta_several", "en", "http://www.riverside-dental.com/blog/flossing.html",
        "Don’t skip flossing | Riverside Dental", [
            "We%sve all heard it before %s but it%ss true%s" % (A, D, A, E),
            "Book a check-up: Mon–Fri, 8 am to 6 pm. Our hygienist, Zoë, speaks English and Français.",
            "Prices from €45 %s see our fees page." % D,
        ], meta("windows-1252"), "text/html",
        "English UTF-8 page (’ – € ë ç in UTF-8) under a meta windows-1252, with five stray bytes 92, 96 and 85 from a pasted draft.",
        "utf-8 with stray bytes 92 96 85")
    one("s_pl_cp1250_header_one_96", "pl", "http://www.kino-bajka.gda.pl/repertuar.html",
        "Repertuar | Kino Bajka", [
            "Seanse w sobotę: 16:00 %s bajki dla dzieci, 19:30 %s film dokumentalny." % (D, D),
            "Bilety: 18 zł, ulgowe 14 zł. Kasa czynna godzinę przed seansem.",
        ], "", "text/html; charset=windows-1250",
        "Polish UTF-8 page under a windows-1250 header, with two stray 0x96 (an en dash in windows-1250 too).",
        "utf-8 with two stray bytes 96")
    one("s_ru_cp1251_meta_one_85", "ru", "http://www.avtoshkola-start.ru/novosti/",
        "Новости автошколы", [
            "Набор в группы на январь открыт%s" % E,
            "Занятия по вторникам и четвергам, стоимость обучения 38 000 рублей.",
        ], meta("windows-1251"), "text/html",
        "Russian UTF-8 page under a meta windows-1251, with one stray 0x85 as an ellipsis.", "utf-8 with one stray byte 85")
    one("s_cz_latin2_header_two_92", "cs", "http://www.pension-u-lesa.cz/cenik.html",
        "Ceník | Penzion U Lesa", [
            "Dvoulůžkový pokoj 1 400 Kč za noc, snídaně v ceně.",
            "Host%ss dog welcome %s pes za příplatek 150 Kč." % (A, A),
        ], "", "text/html; charset=iso-8859-2",
        "Czech UTF-8 page under an iso-8859-2 header (which has C1 controls at 80-9F), with two stray 0x92.",
        "utf-8 with two stray bytes 92")
    one("s_zh_latin1_header_one_92", "zh-CN", "http://www.shanghai-cafe.com.cn/menu.html",
        "咖啡菜单", [
            "今日推荐：拿铁 32元，美式 25元。",
            "Barista%ss choice: 手冲耶加雪菲。" % A,
        ], "", "text/html; charset=ISO-8859-1",
        "Chinese UTF-8 page under a server's ISO-8859-1 default header, with one stray 0x92.", "utf-8 with one stray byte 92")
    one("s_es_unlabelled_one_92", "es", "http://www.restaurante-la-ria.es/carta.html",
        "Carta | La Ría", [
            "Pulpo a la gallega, 14 €. Merluza a la sidra, 18 €.",
            "Chef%ss special: arroz negro." % A,
        ], "", "text/html",
        "Spanish UTF-8 page with no label, with one stray 0x92, on a .es host.", "utf-8 with one stray byte 92")
    one("s_en_unlabelled_three_92", "en", "http://www.oakfield-library.org/news/winter-hours.html",
        "Winter hours", [
            "We%sre closed on Christmas Day and New Year%ss Day." % (A, A),
            "The café reopens on 3 January – see you there. Don%st forget your card." % A,
        ], "", "text/html",
        "English UTF-8 page (é and – in UTF-8) with no label and three stray 0x92.", "utf-8 with three stray bytes 92")
    one("s_zh_unlabelled_one_92_cn", "zh-CN", "http://www.hangzhou-chaguan.cn/about.html",
        "茶馆简介", [
            "本店位于西湖边，提供龙井、碧螺春等名茶。",
            "Owner%ss note: 每周一闭馆。" % A,
        ], "", "text/html",
        "Chinese UTF-8 page with no label and one stray 0x92, on a .cn host.", "utf-8 with one stray byte 92")
    one("s_ru_unlabelled_one_85_ru", "ru", "http://www.avtoshkola-start.ru/kontakty.html",
        "Контакты", [
            "Мы находимся у метро «Сокол»%s" % E,
            "Телефон: +7 495 000-00-00, ежедневно с 9 до 21.",
        ], "", "text/html",
        "Russian UTF-8 page with no label and one stray 0x85, on a .ru host.", "utf-8 with one stray byte 85")
    one("s_ja_unlabelled_one_85", "ja", "http://www.kyoto-yado.jp/oshirase.html",
        "お知らせ", [
            "年末年始の営業について%s" % E,
            "12月31日から1月3日まで休業いたします。",
        ], "", "text/html",
        "Japanese UTF-8 page with no label and one stray 0x85 pasted as an ellipsis, on a .jp host.", "utf-8 with one stray byte 85")
    one("s_de_utf8_meta_one_96", "de", "http://www.baeckerei-sonnenschein.de/oeffnungszeiten.html",
        "Öffnungszeiten", [
            "Mo %s Sa 6:00 bis 18:00 Uhr, sonntags 7:00 bis 11:00 Uhr." % D,
            "Frische Brötchen und Brezeln jeden Morgen.",
        ], meta("utf-8"), "text/html",
        "German UTF-8 page under a meta utf-8, with one stray 0x96.", "utf-8 with one stray byte 96")
    one("s_el_cp1253_header_one_92", "el", "http://www.taverna-kymata.gr/menu.html",
        "Μενού | Ταβέρνα Κύματα", [
            "Χωριάτικη σαλάτα 8 €, μουσακάς 12 €.",
            "Chef%ss pick: χταπόδι στα κάρβουνα." % A,
        ], "", "text/html; charset=windows-1253",
        "Greek UTF-8 page under a windows-1253 header, with one stray 0x92.", "utf-8 with one stray byte 92")
    one("s_fr_cp1252_meta_stray_in_title", "fr", "http://www.librairie-des-quais.fr/",
        "L%sété des livres" % A, [
            "Rencontre avec l%sautrice samedi à 15 h." % A,
            "Réservation conseillée.",
        ], meta("windows-1252"), "text/html",
        "French UTF-8 page under a meta windows-1252 with a stray 0x92 in its title and one in the text.",
        "utf-8 with two stray bytes 92")

    # feeds
    def feed_case(cid, lang, url, host, maker, items, decl, ctype, note, tag):
        src = maker(host, "News", items, decl)
        text, raw = both(src)
        add(cid, "s", "feed", lang, url, text, "utf-8", ctype, note, tag, raw=raw)

    feed_case("s_fr_rss_cp1252_decl_one_92", "fr", "http://www.mairie-saint-aubin.fr/rss.xml", "www.mairie-saint-aubin.fr", rss,
              [("Marché de Noël", "Place de l%séglise." % A), ("Fermeture de la médiathèque", "Travaux.")],
              xdecl("windows-1252"), "application/rss+xml",
              "RSS 2.0 in UTF-8 declared windows-1252, one stray 0x92 in a description.", "utf-8 with one stray byte 92")
    feed_case("s_en_rss_undeclared_two_92", "en", "http://www.oakfield-library.org/rss", "www.oakfield-library.org", rss,
              [("We%sre closed on Christmas Day" % A, "Café closed too."), ("New Year%ss Day hours" % A, "Opening at 10.")],
              "", "application/rss+xml",
              "RSS 2.0 in UTF-8 (é in UTF-8), no declaration, two stray 0x92 in titles.", "utf-8 with two stray bytes 92")
    feed_case("s_de_atom_latin1_header_one_96", "de", "http://www.turnverein-musterhausen.de/atom.xml",
              "www.turnverein-musterhausen.de", atom,
              [("Hallenzeiten Montag %s Freitag" % D, "Größe egal."), ("Weihnachtsfeier", "Glühwein für alle.")],
              xdecl("UTF-8"), "application/atom+xml; charset=iso-8859-1",
              "Atom in UTF-8 declared UTF-8 under an iso-8859-1 header, one stray 0x96 in a title.", "utf-8 with one stray byte 96")


# ================================================================ c: controls and binary

def group_c():
    def plain(cid, lang, url, text, raw, ctype, note, tag, want_text):
        add(cid, "c", "page", lang, url, text, None, ctype, note, tag, raw=raw,
            want={"title": "", "body": want_text}, ext="txt")

    # field separators
    rows = [("商品编号", "商品名称", "库存", "单价"), ("A1001", "东北大米 10公斤", "120", "59.90"),
            ("A1002", "五常稻花香 5公斤", "45", "88.00"), ("A1003", "有机小米 2公斤", "300", "32.50")]
    t = "\n".join("\x01".join(r) for r in rows) + "\n"
    plain("c_txt_soh_fields_gbk", "zh-CN", "http://data.liangyou-shop.cn/export/stock.txt", t, t.encode("gbk"), "text/plain",
          "A GBK stock export whose fields are separated by 0x01 (SOH), one record a line, served as text/plain with no charset.",
          "gbk with 01 separators", "\n".join(" ".join(r) for r in rows))
    gbk_rows, gbk_t = rows, t
    rows = [("id", "name", "city", "note"), ("17", "José Álvarez", "Sevilla", "cliente VIP"),
            ("18", "Zoë Müller", "Zürich", "pago pendiente"), ("19", "Łukasz Wróbel", "Kraków", "nuevo")]
    t = "\n".join("\x02".join(r) for r in rows) + "\n"
    src = "<html><head><title></title></head><body><pre>%s</pre></body></html>\n" % html.escape(gbk_t, quote=False)
    add("c_html_soh_fields_gbk_pre", "c", "page", "zh-CN", "http://data.liangyou-shop.cn/export/stock.html", src, "gbk",
        "text/html", "The SOH-separated GBK export of c_txt_soh_fields_gbk wrapped in a pre block and served as text/html "
        "with no charset.", "gbk with 01 separators",
        want={"title": "", "body": "\n".join(" ".join(r) for r in gbk_rows)})
    plain("c_txt_stx_fields_utf8", "es", "http://crm.ventas-iberia.com/export/clientes.txt", t, t.encode("utf-8"),
          "text/plain; charset=utf-8",
          "A UTF-8 customer export with 0x02 (STX) between fields, under a text/plain utf-8 header.", "utf-8 with 02 separators",
          "\n".join(" ".join(r) for r in rows))
    rows = [("Иванов", "Москва", "1985"), ("Петрова", "Казань", "1990"), ("Сидоров", "Пермь", "1978")]
    t = "\x1e".join("\x1f".join(r) for r in rows) + "\x1e\n"
    plain("c_txt_us_rs_cp1251_ru", "ru", "http://files.registr-spb.ru/export/people.dat", t, t.encode("cp1251"), "text/plain",
          "A windows-1251 export with 0x1F (unit separator) between fields and 0x1E (record separator) between records, "
          "all on one line, as text/plain with no charset on a .ru host.", "windows-1251 with 1F 1E separators",
          "\n".join(" ".join(r) for r in rows))
    cells = "".join("<tr><td>%s</td></tr>\n" % "\x1f".join(r) for r in
                    [("北京", "晴", "-3℃"), ("上海", "多云", "8℃"), ("广州", "小雨", "17℃")])
    src = page("天气预报", "<h1>今日天气</h1>\n<table>\n%s</table>\n<p>数据来源：气象台，每小时更新。</p>\n" % cells, meta("gbk"), "zh-CN")
    add("c_html_us_in_cells_gbk", "c", "page", "zh-CN", "http://tianqi.qixiang-wang.cn/today.html", src, "gbk", "text/html",
        "A GBK weather table whose cells hold fields joined by 0x1F, copied from a feed file, under a meta gbk.",
        "gbk with 1F separators")
    src = page("公告", "<h1>停水公告</h1>\n<p>因管線維修，\x01本週六上午9時至下午5時停水。</p>\n<p>\x02請住戶提前儲水。</p>\n", "", "zh-TW")
    add("c_html_soh_stx_big5_tw", "c", "page", "zh-TW", "http://www.shuiwu-taipei.com.tw/notice.html", src, "big5", "text/html",
        "An unlabelled Big5 notice with a stray 0x01 and 0x02 inside its paragraphs, on a .tw host.", "big5 with 01 02")

    src = page("Результаты", "<h1>Итоги забега</h1>\n<p>Иванов\x1f42:15\x1fМосква</p>\n<p>Петрова\x1f44:02\x1fКазань</p>\n"
               "<p>Поздравляем всех участников!</p>\n", "", "ru")
    add("c_html_us_cp1251_unlabelled_ru", "c", "page", "ru", "http://www.beg-klub.ru/itogi.html", src, "cp1251", "text/html",
        "An unlabelled windows-1251 results page whose lines hold fields joined by 0x1F, on a .ru host.",
        "windows-1251 with 1F separators")

    # overstrike
    def bold(s):
        return "".join(c + "\b" + c for c in s)

    def under(s):
        return "".join("_\b" + c for c in s)

    man = (bold("NAME") + "\n       ls - list directory contents\n\n" + bold("SYNOPSIS") + "\n       " + bold("ls") + " [" +
           under("OPTION") + "]... [" + under("FILE") + "]...\n\n" + bold("DESCRIPTION") +
           "\n       List information about the FILEs (the current directory by default).\n\f")
    wantman = ("NAME\n ls - list directory contents\nSYNOPSIS\n ls [OPTION]... [FILE]...\nDESCRIPTION\n"
               " List information about the FILEs (the current directory by default).")
    plain("c_man_overstrike_ascii", "en", "http://man.unix-docs.org/man1/ls.1.txt", man, man.encode("ascii"), "text/plain",
          "An ASCII manual page as nroff writes it for a terminal: headings bold by overstrike (X BS X), arguments underlined "
          "(_ BS X), a form feed at the end.", "ascii with backspaces and a form feed", wantman)
    src = "<html><head><title>ls(1)</title></head><body><pre>%s</pre></body></html>\n" % html.escape(man, quote=False)
    add("c_html_man_overstrike_pre", "c", "page", "en", "http://man.unix-docs.org/man1/ls.1.html", src, "ascii", "text/html",
        "The overstruck manual page of c_man_overstrike_ascii pasted into a pre block, served as text/html.",
        "ascii with backspaces and a form feed", want={"title": "ls(1)", "body": wantman})
    mand = (bold("BEZEICHNUNG") + "\n       grün - zeigt Größen an\n\n" + bold("ÜBERSICHT") + "\n       " + bold("grün") +
            " [" + under("DATEI") + "]\n\n" + bold("BESCHREIBUNG") + "\n       Gibt die Größe jeder Datei in Bytes aus.\n")
    wantd = ("BEZEICHNUNG\n grün - zeigt Größen an\nÜBERSICHT\n grün [DATEI]\nBESCHREIBUNG\n Gibt die Größe jeder Datei in Bytes aus.")
    plain("c_man_overstrike_utf8_de", "de", "http://handbuch.linux-hilfe.de/man1/gruen.1.txt", mand, mand.encode("utf-8"),
          "text/plain; charset=utf-8",
          "A German manual page in UTF-8 with overstruck bold headings, including Ü BS Ü and ü BS ü.",
          "utf-8 with backspaces", wantd)
    plain("c_man_overstrike_latin1_unlabelled_fr", "de", "http://doc.logiciels-libres.fr/man/gruen.txt", mand,
          mand.encode("cp1252"), "text/plain",
          "The German manual page in windows-1252 with no charset, on a .fr host.", "windows-1252 with backspaces", wantd)

    # form feeds
    rfc = ("Network Working Group                                        J. Doe\nRequest for Comments: 9999\n\n"
           "                     A Note on Page Breaks\n\n1.  Introduction\n\n   This memo has pages.\n\n"
           "Doe                           Informational                     [Page 1]\n\f\n"
           "2.  Discussion\n\n   Page two starts after a form feed.\n\n"
           "Doe                           Informational                     [Page 2]\n\f\n")
    plain("c_txt_formfeed_ascii", "en", "http://www.ietf-mirror.org/rfc/rfc9999.txt", rfc, rfc.encode("ascii"), "text/plain",
          "An RFC-style plain text with a form feed between pages.", "ascii with form feeds",
          "\n".join(l.strip() for l in rfc.replace("\f", "").split("\n") if l.strip()))
    jt = "第一章　総則\n\n　この規程は、社員の服務について定める。\n\f\n第二章　勤務\n\n　始業は午前九時、終業は午後六時とする。\n\f\n"
    plain("c_txt_formfeed_sjis_jp", "ja", "http://www.kisoku-sample.co.jp/kitei.txt", jt, jt.encode("cp932"), "text/plain",
          "A Shift_JIS plain-text rulebook with form feeds between chapters, no charset, on a .jp host.",
          "shift_jis with form feeds", "\n".join(l.strip("　 ") for l in jt.replace("\f", "").split("\n") if l.strip("　 ")))
    src = page("月報", "<h1>月報 2025年11月</h1>\n<pre>売上高　　1,234万円\n\f\n経常利益　　210万円\n</pre>\n<p>詳細は担当者まで。</p>\n",
               meta("euc-jp"), "ja")
    add("c_html_pre_formfeed_eucjp", "c", "page", "ja", "http://www.tsukiho-kaisha.co.jp/geppo.html", src, "euc_jp", "text/html",
        "An EUC-JP page with a form feed inside a pre block, under a meta euc-jp.", "euc-jp with a form feed")
    log = ("\x1b[32m[INFO]\x1b[0m 2025-12-01 08:00:01 服务启动成功\n\x1b[33m[WARN]\x1b[0m 2025-12-01 08:00:05 磁盘使用率 85%\n"
           "\x1b[31m[ERROR]\x1b[0m 2025-12-01 08:01:10 数据库连接超时\n")
    plain("c_txt_ansi_log_utf8_cn", "zh-CN", "http://logs.yunwei-tech.cn/app/today.log", log, log.encode("utf-8"), "text/plain",
          "A UTF-8 server log with ANSI colour escapes (ESC [ 32 m ...), as text/plain with no charset on a .cn host.",
          "utf-8 with escape sequences",
          "[INFO] 2025-12-01 08:00:01 服务启动成功\n[WARN] 2025-12-01 08:00:05 磁盘使用率 85%\n[ERROR] 2025-12-01 08:01:10 数据库连接超时")
    src = page("Jídelní lístek", "<h1>Polední menu</h1>\n<p>Polévka:\x0b gulášová\x0b 35 Kč</p>\n<p>Hlavní jídlo: svíčková na smetaně, 145 Kč</p>\n",
               meta("windows-1250"), "cs")
    add("c_html_vt_cp1250_cz", "c", "page", "cs", "http://www.restaurace-na-rohu.cz/menu.html", src, "cp1250", "text/html",
        "A windows-1250 lunch menu with vertical tabs (0x0B) from a spreadsheet paste, under a meta windows-1250.",
        "windows-1250 with vertical tabs")
    src = page("网站公告", "<h1>系统维护通知</h1>\n<p>本站将于12月6日凌晨2点至6点进行系统维护，期间暂停访问。</p>\n<p>给您带来不便，敬请谅解。</p>\n", "", "zh-CN")
    add("c_html_gbk_nul_padded_cn", "c", "page", "zh-CN", "http://www.xiaozhen-news.cn/notice.html", src, "gbk", "text/html",
        "An unlabelled GBK notice followed by 4,096 NUL bytes, as a half-written upload leaves it, on a .cn host.",
        "gbk followed by 4096 NUL bytes", raw=src.encode("gbk") + b"\0" * 4096)
    src = page("営業案内", "<h1>営業時間</h1>\n<p>平日は10時から19時まで営業しています。</p>\n<p>定休日：水曜日</p>\n", "", "ja")
    raw = src.encode("cp932").replace("定休日".encode("cp932"), b"\0" + "定休日".encode("cp932"))
    add("c_html_sjis_one_nul_jp", "c", "page", "ja", "http://www.hanaya-sakura.jp/annai.html", src, "cp932", "text/html",
        "An unlabelled Shift_JIS page with one NUL byte before a word, on a .jp host.", "shift_jis with one NUL byte", raw=raw)

    # binary bodies
    def png(w, h):
        def chunk(t, d):
            return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
        rows = b"".join(b"\0" + bytes((x * 7 + y * 13) & 0xff for x in range(w * 3)) for y in range(h))
        return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")

    def binary(cid, lang, url, raw, ctype, note, tag, kind="page", ext="bin"):
        add(cid, "c", kind, lang, url, None, None, ctype, note, tag, raw=raw, binary=True, ext=ext)

    body = page("首页", "<p>欢迎光临</p>\n", meta("utf-8"), "zh-CN").encode("utf-8") * 20
    binary("c_bin_gzip_as_html", "und", "http://www.kuaidi-chaxun.com/index.html", gzip.compress(body, 9, mtime=0),
           "text/html; charset=utf-8",
           "A gzip stream of an HTML page sent as text/html with no Content-Encoding header (a misconfigured cache).",
           "gzip stream")
    binary("c_bin_png_as_html_cn", "und", "http://img.tupian-cdn.cn/logo", png(64, 32), "text/html",
           "A PNG image served as text/html with no charset, on a .cn host.", "png image")
    binary("c_bin_png_as_html_gbk", "und", "http://img.tupian-cdn.cn/banner", png(40, 40), "text/html; charset=gbk",
           "A PNG image served as text/html; charset=gbk.", "png image")
    binary("c_bin_nul_filled_ru", "und", "http://www.portal-novosti.ru/index.html", b"\0" * 8192, "text/html",
           "8,192 NUL bytes served as text/html (a truncated file on a full disk), on a .ru host.", "NUL bytes only")
    zdata = b"PK\x03\x04\x14\x00\x00\x00\x08\x00" + bytes(range(256)) * 4 + b"PK\x05\x06" + b"\0" * 18
    binary("c_bin_zip_as_html_de", "und", "http://download.software-haus.de/setup", zdata, "text/html; charset=iso-8859-1",
           "Bytes of a ZIP archive served as text/html; charset=iso-8859-1, on a .de host.", "zip archive")
    fbody = rss("news.sokuho.jp", "速報", [("地震情報", "震度3"), ("交通情報", "遅延なし")], xdecl("UTF-8")).encode("utf-8")
    binary("c_bin_gzip_feed_jp", "und", "http://news.sokuho.jp/rss.xml", gzip.compress(fbody, 9, mtime=0),
           "application/rss+xml", "A gzip stream of a UTF-8 feed sent with no Content-Encoding header, on a .jp host.",
           "gzip stream", kind="feed", ext="xml")


# ================================================================ l: legacy text after 256 KiB of ASCII

def ascii_script(n):
    line = "  window.__cfg.push({id: %d, route: '/api/v2/items/%d', ttl: 3600, flags: ['a', 'b', 'c']});\n"
    out, i = ["<script>\nwindow.__cfg = [];\n"], 0
    size = 0
    while size < n:
        s = line % (i, i * 7)
        out.append(s)
        size += len(s)
        i += 1
    out.append("</script>\n")
    return "".join(out)


def ascii_comment(n):
    line = "  build 2025.12.%04d - asset bundle checksum 0123456789abcdef0123456789abcdef\n"
    out, size, i = ["<!--\n"], 0, 0
    while size < n:
        s = line % i
        out.append(s)
        size += len(s)
        i += 1
    out.append("-->\n")
    return "".join(out)


def ascii_css(n):
    out, size, i = ["<style>\n"], 0, 0
    while size < n:
        s = ".c%d{margin:0 %dpx;padding:%dpx;color:#%06x}\n" % (i, i % 17, i % 9, (i * 2654435761) & 0xffffff)
        out.append(s)
        size += len(s)
        i += 1
    out.append("</style>\n")
    return "".join(out)


def b64_img(n):
    raw = bytes(((i * 2654435761) >> 7) & 0xff for i in range(n * 3 // 4))
    return '<link rel="icon" href="data:image/png;base64,%s">\n' % base64.b64encode(raw).decode("ascii")


def group_l():
    K = 1024
    src = page("新闻中心", "<h1>本市今冬首场降雪</h1>\n" + paras([
        "受冷空气影响，本市今天凌晨迎来今冬首场降雪，部分路段积雪5厘米。",
        "交通部门提醒市民出行注意安全。"]), ascii_script(300 * K), "zh-CN")
    add("l_gbk_after_script_300k_cn", "l", "page", "zh-CN", "http://news.chengshi-ribao.cn/2025/12/01/snow.html", src, "gbk",
        "text/html", "300 KiB of an ASCII inline script in the head, then an unlabelled GBK article, on a .cn host.",
        "gbk after 300 KiB of ASCII")
    add("l_gbk_after_script_300k_com", "l", "page", "zh-CN", "http://www.chengshi-ribao.com/2025/12/01/snow.html", src, "gbk",
        "text/html", "Twin of l_gbk_after_script_300k_cn on a .com host.", "gbk after 300 KiB of ASCII")
    src = page("社區公告", "<h1>大樓電梯保養</h1>\n" + paras([
        "本大樓電梯將於十二月八日上午九時至十二時進行年度保養。",
        "保養期間請住戶改走樓梯，造成不便敬請見諒。"]), ascii_comment(270 * K), "zh-TW")
    add("l_big5_after_comment_270k_tw", "l", "page", "zh-TW", "http://www.dalou-guanli.com.tw/notice/elevator.html", src, "big5",
        "text/html", "270 KiB of an ASCII comment in the head, then an unlabelled Big5 notice, on a .tw host.", "big5 after 270 KiB of ASCII")
    src = page("新商品のご案内", "<h1>冬季限定スイーツ</h1>\n" + paras([
        "抹茶と栗のモンブランを十二月一日より販売いたします。",
        "数量限定のため、お早めにお買い求めください。"]), b64_img(280 * K), "ja")
    add("l_sjis_after_base64_img_280k_jp", "l", "page", "ja", "http://www.wagashi-kyoto.co.jp/news/winter.html", src, "cp932",
        "text/html", "An icon as a 280 KiB base64 data URI in the head, then an unlabelled Shift_JIS announcement, on a .jp host.",
        "shift_jis after 280 KiB of ASCII")
    src = page("Новости", "<h1>Открытие катка</h1>\n" + paras([
        "Каток в центральном парке откроется в субботу, 6 декабря.",
        "Вход свободный, прокат коньков 300 рублей в час."]), ascii_css(260 * K), "ru")
    add("l_cp1251_after_css_260k_ru", "l", "page", "ru", "http://www.park-kultury.ru/novosti/katok.html", src, "cp1251",
        "text/html", "260 KiB of an ASCII style sheet in the head, then an unlabelled windows-1251 article, on a .ru host.",
        "windows-1251 after 260 KiB of ASCII")
    src = page("공지사항", "<h1>연말 휴무 안내</h1>\n" + paras([
        "12월 31일부터 1월 2일까지 고객센터가 휴무합니다.",
        "온라인 주문은 정상적으로 접수됩니다."]), ascii_script(300 * K), "ko")
    add("l_euckr_after_script_300k_kr", "l", "page", "ko", "http://www.hanbit-shop.co.kr/notice/holiday.html", src, "euc_kr",
        "text/html", "300 KiB of an ASCII inline script in the head, then an unlabelled EUC-KR notice, on a .kr host.",
        "euc-kr after 300 KiB of ASCII")
    src = page("Release notes", "<h1>Version 4.2 – “Kirschblüte”</h1>\n" + paras([
        "Faster start-up, smaller downloads — and a new café theme.",
        "Thanks to Zoë, Jürgen and 李雷 for their patches."]), ascii_script(300 * K), "en")
    add("l_utf8_after_script_300k_com", "l", "page", "en", "http://www.notes-app.com/releases/4.2.html", src, "utf-8",
        "text/html", "300 KiB of an ASCII inline script in the head, then unlabelled UTF-8 text, on a .com host.",
        "utf-8 after 300 KiB of ASCII")
    src = page("Speisekarte", "<h1>Wochenkarte</h1>\n" + paras([
        "Montag: Königsberger Klopse mit Kartoffeln, 9,50 €",
        "Dienstag: Käsespätzle mit Röstzwiebeln, 8,90 €"]), ascii_comment(262 * K), "de")
    add("l_cp1252_after_comment_262k_de", "l", "page", "de", "http://www.gasthaus-zur-linde.de/karte.html", src, "cp1252",
        "text/html", "262 KiB of an ASCII comment in the head, then an unlabelled windows-1252 menu, on a .de host.",
        "windows-1252 after 262 KiB of ASCII")
    src = page("产品介绍", "<h1>智能电饭煲</h1>\n" + paras([
        "容量4升，支持预约和保温，适合三到五口之家。",
        "全国联保一年，七天无理由退换。"]), ascii_css(270 * K) + meta("gbk"), "zh-CN")
    add("l_gbk_meta_after_270k_cn", "l", "page", "zh-CN", "http://www.chufang-dianqi.cn/product/rice.html", src, "gbk",
        "text/html", "A meta gbk in the head after 270 KiB of ASCII style, then the GBK text, on a .cn host.",
        "gbk after 270 KiB of ASCII")
    src = page("Aktuality", "<h1>Nový jízdní řád</h1>\n" + paras([
        "Od neděle 14. prosince platí nový jízdní řád městské hromadné dopravy.",
        "Linka 12 bude nově jezdit až na sídliště Jih."]), ascii_script(280 * K), "cs")
    add("l_cp1250_after_script_280k_cz", "l", "page", "cs", "http://www.dopravni-podnik-mesta.cz/aktuality.html", src, "cp1250",
        "text/html", "280 KiB of an ASCII inline script in the head, then unlabelled windows-1250 text, on a .cz host.",
        "windows-1250 after 280 KiB of ASCII")
    # feeds
    h = "news.chengshi-ribao.cn"
    f = rss(h, "城市日报", [("本市今冬首场降雪", "部分路段积雪5厘米。"), ("地铁三号线开通", "全长二十公里。")])
    f = f.replace("<channel>\n", "<channel>\n" + ascii_comment(300 * K), 1)
    add("l_gbk_rss_after_comment_300k_cn", "l", "feed", "zh-CN", "http://%s/rss.xml" % h, f, "gbk", "application/rss+xml",
        "RSS 2.0 with no declaration whose channel opens with a 300 KiB ASCII comment, then GBK items, on a .cn host.",
        "gbk after 300 KiB of ASCII")
    h = "www.park-kultury.ru"
    f = rss(h, "Парк культуры", [("Открытие катка", "В субботу."), ("Ёлка в парке", "С 20 декабря.")])
    f = f.replace("<channel>\n", "<channel>\n" + ascii_comment(264 * K), 1)
    add("l_cp1251_rss_after_comment_264k_ru", "l", "feed", "ru", "http://%s/rss.xml" % h, f, "cp1251", "application/rss+xml",
        "RSS 2.0 with no declaration, a 264 KiB ASCII comment, then windows-1251 items, on a .ru host.",
        "windows-1251 after 264 KiB of ASCII")


# ================================================================ k: labels in unusual forms

def group_k():
    ru = page("Объявления", "<h1>Продам велосипед</h1>\n" + paras([
        "Горный велосипед, рама 19 дюймов, почти новый. Цена 15 000 рублей.",
        "Звонить вечером после семи."]), "", "ru")
    add("k_hdr_double_quoted_koi8r", "k", "page", "ru", "http://doska.obyavlenie-spb.ru/item/1001.html", ru, "koi8_r",
        'text/html; charset="KOI8-R"', "KOI8-R page under a header whose charset is in double quotes and upper case.", "koi8-r")
    cz = page("Oznámení", "<h1>Uzavírka mostu</h1>\n" + paras([
        "Most přes řeku bude od pondělí uzavřen kvůli opravě ložisek.",
        "Objížďka vede přes Horní Ves, zpoždění autobusů až 15 minut."]), "", "cs")
    add("k_hdr_spaces_cp1250", "k", "page", "cs", "http://www.mesto-brod.cz/oznameni/most.html", cz, "cp1250",
        "text/html ; charset = windows-1250", "windows-1250 page under a header with spaces around ; and =.", "windows-1250")
    add("k_hdr_label_cyrillic", "k", "page", "ru", "http://doska.obyavlenie-spb.ru/item/1002.html", ru, "iso8859_5",
        "text/html; charset=cyrillic", "ISO-8859-5 page under the label 'cyrillic' in the header.", "iso-8859-5")
    el = page("Ανακοινώσεις", "<h1>Διακοπή νερού</h1>\n" + paras([
        "Την Τρίτη θα γίνει διακοπή υδροδότησης από τις 9 έως τις 14.",
        "Ευχαριστούμε για την κατανόηση."]), "", "el")
    add("k_hdr_label_greek", "k", "page", "el", "http://www.dimos-kalamata.gr/anakoinoseis/nero.html", el, "iso8859_7",
        "text/html; charset=greek", "ISO-8859-7 page under the label 'greek' in the header.", "iso-8859-7")
    hu = page("Hírek", "<h1>Téli nyitvatartás</h1>\n" + paras([
        "A könyvtár hétfőtől péntekig 10 és 18 óra között tart nyitva.",
        "Ünnepnapokon zárva leszünk, köszönjük megértésüket."]), meta("l2"), "hu")
    add("k_meta_label_l2_hu", "k", "page", "hu", "http://www.konyvtar-szeged.hu/hirek.html", hu, "iso8859_2", "text/html",
        "ISO-8859-2 Hungarian page (ő ű) under a meta charset 'l2'.", "iso-8859-2")
    he = page("חדשות", "<h1>שעות פתיחה בחנוכה</h1>\n" + paras([
        "הספרייה תהיה פתוחה בין השעות 9 ל-13 בכל ימי החג.",
        "חג שמח לכל הקוראים."]), meta("logical"), "he")
    add("k_meta_label_logical_il", "k", "page", "he", "http://www.sifriya-haifa.co.il/news.html", he, "iso8859_8", "text/html",
        "ISO-8859-8 Hebrew in logical order under a meta charset 'logical' (the label of ISO-8859-8-I).", "iso-8859-8")
    pl = page("Cennik", "<h1>Cennik usług</h1>\n" + paras([
        "Strzyżenie męskie 45 zł, damskie od 70 zł.",
        "Zapraszamy od wtorku do soboty."]), meta("x-cp1250"), "pl")
    add("k_meta_label_x_cp1250_pl", "k", "page", "pl", "http://www.salon-fryzjerski-ewa.pl/cennik.html", pl, "cp1250", "text/html",
        "windows-1250 page under a meta charset 'x-cp1250'.", "windows-1250")
    ru2 = ru.replace("<head>\n", "<head>\n" + meta("windows1251"))
    add("k_meta_label_unknown_windows1251_ru", "k", "page", "ru", "http://doska.obyavlenie-spb.ru/item/1003.html", ru2, "cp1251",
        "text/html", "windows-1251 page under a meta 'windows1251' (no hyphen, not a label a browser knows), on a .ru host.",
        "windows-1251")
    x = '<?xml version="1.0" encoding="koi8-r"?>\n' + ru.replace("<!DOCTYPE html>\n<html", '<html xmlns="http://www.w3.org/1999/xhtml"')
    add("k_xhtml_xml_decl_koi8r", "k", "page", "ru", "http://doska.obyavlenie-spb.ru/item/1004.xhtml", x, "koi8_r",
        "application/xhtml+xml", "XHTML served as application/xhtml+xml, its encoding only in the XML declaration (koi8-r).",
        "koi8-r")
    add("k_bom_utf8_hdr_cp1250", "k", "page", "cs", "http://www.mesto-brod.cz/oznameni/most2.html", cz, "utf-8",
        "text/html; charset=windows-1250", "UTF-8 with a byte order mark under a windows-1250 header.",
        "utf-8 with a byte order mark", raw=b"\xef\xbb\xbf" + cz.encode("utf-8"))
    add("k_bom_utf16le_hdr_koi8r", "k", "page", "ru", "http://doska.obyavlenie-spb.ru/item/1005.html", ru, "utf-16-le",
        "text/html; charset=koi8-r", "UTF-16LE with a byte order mark under a koi8-r header.",
        "utf-16le with a byte order mark", raw=b"\xff\xfe" + ru.encode("utf-16-le"))
    # feeds
    h = "doska.obyavlenie-spb.ru"
    items = [("Продам велосипед", "Цена 15 000 рублей."), ("Сдам квартиру", "Однокомнатная, у метро.")]
    f = rss(h, "Доска", items, "<?xml version = '1.0' encoding = 'KOI8-R' ?>\n")
    add("k_rss_decl_spaces_single_quotes_koi8r", "k", "feed", "ru", "http://%s/rss.xml" % h, f, "koi8_r", "application/rss+xml",
        "RSS 2.0 in KOI8-R, declared with spaces around = and single quotes, upper-case label.", "koi8-r")
    h = "www.mesto-brod.cz"
    f = rss(h, "Město Brod", [("Uzavírka mostu", "Od pondělí."), ("Vánoční trhy", "Na náměstí.")], xdecl("WINDOWS-1250"))
    add("k_rss_decl_upper_cp1250", "k", "feed", "cs", "http://%s/rss.xml" % h, f, "cp1250", "text/xml",
        "RSS 2.0 in windows-1250 declared 'WINDOWS-1250' in upper case, served as text/xml.", "windows-1250")
    h = "www.dimos-kalamata.gr"
    f = atom(h, "Δήμος", [("Διακοπή νερού", "Την Τρίτη."), ("Χριστουγεννιάτικη αγορά", "Στην πλατεία.")], xdecl("ISO-8859-7"))
    add("k_atom_decl_iso88597_hdr_utf8", "k", "feed", "el", "http://%s/atom.xml" % h, f, "iso8859_7",
        "application/atom+xml; charset=utf-8", "Atom in ISO-8859-7, declared ISO-8859-7, under a stale utf-8 header.", "iso-8859-7")
    h = "www.kyiv-teatr.com.ua"
    f = rss(h, "Театр", [("Прем'єра «Лісова пісня»", "20 грудня."), ("Квитки на січень", "Вже у касі.")], xdecl("windows-1251"))
    add("k_rss_bom_utf8_decl_cp1251_ua", "k", "feed", "uk", "http://%s/rss.xml" % h, f, "utf-8", "application/rss+xml",
        "RSS 2.0 in UTF-8 with a byte order mark, declared windows-1251, on a .ua host.", "utf-8 with a byte order mark",
        raw=b"\xef\xbb\xbf" + f.encode("utf-8"))
    h = "www.librairie-des-quais.fr"
    f = rss(h, "Librairie", [("L’été des livres", "Rencontre samedi."), ("Coup de cœur", "Un roman à découvrir.")])
    add("k_rss_hdr_quoted_cp1252", "k", "feed", "fr", "http://%s/rss.xml" % h, f, "cp1252",
        'application/rss+xml; charset="windows-1252"', "RSS 2.0 in windows-1252 (’ œ) with no declaration, charset quoted in the header.",
        "windows-1252")


# ================================================================ t: country-code hosts

def cp1258_form(text):
    """Vietnamese as windows-1258 producers write it: each letter as the
    longest precomposed form the code page has, tone marks combining."""
    out = []
    for ch in text:
        try:
            ch.encode("cp1258")
            out.append(ch)
            continue
        except UnicodeEncodeError:
            pass
        d = unicodedata.normalize("NFD", ch)
        tones = "".join(m for m in d[1:] if m in "\u0300\u0301\u0303\u0309\u0323")
        out.append(unicodedata.normalize("NFC", d[0] + "".join(m for m in d[1:] if m not in tones)) + tones)
    return "".join(out)


def group_t():
    def twin(cid, lang, enc, cc_host, gen_host, path, title, lines, tag, label=""):
        src = page(title, "<h1>%s</h1>\n%s" % (title, paras(lines)), "", lang)
        add(cid + "_cc", "t", "page", lang, "http://%s%s" % (cc_host, path), src, enc, "text/html",
            "Short unlabelled %s page on a country-code host." % label, tag)
        add(cid + "_generic", "t", "page", lang, "http://%s%s" % (gen_host, path), src, enc, "text/html",
            "Twin of %s_cc: the same bytes on a generic host." % cid, tag)

    twin("t_ru_cp1251", "ru", "cp1251", "www.gazeta-tver.ru", "www.gazeta-tver.com", "/news/1.html",
         "Ремонт дороги", ["Улицу Советскую закроют на ремонт до пятницы."], "windows-1251", "windows-1251 Russian")
    twin("t_ua_koi8u", "uk", "koi8_u", "www.gazeta-lviv.com.ua", "www.gazeta-lviv.net", "/news/2.html",
         "Новини", ["Їжа для безпритульних тварин: збір у суботу."], "koi8-u", "KOI8-U Ukrainian")
    twin("t_cz_cp1250", "cs", "cp1250", "www.noviny-kolin.cz", "www.noviny-kolin.eu", "/zpravy/3.html",
         "Zprávy", ["Příští týden začne oprava náměstí."], "windows-1250", "windows-1250 Czech")
    twin("t_pl_latin2", "pl", "iso8859_2", "www.gazeta-opole.pl", "www.gazeta-opole.com", "/wiadomosci/4.html",
         "Wiadomości", ["Źródło zasilania w szkole naprawione."], "iso-8859-2", "ISO-8859-2 Polish")
    twin("t_hu_cp1250", "hu", "cp1250", "www.hirek-pecs.hu", "www.hirek-pecs.info", "/hirek/5.html",
         "Hírek", ["Szűkül az út a hídnál hétfőtől."], "windows-1250", "windows-1250 Hungarian")
    twin("t_gr_cp1253", "el", "cp1253", "www.nea-patra.gr", "www.nea-patra.org", "/arthra/6.html",
         "Νέα", ["Κλειστός ο δρόμος την Κυριακή."], "windows-1253", "windows-1253 Greek")
    twin("t_il_cp1255", "he", "cp1255", "www.hadashot-eilat.co.il", "www.hadashot-eilat.com", "/news/7.html",
         "חדשות", ["הכביש ייסגר ביום ראשון."], "windows-1255", "windows-1255 Hebrew")
    twin("t_th_tis620", "th", "tis_620", "www.khao-chiangmai.co.th", "www.khao-chiangmai.net", "/news/8.html",
         "ข่าว", ["ถนนปิดซ่อมวันอาทิตย์นี้"], "tis-620", "TIS-620 Thai")
    vi_title = cp1258_form("Tin tức")
    vi_line = cp1258_form("Đường sẽ đóng cửa vào Chủ nhật.")
    twin("t_vn_cp1258", "vi", "cp1258", "www.tintuc-hue.vn", "www.tintuc-hue.net", "/tin/9.html",
         vi_title, [vi_line], "windows-1258", "windows-1258 Vietnamese (tone marks as combining characters)")
    twin("t_tr_cp1254", "tr", "cp1254", "www.haber-izmir.com.tr", "www.haber-izmir.com", "/haber/10.html",
         "Haberler", ["Yol pazar günü trafiğe kapatılacak."], "windows-1254", "windows-1254 Turkish")
    twin("t_jp_sjis", "ja", "cp932", "www.shimbun-nara.jp", "www.shimbun-nara.com", "/news/11.html",
         "お知らせ", ["道路工事のため日曜日は通行止め"], "shift_jis", "Shift_JIS Japanese")
    twin("t_kr_euckr", "ko", "euc_kr", "www.sinmun-daegu.co.kr", "www.sinmun-daegu.com", "/news/12.html",
         "소식", ["일요일 도로 공사로 통행 금지"], "euc-kr", "EUC-KR Korean")
    twin("t_tw_big5", "zh-TW", "big5", "www.xinwen-tainan.com.tw", "www.xinwen-tainan.com", "/news/13.html",
         "消息", ["星期日道路施工封閉"], "big5", "Big5 Traditional Chinese")
    twin("t_jp_gbk", "zh-CN", "gbk", "www.zhongwen-osaka.jp", "www.zhongwen-osaka.cn", "/news/14.html",
         "通知", ["周日道路施工封闭"], "gbk", "GBK Simplified Chinese (a Chinese community site in Japan)")
    # feeds
    def tfeed(cid, lang, enc, host, items, tag):
        f = rss(host, "News", items)
        add(cid, "t", "feed", lang, "http://%s/rss.xml" % host, f, enc, "application/rss+xml",
            "Undeclared RSS 2.0 with no charset on a country-code host.", tag)

    tfeed("t_ru_rss_cp1251_ru", "ru", "cp1251", "www.gazeta-tver.ru", [("Ремонт дороги", "До пятницы."), ("Новый мост", "Открыт.")],
          "windows-1251")
    tfeed("t_gr_rss_cp1253_gr", "el", "cp1253", "www.nea-patra.gr", [("Κλειστός δρόμος", "Κυριακή."), ("Νέα πλατεία", "Ανοίγει.")],
          "windows-1253")
    tfeed("t_kr_rss_euckr_kr", "ko", "euc_kr", "www.sinmun-daegu.co.kr", [("도로 공사", "일요일."), ("새 다리 개통", "월요일.")],
          "euc-kr")
    tfeed("t_jp_rss_sjis_jp", "ja", "cp932", "www.shimbun-nara.jp", [("道路工事のお知らせ", "日曜日。"), ("新しい橋", "開通。")],
          "shift_jis")
    tfeed("t_il_rss_cp1255_il", "he", "cp1255", "www.hadashot-eilat.co.il", [("הכביש ייסגר", "ביום ראשון."), ("גשר חדש", "נפתח.")],
          "windows-1255")
    tfeed("t_cz_rss_cp1250_cz", "cs", "cp1250", "www.noviny-kolin.cz", [("Oprava náměstí", "Příští týden."), ("Nový most", "Otevřen.")],
          "windows-1250")


# ================================================================ t2: one short body on many hosts

TLD_HOSTS = {"fr": "www.le-petit-menu.fr", "de": "www.kleine-karte.de", "pl": "www.maly-jadlospis.pl",
             "ru": "www.malenkoe-menyu.ru", "jp": "www.chiisana-menu.jp", "cn": "www.xiao-caidan.cn",
             "tw": "www.xiao-caidan.com.tw", "kr": "www.jageun-menu.co.kr", "com": "www.tiny-menu.com"}


def group_t2():
    def spread(cid, lang, enc, tlds, title, lines, what, tag):
        src = page(title, "<h1>%s</h1>\n%s" % (title, paras(lines)), "", lang)
        for tld in tlds:
            add("%s_%s" % (cid, tld), "t2", "page", lang, "http://%s/%s.html" % (TLD_HOSTS[tld], cid), src, enc, "text/html",
                "%s, no label, on a .%s host; the same bytes are served on %s." % (
                    what, tld, ", ".join("." + t for t in tlds if t != tld)), tag)

    spread("t2_cp1252_two_letters", "en", "cp1252", ["fr", "de", "ru", "jp", "cn", "com"], "Daily menu",
           ["Lunch at Café Zoë: soup of the day and bread, 9.50"],
           "An English line whose only non-ASCII are é and ë in windows-1252", "windows-1252")
    spread("t2_utf8_short_de", "de", "utf-8", ["de", "pl", "ru", "jp", "tw", "com"], "Speisekarte",
           ["Heute: Kürbissuppe mit Brötchen, 6,50 €"],
           "A short German line in UTF-8 (ü, ö, €)", "utf-8")
    spread("t2_gbk_two_chars", "zh-CN", "gbk", ["cn", "tw", "jp", "kr", "ru", "com"], "Price list",
           ["Set lunch 价格: 28 yuan"], "An English line with two GBK characters", "gbk")

    def fspread(cid, lang, enc, tlds, items, what, tag):
        for tld in tlds:
            host = TLD_HOSTS[tld]
            f = rss(host, "Menu", items)
            add("%s_%s" % (cid, tld), "t2", "feed", lang, "http://%s/%s.xml" % (host, cid), f, enc, "application/rss+xml",
                "%s, no declaration and no charset, on a .%s host." % (what, tld), tag)

    fspread("t2_rss_utf8_short", "de", "utf-8", ["de", "jp", "com"], [("Kürbissuppe", "6,50 €"), ("Käsespätzle", "8,90 €")],
            "RSS 2.0 in UTF-8 with two short German titles", "utf-8")


# ================================================================ reading

SKIP = {"script", "style", "noscript", "svg", "nav", "footer", "template"}


class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.skip = 0
        self.in_title = False
        self.title = []
        self.parts = []

    def handle_starttag(self, tag, attrs):
        if tag in SKIP:
            self.skip += 1
        elif tag == "title":
            self.in_title = True

    def handle_endtag(self, tag):
        if tag in SKIP:
            self.skip = max(0, self.skip - 1)
        elif tag == "title":
            self.in_title = False

    def handle_data(self, data):
        if not self.skip:
            (self.title if self.in_title else self.parts).append(data)


def squash(s):
    return re.sub(r"[ \t\n\r\f\u00a0]+", " ", s).strip(" ")


def read_page(text):
    r = Reader()
    r.feed(text.lstrip("\ufeff"))
    r.close()
    return squash("".join(r.title)), [p for x in r.parts for p in (squash(y) for y in x.split("\n")) if p]


def read_feed(text):
    """The publisher's items: (title, description) of each item or entry."""
    import xml.etree.ElementTree as ET
    body = re.sub(r"^\ufeff?<\?xml[^>]*\?>", "", text.lstrip("\ufeff"))
    root = ET.fromstring(body)
    out = []
    for e in root.iter():
        if e.tag.split("}")[-1] in ("item", "entry"):
            kept = {c.tag.split("}")[-1]: (c.text or "") for c in e}
            out.append({"title": kept.get("title", "").strip(),
                        "description": kept.get("description") or kept.get("summary") or kept.get("content") or ""})
    return out


# Characters an excerpt stops at: controls, and those a reader may keep as a break although the page shows none.
CUT = re.compile(r"[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u0085\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufffd]+")


def excerpts(text, n=3, cap=80):
    """Up to n excerpts of a text as shown: its lines, white space squeezed,
    each the longest stretch without a control or break character (nor
    U+FFFD), cut at a space to at most cap characters. Whole lines come
    before stretches of cut lines, and beyond-ASCII before ASCII."""
    pieces = []
    for line in text.split("\n"):
        line = squash(line)
        q = max(CUT.split(line), key=len).strip()
        whole = q == line
        if len(q) > cap:
            q = q[:cap]
            q = q[:q.rfind(" ")] if " " in q else q
        q = q.strip()
        if len(q) >= 2 and q not in [p for p, _ in pieces]:
            pieces.append((q, whole))
    rank = sorted(range(len(pieces)), key=lambda i: (not pieces[i][1], not any(ord(c) > 127 for c in pieces[i][0]),
                                                      -len(pieces[i][0]) if not any(ord(c) > 127 for c in pieces[i][0]) else 0, i))
    chosen = set(rank[:n])
    return [pieces[i][0] for i in range(len(pieces)) if i in chosen]


def has_label(ctype, raw):
    if ctype and re.search(r"charset\s*=\s*[\"']?[^\"';\s]", ctype, re.I):
        return True
    if raw[:3] == b"\xef\xbb\xbf" or raw[:2] in (b"\xff\xfe", b"\xfe\xff"):
        return True
    # A meta counts anywhere in the head, where Chromium still honours it (even after 256 KiB of ASCII).
    body = re.search(rb"<body[\s>]", raw, re.I)
    head = raw[:max(1024, body.start() if body else 1024)].decode("latin-1")
    return bool(re.search(r"<meta[^>]*charset\s*=", head, re.I) or re.search(r"<\?xml[^>]*encoding\s*=", head, re.I))


# Python's codec for each encoding Chromium names, with the web's tables where Python's differ.
CODECS = {"gbk": "gb18030", "big5": "big5hkscs", "shift_jis": "cp932", "euc-kr": "cp949", "euc-jp": "euc_jp",
          "iso-8859-8-i": "iso8859_8", "windows-874": "cp874", "utf-16le": "utf-16-le", "utf-8": "utf-8"}


def decoded_as(raw, charset):
    """The bytes decoded in the encoding Chromium chose, by Python's codecs
    (a byte order mark dropped, a bad sequence as U+FFFD)."""
    name = charset.lower()
    codec = CODECS.get(name) or name.replace("windows-", "cp").replace("iso-8859-", "iso8859_").replace("koi8-", "koi8_")
    for bom in (b"\xef\xbb\xbf", b"\xff\xfe"):
        if raw.startswith(bom) and name in ("utf-8", "utf-16le"):
            raw = raw[len(bom):]
    return raw.decode(codec, errors="web" if codec == "gb18030" else "replace")


def _web_gbk(err):
    """GBK as the web reads it: a lone 0x80 is the euro sign, any other bad byte one U+FFFD."""
    return ("\u20ac" if err.object[err.start] == 0x80 else "\ufffd"), err.start + 1


codecs.register_error("web", _web_gbk)


def plain_of(s):
    return CUT.sub("", s)


def load_readings():
    if not os.path.exists(READINGS):
        return {}
    out = {}
    with open(READINGS, encoding="utf-8") as f:
        for line in f:
            if line.strip():
                r = json.loads(line)
                out[r["id"]] = r
    return out


def main():
    for g in (group_u, group_s, group_c, group_l, group_k, group_t, group_t2):
        g()
    readings = load_readings()
    problems = []
    os.makedirs(CASES_DIR, exist_ok=True)
    for name in os.listdir(CASES_DIR):
        os.remove(os.path.join(CASES_DIR, name))
    manifest = []
    for c in CASES:
        name = "cases/%s.%s" % (c["id"], c["ext"])
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(c["raw"])
        # the publisher's text
        want = c["want"]
        if want is None and not c["binary"]:
            if c["kind"] == "page":
                title, pieces = read_page(c["src"])
                want = {"title": title, "body": "\n".join(pieces)}
            else:
                want = {"items": read_feed(c["src"])}
        entry = {"id": c["id"], "kind": c["kind"], "lang": c["lang"], "producer": GROUPS[c["group"]], "url": c["url"],
                 "file": name, "content_type": c["ctype"], "content_encoding": None}
        r = readings.get(c["id"])
        b = (r or {}).get("browser") or {}
        note = c["note"]
        if c["binary"]:
            expect = {"outcome": "refused"}
            if b:
                shown = (b.get("title", "") + " " + (b.get("text") or "")).strip() if c["kind"] == "page" else \
                    "; ".join(i["title"] for i in b.get("items", [])) or "no item"
                shown = CUT.sub("�", shown)[:60]
                note += " Chromium reads it as %s and shows %s; the bytes are no text, and the expectation is that the reader refuses them." % (
                    b.get("charset"), json.dumps(shown, ensure_ascii=False))
        elif "Download is starting" in b.get("failed", ""):
            expect = {"outcome": "refused"}
            note += (" Chromium does not show it: a control byte near its start makes it take the text/plain body for "
                     "binary, and it downloads it instead; the expectation is that reading (nothing stored), want holds "
                     "the publisher's text.")
        elif not b or "failed" in b:
            expect = {"outcome": "stored"}
            if b:
                problems.append("%s: Chromium failed: %s" % (c["id"], b["failed"]))
        elif c["kind"] == "page":
            expect = {"outcome": "stored", "charset": b["charset"], "title": squash(b["title"]),
                      "text_contains": excerpts(b["text"])}
            if not has_label(c["ctype"], c["raw"]):
                expect["guess_ok"] = True
            same = squash(b["title"]) == want["title"] and \
                re.sub(r"\s+", "", b["text"]) == re.sub(r"\s+", "", want["body"])
            if not same:
                note += " Chromium reads it as %s and does not show the publisher's text (see want)." % b["charset"]
            for q in expect["text_contains"]:
                if q not in squash(b["text"]):
                    problems.append("%s: excerpt %r is not in Chromium's text" % (c["id"], q))
            # Chromium's reading is the bytes in the encoding it names: Python's codec gives the same title and excerpts.
            text = decoded_as(c["raw"], b["charset"])
            if c["ext"] == "txt":
                ptitle, ptext = "", squash(text)
            else:
                ptitle, pieces = read_page(text)
                r = Reader()
                r.feed(text.lstrip("\ufeff"))
                r.close()
                ptext = "\n".join(pieces) + "\n" + squash("".join(r.parts))
            if plain_of(ptitle) != plain_of(expect["title"]):
                problems.append("%s: Chromium's title %r is not the bytes read as %s (%r)" % (c["id"], expect["title"], b["charset"], ptitle))
            for q in expect["text_contains"]:
                if q not in ptext and q not in squash(plain_of(ptext)):
                    problems.append("%s: excerpt %r is not in the bytes read as %s" % (c["id"], q, b["charset"]))
        else:
            titles = [squash(i["title"]) for i in b.get("items", [])]
            expect = {"outcome": "stored", "charset": b["charset"], "items": len(titles), "titles": titles}
            if b.get("parsed"):
                mine = [plain_of(squash(i["title"])) for i in read_feed(decoded_as(c["raw"], b["charset"]))]
                if mine != [plain_of(t) for t in titles]:
                    problems.append("%s: Chromium's titles %r are not the bytes read as %s (%r)" % (c["id"], titles, b["charset"], mine))
            if not b.get("parsed"):
                note += " Chromium reads it as %s, and the text it decodes does not parse as XML." % b["charset"]
            elif titles != [i["title"] for i in want["items"]]:
                note += " Chromium reads it as %s and does not show the publisher's titles (see want)." % b["charset"]
        entry["expect"] = expect
        if want is not None:
            entry["want"] = want
        entry["note"] = "%s [bytes: %s]" % (note, c["tag"])
        manifest.append(entry)
    # the ring's own claims
    for cid, src, enc, raw in CHECK_ROUNDTRIP:
        body = raw[3:] if raw[:3] == b"\xef\xbb\xbf" else raw[2:] if raw[:2] == b"\xff\xfe" else raw
        got = body.decode(enc, errors="replace")
        if enc in ("utf-8",) and "stray" in next(c["tag"] for c in CASES if c["id"] == cid):
            continue
        if "\0" in got and "NUL" in next(c["tag"] for c in CASES if c["id"] == cid):
            got = got.replace("\0", "")
        if got != src:
            problems.append("%s: the bytes do not decode back to the source in %s" % (cid, enc))
    for c in CASES:
        tag = c["tag"]
        if "strict UTF-8 as well" in tag:
            try:
                c["raw"].decode("utf-8")
            except UnicodeDecodeError:
                problems.append("%s: said to be strict UTF-8 and is not" % c["id"])
        if "stray" in tag:
            try:
                c["raw"].decode("utf-8")
                problems.append("%s: said to hold stray bytes and is strict UTF-8" % c["id"])
            except UnicodeDecodeError:
                pass
        if c["group"] in ("t", "t2") or (c["group"] == "l" and "meta" not in c["id"]):
            if has_label(c["ctype"], c["raw"]) or b"charset" in c["raw"].lower():
                problems.append("%s: said to be unlabelled and is not" % c["id"])
        if c["group"] == "l" and c["raw"][:256 * 1024].isascii() is False:
            problems.append("%s: a byte beyond ASCII in its first 256 KiB" % c["id"])
    for m in manifest:
        w = m.get("want")
        if w and m["kind"] == "page" and not (w["title"] or w["body"]):
            problems.append("%s: empty publisher's text" % m["id"])
        if w and m["kind"] == "feed" and not w["items"]:
            problems.append("%s: no publisher's item" % m["id"])
    ids = [m["id"] for m in manifest]
    if len(ids) != len(set(ids)):
        problems.append("duplicate ids")
    urls = [m["url"] for m in manifest]
    if len(urls) != len(set(urls)):
        problems.append("duplicate urls")
    with open(os.path.join(HERE, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False, indent=1)
        f.write("\n")
    for p in problems:
        print("PROBLEM:", p)
    kinds = {}
    for m in manifest:
        kinds[m["kind"]] = kinds.get(m["kind"], 0) + 1
    print("cases:", len(manifest), kinds, "readings:", len(readings))
    return 1 if problems else 0


if __name__ == "__main__":
    raise SystemExit(main())
