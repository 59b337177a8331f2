#pragma once
// Small checks shared by test programs: the exception a call throws and
// its message, a file's permission bits, and header lines of a raw request.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace dz::testing {

// The exception a call throws, for checks on its type and text.
template <class F>
std::exception_ptr thrownBy(F&& f) {
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  ADD_FAILURE() << "expected an exception";
  return nullptr;
}

// The message of what `f` throws, or "(no error)".
inline std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// The permission bits of `p` (07777); fails the test when it cannot be read.
inline unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

inline bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Whether a header of that name (any case) is among the lines.
inline bool hasHeader(const std::vector<std::string>& lines, const std::string& name) {
  std::string prefix = name + ":";
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), l.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  });
}

}  // namespace dz::testing
