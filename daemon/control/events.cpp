/*
 * Builds the messages the daemon sends to front-ends, each a new wire::Message with its event name
 * under kType and its data under further keys. The functions hold no state and send nothing: the
 * caller passes the result to an EventSink, or to Session::start for the greeting. kFlag means
 * something different from one event to the next, so a reader must look at kType first.
 */
#include "control/events.h"

#include "wire/device_json.h"
#include "wire/protocol.h"

namespace lumaportd::events {

namespace key = wire::key;
namespace event = wire::event;

wire::Message hello(const std::string& version) {
  // The protocol number is the wire's constant rather than an argument, so no caller can announce
  // another one.
  return {{key::kType, event::kHello}, {key::kProtocol, wire::kProtocol},
          {key::kVersion, version}};
}

wire::Message error(const std::string& text) {
  return {{key::kType, event::kError}, {key::kText, text}};
}

wire::Message version(const std::string& version) {
  return {{key::kType, event::kVersion}, {key::kVersion, version}};
}

wire::Message message(const std::string& text, bool incoming) {
  // kFlag is the direction here; StillWorking, for one, sends its notices with false.
  return {{key::kType, event::kMessage}, {key::kText, text}, {key::kFlag, incoming}};
}

wire::Message loglevel(int level) {
  return {{key::kType, event::kLoglevel}, {key::kLevel, level}};
}

wire::Message compression(bool ratio) {
  return {{key::kType, event::kCompression}, {key::kRatio, ratio}};
}

wire::Message localPlug(const LocalDevice& device, bool plugged) {
  return {{key::kType, event::kLocalPlug}, {key::kDevname, device.name},
          {key::kPorts, device.ports},     {key::kName, device.displayName()},
          {key::kFlag, plugged}};
}

wire::Message localInfo(const LocalDevice& device) {
  return {{key::kType, event::kLocalInfo}, {key::kDevname, device.name},
          {key::kInfo, wire::infoToJson(device.info)}};
}

wire::Message localShare(const brannic::Device& device, bool shared) {
  return {{key::kType, event::kLocalShare},
          {key::kDevice, wire::deviceToJson(device, false)},
          {key::kFlag, shared}};
}

wire::Message localClient(const brannic::Device& device, bool acquired) {
  return {{key::kType, event::kLocalClient},
          {key::kDevice, wire::deviceToJson(device, false)},
          {key::kFlag, acquired}};
}

wire::Message serverDevice(const brannic::Device& device) {
  return {{key::kType, event::kServerDevice}, {key::kDevice, wire::deviceToJson(device, false)}};
}

wire::Message serverEnumerated(const std::string& host) {
  return {{key::kType, event::kServerEnumerated}, {key::kHost, host}};
}

// The text of the state goes out unchanged, so a new wording at a caller changes what front-ends
// have to understand.
wire::Message remoteState(const brannic::Device& device, const char* state) {
  return {{key::kType, event::kRemoteState},
          {key::kDevice, wire::deviceToJson(device, false)},
          {key::kState, state}};
}

wire::Message remoteDeleted(const brannic::Device& device) {
  return {{key::kType, event::kRemoteDeleted},
          {key::kDevice, wire::deviceToJson(device, false)}};
}

wire::Message remotePassword(const brannic::Device& device) {
  return {{key::kType, event::kRemotePassword},
          {key::kDevice, wire::deviceToJson(device, false)}};
}

wire::Message serverFound(const std::string& host) {
  return {{key::kType, event::kServerFound}, {key::kHost, host}};
}

wire::Message bare(const char* type) { return {{key::kType, type}}; }

}  // namespace lumaportd::events
