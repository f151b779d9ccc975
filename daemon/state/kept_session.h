// A session that an earlier process of this daemon kept (see SessionKeeper)
// and this one is to take over: the owner's record, the relay's memory, and
// the kernel's side of its relay (none when the kernel carries the session
// alone). A kept session that nobody takes ends when it is destroyed: its
// kernel side is shut down, so that the kernel lets go of the device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datapath/session_memory.h"
#include "logger.h"
#include "state/service_manager.h"
#include "state/session_record.h"

namespace lumaportd {

class KeptSession {
 public:
  // The names sessions are kept under begin so.
  static constexpr const char* kNamePrefix = "session.";

  KeptSession(std::string name, SessionRecord record, std::unique_ptr<SessionMemory> memory,
              int kernelSide);
  KeptSession(KeptSession&& other) noexcept;
  KeptSession& operator=(KeptSession&&) = delete;
  ~KeptSession();

  const std::string& name() const { return name_; }
  const SessionRecord& record() const { return record_; }
  // "loan" (a device lent by this server) or "link" (a remote port here).
  const std::string& role() const { return record_.get("role"); }
  bool relayed() const { return kernelSide_ >= 0; }
  // Each hands its part to the caller, once.
  std::unique_ptr<SessionMemory> takeMemory() { return std::move(memory_); }
  int takeKernelSide();

 private:
  std::string name_;
  SessionRecord record_;
  std::unique_ptr<SessionMemory> memory_;
  int kernelSide_;
};

// What the log says of the kept session `name` that ends for `why`.
std::string cannotTakeOver(const std::string& name, const std::string& why);

// Takes the sessions of `role` out of `kept`.
std::vector<KeptSession> takeRole(std::vector<KeptSession>& kept, const std::string& role);

// Sorts what the service manager handed back into sessions. What is no
// session, or one whose state is not of `format`, is logged and ended.
std::vector<KeptSession> keptSessions(std::vector<StoredDescriptors> stored, std::uint32_t format,
                                      Logger& logger);

}  // namespace lumaportd
