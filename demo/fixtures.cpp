// The two demo tables composed from the constant pieces of demo/fixtures.h:
// the watched sites (the guide page's text joins two scenario test texts) and
// the example source addresses. Built once before main; never changed.
#include "demo/fixtures.h"

#include "base/text.h"

namespace tav::demo {

std::string address(std::string_view host, std::string_view path) {
  std::string out = "https://";
  out.append(host).append(path);
  return out;
}

std::string product_page(std::string_view host, std::string_view model) {
  std::string slug = text::lower(model);
  for (char& ch : slug)
    if (ch == ' ') ch = '-';
  return address(host, "/products/" + slug);
}

const std::array<Site, 3> SITES = {{
    {address(OWN_HOST, "/"), OWNER_OWN, 1, OWN_SITE_TITLE, std::string(OWN_SITE_TEXT), OWN_SITE_ADDITION},
    {address(GUIDE_HOST, "/guides/desk-setup"), OWNER_THIRD, 1, GUIDE_SITE_TITLE,
     std::string(GUIDE_SITE_OPENING) + std::string(SCENARIOS[0].test) + " " + std::string(SCENARIOS[4].test),
     GUIDE_SITE_ADDITION},
    {address(RIVAL_HOST, "/"), OWNER_RIVAL, 0, RIVAL_SITE_TITLE, std::string(RIVAL_SITE_TEXT), ""},
}};

const std::array<std::string, 2> EXAMPLE_SOURCES = {address(OWN_HOST, "/support/room-audio"),
                                                    address(GUIDE_HOST, "/reviews/meeting-audio")};

}  // namespace tav::demo
