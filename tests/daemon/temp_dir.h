// A private directory for one test, removed with everything in it afterwards.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace lumaportd::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Writes `text` to the file `name` (its folders made as needed) with
  // `mode`, and returns its path.
  std::string write(const std::string& name, const std::string& text, mode_t mode = 0600) const;

 private:
  std::filesystem::path path_;
};

}  // namespace lumaportd::test
