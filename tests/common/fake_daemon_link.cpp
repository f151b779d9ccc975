// Event lines are "name" or "name:arguments", devices in their verbose text.
#include "fake_daemon_link.h"

#include <errno.h>

#include <algorithm>
#include <cstring>

namespace brannic {

namespace {

// Plays the daemon's side of a link in memory. Reads and writes take their steps from scripts, so
// a test can force short transfers, errors or a zero result; written bytes gather in one string
// and reads are served from another. The callbacks turn their arguments into one line of text and
// pass it to record, which keeps the lines in order of arrival. Tests can then compare plain
// strings.
const char* flag(bool on) { return on ? "1" : "0"; }

// Takes the next step, or the default one that moves up to `size` bytes.
FakeDaemonLink::Step nextStep(std::deque<FakeDaemonLink::Step>& script,
                              size_t size) {
  // With no script left the limit is the full size, so the link behaves normally after the
  // scripted steps.
  if (script.empty()) return FakeDaemonLink::bytes(size);
  // Has to be a copy, because pop_front destroys the element that front refers to.
  const FakeDaemonLink::Step step = script.front();
  script.pop_front();
  return step;
}

// Runs a non-byte step: -1 with errno, or 0.
ssize_t failStep(const FakeDaemonLink::Step& step) {
  // A zero result is not an error, so errno is left alone.
  if (step.kind == FakeDaemonLink::Step::kZero) return 0;
  errno = step.error;
  return -1;
}

}  // namespace

ssize_t FakeDaemonLink::writeToDaemon(const void* data, size_t size) {
  // Noted before the step is taken, so calls that fail are counted too, with the size that was
  // asked for.
  writeCalls.push_back(size);
  const Step step = nextStep(writeScript, size);
  if (step.kind != Step::kBytes) return failStep(step);
  // A smaller limit makes a short write: with size 10 and limit 4, four bytes are kept and 4 is
  // returned, and the caller has to send the rest again.
  const size_t taken = std::min(size, step.limit);
  written.append(static_cast<const char*>(data), taken);
  return static_cast<ssize_t>(taken);
}

ssize_t FakeDaemonLink::readFromDaemon(void* buffer, size_t size) {
  readCalls.push_back(size);
  const Step step = nextStep(readScript, size);
  if (step.kind != Step::kBytes) return failStep(step);
  // Acts like a nonblocking descriptor with nothing to read. A scripted step has been used up by
  // then.
  if (input.empty()) return failStep(error(EAGAIN));
  // The smallest of the three wins: with size 100, limit 8 and 5 bytes of input, the read gives 5.
  const size_t given = std::min({size, step.limit, input.size()});
  std::memcpy(buffer, input.data(), given);
  // Removes what was delivered, so the next read goes on from there.
  input.erase(0, given);
  return static_cast<ssize_t>(given);
}

void FakeDaemonLink::record(const std::string& event) {
  events.push_back(event);
  // Runs after the line is stored, so the hook finds the event already in the list.
  if (afterEvent) afterEvent(event);
}

void FakeDaemonLink::onError(const std::string& text) {
  record("error:" + text);
}

void FakeDaemonLink::onMessage(const std::string& text, bool incoming) {
  record("message:" + text + ":" + flag(incoming));
}

void FakeDaemonLink::onVersion(const std::string& version) {
  record("version:" + version);
}

void FakeDaemonLink::onLoglevel(int level) {
  record("loglevel:" + std::to_string(level));
}

void FakeDaemonLink::onLocalDeviceTreeEnumerated() {
  record("local_enumerated");
}

void FakeDaemonLink::onSharedDevicesEnumerated() {
  record("shared_enumerated");
}

void FakeDaemonLink::onRemoteDevicesEnumerated() {
  record("remote_enumerated");
}

void FakeDaemonLink::onServerFound(const std::string& host) {
  record("server_found:" + host);
}

void FakeDaemonLink::onServerDeviceFound(Device& device) {
  record("server_device:" + device.asString(true));
}

void FakeDaemonLink::onServerDevicesEnumerated(const std::string& host) {
  record("server_enumerated:" + host);
}

void FakeDaemonLink::onLocalDeviceInfo(const std::string& devname,
                                       const DeviceInfo& info) {
  // Ids are written in decimal, so 0x046d appears as 1133. Empty strings keep their place between
  // colons.
  record("local_info:" + devname + ":" + std::to_string(info.vendor_id) + ":" +
         std::to_string(info.product_id) + ":" +
         std::to_string(info.bcd_device) + ":" + info.product + ":" +
         info.manufacturer + ":" + info.serial);
}

void FakeDaemonLink::onLocalAddedRemoved(const std::string& devname, int ports,
                                         const std::string& name,
                                         bool plugged) {
  record("local_plug:" + devname + ":" + std::to_string(ports) + ":" + name +
         ":" + flag(plugged));
}

void FakeDaemonLink::onLocalSharedUnshared(Device& device, bool shared) {
  record("local_share:" + device.asString(true) + ":" + flag(shared));
}

void FakeDaemonLink::onLocalAcquiredReleased(Device& device, bool acquired) {
  record("local_client:" + device.asString(true) + ":" + flag(acquired));
}

// The remote connection events use the short device text, without name and client, unlike the
// sharing events above.
void FakeDaemonLink::onRemoteConnecting(Device& device) {
  record("connecting:" + device.asString(false));
}

void FakeDaemonLink::onRemoteConnected(Device& device) {
  record("connected:" + device.asString(false));
}

void FakeDaemonLink::onRemoteReconnecting(Device& device) {
  record("reconnecting:" + device.asString(false));
}

void FakeDaemonLink::onRemoteDisconnecting(Device& device) {
  record("disconnecting:" + device.asString(false));
}

void FakeDaemonLink::onRemoteDisconnected(Device& device) {
  record("disconnected:" + device.asString(false));
}

void FakeDaemonLink::onRemoteDeleted(Device& device) {
  record("deleted:" + device.asString(false));
}

void FakeDaemonLink::onCompressionHint(bool ratio) {
  // The first operand must be a std::string, since two C strings cannot be joined with a plus
  // sign.
  record(std::string("compression:") + flag(ratio));
}

}  // namespace brannic
