#include "kernel/kernel.h"

#include "kernel/sysfs_usb_export.h"
#include "kernel/vhci_usb_import.h"

namespace lumaportd {

Kernel usbipKernel() {
  // Always the real /sys: a --sysfs tree of examples has no drivers to write to.
  return {std::make_unique<SysfsUsbExport>("/sys"), std::make_unique<VhciUsbImport>("/sys"),
          KernelModules::modprobe()};
}

}  // namespace lumaportd
