#pragma once
// A project's .talvostate as text, built from the fields a test cares
// about: StateText("stack").target("default", {{"company_id", 1},
// {"stack_id", 8}}).text().
#include <string>
#include <utility>

#include "base/json.hpp"

namespace dz::testing {

class StateText {
 public:
  // `service` is "stack" or "page"; the active target is "default".
  explicit StateText(std::string service) : service_(std::move(service)) {}

  StateText& active(std::string name) {
    active_ = std::move(name);
    return *this;
  }
  StateText& target(const std::string& name, json::Object fields) {
    targets_.set(name, std::move(fields));
    return *this;
  }

  std::string text() const {
    return json::write(json::Object{{"service", service_}, {"active-target", active_}, {"targets", targets_}});
  }

 private:
  std::string service_;
  std::string active_ = "default";
  json::Object targets_;
};

}  // namespace dz::testing
