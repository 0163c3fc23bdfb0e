// How an updater worker publishes its progress to the window's timer: the entry in hand and
// one figure for it, stored as one 64-bit value so that a reader on another thread always gets
// both from the same moment (two separate fields could pair the last entry's index with the
// previous entry's finished figure).
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace vorlek::update {

class IndexAndFigure {
  public:
    IndexAndFigure(int32_t index, int32_t figure) { Store(index, figure); }

    /// Worker side: publishes both at once (release).
    void Store(int32_t index, int32_t figure) {
        value_.store(static_cast<uint64_t>(static_cast<uint32_t>(index)) << 32 |
                         static_cast<uint32_t>(figure),
                     std::memory_order_release);
    }
    /// Reader side: index and figure of one Store (acquire).
    std::pair<int32_t, int32_t> Load() const {
        uint64_t v = value_.load(std::memory_order_acquire);
        return {static_cast<int32_t>(static_cast<uint32_t>(v >> 32)),
                static_cast<int32_t>(static_cast<uint32_t>(v))};
    }

  private:
    std::atomic<uint64_t> value_;
    static_assert(std::atomic<uint64_t>::is_always_lock_free);
};

}  // namespace vorlek::update
