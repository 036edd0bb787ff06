#include "main/dispatcher.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "files/files.h"
#include "main/app_commands.h"
#include "main/binding.h"
#include "main/message.h"
#include "mcp/state.h"
#include "mcp/validate.h"
#include "net/net.h"
#include "secrets/secrets.h"
#include "skills/skills.h"
#include "web/download.h"

namespace orvix {
namespace {

using binding::Args;

constexpr const char* kNoThread = "Không tạo được luồng xử lý cho lệnh này. Hãy thử lại.";

// ---- command bodies ----------------------------------------------------------
// Plain functions: the context, then the arguments in binding order, typed by
// their kind (see Args::get). A body answers its value or error text; a body
// that runs on the HTTP engine takes the reply second and answers later.

json app_info(Context&) { return app::app_info(); }

json app_copy(Context& c, const std::string& text) { return app::app_copy(c.host, text); }

Result<json> app_wipe(Context& c, const std::vector<std::string>& providers, const std::vector<std::string>& servers) {
  return app::app_wipe(c.host, c.mcp, providers, servers);
}

void net_request(Context& c, ReplyFn reply, const net::Req& request) {
  TaskPool& tasks = c.tasks;
  net::net_request_async(c.net, request, [&tasks, reply = std::move(reply)](Result<net::Response> r) {
    if (!r) return reply(Error{r.error()});
    // Decoding a body of up to 32 MB and writing the reply is no work for the engine's thread.
    auto response = std::make_shared<net::Response>(std::move(*r));
    if (!tasks.run([reply, response] { reply(net::response_json(std::move(*response))); })) reply(err(kNoThread));
  });
}

void net_stream(Context& c, ReplyFn reply, const net::Req& request) {
  Host& host = c.host;
  net::EventSink sink{
      [&host](const std::string& event, json payload) { host.emit(event, std::move(payload)); },
      [&host](std::function<void()> resume) { return host.hold_events(std::move(resume)); },
  };
  net::net_stream_async(c.net, request, std::move(sink), [reply = std::move(reply)](json result) { reply(std::move(result)); });
}

json net_abort(Context& c, const std::string& id) { return net::net_abort(c.net, id); }

json net_origins(Context& c, const std::vector<std::string>& urls) { return net::net_origins(c.net, urls); }

Result<json> files_write(Context& c, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  return files::files_write(c.host, name, bytes);
}

Result<json> files_save(Context& c, const std::string& id, const std::string& name) {
  return files::files_save(c.host, id, name);
}

Result<json> files_open(Context& c, const std::string& id, const std::string& name) {
  return files::files_open(c.host, id, name);
}

Result<json> files_save_text(Context& c, const std::string& name, const std::string& text) {
  return files::files_save_text(c.host, name, text);
}

json secrets_status(Context&) { return secrets::secrets_status(); }

Result<json> secrets_get(Context& c, const std::string& name) {
  return secrets::secrets_get(c.host.credentials(), name);
}

Result<json> secrets_set(Context& c, const std::string& name, const std::optional<std::string>& value) {
  return secrets::secrets_set(c.host.credentials(), name, value);
}

Result<json> secrets_data_key(Context& c) { return secrets::secrets_data_key(c.host.credentials()); }

Result<json> web_download(Context&, const std::string& url, const std::optional<std::string>& accept) {
  return web::web_download(url, accept);
}

Result<json> skills_list(Context& c) { return skills::skills_list(c.host); }

Result<json> skills_read(Context& c, const std::string& name) { return skills::skills_read(c.host, name); }

Result<json> skills_write(Context& c, const binding::Skill& skill) {
  return skills::skills_write(c.host, skill.name, skill.description, skill.body);
}

Result<json> skills_delete(Context& c, const std::string& name) { return skills::skills_delete(c.host, name); }

json mcp_list(Context& c) { return mcp::mcp_list(c.mcp); }

Result<json> mcp_upsert(Context& c, const json& server) { return mcp::mcp_upsert(c.mcp, server); }

Result<json> mcp_remove(Context& c, const std::string& id) { return mcp::mcp_remove(c.mcp, id); }

json mcp_reconnect(Context& c, const std::string& id) { return mcp::mcp_reconnect(c.mcp, id); }

json mcp_sign_out(Context& c, const std::string& id) { return mcp::mcp_sign_out(c.mcp, id); }

Result<json> mcp_parse_import(Context& c, const std::string& text) {
  return mcp::mcp_parse_import(text, c.mcp.manager().limits.record);
}

// Answered from the MCP side when the call ends; no thread waits for it.
void mcp_call(Context& c, ReplyFn reply, binding::CallReq& request) {
  mcp::mcp_call_async(c.mcp, request.serverId, request.name, std::move(request.args),
                      [reply = std::move(reply)](mcp::CallResult r) { reply(r.to_json()); });
}

// ---- binding ----------------------------------------------------------------

enum class Runs {
  UiThread,  // in place, inside the dispatcher
  Keyring,   // on the credential worker, in arrival order: the UI thread never waits on the store
  Tasks,     // on the task pool: may wait on a dialog, a server or a child process
  Engine,    // bound and started in place, answered from the HTTP engine's thread; holds no worker
  Started,   // bound and started on the task pool (arguments may be large), answered from the MCP
             // reactor's thread; holds a worker only while it starts
};

// An argument key as a template argument: body<app_copy, "text">.
template <std::size_t N>
struct Key {
  char text[N];
  constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <class F>
struct Signature;
template <class R, class... Arg>
struct Signature<R (*)(Context&, Arg...)> {
  static constexpr bool answers_later = false;
  using Values = std::tuple<std::decay_t<Arg>...>;
};
template <class... Arg>
struct Signature<void (*)(Context&, ReplyFn, Arg...)> {
  static constexpr bool answers_later = true;
  using Values = std::tuple<std::decay_t<Arg>...>;
};

// Binds the arguments in order, stops at the first failure (the body then
// never runs), else runs the body.
template <auto Fn, Key... keys>
void invoke(Context& ctx, const Args& args, ReplyFn& reply) {
  using Sig = Signature<decltype(Fn)>;
  typename Sig::Values values;
  static_assert(std::tuple_size_v<decltype(values)> == sizeof...(keys), "one key per argument");
  std::optional<Error> failure;
  auto bind = [&](std::string_view key, auto& out) {
    auto r = args.get<std::decay_t<decltype(out)>>(key);
    if (!r) {
      failure = Error{r.error()};
      return false;
    }
    out = std::move(*r);
    return true;
  };
  const bool bound = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (bind(keys.view(), std::get<I>(values)) && ...);
  }(std::make_index_sequence<sizeof...(keys)>{});
  if (!bound) return reply(std::move(*failure));
  std::apply(
      [&](auto&... v) {
        if constexpr (Sig::answers_later)
          Fn(ctx, std::move(reply), v...);
        else
          reply(Result<json>(Fn(ctx, v...)));
      },
      values);
}

struct Body {
  void (*run)(Context&, const Args&, ReplyFn&);
  bool answers_later;
};

template <auto Fn, Key... keys>
constexpr Body body{&invoke<Fn, keys...>, Signature<decltype(Fn)>::answers_later};

struct Command {
  std::string_view name;
  Runs runs;
  Body body;
};

// The whole command surface: name, where it runs, its body and its page
// arguments in binding order.
constexpr std::array<Command, 27> kCommands = {{
    {"app_info", Runs::UiThread, body<app_info>},
    {"app_copy", Runs::UiThread, body<app_copy, "text">},
    {"app_wipe", Runs::Keyring, body<app_wipe, "providers", "servers">},
    {"net_request", Runs::Engine, body<net_request, "request">},
    {"net_stream", Runs::Engine, body<net_stream, "request">},
    {"net_abort", Runs::UiThread, body<net_abort, "id">},
    {"net_origins", Runs::UiThread, body<net_origins, "urls">},
    {"web_download", Runs::Tasks, body<web_download, "url", "accept">},
    {"files_write", Runs::Tasks, body<files_write, "name", "bytes">},
    {"files_save", Runs::Tasks, body<files_save, "id", "name">},
    {"files_open", Runs::UiThread, body<files_open, "id", "name">},
    {"files_save_text", Runs::Tasks, body<files_save_text, "name", "text">},
    {"secrets_status", Runs::UiThread, body<secrets_status>},
    {"secrets_get", Runs::Keyring, body<secrets_get, "name">},
    {"secrets_set", Runs::Keyring, body<secrets_set, "name", "value">},
    {"secrets_data_key", Runs::Keyring, body<secrets_data_key>},
    {"skills_list", Runs::UiThread, body<skills_list>},
    {"skills_read", Runs::UiThread, body<skills_read, "name">},
    {"skills_write", Runs::UiThread, body<skills_write, "skill">},
    {"skills_delete", Runs::UiThread, body<skills_delete, "name">},
    {"mcp_list", Runs::UiThread, body<mcp_list>},
    {"mcp_upsert", Runs::Keyring, body<mcp_upsert, "server">},
    {"mcp_remove", Runs::Keyring, body<mcp_remove, "id">},
    {"mcp_reconnect", Runs::UiThread, body<mcp_reconnect, "id">},
    {"mcp_sign_out", Runs::UiThread, body<mcp_sign_out, "id">},
    {"mcp_parse_import", Runs::UiThread, body<mcp_parse_import, "text">},
    {"mcp_call", Runs::Started, body<mcp_call, "request">},
}};

constexpr bool table_is_sound() {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const Command& c = kCommands[i];
    // Only what is started elsewhere answers later, and that answers nothing at once.
    if ((c.runs == Runs::Engine || c.runs == Runs::Started) != c.body.answers_later) return false;
    if (c.name.size() < 8 || c.name.size() > 16) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kCommands[j].name == c.name) return false;
  }
  return true;
}
static_assert(table_is_sound());

