// The kernel's virtual host controllers have no free port of the speed a
// device needs: a KernelError whose text names how many there are, to follow
// "cannot connect to DEVICE: ".
#pragma once

#include <cstddef>

#include "kernel/kernel_error.h"

namespace lumaportd {

struct PortsInUse : KernelError {
  // `ports` of that speed in all; super-speed ones are the USB 3 ports.
  PortsInUse(std::size_t ports, bool superSpeed);
};

}  // namespace lumaportd
