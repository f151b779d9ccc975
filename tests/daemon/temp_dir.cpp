/*
 * Creates a uniquely named directory, so that tests running side by side do not share files, and
 * deletes it in the destructor.
 */
#include "temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace lumaportd::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumaportd-test.XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable, NUL-ended copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

std::string TempDir::write(const std::string& name, const std::string& text, mode_t mode) const {
  const std::filesystem::path path = path_ / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
  return path.string();
}

TempDir::~TempDir() {
  // With an error_code remove_all reports failure there instead of throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace lumaportd::test
