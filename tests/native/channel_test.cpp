// The command channel without a window: the page's messages go in as text,
// answers come out as text, and the test plays the UI thread's loop.
#include "channel/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using orvix::channel::Channel;
using orvix::channel::json;

// Every message must start with these 64 characters exactly; the cases below cut, change or drop
// one of them.
const std::string kToken(64, 't');

// One dispatched call as recorded: the command name, its raw argument text and the reply that
// answers it later.
struct Call {
  std::string name;
  std::string args;
  orvix::channel::Reply reply;
};

class ChannelTest : public ::testing::Test {
 protected:
  // The first callback counts the channel's requests to run work on the loop. The second acts as
  // dispatcher: it keeps only app_info and files_write and returns false for any other name, so
  // the channel itself answers "not found".
  explicit ChannelTest(orvix::channel::Limits limits = {})
      : channel_(kToken,
                 {[this] { ++scheduled_; },
                  [this](std::string_view name, std::string args, orvix::channel::Reply reply) {
                    if (name != "app_info" && name != "files_write") return false;
                    calls_.push_back({std::string(name), std::move(args), std::move(reply)});
                    return true;
                  }},
                 limits) {}

  // A message whose answers are appended to `answers` as "<tag>: <text>".
  void send(const std::string& text, const std::string& tag) {
    // The answer callback runs when the channel delivers, which the test causes with drain(), so
    // answers pile up in arrival order.
    channel_.receive(text, [this, tag](std::string answer) { answers_.push_back(tag + ": " + answer); });
  }
  // A call is the token, the letter c, the name as a JSON string, a newline and the argument text.
  void call(const std::string& name_json, const std::string& args, const std::string& tag) {
    send(kToken + "c" + name_json + "\n" + args, tag);
  }
  // An event wait is the token, the letter e and the page's id; the id decides which wait is
  // served.
  void poll(const std::string& tag = "events", const std::string& page = "p1") { send(kToken + "e" + page, tag); }

  // Returns and clears the answers so far, so each check sees only what arrived since the last.
  std::vector<std::string> take() { return std::exchange(answers_, {}); }

  Channel channel_;
  int scheduled_ = 0;
  std::vector<Call> calls_;
  std::vector<std::string> answers_;
};

// Every text here gets the same refusal and reaches no dispatcher. opens() sees at most 65
// characters and is true exactly when the whole token is followed by at least one more byte. The
// last three cases therefore pass opens and are refused only when read in full.
TEST_F(ChannelTest, NothingIsReadBeforeTheToken) {
  const std::string junk = "c\"app_info\"\n" + std::string(1000, '[');
  const std::string cases[] = {
      "",
      "c\"app_info\"\n{}",
      kToken,
      kToken.substr(0, 63) + "u" + junk,
      "u" + kToken.substr(1) + junk,
      kToken.substr(1) + junk,
      kToken + "x",
      kToken + "c\"app_info\"",           // no arguments line
      kToken + "c'app_info'\n{}",         // not a JSON string
      kToken + "c\"app\\q\"\n{}",         // not a JSON escape
  };
  for (const auto& text : cases) {
    const bool token_first = text.size() > kToken.size() && text.starts_with(kToken);
    EXPECT_EQ(channel_.opens(std::string_view(text).substr(0, 65)), token_first) << text.substr(0, 80);
    send(text, "r");
    EXPECT_EQ(take(), std::vector<std::string>{R"(r: {"err":"Không được phép."})"}) << text.substr(0, 80);
  }
  EXPECT_TRUE(calls_.empty());
  // The platform reads this much before it copies a message out whole.
  EXPECT_TRUE(channel_.opens(kToken + "c"));
}

TEST_F(ChannelTest, ACallGoesToTheDispatcherWithItsArgumentsAsTheyCame) {
  call(R"("files_write")", R"({"name":"a","bytes":[1,2]})", "w");
  // The escape decodes to an underscore, so the dispatcher sees app_info; arguments are handed
  // over as raw text, not reparsed.
  call(R"("app\u005finfo")", "{}", "i");
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].name, "files_write");
  EXPECT_EQ(calls_[0].args, R"({"name":"a","bytes":[1,2]})");
  EXPECT_EQ(calls_[1].name, "app_info");
  // Replies are given out of order and leave in the order they were given: i, then w.
  calls_[1].reply(json{{"platform", "linux"}});
  calls_[0].reply(orvix::err("Tệp quá lớn (tối đa 50 MB)."));
  EXPECT_TRUE(take().empty());  // answers leave from the UI loop
  channel_.drain();
  EXPECT_EQ(take(), (std::vector<std::string>{R"(i: {"ok":{"platform":"linux"}})",
                                              R"(w: {"err":"Tệp quá lớn (tối đa 50 MB)."})"}));
}

