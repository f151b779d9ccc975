#include "temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <vector>

namespace lumaportd::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumaportd-test.XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace lumaportd::test
