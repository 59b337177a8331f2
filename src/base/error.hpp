#pragma once
// Errors are exceptions that carry their cause, so context can be added on
// the way up ("save state: permission denied") while the entry point can
// still find a typed error anywhere in the chain.
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace dz {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& msg) : std::runtime_error(msg) {}
  Error(const std::string& msg, std::exception_ptr cause) : std::runtime_error(msg), cause_(std::move(cause)) {}
  const std::exception_ptr& cause() const noexcept { return cause_; }

 private:
  std::exception_ptr cause_;
};

// End of input, as returned by line readers (compare with findInChain).
class EOFError : public Error {
 public:
  EOFError() : Error("EOF") {}
};

// The message of any exception pointer ("unknown error" for non-std ones).
std::string errorMessage(const std::exception_ptr& ep);

// Throws Error("<context>: <message>") with `cause` as its cause.
[[noreturn]] void throwWrapped(std::string_view context, std::exception_ptr cause);

// Use inside a catch block: rethrows the current exception wrapped.
[[noreturn]] inline void rethrowWithContext(std::string_view context) {
  throwWrapped(context, std::current_exception());
}

// Runs f(); any exception it throws is wrapped with `context`.
template <class F>
auto withContext(std::string_view context, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    rethrowWithContext(context);
  }
}

// The first exception of type T in the cause chain of `root`, or nullptr.
// The pointer stays valid as long as `root` is alive.
template <class T>
const T* findInChain(const std::exception_ptr& root) {
  std::exception_ptr cur = root;
  while (cur) {
    try {
      std::rethrow_exception(cur);
    } catch (const T& found) {
      return &found;
    } catch (const Error& e) {
      cur = e.cause();
    } catch (...) {
      return nullptr;
    }
  }
  return nullptr;
}

template <class T>
bool chainHas(const std::exception_ptr& root) {
  return findInChain<T>(root) != nullptr;
}

}  // namespace dz
