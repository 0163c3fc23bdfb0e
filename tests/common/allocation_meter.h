// Counts the heap memory the current code holds through operator new, for tests that bound what
// reading outside input may cost. The test binary that links it has its global operator new and
// delete replaced; nothing is counted while no meter is alive.
#pragma once

#include <cstddef>

namespace vorlek::test {

/// The most bytes held at once through operator new between its construction and Peak(),
/// counting only what was allocated and freed in that time. One meter at a time, on one thread.
class AllocationMeter {
  public:
    AllocationMeter();
    ~AllocationMeter();
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;

    size_t Peak() const;
};

}  // namespace vorlek::test
