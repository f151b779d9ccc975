/*
 * Turns the descriptors handed back at startup into sessions that own them, and ends what cannot
 * be used. Each named group is sorted into memory and socket, its record is parsed from the
 * memory, and takeRole() then splits the result by role. A descriptor has one owner at a time,
 * with -1 for no kernel side. A group that fails is logged and the others go on.
 */
#include "state/kept_session.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumaportd {

KeptSession::KeptSession(std::string name, SessionRecord record,
                         std::unique_ptr<SessionMemory> memory, int kernelSide)
    : name_(std::move(name)),
      record_(std::move(record)),
      memory_(std::move(memory)),
      kernelSide_(kernelSide) {}

KeptSession::KeptSession(KeptSession&& other) noexcept
    : name_(std::move(other.name_)),
      record_(std::move(other.record_)),
      memory_(std::move(other.memory_)),
      kernelSide_(other.kernelSide_) {
  // Without this the moved-from object's destructor would shut down the socket the new one owns.
  other.kernelSide_ = -1;
}

KeptSession::~KeptSession() {
  if (kernelSide_ < 0) return;
  ::shutdown(kernelSide_, SHUT_RDWR);
  ::close(kernelSide_);
}

// A second call returns -1, and relayed() is false from the first call on.
int KeptSession::takeKernelSide() {
  const int fd = kernelSide_;
  kernelSide_ = -1;
  return fd;
}

namespace {

bool isSocket(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

void endAll(const std::vector<int>& fds) {
  for (int fd : fds) {
    // close() alone would not end the connection while another copy of the descriptor is open;
    // shutdown() acts on the socket itself.
    if (isSocket(fd)) ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

// The session kept under `stored`: one memory and at most one socket.
KeptSession sessionOf(const StoredDescriptors& stored, std::uint32_t format) {
  std::vector<int> memories, sockets;
  // Whatever is not a socket counts as a memory; adopt() below gets to judge it.
  for (int fd : stored.fds) (isSocket(fd) ? sockets : memories).push_back(fd);
  if (memories.size() != 1 || sockets.size() > 1) {
    endAll(stored.fds);
    throw SessionMemoryError("it is kept as " + std::to_string(memories.size()) +
                             " memories and " + std::to_string(sockets.size()) +
                             " sockets, not one memory and at most one socket");
  }
  const int kernelSide = sockets.empty() ? -1 : sockets.front();
  std::unique_ptr<SessionMemory> memory;
  SessionRecord record;
  try {
    memory = SessionMemory::adopt(memories.front(), format);
    record = SessionRecord::parse(memory->record());
    // get() throws when the role is missing, so a session built here has a role of loan or link.
    const std::string& role = record.get("role");
    if (role != "loan" && role != "link") throw SessionRecordError("its role is " + role);
  } catch (...) {
    // Only the sockets are ended here, as the memory's descriptor has been passed to adopt().
    endAll(sockets);
    throw;
  }
  return KeptSession(stored.name, std::move(record), std::move(memory), kernelSide);
}

}  // namespace

std::string cannotTakeOver(const std::string& name, const std::string& why) {
  return "cannot take over the session " + name + " of the previous process: " + why +
         "; it ends";
}

std::vector<KeptSession> takeRole(std::vector<KeptSession>& kept, const std::string& role) {
  // Sessions can be moved but not assigned, which rules out erasing from the middle of the vector.
  // Both new vectors keep the original order.
  std::vector<KeptSession> taken, others;
  for (KeptSession& session : kept) {
    (session.role() == role ? taken : others).push_back(std::move(session));
  }
  kept = std::move(others);
  return taken;
}

std::vector<KeptSession> keptSessions(std::vector<StoredDescriptors> stored, std::uint32_t format,
                                      Logger& logger) {
  std::vector<KeptSession> sessions;
  for (const StoredDescriptors& entry : stored) {
    // The prefix has to stand at the very start of the name, since rfind() from position 0 looks
    // nowhere else.
    if (entry.name.rfind(KeptSession::kNamePrefix, 0) != 0) {
      logger.warning("closed " + std::to_string(entry.fds.size()) +
                     " descriptors that the service manager handed back as \"" + entry.name +
                     "\": no session of this daemon");
      endAll(entry.fds);
      continue;
    }
    try {
      sessions.push_back(sessionOf(entry, format));
    } catch (const std::runtime_error& error) {
      logger.warning(cannotTakeOver(entry.name, error.what()));
    }
  }
  return sessions;
}

}  // namespace lumaportd
