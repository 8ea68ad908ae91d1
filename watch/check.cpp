// Site checks and leases: one check reads the site with no database
// connection open, then records the visit, the feed's articles and the next
// due time in one write transaction that first re-checks the lease; the
// watch thread's loop and the "check" action drive it.
#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>
#include <typeinfo>

#include "analysis/signals.h"
#include "base/clock.h"
#include "base/charset.h"
#include "base/digest.h"
#include "base/log.h"
#include "store/disk_full.h"
#include "base/text.h"
#include "catalog/request.h"
#include "net/net.h"
#include "watch/watch.h"

namespace tav::watch {
namespace {

const char* const LOG_NAME = "watch";
const char* const SAVE_FAILED = "网站巡检未能保存，将重新检查";
// A failed check moves a scheduled site at least this far into the future,
// so one failing site cannot hold the watch thread in a tight loop.
constexpr std::int64_t RETRY_S = 300;

// The stored text of a reading failure: its message cut to 300 code
// points, or its kind's name when the message is empty.
std::string failure_text(const std::exception& e) {
  std::string message = e.what();
  if (!message.empty()) return text::slice(message, 0, 300);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                              std::free);
  std::string kind = status == 0 && name ? name.get() : typeid(e).name();
  auto colon = kind.rfind("::");
  return colon == std::string::npos ? kind : kind.substr(colon + 2);
}

// True when `s` is no text a user would take for what was published: it
// holds U+0000 (an image or other bytes behind the address), or the
// reading wrote U+FFFD, the C1 controls of windows-1252's undefined bytes
// or C0 controls other than white space and the escape for more than one
// code point in twenty (three always pass: a cut
// character or two in a short title or description),
// or, for a feed item's text (`whole`), for all it holds but white space.
// C0 controls count only beside another sign of a binary body: three kinds
// of them or more, or a compressed stream's header at the start of the
// bytes (`packed`); one kind alone is a separator a table or an export
// repeats (0x01, 0x02) or a man page's backspace overstrike, which is text.
// `written` counts the U+FFFD the reading wrote into the text `s` is part
// of; those `s` may hold are taken off it, so a U+FFFD the publisher wrote
// counts only where the reading's own could stand.
bool unreadable(std::string_view s, std::size_t& written, bool whole = false, bool packed = false) {
  if (s.find('\0') != std::string_view::npos) return true;
  std::size_t seen = 0;
  for (std::size_t at = s.find("\xEF\xBF\xBD"); at != std::string_view::npos && seen < written;
       at = s.find("\xEF\xBF\xBD", at + 3))
    ++seen;
  written -= seen;
  // 0x81, 0x8D, 0x8F, 0x90 and 0x9D are the bytes no page of the Latin
  // labels defines: their C1 controls are no text either, counted as the
  // reading's U+FFFD are. The other C1 controls are what an ISO label makes
  // of a publisher's windows-1252 quotes and dashes, which browsers show.
  for (std::size_t at = s.find('\xC2'); at != std::string_view::npos; at = s.find('\xC2', at + 1))
    if (at + 1 < s.size())
      for (unsigned char undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        seen += static_cast<unsigned char>(s[at + 1]) == undefined;
  // So are the C0 controls that are no white space and no escape (U+0001..
  // U+0008, U+000E..U+001A, U+007F): bytes of a binary body, which a
  // single-byte reading keeps as they are. (The escape stays: an
  // ISO-2022-JP page, which browsers no longer detect, reads as its ASCII.)
  std::size_t controls = 0;
  std::array<bool, 0x80> kind{};
  for (unsigned char ch : s)
    if ((ch >= 0x01 && ch <= 0x08) || (ch >= 0x0E && ch <= 0x1A) || ch == 0x7F) {
      ++controls;
      kind[ch] = true;
    }
  if (packed || std::count(kind.begin(), kind.end(), true) >= 3) seen += controls;
  if (seen == 0) return false;
  std::size_t code_points = 0, other = 0;
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
    const char32_t cp = text::decode_one(s, i, len);
    ++code_points;
    other += cp != 0xFFFD && !text::is_space(cp);
  }
  if (whole && other == 0) return true;
  return seen > 3 && seen * 20 > code_points;
}

// True when `raw` opens with the header of a compressed stream (gzip,
// zlib at its usual levels, bzip2, xz, zstd, ZIP, 7z): bytes no page is,
// whatever a reading makes of them.
bool compressed(std::string_view raw) {
  for (std::string_view magic : {std::string_view("\x1F\x8B", 2), std::string_view("\x78\x01", 2),
                                 std::string_view("\x78\x9C", 2), std::string_view("\x78\xDA", 2),
                                 std::string_view("BZh"), std::string_view("\xFD" "7zXZ\0", 6),
                                 std::string_view("\x28\xB5\x2F\xFD", 4), std::string_view("PK\x03\x04", 4),
                                 std::string_view("7z\xBC\xAF\x27\x1C", 6)})
    if (raw.starts_with(magic)) return true;
  return false;
}

std::string change_label(const std::string& error, const std::optional<Json>& baseline, const std::string& fingerprint,
                         const std::string& final) {
  if (!error.empty()) return "检查失败";
  if (!baseline) return "建立基线";
  if ((*baseline)["digest"] != fingerprint || (*baseline)["final"] != final) return "页面变化";
  return "无变化";
}

}  // namespace

