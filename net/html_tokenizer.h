// A forgiving HTML tokenizer: reports start tags, end tags and text in
// document order to the handlers of a subclass. Element names come in lower
// case; character references in text and attribute values are decoded;
// "script" and "style" contents are text up to their own end tag; a
// self-closing tag gives its start and then its end; comments, declarations
// and processing instructions give nothing. Used by the product page reader.
// A tokenizer belongs to one thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tav::html {

using Attributes = std::vector<std::pair<std::string, std::optional<std::string>>>;

class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  // Tokenizes `text` (the whole page, decoded). Markup left unfinished at
  // the end (an open tag, comment or declaration) is held back, as if more
  // input were still to come; text at the end is delivered.
  void feed(std::string_view text);

 protected:
  virtual void handle_starttag(const std::string& tag, const Attributes& attrs) {}
  virtual void handle_endtag(const std::string& tag) {}
  virtual void handle_data(const std::string& data) {}

 private:
  std::string cdata_elem_;  // "script" or "style" while inside one
};

}  // namespace tav::html
