/*
 * Wraps another UsbImport in the same way, with the virtual port as the entry; finding a free port
 * records nothing.
 */
#include "kernel/recorded_usb_import.h"

namespace lumaportd {

RecordedUsbImport::RecordedUsbImport(UsbImport& kernel, KernelRecord& record)
    : kernel_(kernel), record_(record) {}

int RecordedUsbImport::freePort(std::uint32_t busnum, std::uint32_t devnum, int speed) {
  return kernel_.freePort(busnum, devnum, speed);
}

void RecordedUsbImport::attach(int port, int socket, std::uint32_t busnum, std::uint32_t devnum,
                               int speed) {
  const bool added = record_.addImport(port);
  try {
    kernel_.attach(port, socket, busnum, devnum, speed);
  } catch (...) {
    // An entry older than this call is kept.
    if (added) record_.removeImport(port);
    throw;
  }
}

bool RecordedUsbImport::attached(int port) { return kernel_.attached(port); }

void RecordedUsbImport::detach(int port) {
  // Comes first: should it throw, the port stays recorded for the next start.
  kernel_.detach(port);
  record_.removeImport(port);
}

}  // namespace lumaportd