Json inspect_claim(const Json& site) {
  int status = 0;
  std::string final = site.at("url").get<std::string>();
  Json chain = Json::array();
  std::string title, body, fingerprint, error;
  Json items = Json::array();
  std::size_t unreadable_items = 0;  // feed items left out as no text
  FeedReading feed;                  // item elements without a title or past the 150th, the feed's title
  std::string channel;               // the feed's own title, where it reads as text
  std::string guess;                 // the encoding a guess read the page or feed in
  std::string declared;              // the known label the page or feed carries

  try {
    FetchResult got = fetch(final);
    status = got.status;
    final = got.final;
    chain = got.chain;
    if (status < 200 || status >= 300) throw ValueError("HTTP " + std::to_string(status));
    // Nothing is kept of a reading that is not text: no title, body or item.
    // A feed is judged item by item: an item whose title or body its
    // reading could not read is left out, and the feed fails only when
    // that leaves none of its items.
    if (site.at("type") == "feed") {
      std::vector<std::size_t> replaced;
      Json read_items =
          feed_items(undo_coding(std::move(got.raw), got.coding), final, got.ctype, &replaced, &guess, nullptr, &feed);
      for (std::size_t i = 0; i < read_items.size(); ++i) {
        const Json& item = read_items[i];
        if (unreadable(item["title"].get_ref<const std::string&>(), replaced[i], true) ||
            unreadable(item["body"].get_ref<const std::string&>(), replaced[i], true)) {
          ++unreadable_items;
          continue;
        }
        if (!items.empty()) body += '\n';
        body += item["title"].get_ref<const std::string&>();
        items.push_back(std::move(read_items[i]));
      }
      declared = feed.declared;
      if (items.empty() && unreadable_items) throw ValueError(UNREADABLE);
      // The stored title stays the literal one the digest has always
      // covered; the feed's own title is kept beside it, for the reader.
      title = "订阅源";
      if (!unreadable(feed.title, feed.title_replaced, true)) channel = std::move(feed.title);
    } else {
      std::string ctype = text::ascii_lower(got.ctype);
      if (!ctype.empty() && ctype.find("html") == std::string::npos && ctype.find("text/plain") == std::string::npos)
        throw ValueError("该地址未返回可读网页");
      std::size_t replaced = 0;
      std::string unknown_label;
      const std::string raw = undo_coding(std::move(got.raw), got.coding);
      const bool packed = compressed(raw);
      PageText page = page_text(decode(raw, got.ctype, &replaced, &guess, &unknown_label, final, &declared));
      // Under a label nobody knows, a reading that gives no text is refused
      // with the label's name, as the likelier fault.
      if (unreadable(page.title, replaced, false, packed) || unreadable(page.body, replaced, false, packed))
        throw unknown_label.empty() ? ValueError(UNREADABLE) : unknown_charset(unknown_label);
      title = std::move(page.title);
      body = std::move(page.body);
    }
    fingerprint = digest::sha256_hex(title + "\n" + body);
  } catch (const net::NetworkError& e) {
    // A check cut off by the server's stop stores no failed visit.
    if (e.kind == net::NetworkError::Stopped) throw;
    error = failure_text(e);
  } catch (const std::exception& e) {
    error = failure_text(e);
  } catch (...) {
    error = "Error";
  }

  // A failed check read nothing that it keeps, so it guessed nothing. A
  // page read by its own label is said nothing, also where a few stray
  // bytes in it became U+FFFD; one read otherwise keeps the label it did
  // not follow, so the word says which it was.
  if (!error.empty() || (!declared.empty() && charset::name_of(declared) == guess)) guess.clear();
  if (!error.empty()) channel.clear();
  // The label is one the tables know, but written as the page wrote it,
  // which may pad it with dashes and spaces: it is kept as short as the
  // refusal of an unknown label quotes one.
  if (guess.empty()) declared.clear();
  else declared = text::slice(declared, 0, 40);
  std::size_t refused_items = 0;  // feed items add_article refused even without their link
  Json result = db::db(true, [&](db::Conn& c) {
    const Json& id = site.at("id");
    if (!c.execute("SELECT 1 FROM site WHERE id=? AND busy=?", {id, site.at("busy")}).fetchone())
      throw ValueError("巡检已过期，请刷新记录");
    auto baseline = c.execute("SELECT * FROM visit WHERE site=? AND error='' ORDER BY id DESC LIMIT 1", {id}).fetchone();
    std::string change = change_label(error, baseline, fingerprint, final);
    // Each item in a savepoint of its own: a refused item leaves nothing
    // behind (an event opened for it included), the others stay. An item
    // refused for its link (not public, another port, white space) is
    // kept without one; one refused even so is counted with the visit.
    const auto stored = [&](const Json& item) {
      c.execute("SAVEPOINT feed_item");
      bool ok = true;
      try {
        add_article(c, site.at("p"), item, id);
      } catch (const Error&) {
        c.execute("ROLLBACK TO feed_item");
        ok = false;
      }
      c.execute("RELEASE feed_item");
      return ok;
    };
    for (Json& item : items) {
      if (stored(item)) continue;
      if (!item["url"].get_ref<const std::string&>().empty()) {
        item["url"] = "";
        if (stored(item)) continue;
      }
      ++refused_items;
    }
    // Why each item was left out, by reason, in the order the log names them.
    Json reasons = Json::object();
    for (const auto& [key, n] : {std::pair{"unreadable", unreadable_items}, std::pair{"refused", refused_items},
                                 std::pair{"untitled", feed.untitled}, std::pair{"beyond", feed.beyond}})
      if (n) reasons[key] = n;
    const std::size_t omitted = unreadable_items + refused_items + feed.untitled + feed.beyond;
    std::int64_t visit =
        c.execute(
             "INSERT INTO visit(site,at,status,final,title,body,digest,change,chain,error,omitted,guess,reasons,channel,"
             "declared) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
             {id, db::now(), status, final, title, body, fingerprint, change, db::dump(chain), error, omitted, guess,
              omitted ? db::dump(reasons) : std::string(), channel, declared})
            .lastrowid();
    std::int64_t period = json::as_int(site.at("period")).value_or(0);
    c.execute("UPDATE site SET busy=0,due=? WHERE id=?", {period != 0 ? db::now() + period * 3600 : 0, id});
    Json result{{"id", visit}, {"change", change}, {"error", error}};
    if (omitted) {
      result["omitted"] = omitted;
      result["reasons"] = std::move(reasons);
    }
    if (!guess.empty()) result["guess"] = guess;
    if (!declared.empty()) result["declared"] = declared;
    return result;
  });
  // Said once, after the visit that keeps the count is written; a
  // scheduled check has no one to tell it to.
  if (unreadable_items || refused_items || feed.untitled || feed.beyond) {
    std::string what;
    const auto add = [&](std::size_t n, const char* why) {
      if (n) what += (what.empty() ? "" : "、") + std::to_string(n) + why;
    };
    add(unreadable_items, " 个条目无法读取");
    add(refused_items, " 个条目未通过保存检查");
    add(feed.untitled + feed.beyond, " 个条目没有标题或超出 150 条");
    log::warning(LOG_NAME, "订阅源 " + final + " 的 " + what + "，已略去（记录 " + json::dump(result["id"]) + "）");
  }
  return result;
}

