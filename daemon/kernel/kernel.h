// The kernel's side of the USB data path as the daemon holds it: export and
// import through the USB/IP drivers, and the loading of their modules. The
// daemon's tests give it fakes.
#pragma once

#include <memory>

#include "kernel/kernel_modules.h"
#include "kernel/usb_export.h"
#include "kernel/usb_import.h"

namespace lumaportd {

struct Kernel {
  std::unique_ptr<UsbExport> exporter;
  std::unique_ptr<UsbImport> importer;
  KernelModules::Loader loader;  // nothing to load when empty
};

// usbip-host and vhci-hcd under /sys, modules loaded with modprobe.
Kernel usbipKernel();

}  // namespace lumaportd
