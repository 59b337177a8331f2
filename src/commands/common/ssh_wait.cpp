#include "commands/common/ssh_wait.hpp"

#include "base/error.hpp"

namespace dz::commands {

api::VMSSH waitForSSH(const Context&, const api::Client& client, int64_t companyID, int64_t stackID,
                      std::chrono::nanoseconds) {
  return client.GetStack(companyID, stackID).SSH;
}

bool isSSHConnectionError(const std::exception_ptr&) { return false; }

}  // namespace dz::commands
