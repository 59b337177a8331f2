#include "commands/stacks/logs.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "api/stacks.hpp"
#include "base/cancel.hpp"
#include "base/json.hpp"
#include "base/signal_watch.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "commands/stacks/common.hpp"
#include "commands/stacks/stack_ref.hpp"
#include "term/visible.hpp"

namespace dz::commands::stacks {

namespace {

constexpr auto kIdleLimit = std::chrono::seconds(2);
constexpr size_t kQueueLines = 64;
constexpr size_t kMaxLine = 64 * 1024;

struct LogsOptions {
  bool follow = false;
  std::string since;
  long long tail = 100;
  StackRef ref;
};

// The lines between the reader task and the command: at most 64 waiting;
// the reader blocks when it is full until the command takes one or stops
// listening.
class LineQueue {
 public:
  // False when the command stopped listening.
  bool push(std::string line) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return abandoned_ || lines_.size() < kQueueLines; });
    if (abandoned_) return false;
    lines_.push_back(std::move(line));
    cv_.notify_all();
    return true;
  }
  // The reader is done; `error` is its failure, if any.
  void close(std::exception_ptr error) {
    std::lock_guard lock(mu_);
    closed_ = true;
    error_ = std::move(error);
    cv_.notify_all();
  }
  void abandon() {
    std::lock_guard lock(mu_);
    abandoned_ = true;
    cv_.notify_all();
  }
  void wake() {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }

  enum class Got { Line, Closed, Stopped, Idle };
  // Waits until `deadline` for a line, the end of the stream or `stop()`.
  template <class Stop>
  Got pop(std::string& line, std::chrono::steady_clock::time_point deadline, Stop stop) {
    std::unique_lock lock(mu_);
    for (;;) {
      if (stop()) return Got::Stopped;
      if (!lines_.empty()) {
        line = std::move(lines_.front());
        lines_.pop_front();
        cv_.notify_all();
        return Got::Line;
      }
      if (closed_) return Got::Closed;
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && lines_.empty() && !closed_ && !stop())
        return Got::Idle;
    }
  }
  std::exception_ptr error() {
    std::lock_guard lock(mu_);
    return error_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool closed_ = false;
  bool abandoned_ = false;
  std::exception_ptr error_;
};

bool isCancellation(const std::exception_ptr& ep, const CancelToken& token) {
  return token.cancelled() || chainHas<CancelledError>(ep);
}

void runLogs(const Context& ctx, const LogsOptions& o) {
  auto cc = loadConfigAndClient(ctx);
  auto ref = o.ref.resolve(ctx);
  const int64_t stackID = ref.stackID;
  // The target's company is taken here even for a stack given by flag.
  int64_t companyID = o.ref.companyID != 0 ? o.ref.companyID : ref.target->CompanyID;
  if (companyID == 0) companyID = findStackInCompanies(ctx, cc.client, 0, stackID).company.ID;

  CancelToken token;
  SignalWatcher watcher([token](int) { token.cancel(); });

  std::unique_ptr<http::ResponseStream> stream;
  try {
    stream = api::StreamStackLogs(cc.client, token, companyID, stackID, o.since,
                                  o.tail > 0 ? static_cast<int>(std::min<long long>(o.tail, INT32_MAX)) : 0);
  } catch (...) {
    if (isCancellation(std::current_exception(), token)) return;
    throw;
  }

  bool printed = false;
  std::exception_ptr failure;
  if (o.follow) {
    try {
      std::string line;
      while (stream->readLine(line, kMaxLine)) {
        printLogLine(ctx, line);
        printed = true;
      }
    } catch (...) {
      if (!isCancellation(std::current_exception(), token)) failure = std::current_exception();
    }
  } else {
    LineQueue queue;
    uint64_t wakeID = token.onCancel([&queue] { queue.wake(); });
    std::thread reader([&] {
      std::exception_ptr err;
      try {
        std::string line;
        while (stream->readLine(line, kMaxLine))
          if (!queue.push(line)) break;
      } catch (...) {
        err = std::current_exception();
      }
      queue.close(err);
    });
    // Stops the reader on every way out: end the stream, stop taking lines.
    struct ReaderStop {
      http::ResponseStream& stream;
      LineQueue& queue;
      std::thread& reader;
      const CancelToken& token;
      uint64_t wakeID;
      ~ReaderStop() {
        stream.close();
        queue.abandon();
        if (reader.joinable()) reader.join();
        token.removeCallback(wakeID);
      }
    };
    bool streamEnded = false;
    {
      ReaderStop stop{*stream, queue, reader, token, wakeID};
      std::string line;
      for (;;) {
        auto got = queue.pop(line, std::chrono::steady_clock::now() + kIdleLimit, [&] { return token.cancelled(); });
        if (got != LineQueue::Got::Line) {
          streamEnded = got == LineQueue::Got::Closed;
          break;
        }
        printLogLine(ctx, line);
        printed = true;
      }
    }
    if (streamEnded) {
      if (auto err = queue.error(); err && !isCancellation(err, token)) failure = err;
    }
  }
  stream.reset();
  // The terminal echoed ^C after the last line: the shell's prompt starts
  // on a line of its own.
  if (token.cancelled()) {
    if (ctx.stderrIsTerminal()) {
      *ctx.err << "\n";
      ctx.err->flush();
    } else if (ctx.stdoutIsTerminal()) {
      *ctx.out << "\n";
      ctx.out->flush();
    }
  }

  if (failure) std::rethrow_exception(failure);
  if (!printed && !token.cancelled()) {
    *ctx.err << "No log output received.\n";
    ctx.err->flush();
  }
}

}  // namespace

void printLogLine(const Context& ctx, const std::string& line) {
  const LogLine l = decodeLogLine(line);
  std::ostream* dest = l.toStderr ? ctx.err : ctx.out;
  // The services' own text: controls are shown escaped, tabs kept.
  *dest << term::visible(l.text, {.keepNewlines = false, .keepTabs = true}) << '\n';
  dest->flush();
}

std::unique_ptr<cli::Command> NewLogsCmd() {
  auto cmd = std::make_unique<cli::Command>("logs", "Stream logs from the stack");
  cmd->args = cli::ArgsRule::none();
  cmd->longHelp =
      "Stream docker compose logs from the stack.\n\n"
      "Without --follow the stream closes after 2 seconds of idle (no new lines).\n"
      "With --follow the stream stays open until you press Ctrl+C.";
  auto o = std::make_shared<LogsOptions>();
  cmd->boolFlag("follow", "f", &o->follow, "Keep streaming until Ctrl+C");
  cmd->stringFlag("since", "", &o->since, "Show logs since timestamp or duration (e.g. 5m, 2006-01-02T15:04:05Z)");
  cmd->intFlag("tail", "", &o->tail, "Number of lines from the end of the log to show");
  o->ref.bind(*cmd, {.stack = "Stack ID (overrides .talvostate)", .company = "Company ID (overrides .talvostate)"});
  cmd->run = [o](cli::Invocation& inv) { runLogs(inv.ctx, *o); };
  return cmd;
}

}  // namespace dz::commands::stacks
