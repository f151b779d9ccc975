// A network namespace of a test's own, which the calling thread enters, so
// that the daemons it starts live there too: made with its loopback device
// up, left and deleted again when the test is done. Needs root and
// /usr/sbin/ip.
#pragma once

#include <string>
#include <vector>

namespace peer_test {

class TestNamespace {
 public:
  // `purpose` names it, with the test's pid ("lumaport-guess-1234").
  explicit TestNamespace(const std::string& purpose);
  ~TestNamespace() { leave(); }
  TestNamespace(const TestNamespace&) = delete;
  TestNamespace& operator=(const TestNamespace&) = delete;

  // Makes the namespace and enters it; false when it cannot be made.
  bool enter();
  // `ip -n NAME args...`; whether it succeeded.
  bool ip(const std::vector<std::string>& args) const;
  // Goes back to the namespace the thread came from and deletes this one.
  // Stop the daemons started inside first.
  void leave();

 private:
  std::string name_;
  bool created_ = false;
  int original_ = -1;
};

}  // namespace peer_test
