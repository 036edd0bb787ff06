/*
 * Runs HTTP transfers on one engine thread that drives a libcurl multi handle. Callers post Start,
 * Cancel and Resume commands into a mutex-guarded queue and wake the loop. Each round, the loop
 * drains the queue, lets libcurl work, handles finished hops and expires deadlines. The engine
 * follows redirects itself, one easy handle per hop, checks each against a policy and drops
 * credential-like headers when the origin changes. finish removes a transfer from `live` before
 * calling on_done, so on_done runs at most once per transfer.
 */
#include "net/engine.h"

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <variant>

#include "net/curl_handles.h"
#include "text/unicode.h"

namespace orvix::net {
namespace {

using Clock = std::chrono::steady_clock;

// Deleter that runs curl_multi_cleanup when Core's multi handle is released.
struct MultiCloser {
  void operator()(CURLM* p) const { curl_multi_cleanup(p); }
};

// Only these five codes are followed. 300 and 304 are delivered like any other head.
bool is_redirect_status(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Lowercases only the line's ASCII letters, so `prefix` must already be lowercase: "Location:"
// matches "location:".
bool ieq_prefix(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = line[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

// Trailing CR and LF are also stripped, because libcurl passes header lines with their line
// ending.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// One transfer across all its hops. Its address is handed to libcurl as private, header and write
// data, so it is held by unique_ptr in `live` and never moves. `visited` starts with the request
// URL, and back() is the current hop.
struct Exchange {
  Engine::TransferId id = 0;
  HttpRequest request;
  TransferLimits limits;
  Handlers handlers;
  std::vector<url::Url> visited;
  Easy easy;
  Slist header_list;
  char error[CURL_ERROR_SIZE] = {};
  Clock::time_point started;
  Clock::time_point last_chunk;
  bool head_seen = false;
  std::optional<std::string> location;  // of the head being read
  HeaderFields fields;                   // of the head being read, when asked for
  std::optional<url::Url> redirect_to;
  long redirect_status = 0;
  std::function<void()> resume;  // handed to Handlers::hold
  bool paused = false;           // held back by Handlers::hold

  // Returns the earliest applicable limit. With total 30 s, head 10 s and idle 5 s, a transfer
  // started at t has t+10 s before its head. Once the head arrived at t+4 s and the last chunk at
  // t+6 s, it has min(t+30, t+11) = t+11 s.
  std::optional<Clock::time_point> deadline() const {
    std::optional<Clock::time_point> d;
    auto consider = [&](Clock::time_point t) { d = d ? std::min(*d, t) : t; };
    if (limits.total) consider(started + *limits.total);
    if (!head_seen && limits.head) consider(started + *limits.head);
    // A transfer the page holds back is not idle on the server's side.
    if (head_seen && limits.idle && !paused) consider(last_chunk + *limits.idle);
    return d;
  }
};

// libcurl calls this once per head line, including status lines and the blank line after each
// head.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t len = size * count;
  const std::string_view line(data, len);
  if (ieq_prefix(line, "http/")) {
    // A new status line discards the previous head's Location and fields, so after a 100 Continue
    // only the final head's values remain.
    x.location.reset();
    x.fields.clear();
  } else if (ieq_prefix(line, "location:")) {
    // 9 is the length of "location:".
    x.location = std::string(trim(line.substr(9)));
  }
  // Fields are collected only when someone asked for them. Lines with no colon, or a colon first,
  // are skipped, including the blank end line.
  if (x.handlers.on_head_fields && !ieq_prefix(line, "http/")) {
    if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0)
      x.fields.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  // Once head_seen is set, later blank lines, such as the one ending trailers, change nothing.
  if (trim(line).empty() && !x.head_seen) {  // after the head: the end of trailers
    long code = 0;
    curl_easy_getinfo(x.easy.get(), CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return len;  // an interim head; the real one follows
    if (is_redirect_status(code) && x.location && !x.location->empty()) {
      // Read as a browser reads it, against the URL that answered.
      if (auto next = url::parse(*x.location, x.visited.back())) {
        x.redirect_to = std::move(next);
        x.redirect_status = code;
        // Returning less than `len` makes libcurl abort the hop. hop_done sees redirect_to and
        // follows the redirect instead of failing.
        return 0;  // this hop is done: its body is of no interest
      }
    }
    // The idle timer starts here, then on_head runs before on_head_fields.
    x.head_seen = true;
    x.last_chunk = Clock::now();
    if (x.handlers.on_head) x.handlers.on_head(code);
    if (x.handlers.on_head_fields) x.handlers.on_head_fields(code, x.fields);
  }
  return len;
}

// Each chunk first asks `hold`, passing the resume callback. On true the handle pauses and libcurl
// hands the same chunk over again after CURLPAUSE_CONT.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t len = size * count;
  if (x.handlers.hold && x.handlers.hold(x.resume)) {
    x.paused = true;
    return CURL_WRITEFUNC_PAUSE;  // libcurl keeps the chunk for later
  }
  x.last_chunk = Clock::now();
  // Empty chunks skip on_body. A false from on_body returns 0, which libcurl treats as a write
  // error, so the transfer ends Failed.
  if (len && x.handlers.on_body && !x.handlers.on_body(std::string_view(data, len))) return 0;
  return len;
}

}  // namespace

// Accepts only HTTP token characters and refuses an empty name: "X-Api-Key" passes, "Bad Name"
// does not.
bool is_header_token(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Case-insensitive substring match: "Authorization", "X-API-Key" and "Cookie" all match, and so
// does any name merely containing "key".
bool carries_credentials(std::string_view name) {
  const std::string n = text::ascii_lower(name);
  for (std::string_view part : {"auth", "key", "token", "secret", "cookie", "session", "password"})
    if (n.find(part) != std::string::npos) return true;
  return false;
}

// Shared by Engine and the engine thread. The resume and cancel closures hold it weakly, so a
// closure that outlives the engine posts nothing.
struct Engine::Core : std::enable_shared_from_this<Engine::Core> {
  struct Start {
    std::unique_ptr<Exchange> exchange;
  };
  struct Cancel {
    TransferId id;
  };
  struct Resume {
    TransferId id;
  };
  using Command = std::variant<Start, Cancel, Resume>;

  RedirectPolicy policy;
  // Made on the engine thread when the first command comes: libcurl is
  // opened then (net/curl_library.cpp), not while the window starts.
  std::unique_ptr<CURLM, MultiCloser> multi;
  std::mutex queue_mutex;  // guards `queue`, `ready` and the wait before `multi` exists
  std::condition_variable woken;  // until `multi` exists
  // Set together with `multi` under queue_mutex; it tells wake which wake-up to use.
  bool ready = false;             // `multi` exists and takes wake-ups
  std::deque<Command> queue;
  std::atomic<bool> stopping{false};
  // Ids start at 1 and are taken on caller threads, hence atomic.
  std::atomic<TransferId> next_id{1};
  // Touched only by the engine thread, so it needs no lock.
  std::map<TransferId, std::unique_ptr<Exchange>> live;  // engine thread only

  // Pushing and waking under one lock means a command cannot slip in between open's check and its
  // wait.
  void post(Command command) {
    std::lock_guard lock(queue_mutex);
    queue.push_back(std::move(command));
    wake();
  }

  // With `queue_mutex` held.
  void wake() {
    if (ready)
      curl_multi_wakeup(multi.get());
    else
      woken.notify_one();
  }

  // Engine thread: false when stopped before any command came.
  bool open() {
    {
      std::unique_lock lock(queue_mutex);
      woken.wait(lock, [&] { return stopping.load() || !queue.empty(); });
      // A stop with commands still queued returns true, so run's final drain still answers them.
      if (queue.empty()) return false;  // stopped; what came before the stop is still answered
    }
    std::unique_ptr<CURLM, MultiCloser> made(curl_multi_init());
    if (!made) std::abort();
    std::lock_guard lock(queue_mutex);
    multi = std::move(made);
    ready = true;
    return true;
  }

  // Each hop gets a fresh easy handle. Resetting `easy` frees the previous one, which hop_done has
  // already removed from the multi handle.
  bool begin_hop(Exchange& x) {
    x.easy.reset(curl_easy_init());
    if (!x.easy) return false;
    x.header_list.reset();
    x.error[0] = 0;
    x.location.reset();
    x.redirect_to.reset();
    CURL* e = x.easy.get();
    const std::string target = x.visited.back().href_without_fragment();
    curl_easy_setopt(e, CURLOPT_URL, target.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &x);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // The path is sent unnormalised, and libcurl never follows redirects itself: hop_done does, so
    // every hop passes the policy.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, x.error);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);

    bool has_content_type = false;
    curl_slist* list = nullptr;
    auto append = [&](const std::string& line) {
      curl_slist* grown = curl_slist_append(list, line.c_str());
      if (!grown) return false;
      list = grown;
      return true;
    };
    bool ok = true;
    for (const auto& [name, value] : x.request.headers) {
      // Only the exact name "content-type", in any case, counts: 12 is its length.
      if (ieq_prefix(name, "content-type") && name.size() == 12) has_content_type = true;
      // libcurl reads "Name:" as "drop this header"; "Name;" sends it empty.
      ok = ok && append(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!x.request.get) {
      // libcurl would add a form Content-Type and "Expect: 100-continue";
      // the relay sends only what the page asked for.
      if (!has_content_type) ok = ok && append("Content-Type:");
      ok = ok && append("Expect:");
    }
    // The list is owned before `ok` is checked, so a partial list is still freed on failure.
    x.header_list.reset(list);
    if (!ok) return false;
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, x.header_list.get());

    // A method string takes precedence. Otherwise a POST sends the body with its exact size, read
    // in place from x.request.body, which lives as long as the exchange.
    if (!x.request.method.empty()) {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, x.request.method.c_str());
    } else if (x.request.get) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.request.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, x.request.body.data());
    }
    return curl_multi_add_handle(multi.get(), e) == CURLM_OK;
  }

