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

// The feed's own title element: the channel's (RSS 2.0 and 1.0, where the
// channel stands beside the items or holds them) or the root's (Atom).
const quenby::Element* feed_title(const quenby::Element& root) {
  const quenby::Element* holder = &root;
  for (const auto& child : root.children)
    if (quenby::local_name(child->tag) == "channel") {
      holder = child.get();
      break;
    }
  for (const auto& child : holder->children)
    if (quenby::local_name(child->tag) == "title") return child.get();
  return nullptr;
}

}  // namespace

Json feed_items(std::string_view raw, std::string_view source, std::string_view ctype,
                std::vector<std::size_t>* replaced, std::string* guess, std::size_t* left_out, FeedReading* feed) {
  const std::optional<std::string> charset = detail::declared_charset(ctype);
  std::string declared;
  auto root = quenby::parse(raw, charset.value_or(""), true, guess, source, &declared);
  std::string root_name = text::ascii_lower(quenby::local_name(root->tag));
  if (root_name != "rss" && root_name != "rdf" && root_name != "feed") throw ValueError("链接未返回 RSS 或 Atom");
  Json out = Json::array();
  FeedReading counts;
  counts.declared = std::move(declared);
  if (feed) {
    const quenby::Element* title = feed_title(*root);
    if (title) {
      counts.title = text::slice(text::strip(title->itertext()), 0, TITLE_CAP);
      counts.title_replaced = title->replaced;
    }
  }
  const bool counting = left_out || feed;
  for (const quenby::Element* e : root->iter()) {
    std::string_view name = quenby::local_name(e->tag);
    if (name != "item" && name != "entry") continue;
    // Past the cap the items are only counted (the tree is built already).
    if (out.size() >= MAX_ITEMS) {
      if (!counting) break;
      ++counts.beyond;
      continue;
    }
    Json item = item_of(*e, source);
    if (item.is_null()) {
      ++counts.untitled;
      continue;
    }
    out.push_back(std::move(item));
    if (replaced) replaced->push_back(e->replaced);
  }
  if (left_out) *left_out = counts.untitled + counts.beyond;
  if (feed) *feed = std::move(counts);
  return out;
}

}  // namespace tav::watch
