#pragma once
// Usage events for the analytics collector Vireo: per tracked command up to
// three small JSON messages (identify, group, command view), and named
// events such as a created stack. Each call runs as a background task that
// swallows every error; its sends share a two-second deadline. With
// DEBUG_VIREO=1 every step is logged to standard error.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/env.hpp"
#include "base/json.hpp"
#include "base/oneshot.hpp"
#include "config/config.hpp"

namespace dz::tracker {

// Closed when a tracking task has finished; carries no value.
using Done = OneShot<bool>;

// Where debug lines go. With a real file descriptor each line is written
// at once (a task may be abandoned when the process ends); otherwise they
// are kept until flush() hands them to the stream, so a task never writes
// into a stream the command is using.
class DebugOutput {
 public:
  DebugOutput(int fd, std::ostream* stream) : fd_(fd), stream_(stream) {}
  void line(const std::string& text);
  void flush();

 private:
  int fd_;
  std::ostream* stream_;
  std::mutex mu_;
  std::string pending_;
};

struct Settings {
  Environment env;              // VIREO_URL, VIREO_TOKEN, DEBUG_VIREO, config location
  std::string defaultEndpoint;  // the collector address of this build
  std::string defaultAppToken;  // the app token of this build
  std::shared_ptr<Clock> clock = Clock::system();
  std::chrono::milliseconds deadline = std::chrono::seconds(2);
  std::shared_ptr<DebugOutput> debug;  // none: debug lines are dropped
};

// Whether usage events may be sent for this context: the context allows
// them and DO_NOT_TRACK is not set (to anything but "" or "0").
bool enabled(const Context& ctx);

// Settings from the context: its environment, collector address, clock,
// and debug lines on its standard error.
Settings settingsFor(const Context& ctx);

// The command view of one command run ("dorezuze pages push"). The
// configuration is the task's own copy; without a client no member look-up
// happens.
std::shared_ptr<Done> TrackCommand(Settings settings, std::optional<config::Config> cfg,
                                   std::optional<api::Client> client, std::string commandPath);

// A named event; companyID 0 falls back to the single cached company.
std::shared_ptr<Done> TrackEvent(Settings settings, std::optional<config::Config> cfg,
                                 std::optional<api::Client> client, int64_t companyID, std::string eventName,
                                 json::Object props = {});

// Called by `stacks init` right after it created a stack: sends the
// "Visitor created a stack" event (when usage events are enabled) and
// waits for it to finish.
void TrackStackCreated(const Context& ctx, const config::Config& cfg, const api::Client& client, int64_t companyID);

// "cli://dorezuze/pages/push" for "dorezuze pages push".
std::string commandURL(const std::string& commandPath);
// Property keys in ascending order.
std::vector<std::string> propKeys(const json::Object& props);
// Ids longer than 12 characters as "abcdefgh...wxyz".
std::string shortID(const std::string& id);
// A random version-4 UUID in canonical lower-case form.
std::string newUUID();
// At most 512 bytes of an error answer's body, "..." when there was more.
std::string debugBody(const std::string& body, bool truncated);

}  // namespace dz::tracker
