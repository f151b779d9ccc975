// Whole-file reads and crash-safe replacement of small files. A reader sees
// the old content or the new one, never a torn file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace lumaportd {

// The file's content, or nothing when it does not exist. Throws
// std::system_error when it exists but cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

// Why a file is not to be trusted, such as "it is a symbolic link".
struct UntrustedFile : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The same for a file that only `owner` may have written: throws
// UntrustedFile for a symbolic link, anything but a regular file (a FIFO
// would block the reader), a file of another user, or one that group or
// others can write; it is not read then.
std::optional<std::string> readOwnedFile(const std::string& path, uid_t owner);

// Replaces `path` with `content`: a temporary file in the same directory,
// created with mode 0600, written and fsynced, renamed over `path`, and the
// directory fsynced. Creates missing directories with mode 0700.
// Throws std::system_error; on failure `path` is left as it was and the
// temporary file is removed.
void replaceFile(const std::string& path, const std::string& content);

}  // namespace lumaportd
