// An in-memory transport for the controller: scripted writes and reads,
// and every event recorded as one line of text, so tests compare exact
// bytes and exact event sequences without a socket.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tandrel/event_handler.h"

namespace brannic {

class FakeDaemonLink : public TandrelEventHandler {
 public:
  // What one write or read call does; calls beyond the script take or give
  // as much as they can (a read of nothing left fails with EAGAIN).
  struct Step {
    enum Kind { kBytes, kError, kZero } kind;
    size_t limit = 0;  // kBytes: most bytes moved
    int error = 0;     // kError: errno set with the -1
  };
  static Step bytes(size_t limit) { return {Step::kBytes, limit, 0}; }
  static Step error(int error) { return {Step::kError, 0, error}; }
  static Step zero() { return {Step::kZero, 0, 0}; }

  std::string written;             // every byte the controller wrote
  std::vector<size_t> writeCalls;  // size offered to each write call
  std::deque<Step> writeScript;
  std::string input;              // bytes the daemon has sent, unread
  std::vector<size_t> readCalls;  // size asked by each read call
  std::deque<Step> readScript;
  std::vector<std::string> events;
  std::function<void(const std::string&)> afterEvent;  // runs after recording

  ssize_t writeToDaemon(const void* data, size_t size) override;
  ssize_t readFromDaemon(void* buffer, size_t size) override;

  void onError(const std::string& text) override;
  void onMessage(const std::string& text, bool incoming) override;
  void onVersion(const std::string& version) override;
  void onLoglevel(int level) override;
  void onLocalDeviceTreeEnumerated() override;
  void onSharedDevicesEnumerated() override;
  void onRemoteDevicesEnumerated() override;
  void onServerFound(const std::string& host) override;
  void onServerDeviceFound(Device& device) override;
  void onServerDevicesEnumerated(const std::string& host) override;
  void onLocalDeviceInfo(const std::string& devname,
                         const DeviceInfo& info) override;
  void onLocalAddedRemoved(const std::string& devname, int ports,
                           const std::string& name, bool plugged) override;
  void onLocalSharedUnshared(Device& device, bool shared) override;
  void onLocalAcquiredReleased(Device& device, bool acquired) override;
  void onRemoteConnecting(Device& device) override;
  void onRemoteConnected(Device& device) override;
  void onRemoteReconnecting(Device& device) override;
  void onRemoteDisconnecting(Device& device) override;
  void onRemoteDisconnected(Device& device) override;
  void onRemoteDeleted(Device& device) override;
  void onCompressionHint(bool ratio) override;

 private:
  void record(const std::string& event);
};

}  // namespace brannic
