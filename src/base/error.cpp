#include "base/error.hpp"

#include "base/context.hpp"

namespace dz {

std::string errorMessage(const std::exception_ptr& ep) {
  if (!ep) return "";
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void throwWrapped(std::string_view context, std::exception_ptr cause) {
  // A request to end the process is no error: it passes unchanged, so the
  // entry point still sees its exit status.
  try {
    std::rethrow_exception(cause);
  } catch (const ExitRequest&) {
    throw;
  } catch (...) {
  }
  std::string msg(context);
  msg += ": ";
  msg += errorMessage(cause);
  throw Error(msg, std::move(cause));
}

}  // namespace dz
