/*
 * Words the error text: 8 with superSpeed gives "all 8 virtual USB 3 ports of this machine are in
 * use".
 */
#include "kernel/ports_in_use.h"

#include <string>

namespace lumaportd {

PortsInUse::PortsInUse(std::size_t ports, bool superSpeed)
    : KernelError("all " + std::to_string(ports) + " virtual USB " +
                  (superSpeed ? "3 " : "") + "ports of this machine are in use") {}

}  // namespace lumaportd
