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

}  // namespace

double measureLinkRate(sshx::Client& client) {
  using Steady = std::chrono::steady_clock;
  std::vector<Steady::time_point> lines;
  const sshx::Sink out = [&lines](std::string_view data) {
    for (char c : data)
      if (c == '\n' && lines.size() < 2) lines.push_back(Steady::now());
  };
  Zeros buf(kLinkProbeBytes);
  std::istream zeros(&buf);
  try {
    sshx::RunPipe(client, "echo; head -c " + std::to_string(kLinkProbeBytes) + " >/dev/null; echo", zeros, out, {});
  } catch (const std::exception&) {
    return 0;
  }
  if (lines.size() < 2 || lines[1] <= lines[0]) return 0;
  return static_cast<double>(kLinkProbeBytes) / std::chrono::duration<double>(lines[1] - lines[0]).count();
}

}  // namespace dz::deploy
