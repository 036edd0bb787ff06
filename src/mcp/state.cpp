#include "mcp/state.h"

#include "mcp/bounds.h"
#include "mcp/client.h"
#include "mcp/stdio.h"
#include "mcp/validate.h"
#include "secrets/secrets.h"

namespace orvix::mcp {
namespace {

// Lock held.
std::uint64_t next_generation(Manager& m, const std::string& id) { return ++m.generations[id]; }

// Connections taken out under the lock and ended after it is released, so
// that no other lock is ever taken while the manager's is held.
class Stopping {
 public:
  void add(std::shared_ptr<Connection> c) {
    if (c) list_.push_back(std::move(c));
  }
  // Ends them; waits for nothing. The lock must no longer be held.
  ~Stopping() {
    for (auto& c : list_) c->cancel();
  }

 private:
  std::vector<std::shared_ptr<Connection>> list_;
};

// Lock held. Removes the server's runtime entry; its live connection, or its
// attempt, ends when `stopping` goes.
void stop_server(Manager& m, const std::string& id, Stopping& stopping) {
  auto it = m.runtime.find(id);
  if (it == m.runtime.end()) return;
  stopping.add(std::move(it->second.peer));
  stopping.add(std::move(it->second.attempt));
  m.runtime.erase(it);
}

json view_list(Manager& m) {
  std::lock_guard lock(m.mu);
  json views = json::array();
  for (const auto& s : m.servers) {
    json view = written_form(s);
    auto it = m.runtime.find(s.id);
    view["authorized"] = false;
    if (it == m.runtime.end()) {
      view["status"] = s.enabled ? "connecting" : "disabled";
      view["error"] = "";
      view["tools"] = json::array();
    } else {
      view["status"] = it->second.status;
      view["error"] = it->second.error;
      view["tools"] = it->second.tools;
    }
    // The added keys among the written ones (the tools are sorted already).
    views.push_back(sorted_top_keys(std::move(view)));
  }
  return views;
}

void send_changed(Manager& m) {
  if (m.env.changed) m.env.changed(view_list(m));
}

// A finished attempt publishes only while it is the newest one of a server
// that is still configured.
void publish(const std::weak_ptr<Manager>& weak, const Server& server, std::uint64_t generation,
             const std::weak_ptr<Connection>& attempt, Result<json> outcome) {
  Stopping stopping;  // declared first: it ends what it holds after the lock is gone
  auto m = weak.lock();
  auto conn = attempt.lock();
  if (!m) {
    stopping.add(conn);
    return;
  }
  json tools = outcome ? tool_infos(server.name, *outcome) : json();
  {
    std::lock_guard lock(m->mu);
    auto gen = m->generations.find(server.id);
    bool current = gen != m->generations.end() && gen->second == generation && conn;
    bool configured = false;
    for (const auto& s : m->servers) configured = configured || s.id == server.id;
    if (current && configured) {
      RuntimeEntry entry;
      if (outcome) {
        entry.status = "ready";
        entry.tools = std::move(tools);
        entry.peer = conn;
      } else {
        entry.status = "error";
        entry.error = outcome.error();
      }
      m->runtime[server.id] = std::move(entry);
    } else {
      stopping.add(conn);
    }
  }
  send_changed(*m);
}

void connect_server(const std::shared_ptr<Manager>& mp, const Server& server) {
  Manager& m = *mp;
  std::shared_ptr<Connection> conn;
  std::uint64_t generation;
  {
    Stopping stopping;
    std::lock_guard lock(m.mu);
    generation = next_generation(m, server.id);
    stop_server(m, server.id, stopping);
    RuntimeEntry entry;
    entry.status = server.enabled ? "connecting" : "disabled";
    if (server.enabled) {
      conn = std::make_shared<Connection>(server, m.env.http, m.limits);
      entry.attempt = conn;
    }
    m.runtime[server.id] = std::move(entry);
  }
  send_changed(m);
  if (!conn) return;
  std::weak_ptr<Manager> weak = mp;
  std::weak_ptr<Connection> attempt = conn;
  conn->open([weak, server, generation, attempt](Result<json> outcome) {
    publish(weak, server, generation, attempt, std::move(outcome));
  });
}

}  // namespace

State::State(const Limits& limits) : manager_(std::make_shared<Manager>(limits)) {}

State::~State() {
  stop_all_servers(*this);
  // Tasks still hold the manager weakly; nothing of it is reached from here on.
}

void State::attach(Env env) {
  std::lock_guard lock(manager_->mu);
  manager_->env = std::move(env);
}

void load_servers(State& state) {
  Manager& m = state.manager();
  std::vector<Server> servers;
  {
    std::lock_guard lock(m.mu);
    servers = read_config(m);
  }
  for (const auto& s : servers) connect_server(state.manager_ptr(), s);
}

void stop_all_servers(State& state) {
  Manager& m = state.manager();
  {
    Stopping stopping;
    std::lock_guard lock(m.mu);
    std::vector<std::string> ids;
    for (const auto& [id, entry] : m.runtime) ids.push_back(id);
    for (const auto& id : ids) stop_server(m, id, stopping);
  }
  // The keepers end the servers (SIGKILL after the grace period) and
  // everything they started; a moment beyond that is theirs to sweep. One
  // that takes longer finishes after the app has ended.
  shared_children().wait_all(m.limits.kill_grace + std::chrono::seconds(1));
}

void wipe_servers(State& state) {
  Manager& m = state.manager();
  {
    Stopping stopping;
    std::lock_guard lock(m.mu);
    for (const auto& s : m.servers) next_generation(m, s.id);
    std::vector<std::string> ids;
    for (const auto& [id, entry] : m.runtime) ids.push_back(id);
    for (const auto& id : ids) {
      next_generation(m, id);
      stop_server(m, id, stopping);
    }
    m.servers.clear();
    // The file it protected is gone with the wipe.
    m.config_unreadable = false;
  }
  send_changed(m);
}

json server_views(State& state) { return view_list(state.manager()); }

json mcp_list(State& state) { return server_views(state); }

Result<json> mcp_upsert(State& state, const json& raw) {
  Manager& m = state.manager();
  auto server = validate_server(raw, m.limits.record);
  if (!server) return err(server.error());
  {
    std::lock_guard lock(m.mu);
    bool known = false;
    for (const auto& s : m.servers) known = known || s.id == server->id;
    if (!known && m.servers.size() >= m.limits.servers)
      return err("Đã có quá nhiều máy chủ (tối đa " + std::to_string(m.limits.servers) + ").");
  }
  // The secret goes first, so that a refused one changes nothing; a refused
  // file then puts the old value back (when it could be read).
  std::optional<std::optional<std::string>> old_secret;
  if (m.env.credentials) {
    if (auto old = secrets::read_secret(*m.env.credentials, secret_name(server->id))) old_secret = std::move(*old);
    const auto value = secrets_value(*server);
    std::optional<std::string_view> text;
    if (value) text = *value;
    if (auto written = secrets::write_secret(*m.env.credentials, secret_name(server->id), text); !written)
      return err(written.error());
  }
  Result<void> saved;
  {
    std::lock_guard lock(m.mu);
    std::vector<Server> list = m.servers;
    bool replaced = false;
    for (auto& s : list) {
      if (s.id == server->id) {
        s = *server;
        replaced = true;
        break;
      }
    }
    if (!replaced) list.push_back(*server);
    saved = save_servers(m, list);
    if (saved) m.servers = std::move(list);
  }
  if (!saved) {
    if (old_secret) {
      std::optional<std::string_view> text;
      if (*old_secret) text = **old_secret;
      (void)secrets::write_secret(*m.env.credentials, secret_name(server->id), text);
    }
    return err(saved.error());
  }
  connect_server(state.manager_ptr(), *server);
  return mcp_list(state);
}

Result<json> mcp_remove(State& state, const std::string& id) {
  Manager& m = state.manager();
  {
    Stopping stopping;  // declared first: it ends what it holds after the lock is gone
    std::lock_guard lock(m.mu);
    std::vector<Server> list = m.servers;
    std::erase_if(list, [&](const Server& s) { return s.id == id; });
    // A refused file keeps the server listed, connected and with its secret.
    if (auto saved = save_servers(m, list); !saved) return err(saved.error());
    m.servers = std::move(list);
    next_generation(m, id);
    stop_server(m, id, stopping);
  }
  if (m.env.credentials) (void)secrets::write_secret(*m.env.credentials, secret_name(id), std::nullopt);
  send_changed(m);
  return mcp_list(state);
}

json mcp_reconnect(State& state, const std::string& id) {
  Manager& m = state.manager();
  std::optional<Server> found;
  {
    std::lock_guard lock(m.mu);
    for (const auto& s : m.servers) {
      if (s.id == id) {
        found = s;
        break;
      }
    }
  }
  if (found) connect_server(state.manager_ptr(), *found);
  return mcp_list(state);
}

json mcp_sign_out(State& state, const std::string&) { return mcp_list(state); }

void mcp_call_async(State& state, const std::string& server_id, const std::string& name, std::optional<json> args,
                    std::function<void(CallResult)> done) {
  Manager& m = state.manager();
  std::shared_ptr<Connection> peer;
  bool listed = false;
  {
    std::lock_guard lock(m.mu);
    auto it = m.runtime.find(server_id);
    if (it != m.runtime.end() && it->second.status == "ready" && it->second.peer) {
      peer = it->second.peer;
      for (const auto& tool : it->second.tools) listed = listed || tool["name"] == name;
    }
  }
  if (!peer) return done(CallResult{true, "Máy chủ công cụ chưa sẵn sàng."});
  if (!listed) return done(CallResult{true, "Công cụ này không có trong danh sách của máy chủ."});
  json arguments;
  if (args && args->is_object()) {
    // Writing it recurses: check the nesting first.
    if (value_nests_deeper(*args, m.limits.message_depth))
      return done(CallResult{true, "Lỗi gọi công cụ: tham số quá lớn."});
    arguments = std::move(*args);
  }
  peer->call(name, std::move(arguments), std::move(done));
}

}  // namespace orvix::mcp
