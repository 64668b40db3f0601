// Shows that a piece of code does not allocate.
#pragma once

#include <cstddef>

namespace xq::test {

/// Counts the heap allocations that the calling thread makes while it lives, those of C libraries too. A pool reaches
/// the heap only when it grows, so run the code under test many times.
class allocation_counter {
public:
    allocation_counter();

    std::size_t count() const;

private:
    std::size_t start_;
};

} // namespace xq::test
