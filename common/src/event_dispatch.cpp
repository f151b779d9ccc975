// One table from event type to handler call. Members are read into locals
// first: a DecodeError must leave the handler untouched.
#include "event_dispatch.h"

#include <climits>
#include <functional>
#include <map>
#include <string>

#include "wire/device_json.h"
#include "wire/protocol.h"

namespace brannic {

namespace {

using wire::boolMember;
using wire::intMember;
using wire::stringMember;
namespace key = wire::key;
namespace event = wire::event;

using Dispatch =
    std::function<void(const wire::Message&, TandrelEventHandler&)>;

// Checks the long long before narrowing it: 4294967296 would otherwise typically arrive as 0. Only
// the int range is enforced, so a log level of 9 still reaches the handler, and the console prints
// it as an invalid value.
int intInIntRange(const wire::Message& message, const char* name) {
  const long long value = intMember(message, name);
  if (value < INT_MIN || value > INT_MAX)
    throw wire::DecodeError(std::string("integer out of range: ") + name);
  return static_cast<int>(value);
}

// The daemon never sends passwords; should one arrive anyway, it is dropped
// here so that no front-end can show it.
Device device(const wire::Message& message) {
  // Tested first because at() on an absent key throws the JSON library's own exception, which a
  // caller catching DecodeError would miss.
  if (!message.contains(key::kDevice))
    throw wire::DecodeError("missing device");
  Device device = wire::deviceFromJson(message.at(key::kDevice));
  // Read before the password is cleared and written back after, so the handler sees the flag as it
  // was decoded, whatever setPassword() does to it.
  const bool authorization = device.authorization();
  device.setPassword("");
  device.setAuthorization(authorization);
  return device;
}

// Fans one event type out to five handler operations, chosen by the state text. They share one
// signature, so a single member pointer type covers them.
void remoteState(const wire::Message& message, TandrelEventHandler& handler) {
  using Slot = void (TandrelEventHandler::*)(Device&);
  static const std::map<std::string, Slot> slots = {
      {wire::state::kConnecting, &TandrelEventHandler::onRemoteConnecting},
      {wire::state::kConnected, &TandrelEventHandler::onRemoteConnected},
      {wire::state::kReconnecting, &TandrelEventHandler::onRemoteReconnecting},
      {wire::state::kDisconnecting,
       &TandrelEventHandler::onRemoteDisconnecting},
      {wire::state::kDisconnected, &TandrelEventHandler::onRemoteDisconnected},
  };
  const auto slot = slots.find(stringMember(message, key::kState));
  // Unlike an unknown event type, which is skipped, an unknown state rejects the message.
  if (slot == slots.end()) throw wire::DecodeError("unknown remote state");
  // The operations take a non-const Device&, which cannot bind to a temporary, hence the named
  // local here and in the table. Changes a handler makes to it end with the call.
  Device d = device(message);
  (handler.*slot->second)(d);
}

// Built on the first call and shared by later ones. A new event needs an entry here, otherwise its
// messages are dropped silently, as happens to "hello". If two entries had the same key, the map
// would keep the first.
const std::map<std::string, Dispatch>& dispatchTable() {
  using H = TandrelEventHandler;
  using M = wire::Message;
  static const std::map<std::string, Dispatch> table = {
      {event::kError,
       [](const M& m, H& h) { h.onError(stringMember(m, key::kText)); }},
      {event::kMessage,
       [](const M& m, H& h) {
         // Argument evaluation order is unspecified; the local makes a missing text be reported
         // before a missing flag.
         const std::string text = stringMember(m, key::kText);
         h.onMessage(text, boolMember(m, key::kFlag));
       }},
      {event::kVersion,
       [](const M& m, H& h) { h.onVersion(stringMember(m, key::kVersion)); }},
      {event::kLoglevel,
       [](const M& m, H& h) { h.onLoglevel(intInIntRange(m, key::kLevel)); }},
      {event::kLocalEnumerated,
       [](const M&, H& h) { h.onLocalDeviceTreeEnumerated(); }},
      {event::kSharedEnumerated,
       [](const M&, H& h) { h.onSharedDevicesEnumerated(); }},
      {event::kRemoteEnumerated,
       [](const M&, H& h) { h.onRemoteDevicesEnumerated(); }},
      {event::kServerFound,
       [](const M& m, H& h) { h.onServerFound(stringMember(m, key::kHost)); }},
      {event::kServerDevice,
       [](const M& m, H& h) {
         Device d = device(m);
         h.onServerDeviceFound(d);
       }},
      {event::kServerEnumerated,
       [](const M& m, H& h) {
         h.onServerDevicesEnumerated(stringMember(m, key::kHost));
       }},
      {event::kLocalInfo,
       [](const M& m, H& h) {
         const std::string devname = stringMember(m, key::kDevname);
         if (!m.contains(key::kInfo)) throw wire::DecodeError("missing info");
         // The descriptor is decoded as an argument, so a bad one throws before the handler is
         // entered.
         h.onLocalDeviceInfo(devname, wire::infoFromJson(m.at(key::kInfo)));
       }},
      {event::kLocalPlug,
       [](const M& m, H& h) {
         const std::string devname = stringMember(m, key::kDevname);
         const int ports = intInIntRange(m, key::kPorts);
         const std::string name = stringMember(m, key::kName);
         h.onLocalAddedRemoved(devname, ports, name, boolMember(m, key::kFlag));
       }},
      {event::kLocalShare,
       [](const M& m, H& h) {
         Device d = device(m);
         h.onLocalSharedUnshared(d, boolMember(m, key::kFlag));
       }},
      {event::kLocalClient,
       [](const M& m, H& h) {
         Device d = device(m);
         h.onLocalAcquiredReleased(d, boolMember(m, key::kFlag));
       }},
      {event::kRemoteState, remoteState},
      {event::kRemotePassword,
       [](const M& m, H& h) {
         // The base class gives this operation an empty body, so a front-end that does not
         // override it ignores the event.
         Device d = device(m);
         h.onRemotePasswordRequired(d);
       }},
      {event::kRemoteDeleted,
       [](const M& m, H& h) {
         Device d = device(m);
         h.onRemoteDeleted(d);
       }},
      {event::kCompression,
       [](const M& m, H& h) {
         h.onCompressionHint(boolMember(m, key::kRatio));
       }},
  };
  return table;
}

}  // namespace

void dispatchEvent(const wire::Message& message, TandrelEventHandler& handler) {
  const auto& table = dispatchTable();
  // A missing or non-string type throws here, though FrameDecoder already refuses such messages.
  // What a handler throws passes through to the caller.
  const auto entry = table.find(stringMember(message, key::kType));
  if (entry != table.end()) entry->second(message, handler);
}

}  // namespace brannic
