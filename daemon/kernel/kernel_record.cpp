/*
 * Mirrors two sets, device names and port numbers, in a text file that is rewritten whole whenever
 * an entry is added or removed. An add that cannot be saved is undone and thrown; a removal stands
 * in memory even when saving fails. load() must come before the first add or remove, since a save
 * writes only what the sets hold and would drop entries left by an earlier run.
 */
#include "kernel/kernel_record.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include "devices/local_device.h"
#include "kernel/kernel_error.h"
#include "state/atomic_file.h"

namespace lumaportd {

namespace {

constexpr char kExport[] = "export";
constexpr char kImport[] = "import";

}  // namespace

KernelRecord::KernelRecord(std::string path, Logger& logger)
    : path_(std::move(path)), logger_(logger) {}

void KernelRecord::load() {
  exports_.clear();
  imports_.clear();
  std::optional<std::string> content;
  try {
    content = readOwnedFile(path_, ::geteuid());
  } catch (const UntrustedFile& untrusted) {
    logger_.error("ignored " + path_ + ": " + untrusted.what() +
                  "; nothing it names is given back");
  }
  if (!content) return;
  std::istringstream lines(*content);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, name, extra;
    // Exactly two words make an entry: "import 3 x" is skipped.
    if (!(words >> kind >> name) || (words >> extra)) continue;
    if (kind == kExport && isDeviceName(name)) exports_.insert(name);
    // At most five digits, so std::stoi cannot overflow or meet a sign; "00012" becomes port 12.
    const bool digits = !name.empty() && name.size() < 6 &&
                        name.find_first_not_of("0123456789") == std::string::npos;
    if (kind == kImport && digits) imports_.insert(std::stoi(name));
  }
}

bool KernelRecord::addExport(const std::string& busid) {
  if (!exports_.insert(busid).second) return false;
  try {
    save();
  } catch (const std::system_error& error) {
    // save() writes from the set, so the insert comes first and is taken back here to let a retry
    // save again.
    exports_.erase(busid);
    throw KernelError("cannot export " + busid + ": cannot record it in " + path_ + ": " +
                      error.code().message());
  }
  return true;
}

bool KernelRecord::addImport(int port) {
  if (!imports_.insert(port).second) return false;
  try {
    save();
  } catch (const std::system_error& error) {
    imports_.erase(port);
    throw KernelError("cannot attach on virtual port " + std::to_string(port) +
                      ": cannot record it in " + path_ + ": " + error.code().message());
  }
  return true;
}

void KernelRecord::removeExport(const std::string& busid) {
  if (exports_.erase(busid)) saveOrLog();
}

void KernelRecord::removeImport(int port) {
  if (imports_.erase(port)) saveOrLog();
}

void KernelRecord::save() const {
  if (exports_.empty() && imports_.empty()) {
    // ENOENT is fine: the file may never have been written.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      throw std::system_error(errno, std::generic_category());
    }
    return;
  }
  std::string content;
  for (const std::string& busid : exports_) content += std::string(kExport) + " " + busid + "\n";
  for (int port : imports_) content += std::string(kImport) + " " + std::to_string(port) + "\n";
  replaceFile(path_, content);
}

// After a failure the file keeps the stale entry until a later save succeeds, which rewrites it
// from the sets.
void KernelRecord::saveOrLog() const {
  try {
    save();
  } catch (const std::system_error& error) {
    logger_.error("cannot update " + path_ + ": " + error.code().message() +
                  "; the next start gives back what it still names");
  }
}

}  // namespace lumaportd