  // An unknown id is ignored, for example a cancel after completion. The exchange leaves `live`
  // before on_done runs, and its handle is freed when `x` goes out of scope.
  void finish(TransferId id, Outcome outcome) {
    auto it = live.find(id);
    if (it == live.end()) return;
    std::unique_ptr<Exchange> x = std::move(it->second);
    live.erase(it);
    if (x->easy) curl_multi_remove_handle(multi.get(), x->easy.get());
    if (x->handlers.on_done) x->handlers.on_done(outcome);
  }

  // Ignored unless the transfer is paused. Resetting last_chunk restarts the idle timer, which did
  // not run while paused.
  void resume(TransferId id) {
    auto it = live.find(id);
    if (it == live.end() || !it->second->paused) return;
    Exchange& x = *it->second;
    x.paused = false;
    x.last_chunk = Clock::now();
    curl_easy_pause(x.easy.get(), CURLPAUSE_CONT);  // may hand on the held chunk at once
  }

  // libcurl could not take the hop on: no handle, no memory for its headers.
  void not_begun(Exchange& x) {
    finish(x.id, {Outcome::Kind::Failed, "Out of memory",
                  failure_of(nullptr, CURLE_FAILED_INIT, nullptr, x.visited.back().hostname())});
  }

  // The exchange is stored before begin_hop so that not_begun's finish can find it. The resume
  // closure only posts, so any thread may call it.
  void launch(std::unique_ptr<Exchange> x) {
    const TransferId id = x->id;
    x->started = Clock::now();
    x->resume = [weak = weak_from_this(), id] {
      if (auto core = weak.lock()) core->post(Resume{id});
    };
    Exchange& ref = *x;
    live.emplace(id, std::move(x));
    if (!begin_hop(ref)) not_begun(ref);
  }

