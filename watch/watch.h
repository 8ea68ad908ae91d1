// tav::watch — web watches: the watch thread (alert pass every minute, one
// due site per cycle under a lease), page and feed fetches over checked
// addresses, readable page text, site checks that record visits against a
// baseline, feed items and hand-entered posts as de-duplicated articles,
// watched sites with their URL match scopes, and events with fact checks.
//
// Threads: loop() runs on the "zelkor-watch" thread; the action handlers
// (check, article_preview, post, site, site_scope, event) on request
// threads. Nothing is shared in memory: the site lease is the `busy` column
// (wall-clock nanoseconds of the taker, live for LEASE_NS), and every
// function opens its own transaction except those taking a db::Conn&, which
// work inside the caller's write transaction. No database connection is
// open while a page is fetched.
//
// Errors: refusals are ValueError (or KeyError for a missing request key)
// with the user sentence; refused addresses are tirsa::InvalidProductURL;
// network failures net::NetworkError; database errors db::DatabaseError.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/stop_event.h"
#include "store/db.h"

namespace tav::quenby {
struct Element;
}

namespace tav::watch {

// ------------------------------------------------------------ page fetch --

struct FetchResult {
  int status = 0;         // of the last response
  std::string final;      // the URL of the last request, as requested
  Json chain;             // [{"url", "status"}] per response received
  std::string raw;        // the last body, at most 2,000,000 bytes, chunking undone
  std::string ctype;      // the last Content-Type, or ""
  std::string coding;     // the last Content-Encoding, or "": `raw` is as received
};

// GET of a public http(s) address: each of at most 6 hops is checked with
// tirsa::check_url and connected only at its checked addresses, sending
// exactly User-Agent "ZELKOR-TAV-Monitor/<VERSION>", Accept-Encoding
// identity and Accept (besides Host); 301/302/303/307/308 with a non-empty
// Location are followed (resolved against the current URL), anything else is
// the last response, whose body is read in pieces of at most 32768 bytes
// within one 25 s deadline (10 s per read) that bounds every hop's
// connection, head and body. Fails with "读取超时" (the deadline passed,
// mid-read included), "页面超过 2 MB", "跳转次数超过上限", the address
// refusals and "请求超时" of the checks and connection, and NetworkError
// (Stopped at the server's stop).
FetchResult fetch(std::string_view url);

// The text of `raw`: a byte order mark decides first; then the charset the
// Content-Type `ctype` names, else the first a meta tag in the first 4096
// bytes names (read as the browsers' prescan reads them: a script's or
// link's charset attribute names nothing), else the encoding of an XML
// declaration that opens `raw`; a label found in the document that names
// UTF-16 reads as UTF-8 there, x-user-defined as windows-1252. A label
// outside tav::charset's tables names nothing. Then as
// charset::read_replacing reads (the declared label strictly, "utf-8-sig",
// UTF-8 with a few bad bytes, and without a label the encoding the
// reference browser's detector names for the page's address `url`, or its
// default; the Latin-1 and ASCII labels read as windows-1252, the Big5
// labels as Big5-HKSCS). `replaced`, when given, receives the number
// of U+FFFD the reading wrote (the publisher's own not counted); `guess`,
// when given, the name of the encoding a guess read it in, or ""; `declared`,
// when given, the known label the page carries, or "".
// An unknown label and no known one counts exactly as no label;
// `unknown_label`, when given, receives it then ("" otherwise), so that a
// caller refusing the text names it (unknown_charset). A label the web
// reads as no text (ISO-2022-KR, HZ) is refused with UNKNOWN_CHARSET
// followed by the label in quotes whatever the bytes, a byte order mark
// aside; nothing else fails.
std::string decode(std::string_view raw, std::string_view ctype, std::size_t* replaced = nullptr,
                   std::string* guess = nullptr, std::string* unknown_label = nullptr, std::string_view url = {},
                   std::string* declared = nullptr);

// The refusal of text read under the label `label` that no table holds:
// UNKNOWN_CHARSET followed by the label (its first 40 characters) in quotes.
ValueError unknown_charset(std::string_view label);

// `raw` with the content codings `coding` names (a Content-Encoding value)
// undone, last applied first: gzip (x-gzip) and deflate (zlib or bare);
// "identity" and an empty value leave it as it is. Fails with "页面超过 2 MB"
// when a decoded body passes 2,000,000 bytes (it stops there), UNREADABLE
// for a damaged stream, CUT_SHORT for one that ends before its last block
// does (one whose check value after it is missing reads as whole) and
// "不支持的内容编码 <coding>" for any other coding.
std::string undo_coding(std::string raw, std::string_view coding);

// The start of the failure of a page that declares an encoding nobody
// knows and whose reading as an unlabelled page is refused, and of one
// under a label the web reads as no text; the label follows in quotes.
inline constexpr const char* UNKNOWN_CHARSET = "网页声明了无法识别的编码";

// The failure of a page or feed whose bytes give no text: a damaged
// compressed body, or text that holds U+0000 or is mostly U+FFFD.
inline constexpr const char* UNREADABLE = "页面无法作为文本读取";

// The failure of a compressed body that ends before its compressed data
// does: what arrived is a part of the page, not the page.
inline constexpr const char* CUT_SHORT = "页面压缩数据不完整";

// `ref` resolved against the absolute URL `base` (RFC 3986, section 5.2),
// with dot segments removed.
std::string resolve_reference(std::string_view base, std::string_view ref);

// ------------------------------------------------------- readable text --

struct PageText {
  std::string title;  // at most 300 code points, stripped
  std::string body;   // non-blank lines, white space collapsed, at most 70000 code points
};

// The title and readable body of an HTML document, fragment or plain text.
PageText page_text(std::string_view v);

// The same of the XHTML held in element `e` (the content of an Atom text of
// type "xhtml"): its descendants read by page_text's rules, element names by
// their local name in lower case; `e`'s own name and tail play no part.
PageText xhtml_text(const quenby::Element& e);

// Action "article_preview": {"url": final URL, "title", "body"} of the page
// at `d["url"]` (text of at most 2000 characters), for a changeable project
// `d["p"]`. "原文地址未返回可读正文" unless the final status is 2xx and the
// content type names html or text/plain; the fetch's and undo_coding's
// refusals otherwise, "读取超时" for one read unanswered too, and "无法连接原文地址，请核对网址或
// 稍后重试" for a page that cannot be reached (refused, reset, unresolvable,
// TLS failure, a malformed reply).
Json article_preview(const Json& d);

// ------------------------------------------------------------ feed items --

// The items of an RSS 1.0/2.0 or Atom document (at most 150, document
// order), each {"title", "url", "body", "published"}; items without a title
// are skipped. A body from an Atom text of type "xhtml" keeps its blocks as
// lines (xhtml_text); other bodies are page_text of all their text joined.
// `ctype`, the Content-Type the document came with, names its charset to
// quenby::parse. `replaced`, when given, receives for each item returned
// the number of U+FFFD its reading wrote within the item's element
// (quenby::Element::replaced); `guess`, the name of the encoding a guess
// read the document in, or "" (quenby::parse); `left_out`, the item
// elements it returned nothing for (no title, or past the 150th); `feed`,
// the same two counts apart and the feed's own title (FeedReading).
// "链接未返回 RSS 或 Atom" for another root; the refusal and syntax errors of
// quenby::parse pass through.
struct FeedReading {
  std::size_t untitled = 0;  // item elements without a title
  std::size_t beyond = 0;    // item elements past the 150th
  // The channel's title (RSS) or the feed's (Atom), white space trimmed,
  // cut to 300 code points; "" when it has none. `title_replaced`: the
  // U+FFFD its reading wrote within the title element.
  std::string title;
  std::size_t title_replaced = 0;
  // The known label the feed carries (quenby::parse), "" for none.
  std::string declared;
};
Json feed_items(std::string_view raw, std::string_view source, std::string_view ctype = "",
                std::vector<std::size_t>* replaced = nullptr, std::string* guess = nullptr,
                std::size_t* left_out = nullptr, FeedReading* feed = nullptr);

// ------------------------------------------------------ outside articles --

// Stores one article of project `p` (its changeability checked by the
// caller) on the caller's write connection and returns its id, or the id of
// the earlier article with the same key (nothing written then). Every check
// runs before any write, in this order: title (300), body (100000, the
// title when empty), url (2000, tirsa::product_url), tone ("评价格式无效"),
// then, for a new article, a given event of `p` (the missing-record error),
// published (150), entity (160). A feed article (`site` set, tone "待判")
// gets the complaint hint of tav::signals and the hint's event (reused by
// title and object, or new); a negative one a new event.
std::int64_t add_article(db::Conn& c, const Json& p, const Json& d, const Json& site = nullptr);

// Action "post": add_article for project `d["p"]` without a site in one
// write transaction. {"id": article id}.
Json add_post(const Json& d);

// ------------------------------------------------------- watched sites --

// Action "site": registers a page or feed of `d["p"]`. {"id": site id}.
// Messages: "网站设置无效", those of db::text/num, tirsa::product_url,
// catalog::check_ids and save_scope; a duplicate (p, url, type) raises
// db::IntegrityError.
Json add_site(const Json& d);

// Action "site_scope": replaces the match scope of page `d["site"]` when
// `d["previous"]` (required key) equals the stored one, else
// "网址匹配范围已变化，请重新打开". {"ok": true}.
Json change_scope(const Json& d);

// Checks `scope` against `url` and upserts it for `site` on the caller's
// write connection: "请选择网址匹配范围" (not page/path/domain),
// "整域请填写域名首页，目录匹配请填写不含查询参数的目录地址",
// "请填写具体目录，匹配整个域名可选择整域".
void save_scope(db::Conn& c, const Json& site, const std::string& url, const Json& scope);

// ---------------------------------------------------------------- events --

// Action "event": links a done sample (`sample` set) or an article
// (`article` set) to an event, or updates an event's status ("未知事件状态"),
// fact ("事实核实状态无效") and note (2000). {"id": event id}.
Json manage_event(const Json& d);

// ----------------------------------------------------- checks and leases --

// How long a lease stays live, in nanoseconds.
inline constexpr std::int64_t LEASE_NS = 180'000'000'000;

// One check of a leased site (the mapping take() returns): fetches and
// reads with no connection open, then in one write transaction re-checks the
// lease ("巡检已过期，请刷新记录" when lost), offers a feed's items to
// add_article (each in a savepoint; an item refused with its link is
// offered again without it, and one refused even so is left out), stores
// the visit with its change label and sets the next due time while
// clearing the lease. The body's content coding is undone first
// (undo_coding). A page whose title or body is no text (U+0000, or mostly
// U+FFFD that its reading wrote in place of bytes, never the publisher's
// own) fails the visit with UNREADABLE and nothing of it is stored; so
// does a feed all of whose items are no text (an item's title or body is
// also none when it is nothing but such U+FFFD), while a feed that also has
// readable items keeps those and leaves the others out (in the visit's
// text too). Every item element is stored or counted: the visit keeps how
// many were left out (`omitted`) and why (`reasons`, the compact JSON of
// {"unreadable": no text, "refused": refused even without their link,
// "untitled": no title, "beyond": past the 150th} with the reasons met,
// "" when none was left out), the feed's own title (`channel`, "" when it
// has none, when its reading could not read it, and for a page; `title`
// stays "订阅源", which the digest covers), the name of the encoding the
// page or feed was read in where neither its label nor its byte order mark
// nor strict UTF-8 decided (`guess`: "" also for a label held through a
// few stray bytes) and, beside a guess, the label it carried and that was
// not followed (`declared`, "" when it carried none: the detector's or
// UTF-8's guess); the log says once per visit how many were left out and
// why.
// Fetch and reading failures are stored as a "检查失败" visit, not raised.
// Returns {"id", "change", "error"}, with "omitted" and "reasons" (the
// object) after a feed that left items out, "guess" after a reading that
// was a guess and "declared" where that guess set a label aside.
Json inspect_claim(const Json& site);

// Leases a site in one write transaction and returns its row with the new
// `busy` token, or null. An unset `sid` takes the earliest due, scheduled
// site of any non-demo project whose lease is absent or expired; a set one
// takes site `sid` of the changeable project `p` ("正在检查此网址" while its
// lease is live).
Json take(const Json& p = nullptr, const Json& sid = nullptr);

// inspect_claim(site); when it raises, clears the lease if the row still
// holds this check's token, moving a scheduled site's due to at least now +
// 300 s in the same statement, and raises the check's error again.
Json inspect(const Json& site);

// Action "check": checks site `d["site"]` of the changeable project
// `d["p"]` at once (the missing-record error when `site` is not set).
Json check(const Json& d);

// The watch thread's body: runs cycles until `stop` is set.
void loop(StopEvent& stop);

namespace detail {
// One cycle of loop(), `mono` reading the monotonic clock: the alert pass
// when more than 60 s have passed since `last_check` (each project's
// evaluation guarded and logged on its own; `last_check` set to the clock
// after the pass), then take() and inspect(). True when a site was checked;
// errors of the take and the check are raised.
bool cycle(double& last_check, const std::function<double()>& mono);
}  // namespace detail

}  // namespace tav::watch
