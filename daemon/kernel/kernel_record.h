// What this daemon holds in the kernel's USB/IP drivers: the devices it has
// bound to usbip-host and the vhci-hcd ports it has attached, kept in a small
// file so that its next start gives back exactly those (after a crash, say)
// and leaves the devices and ports of other tools alone. An entry is written
// before the kernel is told and removed once the kernel has let go.
#pragma once

#include <set>
#include <string>

#include "logger.h"

namespace lumaportd {

class KernelRecord {
 public:
  // `path` lives where a reboot empties it (/run), as the kernel forgets too.
  KernelRecord(std::string path, Logger& logger);

  // Reads what an earlier run left: one "export BUSID" or "import PORT" a
  // line; other lines are skipped, and no file means nothing was left. A
  // file that only this daemon's user may have written is read: any other
  // (planted by another user, or a FIFO) is logged and taken as none.
  // Throws std::system_error when the file cannot be read.
  void load();

  const std::string& path() const { return path_; }
  const std::set<std::string>& exports() const { return exports_; }
  const std::set<int>& imports() const { return imports_; }

  // Adds the entry and rewrites the file; false when it was there already.
  // Throws KernelError when the file cannot be written: the kernel must not
  // be told of a device that a later start would not give back.
  bool addExport(const std::string& busid);
  bool addImport(int port);
  // Removes the entry and rewrites the file. Never throws: a failed write
  // is logged, and leaves an entry for a device already given back.
  void removeExport(const std::string& busid);
  void removeImport(int port);

 private:
  // Writes the entries, or removes the file when there is none. Throws
  // std::system_error.
  void save() const;
  void saveOrLog() const;

  const std::string path_;
  Logger& logger_;
  std::set<std::string> exports_;
  std::set<int> imports_;
};

}  // namespace lumaportd
