// A SessionKeeper for tests: keeps copies of what it is given, by name, when
// told to keep at all.
#pragma once

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "state/session_keeper.h"

namespace lumaportd {

class FakeSessionKeeper : public SessionKeeper {
 public:
  explicit FakeSessionKeeper(bool keeps = false) : keeps_(keeps) {}
  ~FakeSessionKeeper() override {
    for (auto& entry : kept) closeAll(entry.second);
  }

  bool keeps() const override { return keeps_; }
  void keepFromNow() { keeps_ = true; }
  bool keep(const std::string& name, const std::vector<int>& fds) override {
    if (!keeps_) return false;
    std::vector<int>& copies = kept[name];
    for (int fd : fds) copies.push_back(::dup(fd));
    return true;
  }
  void forget(const std::string& name) override {
    auto entry = kept.find(name);
    if (entry == kept.end()) return;
    closeAll(entry->second);
    kept.erase(entry);
  }

  std::map<std::string, std::vector<int>> kept;

 private:
  static void closeAll(const std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
  }
  bool keeps_;
};

}  // namespace lumaportd
