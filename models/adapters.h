// tav::adapters — the one door through which a stored model connection is
// asked, whatever its kind (a native channel, an Ollama server or an
// OpenAI-compatible service): the connection config a plan, a judge rule or
// a test stores (settings), the question itself (ask) and the listing of a
// user-run service's models (discover_models).
//
// Threads: no state of its own; every function runs on its caller's thread
// (sampling and judging workers, server request threads), many at once. The
// stored key of a connection travels to the provider clients only through
// their per-thread auth_context, set and reset around one call, and to a
// direct service only in its Authorization header. No function here holds a
// database transaction while a request is on the network.
#pragma once
#include <string>

#include "base/json.h"
#include "base/stop_event.h"
#include "models/providers.h"

namespace tav::adapters {

// The per-kind endpoint table of the directly asked kinds.
struct Endpoint {
  const char* chat;        // appended to the base for every question
  const char* list;        // appended for model discovery
  const char* list_field;  // the model list's member in the list reply
};
// "ollama": /api/chat, /api/tags, models; every other kind: /chat/completions,
// /models, data.
const Endpoint& endpoint(std::string_view kind);

// The connection config for `account` (a row: `models` JSON text and `kind`
// read) and one of its models with web-search value `net` and reasoning
// value `think`. Native kinds (CHANNELS keys): providers::settings of
// {channel, model, mode, thinking} without a key check; others: {model,
// mode, thinking, channel}. No database, network or key access.
// Raises ValueError, the first that fails:
//   "模型版本未登记在此接口中"  the model is not in the account's list
//   "联网或推理配置无效"  net not off/auto/force or think not default/on/off
//   providers::settings' and the reasoning rules' messages (native kinds)
//   "此通用接入未配置联网或专用推理协议，请选择关闭联网及默认推理，或选用原生接入"
//       a direct kind with net other than "off", or "compatible" with
//       think other than "default"
// and the JSON reader's error for malformed `models`; KeyError for a row
// without `models` or `kind`.
Json settings(const Json& account, const std::string& model, const std::string& net = "off",
              const std::string& think = "default");

// Asks one question of one connection. `account`: the row (or the frozen
// connection record over it): kind, id and, for direct kinds, base.
// `config`: what settings() returned, as stored. Native kinds go to
// providers::ask with the stored key lent through auth_context (an empty
// stored key lets the environment's key apply); "ollama" posts to
// <base>/api/chat; every other kind posts an OpenAI-style chat completion to
// <base>/chat/completions (a base already ending with the path is used as
// it is). Direct kinds send "Authorization: Bearer <key>" only when a key is
// stored, and their answers have net "off".
// Raises: CredentialsError (credential file unreadable, nothing sent);
// KeyError for a missing kind, id, model (or ollama thinking; a compatible
// mode is read after the reply); ValueError "接入地址或协议发生变化，请新建连接"
// when a key is stored but the connection row now holds another kind or base
// (the key never goes anywhere but where it was stored, nothing sent);
// ProviderError for every service failure: the transport's, providers::ask's
// and providers::choice's errors unchanged, and "Ollama 未返回完整回答"
// (certain, no partial) for an Ollama reply whose content is not text or
// blank, whose done is false or whose done_reason is "length".
providers::Answer ask(const Json& account, const Json& config, const std::string& question);

// The connection test (workspace action "probe"). `d`: {account, model,
// net ("off" when absent), think ("default" when absent)}; a value that is
// present is taken as it is. Reads the whole account row (a short read
// transaction), makes settings(), then asks "请回复“连接成功”。" through
// meter::auxiliary (ticket kind "连接测试", no job, no sample, waiting for
// admission itself, `stop` passed on) and ask(). Returns {actual (the
// answer's model or "", its first MODEL_LIMIT code points), answer (its first 240 code points), net (the
// answer's), thinking (true "reported" / false "zero" / null, by
// thinking::evidence), reasoning_tokens (the evidence's count or null)}.
// Every test that reaches the call leaves one probe_result row, written in
// a write transaction of its own after the call: on success with actual
// and the last three keys as compact JSON; after a ValueError or a
// ProviderError from the admitted call with actual "", observed "{}" and
// the error's first 240 code points, and the same error is raised again.
// Raises without a row: KeyError 'account' / 'model'; "记录不存在或不属于当前项目";
// settings()' refusals (a model that is no text: "模型版本未登记在此接口中",
// a net or think that is no text: "联网或推理配置无效"); meter::Stopping.
// Runs on a server request thread; no transaction is open during the call.
Json probe(const Json& d, StopEvent* stop = nullptr);

// Lists the models of a user-run service for the connection form. `d`:
// {kind, base, key?, account?, clear_key?}. Sends one GET to <base without
// a trailing chat path><list path>. Returns {"models": up to 2000 names,
// sorted by code point, "truncated": more names were found or the reply's
// has_more is truthy}. Names: compatible items' `id`, ollama items' truthy
// `name` else `model`; kept only when a text of 1..160 code points, without
// surrounding white space, with no control, format, private, unassigned or
// separator character but the ASCII space; first occurrence wins.
// With `account` truthy its row is read (a short read transaction closed
// before sending) and the stored key is used when no key is typed and
// clear_key is falsy.
// Raises ValueError: "此连接请使用平台预置目录" (kind not compatible/ollama);
// the address check's messages; "文本长度应在 4096 字以内" (key);
// "记录不存在或不属于当前项目"; "接入地址或协议发生变化，请新建连接" (the
// stored kind or base differs); CredentialsError;
// "服务端未提供可识别的模型列表，可手工输入模型 ID" (no list in the reply);
// ProviderError from the transport, the key masked.
Json discover_models(const Json& d);

}  // namespace tav::adapters
