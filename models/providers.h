// tav::providers — one question to one native AI service (DeepSeek, Baidu
// Qianfan chat and AI search, Alibaba DashScope text and multimodal, Volcengine
// Ark responses, Tencent TokenHub), the reading of every reply into an Answer
// (text, model, web-search flag, cited sources, details), the mapping of every
// failure to ProviderError (models/provider_error.h, part of this contract),
// the settings check and labels of a call configuration, and the channel
// catalogue's names offered again under this module.
//
// Threads: nothing here keeps state between calls, takes a lock or starts a
// thread. Every function runs on its caller's thread (sampling and judging
// workers, server request threads); many calls may run at once, each with
// its own key in auth_context. Requests leave only through tav::transport
// to the fixed service addresses of ENDPOINTS; nothing of the shipped
// program (no setting, no environment variable) can change where a key is
// sent. Keys, payloads and headers are never logged.
//
// Words used below: "non-empty" means present and not null, false, zero, "",
// [] or {}; "empty" is its opposite. Lengths and cuts count code points;
// trimming removes Unicode white space (text::strip).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "models/models.h"
#include "models/provider_error.h"
#include "net/transport.h"

namespace tav::providers {

// ---------------------------------------------------------------------------
// Channel catalogue (tav::models), offered under this module's name: the
// catalogue's connection forms test a connection kind against CHANNELS here.
using models::CHANNELS;
using models::CREDENTIALS;
using models::MODE_NAMES;
using models::modes_for;
using models::qwen_multimodal;
using models::ROUTES;

// ---------------------------------------------------------------------------
// Answers and keys

// The result of one successful model call; a plain record, filled by
// position. `net`: "yes" (web search took part), "no" (the reply shows it did
// not), "unknown" (search was allowed, the reply does not tell), "off" (asked
// with web search off). `sources`: source items (see references). `details`:
// an object owned by the answer; keys written here, in this order where
// present: request_id, usage, search_calls, search_basis, queries, finish,
// reasoning_trace (and outcome, actual on refusal errors). Callers may add
// keys.
struct Answer {
  Answer(std::string text, std::string model, std::string net, Json sources = Json::array(),
         Json details = Json::object());
  std::string text;
  std::string model;
  std::string net;
  Json sources;
  Json details;
};

// The longest model id kept (code points): a reported model name is cut to
// it wherever it is stored, as a registered model id is limited to it.
inline constexpr std::size_t MODEL_LIMIT = 160;

// The API key of the connection being asked, per thread. Empty by default in
// every thread. The connection entry sets it for the whole of one ask() and
// resets it afterwards, also on failure; resets must come in the reverse
// order of their sets. A key set in one thread is never seen in another.
namespace auth_context {
struct Token {
  std::string previous;
};
// The calling thread's current value ("" when none was set).
const std::string& get();
// Makes `value` current for the calling thread; the token restores the
// previous value.
Token set(std::string value);
void reset(const Token& token);
}  // namespace auth_context

// Sets auth_context for its lifetime (set on construction, reset on
// destruction). One per ask, on the asking thread.
class ScopedKey {
 public:
  explicit ScopedKey(std::string key) : token_(auth_context::set(std::move(key))) {}
  ~ScopedKey() { auth_context::reset(token_); }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;

