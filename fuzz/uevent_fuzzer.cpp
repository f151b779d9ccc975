// The uevent parser on arbitrary datagrams: never a crash, and a name it
// gives is always one that is safe as a path component.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "devices/local_device.h"
#include "devices/uevent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<lumaportd::Uevent> event =
      lumaportd::parseUevent(reinterpret_cast<const char*>(data), size);
  if (event && !lumaportd::isDeviceName(event->devname)) std::abort();
  return 0;
}
