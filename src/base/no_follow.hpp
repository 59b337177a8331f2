#pragma once
// Reading a directory tree below an open directory without ever following
// a symbolic link, even when the tree changes while it is read: every step
// is taken relative to a descriptor already held, with O_NOFOLLOW.
//
// Paths given and reported are relative, with "/" separators. `shown`
// turns one into the text that error messages name ("open %s: %w",
// "lstat %s: %w", "readdir %s: %w").
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

#include "base/fd_stream.hpp"

namespace dz {

using ShownPath = std::function<std::string(const std::string& rel)>;

struct WalkEntry {
  const std::string& rel;   // relative to the walk's root
  const std::string& name;  // the last element, as the directory holds it
  const struct stat& st;    // the entry itself (a link is not followed)
};

// Visits every entry below `dirFd` depth-first, names in ascending byte
// order. For a directory, `visit` returns whether to descend into it; the
// answer is ignored for everything else. An exception from `visit` ends
// the walk with every descriptor closed.
void walkNoFollow(int dirFd, const ShownPath& shown, const std::function<bool(const WalkEntry&)>& visit);

// Opens the regular file at `rel` below `dirFd` for reading. Refuses links
// on the way and at the end, and anything that is not a regular file (a
// pipe put in the file's place cannot stall the open): "open %s: %w",
// "open %s: not a regular file".
std::unique_ptr<FdStream> openRegularBelow(int dirFd, const std::string& rel, const std::string& shown);

}  // namespace dz