Json take(const Json& p, const Json& sid) {
  return db::db(true, [&](db::Conn& c) -> Json {
    std::int64_t token = clock::now_ns();
    std::int64_t expired = token - LEASE_NS;
    Json site;
    if (json::truthy(sid)) {
      db::writable(c, p);
      site = db::one(c, "SELECT * FROM site WHERE p=? AND id=?", {p, sid});
      if (json::as_int(site["busy"]).value_or(0) > expired) throw ValueError("正在检查此网址");
    } else {
      auto due = c.execute(
                      "SELECT s.* FROM site s JOIN project p ON p.id=s.p WHERE p.demo=0 AND s.busy<=?\n"
                      "AND s.period>0 AND s.due<=? ORDER BY s.due LIMIT 1",
                      {expired, db::now()})
                     .fetchone();
      if (!due) return nullptr;
      site = *due;
    }
    c.execute("UPDATE site SET busy=? WHERE id=?", {token, site["id"]});
    site["busy"] = token;
    return site;
  });
}

Json inspect(const Json& site) {
  try {
    return inspect_claim(site);
  } catch (...) {
    // Compare-and-clear: a lease another taker holds by now stays.
    db::db(true, [&](db::Conn& c) {
      c.execute("UPDATE site SET busy=0,due=CASE WHEN period>0 THEN max(due,?) ELSE due END WHERE id=? AND busy=?",
                {db::now() + RETRY_S, site.at("id"), site.at("busy")});
    });
    throw;
  }
}

