// Where the daemon keeps the descriptors that let a session outlive its
// process (the kernel's side of its relay, its memory), under the session's
// name: a restarted daemon is handed them back and takes the session over.
#pragma once

#include <string>
#include <vector>

namespace lumaportd {

class SessionKeeper {
 public:
  virtual ~SessionKeeper() = default;
  // Whether what is kept reaches a restarted daemon at all.
  virtual bool keeps() const = 0;
  // Keeps copies of `fds` under `name`; false when they cannot be kept.
  virtual bool keep(const std::string& name, const std::vector<int>& fds) = 0;
  // Lets go of what `name` kept; nothing when nothing was.
  virtual void forget(const std::string& name) = 0;
};

}  // namespace lumaportd