 private:
  auth_context::Token token_;
};

// The key for credential `name` (DEEPSEEK_API_KEY, BAIDU_API_KEY,
// ARK_API_KEY, DASHSCOPE_API_KEY, TOKENHUB_API_KEY, OPENAI_API_KEY,
// GEMINI_API_KEY, ANTHROPIC_API_KEY): auth_context's value when not empty,
// else the environment variable `name` when defined (even as ""), else "".
// Nothing is trimmed: a key of blanks is a key. Never fails.
std::string key(std::string_view name);

// ---------------------------------------------------------------------------
// Lenient reading of reply values: a value of an unexpected kind reads as an
// empty value of the expected kind. Never fail.

// `value` itself when it is an object, else an empty object (a shared
// constant). The result refers into `value`: keep `value` alive.
const Json& mapping(const Json& value);
// The elements of `value` that are objects, in order (references into
// `value`); empty when `value` is no array.
std::vector<std::reference_wrapper<const Json>> objects(const Json& value);
// The first object among response["choices"], or an empty object.
const Json& first_choice(const Json& response);
// A message content: a text as it is; for a list, the `text` of every object
// part whose `type` is absent, null, "text" or "output_text" and whose
// `text` is a text, joined with nothing; otherwise "".
std::string message_text(const Json& value);

// ---------------------------------------------------------------------------
// Cited references

// Every web address cited anywhere in `value` (a depth-first, pre-order walk
// of objects and arrays, without recursion, so nesting depth cannot exhaust
// the stack), as source items {url, title[, cited: true][, citation_ids]}
// in order of first appearance, at most 100 (the cap applies after the walk).
// An object's address is the first non-empty of url, link, Url, taken only
// when it is a text starting with "http://" or "https://"; its title the
// first non-empty of title, Title, name (text form), kept from the first
// occurrence. An object is cited when its parent was, its `type` is
// "url_citation" or "citation", or its `cited` is exactly true; children
// under the key "url_citation" are cited. Citation ids (1..5 decimal digits,
// kept as written, no repeats) come from a `citation_ids` list of texts and
// from `index`, `id`, `ref_id` (integers 0..99999 or texts, optional "ref_"
// prefix in any case).
Json references(const Json& value);

// ---------------------------------------------------------------------------
// Usage and search counting

// Counts need more than 32 bits; a count is 0 <= n < COUNT_LIMIT.
inline constexpr std::int64_t COUNT_LIMIT = 8'000'000'000'000;

// `value` when it is a JSON integer (never a boolean or a float such as 3.0)
// in [0, COUNT_LIMIT), else nullopt.
std::optional<std::int64_t> counter(const Json& value);

// Folds `update` (ignored unless an object) into `target` (an object owned by
// the caller): objects merge recursively (a non-object target entry is
// replaced by {} first), nulls are skipped, anything else replaces. New keys
// go after existing ones, in the update's order.
void merge_usage(Json& target, const Json& update);

// The number of web searches a reply reports and how it is known. `basis` is
// "off" (count 0), "trigger" or "reported" (count present) or "unreported"
// (count absent).
struct SearchObservation {
  std::optional<std::int64_t> count;
  std::string basis;
};
// Mode "off" -> (0, "off"). Otherwise, reading `usage` leniently: "qwen":
// usage.plugins.search.count with basis "trigger"; "tencent":
// usage.tool_usage.web_search_call; "doubao": usage.tool_usage.web_search;
// "deepseek": the sum of the present usage.server_tool_use.tool_search and
// tool_image_search (all present ones must be counts), basis "reported";
// any other channel, or no count: (nullopt, "unreported").
SearchObservation search_usage(std::string_view channel, std::string_view mode, const Json& usage);

// The distinct search queries among `values`, in order of first appearance:
// each value, or each element of a value that is a list (one level), is a
// text or an object whose `query` is a text; trimmed, cut to 500 code
// points, blank ones skipped, at most 20. Returns a JSON array.
Json query_traces_of(std::span<const Json* const> values);
template <class... T>
Json query_traces(const T&... values) {
  const Json* all[] = {&static_cast<const Json&>(values)...};
  return query_traces_of(all);
}

// ---------------------------------------------------------------------------
// Chat-completion answers

// Reads a chat-completion reply (choices[0].message, finish_reason) into an
// Answer. `model` is the requested id (the answer's model is always the
// reply's own `model` in text form, "" when empty); `mode` the web-search
// mode; `source_data` where cited sources and extra queries are looked for;
// `searched` the caller's own knowledge whether search ran; `channel` is only
// passed to search_usage. details: request_id (first non-empty of id,
// request_id, request_Id, else request_Id's value or null), usage,
// search_calls, search_basis, [queries], finish, reasoning_trace. net: "off"
// for mode off; "yes" when searched or sources were found; "no" when known
// not searched (a reported count, or a count of 0, decides when `searched`
// is not given); else "unknown".
// Raises ProviderError (certain, no status), in this order:
//   "接口未返回最终回答"  no first choice (details without finish/trace)
//   "接口拒答"  finish "content_filter"/"sensitive" or a message `refusal`;
//       partial = the text, else the refusal text; details + outcome
//       "refusal" + actual (the reply's model or "")
//   "回答截断或接口拒答 · length" / "· max_tokens"  partial = the text
//   "最终回答为空"  blank text
Answer choice(const Json& obj, std::string_view model, std::string_view mode, const Json& source_data = nullptr,
              std::optional<bool> searched = std::nullopt, std::string_view channel = {});

// ---------------------------------------------------------------------------
// Endpoints and posting

// Endpoint key -> https URL of the service's public API host: "baidu",
// "baidu_search", "deepseek", "doubao", "qwen", "qwen_mm", "tokenhub".
const Json& ENDPOINTS();

// The URL for an endpoint key. For "qwen" and "qwen_mm" it honours, read at
// every call: DASHSCOPE_REGION (cn, intl or us in any case, not trimmed; cn
// when unset) and DASHSCOPE_WORKSPACE_ID (trimmed, lower-cased; one host
// label of 1..63 letters, digits and hyphens). Raises ProviderError (certain,
// no status) "DASHSCOPE_REGION 应为 cn、intl 或 us" or
// "百炼业务空间 ID 格式无效，请填写控制台中的 ID". Other keys never read them.
// KeyError for a key outside ENDPOINTS.
std::string endpoint_url(std::string_view endpoint);

// Posts `payload` (its key order goes on the wire) to the endpoint with the
// key of `credential` (see key()) as "Authorization: Bearer <key>". A "qwen_mm"
// request, and a "qwen" request whose parameters.incremental_output is the
// boolean true, asks for an event stream (Accept: text/event-stream,
// X-DashScope-SSE: enable) and, when the reply is one, reads it with
// read_dashscope_stream (bound to this request's key and endpoint). Returns
// the reply object (or the stream reader's result, shaped alike).
// Raises ProviderError: "缺少 <CREDENTIALS display name> API Key" with status
// 401 before anything else when the key is empty (nothing sent); the
// endpoint_url errors; every transport failure (tav::transport) and stream
// failure unchanged.
Json post(std::string_view endpoint, std::string_view credential, const Json& payload);

// ---------------------------------------------------------------------------
// DashScope event stream

// Frames server-sent event lines into event data texts, fetching a line only
// when the next event is asked for: "data:" lines (leading blanks after the
// colon removed) gather, joined with "\n", until an empty line or the end;
// every other line is skipped. Read failures of `lines` pass unchanged.
class EventData {
 public:
  explicit EventData(transport::Lines& lines) : lines_(lines) {}
  // The next event's data, or nullopt at the end of the lines.
  std::optional<std::string> next();

