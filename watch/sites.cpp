// Watched sites of a project ("site") and the URL match scope of a page
// ("site_scope"); save_scope is the one writer of match scopes.
#include <arpa/inet.h>

#include "base/ip.h"
#include "catalog/catalog.h"
#include "catalog/request.h"
#include "net/tirsa.h"
#include "net/url.h"
#include "watch/internal.h"
#include "watch/watch.h"

namespace tav::watch {
namespace {

using catalog::detail::has;
using detail::one_of;
using catalog::detail::need;
using catalog::detail::set;
using catalog::detail::value_or;

// A host that the system resolver reads as an IPv4 address although it is
// not written as one (0177.0.0.1, 127.1, 0x7f.1): judging it needs no name
// lookup.
bool other_ipv4_spelling(const std::string& url) {
  std::string host = net::split_url(url).hostname().value_or("");
  in_addr a{};
  return !ip::parse_v4(host) && ::inet_aton(host.c_str(), &a) == 1;
}

}  // namespace

void save_scope(db::Conn& c, const Json& site, const std::string& url, const Json& scope) {
  if (!one_of(scope, {"page", "path", "domain"})) throw ValueError("请选择网址匹配范围");
  net::SplitAddress parts = net::split_url(url);
  const std::string& s = scope.get_ref<const std::string&>();
  bool root = parts.path.empty() || parts.path == "/";
  if ((s == "domain" && (!root || !parts.query.empty())) || (s == "path" && !parts.query.empty()))
    throw ValueError("整域请填写域名首页，目录匹配请填写不含查询参数的目录地址");
  if (s == "path" && root) throw ValueError("请填写具体目录，匹配整个域名可选择整域");
  c.execute(
      "INSERT INTO site_match_scope(site,scope) VALUES(?,?) ON CONFLICT(site) DO UPDATE SET scope=excluded.scope",
      {site, s});
}

Json add_site(const Json& d) {
  const Json& p = request::checked_id(need(d, "p"));
  const Json& line_id = request::set_id(json::get(d, "line"));
  const Json& entity_id = request::set_id(json::get(d, "entity"));
  return db::db(true, [&](db::Conn& c) {
    db::writable(c, p);
    Json type = value_or(d, "type", "page");
    Json owner = value_or(d, "owner", "我方");
    if (!one_of(type, {"page", "feed"}) || !one_of(owner, {"我方", "竞品", "第三方"}))
      throw ValueError("网站设置无效");
    std::string url = tirsa::product_url(db::text(need(d, "url"), 2000));
    // Such a host passes as a name, yet every fetch would refuse it when it
    // stands for a private address: the fetch's own check refuses it now.
    if (other_ipv4_spelling(url)) tirsa::check_url(url);
    std::int64_t period = db::num(value_or(d, "period", 0), 0, 8760);
    Json line;
    if (json::truthy(line_id)) line = catalog::check_ids(c, p, catalog::IdTable::line, Json::array({line_id}))[0];
    std::int64_t id = c.execute(
                           "INSERT INTO site(p,url,type,owner,target,subdomains,line,period,due) "
                           "VALUES(?,?,?,?,?,?,?,?,?)",
                           {p, url, type, owner, set(d, "target") ? 1 : 0, set(d, "subdomains") ? 1 : 0, line,
                            period, period > 0 ? db::now() : 0})
                          .lastrowid();
    if (type == "page" && has(d, "match_scope") && !d.at("match_scope").is_null())
      save_scope(c, id, url, d.at("match_scope"));
    if (json::truthy(entity_id)) {
      Json ids = catalog::check_ids(c, p, catalog::IdTable::entity, Json::array({entity_id}));
      c.execute("INSERT INTO site_entity(site,entity) VALUES(?,?)", {id, ids[0]});
    }
    return Json{{"id", id}};
  });
}

Json change_scope(const Json& d) {
  const Json& p = request::checked_id(need(d, "p"));
  const Json& sid = request::checked_id(need(d, "site"));
  return db::db(true, [&](db::Conn& c) {
    Json project = db::writable(c, p);
    Json site = db::one(c,
                        "SELECT s.id,s.url,m.scope FROM site s LEFT JOIN site_match_scope m ON m.site=s.id "
                        "WHERE s.id=? AND s.p=? AND s.type='page'",
                        {sid, project["id"]});
    if (!has(d, "previous") || d.at("previous") != site["scope"])
      throw ValueError("网址匹配范围已变化，请重新打开");
    save_scope(c, site["id"], site["url"].get<std::string>(), value_or(d, "match_scope", nullptr));
    return Json{{"ok", true}};
  });
}

}  // namespace tav::watch
