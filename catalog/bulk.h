// tav::bulk — imports questions or catalogue rows (product lines, brands,
// models) from a file the browser sends base64-encoded inside the JSON
// request: CSV or TSV text in UTF-8 or GB18030, or the first worksheet of an
// XLSX workbook. All or nothing; a preview runs the same writes under a
// savepoint and rolls them back.
//
// upload is the workspace action "bulk" and opens its own write transaction
// (BEGIN IMMEDIATE) only after the file and its headers have passed. grid and
// workbook touch no database and keep no state. process and pieces run inside
// the caller's write transaction. Any request thread may call every function.
// Workbooks are read from memory (the release module's ZIP reader, XML through
// tav::quenby::parse); nothing is ever written to disk.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "store/db.h"

namespace tav::bulk {

// A table as read: rows of cell texts, the header row first. Rows may differ
// in length.
using Grid = std::vector<std::vector<std::string>>;

inline constexpr std::size_t MAX_FILE_BYTES = 1300000;
inline constexpr std::size_t MAX_MEMBER_BYTES = 6000000;
inline constexpr std::size_t MAX_ROWS = 501;  // a header and 500 data rows
inline constexpr std::size_t MAX_COLUMNS = 32;  // A to AF

inline constexpr const char* BAD_KIND = "导入类型无效";
inline constexpr const char* BAD_SIZE = "请提供表头和 1 至 500 行数据";
inline constexpr const char* DUPLICATE_HEADER = "表头名称重复，请检查导入列";
inline constexpr const char* UNREADABLE_CONTENT = "文件内容无法读取";
inline constexpr const char* TOO_LARGE = "每批文件上限 1.3 MB";
inline constexpr const char* UNREADABLE_WORKBOOK = "无法读取首张工作表，请检查 XLSX 文件";
inline constexpr const char* UNKNOWN_ENCODING = "无法识别文件编码，请使用 UTF-8 或 GB18030 编码";
inline constexpr const char* MEMBER_TOO_LARGE = "工作表内容过大，请分批导入";
inline constexpr const char* NO_SHEET = "工作簿没有工作表";
inline constexpr const char* SHEET_NOT_FOUND = "找不到工作表";
inline constexpr const char* BAD_SHEET_PATH = "工作表路径无效";
inline constexpr const char* BAD_CELL_REF = "工作表含无效的单元格坐标";
inline constexpr const char* BAD_SHARED_INDEX = "工作表的共享字符串编号无效";
inline constexpr const char* TOO_MANY_ROWS = "每批最多 500 行";

// Action "bulk". Request: "kind" ("questions" or "catalog"), "p", "preview"
// (truthy: roll the import back), "content" and "name" (the file, see grid).
// Reply: {"count": data rows, "headers": the columns used, "preview": the
// first 12 records, and for delimited text "encoding": the reading grid
// took, "UTF-8" or "GB18030"}. Checks, in order: BAD_KIND (also for a list or object);
// grid's refusals; BAD_SIZE (not 2 to 501 grid rows); DUPLICATE_HEADER;
// "需要表头 " with the kind's required headers joined by "、"; then in the
// transaction KeyError 'p', db::writable's refusals and process's row errors.
// Header cells are trimmed and English or alternative names mapped to the
// Chinese ones, matched exactly. A refused request leaves nothing behind.
Json upload(const Json& d);

// The grid of the request's file. "content" must be strict standard base64
// (UNREADABLE_CONTENT otherwise) of at most MAX_FILE_BYTES decoded bytes
// (TOO_LARGE); then "name" (KeyError 'name'; TypeError when not text) decides:
// a name ending in ".xlsx" (any letter case) is read by workbook, whose
// archive and XML failures become UNREADABLE_WORKBOOK while its own refusals
// pass through; anything else is delimited text: UTF-8 (one leading byte-order
// mark dropped), else GB18030 (UNKNOWN_ENCODING when neither), tab-separated
// when the first line holds a tab, else comma-separated, double quotes
// quoting. Rows whose cells are all blank are dropped; cells are not trimmed.
// `reading`, when given, receives the encoding delimited text was read in
// ("UTF-8" or "GB18030"); a workbook leaves it empty.
Grid grid(const Json& d, std::string* reading = nullptr);

// The first worksheet of an XLSX workbook held in `raw`, columns A to AF,
// non-empty rows only, cell values as stored (shared and inline strings
// resolved). Refusals (ValueError): MEMBER_TOO_LARGE (a member above
// MAX_MEMBER_BYTES declared or read; never more than one byte past it is
// read; or shared-string cells expanding to more than MAX_MEMBER_BYTES of
// text in all, each counted at its full length), quenby's DOCTYPE refusal, NO_SHEET, SHEET_NOT_FOUND, BAD_SHEET_PATH,
// BAD_CELL_REF, BAD_SHARED_INDEX, TOO_MANY_ROWS. An archive that can't be read
// (not a ZIP, damaged, checksum mismatch, encrypted member, unsupported
// method, missing member) raises UnreadableArchive; malformed XML raises
// quenby::XMLSyntaxError. grid turns both into UNREADABLE_WORKBOOK.
Grid workbook(std::string_view raw);

// An archive or member the ZIP reader can't open or read; what() is for logs only.
struct UnreadableArchive : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The worksheet member a relationship target names: a leading "/" makes it
// absolute within the archive (leading slashes dropped, nothing normalised);
// anything else is joined to "xl/" and normalised ("." and empty segments
// dropped, ".." removes the segment before it, a leading ".." stays).
std::string sheet_member(std::string_view target);

// Imports `records` (objects from canonical header to trimmed text, built by
// upload) into project `pid`: kind "catalog" finds or creates product lines,
// brands and models under the directory owner and merges aliases; any other
// kind adds or merges questions of `pid` with their metadata. The first value
// error of a record is raised again as "第 <n> 行 · <message>", n counting the
// header as row 1; other errors pass unchanged. Needs the caller's write
// transaction; writes are left to the caller to commit or roll back.
void process(db::Conn& c, const Json& pid, std::string_view kind, const Json& records);

// A cell's entries: split at "|", "、" and "，", each trimmed, blanks dropped.
std::vector<std::string> pieces(std::string_view v);

}  // namespace tav::bulk
