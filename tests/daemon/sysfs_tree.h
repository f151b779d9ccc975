// A sysfs tree the test may change: a copy of the basic fixture in a private
// directory, with devices plugged in and removed by writing and deleting
// their attribute directories.
#pragma once

#include <string>

#include "temp_dir.h"

namespace lumaportd::test {

class SysfsTree {
 public:
  SysfsTree();

  std::string root() const { return dir_.path().string(); }
  // A device with these ids and product string; `ports` > 0 makes it a hub.
  void plug(const std::string& name, const std::string& product, int ports = 0);
  // Gives the plugged device `name` one more interface, of class `code`
  // (two hex digits).
  void addInterface(const std::string& name, const std::string& code);
  // Removes `name` and its interfaces.
  void unplug(const std::string& name);
  // Gives the plugged device `name` what a USB/IP reply describes: bus and
  // device numbers, high speed, class bytes, configuration 1 with one
  // mass-storage interface (and an interface of configuration 2 beside it).
  void describeForUsbip(const std::string& name, int busnum, int devnum);

 private:
  TempDir dir_;
};

}  // namespace lumaportd::test