  // A redirect uses the request's own policy when it has one, else the engine's. A refusal ends
  // the transfer Failed with its text.
  void hop_done(Exchange& x, CURLcode rc) {
    const TransferId id = x.id;
    if (x.redirect_to) {
      url::Url next = std::move(*x.redirect_to);
      x.redirect_to.reset();
      const RedirectPolicy& decide = x.request.redirect ? x.request.redirect : policy;
      if (auto refusal = decide(next, x.visited)) {
        finish(id, {Outcome::Kind::Failed, *refusal});
        return;
      }
      // As browsers do: 303 always, and 301/302 after a POST, continue as GET.
      if (x.redirect_status == 303 || ((x.redirect_status == 301 || x.redirect_status == 302) && !x.request.get)) {
        x.request.get = true;
        x.request.body.clear();
      }
      // A key meant for one origin never goes to another.
      if (next.origin() != x.visited.back().origin())
        std::erase_if(x.request.headers, [](const auto& h) { return carries_credentials(h.first); });
      // Removed before begin_hop resets the handle, since a handle still attached to the multi
      // must not be cleaned up.
      curl_multi_remove_handle(multi.get(), x.easy.get());
      x.visited.push_back(std::move(next));
      if (!begin_hop(x)) not_begun(x);
      return;
    }
    // Redirects are checked before `rc`, because on_header's abort leaves a non-OK code.
    if (rc == CURLE_OK) {
      finish(id, {Outcome::Kind::Complete, {}});
      return;
    }
    TransferFailure failure = failure_of(x.easy.get(), rc, x.error, x.visited.back().hostname());
    // Records whether a final head arrived and whether the last head carried a Location.
    failure.head_done = x.head_seen;
    failure.location = x.location.has_value();
    std::string text = failure.detail;
    finish(id, {Outcome::Kind::Failed, std::move(text), std::move(failure)});
  }

