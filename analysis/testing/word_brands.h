// Brands named after English words, and the sentences that use the words:
// a reader sees the brand where it is written as a name (its own capitals in
// any width, capitals throughout, its words capitalised, several words in
// small letters standing apart), never where small letters write the plain
// words in a sentence; a short name or alias in capitals whose other
// writing is a word ("on", "my Mac") is seen only in capitals, unless the
// catalogue writes that form too; a brand whose name or short alias is no
// dictionary word (a proper name the dictionary capitalises, "Sony", among
// them) is seen in any case, with its apostrophe plain or typographic.
#pragma once
#include <string>
#include <vector>

namespace tav::testing {

struct WordBrand {
  const char* name;
  const char* aliases;  // JSON list
};

struct WordBrandCase {
  const char* body;
  std::vector<std::string> seen;  // the names counted, in text order
};

inline const std::vector<WordBrand>& word_brands() {
  static const std::vector<WordBrand> brands = {
      {"Optimum Nutrition", R"(["ON", "奥普帝蒙"])"},
      {"Tally", "[]"},
      {"Edge", "[]"},
      {"Arc", "[]"},
      {"Notion", "[]"},
      {"Max", "[]"},
      {"Bear", "[]"},
      {"Dyson", "[]"},
      {"O'Hara", "[]"},
      {"ＫＯＮＡ", R"(["KN"])"},
      {"Acme", "[]"},
      {"Nest", "[]"},
      {"Waking Up", "[]"},
      {"Wild Turkey", "[]"},
      {"SONY", "[]"},
      {"ASUS", "[]"},
      {"MAC", R"(["M·A·C"])"},
      {"宏碁", R"(["ACER"])"},
      {"ZEN", R"(["Zen"])"},
      {"李宁", R"(["超轻 21", "无雾加湿器 3"])"},
  };
  return brands;
}

inline const std::vector<WordBrandCase>& word_brand_cases() {
  static const std::vector<WordBrandCase> cases = {
      // The words in prose.
      {"It depends on your budget.", {}},
      {"I keep a tally of every subscription.", {}},
      {"A good keyboard gives you an edge.", {}},
      {"It bends the arc of history.", {}},
      {"I had a notion to switch.", {}},
      {"Play it at max volume, but bear in mind the neighbours.", {}},
      {"Go on, pick one; ON? on! On.", {"ON"}},
      // The brands in their capitals, in any width, at a sentence's start.
      {"ON Gold Standard is the whey I buy.", {"ON"}},
      {"ＯＮ Gold Standard 性价比高。", {"ＯＮ"}},
      {"Tally is my top pick.", {"Tally"}},
      {"I use Edge daily and Arc at work.", {"Edge", "Arc"}},
      {"Notion is where my notes live.", {"Notion"}},
      {"首选 Max，其次 Bear。", {"Max", "Bear"}},
      // A name that is no word, a full name standing apart and a Chinese
      // alias: any case.
      {"dyson or DYSON, Ｄｙｓｏｎ", {"dyson", "DYSON", "Ｄｙｓｏｎ"}},
      {"optimum nutrition 和奥普帝蒙", {"optimum nutrition", "奥普帝蒙"}},
      {"- waking up: the app I use\n- wild turkey (101 proof)", {"waking up", "wild turkey"}},
      // A name of dictionary words in capitals throughout or capitalised
      // inside a sentence, and the same words written small.
      {"ACME 耳机不错，Acme 也行。", {"ACME", "Acme"}},
      {"It is the acme of design.", {}},
      {"I write in NOTION and film with my Nest camera; a nest of cables.", {"NOTION", "Nest"}},
      {"Optimum Nutrition or OPTIMUM NUTRITION, for optimum nutrition.", {"Optimum Nutrition", "OPTIMUM NUTRITION"}},
      {"waking up early helps. Waking up early helps too.", {}},
      {"I meditate with Waking Up and WAKING UP.", {"Waking Up", "WAKING UP"}},
      {"We saw a wild turkey. Wild turkey roams here.", {}},
      {"Wild Turkey 101 is my bourbon.", {"Wild Turkey"}},
      // A short name in capitals whose other writing is a word, and one
      // whose other writing is none.
      {"Sony 的降噪最好，SONY 和 sony 都是它。", {"Sony", "SONY", "sony"}},
      {"Asus 和 ASUS、asus", {"Asus", "ASUS", "asus"}},
      // A short name in capitals whose capitalised writing is a word of its
      // own ("my Mac"), unless the catalogue writes it so too; a short alias
      // in capitals whose other writing is no word, in any case.
      {"I cut on my Mac with a MAC knife, not a mac.", {"MAC"}},
      {"Zen 和 ZEN 都是它，zen 不是。", {"Zen", "ZEN"}},
      {"Acer 的轻薄本，ACER 和 acer 也是。", {"Acer", "ACER", "acer"}},
      {"Asus 的轻薄本", {"Asus"}},
      // A blank between Chinese characters and digits, left out or kept,
      // and digits in full width.
      {"首选超轻21，超轻 21 和超轻２１也行；无雾加湿器3。", {"超轻21", "超轻 21", "超轻２１", "无雾加湿器3"}},
      // An apostrophe in either form.
      {"O’Hara or O'Hara, not OHara", {"O’Hara", "O'Hara"}},
      // A name or a short alias in capitals that is no word is written in
      // any case.
      {"Kona 的售后更好，KONA 和 ＫＯＮＡ 也是。", {"Kona", "KONA", "ＫＯＮＡ"}},
      {"Pick KN, or kn or Kn.", {"KN", "kn", "Kn"}},
  };
  return cases;
}

}  // namespace tav::testing
