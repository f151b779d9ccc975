// Reading and writing the kernel's sysfs attributes: one read or one write
// per call, as the kernel expects, with errno kept for the error text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumaportd {

// Writes `text` to `file` in a single write(2), exactly as given (no newline
// is added: some attributes take the newline as part of the value). Returns 0,
// or the errno of the open or the write.
int writeSysfs(const std::filesystem::path& file, const std::string& text);

// The attribute's text without its trailing newline; nullopt when the file
// cannot be read (the attribute or its device is gone).
std::optional<std::string> readSysfs(const std::filesystem::path& file);

}  // namespace lumaportd
