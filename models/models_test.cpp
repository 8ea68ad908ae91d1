// The channel catalogue's tables hold together: every credential, mode and
// preset the readers look up is there, and the per-model rules answer as the
// provider clients expect.
#include "models/models.h"

#include <gtest/gtest.h>

#include <regex>

#include "models/providers.h"

namespace m = tav::models;

// Checks the catalogue through its public accessors, comparing the tables with each other and the
// per-model rules with fixed expectations. The first two tests loop over the live tables, so new
// channels, models and presets are covered without editing them. The last two pin exact answers
// and must be changed together with the rules or tables they quote.
TEST(ChannelCatalogue, EveryLookupTheReadersMakeSucceeds) {
  // One leading letter or digit plus up to 159 further characters caps an id at 160; regex_match
  // needs the whole id to fit.
  const std::regex id_pattern("[A-Za-z0-9][A-Za-z0-9._:/-]{0,159}");
  for (const char* key :
       {"baidu", "qwen", "doubao", "deepseek", "tencent", "openai", "gemini", "claude", "yuanbao_app"})
    ASSERT_TRUE(m::CHANNELS().contains(key)) << key;
  for (const auto& [key, entry] : m::CHANNELS().items()) {
    EXPECT_TRUE(entry["name"].is_string()) << key;
    EXPECT_TRUE(m::CREDENTIALS().contains(entry["credential"].get<std::string>())) << key;
    // ASSERT rather than EXPECT, since the loop below would pass without checking anything on an
    // empty list.
    ASSERT_FALSE(entry["models"].empty()) << key;
    for (const auto& id : entry["models"]) {
      const std::string model = id.get<std::string>();
      EXPECT_TRUE(std::regex_match(model, id_pattern)) << model;
      const auto modes = m::modes_for(key, model);
      ASSERT_FALSE(modes.empty()) << key << " " << model;
      // Ties modes_for to the label table: a new mode string without a display name fails here.
      for (const auto& mode : modes) EXPECT_TRUE(m::MODE_NAMES().contains(mode)) << mode;
    }
  }
  for (const char* cred :
       {"BAIDU_API_KEY", "DASHSCOPE_API_KEY", "ARK_API_KEY", "DEEPSEEK_API_KEY", "TOKENHUB_API_KEY"})
    EXPECT_TRUE(m::CREDENTIALS().contains(cred)) << cred;
  for (const char* route : {"qianfan_chat", "qianfan_search", "dashscope_text", "dashscope_mm", "ark",
                            "deepseek", "tokenhub", "responses", "interactions", "messages"})
    EXPECT_TRUE(m::ROUTES().contains(route)) << route;
  // The providers' names are the same objects.
  EXPECT_EQ(&tav::providers::CHANNELS(), &m::CHANNELS());
}

TEST(ChannelCatalogue, PresetsBelongToConnectionKinds) {
  const std::regex id_pattern("[A-Za-z0-9][A-Za-z0-9._:/-]{0,159}");
  for (const auto& [kind, entry] : m::PRESETS().items()) {
    EXPECT_TRUE(m::CHANNELS().contains(kind)) << kind;
    // The hand-tested channel is in CHANNELS, so the check above would let it through; it needs
    // its own exclusion.
    EXPECT_NE(kind, "yuanbao_app");
    for (const auto& [id, cls] : entry.items()) {
      EXPECT_TRUE(std::regex_match(id, id_pattern)) << id;
      EXPECT_LE(id.size(), 160u);
      EXPECT_TRUE(cls == "snapshot" || cls == "alias") << id;
    }
  }
  EXPECT_EQ(m::PRESETS()["openai"]["gpt-5-2025-08-07"], "snapshot");
  EXPECT_EQ(m::PRESETS()["openai"]["gpt-5"], "alias");
}

TEST(ChannelCatalogue, ModesAndMultimodalRoute) {
  struct Case { const char* model; bool mm; };
  // The negative cases matter as much: "vlm-1" must not match on its first two letters, and
  // "qwen3.8-2.4t-a95b" splits into five pieces, none of them a marker.
  const Case cases[] = {{"qwen3-vl-plus", true}, {"QWEN-VL-MAX", true}, {"qwen2.5-vl-72b-instruct", true},
                        {"qwen-omni-turbo", true}, {"qvq-max", true}, {"qwen-max", false},
                        {"qwen3.8-2.4t-a95b", false}, {"deepseek-chat", false}, {"vlm-1", false}};
  for (const auto& c : cases) EXPECT_EQ(m::qwen_multimodal(c.model), c.mm) << c.model;
  EXPECT_EQ(m::modes_for("qwen", "qwen-vl-max"), std::vector<std::string>{"off"});
  EXPECT_EQ(m::modes_for("qwen", "qwen-max").front(), "off");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments;
  // one-element lists do without them.
  EXPECT_EQ(m::modes_for("deepseek", "deepseek-chat"), (std::vector<std::string>{"off", "auto"}));
  EXPECT_EQ(m::modes_for("tencent", "hy3"), (std::vector<std::string>{"off", "auto"}));
  EXPECT_EQ(m::modes_for("nowhere", "x"), std::vector<std::string>{"off"});
}

TEST(ChannelCatalogue, PublicCatalogueListsChannelsInOrder) {
  const tav::Json doc = m::public_catalog();
  // Compares sizes first, so a channel dropped on the way into the document is noticed even though
  // only a few entries are examined below.
  ASSERT_EQ(doc["channels"].size(), m::CHANNELS().size());
  EXPECT_EQ(doc["channels"].begin().key(), m::CHANNELS().begin().key());
  EXPECT_EQ(doc["channels"]["qwen"]["models"][0]["id"], m::CHANNELS()["qwen"]["models"][0]);
  EXPECT_EQ(doc["presets"], m::PRESETS());
  // Each model says which reasoning values every offered mode allows.
  EXPECT_EQ(doc["channels"]["baidu"]["models"][0]["thinking"],
            tav::Json::parse(R"({"off": ["default", "on", "off"], "auto": ["default"], "force": ["default"]})"));
  // Index 0 is whichever model the global clients' catalogue lists first, so reordering it changes
  // what is tested. No "force" key appears because modes_for gives openai only two modes.
  EXPECT_EQ(doc["channels"]["openai"]["models"][0]["thinking"],
            tav::Json::parse(R"({"off": ["default", "on"], "auto": ["default", "on"]})"));
}
