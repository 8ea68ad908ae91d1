// tav::observation — question metadata: each question's source, brand cue and
// synonym family, kept in the tables question_meta and question_family. The
// question library, bulk import and demo seeding write it through set_meta;
// the workspace action "question_meta" (edit) changes one question's values;
// the catalogue snapshot and editions read the question records through
// question_rows.
#pragma once
#include <array>
#include <string_view>

#include "base/json.h"
#include "store/db.h"

namespace tav::observation {

// Allowed question sources and brand cues, in display order.
inline constexpr std::array<std::string_view, 5> SOURCES = {"真实搜索", "客服咨询", "人工编写", "模型生成", "其他"};
inline constexpr std::array<std::string_view, 2> CUES = {"点名", "未点名"};

// Every question of project `p`, ascending id: the question row's columns as
// stored (lines and targets stay JSON text), then "family", "source" and
// "brandCue", each only when non-empty. Reads only, on the caller's
// connection.
Json question_rows(db::Conn& c, const Json& p);

// Writes the metadata of every question in `ids` (a list of ids) from
// `values` (only the keys "source", "brandCue" and "family" are read; a
// present key counts even when null). Without `replace` stored values are
// only filled in, never overwritten; with it the sent values win and an empty
// text clears. Needs the caller's write transaction; never commits. Refusals
// (ValueError): "同义题组须为 100 字以内的文字", "该问题已有不同的同义题组，请在问题库中修改",
// "问题来源或是否点名标注无效", "同题已有不同的来源或点名标注，请在问题库中修改"; a refusal
// midway leaves earlier writes to the caller's rollback.
void set_meta(db::Conn& c, const Json& ids, const Json& values, bool replace = false);

// Action "question_meta": replaces the metadata of question `id` of project
// `p` with the request's "source", "brandCue" and "family". {"id": question
// id}. Missing "p"/"id": KeyError.
Json edit(const Json& d);

}  // namespace tav::observation
