// Readable page text: blocks, white space, skipped elements, caps.
#include <gtest/gtest.h>

#include "base/text.h"
#include "watch/watch.h"

namespace tav::testing {
namespace {

// Runs small HTML and plain-text strings through watch::page_text and compares the title and body
// exactly. One table covers where lines break, what is skipped and how white space collapses; a
// second test checks the two length caps. Nothing is fetched and no state is shared, so a case can
// be added on its own.
TEST(PageText, BlocksWhiteSpaceAndSkippedElements) {
  struct Case {
    const char* name;
    std::string html, title, body;
  } cases[] = {
      {"inline elements stay on one line", "<p>买 <b>甲牌</b> <a href=x>官网</a></p>", "", "买 甲牌 官网"},
      {"block elements start lines",
       "<div>a</div><section>b</section><article>c</article><li>d<tr>e<td>f<h1>g</h1><h2>h<h3>i</h3>j<br>k", "",
       "a\nb\nc\nd\ne\nf\ng\nh\nij\nk"},
      {"h4 to h6 do not", "<h4>a</h4><h5>b</h5><h6>c</h6>", "", "abc"},
      {"skipped elements", "<script>x()</script><style>p{}</style><nav>menu</nav>正文<footer>foot</footer>"
                           "<noscript>n</noscript><svg>s</svg><template>t</template>",
       "", "正文"},
      {"white space runs collapse", "<p>a \t\u00a0\u3000 b</p><p> \u3000 </p><p>c&nbsp;&nbsp;d</p>", "", "a b\nc d"},
      {"title apart from body", "<title> 标题\n第二行 </title><p>正文</p>", "标题\n第二行", "正文"},
      {"plain text", "第一行   有空格\r\n\r\n  第二行\x0b第三行\u2028第四行 & 五", "",
       "第一行 有空格\n第二行\n第三行\n第四行 & 五"},
      {"zero-width space is no white space", "a\u200b b", "", "a\u200b b"},
      {"text at the end of input stays", "R&D &", "", "R&D &"},
      {"empty", "", "", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    watch::PageText t = watch::page_text(k.html);
    EXPECT_EQ(t.title, k.title);
    EXPECT_EQ(t.body, k.body);
  }
}

TEST(PageText, CapsCountCodePoints) {
  std::string long_body, long_title;
  // The 99 letters and the line feed that joins paragraphs make 100 code points, so the cap cuts
  // after 700 of the 800 paragraphs. The title uses a character of three UTF-8 bytes: 300 of them
  // are 900 bytes, so a cap counted in bytes would fail here.
  for (int i = 0; i < 800; ++i) long_body += "<p>" + std::string(99, 'x') + "</p>";  // 80000 with line feeds
  for (int i = 0; i < 400; ++i) long_title += "题";
  watch::PageText t = watch::page_text("<title>" + long_title + "</title>" + long_body);
  EXPECT_EQ(text::length(t.body), 70000u);
  EXPECT_EQ(t.title, text::slice(long_title, 0, 300));
}

}  // namespace
}  // namespace tav::testing
