// tav::tirsa — public web address checks and the product page reader.
// `product_url` normalises a page or feed address without touching the
// network (catalogue profiles, web watches); `check_url` also resolves the
// host and accepts only global, non-multicast addresses (web watch fetches,
// once per request and redirect hop, before a pinned connection).
// `ProductPage` keeps the readable text and title of a fetched HTML page.
// Everything here is free of shared state and safe from any thread; a
// ProductPage belongs to the one thread that fills and reads it.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "net/html_tokenizer.h"
#include "net/url.h"

namespace tav::tirsa {

// A refused public page address; a value error whose text is the user
// message.
struct InvalidProductURL : ValueError {
  using ValueError::ValueError;
};

// The normalised public page address of `raw`, without name resolution or
// network access: "scheme://host[:port]path[?query]" with the scheme and
// host in lower case (host IDNA-encoded, trailing dots removed, an IPv6 host
// in brackets), the port only when it differs from the scheme's default, "/"
// for an empty path, the fragment and user information dropped. Raises
// InvalidProductURL with:
//   "监控地址地址格式无效"  (cannot be split, host fails IDNA, bad port)
//   "请输入公开的 HTTP 或 HTTPS 网页地址"  (scheme not http/https, no host,
//       user information, explicit port other than 80/443, white space or
//       a control character inside)
//   "监控地址须指向公开网页"  (IP literal that is not global or is
//       multicast; host without a dot or ending in .localhost, .local or
//       .internal)
std::string product_url(std::string_view raw);

struct CheckResult {
  net::SplitAddress parts;             // of the normalised address
  std::string host;                    // its hostname (IPv6 without brackets)
  std::vector<std::string> addresses;  // resolved IP texts, no repeats, resolver order
};

// product_url, then the host is resolved (bounded by `deadline`, monotonic
// seconds, when given) and refused with "监控地址须指向公开网页" when nothing
// resolves or any address is not global or is multicast (an IPv4-mapped,
// NAT64 or 6to4 address judged by the IPv4 address it carries). A resolver
// failure raises tav::net::NetworkError unchanged.
CheckResult check_url(std::string_view url, std::optional<double> deadline = std::nullopt);

// The readable text and title of a fetched HTML page. Feed it the whole
// decoded page once (feed()), then read the fields. Text inside script,
// style, noscript, svg, nav, footer and template elements is dropped (any
// skipped end tag closes one open skipped element); text inside title goes
// to `title` only; "\n" goes to `parts` at the start of p, br, div, li, h1,
// h2, h3, td, tr, section and article and at the end of p, div, tr, li,
// section and article. Never fails on any markup.
class ProductPage : public html::Tokenizer {
 public:
  int skip = 0;
  bool title_on = false;
  std::vector<std::string> parts;
  std::vector<std::string> title;

  void handle_starttag(const std::string& tag, const html::Attributes& attrs) override;
  void handle_endtag(const std::string& tag) override;
  void handle_data(const std::string& data) override;
};

}  // namespace tav::tirsa
