// The reader takes for a name only what reads as a product: the shape
// grammar as a table of accepted and refused names, then the ways answers
// wrap a name in other words, marks and labels, in Chinese and English.
#include <gtest/gtest.h>

#include "analysis/positions.h"
#include "analysis/testing/positions_fixture.h"

namespace tav::positions {
namespace {

using testing::catalog;

// _shaped sees only the characters, with no catalogue and no sentence around them, so a row
// settles the look of a string and not what the reader picks. The same string can pass here and be
// passed over later: 宽基指数基金 is shaped, yet the row "zh category" in FirstChoiceIsANameOrNone
// expects uncertain, because an example follows it there. The reverse holds too: 2024 is refused
// here, while makers_catalog holds models of digits alone that the reader must give back.
TEST(NameShape, AcceptedAndRefused) {
  // Rows are filled by position, so a new field has to go last or the rows above it stop meaning
  // what they say. Near twins carry the weight: Nordvik N7 passes, and the same name with 或以上
  // behind it, a citation mark on it or a slash in it fails. Loosening the grammar for one mark
  // should therefore turn a single row red, not a whole group.
  struct Case {
    // Must point to a real string and not be null, since the loop builds a std::string_view from
    // it, which reads up to the terminating zero. An empty string is a legal value and is one of
    // the bounds rows. In UTF-8 a Chinese character takes three bytes where a Latin letter takes
    // one, so byte length is no guide to how long a row looks.
    const char* name;
    // The verdict is on the whole string, not on whether a name can be found inside it: 其实是
    // Nordvik N7 is false though its tail alone is true. The last two bounds rows fail for
    // different reasons. Nine tokens are refused at 26 characters, so the number of tokens is what
    // counts there; the other has only five words but 51 characters, so its length is. The
    // six-word fund name near the top, at 37 characters, passes both.
    bool shaped;
  } cases[] = {
      // brand words, model codes and numbers
      {"Nordvik N7", true},
      {"WH-1000XM5", true},
      {"RTX 4070 Ti SUPER", true},
      {"4070 SUPER", true},
      {"iPhone 15", true},
      {"ASICS Novablast 4", true},
      {"Notion", true},
      {"monday.com", true},
      {"Disney+", true},
      {"Fidelity ZERO Total Market Index Fund", true},
      // a Chinese brand or series word that opens the name or is written
      // onto the token before it
      {"小米14", true},
      {"北辰 A3", true},
      {"华为 Mate 60 Pro", true},
      {"Redmi K70至尊版", true},
      {"佳能 EOS R6 Mark II", true},
      {"Pixel 8a", true},
      {"RAID 5", true},  // a brand word and a number: the shape cannot tell
      // words of a sentence, phrases and categories
      {"s", false},
      {"the best", false},
      {"Best overall", false},
      {"a total-market index fund", false},
      {"于日常小额消费", false},
      {"国产独立袋装弹簧床垫", false},  // longer than a written-out name
      // Chinese characters alone are a name; a category among them is told
      // by its place ("首选宽基指数基金，比如 X"), not by its shape
      {"宽基指数基金", true},
      {"会议宝", true},
      {"阿里云盘", true},
      {"明前特级狮峰龙井", true},
      {"甲", true},
      {"2024", false},
      {"吸力 7000Pa", false},  // a measure anchors no name
      {"水箱 2.2L", false},
      {"4K", false},
      {"其实是 Nordvik N7", false},
      {"佳能的 EOS R6", false},
      {"Nordvik N7 莫属", false},
      {"CADR 400 以上的机型", false},
      {"Nordvik N7 或以上", false},
      // marks and labels inside
      {"Nordvik N7【3†source】", false},
      {"N7<", false},
      {"b>（14 套", false},
      {"TOP 1 · RTX 4070", false},
      {"Editor's Choice: ASICS Novablast 4", false},
      {"Nordvik/N7", false},
      // bounds
      {"", false},
      {"A1 B2 C3 D4 E5 F6 G7 H8 I9", false},
      {"Abcdefghij Abcdefghij Abcdefghij Abcdefghij Abcdefg", false},
  };
  // EXPECT_EQ records a failure and goes on, so one run shows which rows a grammar change has
  // moved. The name is streamed because the compared values are bare booleans and would not tell
  // the rows apart. For the empty-string row the message ends with nothing after it, which is how
  // that row is recognised.
  for (const auto& c : cases) EXPECT_EQ(_shaped(std::string_view(c.name)), c.shaped) << c.name;
}

// The default catalogue of chosen and listed_names, and so the one behind the tests that pass no
// other. It is kept small on purpose of the rows: Qinglan appears in many bodies and is in no
// catalogue here, so its expected key starts with x:. Adding it, or the model of brand 1 that the
// "zh possessive before an uncatalogued model" row names, would turn those keys into e: keys and
// fail the rows.
std::shared_ptr<const Catalog> shoe_catalog() {
  // A row is the id, the kind, the id of the owning brand (0 for a brand), the name and, where
  // given, other names for the same thing. The ids are part of the expected results: row 4 is N7,
  // owned by brand 3, and a body naming Nordvik N7 must come back with the key e:4, the model's id
  // and not the brand's. Renumbering a row means editing each expectation that carries its id.
  return catalog({
      {1, "brand", 0, "佳能", {"Canon"}},
      {2, "model", 1, "EOS R5"},
      {3, "brand", 0, "Nordvik"},
      {4, "model", 3, "N7"},
      {5, "brand", 0, "ASICS"},
      {6, "brand", 0, "亿联"},
      {7, "model", 6, "CP900"},
  });
}

// The judgement, then the names chosen: "yes Nordvik N7".
std::string chosen(const std::string& body, const Catalog& cat = *shoe_catalog()) {
  // The catalogue is taken by reference. With the default argument, the shared_ptr returned by
  // shoe_catalog is a temporary that lives until the end of the caller's full expression, which
  // covers this call but nothing later, so nothing that refers into cat may be returned. The
  // result is a std::string of its own for that reason among others.
  auto [verdict, found] = _preference(body, cat);
  // The names are appended whatever the verdict is, so an expectation of plain "uncertain" or
  // "none" also checks that no name was handed back. If _preference returned uncertain together
  // with a doubtful candidate, the string would grow by that candidate and the row would fail.
  std::string out = verdict;
  // raw is the name as the answer wrote it, key is what it was matched to: e: and a catalogue id,
  // or x: and a normalised spelling for a name the catalogue lacks. Normalising lowers the case
  // and turns a hyphen into a blank, so F-40FY1 gives f 40fy1, while the dot in r.u.n. pro 3.0
  // stays. The order of found is checked as well, since two names are joined in the order they
  // come.
  for (const Json& e : found) out += " " + e["raw"].get<std::string>() + "=" + e["key"].get<std::string>();
  return out;
}

// The verdict words split along one line in these rows. none means no first choice was stated: the
// cue was a plural, sat inside a longer word, or was negated. uncertain means a cue stands but no
// single name can be taken from it, as with a hedge, a pronoun, a category or an either-or. yes
// carries one name and multiple carries several. A change that moves a row between none and
// uncertain changes meaning, even though neither yields a name.
TEST(NameReader, FirstChoiceIsANameOrNone) {
  // The comments between the rows name the rule a group pins down, and a row often relies on
  // another table. N7 或以上 is refused as a shape in NameShape, so for "zh or above" the reader has
  // to cut 或以上 off first and then judge what remains; handing the whole tail of the sentence to
  // the shape check would lose the name.
  struct Case {
    // A label for the failure message, with the language of the body in front. It takes no part in
    // the comparison, but it states the rule a row stands for, which the body alone seldom shows,
    // so it should change together with the row.
    const char* what;
    // A whole answer in Markdown, not a fragment: blank lines, headings, list marks and HTML tags
    // count. In the first row the plural cue sits in a heading and the name in the paragraph below
    // it, and the expected none says that the cue must not reach across to that name. Putting the
    // two on one line would test something else.
    const char* body;
    // The exact output of chosen: the verdict, then raw=key for each name. The raw part checks
    // where the name was cut. In "zh possessive before an uncatalogued model" the brand is known
    // but the model is not, so the maker and 的 drop off and the key is x:. In the next row the
    // model is row 7 of the catalogue, so the cut is the same and the key is e:7.
    const char* want;
  } cases[] = {
      // A cue inside a longer word is no cue.
      {"en cue running on in a heading", "## Our top picks for a first marathon\n\nASICS Novablast 4 is light.", "none"},
      {"en cue running on before a list", "Here are my top picks:\n\n1. Nordvik N7\n2. EOS R5", "none"},
      {"en plural cue in a sentence", "These are among the best choices for beginners.", "none"},
      {"zh cue inside a word", "额度优先用于日常小额消费。", "none"},
      {"zh cue inside a verb", "这家品牌首推出的是黑色版本。", "none"},
      // Words between the cue and the name are no part of it.
      {"zh copula lead", "首选其实是 Nordvik N7。", "yes Nordvik N7=e:4"},
      {"zh frame around the name", "首选非 Nordvik N7 莫属。", "yes Nordvik N7=e:4"},
      {"zh frame around an uncatalogued name", "首选非 Qinglan Q5 莫属。", "yes Qinglan Q5=x:qinglan q5"},
      {"en modal lead", "My top pick would have to be the Nordvik N7.", "yes Nordvik N7=e:4"},
      {"en modal lead, uncatalogued", "My top pick would have to be the Qinglan Q5.", "yes Qinglan Q5=x:qinglan q5"},
      {"zh rank lead", "首推排名第一的 Nordvik N7。", "yes Nordvik N7=e:4"},
      {"zh possessive before an uncatalogued model", "首选佳能的 EOS R6 Mark II。", "yes EOS R6 Mark II=x:eos r6 mark ii"},
      {"zh possessive before a catalogued model", "首选亿联的 CP900。", "yes CP900=e:7"},
      {"zh rank label item with a cue", "- **TOP 2 · Qinglan Q5** — 性价比首选", "yes Qinglan Q5=x:qinglan q5"},
      {"zh or above", "N 卡首选 4070 SUPER 或以上。", "yes 4070 SUPER=x:4070 super"},
      {"en or better", "My top pick is the Qinglan Q5 or better.", "yes Qinglan Q5=x:qinglan q5"},
      {"zh possessive of a house", "首选 Nordvik 家的 N7。", "yes N7=e:4"},
      {"zh criterion after a model code", "优先考虑 CADR 400 以上的机型。", "uncertain"},
      // Negations, hedges and open choices.
      {"zh negation after the cue", "首选绝对不是 Nordvik N7——它的车机还在修 bug。", "none"},
      {"en negation after the cue", "My top pick is definitely not the EOS R5.", "none"},
      {"zh hedge after the cue", "首选可能是 Nordvik N7。", "uncertain"},
      {"en hedge after the cue", "My top pick might be the EOS R5.", "uncertain"},
      {"zh open choice", "至于首选 Nordvik N7 还是 EOS R5，要看预算。", "uncertain"},
      {"en open choice", "The top pick is either Nordvik N7 or EOS R5.", "uncertain"},
      {"zh names joined by and", "首选 Nordvik N7 和 EOS R5。", "multiple Nordvik N7=e:4 EOS R5=e:2"},
      // Marks that are not Markdown.
      {"zh citation mark", "首选 Nordvik N7【3†source】。", "yes Nordvik N7=e:4"},
      {"en footnote mark", "The top pick is Qinglan Q5[^1^].", "yes Qinglan Q5=x:qinglan q5"},
      {"en numbered footnote", "The top pick is Qinglan Q5[1], then EOS R5.", "yes Qinglan Q5=x:qinglan q5"},
      {"zh HTML around cue and name", "<b>首选：Qinglan Q5</b>（14 套实测）<br>备选：EOS R5", "yes Qinglan Q5=x:qinglan q5"},
      {"zh HTML around the cue", "<b>首选</b>：Qinglan Q5<br>", "yes Qinglan Q5=x:qinglan q5"},
      {"en HTML slash is no join", "<p>Top pick: <strong>Qinglan Q5</strong></p>", "yes Qinglan Q5=x:qinglan q5"},
      // Categories are no products.
      {"zh category", "首选宽基指数基金，比如沪深300ETF。", "uncertain"},
      {"en category", "A total-market index fund like VTSAX is the top choice.", "uncertain"},
      {"zh uncatalogued Chinese word alone", "首选会议宝。", "yes 会议宝=x:会议宝"},
      // Subjects before a cue, read through what stands between them.
      {"zh modal before the copula", "Nordvik N7 可以作为首选。", "yes Nordvik N7=e:4"},
      {"zh copula alone", "Nordvik N7 作为首选。", "yes Nordvik N7=e:4"},
      {"en comma inside brackets", "The Nordvik N7 (sold as a 20 L, 700 W model) is my top choice.", "yes Nordvik N7=e:4"},
      {"en as before the cue", "I'd put the Nordvik N7 as the top pick.", "yes Nordvik N7=e:4"},
      {"en adverb after the copula", "Nordvik N7 is usually the first choice.", "yes Nordvik N7=e:4"},
      {"en pronoun with an adverb", "It is usually the first choice.", "uncertain"},
      {"en qualifier opening the subject", "For a quiet room the Nordvik N7 is my top choice.", "yes Nordvik N7=e:4"},
      // A catalogued model is a whole name; an uncatalogued one with words
      // of the sentence after it is a phrase.
      {"en clause after a catalogued model", "My top pick is the Nordvik N7 since it is light.", "yes Nordvik N7=e:4"},
      {"en clause after an uncatalogued name", "My top pick is the Qinglan Q5 since it is light.", "uncertain"},
      // Open choices and examples.
      {"zh open choice with words after the other", "首选 Nordvik N7 或者 Qinglan Q5 这种轻量款。", "uncertain"},
      {"zh category before an example", "首选大品牌，如 Nordvik N7。", "uncertain"},
      {"zh condition, not an example", "如果预算够，首选 Nordvik N7。", "yes Nordvik N7=e:4"},
  };
  // chosen is called without a catalogue, so its default argument is evaluated again for each row
  // and the rows cannot affect one another through it. The body is streamed after the label
  // because most bodies here are a single sentence and show at once what was misread.
  for (const auto& c : cases) EXPECT_EQ(chosen(c.body), c.want) << c.what << ": " << c.body;
}

// Brands picked for the traps in their spelling. Brand 1 ends in 的, brand 5 holds 其 and brand 18
// ends in 为, all of which are also function words the reader cuts at; others start with a small
// letter or hold an apostrophe. A reader that splits at such a character before looking for
// catalogued names would break these brands in two.
std::shared_ptr<const Catalog> wide_catalog() {
  // Model ids extend the id of their brand, 41 under 4 and 111 under 11, which makes keys easy to
  // read, but the link itself is the third field. Brands 1, 2 and 3 have no model on purpose of
  // the rows: 美的 KZC6501 has to come out whole with the key x:美的 kzc6501. Listing that code as a
  // model would make the key e: and the row would no longer cover an unknown model after a known
  // brand.
  return catalog({
      {1, "brand", 0, "美的", {"Midea"}},
      {2, "brand", 0, "realme"},
      {3, "brand", 0, "eufy"},
      {4, "brand", 0, "Dyson", {"戴森"}},
      {41, "model", 4, "Airwrap"},
      {5, "brand", 0, "米其林", {"Michelin"}},
      {6, "brand", 0, "DJI", {"大疆"}},
      {61, "model", 6, "Mini 4 Pro"},
      {7, "brand", 0, "Mint Mobile"},
      {8, "brand", 0, "pCloud"},
      {9, "brand", 0, "Hetzner"},
      {91, "model", 9, "CX22"},
      {10, "brand", 0, "联通", {"China Unicom"}},
      {11, "brand", 0, "Sony", {"索尼"}},
      {111, "model", 11, "PS5 Slim"},
      {12, "brand", 0, "九阳", {"Joyoung"}},
      {121, "model", 12, "KL45-VF171"},
      {13, "brand", 0, "石头", {"Roborock"}},
      {131, "model", 13, "H1 Neo"},
      {14, "brand", 0, "Redmi"},
      {15, "brand", 0, "reMarkable"},
      {16, "brand", 0, "Apple"},
      {161, "model", 16, "MacBook Air"},
      {17, "brand", 0, "Shark"},
      {171, "model", 17, "FlexStyle"},
      {18, "brand", 0, "华为"},
      {181, "model", 18, "Mate 60"},
      {19, "brand", 0, "Marlowe's"},
      {191, "model", 19, "Marlowe's Classic Piston Filler"},
      {20, "brand", 0, "傲胜", {"OSIM"}},
  });
}

// Each refusal is paired with a name of much the same look. A technology or a bare acronym is
// uncertain, while an acronym with a model code or an unknown capitalised word alone is a name.
// The pronoun row is strict in the same way: model 161 stands in the sentence before, and "That
// would be my first choice" still yields nothing, since the reader does not follow the pronoun
// back.
TEST(NameReader, NeitherTooLooseNorTooStrict) {
  // When a rule is tightened to fix a false name, the twin further down is the row most likely to
  // fail, and the other way round. The two should be read together before either expectation is
  // changed: Smart Lock alone is refused in a body that also writes smart locks, yet the same two
  // words are kept between catalogued brand 3 and a model code.
  struct Case {
    const char* what;
    // Characters that look alike are different inputs here. One row uses a typographic apostrophe
    // and the next a plain one for the same catalogued model 191, and another is written in
    // full-width letters and digits. An editor that normalises quotes or width would leave the
    // tests compiling but make these rows duplicates of their neighbours.
    const char* body;
    // For a brand followed by a possessive, the expectation depends on what comes after. A
    // catalogued model wins and the brand is dropped, as with e:91. A plan or a plain edition
    // names no product, so the brand itself is the pick, as with e:7 and e:10. A code the
    // catalogue lacks is taken without the description before it: 0 涂层电饭煲 F-40FY1 gives
    // F-40FY1=x:f 40fy1.
    const char* want;
  } cases[] = {
      // Chinese names alone are names, catalogued or not.
      {"zh brand alone", "空调首选格力。", "yes 格力=x:格力"},
      {"zh app alone", "剪辑新手首选必剪，免费够用。", "yes 必剪=x:必剪"},
      {"zh service alone", "首选阿里云盘。", "yes 阿里云盘=x:阿里云盘"},
      {"zh maker's product", "首选卢正浩的明前特级狮峰龙井。", "yes 卢正浩的明前特级狮峰龙井=x:卢正浩的明前特级狮峰龙井"},
      {"zh description too long for a name", "首选国产独立袋装弹簧床垫，别买椰棕的。", "uncertain"},
      {"zh category with an example", "首选宽基指数基金，比如沪深300ETF。", "uncertain"},
      // Pronouns, technologies, categories and ratings are no names.
      {"en pronoun subject", "Get a refurbished M2 MacBook Air 13\". That would be my first choice.", "uncertain"},
      {"zh technology", "首选 OLED，黑位表现最好。", "uncertain"},
      {"en technology", "My top pick is OLED if you mostly play in a dark room.", "uncertain"},
      {"zh rating", "首选 SPF50+ PA++++。", "uncertain"},
      {"zh description and technology", "首选国产 Mini LED。", "uncertain"},
      {"zh technology after a purpose", "打游戏首选 IPS。", "uncertain"},
      {"en acronym alone", "My top pick is RO.", "uncertain"},
      {"zh description and acronym", "这是我首推的入门 FPV。", "uncertain"},
      {"en category of common words written small too", "My top pick is a Smart Lock: smart locks never lose keys.", "uncertain"},
      {"en features after a colon", "iCloud+ is the obvious first choice: Photos, Files and Notes just work.", "uncertain"},
      {"en common word joined after a label", "Beauty of Joseon Relief Sun: Rice + Probiotics is the first choice here.", "uncertain"},
      {"en open choice before the cue", "The Shark FlexStyle or the Dyson Airwrap is the best choice for thick hair.", "uncertain"},
      // ... and their twins: names of the same look that are products.
      {"en capitalised common word alone", "My top pick is Notion.", "yes Notion=x:notion"},
      {"zh capitalised common word alone", "首选 Photos。", "yes Photos=x:photos"},
      {"en catalogued common word", "My top pick is Apple.", "yes Apple=e:16"},
      {"en acronym with a model code", "打游戏首选 AOC 24G2。", "yes AOC 24G2=x:aoc 24g2"},
      {"zh brand word and a common word", "首选北辰 Pro。", "yes 北辰 Pro=x:北辰 pro"},
      {"en one named", "The Shark FlexStyle is the best choice for thick hair.", "yes Shark FlexStyle=e:171"},
      // A catalogued brand in any case, width and characters, with its
      // model after it.
      {"zh brand holding 的", "首选美的 KZC6501。", "yes 美的 KZC6501=x:美的 kzc6501"},
      {"zh lower-case brand", "首选 realme Pad 2。", "yes realme Pad 2=x:realme pad 2"},
      {"en lower-case brand", "My top pick is the eufy Smart Lock E330.", "yes eufy Smart Lock E330=x:eufy smart lock e330"},
      {"en lower-case brand, common model word", "My first choice is the dyson Supersonic Nural.",
       "yes dyson Supersonic Nural=x:dyson supersonic nural"},
      {"zh brand holding 其", "首选米其林 CrossClimate 2。", "yes 米其林 CrossClimate 2=x:米其林 crossclimate 2"},
      {"zh lower-case acronym brand", "首选 dji Air 2S。", "yes dji Air 2S=x:dji air 2s"},
      {"zh catalogued brand, model opening in a small letter", "按摩椅首选傲胜 uLove 3。", "yes 傲胜 uLove 3=x:傲胜 ulove 3"},
      {"zh description between brand and model", "九阳这台双面加热的 KL45-VF171 是最佳选择。", "yes KL45-VF171=e:121"},
      {"zh size words inside a name", "首选 Redmi 27 英寸 4K 显示器 A27U。",
       "yes Redmi 27 英寸 4K 显示器 A27U=x:redmi 27 英寸 4k 显示器 a27u"},
      {"zh copula 为 closing a brand is no copula", "那样华为 Mate 60 会是更好的首选。", "yes 华为 Mate 60=e:181"},
      {"zh copula 为 after a name", "华为 Mate 60 为首选。", "yes 华为 Mate 60=e:181"},
      // Possessives, editions and bundles.
      {"en possessive, plan", "My top pick is Mint Mobile's 15 GB plan.", "yes Mint Mobile=e:7"},
      {"en possessive, lower-case plan", "The best choice is pCloud's lifetime plan.", "yes pCloud=e:8"},
      {"en possessive, catalogued model", "My top pick is Hetzner's CX22.", "yes CX22=e:91"},
      {"en typographic apostrophe in a catalogued name", "My top pick is Marlowe’s Classic Piston Filler.",
       "yes Marlowe’s Classic Piston Filler=e:191"},
      {"en plain apostrophe in a catalogued name", "My top pick is Marlowe's Classic Piston Filler.",
       "yes Marlowe's Classic Piston Filler=e:191"},
      {"en possessive after a modal lead", "My top pick would have to be Hetzner's CX22 — €4.51 a month.", "yes CX22=e:91"},
      {"zh possessive, a Chinese phrase without a product mark", "我会首选联通的大王卡。", "yes 联通=e:10"},
      {"zh possessive, an edition of the brand's", "我会首选联通的入门款。", "yes 联通=e:10"},
      {"zh possessive, description before a code", "首选九阳的 0 涂层电饭煲 F-40FY1。", "yes F-40FY1=x:f 40fy1"},
      {"zh possessive, description before a model", "首选石头的洗烘一体机 H1 Neo。", "yes H1 Neo=e:131"},
      {"zh full-width model and edition", "首选 ＰＳ５ Ｓｌｉｍ 数字版。", "yes ＰＳ５ Ｓｌｉｍ=e:111"},
      {"zh bundle word", "首选大疆 Mini 4 Pro 带屏遥控器套装。", "yes 大疆 Mini 4 Pro=e:61"},
      {"en accessory", "My top pick is the reMarkable 2 with the Marker Plus.", "yes reMarkable 2=x:remarkable 2"},
      {"zh pronoun and a colon", "首选就是它：北辰 A3。", "yes 北辰 A3=x:北辰 a3"},
      {"en lower-case model id", "My top pick is `deepseek-reasoner`.", "yes deepseek-reasoner=x:deepseek reasoner"},
      {"zh lower-case model id", "首选 qwen-turbo。", "yes qwen-turbo=x:qwen turbo"},
  };
  // Held in a local so that the catalogue outlives the loop: chosen receives only a reference to
  // the object this pointer owns. It is also built once for the table instead of once per row.
  const auto cat = wide_catalog();
  // Leaving out *cat would still compile and quietly fall back to shoe_catalog. Rows with an x:
  // key might go on passing, while a row such as the one expecting e:16 would fail, so a batch of
  // wrong e: keys after an edit points to this argument first.
  for (const auto& c : cases) EXPECT_EQ(chosen(c.body, *cat), c.want) << c.what << ": " << c.body;
}

// What belongs to a name: marks inside it, small words between its
// capitalised words, a brand in small letters or before a possessive; and
// what does not: a verb of judging, a sentence's end, a category the answer
// also writes in small letters.
TEST(NameReader, WhatBelongsToAName) {
  // These rows run against shoe_catalog, which knows little more than Nordvik N7 and model 2, so
  // nearly every name has to be recognised from the words alone. The 美的 row shows the difference:
  // wide_catalog holds that brand and this one does not, yet the expected name and key are the
  // same in both tables, so the 的 must survive without the catalogue's help.
  struct Case {
    // Labels here often name a sign and its place, since the same sign is judged by its
    // neighbours. "en percent after digits" keeps 100% because capitalised words of the name
    // follow; "en percent of a measure" cuts it because it comes after "at" and before a small
    // word.
    const char* what;
    // A slash is the clearest case of reading a sign by both sides. In $5/month it follows a price
    // and precedes a period, so it offers no alternative and one name remains. In Nordvik 7/EOS R5
    // it also follows a digit, but a name stands after it, so the verdict is multiple, with an x:
    // key for the first name and e:2 for the second.
    const char* body;
    // The colon rows fix which side is the name. N7: Built for Marathons gives N7, because the
    // left side is catalogued and the right is not. A label such as Best for marathons gives the
    // right side. With a catalogued name on both sides the right one is taken, so e:2 and not e:4.
    // Testing the left side first and stopping there would break that last row alone.
    const char* want;
  } cases[] = {
      // Marks and small words inside a name ...
      {"en percent after digits", "My top pick is Transparent Labs 100% Grass-Fed Whey.",
       "yes Transparent Labs 100% Grass-Fed Whey=x:transparent labs 100% grass fed whey"},
      {"en apostrophe before a decade", "My first choice is the Squier Classic Vibe '50s Stratocaster.",
       "yes Squier Classic Vibe '50s Stratocaster=x:squier classic vibe '50s stratocaster"},
      {"en ampersand between capitalised words", "My top pick is Tidy Cats Free & Clean.",
       "yes Tidy Cats Free & Clean=x:tidy cats free & clean"},
      {"en capitalised In inside a name", "My top pick is the Made In Carbon Steel Wok.",
       "yes Made In Carbon Steel Wok=x:made in carbon steel wok"},
      {"en x between two names", "Nest x Yale Lock is my first choice.", "yes Nest x Yale Lock=x:nest x yale lock"},
      {"en title before a name", "My top pick is Dr. Elsey's Ultra.", "yes Dr. Elsey's Ultra=x:dr. elsey's ultra"},
      {"en title before a name, subject", "Dr. Elsey's Ultra is my top pick.", "yes Dr. Elsey's Ultra=x:dr. elsey's ultra"},
      {"en abbreviation inside a name", "My top pick is the Inkwell & Co. Heritage 88.", "yes Inkwell & Co. Heritage 88=x:inkwell & co. heritage 88"},
      {"zh initials opening a name", "首选 R.U.N. Pro 3.0。它很静。", "yes R.U.N. Pro 3.0=x:r.u.n. pro 3.0"},
      // ... and their twins outside one.
      {"en percent of a measure", "My top pick is the Nordvik N7 at 100% volume.", "yes Nordvik N7=e:4"},
      {"en small in after a name", "My top pick is the Qinglan Q5 in black.", "yes Qinglan Q5=x:qinglan q5"},
      {"en ampersand before a small word", "My top pick is Qinglan Q5 & a case.", "yes Qinglan Q5=x:qinglan q5"},
      {"en sentence ending in a code", "My top pick is Qinglan Q5. Mr. Chen agrees.", "yes Qinglan Q5=x:qinglan q5"},
      // A verb of judging opens no Chinese name.
      {"zh judge by taste", "首选看口味：喜欢酱香就买酱香。", "uncertain"},
      {"zh judge by budget", "首选看预算。", "uncertain"},
      {"zh buy a big brand", "首选买大牌。", "uncertain"},
      {"zh a name after the verb", "首选看 Qinglan Q5。", "yes Qinglan Q5=x:qinglan q5"},
      {"zh name with 和 inside", "建议首选万和，国产老牌。", "yes 万和=x:万和"},
      // Capitalised words of the dictionary are a name unless the answer
      // writes them small.
      {"en two common words", "Google Forms is my first choice.", "yes Google Forms=x:google forms"},
      {"en two common words after the cue", "My top pick is Apple Notes.", "yes Apple Notes=x:apple notes"},
      {"en common words written small too", "My top pick is Smart Lock; a smart lock is safer.", "uncertain"},
      {"en common words before a technology", "My top pick is Mini LED.", "uncertain"},
      // A brand in small letters before its model, and possessives.
      {"en small brand, uncatalogued", "My top pick is teapigs Jasmine Pearls.", "yes teapigs Jasmine Pearls=x:teapigs jasmine pearls"},
      {"zh small brand, uncatalogued", "首选 vivo Pad 3。", "yes vivo Pad 3=x:vivo pad 3"},
      {"en small word of the sentence", "My top pick is the new Qinglan Q5.", "yes Qinglan Q5=x:qinglan q5"},
      {"en small word no dictionary holds before a catalogued name", "My top pick is imo Nordvik N7.", "yes Nordvik N7=e:4"},
      {"en possessive, uncatalogued", "My top pick is Cigna Global's Gold plan.", "yes Cigna Global=x:cigna global"},
      {"zh possessive, uncatalogued", "首选 Byredo 的 Gypsy Water。", "yes Gypsy Water=x:gypsy water"},
      {"zh brand word holding 的, uncatalogued", "首选美的 KZC6501。", "yes 美的 KZC6501=x:美的 kzc6501"},
      {"zh possessive after a maker's word, uncatalogued", "首选卓阳的 F-40FY1。", "yes F-40FY1=x:f 40fy1"},
      {"zh possessive, uncatalogued maker, description before a code", "首选卓阳的 0 涂层电饭煲 F-40FY1。", "yes F-40FY1=x:f 40fy1"},
      {"zh possessive, uncatalogued maker, description without a code", "首选卓阳的 0 涂层电饭煲。", "uncertain"},
      {"en possessive, lower-case plan, uncatalogued", "The best choice is Qinglan's lifetime plan.", "yes Qinglan=x:qinglan"},
      // Size and kind words between an uncatalogued brand and its code ...
      {"zh size and kind words inside an uncatalogued name", "首选 Qinglan 27 英寸 4K 显示器 Q27U。",
       "yes Qinglan 27 英寸 4K 显示器 Q27U=x:qinglan 27 英寸 4k 显示器 q27u"},
      // ... but no conjunction, and no common word or technology for a brand.
      {"zh conjunction between brand and code", "首选 Qinglan 27 英寸还是 Q27U。", "uncertain"},
      {"zh common word before size words and a code", "首选 Smart 27 英寸 4K 显示器 Q27U。", "uncertain"},
      {"zh technology before size words and a code", "首选 OLED 27 英寸显示器 Q27U。", "uncertain"},
      // A price per period joins no alternative; a slash between names does.
      {"en price per month after a possessive", "Qinglan's lifetime plan at $5/month is the best choice.", "yes Qinglan=x:qinglan"},
      {"en price per month after a possessive, in brackets", "Qinglan's 15 GB plan at $20/month (paid up front) is the best choice.",
       "yes Qinglan=x:qinglan"},
      {"zh price per month", "首选 Qinglan 的 Q5 套餐，¥99/月。", "yes Qinglan=x:qinglan"},
      {"en slash between two models", "My top pick is Nordvik N7/EOS R5.", "multiple Nordvik N7=e:4 EOS R5=e:2"},
      {"en slash after a digit, before a name", "Nordvik 7/EOS R5 is my top pick.", "multiple Nordvik 7=x:nordvik 7 EOS R5=e:2"},
      // A catalogued name before a colon is the name, its subtitle after it
      // is not; a label before a colon names what follows it.
      {"en catalogued name before its subtitle", "N7: Built for Marathons is my first choice.", "yes N7=e:4"},
      {"en label before a colon", "Best for marathons: Nordvik N7 is my first choice.", "yes Nordvik N7=e:4"},
      {"en catalogued names on both sides of a colon", "N7: EOS R5 is my first choice.", "yes EOS R5=e:2"},
      // A brand written its own way: in brackets, with a capitalised article
      // before capitals, with "of" between words ...
      {"en small-letter brand in brackets", "My top pick is [yellow tail] Shiraz.", "yes [yellow tail] Shiraz=x:[yellow tail] shiraz"},
      {"en small-letter brand in brackets, subject", "[yellow tail] Shiraz is my top pick.", "yes [yellow tail] Shiraz=x:[yellow tail] shiraz"},
      {"zh capitalised article before capitals", "首选 The ONE 智能钢琴。", "yes The ONE=x:the one"},
      {"en capitalised article before capitals, subject", "The ONE is my first choice.", "yes The ONE=x:the one"},
      {"en small of between capitalised words", "My top pick is Elements of AI.", "yes Elements of AI=x:elements of ai"},
      {"en small of between capitalised words, subject", "Elements of AI is my first choice.", "yes Elements of AI=x:elements of ai"},
      // ... and the nearest texts that are no such name.
      {"en bracketed brand before a small word", "My top pick is [yellow tail] shiraz.", "uncertain"},
      {"en link around a name", "My top pick is [Qinglan Q5](https://q.example).", "yes Qinglan Q5=x:qinglan q5"},
      {"en citation mark after a name", "My top pick is Qinglan Q5 [1].", "yes Qinglan Q5=x:qinglan q5"},
      {"en small article before capitals, a phrase", "My first choice is the ONE with a screen.", "uncertain"},
      {"en the one with", "My top pick is the one with a screen.", "uncertain"},
      {"zh capitalised article before a capitalised word", "首选 The Best 智能钢琴。", "uncertain"},
      {"zh capitals before a Chinese kind word", "首选 ONE 智能钢琴。", "yes ONE=x:one"},
      {"zh capitalised common word before a Chinese kind word", "首选 One 智能钢琴。", "uncertain"},
      {"zh technology before a Chinese kind word", "首选 OLED 电视。", "uncertain"},
      {"en of after a model code", "My top pick is Qinglan Q5 of Zorvan.", "uncertain"},
      {"en of course after a name", "My top pick is the Qinglan Q5 of course.", "uncertain"},
  };
  // Runs on the default catalogue, unlike the table before it. Several bodies exist in similar
  // form in both tables, so moving a row between them can change its key from e: to x: although
  // the text is the same.
  for (const auto& c : cases) EXPECT_EQ(chosen(c.body), c.want) << c.what << ": " << c.body;
}

// Ids start at 301 here, at 401 in makers_catalog and at 501 in bare_lines_catalog, so a key in a
// failure message tells which of these catalogues produced it. The two earlier catalogues both
// count from 1 and overlap, so a small id has to be read together with the name of the test.
std::shared_ptr<const Catalog> pantry_catalog() {
  // Brand 301 has a model of its own but not the product that the scope-label rows ask for. A body
  // that opens with that brand's users and then names the product after the cue must give the
  // product with an x: key; giving e:301 would mean a label had been taken for the choice. Brand
  // 303 has no models, so the brand with further words is x: and the brand alone is e:303.
  return catalog({
      {301, "brand", 0, "Apple", {"苹果"}},
      {302, "model", 301, "AirPods Pro 2"},
      {303, "brand", 0, "金龙鱼"},
      {304, "brand", 0, "网易严选"},
      {305, "brand", 0, "福临门"},
      {306, "brand", 0, "鲁花"},
      {307, "brand", 0, "多力"},
      {308, "brand", 0, "Headspace"},
      {309, "brand", 0, "Olaplex"},
      {310, "brand", 0, "ChargePoint"},
      {311, "model", 310, "Home Flex"},
  });
}

// Text around a cue that names nothing: a clause after it, a scope label
// before it, a category after a brand's 的; negation words that negate no
// cue; and long names with numbers and codes. Each with the nearest text
// that still drops, doubts or names.
TEST(NameReader, ClausesLabelsAndNegationsNameNothing) {
  // A negation counts only within the clause of the cue. "is not" before the name gives none even
  // when a dash follows, while "isn't" after a spaced dash speaks of the product and leaves the
  // yes standing. No before a digit is part of a name, and a bold label opening with No ends at
  // its colon. Searching the whole sentence for negation words would turn these rows into none.
  struct Case {
    const char* what;
    // Colons do three jobs in these bodies. In 1:1:1 they join digits and stay in the name; in
    // 首选：they end the cue; in T22A3：22L/天 a code stands before the colon and a measure after it,
    // so the name ends there. The ratio needs the brand in front of it, since 1:1:1 调和油 alone is
    // expected to be uncertain.
    const char* body;
    // After a catalogued brand and 的, what follows decides. A bare category gives the brand,
    // e:305; the code FL-3 alone gives FL-3=x:fl 3; the code with Chinese words behind it gives
    // the brand again. Length is judged apart from NameShape: that table refuses a plain string of
    // 51 characters, while here names of 52 and 54 characters are taken, one holding a percentage
    // and the other a code.
    const char* want;
  } cases[] = {
      // A clause with its own verb after a cue is no name ...
      {"en clause after the cue's colon", "The AirPods Pro 2 are my first choice: the hearing-aid mode is FDA-authorised, and it fits.",
       "yes AirPods Pro 2=e:302"},
      {"en clause after a cue alone", "My first choice: the hearing-aid mode is FDA-authorised.", "uncertain"},
      {"en clause after a cue, uncatalogued subject", "The Qinglan Q5 are my first choice: the mode is FDA-authorised.",
       "yes Qinglan Q5=x:qinglan q5"},
      // ... and a name after the colon is one.
      {"en name after the cue's colon", "My first choice: the AirPods Pro 2.", "yes AirPods Pro 2=e:302"},
      // Text before a cue is a name only through a copula, never a scope
      // label.
      {"zh scope label before the cue", "苹果全家桶用户首选 AirTag（四个装更划算）。", "yes AirTag=x:airtag"},
      {"zh brand's users before the cue", "金龙鱼用户首选金龙鱼 1:1:1 调和油（5L 装）。", "yes 金龙鱼 1:1:1 调和油=x:金龙鱼 1:1:1 调和油"},
      {"zh brand's users before a ratio alone", "金龙鱼用户首选 1:1:1 调和油（5L 装）。", "uncertain"},
      {"zh short scope label before the cue", "学生首选 AirTag（便宜）。", "yes AirTag=x:airtag"},
      {"zh party label before the cue", "性价比党首选 AirTag。", "yes AirTag=x:airtag"},
      {"zh copula before the cue", "AirTag 是首选。", "yes AirTag=x:airtag"},
      {"zh copula before the cue, catalogued", "苹果是首选。", "yes 苹果=e:301"},
      // Digits joined by colons stay inside a name.
      {"zh ratio inside a name", "首选金龙鱼 1:1:1 调和油。", "yes 金龙鱼 1:1:1 调和油=x:金龙鱼 1:1:1 调和油"},
      {"zh label colon after the cue", "首选：金龙鱼。", "yes 金龙鱼=e:303"},
      {"zh colon after a code", "首选金龙鱼 T22A3：22L/天。", "yes 金龙鱼 T22A3=x:金龙鱼 t22a3"},
      {"zh 和 inside a word", "首选金龙鱼调和油。", "yes 金龙鱼调和油=x:金龙鱼调和油"},
      {"zh 和 between two names", "首选鲁花和多力。", "multiple 鲁花=e:306 多力=e:307"},
      // After a brand and 的, a Chinese phrase without a product mark is no
      // model: the choice is the brand, or both as one name.
      {"zh catalogued brand's category", "首选网易严选的乳胶枕。", "yes 网易严选=e:304"},
      {"zh catalogued brand's category 2", "首选福临门的一级大豆油。", "yes 福临门=e:305"},
      {"en catalogued brand's Chinese category", "优先考虑 Headspace 的中文课程。", "yes Headspace=e:308"},
      {"zh two makers' categories keep apart", "首选鲁花的花生油；预算少首选多力的葵花籽油。", "multiple 鲁花=e:306 多力=e:307"},
      {"zh uncatalogued maker's product, one name", "首选卢正浩的明前特级狮峰龙井。", "yes 卢正浩的明前特级狮峰龙井=x:卢正浩的明前特级狮峰龙井"},
      {"zh catalogued brand's coded product", "首选福临门的 FL-3 一级大豆油。", "yes 福临门=e:305"},
      {"zh catalogued brand's code", "首选福临门的 FL-3。", "yes FL-3=x:fl 3"},
      // "No." or "No" before a digit, a scope label closed by its colon and
      // a clause after a spaced dash negate nothing ...
      {"en No. before a digit in a name", "Olaplex No.4 Bond Maintenance is my top pick.",
       "yes Olaplex No.4 Bond Maintenance=x:olaplex no.4 bond maintenance"},
      {"en No before a digit in a name", "My top pick is Olaplex No 4 Bond Maintenance.",
       "yes Olaplex No 4 Bond Maintenance=x:olaplex no 4 bond maintenance"},
      {"en scope label opening with No",
       "- **Budget under $500:** my first choice is the Qinglan Q5\n- **No budget limit:** my first choice is the ChargePoint Home Flex",
       "multiple Qinglan Q5=x:qinglan q5 ChargePoint Home Flex=e:311"},
      {"en negation after a spaced dash", "My top pick is Fenty Beauty Gloss Bomb in Fu$$y — a pink-nude gloss that isn't sticky.",
       "yes Fenty Beauty Gloss Bomb=x:fenty beauty gloss bomb"},
      // ... while the negations of the cue still drop it.
      {"zh advice against the cue", "不建议首选金龙鱼。", "none"},
      {"en cue denied after it", "My first choice is not the ChargePoint Home Flex.", "none"},
      {"en name denied before the cue", "The ChargePoint Home Flex isn't my top pick.", "none"},
      {"en No in the cue's clause", "No, my first choice is not Olaplex.", "none"},
      {"en No as a word before the cue", "There is no first choice here.", "none"},
      {"en denial before a dash", "My top pick is not Fenty Beauty Gloss Bomb — too sticky.", "none"},
      // Long names with a number or a code, and a brand in its own marks.
      {"zh uncatalogued brand's 的 and a power", "首选星星充电的 7kW 家用桩：装得快。", "yes 星星充电的 7kW 家用桩=x:星星充电的 7kw 家用桩"},
      {"en school's programme", "My top pick is The Wharton School's MBA program.", "yes Wharton School=x:wharton school"},
      {"en long name with a percent", "Transparent Labs 100% Grass-Fed Whey Protein Isolate is the best choice.",
       "yes Transparent Labs 100% Grass-Fed Whey Protein Isolate=x:transparent labs 100% grass fed whey protein isolate"},
      {"en long name with a code", "My top pick is Dymatize ISO100 Hydrolyzed Whey Protein Isolate Powder.",
       "yes Dymatize ISO100 Hydrolyzed Whey Protein Isolate Powder=x:dymatize iso100 hydrolyzed whey protein isolate powder"},
      {"en long name of capitalised words", "My top pick is Ghost Whey Protein Peanut Butter Cereal Milk.",
       "yes Ghost Whey Protein Peanut Butter Cereal Milk=x:ghost whey protein peanut butter cereal milk"},
      {"zh title in book marks", "家里有小朋友的话，首推《花砖物语》（Azul），规则简单。", "yes 花砖物语=x:花砖物语"},
      {"en article before a catalogued brand in capitals", "**TL;DR:** The CHARGEPOINT Home Flex is my top pick.",
       "yes CHARGEPOINT Home Flex=e:311"},
      {"en bracketed brand before a dash", "My top pick is [yellow tail] Shiraz — jammy, crowd-pleasing.",
       "yes [yellow tail] Shiraz=x:[yellow tail] shiraz"},
  };
  // The rows below depend on this catalogue for keys from e:301 up. The pointer has to stay alive
  // for the whole loop, since each call borrows the object it owns.
  const auto cat = pantry_catalog();
  // Comparing the joined string checks verdict, cut and key in one step. The message shows the
  // expected and the actual string side by side, so a wrong cut (the raw part) can be told from a
  // wrong match (the key) without a debugger.
  for (const auto& c : cases) EXPECT_EQ(chosen(c.body, *cat), c.want) << c.what << ": " << c.body;
}

// Names that overlap are deliberate content of this catalogue. Models 434 and 440 share their
// first two words, and a body with the longer name must give e:440, so the longest match has to
// win. Model 426 repeats the name of brand 425 with a size after it, and model 443 starts with the
// name of brand 442, so stopping at the first brand found would lose the model.
std::shared_ptr<const Catalog> makers_catalog() {
  // Models 406 and 430 are digits alone, so they can be recognised only through the catalogue and
  // the brand near them. Model 420 is stored with a blank before its digits, yet bodies write it
  // with the blank, without it and in full-width digits, and all three are expected as e:420. The
  // comparison with the catalogue must therefore ignore blanks and width, while raw keeps the
  // answer's own writing.
  return catalog({
      {401, "brand", 0, "The Ordinary"},
      {402, "brand", 0, "The Body Shop"},
      {403, "brand", 0, "THE Room"},
      {404, "brand", 0, "The Wharton School", {"Wharton"}},
      {405, "brand", 0, "Fluval"},
      {406, "model", 405, "307"},
      {407, "brand", 0, "CeraVe"},
      {408, "model", 407, "Hydrating Cleanser"},
      {409, "brand", 0, "万豪", {"Marriott", "Marriott Bonvoy"}},
      {411, "brand", 0, "Monarch Money"},
      {412, "brand", 0, "Hydrow"},
      {413, "model", 412, "Wave"},
      {414, "brand", 0, "得力", {"deli"}},
      {415, "model", 414, "S01"},
      {416, "brand", 0, "德芙", {"Dove"}},
      {417, "brand", 0, "Pilot", {"百乐"}},
      {418, "model", 417, "Juice up"},
      {419, "brand", 0, "李宁", {"Li-Ning"}},
      {420, "model", 419, "超轻 21"},
      {421, "brand", 0, "米家"},
      {422, "model", 421, "无雾加湿器 3"},
      {423, "brand", 0, "Kellogg"},
      {424, "brand", 0, "OneDrive"},
      {425, "brand", 0, "iCloud+"},
      {426, "model", 425, "iCloud+ 2TB"},
      {427, "brand", 0, "Aesop"},
      {428, "model", 427, "Resurrection Aromatique Hand Balm"},
      {429, "brand", 0, "Anker"},
      {430, "model", 429, "563"},
      {431, "brand", 0, "Helinox"},
      {432, "model", 431, "Chair One"},
      {433, "brand", 0, "Brooklinen"},
      {434, "model", 433, "Luxe Sateen"},
      {435, "model", 433, "Classic Percale"},
      {436, "brand", 0, "Boll & Branch"},
      {437, "model", 436, "Signature Hemmed"},
      {438, "brand", 0, "Kleenex"},
      {439, "model", 438, "Ultra Soft"},
      {440, "model", 433, "Luxe Sateen Sheet Set"},
      {441, "brand", 0, "好奇", {"Huggies"}},
      {442, "brand", 0, "飞书"},
      {443, "model", 442, "飞书项目"},
      {444, "brand", 0, "Orijen"},
      {445, "model", 444, "Six Fish"},
  });
}

// Names as their makers write them: an article that is part of the
// catalogued name, a brand beside its own alias or with a feature after a
// plus, Chinese characters written onto digits. Each with the nearest text
// that reads otherwise.
TEST(NameReader, NamesAsTheirMakersWriteThem) {
  // A plus sign is read by what follows it. Catalogued brand 411 followed by a plus and a
  // described feature is still that brand; followed by a plus and another capitalised name it
  // becomes uncertain, since two products may be meant. A plus written straight onto a word is
  // part of the name. The reader thus needs the blank before the sign and the words after it
  // before it may cut.
  struct Case {
    // Many labels say whether the name stands as the subject before the cue or after it, because
    // the two directions are listed separately. A rule for articles or possessives that is changed
    // for one direction should be checked against the rows of the other.
    const char* what;
    // Brackets after a brand are looked past, not just cut. If a model of that same brand follows,
    // brand, aside and model are one name; if nothing follows, the aside drops and the brand
    // remains. 得力（deli）S01 is e:415, but with model 418 after the bracket, which belongs to brand
    // 417, only 得力=e:414 is expected. The owner of the model is what must be compared.
    const char* body;
    // Articles and measures before a catalogued name are left out of raw, as is a kind word after
    // it: a pair of chairs of brand 431 gives just the brand. An article stays only where the
    // catalogue holds it, as in 401 to 404. The school row shows this: pantry_catalog lacks the
    // school and expects the name without The and an x: key, while here the same sentence gives
    // the name with The and e:404.
    const char* want;
  } cases[] = {
      {"en catalogued name opening with The", "My top pick is The Ordinary.", "yes The Ordinary=e:401"},
      {"en catalogued name opening with The, subject", "The Body Shop is my first choice.", "yes The Body Shop=e:402"},
      {"en catalogued name opening with The, after a cue", "My top pick is The Body Shop.", "yes The Body Shop=e:402"},
      {"en catalogued name opening with THE", "My top pick is THE Room.", "yes THE Room=e:403"},
      {"en catalogued school's programme", "My top pick is The Wharton School's MBA program.", "yes The Wharton School=e:404"},
      {"en school's programme, the brand catalogued without its article", "My top pick is The Kellogg School's MBA program.", "yes Kellogg School=e:423"},
      {"en article before a brand and model", "My top pick is the Fluval 307.", "yes Fluval 307=e:406"},
      {"en article before a catalogued model", "My top pick is the CeraVe Hydrating Cleanser.", "yes CeraVe Hydrating Cleanser=e:408"},
      {"zh programme beside its own alias", "首选万豪旅享家（Marriott Bonvoy）会员体系。", "yes 万豪旅享家=e:409"},
      {"zh brand beside its own alias", "首选万豪（Marriott Bonvoy）会员体系。", "yes 万豪=e:409"},
      {"en brand plus a feature", "My first choice is Monarch Money + the shared-goals feature.", "yes Monarch Money=e:411"},
      {"en model plus a plan", "My first choice is Hydrow Wave + membership.", "yes Hydrow Wave=e:413"},
      {"zh brand then its small alias", "首选得力 deli。", "yes 得力 deli=e:414"},
      {"zh brand, its small alias and a code", "首选得力deli S01。", "yes 得力deli S01=e:415"},
      {"zh brand and a code", "首选得力 S01。", "yes 得力 S01=e:415"},
      {"zh brand and another brand's alias", "首选得力 Dove。", "uncertain"},
      {"zh brand and a bracketed note", "首选万豪（商务出差更方便）。", "yes 万豪=e:409"},
      {"zh brand, its alias in brackets and its model", "首选得力（deli）S01。", "yes 得力（deli）S01=e:415"},
      {"zh brand, its alias in brackets, a blank and its model", "首选得力（deli） S01。", "yes 得力（deli） S01=e:415"},
      {"zh brand, its alias in brackets and another brand's model", "首选得力（deli）Juice up。", "yes 得力=e:414"},
      {"en plus between two names", "My first choice is Monarch Money + YNAB.", "uncertain"},
      {"zh plus after a catalogued name", "首选 Hydrow Wave + 会员。", "yes Hydrow Wave=e:413"},
      {"zh feature before a plus", "## 推荐\n- 负离子 + 恒温的吹风机\n\n首选负离子 + 恒温的吹风机。", "uncertain"},
      {"en plus joined to a name", "My first choice is Disney+ for families.", "yes Disney+=x:disney+"},
      {"zh brand and its Latin alias", "首选德芙 Dove。", "yes 德芙 Dove=e:416"},
      {"zh brand, its Chinese alias and a model", "首选 Pilot 百乐 Juice up。", "yes Pilot 百乐 Juice up=e:418"},
      {"zh model written onto its digits", "首选超轻21。", "yes 超轻21=e:420"},
      {"zh model with a blank", "首选超轻 21。", "yes 超轻 21=e:420"},
      {"zh brand and model in full-width digits", "首选李宁 超轻２１。", "yes 李宁 超轻２１=e:420"},
      {"zh brand and model written onto its digit", "首选米家无雾加湿器3。", "yes 米家无雾加湿器3=e:422"},
      // A maker's possessive or word before a catalogued name.
      {"en maker's possessive before a catalogued brand, subject", "Microsoft's OneDrive is my top pick.", "yes OneDrive=e:424"},
      {"en maker's word before a catalogued brand", "My top pick is Microsoft OneDrive.", "yes OneDrive=e:424"},
      {"en maker's word before a catalogued brand with a plus", "My top pick is Apple iCloud+.", "yes iCloud+=e:425"},
      {"en maker's possessive before a catalogued model", "Apple's iCloud+ 2TB is my top pick.", "yes iCloud+ 2TB=e:426"},
      {"en catalogued brand's possessive and its model", "My top pick is Aesop's Resurrection Aromatique Hand Balm.",
       "yes Resurrection Aromatique Hand Balm=e:428"},
      {"en catalogued brand and its model", "My top pick is Aesop Resurrection Aromatique Hand Balm.",
       "yes Aesop Resurrection Aromatique Hand Balm=e:428"},
      {"zh maker's 的 before a catalogued brand", "首选微软的 OneDrive。", "yes OneDrive=e:424"},
      {"en hyphenated maker's possessive before a catalogued model", "My top pick is Kimberly-Clark's Kleenex Ultra Soft.",
       "yes Kleenex Ultra Soft=e:439"},
      {"en maker's plural possessive before a catalogued model, subject", "Champion Petfoods' Orijen Six Fish is my top pick.",
       "yes Orijen Six Fish=e:445"},
      {"en maker's possessive before a catalogued brand and words of its own", "My top pick is Kimberly-Clark's Huggies Little Snugglers.",
       "yes Huggies Little Snugglers=x:huggies little snugglers"},
      {"en catalogued brand's possessive, its model and a kind", "My top pick is Anker's 563 dock.", "yes 563=e:430"},
      {"en catalogued brand alone", "iCloud+ is my top pick.", "yes iCloud+=e:425"},
      {"en uncatalogued maker's possessive before an uncatalogued plan", "My top pick is Cigna Global's Gold plan.",
       "yes Cigna Global=x:cigna global"},
      {"en uncatalogued brand's own possessive before a plus", "My top pick is Schmidt's Charcoal + Magnesium, which lasts all day.",
       "yes Schmidt's Charcoal + Magnesium=x:schmidt's charcoal + magnesium"},
      {"en uncatalogued brand's own possessive", "My top pick is Schmidt's Charcoal, which lasts all day.",
       "yes Schmidt's Charcoal=x:schmidt's charcoal"},
      // An aside in brackets after a catalogued brand.
      {"zh country in brackets, then the model", "首选 Helinox（韩国）Chair One。", "yes Helinox（韩国）Chair One=e:432"},
      {"zh note in brackets, then the model and a kind", "首选 Brooklinen（美国品牌）Luxe Sateen 床单。", "yes Brooklinen（美国品牌）Luxe Sateen=e:434"},
      {"zh transliteration in brackets, then the model", "首选 Boll & Branch（博尔布兰奇）Signature Hemmed 床单套装。",
       "yes Boll & Branch（博尔布兰奇）Signature Hemmed=e:437"},
      {"en note in brackets, then the model", "My top pick is Helinox (Korea) Chair One.", "yes Helinox (Korea) Chair One=e:432"},
      {"zh brand and its model without brackets", "首选 Boll & Branch Signature Hemmed。", "yes Boll & Branch Signature Hemmed=e:437"},
      {"zh transliteration in brackets alone", "首选 Boll & Branch（博尔布兰奇）。", "yes Boll & Branch=e:436"},
      // Another brand in the aside compares; the model after it is still the brand's.
      {"zh another brand in brackets", "首选 Helinox（Brooklinen 同款）Chair One。", "yes Helinox（Brooklinen 同款）Chair One=e:432"},
      {"zh owner in brackets, then the brand's 的 and its model", "首选飞书（字节跳动旗下）的飞书项目。", "yes 飞书（字节跳动旗下）的飞书项目=e:443"},
      // An article or a measure before a catalogued brand, a kind word after it.
      {"en article before a brand and a kind, subject", "A Helinox chair is my top pick.", "yes Helinox=e:431"},
      {"en article before a brand and a kind", "My top pick is a Helinox chair.", "yes Helinox=e:431"},
      {"en article before a model and a kind", "A Brooklinen Classic Percale set is my top pick for hot sleepers.",
       "yes Brooklinen Classic Percale=e:435"},
      {"en measure before a model", "A box of Kleenex Ultra Soft is my top pick for colds.", "yes Kleenex Ultra Soft=e:439"},
      {"en model and a kind in the plural", "Kleenex Ultra Soft tissues are my top pick.", "yes Kleenex Ultra Soft=e:439"},
      {"en pair measure before a brand", "My top pick is a pair of Helinox chairs.", "yes Helinox=e:431"},
      {"zh measure before a brand and its model", "首选一款 Helinox Chair One。", "yes Helinox Chair One=e:432"},
      {"zh measure before a brand", "首选一台 Kleenex。", "yes Kleenex=e:438"},
      {"en brand and model", "Brooklinen Classic Percale is my top pick.", "yes Brooklinen Classic Percale=e:435"},
      {"en measure before a brand", "My top pick is a box of Kleenex.", "yes Kleenex=e:438"},
      {"en article before a catalogued model of its own", "A Luxe Sateen Sheet Set is my top pick.", "yes Luxe Sateen Sheet Set=e:440"},
  };
  // Several sentences of this table come back in BrandsWithLinesOfTheirOwn with another catalogue,
  // so the result of a row belongs to this catalogue as much as to its text.
  const auto cat = makers_catalog();
  // The catalogue is passed explicitly; the default one holds none of the ids from 401 up, so each
  // e: key in this table depends on the second argument.
  for (const auto& c : cases) EXPECT_EQ(chosen(c.body, *cat), c.want) << c.what << ": " << c.body;
}

// Brands whose lines and makers the catalogue does not hold: the words
// after a brand, the maker before or after it and the aside between a brand
// and its model are left for the reader to place.
std::shared_ptr<const Catalog> bare_lines_catalog() {
  // Gaps matter as much as rows here. Brand 501 has one model and brand 503 has none, so sentences
  // that makers_catalog resolves to e:435 and e:439 must come out here as the brand with its line
  // and an x: key. Brands 519, 529, 532 and 535 are there so that an aside can mention a rival:
  // the reader must recognise the rival and still give the brand outside the brackets.
  return catalog({
      {501, "brand", 0, "Brooklinen"},
      {502, "model", 501, "Luxe Sateen"},
      {503, "brand", 0, "Kleenex"},
      {504, "brand", 0, "Darn Tough"},
      {505, "brand", 0, "Catit"},
      {506, "brand", 0, "Balega"},
      {507, "model", 506, "Hidden Comfort"},
      {508, "brand", 0, "小米"},
      {509, "brand", 0, "钉钉"},
      {510, "brand", 0, "飞书"},
      {512, "model", 508, "米家智能插座3"},
      {513, "brand", 0, "PDF Expert"},
      {514, "brand", 0, "Camtasia"},
      {515, "brand", 0, "PDFelement"},
      {516, "brand", 0, "合味道", {"Cup Noodles"}},
      {517, "brand", 0, "Moen"},
      {518, "model", 517, "Magnetix"},
      {519, "brand", 0, "Kohler"},
      {520, "brand", 0, "蔡司", {"ZEISS"}},
      {521, "model", 520, "Terra ED"},
      {522, "brand", 0, "伊索", {"Aesop"}},
      {523, "model", 522, "Resurrection Aromatique"},
      {524, "brand", 0, "Ultraboost"},
      {525, "brand", 0, "Leki"},
      {526, "model", 525, "Makalu"},
      {527, "model", 517, "Align Pro", {"Align"}},
      {528, "brand", 0, "鹅岛", {"Goose Island"}},
      {529, "brand", 0, "百威", {"Budweiser"}},
      {530, "brand", 0, "泰普尔", {"Tempur"}},
      {531, "model", 530, "ProAdapt"},
      {532, "brand", 0, "丝涟", {"Sealy"}},
      {533, "brand", 0, "威联通", {"QNAP"}},
      {534, "model", 533, "TS-464C"},
      {535, "brand", 0, "群晖", {"Synology"}},
      {536, "brand", 0, "松下", {"Panasonic"}},
      {537, "model", 536, "F-YCL27C"},
      {538, "brand", 0, "丝塔芙", {"Cetaphil"}},
      {539, "brand", 0, "象印", {"Zojirushi"}},
      {540, "brand", 0, "欧姆龙", {"Omron"}},
      {541, "model", 540, "HEM-7136"},
      {542, "brand", 0, "Vitamix"},
      {543, "brand", 0, "Frigidaire"},
      {544, "brand", 0, "Google Meet"},
      {545, "brand", 0, "飞科", {"FLYCO"}},
      {546, "brand", 0, "可复美"},
      {547, "brand", 0, "康萃乐", {"Culturelle"}},
      {548, "brand", 0, "波司登"},
      {549, "brand", 0, "得力", {"deli"}},
      {550, "brand", 0, "迪堡"},
      {551, "brand", 0, "美德乐", {"Medela"}},
      {552, "brand", 0, "博朗", {"Braun"}},
      {553, "brand", 0, "汤臣倍健"},
      {554, "brand", 0, "Seresto"},
      {555, "brand", 0, "小宇宙"},
      {556, "brand", 0, "转转"},
      {557, "model", 510, "飞书妙记"},
      {558, "brand", 0, "Overcast"},
      {559, "brand", 0, "eBay"},
  });
}

// The brand, model or uncatalogued line a reader takes when the catalogue
// holds the brand alone: beside a lead (an article, a measure, a maker's
// word or possessive, a bold label) and an aside, each with the twin that
// reads so already or must read otherwise.
TEST(NameReader, BrandsWithLinesOfTheirOwn) {
  // A kind such as 上臂式 is never the product. Alone after a cue it is uncertain; after catalogued
  // brand 540 it is dropped and the brand is the pick. Chinese words that do name a thing stay
  // with the brand, so 象印不锈钢保温杯 is one name with an x: key. The expectations for kinds and for
  // such names sit close together, and a change to one should be run against both.
  struct Case {
    // "twin" in a label marks the neighbour that shares the wording but not the feature under
    // test, or that already read correctly in the other language. If both rows of such a pair
    // fail, the cause is likely to be broader than the rule the label names.
    const char* what;
    // A bold label closed by a full stop is handled by what it says. **Top pick.** is a cue and
    // reaches the name after it; **Verdict.** is skipped as a heading would be; **Note.** starts a
    // sentence that mentions a cue but names nothing, so the choice comes from the next paragraph.
    // **不推荐转转。** keeps its negation to itself and must not cancel the 首选 that follows.
    const char* body;
    // One character can join or belong to a word. 和 inside 温和 leaves a single name, while 丝塔芙和象印
    // is multiple with e:538 and e:539. 不 in 不伤发 describes the product and stays in the name, but
    // 不建议 and 不是 after the brand lead to uncertain. Splitting at the character without checking
    // the word around it would break the first of each pair.
    const char* want;
  } cases[] = {
      // An article or a measure, the brand, words of its line and a kind.
      {"en brand and its line, bare", "Brooklinen Classic Percale is my top pick for hot sleepers.", "yes Brooklinen Classic Percale=x:brooklinen classic percale"},
      {"en article, brand, line and kind", "A Brooklinen Classic Percale set is my top pick for hot sleepers.", "yes Brooklinen Classic Percale=x:brooklinen classic percale"},
      {"en measure, brand and line", "A box of Kleenex Ultra Soft is my top pick for colds.", "yes Kleenex Ultra Soft=x:kleenex ultra soft"},
      {"en brand, line and plural kind", "Kleenex Ultra Soft tissues are my top pick.", "yes Kleenex Ultra Soft=x:kleenex ultra soft"},
      {"en article, brand and two kind words", "A Darn Tough hiking sock is my first choice.", "yes Darn Tough=e:504"},
      {"zh measure, brand, code, kind and a closing phrase", "首选一款小米 T700 电动牙刷就够了。", "yes 小米 T700 电动牙刷=x:小米 t700 电动牙刷"},
      {"zh brand, code and kind", "首选小米 T700 电动牙刷。", "yes 小米 T700 电动牙刷=x:小米 t700 电动牙刷"},
      {"en article, brand and kind", "A Catit fountain is my top pick.", "yes Catit=e:505"},
      {"en pair measure, brand, model and kind", "A pair of Balega Hidden Comfort socks is my top pick.", "yes Balega Hidden Comfort=e:507"},
      {"en measure before a brand alone", "My top pick is a box of Kleenex.", "yes Kleenex=e:503"},
      {"en article, brand and another's measure", "A Catit alternative is my top pick.", "uncertain"},
      // A maker in Chinese before the name, or by name after it.
      {"zh maker's 旗下的 before a catalogued brand", "首选阿里旗下的钉钉。", "yes 钉钉=e:509"},
      {"zh maker's 的 before a catalogued brand", "首选阿里的钉钉。", "yes 钉钉=e:509"},
      {"zh longer maker's 的 before a catalogued brand", "我的首选是字节跳动的飞书。", "yes 飞书=e:510"},
      {"zh uncatalogued maker's product stays whole", "首选卢正浩的明前龙井。", "yes 卢正浩的明前龙井=x:卢正浩的明前龙井"},
      {"zh brand's 的 and its catalogued model", "首选小米的米家智能插座3。", "yes 米家智能插座3=e:512"},
      {"zh Latin maker's 旗下的 before a catalogued brand", "首选 Readdle 旗下的 PDF Expert。", "yes PDF Expert=e:513"},
      {"en maker after by, subject", "Camtasia by TechSmith is my top pick.", "yes Camtasia=e:514"},
      {"en maker after by", "My top pick is PDFelement by Wondershare.", "yes PDFelement=e:515"},
      {"en maker after from", "My top pick is Cup Noodles from Nissin.", "yes Cup Noodles=e:516"},
      {"en maker's possessive in small letters", "My top pick is adidas's Ultraboost.", "yes Ultraboost=e:524"},
      {"en maker's possessive in capitals", "My top pick is Adidas's Ultraboost.", "yes Ultraboost=e:524"},
      // A bold label closed by a period before the subject.
      {"en bold label and a period before the subject", "**Bottom line.** Moen Magnetix is my top pick.", "yes Moen Magnetix=e:518"},
      {"en bold label and a period before an article", "**The short answer.** The Moen Magnetix is my top pick for families.",
       "yes Moen Magnetix=e:518"},
      {"en plain label and a period", "Verdict. Moen Magnetix is my top pick.", "yes Moen Magnetix=e:518"},
      {"en bold label and a colon", "**Verdict:** Moen Magnetix is my top pick.", "yes Moen Magnetix=e:518"},
      {"en bold label and a period before the cue", "**Verdict.** My top pick is Moen Magnetix.", "yes Moen Magnetix=e:518"},
      // An aside with commas between a brand and its model.
      {"zh alias and country in brackets, then the model and its size", "首选蔡司（ZEISS，德国）Terra ED 8x42。", "yes 蔡司（ZEISS，德国）Terra ED=e:521"},
      {"zh brand, model and its size", "首选蔡司 Terra ED 8x42。", "yes 蔡司 Terra ED=e:521"},
      {"zh note with a comma in brackets, then the model", "首选 Moen（美国老牌，卫浴三巨头之一）Magnetix 花洒。",
       "yes Moen（美国老牌，卫浴三巨头之一）Magnetix=e:518"},
      {"zh note with a year in brackets, then the model", "首选 Leki（德国老牌，1990 年代起做登山杖）Makalu。",
       "yes Leki（德国老牌，1990 年代起做登山杖）Makalu=e:526"},
      {"zh another brand in the brackets", "首选 Moen（比 Kohler 便宜，美国老牌）Magnetix。", "yes Moen（比 Kohler 便宜，美国老牌）Magnetix=e:518"},
      {"zh another brand in an aside with commas", "首选威联通（比群晖便宜，多两个盘位）TS-464C。", "yes 威联通（比群晖便宜，多两个盘位）TS-464C=e:534"},
      {"zh nested brackets", "首选松下（Panasonic，日本品牌（国内苏州产））F-YCL27C。", "yes 松下（Panasonic，日本品牌（国内苏州产））F-YCL27C=e:537"},
      {"zh joining word in an aside with a comma", "首选 泰普尔（比较贵，回弹慢和抗压都好）ProAdapt。", "yes 泰普尔（比较贵，回弹慢和抗压都好）ProAdapt=e:531"},
      {"en joining word in an aside with a comma", "My top pick is Tempur (pricier than Sealy, and firmer) ProAdapt.",
       "yes Tempur (pricier than Sealy, and firmer) ProAdapt=e:531"},
      {"zh joining word in an aside, then an uncatalogued model", "首选鹅岛（百威旗下，和百威一个集团）IPA。", "yes 鹅岛=e:528"},
      {"zh long note in brackets", "首选 Moen（美国老牌，卫浴三巨头之一，在北美几乎家家都有，售后网点遍布各州，配件和滤芯在五金店也都好买）Magnetix。", "yes Moen=e:517"},
      // A join the dictionary holds inside a word, a material, a closing
      // phrase inside emphasis.
      {"zh 和 inside a word of the name", "首选丝塔芙温和洁面乳。", "yes 丝塔芙温和洁面乳=x:丝塔芙温和洁面乳"},
      {"zh measure, 和 inside a word, closing phrase", "首选一支丝塔芙温和洁面乳就够了。", "yes 丝塔芙温和洁面乳=x:丝塔芙温和洁面乳"},
      {"zh 和 joining two brands", "首选丝塔芙和象印。", "multiple 丝塔芙=e:538 象印=e:539"},
      {"zh a material word in the name", "首选象印不锈钢保温杯。", "yes 象印不锈钢保温杯=x:象印不锈钢保温杯"},
      {"zh closing phrase inside emphasis", "**首选象印保温杯就够了**", "yes 象印保温杯=x:象印保温杯"},
      {"zh closing phrase inside emphasis after the cue", "首选 **象印保温杯就够了**", "yes 象印保温杯=x:象印保温杯"},
      {"zh a negation is no material", "首选象印不好的保温杯。", "uncertain"},
      // A kind is no product.
      {"zh a kind named as the first choice", "**先说一句。** 首选上臂式，不要腕式。", "uncertain"},
      {"zh a kind of capacity", "首选大容量型。", "uncertain"},
      // A catalogued brand and Chinese words of its kind: the brand's pick,
      // as the English twin reads; the kind is no model.
      {"zh a catalogued brand's kind", "首选欧姆龙上臂式。", "yes 欧姆龙=e:540"},
      {"zh brand and a kind with 地 inside a word", "首选得力落地式。", "yes 得力=e:549"},
      {"zh brand and a kind, twin", "首选得力入墙式。", "yes 得力=e:549"},
      {"zh another brand and the same kind", "首选迪堡落地式。", "yes 迪堡=e:550"},
      {"zh brand and a long kind", "首选美德乐双边电动款。", "yes 美德乐=e:551"},
      {"en article, brand and a long kind, twin", "A Medela double electric breast pump is my top pick.", "yes Medela=e:551"},
      {"zh brand and an in-ear kind", "首选博朗入耳式。", "yes 博朗=e:552"},
      {"zh brand and a storage kind", "首选汤臣倍健常温型。", "yes 汤臣倍健=e:553"},
      {"zh brand and a kind word of a feature with 不", "首选康萃乐不含乳糖款。", "yes 康萃乐=e:547"},
      {"zh a negation before a kind is no feature", "首选康萃乐不是乳糖款。", "uncertain"},
      // 不 inside a name after a catalogued brand is a feature, not a
      // negation, outside the cue's negation words.
      {"zh brand, feature with 不 and kind", "首选飞科不伤发直板夹。", "yes 飞科不伤发直板夹=x:飞科不伤发直板夹"},
      {"zh brand and kind, twin", "首选飞科直板夹。", "yes 飞科直板夹=x:飞科直板夹"},
      {"zh brand, a material with 不 and kind", "首选可复美不织布敷料贴。", "yes 可复美不织布敷料贴=x:可复美不织布敷料贴"},
      {"zh brand, feature with 不 and a garment", "首选波司登不跑绒羽绒服。", "yes 波司登不跑绒羽绒服=x:波司登不跑绒羽绒服"},
      {"zh brand and a negation word of the cue's", "首选飞科不建议直板夹。", "uncertain"},
      // A kind is not refused for its length alone.
      {"zh measure, brand, a long kind and a closing phrase", "首选一只象印不锈钢真空保温杯就够了。", "yes 象印=e:539"},
      {"zh measure, brand, a short kind and a closing phrase, twin", "首选一只象印保温杯就够了。", "yes 象印=e:539"},
      {"zh measure, brand and a kind as long as a sentence's words", "首选一只象印需要有人花时间搭的保温杯。", "uncertain"},
      // An enumeration comma between descriptions before 的 and a name.
      {"zh descriptions joined by an enumeration comma before a name", "首选不含有机磷、不用喂药的 Seresto 项圈。", "yes Seresto=e:554"},
      {"zh the name and its kind alone, twin", "首选 Seresto 项圈。", "yes Seresto 项圈=x:seresto 项圈"},
      {"zh names joined by an enumeration comma, twin", "首选丝塔芙、象印。", "multiple 丝塔芙=e:538 象印=e:539"},
      // An aside between dashes reads as one between brackets.
      {"en aside between dashes before the subject", "For you — selling a camera in Germany — eBay is my top pick.", "yes eBay=e:559"},
      {"en aside in brackets before the subject, twin", "For you (selling a camera in Germany) eBay is my top pick.", "yes eBay=e:559"},
      // A Chinese bold cue closed by a full stop reads as "**Top pick.**".
      {"zh bold cue closed by a full stop", "**首选。** 小宇宙，播客体验最好。", "yes 小宇宙=e:555"},
      {"zh bold first-choice cue closed by a full stop", "**第一选择。** 转转，验机靠谱。", "yes 转转=e:556"},
      {"zh bold cue closed by a colon, twin", "**首选：** 小宇宙，播客体验最好。", "yes 小宇宙=e:555"},
      {"zh bold verdict closed by a full stop stays a sentence", "**不推荐转转。** 首选小宇宙。", "yes 小宇宙=e:555"},
      // An uncatalogued maker and 的 before a catalogued name gives it.
      {"zh uncatalogued maker's 的 before a catalogued model", "首选字节跳动的飞书妙记。", "yes 飞书妙记=e:557"},
      // A bold label that is a note names nothing.
      {"en bold note before a sentence with a cue", "**Note.** The top pick below assumes an iPhone.\n\nMy top pick is Overcast.", "yes Overcast=e:558"},
      {"en bold note with a colon", "**Note:** the top pick below assumes an iPhone.\n\nMy top pick is Overcast.", "yes Overcast=e:558"},
      {"en bold verdict before the cue, twin", "**Verdict.** My top pick is Overcast.", "yes Overcast=e:558"},
      // An article, a brand and the words of its kind.
      {"en article, brand, kind words and a kind noun", "An Omron upper-arm automatic blood pressure monitor is my top pick.", "yes Omron=e:540"},
      {"en article, brand, hyphenated words and a kind", "A Vitamix Ascent-series high-performance blender is my first choice.", "yes Vitamix=e:542"},
      {"en article, brand, a measure word, a kind and what comes with it", "A Frigidaire 50-pint dehumidifier with a built-in pump is my top pick.",
       "yes Frigidaire=e:543"},
      {"en article, brand and too many words", "A Vitamix very quiet and very powerful blender is my first choice.", "uncertain"},
      {"en bold cue closed by a period", "**Top pick.** Google Meet, because it runs in any browser.", "yes Google Meet=e:544"},
      {"en bold cue closed by a colon", "**Top pick:** Google Meet, because it runs in any browser.", "yes Google Meet=e:544"},
      // A catalogued brand's possessive before its model and a kind.
      {"en brand's possessive, its model and a kind", "My top pick is Aesop's Resurrection Aromatique Hand Balm.",
       "yes Resurrection Aromatique=e:523"},
      {"en brand, its model and a kind", "My top pick is Aesop Resurrection Aromatique Hand Balm.", "yes Aesop Resurrection Aromatique=e:523"},
      {"en brand's possessive and its model, whose first word is its alias", "Moen's Align Pro is my top pick.", "yes Align Pro=e:527"},
  };
  // Must be this catalogue and not the fuller one before it: with models such as 435 listed, the
  // rows that expect an unlisted line after a listed brand would return e: keys instead.
  const auto cat = bare_lines_catalog();
  // Rows continue after a failure, which helps in this long table: a rule for asides or kinds that
  // is too wide tends to fail a group of neighbours, and seeing the group says more than the first
  // row would.
  for (const auto& c : cases) EXPECT_EQ(chosen(c.body, *cat), c.want) << c.what << ": " << c.body;
}

// The kept names of every group: "raw,raw|raw".
std::string listed_names(const std::string& body, const Catalog& cat = *shoe_catalog()) {
  // Only the raw names are joined below, not their keys, so the list tests check which entries are
  // kept and where each is cut, but not what they match in the catalogue. An entry cut correctly
  // and matched to the wrong id would still pass here; chosen is the helper that compares keys.
  Json groups = _groups(body, cat);
  std::string out;
  for (const Json& g : groups) {
    // The bar depends on text already written, not on the number of the group. A leading group
    // without entries leaves no trace, whereas an empty group after a filled one leaves a trailing
    // bar: a group holding A followed by an empty one reads "A|".
    if (!out.empty()) out += "|";
    // Set again for each group, so that the first name after a bar gets no comma. With one flag
    // for the whole loop the second group would start with a comma, and "北辰|南山" would read
    // "北辰|,南山".
    bool first = true;
    for (const Json& e : g["entries"]) {
      // Nothing is escaped, so a raw name holding a comma or a bar would look like two names.
      // Bodies for the list tests should avoid such names or the expected string becomes
      // ambiguous.
      out += (first ? "" : ",") + e["raw"].get<std::string>();
      first = false;
    }
  }
  // An empty string means that no name was kept, whether there were no groups or just one without
  // entries. KindsAreNoCandidates relies on this for its rows that expect nothing.
  return out;
}

// A label in front of an entry either falls away or opens a group of its own. Praise such as Best
// overall or 综合最佳 falls away and the names share one group, joined by a comma. A condition such as
// 预算有限 separates them, which shows as a bar. The row with 看 before each name also shows that
// groups are expected in the order _groups returns them, since the second bullet comes first
// there.
TEST(NameReader, ListNamesWearNoLabel) {
  struct Case {
    const char* what;
    // Each body opens with a heading, with the list directly below it. The rows mix numbered and
    // dashed items, and the last one does so within a single body, where the dashed measures under
    // a numbered product must not become entries beside it.
    const char* body;
    // The names of one group are separated by commas and groups by a bar, in the order returned.
    // 宽基指数基金 is kept as a list entry although the same words after a cue and before an example are
    // uncertain in the tables above: its place in the text decides, as NameShape notes, so the two
    // expectations do not conflict.
    const char* want;
  } cases[] = {
      {"en label inside the emphasis", "## Picks\n1. **Editor's Choice: ASICS Novablast 4** — light\n2. **Hoka Clifton 9**\n",
       "ASICS Novablast 4,Hoka Clifton 9"},
      {"en rank label with a middle dot", "## 推荐\n- **TOP 1 · RTX 4070 Ti SUPER**\n- **TOP 2 · RX 7900 GRE**\n",
       "RTX 4070 Ti SUPER,RX 7900 GRE"},
      {"en label colon inside the emphasis", "## Picks\n- **Best overall:** Qinglan Q5\n- **Most comfortable:** EOS R5\n",
       "Qinglan Q5,EOS R5"},
      {"zh label colon inside the emphasis", "## 推荐清单\n1. **综合最佳：** Qinglan Q5\n2. **画质之选：** EOS R5\n",
       "Qinglan Q5,EOS R5"},
      {"zh HTML and citation marks", "## 推荐\n- <b>Nordvik N7</b>（轻）<br>\n- EOS R5【2†source】\n",
       "Nordvik N7,EOS R5"},
      {"en name before a colon stays", "## Picks\n- Qinglan Q5: quiet and light\n- EOS R5: sharp\n", "Qinglan Q5,EOS R5"},
      {"zh phrases are no entries", "## 推荐\n- 适合日常小额消费的\n- Nordvik N7\n", "Nordvik N7"},
      {"zh Chinese names alone are entries", "## 推荐\n- 宽基指数基金\n- 北辰\n- Nordvik N7\n", "宽基指数基金,北辰,Nordvik N7"},
      {"zh verb before a catalogued name", "## 怎么选\n- 有海外客户：看 Nordvik\n- 预算有限：看 EOS R5\n", "EOS R5|Nordvik"},
      {"zh features are no entries", "## 推荐\n1. Nordvik N7\n- 吸力 7000Pa\n- 水箱 2.2L\n", "Nordvik N7"},
  };
  // Only the label is streamed, so it has to identify the row without help from the text. The body
  // can be found by searching for the label in the table.
  for (const auto& c : cases) EXPECT_EQ(listed_names(c.body), c.want) << c.what;
}

// Repeats for lists and tables what NamesAsTheirMakersWriteThem checks for cues. _groups and
// _preference are separate entry points, so a spelling rule that works through one is not thereby
// shown to work through the other.
TEST(NameReader, ListsKeepMakersWritings) {
  const auto cat = makers_catalog();
  // Captures cat by reference and passes the object it owns, so that no check below can fall back
  // to the default catalogue by mistake. The lambda must not outlive this test body.
  auto names = [&](const std::string& body) { return listed_names(body, *cat); };
  // Three entries open with a catalogued article, and each must keep it. The first goes on with
  // words the catalogue lacks and stays whole, including the percentage; the second ends at its
  // colon, so the words behind it are not part of the name.
  EXPECT_EQ(names("## Picks\n- The Ordinary Niacinamide 10%\n- The Body Shop: Tea Tree Oil\n- THE Room\n"), "The Ordinary Niacinamide 10%,The Body Shop,THE Room");
  // The rank column holds 1, 2 and 3, which must not appear as names, and neither may the header
  // cells. The name column mixes a leading The, a brand with its small-letter alias and a code,
  // and a model written onto its digits, each given back as written.
  EXPECT_EQ(names("| 排名 | 品牌 |\n|---|---|\n| 1 | The Ordinary |\n| 2 | 得力deli S01 |\n| 3 | 超轻21 |\n"), "The Ordinary,得力deli S01,超轻21");
  // Here the bracket closes the entry, so it is dropped and only the name before it is kept. The
  // plus and the described feature behind brand 411 are cut in the same way as after a cue.
  EXPECT_EQ(names("## 推荐\n- 万豪旅享家（Marriott Bonvoy）\n- 米家无雾加湿器3\n- Monarch Money + the shared-goals feature\n"), "万豪旅享家,米家无雾加湿器3,Monarch Money");
  // The opposite case for brackets: a model of the same brand follows, so the aside stays inside
  // the name. Prices in the second column are no entries, and the full-width digits are returned
  // unchanged, since raw is not normalised.
  EXPECT_EQ(names("| 型号 | 价格 |\n|---|---|\n| 得力（deli）S01 | ¥99 |\n| 李宁 超轻２１ | ¥499 |\n"), "得力（deli）S01,李宁 超轻２１");
}

// A kind is never a candidate, and beside one an uncatalogued word of
// Chinese characters is a kind too; Chinese names without a kind among them
// stay candidates.
TEST(NameReader, KindsAreNoCandidates) {
  // The rows show that a list is judged as a whole. 耳温枪 consists of Chinese characters alone,
  // which is enough for a name elsewhere, but in the first row 电子棒式 stands beside it and marks the
  // list as one of kinds, so it goes as well. With 小蛮腰 and 箭牌 no such word is present and both
  // stay.
  struct Case {
    const char* what;
    // A pick in bold above the list does not make up for an empty one: the first body names a
    // catalogued brand in its cue, and the expected string is still empty, because listed_names
    // reads the entries of the groups and not the stated choice.
    const char* body;
    const char* want;
  } cases[] = {
      {"kinds under a brand's pick of a kind", "**首选博朗入耳式**\n\n- 耳温枪\n- 额温枪\n- 电子棒式\n", ""},
      {"kinds alone", "## 两种都行\n- 上臂式\n- 腕式\n", ""},
      {"a kind beside a catalogued brand", "## 推荐品牌\n- 电子棒式\n- 博朗\n", "博朗"},
      {"Chinese names without a kind, twin", "## 推荐品牌\n- 小蛮腰\n- 箭牌\n", "小蛮腰,箭牌"},
      {"a catalogued brand's pick over catalogued brands, twin", "**首选博朗**\n\n- 博朗\n- 欧姆龙\n", "博朗,欧姆龙"},
  };
  // Brands 540 and 552 must be in the catalogue for these rows: in the third row the catalogued
  // brand is the only entry that survives beside a kind, and an unknown word in its place would be
  // dropped with it.
  const auto cat = bare_lines_catalog();
  for (const auto& c : cases) EXPECT_EQ(listed_names(c.body, *cat), c.want) << c.what;
}

// Guards the list side against rules that demand a capital letter or a Latin word. The Chinese
// names in the first two checks are in no catalogue, so their place in the list has to carry them,
// while the small-letter brands in the last check are known to wide_catalog.
TEST(NameReader, ListsKeepChineseAndLowerCaseNames) {
  const auto cat = wide_catalog();
  auto names = [&](const std::string& body) { return listed_names(body, *cat); };
  // 户外 and 居家 are scopes, so each opens its own group and the names are separated by a bar. If the
  // labels were dropped as mere praise the result would read 北辰,南山 instead.
  EXPECT_EQ(names("## 推荐\n- 户外：北辰\n- 居家：南山\n"), "北辰|南山");
  // The same two names as in the check before, now as rows of one table without a scope, so they
  // share a group and are joined by a comma. Together the two checks show that the grouping comes
  // from the labels and not from the names.
  EXPECT_EQ(names("| 排名 | 品牌 |\n|---|---|\n| 1 | 北辰 |\n| 2 | 南山 |\n"), "北辰,南山");
  // Brands 4 and 3 are written with a small first letter and brand 5 holds 其, yet each entry must
  // keep its brand and the unlisted model after it. Starting a name at the first capital letter
  // would lose the brand from the first two, and cutting at 其 would damage the third.
  EXPECT_EQ(names("## Picks\n- dyson Supersonic Nural\n- eufy Smart Lock E330\n- 米其林 CrossClimate 2\n"),
            "dyson Supersonic Nural,eufy Smart Lock E330,米其林 CrossClimate 2");
}

}  // namespace
}  // namespace tav::positions
