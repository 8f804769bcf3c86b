#pragma once
// Exporters for feature tests: each follows a script that the test fills and reads. The feature
// builds its exporter itself, so the exporter finds its script by the "script" text of its "exp"
// section. A script records every Process call (attempts) and every accepted message, and
// answers from queues; an empty queue accepts.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "syslog/enclosure.h"

namespace brd_test {

struct ExportScript {
  // One answer of Process.
  struct Answer {
    bool ok = true;
    bool more = true;                       // with ok: false asks for a flush now
    boost::system::error_code error;        // without ok
    std::string error_text;                 // set as the exporter's error text

    static Answer Accept() { return Answer(); }
    static Answer Fail(boost::system::error_code ec, std::string text = "") {
      Answer a;
      a.ok = false;
      a.error = ec;
      a.error_text = std::move(text);
      return a;
    }
  };
  struct Attempt {
    std::int64_t time = 0;  // message id
    std::string text;
    std::chrono::steady_clock::time_point at;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Answer> answers;
  std::deque<boost::system::error_code> flush_answers;  // Commit(); empty: success
  // For the failing Commit answers, in turn: how many of the batch's last messages the failure
  // lost (the exporter takes them back, and the feature hands them over again); none when empty.
  std::deque<std::size_t> flush_taken_back;
  // For the successful flushes of an exporter that holds messages back, in turn: how many of
  // the last messages written stay unsettled; none when empty.
  std::deque<std::size_t> flush_unsettled;
  boost::system::error_code init_error;
  bool init_throws = false;
  std::chrono::microseconds process_cost{0};  // time each Process takes

  std::vector<Attempt> attempts;
  std::vector<std::string> accepted;   // texts the exporter took
  std::vector<std::string> committed;  // texts of flushed batches
  std::vector<std::string> pending;
  int inits = 0;
  int commits = 0;

  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return pred(*this); });
  }
  std::vector<std::string> Accepted() {
    std::lock_guard lock(mutex);
    return accepted;
  }
  std::size_t AttemptCount() {
    std::lock_guard lock(mutex);
    return attempts.size();
  }
};

// The script of a name, created on first use; lives for the process.
inline std::shared_ptr<ExportScript> Script(const std::string& name) {
  static std::mutex m;
  static std::map<std::string, std::shared_ptr<ExportScript>> scripts;
  std::lock_guard lock(m);
  auto& s = scripts[name];
  if (!s) s = std::make_shared<ExportScript>();
  return s;
}

// Commits at once (no flush step); offers an error text and a detail text.
class ScriptedExporter {
 public:
  ScriptedExporter() = default;
  // What was not committed is rolled back.
  virtual ~ScriptedExporter() {
    if (!script_) return;
    std::lock_guard lock(script_->mutex);
    script_->pending.clear();
  }
  ScriptedExporter(const ScriptedExporter&) = delete;
  ScriptedExporter& operator=(const ScriptedExporter&) = delete;

  boost::system::result<void> Init(const boost::json::value& exp, syslog::Enclosure& enclosure) {
    enclosure_ = &enclosure;
    const boost::json::object* o = exp.if_object();
    const boost::json::value* name = o != nullptr ? o->if_contains("script") : nullptr;
    if (name == nullptr || !name->is_string()) {
      return boost::system::error_code(EINVAL, boost::system::generic_category());
    }
    script_ = Script(std::string(name->get_string()));
    std::lock_guard lock(script_->mutex);
    ++script_->inits;
    script_->changed.notify_all();
    if (script_->init_throws) throw std::runtime_error("template does not compile");
    if (script_->init_error) return script_->init_error;
    return {};
  }

  boost::system::result<bool> Process() {
    taken_back_ = 0;
    if (script_->process_cost.count() > 0) std::this_thread::sleep_for(script_->process_cost);
    const syslog::Message& m = enclosure_->Msg();
    const std::string text(m.View(m.raw));
    std::lock_guard lock(script_->mutex);
    script_->attempts.push_back({m.time, text, std::chrono::steady_clock::now()});
    script_->changed.notify_all();
    ExportScript::Answer answer;
    if (!script_->answers.empty()) {
      answer = script_->answers.front();
      script_->answers.pop_front();
    }
    error_text = answer.error_text;
    detail_text = answer.ok ? "" : "exchange of " + text;
    if (!answer.ok) return {boost::system::in_place_error, answer.error};
    script_->accepted.push_back(text);
    script_->pending.push_back(text);
    if (!HasFlush()) MoveCommitted();
    return answer.more;
  }

  std::string error_text;
  std::string detail_text;

 protected:
  virtual bool HasFlush() const { return false; }
  void MoveCommitted() {
    script_->committed.insert(script_->committed.end(), script_->pending.begin(),
                              script_->pending.end());
    script_->pending.clear();
  }

  syslog::Enclosure* enclosure_ = nullptr;
  std::shared_ptr<ExportScript> script_;
  std::size_t taken_back_ = 0;
};

// Batches until Commit(), as a database exporter does; a failed Commit keeps the batch for the
// next one, except the messages it takes back.
class ScriptedBatchExporter final : public ScriptedExporter {
 public:
  boost::system::result<void> Commit() {
    taken_back_ = 0;
    std::lock_guard lock(script_->mutex);
    ++script_->commits;
    script_->changed.notify_all();
    if (!script_->flush_answers.empty()) {
      const boost::system::error_code ec = script_->flush_answers.front();
      script_->flush_answers.pop_front();
      if (ec) {
        if (!script_->flush_taken_back.empty()) {
          taken_back_ = std::min(script_->flush_taken_back.front(), script_->pending.size());
          script_->flush_taken_back.pop_front();
          script_->pending.resize(script_->pending.size() - taken_back_);
        }
        return ec;
      }
    }
    MoveCommitted();
    return {};
  }
  std::size_t TakenBack() const { return taken_back_; }

 protected:
  bool HasFlush() const override { return true; }
};

// Writes its batch at every Flush(), which the feature also calls after every read pass, as
// the syslog forwarder does, and holds back the last messages written as flush_unsettled says;
// a failed Flush takes back as flush_taken_back says (those it held back and its batch).
class ScriptedPassExporter final : public ScriptedExporter {
 public:
  boost::system::result<void> Flush() {
    taken_back_ = 0;
    std::lock_guard lock(script_->mutex);
    ++script_->commits;
    script_->changed.notify_all();
    if (!script_->flush_answers.empty()) {
      const boost::system::error_code ec = script_->flush_answers.front();
      script_->flush_answers.pop_front();
      if (ec) {
        if (!script_->flush_taken_back.empty()) {
          taken_back_ = script_->flush_taken_back.front();
          script_->flush_taken_back.pop_front();
        }
        script_->pending.clear();
        unsettled_ = 0;
        return ec;
      }
    }
    MoveCommitted();
    unsettled_ = 0;
    if (!script_->flush_unsettled.empty()) {
      unsettled_ = script_->flush_unsettled.front();
      script_->flush_unsettled.pop_front();
    }
    return {};
  }
  std::size_t TakenBack() const { return taken_back_; }
  std::size_t Unsettled() const { return unsettled_; }

 protected:
  bool HasFlush() const override { return true; }

 private:
  std::size_t unsettled_ = 0;
};

}  // namespace brd_test
