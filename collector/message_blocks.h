#pragma once
// core::MessageBlocks: the buffer's FIFO storage. Messages sit in fixed blocks of slots; the
// queue takes a block when its last one is full and gives a block back as soon as it has been
// read empty, so memory follows the number of queued messages, and neither growing nor
// shrinking moves a queued message. One emptied block is kept for reuse, so a queue that hovers
// around a block boundary does not allocate and free a block each time it crosses it.
//
// Not thread-safe: core::Buffer guards it with its mutex.

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

#include "collector/raw_message.h"

namespace core {

class MessageBlocks {
 public:
  static constexpr std::size_t kBlockSlots = 1024;

  std::size_t Size() const noexcept { return size_; }
  // Blocks held, the spare one included.
  std::size_t BlocksHeld() const noexcept { return blocks_.size() + (spare_ ? 1 : 0); }

  template <class M>
  void PushBack(M&& message) {
    if (blocks_.empty() || tail_ == kBlockSlots) {
      blocks_.push_back(TakeBlock());
      tail_ = 0;
    }
    blocks_.back()->slots[tail_++] = std::forward<M>(message);
    ++size_;
  }

  // Moves the oldest message out. The queue must not be empty.
  RawMessage PopFront() {
    Block& front = *blocks_.front();
    RawMessage message = std::move(front.slots[head_]);
    ++head_;
    --size_;
    if (size_ == 0) {
      // Reading caught up with writing: the single block in use starts over.
      head_ = 0;
      tail_ = 0;
    } else if (head_ == kBlockSlots) {
      GiveBack(std::move(blocks_.front()));
      blocks_.pop_front();
      head_ = 0;
    }
    return message;
  }

 private:
  struct Block {
    RawMessage slots[kBlockSlots];
  };

  std::unique_ptr<Block> TakeBlock() {
    if (spare_) return std::move(spare_);
    return std::make_unique<Block>();
  }
  void GiveBack(std::unique_ptr<Block> block) {
    // Slots read out are moved-from and hold no text, so a kept block costs only its slots.
    if (!spare_) spare_ = std::move(block);
  }

  std::deque<std::unique_ptr<Block>> blocks_;
  std::unique_ptr<Block> spare_;
  std::size_t head_ = 0;  // next slot to read in blocks_.front()
  std::size_t tail_ = 0;  // next slot to write in blocks_.back()
  std::size_t size_ = 0;
};

}  // namespace core
