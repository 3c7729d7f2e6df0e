#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

namespace sonvale::platform::math {

// The body of a parallel loop, body(begin, end), referred to without a copy: unlike a std::function it
// never allocates, so handing a lambda to the pool costs nothing per loop. It refers to the caller's
// callable, which must outlive the loop (as a lambda passed to `ComputePool::parallelFor` does).
class LoopBody {
public:
    template <typename Body>
    requires(!std::is_same_v<std::remove_cvref_t<Body>, LoopBody> &&
             std::is_invocable_v<Body &, std::int64_t, std::int64_t>) LoopBody(Body &&body)
    noexcept // NOLINT(google-explicit-constructor): lambdas convert at the call
        : callable_(const_cast<void *>(static_cast<const void *>(std::addressof(body)))),
          call_([](void *callable, std::int64_t begin, std::int64_t end) {
              (*static_cast<std::remove_reference_t<Body> *>(callable))(begin, end);
          }) {}

    void operator()(std::int64_t begin, std::int64_t end) const { call_(callable_, begin, end); }

private:
    void *callable_;
    void (*call_)(void *, std::int64_t, std::int64_t);
};

} // namespace sonvale::platform::math
