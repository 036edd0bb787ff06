/*
 * Drives one MCP connection through a fixed sequence on the shared reactor. It opens a transport
 * (an HTTP endpoint or a child process over stdio), starts a Session, sends initialize and checks
 * the protocol version. It then sends the initialized notification and pages through tools/list
 * until the list ends, and only then answers the caller of open. Every public Connection method
 * posts its work to the reactor, so Core's fields are touched only on that thread. Replies and
 * timers hold weak pointers to Core, so one arriving after Core is gone is dropped.
 */
#include "mcp/client.h"

#include <set>

#include "build_config.h"
#include "mcp/bounds.h"
#include "mcp/http.h"
#include "mcp/reactor.h"
#include "mcp/rpc.h"
#include "mcp/stdio.h"
#include "net/net.h"

// The process's own environment, which child_environment combines with the server's env for a
// spawned child.
extern char** environ;

namespace orvix::mcp {

using Clock = Reactor::Clock;

struct Connection::Core : std::enable_shared_from_this<Core> {
  Core(Server s, net::Engine* h, const Limits& l)
      : server(std::move(s)), http(h), limits(l), tail(std::make_shared<StderrTail>(l.stderr_tail)) {}

  Server server;
  net::Engine* http;
  // Held by value, so the caller's Limits need not outlive the connection.
  const Limits limits;
  std::shared_ptr<StderrTail> tail;
  std::shared_ptr<Transport> transport;
  std::shared_ptr<Session> session;
  // Set once by cancel(); open() checks it at its start and again after the handshake.
  bool cancelled = false;
  std::function<void(Result<json>)> opened;  // until open() has answered

  Reactor& reactor() { return shared_reactor(); }

  // Moves the callback out and clears it before calling it, so the caller of open is answered at
  // most once. Once `opened` is empty, call() treats the connection as ready.
  void answer(Result<json> r) {
    auto done = std::move(opened);
    opened = nullptr;
    if (done) done(std::move(r));
  }

  // The attempt failed: the session ends and the page sees `text`.
  void fail(const std::string& text, bool auth = true) {
    // The session is closed before the answer goes out; the Failure text given here is not what
    // the page sees.
    if (session) session->close(Failure{"Đã hủy kết nối.", ""});
    // Texts pass through auth_error_text unless `auth` is false, as for the tool-list timeout.
    answer(err(auth ? auth_error_text(text) : text));
  }

  void open() {
    if (cancelled) return fail("Đã hủy kết nối.");
    // Taken before the transport is built, so the time spent spawning or setting up HTTP counts
    // against the same connect limit as the initialize reply.
    const auto deadline = Clock::now() + limits.connect;
    if (server.is_http()) {
      auto headers = build_headers(server.headers.value_or(StringMap{}));
      if (!headers) return fail(headers.error());
      auto endpoint = net::check_origin_url(server.url.value_or(""));
      // A null engine fails with the same text as a bad URL.
      if (!endpoint || !http) return fail("URL không hợp lệ.");
      transport = make_http_transport(reactor(), *http, std::move(*endpoint), std::move(*headers), limits);
    } else {
      ChildCommand command;
      command.program = server.command.value_or("");
      command.args = server.args.value_or(std::vector<std::string>{});
      command.env = child_environment(server.env.value_or(StringMap{}), environ);
      auto spawned = spawn_stdio(reactor(), shared_children(), command, tail, limits);
      if (!spawned) return fail(spawned.error());
      transport = std::move(*spawned);
    }
    session = std::make_shared<Session>(reactor(), transport);
    // Started before the first request is sent.
    session->start();
    json params = {{"protocolVersion", kProtocolVersion},
                   {"capabilities", json::object()},
                   {"clientInfo", {{"name", "orvix"}, {"version", ORVIX_VERSION}}}};
    // A weak reference, so a Core destroyed before the reply arrives is simply not called.
    std::weak_ptr<Core> weak = weak_from_this();
    session->request("initialize", std::move(params), deadline, [weak](Reply reply) {
      if (auto self = weak.lock()) self->initialized(std::move(reply));
    });
  }

