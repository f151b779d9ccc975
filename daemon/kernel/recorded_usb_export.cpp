/*
 * Wraps another UsbExport and puts a record entry around the calls that take a device or give it
 * back; the other calls pass straight through.
 */
#include "kernel/recorded_usb_export.h"

namespace lumaportd {

RecordedUsbExport::RecordedUsbExport(UsbExport& kernel, KernelRecord& record)
    : kernel_(kernel), record_(record) {}

ExportedDevice RecordedUsbExport::bind(const std::string& busid) {
  // False when the entry was there before this call; a failed bind then leaves it in place.
  const bool added = record_.addExport(busid);
  try {
    return kernel_.bind(busid);
  } catch (...) {
    // A failed bind has left the device with its own driver.
    if (added) record_.removeExport(busid);
    throw;
  }
}

void RecordedUsbExport::start(const std::string& busid, int socket) {
  kernel_.start(busid, socket);
}

bool RecordedUsbExport::running(const std::string& busid) { return kernel_.running(busid); }

bool RecordedUsbExport::release(const std::string& busid, std::string& why) {
  if (!kernel_.release(busid, why)) return false;
  record_.removeExport(busid);
  return true;
}

}  // namespace lumaportd
