// Seams for fuzzers that run the daemon's services without sockets to
// listen on or a kernel to lend devices: every port "listens" and goes
// nowhere, and every export is refused, so no input gets past that point.
#pragma once

#include <memory>
#include <string>

#include "kernel/kernel_error.h"
#include "kernel/usb_export.h"
#include "peer/port_listener.h"

namespace fuzzing {

struct NoListener : lumaportd::PortListener {};

struct NoListeners : lumaportd::ListenerFactory {
  std::unique_ptr<lumaportd::PortListener> listen(const std::string&, unsigned short,
                                                  Accepted) override {
    return std::make_unique<NoListener>();
  }
};

struct NoExport : lumaportd::UsbExport {
  lumaportd::ExportedDevice bind(const std::string&) override {
    throw lumaportd::KernelError("no kernel in the fuzzer");
  }
  void start(const std::string&, int) override {
    throw lumaportd::KernelError("no kernel in the fuzzer");
  }
  bool running(const std::string&) override { return false; }
  bool release(const std::string&, std::string&) override { return true; }
};

}  // namespace fuzzing
