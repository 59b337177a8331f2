#include "deploy/link_probe.hpp"

#include <algorithm>
#include <chrono>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "sshx/session.hpp"

namespace dz::deploy {

namespace {

// `size` zero bytes, from one small buffer.
class Zeros : public std::streambuf {
 public:
  explicit Zeros(size_t size) : left_(size) {}

 protected:
  int_type underflow() override {
    if (left_ == 0) return traits_type::eof();
    const size_t n = std::min(left_, sizeof buf_);
    left_ -= n;
    setg(buf_, buf_, buf_ + n);
    return 0;
  }

 private:
  size_t left_;
  char buf_[64 * 1024] = {};
};

// Seconds a remote command took to read the last of `segments` (bytes of
// zeros, each read by one `head` between two lines it writes, the first
// before any is read); < 0 when the lines were not all seen.
double lastSegment(sshx::Client& client, const std::vector<size_t>& segments) {
  using Steady = std::chrono::steady_clock;
  std::vector<Steady::time_point> lines;
  const sshx::Sink out = [&lines](std::string_view data) {
    for (char c : data)
      if (c == '\n') lines.push_back(Steady::now());
  };
  std::string command = "echo";
  size_t total = 0;
  for (size_t n : segments) {
    command += "; head -c " + std::to_string(n) + " >/dev/null; echo";
    total += n;
  }
  Zeros buf(total);
  std::istream zeros(&buf);
  try {
    sshx::RunPipe(client, command, zeros, out, {});
  } catch (const std::exception&) {
    return -1;
  }
  if (lines.size() != segments.size() + 1) return -1;
  return std::chrono::duration<double>(lines.back() - lines[lines.size() - 2]).count();
}

}  // namespace

double measureLinkRate(sshx::Client& client) {
  const double first = lastSegment(client, {kLinkProbeBytes});
  if (first <= 0) return 0;
  const double rate = static_cast<double>(kLinkProbeBytes) / first;
  if (rate < kLinkProbeMore) return rate;
  // A fast link takes 1 MiB in a few milliseconds, of which starting
  // `head` is a good part, and a fresh connection reaches its speed only
  // after some megabytes: the second segment of a larger probe says more.
  const double second = lastSegment(client, {kLinkProbeLarge, kLinkProbeLarge});
  return second > 0 ? static_cast<double>(kLinkProbeLarge) / second : rate;
}

}  // namespace dz::deploy
