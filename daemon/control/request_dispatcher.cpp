/*
 * Turns the requests of front-ends into calls on the daemon's parts and reports the results as
 * events. handle() finds the handler by the request's type and passes it the client, the message
 * and the sink bundled as a Request. Changes to shares are broadcast, while lists and refusals go
 * to the asker alone. state() gathers what is to be saved and apply() makes the daemon match a
 * loaded state; both treat what the rules made as separate from what the user set. Handlers that
 * change shares or add a port end in persist().
 */
#include "control/request_dispatcher.h"

#include <algorithm>

#include <lumaport/version.h>

#include "control/events.h"
#include "control/still_working.h"
#include "wire/device_json.h"
#include "wire/protocol.h"

namespace lumaportd {

namespace request = wire::request;
namespace key = wire::key;

namespace {

// The handlers call this outside their try blocks, so a DecodeError leaves handle() and reaches
// its caller instead of becoming an error event.
brannic::Device deviceOf(const wire::Message& message) {
  auto member = message.find(key::kDevice);
  if (member == message.end()) throw wire::DecodeError("request without a device");
  return wire::deviceFromJson(*member);
}

}  // namespace

// A request type takes effect only through an entry here; handle() merely logs a type it does not
// find.
const std::map<std::string, RequestDispatcher::Handler> RequestDispatcher::kHandlers = {
    {request::kEnumLocal, &RequestDispatcher::enumLocal},
    {request::kEnumShared, &RequestDispatcher::enumShared},
    {request::kEnumRemote, &RequestDispatcher::enumRemote},
    {request::kFindServers, &RequestDispatcher::findServers},
    {request::kFindServerDevices, &RequestDispatcher::explore},
    {request::kShare, &RequestDispatcher::share},
    {request::kUnshare, &RequestDispatcher::unshare},
    {request::kUnshareAll, &RequestDispatcher::unshareAll},
    {request::kDisconnectClient, &RequestDispatcher::disconnectClient},
    {request::kRemoteAdd, &RequestDispatcher::remoteAdd},
    {request::kRemoteDelete, &RequestDispatcher::remoteDelete},
    {request::kRemoteConnect, &RequestDispatcher::remoteConnect},
    {request::kRemoteDisconnect, &RequestDispatcher::remoteDisconnect},
    {request::kGetLoglevel, &RequestDispatcher::getLoglevel},
    {request::kSetLoglevel, &RequestDispatcher::setLoglevel},
    {request::kGetVersion, &RequestDispatcher::getVersion},
    {request::kGetCompression, &RequestDispatcher::getCompression},
    {request::kSetCompression, &RequestDispatcher::setCompression},
    {request::kReload, &RequestDispatcher::reloadRequest},
    {request::kStop, &RequestDispatcher::stop},
    {request::kSave, &RequestDispatcher::save},
};

RequestDispatcher::RequestDispatcher(Parts parts) : parts_(parts) {}

void RequestDispatcher::handle(ClientId client, const wire::Message& message,
                               EventSink& sink) {
  const std::string type = wire::stringMember(message, key::kType);
  auto found = kHandlers.find(type);
  if (found == kHandlers.end()) {
    // The client gets no error event for an unknown type; the debug line is the only trace.
    parts_.logger.debug("client " + std::to_string(client) +
                        ": ignored the unknown request '" + type + "'");
    return;
  }
  (this->*found->second)(Request{client, message, sink});
}

DaemonState RequestDispatcher::state() const {
  DaemonState state;
  state.loglevel = parts_.logger.level();
  state.compressionRatio = compressionRatio_;
  for (SavedShare& share : parts_.shares.saved()) {
    // Shares made by a rule are kept out of the state, which is why applyShares() must leave them
    // alone when it restores one.
    if (!parts_.pilot.madeByRule(share.device.kernel_devname())) {
      state.shares.push_back(std::move(share));
    }
  }
  state.remotes = parts_.remote.savedPorts();
  state.connections = parts_.remote.connections();
  return state;
}

void RequestDispatcher::apply(const DaemonState& state, EventSink& sink) {
  parts_.logger.setLevel(state.loglevel);
  // Copied before replaceAll(), to find the ports that vanish. With ports A and B before, B and C
  // in the state and D from a rule, the new list is B, C, D, and A is announced as deleted.
  const std::vector<brannic::Device> before = parts_.remotes.ports();
  // The ports the rules added stay, connections and all: no state holds them.
  std::vector<brannic::Device> remotes = state.remotes;
  for (const brannic::Device& ruled : parts_.remote.ruleAddedPorts()) {
    // A port that is both saved and added by a rule is listed once, in its saved form.
    if (std::none_of(remotes.begin(), remotes.end(), [&](const brannic::Device& saved) {
          return sameRemotePort(saved, ruled);
        })) {
      remotes.push_back(ruled);
    }
  }
  parts_.remotes.replaceAll(remotes);
  // Front-ends show the remote list, the shares and the hint: tell them
  // what changed.
  for (const brannic::Device& old : before) {
    bool kept = false;
    for (const brannic::Device& now : parts_.remotes.ports()) kept |= sameRemotePort(old, now);
    if (!kept) sink.broadcast(events::remoteDeleted(old));
  }
  // Runs after replaceAll(), since it works on the new list, and before the broadcasts below, so
  // that they carry the states that result from it.
  parts_.remote.apply(parts_.remotes.ports(), state.connections);
  // Within this loop `state` is the port's state text and hides the DaemonState parameter, which
  // is meant again after the loop.
  for (const auto& [now, state] : parts_.remote.ports()) {
    sink.broadcast(events::remoteState(now, state));
  }
  applyShares(state.shares, sink);
  if (compressionRatio_ != state.compressionRatio) {
    compressionRatio_ = state.compressionRatio;
    sink.broadcast(events::compression(compressionRatio_));
  }
}

void RequestDispatcher::applyShares(const std::vector<SavedShare>& saved, EventSink& sink) {
  // The shares of the rules are not saved, and stay.
  const ShareManager::Restored restored = parts_.shares.restoreAll(
      saved, [this](const std::string& devname) { return parts_.pilot.madeByRule(devname); });
  // Covers every saved share, also those still waiting for their device, so that the pilot counts
  // them as the user's choice.
  for (const SavedShare& share : saved) parts_.pilot.userTook(share.device.kernel_devname());
  // Ended shares are announced before active ones, so a device in both lists is left shown as
  // shared.
  for (const brannic::Device& ended : restored.ended) {
    parts_.logger.notice("unshared " + ended.asString(false));
    sink.broadcast(events::localShare(ended, false));
  }
  for (const brannic::Device& active : restored.active) {
    parts_.logger.info("shared " + active.asString(false));
    sink.broadcast(events::localShare(active, true));
  }
  for (const auto& [devname, reason] : restored.waiting) {
    parts_.logger.warning("the share of " + devname + " waits for its device: " + reason);
  }
}

void RequestDispatcher::reload(EventSink& sink) {
  // Loading comes first: if it throws, nothing of the running state has been touched.
  const DaemonState loaded = parts_.store.load();
  apply(loaded, sink);
  // These are the counts in the file; ports and shares that the rules added are not among them.
  parts_.logger.notice("reloaded the settings, " + std::to_string(loaded.shares.size()) +
                       " shares and " + std::to_string(loaded.remotes.size()) +
                       " remote ports from " + parts_.store.path());
}

void RequestDispatcher::persist() {
  // Nothing is written while a password is being hashed. The save is not lost, because
  // passwordHashed() calls persist() again.
  if (parts_.shares.hashing()) {
    parts_.logger.debug("saving waits for a password being hashed");
    return;
  }
  // The outcome arrives in the callback, with an empty text for success. No single client asked
  // for this save, so a failure is only logged.
  parts_.writer.write(parts_.store.encode(state()), [this](const std::string& error) {
    if (!error.empty()) parts_.logger.error("cannot save the state: " + error);
  });
}

void RequestDispatcher::passwordHashed(const brannic::Device& device, const std::string& error,
                                       EventSink& sink) {
  // share() has already announced the device as shared, so a failed hash has to be announced as
  // the end of that share.
  if (!error.empty()) {
    parts_.logger.error(error);
    sink.broadcast(events::localShare(device, false));
  }
  // Needed after success and failure alike, since a save may have been put off meanwhile. If
  // another password is still being hashed, the save waits for that one.
  persist();
}

void RequestDispatcher::refuse(const Request& request, const std::string& text) {
  parts_.logger.info("client " + std::to_string(request.client) + ": " + text);
  request.answer(events::error(text));
}

void RequestDispatcher::enumLocal(const Request& request) {
  for (const LocalDevice& device : parts_.devices.devices()) {
    request.answer(events::localPlug(device, true));
    // A hub is listed as plugged but gets no info event.
    if (!device.isHub()) request.answer(events::localInfo(device));
  }
  request.answer(events::bare(wire::event::kLocalEnumerated));
}

void RequestDispatcher::enumShared(const Request& request) {
  // A front-end that asks later than the client took hold of a device learns
  // the holder here, as the others learnt it from the acquired event.
  for (const brannic::Device& device : parts_.shares.shares()) {
    request.answer(events::localShare(device, true));
    if (!device.sharedWith().empty()) request.answer(events::localClient(device, true));
  }
  request.answer(events::bare(wire::event::kSharedEnumerated));
}

void RequestDispatcher::enumRemote(const Request& request) {
  for (const auto& [device, state] : parts_.remote.ports()) {
    request.answer(events::remoteState(device, state));
  }
  request.answer(events::bare(wire::event::kRemoteEnumerated));
}

void RequestDispatcher::share(const Request& request) {
  brannic::Device wanted = deviceOf(request.message);
  try {
    brannic::Device shared = parts_.shares.share(wanted);
    // Told to the pilot before persist(), because state() asks the pilot which shares to leave
    // out.
    parts_.pilot.userTook(shared.kernel_devname());
    parts_.logger.notice("shared " + shared.asString(false));
    // The asker gets no separate answer: the broadcast reaches it along with the others.
    request.sink.broadcast(events::localShare(shared, true));
    persist();
  } catch (const ShareError& error) {
    refuse(request, error.what());
  }
}

void RequestDispatcher::unshare(const Request& request) {
  brannic::Device wanted = deviceOf(request.message);
  try {
    if (wanted.isRemote()) {
      // Thrown inside the try so that this refusal and those of the share manager take the same
      // way to refuse().
      throw ShareError("cannot unshare " + wanted.asString(false) + ": not a local port");
    }
    brannic::Device unshared = parts_.shares.unshare(wanted.kernel_devname());
    parts_.pilot.userTook(unshared.kernel_devname());
    parts_.logger.notice("unshared " + unshared.asString(false));
    request.sink.broadcast(events::localShare(unshared, false));
    persist();
  } catch (const ShareError& error) {
    refuse(request, error.what());
  }
}

void RequestDispatcher::unshareAll(const Request& request) {
  for (const brannic::Device& unshared : parts_.shares.unshareAll()) {
    parts_.pilot.userTook(unshared.kernel_devname());
    parts_.logger.notice("unshared " + unshared.asString(false));
    request.sink.broadcast(events::localShare(unshared, false));
  }
  // One save after the loop covers all the shares that ended.
  persist();
}

void RequestDispatcher::disconnectClient(const Request& request) {
  brannic::Device wanted = deviceOf(request.message);
  try {
    if (wanted.isRemote()) {
      throw ShareError("cannot disconnect the client of " + wanted.asString(false) +
                       ": not a local port");
    }
    // On success nothing is answered or saved from here.
    parts_.sharing.disconnectClient(wanted.kernel_devname());
  } catch (const ShareError& error) {
    refuse(request, error.what());
  }
}

void RequestDispatcher::remoteAdd(const Request& request) {
  brannic::Device wanted = deviceOf(request.message);
  // Checked without an exception, as this handler has no try block: a local port is refused before
  // the remote service sees it.
  if (!wanted.isRemote()) {
    refuse(request, "cannot add " + wanted.asString(false) + ": not a remote port");
    return;
  }
  parts_.remote.add(wanted, request.later());
  persist();
}

void RequestDispatcher::remoteDelete(const Request& request) {
  brannic::Device wanted = deviceOf(request.message);
  try {
    if (!wanted.isRemote()) {
      throw RemoteError("cannot delete " + wanted.asString(false) + ": no such remote port");
    }
    parts_.remote.remove(wanted);
  } catch (const RemoteError& error) {
    refuse(request, error.what());
  }
}

void RequestDispatcher::remoteConnect(const Request& request) {
  brannic::Device wanted = deviceOf(request.message);
  try {
    if (!wanted.isRemote()) {
      throw RemoteError("cannot connect to " + wanted.asString(false) + ": not a remote port");
    }
    parts_.remote.connect(wanted, wire::boolMember(request.message, key::kFlag));
  } catch (const RemoteError& error) {
    refuse(request, error.what());
  }
}

void RequestDispatcher::remoteDisconnect(const Request& request) {
  brannic::Device wanted = deviceOf(request.message);
  try {
    if (!wanted.isRemote()) {
      throw RemoteError("cannot disconnect " + wanted.asString(false) + ": not a remote port");
    }
    parts_.remote.disconnect(wanted);
  } catch (const RemoteError& error) {
    refuse(request, error.what());
  }
}

void RequestDispatcher::findServers(const Request& request) {
  // The callbacks can run after this handler has returned, so they hold copies of the name and the
  // client id and do not touch `request`. The sink is held by reference and must outlive the
  // search.
  const std::string who = "client " + std::to_string(request.client);
  // Shared, because the completion callback has to keep it alive until it calls end().
  auto searching = std::make_shared<StillWorking>(parts_.io, request.client, request.sink,
                                                  "searching for servers");
  searching->start();
  parts_.discovery.browse(
      [this, who, client = request.client, &sink = request.sink](const FoundServer& server) {
        parts_.logger.info(who + ": found the server " + server.host);
        sink.send(client, events::serverFound(server.host));
      },
      [this, who, client = request.client, &sink = request.sink,
       searching](const std::string& error) {
        searching->end();
        // A search that ends normally is only logged; the client has had an event for each server
        // found.
        if (error.empty()) {
          parts_.logger.info(who + ": the search for servers has ended");
          return;
        }
        parts_.logger.info(who + ": " + error);
        sink.send(client, events::error(error));
      });
}

void RequestDispatcher::explore(const Request& request) {
  const std::string host = wire::stringMember(request.message, key::kHost);
  auto exploring = std::make_shared<StillWorking>(parts_.io, request.client, request.sink,
                                                  "exploring " + host);
  exploring->start();
  // The whole answer (every device and the end, or an error) comes at once.
  const RemoteService::Answer answer = request.later();
  // Holds its own copies of `exploring` and `answer`, since `request` may be gone when the remote
  // service replies. The notice is ended before the reply is passed on.
  parts_.remote.explore(host, [exploring, answer](const wire::Message& event) {
    exploring->end();
    answer(event);
  });
}

void RequestDispatcher::getVersion(const Request& request) {
  // The two literals join at compile time. The hello event carries the bare version, this answer
  // the daemon's name before it.
  request.answer(events::version("lumaportd " LUMAPORT_VERSION));
}

void RequestDispatcher::getLoglevel(const Request& request) {
  request.answer(events::loglevel(parts_.logger.level()));
}

void RequestDispatcher::setLoglevel(const Request& request) {
  // Kept as long long until the range is checked: with a 32-bit int, 4294967299 would turn into 3
  // in the cast and pass as a valid level.
  long long level = wire::intMember(request.message, key::kLevel);
  if (level < 0 || level > 7) {
    refuse(request, "invalid log level " + std::to_string(level) + ": it must be 0 to 7");
    return;
  }
  parts_.logger.setLevel(static_cast<int>(level));
  parts_.logger.notice("log level set to " + std::to_string(level));
  // Answered with the level read back from the logger, and to the asker alone. The new level
  // reaches the state file with the next save.
  request.answer(events::loglevel(parts_.logger.level()));
}

void RequestDispatcher::getCompression(const Request& request) {
  request.answer(events::compression(compressionRatio_));
}

void RequestDispatcher::setCompression(const Request& request) {
  compressionRatio_ = wire::boolMember(request.message, key::kRatio);
  parts_.logger.info(std::string("compression hint set to best ") +
                     (compressionRatio_ ? "ratio" : "speed"));
  // Broadcast even when the value is unchanged, unlike in apply(), so the asker gets its
  // confirmation either way. The hint is not saved at once but goes into the next state written.
  request.sink.broadcast(events::compression(compressionRatio_));
}

void RequestDispatcher::reloadRequest(const Request& request) {
  try {
    // Goes through the lifecycle and not straight to reload() above; a state that cannot be loaded
    // is reported to the asker.
    parts_.lifecycle.reload();
  } catch (const StateError& error) {
    refuse(request, std::string("cannot reload: ") + error.what());
  }
}

void RequestDispatcher::stop(const Request& request) {
  parts_.logger.notice("client " + std::to_string(request.client) + " asked the daemon to stop");
  parts_.lifecycle.shutdown();
}

void RequestDispatcher::save(const Request& request) {
  // The save then happens through passwordHashed() and persist(), where a failure is logged but
  // not sent to this client.
  if (parts_.shares.hashing()) {
    parts_.logger.info("the state is saved once the password being hashed is stored");
    return;
  }
  // The client is kept as an id, not as a session: if it has left before the write ends,
  // ControlServer::send() does not find it and drops the event.
  const ClientId client = request.client;
  EventSink& sink = request.sink;
  parts_.writer.write(parts_.store.encode(state()), [this, client, &sink](const std::string& error) {
    if (error.empty()) {
      parts_.logger.info("saved the state to " + parts_.store.path());
      return;
    }
    parts_.logger.error("cannot save the state: " + error);
    sink.send(client, events::error("cannot save the state: " + error));
  });
}

}  // namespace lumaportd
