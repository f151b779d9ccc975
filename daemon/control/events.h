// The daemon's side of the wire: one function per event it sends, so that
// member names live in one place. Devices are sent without their password.
#pragma once

#include <string>

#include "devices/local_device.h"
#include "tandrel/device.h"
#include "wire/frame.h"

namespace lumaportd::events {

wire::Message hello(const std::string& version);
wire::Message error(const std::string& text);
wire::Message version(const std::string& version);
wire::Message message(const std::string& text, bool incoming);
wire::Message loglevel(int level);
wire::Message compression(bool ratio);
wire::Message localPlug(const LocalDevice& device, bool plugged);
wire::Message localInfo(const LocalDevice& device);
wire::Message localShare(const brannic::Device& device, bool shared);
wire::Message localClient(const brannic::Device& device, bool acquired);
wire::Message serverDevice(const brannic::Device& device);
wire::Message serverEnumerated(const std::string& host);
wire::Message remoteState(const brannic::Device& device, const char* state);
wire::Message remoteDeleted(const brannic::Device& device);
wire::Message remotePassword(const brannic::Device& device);
wire::Message serverFound(const std::string& host);
// An event with no members: the ends of enumerations.
wire::Message bare(const char* type);

}  // namespace lumaportd::events