  void initialized(Reply reply) {
    if (reply.kind == Reply::Kind::TimedOut) return fail("Quá thời gian kết nối.");
    // Copied so that an unusable version can replace it with its own text.
    Failure failure = reply.failure;
    std::string version;
    if (reply.kind == Reply::Kind::Result) {
      if (reply.result.is_object() && reply.result.contains("protocolVersion") &&
          reply.result["protocolVersion"].is_string())
        version = reply.result["protocolVersion"].get<std::string>();
      // Three revisions are accepted. Any other version, such as a 300-character string, fails
      // with at most its first 40 characters quoted and is then cleared, so the branch below
      // handles it.
      if (version != kProtocolVersion && version != "2025-03-26" && version != "2024-11-05") {
        failure = version.empty() ? Failure{"Máy chủ trả lời khởi tạo không hợp lệ.", ""}
                                  : Failure{"Máy chủ dùng phiên bản giao thức không hỗ trợ: " +
                                                version.substr(0, 40) + ".",
                                            ""};
        version.clear();
      }
    }
    // An empty version covers a failed reply, a malformed result and an unsupported revision
    // alike.
    if (version.empty()) {
      if (server.is_http()) {
        // HTTP failures give the description followed by the detail, if there is one, separated by
        // a space.
        const std::string text = failure.detail.empty() ? failure.description
                                                        : failure.description + " " + failure.detail;
        return fail(text);
      }
      // The child's last words explain most failures; give them a moment.
      session->close(Failure{"Đã hủy kết nối.", ""});
      std::weak_ptr<Core> weak = weak_from_this();
      // The failure is captured by value and the Core weakly, so the stderr tail is read only
      // after the settle delay, and only if Core still exists.
      reactor().after(limits.stderr_settle, [weak, failure] {
        if (auto self = weak.lock()) self->fail(failure.description + connection_error_text(*self->tail));
      });
      return;
    }
    // A cancel that came in while the initialize reply was pending still ends the attempt here.
    if (cancelled) return fail("Đã hủy kết nối.");
    // The transport learns the negotiated revision before any further message is sent.
    transport->set_protocol_version(version);
    session->notify("notifications/initialized", nullptr);
    // One deadline covers every page of the list, not each page on its own.
    list_deadline = Clock::now() + limits.listing;
    tools = json::array();
    next_page(std::nullopt);
  }

  // Paging state of the tool list.
  Clock::time_point list_deadline;
  json tools;
  std::size_t pages = 0;
  std::size_t list_bytes = 0;
  // Every cursor already requested; a repeated one ends the paging.
  std::set<std::string> cursors;

  void next_page(const std::optional<std::string>& cursor) {
    json params = json::object();
    // The first page is requested without a cursor.
    if (cursor) params["cursor"] = *cursor;
    std::weak_ptr<Core> weak = weak_from_this();
    session->request("tools/list", std::move(params), list_deadline, [weak](Reply reply) {
      if (auto self = weak.lock()) self->page(std::move(reply));
    });
  }

  void listing_failed(const std::string& description) {
    fail(description + connection_error_text(*tail));
  }

