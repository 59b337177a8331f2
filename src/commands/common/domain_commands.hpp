#pragma once
// `list`, `add` and `remove` of a resource's domains, shared by stacks and
// pages. Each family says how to find its resource; pages add two rules
// of their own (no empty domain, never remove the last one).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/records.hpp"
#include "base/context.hpp"
#include "cli/command.hpp"

namespace dz::commands {

// A resource's domains and the calls that change them, as resolved for
// one run.
struct DomainResource {
  std::string name;
  std::vector<std::string> domains;
  std::function<api::DomainCheck(const std::string& domain)> check;
  std::function<api::DomainAssignment(const std::string& domain, bool createDNS)> assign;
  // Replaces the whole list.
  std::function<void(const std::vector<std::string>& domains)> setDomains;
};

struct DomainKind {
  std::string noun;  // "stack", "page": used in texts
  bool refuseEmptyDomain = false;
  // Set: removing the last domain fails with this text.
  std::string lastDomainError;
  std::function<DomainResource(const Context&)> resolve;
};

std::unique_ptr<cli::Command> newDomainListCmd(std::shared_ptr<const DomainKind> kind);
std::unique_ptr<cli::Command> newDomainAddCmd(std::shared_ptr<const DomainKind> kind);
std::unique_ptr<cli::Command> newDomainRemoveCmd(std::shared_ptr<const DomainKind> kind);

}  // namespace dz::commands