 private:
  transport::Lines& lines_;
  bool ended_ = false;
};

// Reads a DashScope event stream into a mapping shaped like a plain reply:
// {request_id, model, usage, output: {_reasoning_trace, choices: [{message:
// {content}, finish_reason}], search_info: {search_results, search_queries}}}.
// Stops at "[DONE]" or the end; complete only when some event gave a finish
// reason. `secret` and `endpoint` are handed to response_error.
// Raises ProviderError, each with partial = the text so far and details =
// {usage (merged so far), reasoning_trace[, request_id][, queries]}:
//   "千问响应流中断，已保留收到的正文"  uncertain; a line could not be read
//       (network, time-out, protocol, invalid UTF-8)
//   "回答超出 8 MB 上限"  uncertain; a line or the stream over 8,000,000 bytes
//   "百炼返回的流式数据无法解析"  uncertain; an event that is not JSON
//   "百炼返回的流式数据格式无效"  uncertain; JSON that is not an object
//   response_error(event, 200, ...)  certain; `code` other than null, "",
//       0, "0", 200, "200", or a non-empty `error`
//   "千问接口拒答"  certain; a message `refusal`; partial falls back to the
//       refusal text; details + outcome "refusal", actual, request_id
//   "千问响应流缺少结束标记，已保留收到的正文"  uncertain; no finish reason
Json read_dashscope_stream(transport::Lines& lines, const std::string& secret, std::string_view endpoint);

// ---------------------------------------------------------------------------
// Asking

// One question of a Qwen model on DashScope: the multimodal route ("qwen_mm",
// always streamed) when qwen_multimodal(model), else the text route ("qwen",
// streamed unless the reasoning value is "off"). `thinking_mode` absent
// means "default" on the multimodal route and "off" on the text route.
// Returns choice() of the reshaped reply (channel "qwen"). Raises ValueError
// "深度推理设置无效" for a reasoning value other than default/on/off (nothing
// sent), ProviderError from post and choice.
Answer qwen_call(const std::string& model, const Json& messages, std::string_view mode = "off",
                 const std::optional<Json>& thinking_mode = std::nullopt);

// Asks the question of the configuration `conf` (channel, model, mode, and
// thinking, route where present: the settings() result). "openai", "gemini"
// and "claude" go to tav::dunmere::ask with `conf` unchanged; "qwen" to
// qwen_call; "doubao" to Ark responses; "tencent" (TokenHub), "baidu"
// (Qianfan chat with mode off, else AI search) and "deepseek" chat requests
// are built here. The reasoning value is conf.thinking when present, else
// "off" for deepseek with search on, else "default".
// Raises KeyError for a missing channel/model/mode; ValueError
// "深度推理设置无效"; ProviderError (certain, no status, nothing sent):
//   "这是旧版腾讯任务。请用原问题集新建测试，以 TokenHub 自动搜索采样。"
//       tencent whose route is not "tokenhub"
//   "腾讯 TokenHub 支持自动搜索和关闭联网"  tencent with mode "force"
//   "未知的采样平台"  a channel without a client (e.g. "yuanbao_app")
//   "豆包接口拒答" (refusal, outcome details) / "豆包未返回完整回答 · <status>"
//       from the Ark reply
// and every ProviderError of post, choice and qwen_call.
Answer ask(const Json& conf, const std::string& question);

// ---------------------------------------------------------------------------
// Settings and labels

// The call configuration {channel, model, mode, route, thinking} for the
// requested settings `raw` (keys channel, model, mode, route, thinking read;
// others ignored): model trimmed (null/absent counts as "", integers in
// decimal), mode defaulting to the model's first offered mode, route derived
// (a route in `raw` is never copied), thinking as given or as policy
// suggests. Raises ValueError, the first check that fails:
//   "不支持的平台"  channel missing, not a CHANNELS key, or without a route
//   "请填写控制台中的模型 ID 或推理接入点"  id not matching
//       [A-Za-z0-9][A-Za-z0-9._:/-]{0,159}, or a boolean, list or object
//   "当前模型支持的联网方式为<names joined by 、>"  mode not offered
//   "当前版本使用腾讯 TokenHub。请选用 Hy3 或 Hy4 重新建立采样。"  tencent with
//       a route other than null, "" and "tokenhub"
//   thinking::validate's message
//   "缺少 API Key · <display name>"  check_keys and no key (see key())
Json settings(const Json& raw, bool check_keys = true);

// The platform label of a configuration (reads channel, mode, route).
// KeyError for a missing channel or mode, or a channel CHANNELS lacks.
std::string label(const Json& conf);

// The web-search mode label: "旧版未传策略（接口默认自动）" for a baidu
// "force" configuration without route; else the mode itself when `raw`,
// else MODE_NAMES' name (the mode when it has none). KeyError for a missing
// mode or channel.
std::string mode_label(const Json& plan, bool raw = false);

}  // namespace tav::providers