Json check(const Json& d) {
  const Json& p = request::checked_id(catalog::detail::need(d, "p"));
  const Json& sid = request::checked_id(catalog::detail::need(d, "site"));
  if (!json::truthy(sid)) {
    db::db(false, [&](db::Conn& c) { db::writable(c, p); });
    throw ValueError(db::MISSING);
  }
  return inspect(take(p, sid));
}

namespace detail {

bool cycle(double& last_check, const std::function<double()>& mono) {
  if (mono() - last_check > 60) {
    Json ids = db::db(false, [](db::Conn& c) { return db::rows(c, "SELECT p FROM alert_rule WHERE enabled=1"); });
    for (const Json& row : ids) {
      try {
        signals::evaluate(row["p"]);
      } catch (const std::exception& e) {
        if (!db::busy_spell(std::current_exception(), LOG_NAME))
          log::error(LOG_NAME, std::string(SAVE_FAILED) + "（项目 " + json::dump(row["p"]) + "）：" + e.what());
      }
    }
    last_check = mono();
  }
  Json site = take();
  if (site.is_null()) return false;
  inspect(site);
  return true;
}

}  // namespace detail

void loop(StopEvent& stop) {
  double last_check = 0;
  while (!stop.is_set()) {
    bool checked = false;
    try {
      checked = detail::cycle(last_check, clock::monotonic);
    } catch (const std::exception& e) {
      if (stop.is_set()) break;  // the check was cut off by the stop, not failed
      if (!db::busy_spell(std::current_exception(), LOG_NAME))
        log::error(LOG_NAME, std::string(SAVE_FAILED) + "：" + e.what());
    }
    if (!checked) stop.wait(1);
  }
}

}  // namespace tav::watch
