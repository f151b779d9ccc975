// Whole-file reads and crash-safe replacement of small files. A reader sees
// the old content or the new one, never a torn file.
#pragma once

#include <optional>
#include <string>

namespace lumaportd {

// The file's content, or nothing when it does not exist. Throws
// std::system_error when it exists but cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

// Replaces `path` with `content`: a temporary file in the same directory,
// created with mode 0600, written and fsynced, renamed over `path`, and the
// directory fsynced. Creates missing directories with mode 0700.
// Throws std::system_error; on failure `path` is left as it was and the
// temporary file is removed.
void replaceFile(const std::string& path, const std::string& content);

}  // namespace lumaportd
