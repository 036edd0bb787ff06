#include "channel/channel.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "text/json_string.h"

namespace orvix::channel {
namespace {

constexpr std::size_t kShownNameChars = 64;

// Compares in time that depends only on the length, so the page cannot find
// the token a character at a time.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string envelope(const Result<json>& r) {
  if (r.ok()) return "{\"ok\":" + r.value().dump(-1, ' ', false, json::error_handler_t::replace) + "}";
  return "{\"err\":" + json(r.error()).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

}  // namespace

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

Channel::Channel(std::string token, Hooks hooks, Limits limits)
    : token_(std::move(token)), hooks_(std::move(hooks)), limits_(limits) {}

bool Channel::opens(std::string_view head) const {
  return head.size() > token_.size() && same_token(head.substr(0, token_.size()), token_);
}

void Channel::receive(std::string text, Answer answer) {
  if (!opens(text)) return answer(envelope(err(kRefused)));
  switch (text[token_.size()]) {
    case 'c':
      if (text.size() > limits_.message) return answer(envelope(err(kTooLarge)));
      return call(std::move(text), std::move(answer));
    case 'e':
      return wait(std::string_view(text).substr(token_.size() + 1), std::move(answer));
    case 'f':
      answer("null");
      if (auto done = std::exchange(flush_done_, nullptr)) done();
      return;
    default:
      return answer(envelope(err(kRefused)));
  }
}

void Channel::wait(std::string_view page, Answer answer) {
  Answer earlier;
  {
    std::lock_guard lock(mu_);
    // A page that has been replaced may go on running for a while; only the
    // newest page waits for events. A wait is never answered when dropped:
    // the page's script then stops waiting until it is shown again.
    if (page.empty() || page.size() > 64 || std::find(replaced_.begin(), replaced_.end(), page) != replaced_.end())
      return;
    if (page != page_) {
      if (!page_.empty()) replaced_.push_back(std::exchange(page_, std::string(page)));
      else page_ = page;
      if (replaced_.size() > 64) replaced_.pop_front();
    }
    earlier = std::exchange(poller_, std::move(answer));
    schedule_locked();
  }
}

void Channel::refuse(const Answer& answer, const char* text) { answer(envelope(err(text))); }

void Channel::call(std::string text, Answer answer) {
  const std::size_t start = token_.size() + 1;
  const std::size_t newline = text.find('\n', start);
  if (newline == std::string::npos) return answer(envelope(err(kRefused)));
  bool complete = false;
  auto name = text::decode_json_string(std::string_view(text).substr(start, newline - start), kShownNameChars, complete);
  if (!name) return answer(envelope(err(kRefused)));

  auto answered = std::make_shared<std::atomic<bool>>(false);
  Reply reply = [this, answered, answer](Result<json> result) {
    if (answered->exchange(true)) return;
    // Written on the replying thread: a large value never holds up the UI thread.
    post([answer, out = envelope(result)]() mutable { answer(std::move(out)); });
  };
  if (complete) {
    text.erase(0, newline + 1);  // the arguments' JSON text, in the same buffer
    if (hooks_.dispatch(*name, std::move(text), reply)) return;
  } else {
    *name += "…";
  }
  reply(err(command_not_found(*name)));
}

void Channel::post(std::function<void()> fn) { push(Run{std::move(fn)}); }

void Channel::emit(std::string_view event, const json& payload) {
  std::string item = "[" + json(event).dump() + "," + payload.dump(-1, ' ', false, json::error_handler_t::replace) + "]";
  push(Event{std::move(item)});
}

bool Channel::hold(std::function<void()> resume) {
  std::lock_guard lock(mu_);
  if (waiting_bytes_ <= limits_.hold) return false;
  held_.push_back(std::move(resume));
  return true;
}

void Channel::flush(std::function<void()> done) {
  flush_done_ = std::move(done);
  push(FlushRequest{});
}

void Channel::push(Item item) {
  std::lock_guard lock(mu_);
  if (const auto* e = std::get_if<Event>(&item)) waiting_bytes_ += e->text.size();
  queue_.push_back(std::move(item));
  schedule_locked();
}

void Channel::schedule_locked() {
  if (scheduled_) return;
  scheduled_ = true;
  hooks_.schedule();
}

void Channel::send_batch(std::unique_lock<std::mutex>& lock, std::string& batch) {
  Answer page = std::exchange(poller_, nullptr);
  std::string text = std::exchange(batch, {}) + "]";
  lock.unlock();
  page(std::move(text));
  lock.lock();
}

void Channel::drain() {
  std::unique_lock lock(mu_);
  scheduled_ = false;
  std::string batch;  // "[" and the events so far, while the page waits
  while (!queue_.empty()) {
    Item& front = queue_.front();
    if (auto* e = std::get_if<Event>(&front)) {
      if (!poller_) break;  // the page still runs the last batch
      // "[", the events with their commas, "]": an event that would take the
      // batch past its bound starts the next one, where it may stand alone.
      if (!batch.empty() && batch.size() + 1 + e->text.size() + 1 > limits_.batch) {
        send_batch(lock, batch);
        continue;
      }
      batch += batch.empty() ? "[" : ",";
      batch += e->text;
      waiting_bytes_ -= e->text.size();
      queue_.pop_front();
      continue;
    }
    // Everything before a reply (or a flush) is on its way to the page first.
    if (!batch.empty()) {
      send_batch(lock, batch);
      continue;
    }
    if (auto* run = std::get_if<Run>(&front)) {
      auto fn = std::move(run->fn);
      queue_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
      continue;
    }
    if (!poller_) break;
    queue_.pop_front();
    Answer page = std::exchange(poller_, nullptr);
    lock.unlock();
    page("\"flush\"");
    lock.lock();
  }
  if (!batch.empty()) send_batch(lock, batch);
  std::vector<std::function<void()>> resume;
  if (waiting_bytes_ <= limits_.hold / 2) resume.swap(held_);
  lock.unlock();
  for (auto& fn : resume) fn();
}

}  // namespace orvix::channel
