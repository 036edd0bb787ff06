#include "main/dispatcher.h"

#include <array>
#include <memory>

#include "files/files.h"
#include "main/app_commands.h"
#include "main/binding.h"
#include "mcp/state.h"
#include "net/net.h"
#include "secrets/secrets.h"

namespace orvix {
namespace {

using binding::Args;

enum class Runs {
  InPlace,  // on the UI thread, inside the dispatcher
  Keyring,  // on the credential worker, in arrival order; the UI thread never waits on the store
  Task,     // on the task pool
};

using Body = Result<json> (*)(Context&, const Args&);

struct Command {
  std::string_view name;
  Runs runs;
  Body body;
};

// Commands whose subsystem is not in this build yet: their arguments still
// bind by the same rules, then they answer a clear error.
Error not_built() { return err("Tính năng này chưa có trong bản dựng này."); }

enum class Kind { Text, OptionalText, Bytes, Value, Skill, CallReq };
template <Kind... kinds>
struct Params {
  template <class... Names>
  static Result<json> bind(const Args& a, Names... names) {
    std::string failure;
    auto one = [&](Kind k, const char* key) {
      if (!failure.empty()) return;
      std::string e;
      switch (k) {
        case Kind::Text: if (auto r = a.text(key); !r) e = r.error(); break;
        case Kind::OptionalText: if (auto r = a.optional_text(key); !r) e = r.error(); break;
        case Kind::Bytes: if (auto r = a.bytes(key); !r) e = r.error(); break;
        case Kind::Value: if (auto r = a.value(key); !r) e = r.error(); break;
        case Kind::Skill: if (auto r = a.skill(key); !r) e = r.error(); break;
        case Kind::CallReq: if (auto r = a.call_req(key); !r) e = r.error(); break;
      }
      failure = e;
    };
    (one(kinds, names), ...);
    if (!failure.empty()) return err(failure);
    return not_built();
  }
};

template <class T>
Result<json> fail(const Result<T>& r) {
  return Error{r.error()};
}

// The whole command surface. Arguments bind in the order they are read.
constexpr std::array<Command, 27> kCommands = {{
    {"app_info", Runs::InPlace, [](Context&, const Args&) -> Result<json> { return app::app_info(); }},
    {"app_copy", Runs::InPlace,
     [](Context& c, const Args& a) -> Result<json> {
       auto text = a.text("text");
       if (!text) return fail(text);
       return json(app::app_copy(c.host, *text));
     }},
    {"app_wipe", Runs::Keyring,
     [](Context& c, const Args& a) -> Result<json> {
       auto providers = a.text_list("providers");
       if (!providers) return fail(providers);
       auto servers = a.text_list("servers");
       if (!servers) return fail(servers);
       return app::app_wipe(c.host, c.mcp, *providers, *servers);
     }},
    {"net_request", Runs::Task, nullptr},  // on the HTTP engine: see dispatch_http
    {"net_stream", Runs::Task, nullptr},   // on the HTTP engine: see dispatch_http
    {"net_abort", Runs::InPlace,
     [](Context& c, const Args& a) -> Result<json> {
       auto id = a.text("id");
       if (!id) return fail(id);
       return net::net_abort(c.net, *id);
     }},
    {"net_origins", Runs::InPlace,
     [](Context& c, const Args& a) -> Result<json> {
       auto urls = a.text_list("urls");
       if (!urls) return fail(urls);
       return net::net_origins(c.net, *urls);
     }},
    {"web_download", Runs::Task, [](Context&, const Args& a) { return Params<Kind::Text, Kind::OptionalText>::bind(a, "url", "accept"); }},
    {"files_write", Runs::InPlace,
     [](Context& c, const Args& a) -> Result<json> {
       auto name = a.text("name");
       if (!name) return fail(name);
       auto bytes = a.bytes("bytes");
       if (!bytes) return fail(bytes);
       return files::files_write(c.host, *name, *bytes);
     }},
    {"files_save", Runs::Task,
     [](Context& c, const Args& a) -> Result<json> {
       auto id = a.text("id");
       if (!id) return fail(id);
       auto name = a.text("name");
       if (!name) return fail(name);
       return files::files_save(c.host, *id, *name);
     }},
    {"files_open", Runs::InPlace,
     [](Context& c, const Args& a) -> Result<json> {
       auto id = a.text("id");
       if (!id) return fail(id);
       auto name = a.text("name");
       if (!name) return fail(name);
       return files::files_open(c.host, *id, *name);
     }},
    {"files_save_text", Runs::Task,
     [](Context& c, const Args& a) -> Result<json> {
       auto name = a.text("name");
       if (!name) return fail(name);
       auto text = a.text("text");
       if (!text) return fail(text);
       return files::files_save_text(c.host, *name, *text);
     }},
    {"secrets_status", Runs::InPlace, [](Context&, const Args&) -> Result<json> { return secrets::secrets_status(); }},
    {"secrets_get", Runs::Keyring,
     [](Context& c, const Args& a) -> Result<json> {
       auto name = a.text("name");
       if (!name) return fail(name);
       return secrets::secrets_get(c.host.credentials(), *name);
     }},
    {"secrets_set", Runs::Keyring,
     [](Context& c, const Args& a) -> Result<json> {
       auto name = a.text("name");
       if (!name) return fail(name);
       auto value = a.optional_text("value");
       if (!value) return fail(value);
       return secrets::secrets_set(c.host.credentials(), *name, *value);
     }},
    {"secrets_data_key", Runs::Keyring,
     [](Context& c, const Args&) -> Result<json> { return secrets::secrets_data_key(c.host.credentials()); }},
    {"skills_list", Runs::InPlace, [](Context&, const Args&) -> Result<json> { return not_built(); }},
    {"skills_read", Runs::InPlace, [](Context&, const Args& a) { return Params<Kind::Text>::bind(a, "name"); }},
    {"skills_write", Runs::InPlace, [](Context&, const Args& a) { return Params<Kind::Skill>::bind(a, "skill"); }},
    {"skills_delete", Runs::InPlace, [](Context&, const Args& a) { return Params<Kind::Text>::bind(a, "name"); }},
    {"mcp_list", Runs::InPlace, [](Context& c, const Args&) -> Result<json> { return mcp::mcp_list(c.mcp); }},
    {"mcp_upsert", Runs::InPlace, [](Context&, const Args& a) { return Params<Kind::Value>::bind(a, "server"); }},
    {"mcp_remove", Runs::InPlace, [](Context&, const Args& a) { return Params<Kind::Text>::bind(a, "id"); }},
    {"mcp_reconnect", Runs::InPlace, [](Context&, const Args& a) { return Params<Kind::Text>::bind(a, "id"); }},
    {"mcp_sign_out", Runs::InPlace, [](Context&, const Args& a) { return Params<Kind::Text>::bind(a, "id"); }},
    {"mcp_parse_import", Runs::InPlace, [](Context&, const Args& a) { return Params<Kind::Text>::bind(a, "text"); }},
    {"mcp_call", Runs::Task, [](Context&, const Args& a) { return Params<Kind::CallReq>::bind(a, "request"); }},
}};

const Command* find_command(std::string_view name) {
  if (name.size() < 8 || name.size() > 16) return nullptr;
  for (const auto& c : kCommands)
    if (c.name.size() == name.size() && c.name == name) return &c;
  return nullptr;
}

struct Pending {
  std::string name;
  json payload;
  bool raw;
  ReplyFn reply;
};

void run_body(Context& ctx, const Command& cmd, Pending& p) {
  Args args{p.name, p.payload, p.raw};
  p.reply(cmd.body(ctx, args));
}

// The two relay commands run on the HTTP engine's own thread and hold no
// worker while they wait. A stream is registered for net_abort here, on the UI
// thread where net_abort runs too, so a Stop sent right after the call is
// never lost.
void dispatch_http(Context& ctx, std::shared_ptr<Pending> p) {
  Args args{p->name, p->payload, p->raw};
  if (p->name == "net_request") {
    auto req = args.req("request");
    if (!req) return p->reply(Error{req.error()});
    return net::net_request_async(ctx.net, *req, [p](Result<json> r) { p->reply(std::move(r)); });
  }
  auto req = args.req("request");
  if (!req) return p->reply(Error{req.error()});
  auto handle = net::register_stream(ctx.net, req->id.value_or(""));
  Host& host = ctx.host;
  net::net_stream_async(
      ctx.net, *req, handle, [&host](const std::string& event, json payload) { host.emit(event, std::move(payload)); },
      [p](json r) { p->reply(std::move(r)); });
}

}  // namespace

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool dispatch_command(Context& ctx, std::string_view name, json payload, bool raw_payload, ReplyFn reply) {
  const Command* cmd = find_command(name);
  if (!cmd) return false;
  auto p = std::make_shared<Pending>(Pending{std::string(name), std::move(payload), raw_payload, std::move(reply)});
  if (!cmd->body) {
    dispatch_http(ctx, std::move(p));
    return true;
  }
  switch (cmd->runs) {
    case Runs::InPlace:
      run_body(ctx, *cmd, *p);
      break;
    case Runs::Keyring:
      ctx.keyring.run([&ctx, cmd, p] { run_body(ctx, *cmd, *p); });
      break;
    case Runs::Task:
      ctx.tasks.run([&ctx, cmd, p] { run_body(ctx, *cmd, *p); });
      break;
  }
  return true;
}

}  // namespace orvix