  void page(Reply reply) {
    if (reply.kind == Reply::Kind::TimedOut) return fail("Quá thời gian lấy danh sách công cụ.", false);
    // listing_failed appends what the child wrote to stderr, if anything.
    if (reply.kind == Reply::Kind::Failed) return listing_failed(reply.failure.description);
    const json& result = reply.result;
    if (!result.is_object() || !result.contains("tools") || !result["tools"].is_array())
      return listing_failed("Máy chủ trả danh sách công cụ không hợp lệ.");
    for (const auto& tool : result["tools"]) {
      // Counts the compact serialised size of each tool, with invalid UTF-8 replaced rather than
      // thrown on.
      list_bytes += tool.dump(-1, ' ', false, json::error_handler_t::replace).size();
      tools.push_back(tool);
    }
    // Both limits are checked after the whole page has been appended, so one oversized page is
    // rejected as a whole.
    if (tools.size() > limits.tools)
      return listing_failed("Máy chủ có quá nhiều công cụ (tối đa " + std::to_string(limits.tools) + ").");
    if (list_bytes > limits.tool_list_bytes)
      return listing_failed("Danh sách công cụ của máy chủ quá lớn.");
    ++pages;
    std::optional<std::string> cursor;
    // An empty string counts as no cursor and ends the list.
    if (auto c = result.find("nextCursor"); c != result.end() && c->is_string() && !c->get<std::string>().empty())
      cursor = c->get<std::string>();
    // A cursor seen before would page forever: the list ends there.
    if (cursor && cursors.insert(*cursor).second) {
      // pages already includes this page. With tool_pages 3, a new cursor on the third page fails
      // here, so no more than three pages are ever requested.
      if (pages >= limits.tool_pages)
        return listing_failed("Máy chủ có quá nhiều trang công cụ (tối đa " + std::to_string(limits.tool_pages) +
                              ").");
      return next_page(cursor);
    }
    // Answers open with every tool gathered; from here on call() accepts requests.
    answer(std::move(tools));
  }

  void call(const std::string& name, json args, std::function<void(CallResult)> done) {
    // Captures `done` by reference; it is used only before `done` is moved into the request below.
    auto fail_call = [&](const std::string& description) { done(CallResult{true, "Lỗi gọi công cụ: " + description}); };
    // A closed session answers with the reason it closed.
    if (!session || opened) return fail_call("Máy chủ công cụ chưa sẵn sàng.");
    json params = {{"name", name}};
    // Arguments that are not an object are left out of params.
    if (args.is_object()) {
      // The depth is checked before dump, because dump recurses and could overflow the stack on a
      // deeply nested value.
      if (value_nests_deeper(args, limits.message_depth) ||
          args.dump(-1, ' ', false, json::error_handler_t::replace).size() > limits.argument_bytes)
        return fail_call("tham số quá lớn.");
      params["arguments"] = std::move(args);
    }
    // Copied into the callback, so the reply handler needs nothing from Core.
    const std::size_t max_chars = limits.result_chars;
    // Each call gets its own deadline, counted from when it is sent.
    session->request("tools/call", std::move(params), Clock::now() + limits.call,
                     [done = std::move(done), max_chars](Reply reply) {
                       switch (reply.kind) {
                         case Reply::Kind::Result:
                           done(flatten_result(reply.result, max_chars));
                           return;
                         case Reply::Kind::TimedOut:
                           done(CallResult{true, "Lỗi gọi công cụ: quá thời gian (120 giây)."});
                           return;
                         case Reply::Kind::Failed:
                           done(CallResult{true, "Lỗi gọi công cụ: " + reply.failure.description});
                           return;
                       }
                     });
  }

  // Returns at once if already cancelled; closing the session is the only step that stops work
  // already in flight.
  void cancel() {
    if (cancelled) return;
    cancelled = true;
    if (session) session->close(Failure{"Kết nối đã bị hủy.", ""});
  }
};

Connection::Connection(Server server, net::Engine* http, const Limits& limits)
    : core_(std::make_shared<Core>(std::move(server), http, limits)) {}

// The Core is moved into the posted task, so it lives until cancel has run on the reactor, and the
// handle can be destroyed on any thread without blocking.
Connection::~Connection() {
  shared_reactor().post([core = std::move(core_)] { core->cancel(); });
}

void Connection::open(std::function<void(Result<json>)> done) {
  // `opened` is set on the reactor just before Core::open runs, so any answer that open gives
  // finds the callback in place.
  shared_reactor().post([core = core_, done = std::move(done)]() mutable {
    core->opened = std::move(done);
    core->open();
  });
}

void Connection::call(const std::string& name, json args, std::function<void(CallResult)> done) {
  shared_reactor().post([core = core_, name, args = std::move(args), done = std::move(done)]() mutable {
    core->call(name, std::move(args), std::move(done));
  });
}

void Connection::cancel() {
  shared_reactor().post([core = core_] { core->cancel(); });
}

}  // namespace orvix::mcp
