#pragma once
// Consecutive failed polls of a test job (a test e-mail, a test HTTP request): polling ends at
// the fifth failure in a row, and any answer resets the count, so a flaky connection that
// recovers costs nothing. UI thread only.

namespace console {

class TestJobPollCount {
 public:
  static constexpr int kLimit = 5;
  // True when this failure ends polling.
  bool Failed() { return ++failed_ >= kLimit; }
  void Answered() { failed_ = 0; }
  int Count() const { return failed_; }

 private:
  int failed_ = 0;
};

}  // namespace console
