// One descriptor held in reserve (on /dev/null): when the process has opened
// all the files it may, letting go of it makes room for one more, so that a
// front-end is still accepted and the state file still written.
#pragma once

namespace lumaportd {

class SpareDescriptor {
 public:
  SpareDescriptor();  // takes it, if there is room
  ~SpareDescriptor();
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;

  // Closes it, for the caller to open something in its place at once;
  // false when it was not held.
  bool release();
  // Takes it again unless it is held; false when there is no room yet.
  bool restore();

 private:
  int fd_ = -1;
};

}  // namespace lumaportd