const Command* find_command(std::string_view name) {
  if (name.size() < 8 || name.size() > 16) return nullptr;
  for (const auto& c : kCommands)
    if (c.name.size() == name.size() && c.name == name) return &c;
  return nullptr;
}

struct Call {
  const Command& command;
  Payload payload;
  ReplyFn reply;

  void run(Context& ctx) {
    auto value = payload.read();
    if (!value) return reply(Error{value.error()});
    Args args{command.name, **value, payload.raw()};
    command.body.run(ctx, args, reply);
  }
};

}  // namespace

Payload Payload::text(std::string json_text) {
  Payload p;
  p.text_ = std::move(json_text);
  return p;
}

Payload Payload::raw_bytes() {
  Payload p(json::object());
  p.raw_ = true;
  return p;
}

Result<const json*> Payload::read() {
  if (text_) {
    auto value = read_arguments(std::move(*text_));
    text_.reset();
    if (!value) return Error{value.error()};
    value_ = std::move(*value);
  }
  return &value_;
}

bool dispatch_command(Context& ctx, std::string_view name, Payload payload, ReplyFn reply) {
  const Command* cmd = find_command(name);
  if (!cmd) return false;
  auto call = std::make_shared<Call>(Call{*cmd, std::move(payload), std::move(reply)});
  switch (cmd->runs) {
    case Runs::UiThread:
    case Runs::Engine:
      call->run(ctx);
      break;
    case Runs::Keyring:
      if (!ctx.keyring.run([&ctx, call] { call->run(ctx); })) call->reply(err(kNoThread));
      break;
    case Runs::Tasks:
    case Runs::Started:
      if (!ctx.tasks.run([&ctx, call] { call->run(ctx); })) call->reply(err(kNoThread));
      break;
  }
  return true;
}

}  // namespace orvix
