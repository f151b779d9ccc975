// A UsbImport that keeps the KernelRecord: each port is recorded before the
// kernel attaches a device there and forgotten once it is detached.
#pragma once

#include <cstdint>

#include "kernel/kernel_record.h"
#include "kernel/usb_import.h"

namespace lumaportd {

class RecordedUsbImport : public UsbImport {
 public:
  RecordedUsbImport(UsbImport& kernel, KernelRecord& record);

  int freePort(std::uint32_t busnum, std::uint32_t devnum, int speed) override;
  void attach(int port, int socket, std::uint32_t busnum, std::uint32_t devnum,
              int speed) override;
  bool attached(int port) override;
  void detach(int port) override;

 private:
  UsbImport& kernel_;
  KernelRecord& record_;
};

}  // namespace lumaportd
