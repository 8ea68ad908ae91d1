// Tests of character reference decoding against what HTML text decoding
// gives (expected values taken from a reference decoder).
#include "base/html_entities.h"

#include <gtest/gtest.h>

namespace tav::html {
namespace {

// Checks the decoder through a table of inputs with their expected text, then the two lookup
// functions directly. The table mixes named, numeric and malformed references, because these leave
// the decoder by different branches. The expected values depend on the generated name and repair
// tables as well as on the code.
TEST(HtmlEntities, UnescapeTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a &amp; b", "a & b"},
      {"&lt;p&gt;", "<p>"},
      {"&copy2023", "\u00a92023"},
      {"&notit;", "\u00acit;"},
      {"&notin;", "\u2209"},
      {"&amp", "&"},
      {"&ampx", "&x"},
      {"&AMP;", "&"},
      {"&#65;&#x42;&#X43", "ABC"},
      {"&#0;", "\ufffd"},
      {"&#128;", "\u20ac"},
      {"&#x80;", "\u20ac"},
      {"&#xD800;", "\ufffd"},
      {"&#1114112;", "\ufffd"},
      {"&#99999999999999999999;", "\ufffd"},
      {"&#1;", "\x01"},
      {"&#x7f;&#11;&#27;", "\x7f\x0b\x1b"},
      {"&#x81;&#x9D;", "\u0081\u009d"},
      {"&#xFDD0;", ""},
      {"&#xFFFE;", ""},
      {"&#13;", "\r"},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"& amp;", "& amp;"},
      {"&;", "&;"},
      {"&unknown;", "&unknown;"},
      {"&nbsp;x", "\u00a0x"},
      {"&nbspx", "\u00a0x"},
      {"&hellip;\u2026", "\u2026\u2026"},
      {"&Aacute;&aacute", "\u00c1\u00e1"},
      {"&zwj;", "\u200d"},
      {"&NotNestedGreaterGreater;", "\u2aa2\u0338"},
      {"&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;", "&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;"},
      {"&#x1F600;", "\U0001F600"},
      {"&lt", "<"},
      {"&bne;", "=\u20e5"},
      {"&\u4e2d;", "&\u4e2d;"},
      {"plain text", "plain text"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed input tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(unescape(c.in), c.out) << c.in;
}

TEST(HtmlEntities, LookupAndLongestPrefix) {
  EXPECT_EQ(named_entity("amp;").value_or("?"), "&");
  EXPECT_EQ(named_entity("amp").value_or("?"), "&");
  EXPECT_FALSE(named_entity("hellip"));  // not a legacy name: needs ";"
  EXPECT_EQ(named_entity("hellip;").value_or("?"), "\u2026");
  auto m = longest_entity("notin;x");
  // ASSERT ends the test here on an empty result, before m is dereferenced.
  ASSERT_TRUE(m);
  // The ";" is part of the table name, so "notin;" counts six bytes and the "x" is left over.
  EXPECT_EQ(m->length, 6u);
  m = longest_entity("notit;");
  ASSERT_TRUE(m);
  // No name matches at six, five or four bytes, so the legacy name "not" wins.
  EXPECT_EQ(m->length, 3u);
  EXPECT_EQ(m->value, "\u00ac");
  EXPECT_FALSE(longest_entity("zzz;"));
}

}  // namespace
}  // namespace tav::html
