// What a check stores for each page or feed file named on standard input,
// one JSON line per file, for comparing the readers of two builds over the
// same corpus. Each input line is "<kind>\t<headers>\t<path>[\t<url>]" (kind
// "page" or "feed", the headers a JSON object of the reply's own, such as
// Content-Type and Content-Encoding; a Content-Length given there is sent
// as it is, else the file's; the url, where given, the address the case is
// served at, whose host the detector takes as a hint: its host and path
// over plain HTTP); each file is served
// over the loopback seam and checked by watch::check on a fresh project of
// a temporary database, as the watch thread checks a site. Test builds only.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "catalog/catalog.h"
#include "net/testing/hooks.h"
#include "net/testing/mock_server.h"
#include "store/db.h"
#include "tests/support/testing.h"
#include "watch/watch.h"

int main() {
  using namespace tav;
  using net::testing::MockServer;
  testing::TempDir dir;
  db::set_root(dir.path());
  db::initialize();
  std::mutex mu;
  std::map<std::string, std::string> pages;
  MockServer server([&](net::testing::Exchange& ex) {
    const std::string line = ex.request().substr(0, ex.request().find("\r\n"));
    const std::string path = line.substr(4, line.rfind(' ') - 4);
    std::lock_guard lock(mu);
    auto it = pages.find(path);
    ex.send(it == pages.end() ? MockServer::response(404, "none") : it->second);
  });
  // Every case's host resolves to one public address and is sent to the
  // server, which answers by path: each case has a path of its own.
  std::vector<std::string> lines;
  std::map<std::string, int> ports{{"w.example:80", server.port()}};
  for (std::string line; std::getline(std::cin, line);) {
    const std::size_t tab3 = line.find('\t', line.find('\t', line.find('\t') + 1) + 1);
    if (tab3 != std::string::npos) {
      const std::string url = line.substr(tab3 + 1);
      const std::size_t start = url.find("://") == std::string::npos ? 0 : url.find("://") + 3;
      ports[url.substr(start, url.find_first_of(":/?#", start) - start) + ":80"] = server.port();
    }
    lines.push_back(std::move(line));
  }
  net::testing::ScopedResolver resolver(
      [](const std::string&, int) { return std::vector<std::string>{"93.184.215.20"}; });
  net::testing::ScopedLoopback loopback(ports);
  for (int n = 0; n < static_cast<int>(lines.size()); ++n) {
    const std::string& line = lines[n];
    const std::size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1), tab3 = line.find('\t', tab2 + 1);
    const std::string kind = line.substr(0, tab1), file = line.substr(tab2 + 1, tab3 - tab2 - 1);
    const Json headers = json::parse(line.substr(tab1 + 1, tab2 - tab1 - 1));
    std::ifstream in(file, std::ios::binary);
    const std::string raw(std::istreambuf_iterator<char>(in), {});
    std::string host = "w.example";
    if (tab3 != std::string::npos) {
      const std::string url = line.substr(tab3 + 1);
      const std::size_t start = url.find("://") == std::string::npos ? 0 : url.find("://") + 3;
      host = url.substr(start, url.find_first_of(":/?#", start) - start);
    }
    const std::string path = "/case/" + std::to_string(n);
    std::string reply = "HTTP/1.1 200 OK\r\n";
    bool length = false;
    for (const auto& [name, v] : headers.items()) {
      reply += name + ": " + v.get<std::string>() + "\r\n";
      length = length || name == "Content-Length" || name == "content-length";
    }
    if (!length) reply += "Content-Length: " + std::to_string(raw.size()) + "\r\n";
    {
      std::lock_guard lock(mu);
      pages[path] = reply + "\r\n" + raw;
    }
    const Json p = catalog::project_create(Json{{"name", "c" + std::to_string(n)}, {"brand", "本品牌"}})["id"];
    const Json s = watch::add_site({{"p", p}, {"url", "http://" + host + path}, {"type", kind}, {"period", 0}})["id"];
    Json out{{"file", file}};
    try {
      const Json got = watch::check({{"p", p}, {"site", s}});
      out["error"] = got["error"];
      out["omitted"] = got.value("omitted", Json(0));
      if (got.contains("guess")) out["guess"] = got["guess"];
      db::db(false, [&](db::Conn& c) {
        const Json v = db::rows(c, "SELECT title,body FROM visit WHERE site=?", {s})[0];
        out["title"] = v["title"];
        out["body"] = v["body"];
        out["articles"] = db::rows(c, "SELECT title,url,body,published FROM article WHERE site=? ORDER BY id", {s});
        return Json();
      });
    } catch (const std::exception& e) {
      out["raised"] = e.what();
    }
    std::cout << json::dump(out) << "\n";
  }
}
