// The files written under a directory tree, in the order their writers closed
// them: inotify's close-after-write events on every directory of the tree.
// Shows the order of sysfs writes on a fixture tree without a seam in the code.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lumaportd::test {

class WriteJournal {
 public:
  // Watches every directory under `root` as it is now.
  explicit WriteJournal(std::filesystem::path root);
  ~WriteJournal();
  WriteJournal(const WriteJournal&) = delete;
  WriteJournal& operator=(const WriteJournal&) = delete;

  // "path/under/root: text" for each write since the last call, oldest
  // first. The text is what the file holds now; inotify merges writes in a
  // row to the same file into one.
  std::vector<std::string> take();

 private:
  std::filesystem::path root_;
  int fd_;
  std::map<int, std::filesystem::path> watched_;
};

}  // namespace lumaportd::test
