// Feed items of RSS 1.0 (RDF), RSS 2.0 and Atom documents: names compared
// by local name in any namespace, item fields from direct children only.
#include <map>
#include <vector>

#include "base/text.h"
#include "net/quenby.h"
#include "watch/internal.h"
#include "watch/watch.h"

namespace tav::watch {
namespace {

constexpr std::size_t MAX_ITEMS = 150;
constexpr std::int64_t TITLE_CAP = 300;

bool kept(std::string_view name) {
  for (std::string_view k : {"description", "summary", "content", "encoded", "title", "pubDate", "published",
                             "updated", "date"})
    if (name == k) return true;
  return false;
}

// A kept child: all its text, and the child itself when it holds XHTML
// markup (an Atom text of type "xhtml") rather than text.
struct Field {
  std::string text;
  const quenby::Element* xhtml = nullptr;
};
using Fields = std::map<std::string, Field, std::less<>>;

Field first_filled(const Fields& fields, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    auto it = fields.find(n);
    if (it != fields.end() && !it->second.text.empty()) return it->second;
  }
  return {};
}

Json item_of(const quenby::Element& item, std::string_view source) {
  Fields fields;
  std::string link;
  for (const auto& child : item.children) {
    std::string_view name = quenby::local_name(child->tag);
    if (name == "link") {
      auto rel = child->get("rel");
      if (rel && *rel != "alternate") continue;
      std::string href = child->get("href", "");
      std::string own = child->text.value_or("");
      link = !href.empty() ? href : own;
    } else if (kept(name)) {
      fields[std::string(name)] = {child->itertext(), child->get("type") == "xhtml" ? child.get() : nullptr};
    }
  }
  auto title_it = fields.find("title");
  std::string title = text::strip(title_it == fields.end() ? "" : title_it->second.text);
  if (title.empty()) return nullptr;

  const Field content = first_filled(fields, {"encoded", "content", "summary", "description"});
  std::string url;
  if (!link.empty()) {
    try {
      url = resolve_reference(source, link);
    } catch (const ValueError&) {
      url = link;  // unsplittable: the article's address check refuses it
    }
  }
  // XHTML is markup already parsed: its elements give the blocks, and its
  // text is not read as markup a second time.
  std::string body = content.xhtml ? xhtml_text(*content.xhtml).body : page_text(content.text).body;
  return Json{{"title", text::slice(title, 0, TITLE_CAP)},
              {"url", url},
              {"body", body.empty() ? title : body},
              {"published", first_filled(fields, {"pubDate", "published", "updated", "date"}).text}};
}

}  // namespace

Json feed_items(std::string_view raw, std::string_view source, std::string_view ctype,
                std::vector<std::size_t>* replaced, std::string* guess, std::size_t* left_out) {
  const std::optional<std::string> charset = detail::declared_charset(ctype);
  auto root = quenby::parse(raw, charset.value_or(""), true, guess);
  std::string root_name = text::ascii_lower(quenby::local_name(root->tag));
  if (root_name != "rss" && root_name != "rdf" && root_name != "feed") throw ValueError("链接未返回 RSS 或 Atom");
  Json out = Json::array();
  if (left_out) *left_out = 0;
  for (const quenby::Element* e : root->iter()) {
    std::string_view name = quenby::local_name(e->tag);
    if (name != "item" && name != "entry") continue;
    // Past the cap the items are only counted (the tree is built already).
    if (out.size() >= MAX_ITEMS) {
      if (!left_out) break;
      ++*left_out;
      continue;
    }
    Json item = item_of(*e, source);
    if (item.is_null()) {
      if (left_out) ++*left_out;
      continue;
    }
    out.push_back(std::move(item));
    if (replaced) replaced->push_back(e->replaced);
  }
  return out;
}

}  // namespace tav::watch
