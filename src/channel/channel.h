#pragma once
// The command channel between the page's shell script and the dispatcher,
// apart from how the platform carries one message and its reply.
//
// The page posts text messages, each answered once with a text:
//   TOKEN "c" <command name as a JSON string> "\n" <arguments as JSON>
//       a call; answered {"ok": value} or {"err": text}
//   TOKEN "e" <page id>
//       a wait for events; answered with a JSON array of [event, payload]
//       pairs, or with the JSON string "flush" (run the flush listeners). The
//       page id is drawn by each page when it starts waiting: a page that
//       has been replaced (it may run on for a while) is told apart from the
//       newest, and its waits are dropped unanswered.
//   TOKEN "f"
//       the flush listeners have finished
// Every frame can post, but only the top frame's script knows the token, and
// nothing else of a message is read before the token matches.
//
// Answers leave in one order with the events: a stream's events always reach
// the page before its reply. Events wait for the page's next wait, one batch
// in the page at a time; when too much waits, senders are asked to hold back.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace orvix::channel {

using json = nlohmann::ordered_json;

// The largest message: a 50 MB file write spelt as JSON numbers fits.
inline constexpr std::size_t kMaxMessageBytes = 256u << 20;

struct Limits {
  std::size_t message = kMaxMessageBytes;
  // The most text one batch of events holds; a larger event goes alone.
  std::size_t batch = 64u << 10;
  // Event text waiting for the page above which senders hold back; they go
  // on once it is down to half of it.
  std::size_t hold = 2u << 20;
};

inline constexpr const char* kRefused = "Không được phép.";
inline constexpr const char* kTooLarge = "Dữ liệu gửi tới ứng dụng quá lớn.";

// "Command {name} not found", with a long name cut.
std::string command_not_found(std::string_view name);

// Hands a text to the page's waiting message. UI thread; called at most once.
using Answer = std::function<void(std::string text)>;
// A call's value or error text. Any thread; only the first call counts.
using Reply = std::function<void(Result<json>)>;

class Channel {
 public:
  struct Hooks {
    // Any thread, never blocks: have drain() run on the UI thread soon.
    std::function<void()> schedule;
    // UI thread: hands one call to the dispatcher (name, arguments' JSON
    // text). False when no command has that name.
    std::function<bool(std::string_view name, std::string args, Reply reply)> dispatch;
  };

  Channel(std::string token, Hooks hooks, Limits limits = {});
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The per-run secret that the page's shell script prefixes to each message.
  const std::string& token() const { return token_; }

  // Whether a message that starts with `head` can be the page's: lets the
  // platform refuse a stranger's message before copying it whole.
  bool opens(std::string_view head) const;
  // UI thread: one message of the page.
  void receive(std::string text, Answer answer);
  // UI thread: answers a message that was not even read with an error text.
  void refuse(const Answer& answer, const char* text);

  // Any thread: runs `fn` on the UI thread after everything posted or
  // emitted before it.
  void post(std::function<void()> fn);
  // Any thread: `payload` reaches the page's listeners of `event`, in call order.
  void emit(std::string_view event, const json& payload);
  // Any thread: see Host::hold_events.
  bool hold(std::function<void()> resume);
  // UI thread: asks the page to run its flush listeners; `done` runs on the
  // UI thread once the page says they have finished (maybe never).
  void flush(std::function<void()> done);

  // UI thread, in answer to Hooks::schedule.
  void drain();

 private:
  struct Event {
    std::string text;  // [event, payload]
  };
  struct Run {
    std::function<void()> fn;
  };
  struct FlushRequest {};
  using Item = std::variant<Event, Run, FlushRequest>;

  void push(Item item);
  void schedule_locked();
  void send_batch(std::unique_lock<std::mutex>& lock, std::string& batch);
  void call(std::string text, Answer answer);
  void wait(std::string_view page, Answer answer);

  const std::string token_;
  Hooks hooks_;
  const Limits limits_;
  std::function<void()> flush_done_;  // UI thread only

  std::mutex mu_;  // guards what follows
  std::deque<Item> queue_;
  std::size_t waiting_bytes_ = 0;  // event text in queue_
  std::vector<std::function<void()>> held_;
  Answer poller_;     // the newest page's wait for events, if it is waiting
  std::string page_;  // the newest page
  std::deque<std::string> replaced_;
  bool scheduled_ = false;
};

}  // namespace orvix::channel
