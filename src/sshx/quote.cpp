#include "sshx/quote.hpp"

namespace dz::sshx {

std::string shellEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '\'';
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string shellQuoteIfNeeded(std::string_view s) {
  auto plain = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("@%+=:,./_-").find(static_cast<char>(c)) != std::string_view::npos;
  };
  if (s.empty()) return shellEscape(s);
  for (unsigned char c : s)
    if (!plain(c)) return shellEscape(s);
  return std::string(s);
}

std::string shellJoin(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += shellEscape(args[i]);
  }
  return out;
}

}  // namespace dz::sshx
