// The release command line: registers a channel and its key, checks,
// switches, prepares, activates, rolls back and publishes releases. Each run
// reads one subcommand, makes one call into tav::release and prints its
// result as indented JSON; expected failures become one line on standard
// error and exit status 1.
#include <iostream>
#include <optional>
#include <string>

#include "base/cli.h"
#include "base/errors.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "release/command.h"
#include "release/release.h"
#include "release/restore.h"

namespace {

using tav::Json;
using tav::cli::Arg;

tav::cli::Parser parser() {
  std::string hub(tav::release::HUB_LAYOUT);
  return {"ostrel",
          "ZELKOR 发行与更新",
          {
              {"trust",
               "登记已独立核实的更新渠道和公钥",
               {{"--feed"},
                {"--directory"},
                {"--public-key", Arg::value, true},
                {"--layout", Arg::value, false, {"auto", "static", hub}, "auto", "默认识别官网产品渠道，静态镜像可选 static"},
                {"--for-distribution", Arg::flag, false, {}, nullptr, "将公开的渠道与公钥写入待发行源码目录"}},
               {{"--feed", "--directory"}}},
              {"check", "", {}},
              {"channel", "核验并切换已登记官网的发行渠道", {{"name", Arg::value, true, {"stable", "preview"}}}},
              {"prepare", "", {{"version"}}},
              {"activate", "", {{"version"}}},
              {"rollback", "", {}},
              {"publish",
               "",
               {{"package"},
                {"--private-key", Arg::value, true},
                {"--notes", Arg::value, true},
                {"--out", Arg::value, true}}},
          }};
}

// The notes file as UTF-8 text without a leading byte-order mark; a byte
// sequence that is not UTF-8 is refused with the decoder's kind of message.
std::string read_notes(const std::string& path) {
  std::string bytes = tav::fs::read_file(path);
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
  if (auto bad = tav::text::first_invalid_utf8(bytes)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(bytes[*bad]));
    throw tav::ValueError("'utf-8' codec can't decode byte " + std::string(hex) + " in position " +
                          std::to_string(*bad) + ": invalid utf-8 sequence");
  }
  return bytes;
}

std::optional<std::string> text(const Json& args, const char* key) {
  const Json& v = tav::json::get(args, key);
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

Json run(const Json& args) {
  namespace rel = tav::release;
  const std::string command = args["command"].get<std::string>();
  if (command == "trust") {
    std::string feed = text(args, "feed").value_or(""), directory = text(args, "directory").value_or("");
    rel::configure(!feed.empty() ? feed : directory, args["public_key"].get<std::string>(), !directory.empty(),
                   args["for_distribution"].get<bool>(), args["layout"].get<std::string>());
    return "更新渠道已登记";
  }
  if (command == "channel") return rel::switch_channel(args["name"]);
  if (command == "publish") {
    std::string notes = read_notes(args["notes"].get<std::string>());
    return rel::publish(args["package"].get<std::string>(), args["private_key"].get<std::string>(), notes,
                        args["out"].get<std::string>());
  }
  if (command == "activate" || command == "rollback") return rel::activate(text(args, "version"), command == "rollback");
  return rel::update(command == "prepare", text(args, "version"));
}

}  // namespace

int main(int argc, char** argv) {
  Json args = tav::cli::parse_or_exit(parser(), argc, argv);
  return tav::release::guarded(
      [&] {
        // What killed prepares, stages, restores and copies kept.
        tav::brannex::sweep_copies();
        std::cout << tav::release::json_bytes(run(args));
      },
      "", true);
}