  // Swaps the queue out under the lock and runs the commands outside it, so handlers can post
  // without deadlocking. Commands run in posting order, so a Cancel after its Start finds the
  // transfer live.
  void drain_queue() {
    std::deque<Command> batch;
    {
      std::lock_guard lock(queue_mutex);
      batch.swap(queue);
    }
    for (auto& command : batch) {
      if (auto* s = std::get_if<Start>(&command))
        launch(std::move(s->exchange));
      else if (auto* c = std::get_if<Cancel>(&command))
        finish(c->id, {Outcome::Kind::Cancelled, {}});
      else
        resume(std::get<Resume>(command).id);
    }
  }

  void read_messages() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Exchange* x = nullptr;
      // Gives back the Exchange stored in begin_hop with CURLOPT_PRIVATE.
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&x));
      if (x) hop_done(*x, msg->data.result);
    }
  }

  // Ends the transfers whose time is up; answers how long the loop may sleep.
  int expire(Clock::time_point now) {
    std::vector<TransferId> expired;
    std::optional<Clock::time_point> nearest;
    for (const auto& [id, x] : live) {
      auto d = x->deadline();
      if (!d) continue;
      if (*d <= now)
        expired.push_back(id);
      else
        nearest = nearest ? std::min(*nearest, *d) : *d;
    }
    for (TransferId id : expired) finish(id, {Outcome::Kind::TimedOut, {}});
    int wait_ms = 1000;
    if (nearest) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*nearest - now).count();
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, std::max<long long>(ms, 1)));
    }
    return wait_ms;
  }

  void run() {
    if (!open()) return;
    while (!stopping.load()) {
      drain_queue();
      int running = 0;
      curl_multi_perform(multi.get(), &running);
      read_messages();
      int wait_ms = expire(Clock::now());
      long curl_ms = -1;
      curl_multi_timeout(multi.get(), &curl_ms);
      // libcurl's own timeout can shorten the sleep. A timeout of 0 skips the poll, and the next
      // round starts at once.
      if (curl_ms >= 0 && curl_ms < wait_ms) wait_ms = static_cast<int>(curl_ms);
      // post's curl_multi_wakeup ends this poll early when a command arrives.
      if (wait_ms > 0) curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
    }
    // Start commands queued at stop are launched and then failed with the stop message. Queued
    // Cancel commands still report Cancelled.
    drain_queue();
    while (!live.empty()) finish(live.begin()->first, {Outcome::Kind::Failed, "The HTTP client was stopped"});
  }
};

// The thread holds its own reference to the core, and the destructor joins it.
Engine::Engine(RedirectPolicy policy) : core_(std::make_shared<Core>()) {
  core_->policy = std::move(policy);
  thread_ = std::thread([core = core_] { core->run(); });
}

// Setting the flag and waking under queue_mutex makes either open's wait or the poll see the stop.
Engine::~Engine() {
  {
    std::lock_guard lock(core_->queue_mutex);
    core_->stopping.store(true);
    core_->wake();
  }
  thread_.join();
}

// The id is chosen on the caller's thread, so cancel can be used as soon as start returns.
Engine::TransferId Engine::start(HttpRequest request, TransferLimits limits, Handlers handlers) {
  auto x = std::make_unique<Exchange>();
  x->id = core_->next_id.fetch_add(1);
  x->visited.push_back(request.url);
  x->request = std::move(request);
  x->limits = limits;
  x->handlers = std::move(handlers);
  const TransferId id = x->id;
  core_->post(Core::Start{std::move(x)});
  return id;
}

// Queued like any other command. An id that has already finished is ignored.
void Engine::cancel(TransferId id) { core_->post(Core::Cancel{id}); }

// Holds the core weakly, so calling the closure after the engine is gone does nothing.
std::function<void()> Engine::canceller(TransferId id) {
  return [weak = std::weak_ptr<Core>(core_), id] {
    if (auto core = weak.lock()) core->post(Core::Cancel{id});
  };
}

}  // namespace orvix::net
