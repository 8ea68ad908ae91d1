// tav::catalog — the project catalogue: projects and company groups, product
// lines, the question library, brand and model entities with their aliases,
// exclusion phrases, profiles and change history, the catalogue snapshot and
// id checks, and the model connections with their presets, per-version prices
// and the projects' judge settings.
//
// Two kinds of functions live here:
// - Workspace action handlers (`Json handler(const Json& request)`): each
//   opens its own write transaction through db::db, checks the request's
//   project with db::writable first where it names one, and replies with a
//   small object. The transaction commits when the handler returns and rolls
//   back on any error. The server's action table calls them on its request
//   threads; any thread may call them.
// - Library operations taking a db::Conn&: they run inside the caller's
//   transaction (a write transaction where they write), never begin, commit
//   or roll back, and keep no state, so any thread may call them on its own
//   connection.
//
// Errors: every refusal is a ValueError (or its kinds) whose text is the user
// message; a request without a required key raises KeyError naming it; a
// duplicate identity or bad reference surfaces as db::IntegrityError. Ids that
// requests give are bound to SQL through the storage core's binder, which
// refuses arrays and objects with a ValueError.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "store/db.h"

namespace tav::catalog {

// ------------------------------------------------------------- projects --

// The project whose catalogue `p` uses: the group owner for a member project,
// else `p` itself, unchanged (also when no such project exists). Lines,
// entities and organisation units are stored under this id.
Json directory(db::Conn& c, const Json& p);

// Creates one project from `d` ("name"; "directory" to join the group of that
// project; else "brand" and optionally "company" to found a group with its own
// brand entity). Returns the new project id. Needs the caller's write
// transaction. Messages: those of db::text / db::num / db::writable.
std::int64_t add_project(db::Conn& c, const Json& d);

// Action "project": {"id": new project id}.
Json project_create(const Json& d);

// Action "line": adds line `name` to the catalogue of project `p`'s owner.
// {"id": line id}. A name already in that catalogue raises IntegrityError.
Json line_create(const Json& d);

// ------------------------------------------------------------ questions --

// Adds the question texts `items` to project `p` with the checked `lines`,
// `targets` and question type `tag`; a text whose key (analysis::qnorm)
// equals a stored one merges into that question (lines and targets become the
// ascending union, text and tag stay). Returns the question ids in item order,
// each once. Messages: "选项过多或格式无效", "选项不属于当前项目", "未知题型",
// "每次录入 1 至 500 道题", "问题内容应包含文字或数字" and those of db::text/num.
Json add_questions(db::Conn& c, const Json& p, const Json& lines, const Json& targets, const Json& tag,
                   const Json& items);

// Action "questions": add_questions plus the batch's question metadata
// ("source", "brandCue", "family"). {"ids": [...]}.
Json question_create(const Json& d);

// ------------------------------------------------------------- entities --

// A list of short texts: each item at most `length` code points before
// stripping, stripped, blanks and repeats dropped (first occurrence kept).
// "<label>须为文本列表" when `values` is no list of texts.
Json text_list(const Json& values, std::string_view label, std::int64_t length);

// Aliases: text_list with label "别名" and limit 150; more than 80 submitted
// items raise "别名最多 80 个".
Json clean_aliases(const Json& values);

// Replaces the exclusion phrases of entity `eid` (label "排除短语", limit 200;
// more than 80 cleaned phrases raise "每个对象最多 80 个排除短语").
void save_exclusions(db::Conn& c, const Json& eid, const Json& values);

// Replaces the profile row of entity `eid` from the keys "availability"
// ("在售" when not set; else "在售"/"停产"/"待确认", or "型号状态无效"), "url"
// (a public page address through tirsa::product_url, or "" when not set) and
// "series" (at most 160 characters).
void save_profile(db::Conn& c, const Json& eid, const Json& d);

// Creates one brand or model in the catalogue of `d["p"]`'s owner; returns the
// new entity id. Needs the caller's write transaction.
std::int64_t add_entity(db::Conn& c, const Json& d);

// Action "entity": {"id": new entity id}.
Json entity_create(const Json& d);

// Action "entity_edit": renames and re-files one entity of the owner's
// catalogue, replaces its aliases, exclusion phrases and model profile, carries
// an own brand's new name to the group's projects and appends one
// catalog_history row. {"id": entity id}.
Json entity_edit(const Json& d);

// ------------------------------------------------------------- snapshot --

// The catalogue document of project `p`: the keys "units", "company",
// "entities", "lines", "sites", "questions" in this order. Unknown project:
// "记录不存在或不属于当前项目".
Json snapshot(db::Conn& c, const Json& p);

// Active entities of the catalogue owned by `p`, ascending id, each with its
// profile ("series", "url", "availability") and decoded "exclusions".
Json entities(db::Conn& c, const Json& p);

// Sites of project `p` (only pages when `pages_only`), ascending id, with
// "busy" reduced to 0/1, the linked "entity" and the "match_scope".
Json site_rows(db::Conn& c, const Json& p, bool pages_only = false);

// The tables whose ids requests name.
enum class IdTable { line, entity, question };

// The distinct ids of `values` (first occurrences, in order), after checking
// that it is a list of at most 300 ids in [1, 2^53-1] that all belong to `p`
// (lines and entities: to `p`'s catalogue owner). Messages: "选项过多或格式无效",
// those of db::num, "选项不属于当前项目".
Json check_ids(db::Conn& c, const Json& p, IdTable table, const Json& values);

// ---------------------------------------------------------- connections --

// The address to store as a connection's `base`: "" for a native channel kind;
// else the checked address (db::text limit 1500, then pelloran::validate
// without resolving) without trailing "/".
std::string endpoint(const Json& raw, std::string_view kind);

// `pinned` followed by every id of `selected` that is not in `previous` and
// whose preset class for `kind` is "snapshot"; repeats removed.
Json include_new_snapshots(std::string_view kind, const Json& previous, const Json& selected,
                           const Json& pinned);

// Action "connection": creates or edits a model connection, its limits and
// prices documents and (through the credential store's staged commit) its key.
// {"id": connection id, "pinned": [...]}. The key is never part of a reply.
Json account_save(const Json& d);

// Action "connection_presets": adds preset versions to connection
// `d["account"]`. {"models": [...], "pinned": [...]}.
Json add_preset_models(const Json& d);

// Action "model_price": sets or clears the price entry of one model version.
// {"ok": true}.
Json model_price(const Json& d);

// Action "judge_config": sets or clears project `p`'s judge connection and
// model. {"ok": true}.
Json judge_config(const Json& d);

}  // namespace tav::catalog
