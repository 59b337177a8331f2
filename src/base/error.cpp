#include "base/error.hpp"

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
  std::string msg(context);
  msg += ": ";
  msg += errorMessage(cause);
  throw Error(msg, std::move(cause));
}

}  // namespace dz
