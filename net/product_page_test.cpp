// Tests of the product page reader over real-world shaped HTML: skipped
// elements, title capture, block separators, character references and
// broken markup.
#include <gtest/gtest.h>

#include "net/tirsa.h"

namespace tav::tirsa {
namespace {

// Checks what text and title ProductPage collects from HTML, and that its skip count balances.
// Each case goes through read, which feeds one string to a fresh page and joins the collected
// pieces, so the expectations do not depend on where the reader splits text. The tables cover
// small fragments, and the last test runs a whole page and looks for text that must appear or stay
// hidden.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s;
  return out;
}

struct Read {
  std::string parts, title;
  int skip;
};

Read read(std::string_view html) {
  ProductPage page;
  // The input is fed in a single call with nothing after it to mark its end, so an unfinished tag
  // at the end adds nothing to the text.
  page.feed(html);
  return {joined(page.parts), joined(page.title), page.skip};
}

TEST(ProductPage, Table) {
  // Skipping works as a count, not by matching names: nested nav elements go 1, 2, 1, 0, and a
  // footer end tag closes an open nav. A p gives a newline at its start and its end, hence the
  // empty line between two of them. Inside a title, text goes to the title while breaks still go
  // to the parts.
  struct Case {
    std::string html, parts, title;
  } cases[] = {
      {"<p>a</p><p>b</p>", "\na\n\nb\n", ""},
      {"<div>x<br/>y<br>z</div>", "\nx\ny\nz\n", ""},
      {"<h1>T</h1><h2>U</h2><td>v</td><tr>w</tr>", "\nT\nU\nv\nw\n", ""},
      {"<nav><a>menu</a><nav>deep</nav>still</nav>after", "after", ""},
      {"<script>var s = '<p>not a tag</p>';</script>text", "text", ""},
      {"<STYLE>p{}</style><Footer>f</FOOTER>ok", "ok", ""},
      {"<noscript>x</noscript><template><p>t</p></template><svg><title>icon</title><path/></svg>v", "v", ""},
      {"<svg>unclosed <p>rest of page", "", ""},
      {"<nav>a</footer>b", "b", ""},
      {"</script>x", "x", ""},
      {"<svg/>visible", "visible", ""},
      {"<title>Shop &amp; Co</title><p>body</p>", "\nbody\n", "Shop & Co"},
      {"<title>never closed <p>text</p>", "\n\n", "never closed text"},
      {"<title>a<br>b</title>", "\n", "ab"},
      {"<p> </p>\n<p>&lt;x&gt; &copy2024 &#x4e2d;</p>", "\n \n\n\n<x> \u00a92024 \u4e2d\n", ""},
      {"<!DOCTYPE html><!-- c --><?php x ?><p>ok</p>", "\nok\n", ""},
      {"<p class=\"a>b\" data-x='1'>q</p>", "\nq\n", ""},
      {"<section><article><li>one</li></article></section>", "\n\n\none\n\n\n", ""},
      {"a < b and c<d", "a < b and c", ""},  // an unfinished tag at the end is held back
      {"<p>tail without end", "\ntail without end", ""},
      {"<p>x</p><div", "\nx\n", ""},
  };
  for (const auto& c : cases) {
    auto r = read(c.html);
    EXPECT_EQ(r.parts, c.parts) << c.html;
    EXPECT_EQ(r.title, c.title) << c.html;
  }
}

TEST(ProductPage, SkipCountsAndNeverGoesNegative) {
  EXPECT_EQ(read("<nav><footer>").skip, 2);
  // Stray end tags must leave the count at 0; a negative count would let the next skipped
  // element's text through.
  EXPECT_EQ(read("</nav></nav>").skip, 0);
  EXPECT_EQ(read("<script>x").skip, 1);
}

TEST(ProductPage, RealWorldPage) {
  // The scripts hold "</p>" and "<div>" inside strings, which must neither end the script nor add
  // line breaks, and the title inside the svg must not join the page title.
  const char* page = R"(<!doctype html>
<html lang="zh-CN"><head>
<meta charset="utf-8"><title>星辰 X5 智能手表 - 官方商城</title>
<script type="application/ld+json">{"@type":"Product","name":"</p>"}</script>
<style>.a>.b{color:red}</style>
</head><body>
<nav class="top"><ul><li><a href="/">首页</a></li><li>产品</li></ul></nav>
<main><section class="hero"><h1>星辰 X5</h1><p>续航 14 天，支持 eSIM&nbsp;通话。</p>
<div class=spec><table><tr><td>价格</td><td>&yen;1299</td></tr></table></div>
<img src="a.png" alt="x"><svg viewBox="0 0 1 1"><title>logo</title></svg>
</section></main>
<footer>© 2024 星辰科技 <a href="/privacy">隐私</a></footer>
<script>window.__STATE__ = {"a": "<div>"};</script>
</body></html>)";
  auto r = read(page);
  EXPECT_EQ(r.title, "星辰 X5 智能手表 - 官方商城");
  EXPECT_EQ(r.skip, 0);
  EXPECT_NE(r.parts.find("\n星辰 X5\n续航 14 天，支持 eSIM\u00a0通话。\n"), std::string::npos) << r.parts;
  EXPECT_NE(r.parts.find("\n价格\n\u00a51299"), std::string::npos) << r.parts;
  // Each word occurs only in a part that is skipped: navigation, svg, footer, scripts or style.
  for (const char* hidden : {"首页", "logo", "隐私", "__STATE__", "color:red", "Product"})
    EXPECT_EQ(r.parts.find(hidden), std::string::npos) << hidden;
}

}  // namespace
}  // namespace tav::tirsa