// Names are matched case-sensitively and quoted decoded in the error. A lone surrogate shows as
// U+FFFD, and a name past 64 characters is cut to 64 with an ellipsis.
TEST_F(ChannelTest, UnknownNamesAreEchoedCut) {
  call(R"("App_info")", "{}", "a");
  call(R"("nonexistent_cmd \ud83d")", "{}", "b");
  call("\"" + std::string(100'000, 'x') + "\"", "{}", "c");
  channel_.drain();
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(take(), (std::vector<std::string>{
                        R"(a: {"err":"Command App_info not found"})",
                        "b: {\"err\":\"Command nonexistent_cmd \uFFFD not found\"}",
                        "c: {\"err\":\"Command " + std::string(64, 'x') + "… not found\"}",
                    }));
}

// A reply answers only the first time, from whichever thread calls it. The copy used on another
// thread shares that state, so json(2) and the error through the stored reply are dropped.
TEST_F(ChannelTest, EachCallIsAnsweredOnce) {
  call(R"("app_info")", "{}", "i");
  auto reply = calls_.at(0).reply;
  std::thread([&] { reply(json(1)); }).join();
  reply(json(2));
  calls_[0].reply(orvix::err("late"));
  channel_.drain();
  EXPECT_EQ(take(), std::vector<std::string>{R"(i: {"ok":1})"});
}

// An open wait takes every event emitted before a reply, and the reply goes out after them. Events
// emitted after the reply stay queued for the next wait.
TEST_F(ChannelTest, EventsReachThePageBeforeTheReplyThatFollowsThem) {
  poll();
  call(R"("app_info")", "{}", "reply");
  channel_.emit("net:event", json{{"id", "r"}, {"status", 200}});
  channel_.emit("net:event", json{{"id", "r"}, {"text", "xin chào"}});
  calls_.at(0).reply(json(nullptr));
  channel_.emit("net:event", json{{"id", "r"}, {"end", true}});
  channel_.drain();
  EXPECT_EQ(take(), (std::vector<std::string>{
                        R"(events: [["net:event",{"id":"r","status":200}],["net:event",{"id":"r","text":"xin chào"}]])",
                        R"(reply: {"ok":null})",
                    }));
  // The event after the reply waits for the page's next wait.
  poll();
  channel_.drain();
  EXPECT_EQ(take(), std::vector<std::string>{R"(events: [["net:event",{"id":"r","end":true}]])"});
}

// A reply queued behind undelivered events is held until a wait takes those events; then both
// leave in order.
TEST_F(ChannelTest, AReplyBehindEventsWaitsUntilThePageTakesThem) {
  channel_.emit("mcp:changed", json::array());
  call(R"("app_info")", "{}", "reply");
  calls_.at(0).reply(json(true));
  channel_.drain();
  EXPECT_TRUE(take().empty());  // the page is not waiting for events yet
  poll();
  channel_.drain();
  EXPECT_EQ(take(), (std::vector<std::string>{R"(events: [["mcp:changed",[]]])", R"(reply: {"ok":true})"}));
}

TEST_F(ChannelTest, OnlyTheNewestPageWaitsForEvents) {
  // A reloaded page's predecessor may run on for a while and keep asking.
  poll("old", "a");
  // A new page id takes the wait over. An id already replaced, such as a again, does not take it
  // back, and the empty id gets nothing either.
  poll("new", "b");
  poll("old again", "a");
  poll("nameless", "");
  channel_.emit("net:event", json{{"id", "x"}});
  channel_.drain();
  EXPECT_EQ(take(), std::vector<std::string>{R"(new: [["net:event",{"id":"x"}]])"});
  poll("new", "b");
  poll("restored", "c");  // shown again from the page cache, with a new id
  channel_.emit("net:event", json{{"id", "y"}});
  channel_.drain();
  EXPECT_EQ(take(), std::vector<std::string>{R"(restored: [["net:event",{"id":"y"}]])"});
}

// flush queues the answer "flush" behind the pending events. It calls back only when a message of
// the whole token followed by f arrives, so the forged token with a wrong last character does
// nothing.
TEST_F(ChannelTest, FlushAsksThePageAndHearsItsAnswer) {
  bool done = false;
  channel_.emit("net:event", json{{"id", "x"}});
  channel_.flush([&] { done = true; });
  poll();
  channel_.drain();
  poll();
  channel_.drain();
  EXPECT_EQ(take(), (std::vector<std::string>{R"(events: [["net:event",{"id":"x"}]])", R"(events: "flush")"}));
  EXPECT_FALSE(done);
  send(kToken.substr(0, 63) + "xf", "forged");
  EXPECT_FALSE(done);
  send(kToken + "f", "flushed");
  EXPECT_TRUE(done);
}

// Work posted from any thread runs in posting order when the loop drains, and posting asks the
// first callback for a loop turn.
TEST_F(ChannelTest, WorkRunsOnTheLoopInTheOrderItWasPosted) {
  std::vector<int> order;
  channel_.post([&] { order.push_back(1); });
  std::thread([&] { channel_.post([&] { order.push_back(2); }); }).join();
  EXPECT_GT(scheduled_, 0);
  channel_.drain();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

class SmallChannelTest : public ChannelTest {
 protected:
  // Tight limits let short strings show the bounds: messages of at most 1000 bytes, event batches
  // of 100, and 400 waiting bytes before senders are held.
  static orvix::channel::Limits small() {
    orvix::channel::Limits l;
    l.message = 1000;
    l.batch = 100;
    l.hold = 400;
    return l;
  }
  SmallChannelTest() : ChannelTest(small()) {}
};

TEST_F(SmallChannelTest, AMessagePastTheBoundIsRefusedUnread) {
  const std::string head = kToken + "c\"app_info\"\n";
  // With the head counted, this message is 1002 bytes and is refused before its name is read. The
  // next is exactly 1000 and reaches the dispatcher, which never replies to it.
  call(R"("app_info")", std::string(1000 - head.size(), ' ') + "{}", "over");
  call(R"("app_info")", std::string(1000 - head.size() - 2, ' ') + "{}", "at");
  EXPECT_EQ(take(), std::vector<std::string>{R"(over: {"err":"Dữ liệu gửi tới ứng dụng quá lớn."})"});
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(SmallChannelTest, EventsGoInBatchesOneAtATimeWithinTheBound) {
  const std::string text(40, 'x');
  for (int i = 0; i < 5; ++i) channel_.emit("e", json(text));  // each item 48 bytes: two fill 99 of 100
  channel_.emit("e", json(std::string(200, 'y')));              // past the bound on its own
  // Each wait takes one batch: two items, two items, then one alone, because 48 plus the 208-byte
  // item passes 100. The large item then goes alone although it is over the bound. Wait 5 finds
  // nothing and gets no answer.
  poll("1");
  channel_.drain();
  // A second drain without a new wait sends nothing: one wait gets one batch.
  channel_.drain();
  poll("2");
  channel_.drain();
  poll("3");
  channel_.drain();
  poll("4");
  channel_.drain();
  poll("5");
  channel_.drain();
  const std::string item = R"(["e",")" + text + R"("])";
  const std::string large = R"(["e",")" + std::string(200, 'y') + R"("])";
  EXPECT_EQ(take(), (std::vector<std::string>{"1: [" + item + "," + item + "]", "2: [" + item + "," + item + "]",
                                              "3: [" + item + "]", "4: [" + large + "]"}));
}

TEST_F(SmallChannelTest, SendersHoldBackUntilThePageHasTakenEnough) {
  int resumed = 0;
  // Under the bound hold returns false and keeps no callback, so this one never runs.
  EXPECT_FALSE(channel_.hold([&] { ++resumed; }));
  const std::string text(90, 'x');  // each item 98 bytes
  for (int i = 0; i < 5; ++i) channel_.emit("e", json(text));
  // 5 × 98 = 490 bytes wait, past 400, so hold returns true and keeps each callback.
  EXPECT_TRUE(channel_.hold([&] { ++resumed; }));
  EXPECT_TRUE(channel_.hold([&] { resumed += 10; }));
  channel_.drain();
  EXPECT_EQ(resumed, 0);  // the page takes nothing while it does not wait
  poll();
  channel_.drain();  // one item fills a batch: 392 bytes wait, under the bound but more than half of it
  EXPECT_EQ(resumed, 0);
  // 392 is under 400, so hold refuses again and this +100 callback is never run.
  EXPECT_FALSE(channel_.hold([&] { resumed += 100; }));
  poll();
  channel_.drain();  // 294 bytes wait
  EXPECT_EQ(resumed, 0);
  poll();
  channel_.drain();  // 196 bytes wait
  // 196 is at most half of 400, so both kept callbacks run once: 1 + 10 = 11.
  EXPECT_EQ(resumed, 11);
  poll();
  channel_.drain();
  // Callbacks run only once, so draining further adds nothing.
  EXPECT_EQ(resumed, 11);
}

}  // namespace
