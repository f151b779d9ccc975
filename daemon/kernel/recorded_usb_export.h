// A UsbExport that keeps the KernelRecord: each device is recorded before the
// kernel takes it and forgotten once the kernel has given it back.
#pragma once

#include <string>

#include "kernel/kernel_record.h"
#include "kernel/usb_export.h"

namespace lumaportd {

class RecordedUsbExport : public UsbExport {
 public:
  RecordedUsbExport(UsbExport& kernel, KernelRecord& record);

  ExportedDevice bind(const std::string& busid) override;
  void start(const std::string& busid, int socket) override;
  bool running(const std::string& busid) override;
  // A device that could not be given back stays recorded, for the next start.
  bool release(const std::string& busid, std::string& why) override;

 private:
  UsbExport& kernel_;
  KernelRecord& record_;
};

}  // namespace lumaportd
