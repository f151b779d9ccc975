// Turns each request of a front-end into the daemon's work and its events:
// answers go to the asker, changes of shared state to every front-end. A
// refused request is answered with an error event, never with silence.
#pragma once

#include <map>

#include <boost/asio/io_context.hpp>
#include <string>

#include "control/event_sink.h"
#include "devices/device_source.h"
#include "discovery/discovery.h"
#include "lifecycle.h"
#include "logger.h"
#include "remote/remote_manager.h"
#include "remote/remote_service.h"
#include "rules/share_pilot.h"
#include "sharing/share_manager.h"
#include "sharing/sharing_service.h"
#include "state/daemon_state.h"
#include "state/state_store.h"
#include "state/state_writer.h"

namespace lumaportd {

class RequestDispatcher {
 public:
  struct Parts {
    boost::asio::io_context& io;
    DeviceSource& devices;
    ShareManager& shares;
    RemoteManager& remotes;
    StateStore& store;
    StateWriter& writer;
    Logger& logger;
    Lifecycle& lifecycle;
    Discovery& discovery;
    SharingService& sharing;
    RemoteService& remote;
    SharePilot& pilot;
  };

  explicit RequestDispatcher(Parts parts);

  // Throws wire::DecodeError when a member of `request` is missing or of the
  // wrong type; unknown request types are ignored.
  void handle(ClientId client, const wire::Message& request, EventSink& sink);

  // The compression hint: true for the best ratio, false for speed.
  bool compressionRatio() const { return compressionRatio_; }
  // The state to save: the shares made by rules are left out.
  DaemonState state() const;
  // Takes over a loaded state: settings, remote ports and shares, telling
  // every front-end through `sink` what changed.
  void apply(const DaemonState& state, EventSink& sink);
  // Re-reads the state file and applies it. Throws StateError, with nothing
  // changed, when the file cannot be read.
  void reload(EventSink& sink);
  // Saves the state after a change, off the loop; a failure is logged, as
  // there is no one to answer. While a password is being hashed the save
  // waits for passwordHashed, so that the file never misses that share's hash.
  void persist();
  // A password given to a share was hashed, or could not be (`error`, the
  // share has then ended).
  void passwordHashed(const brannic::Device& device, const std::string& error, EventSink& sink);

 private:
  struct Request {
    ClientId client;
    const wire::Message& message;
    EventSink& sink;
    void answer(const wire::Message& event) const { sink.send(client, event); }
    // The same, for answers that come later, from the event loop.
    RemoteService::Answer later() const {
      return [client = client, &sink = sink](const wire::Message& event) {
        sink.send(client, event);
      };
    }
  };
  using Handler = void (RequestDispatcher::*)(const Request&);

  void enumLocal(const Request& request);
  void enumShared(const Request& request);
  void enumRemote(const Request& request);
  void share(const Request& request);
  void unshare(const Request& request);
  void unshareAll(const Request& request);
  void disconnectClient(const Request& request);
  void remoteAdd(const Request& request);
  void remoteDelete(const Request& request);
  void findServers(const Request& request);
  void remoteConnect(const Request& request);
  void remoteDisconnect(const Request& request);
  void explore(const Request& request);
  void getVersion(const Request& request);
  void getLoglevel(const Request& request);
  void setLoglevel(const Request& request);
  void getCompression(const Request& request);
  void setCompression(const Request& request);
  void reloadRequest(const Request& request);
  void stop(const Request& request);
  void save(const Request& request);

  void refuse(const Request& request, const std::string& text);
  void applyShares(const std::vector<SavedShare>& saved, EventSink& sink);

  Parts parts_;
  bool compressionRatio_ = false;
  static const std::map<std::string, Handler> kHandlers;
};

}  // namespace lumaportd
