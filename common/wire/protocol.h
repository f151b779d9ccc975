// The messages between the controller library and the daemon. Both sides
// include this header; doc/wire_format.md describes the frames byte by byte.
//
// Every frame is a 4-byte big-endian body length followed by the body, one
// JSON object of at most kMaxBody bytes with a string member "type". Each side
// first sends a hello: {"type":"hello","protocol":1} from the front-end, and
// {"type":"hello","protocol":1,"version":"..."} from the daemon. A peer that
// speaks another protocol number, or sends anything else first, is dropped.
// Unknown types are skipped, so that a later protocol can add messages.
#pragma once

#include <cstddef>

namespace wire {

constexpr int kProtocol = 1;
constexpr size_t kHeaderSize = 4;
constexpr size_t kMaxBody = 1 << 20;

// Members used by several messages.
namespace key {
constexpr const char* kType = "type";
constexpr const char* kProtocol = "protocol";
constexpr const char* kVersion = "version";
constexpr const char* kDevice = "device";    // a device object, wire/device_json.h
constexpr const char* kHost = "host";        // string
constexpr const char* kDevname = "devname";  // string: kernel name of a local port
constexpr const char* kText = "text";        // string
constexpr const char* kLevel = "level";      // integer 0-7
constexpr const char* kRatio = "ratio";      // bool: compression, true = best ratio
constexpr const char* kFlag = "flag";        // bool, see each message
constexpr const char* kInfo = "info";        // descriptor object, wire/device_json.h
constexpr const char* kPorts = "ports";      // integer: a hub's downstream ports
constexpr const char* kName = "name";        // string
constexpr const char* kState = "state";      // string: one of the remote states
}  // namespace key

// Requests, front-end to daemon. Members beside "type" in brackets.
namespace request {
constexpr const char* kHello = "hello";                    // [protocol]
constexpr const char* kEnumLocal = "enum_local";
constexpr const char* kEnumShared = "enum_shared";
constexpr const char* kEnumRemote = "enum_remote";
constexpr const char* kFindServers = "find_servers";
constexpr const char* kFindServerDevices = "find_server_devices";  // [host]
constexpr const char* kShare = "share";                    // [device], with password
constexpr const char* kUnshare = "unshare";                // [device]
constexpr const char* kUnshareAll = "unshare_all";
constexpr const char* kDisconnectClient = "disconnect_client";  // [device]
constexpr const char* kRemoteAdd = "remote_add";           // [device]
constexpr const char* kRemoteDelete = "remote_delete";     // [device]
constexpr const char* kRemoteConnect = "remote_connect";   // [device, flag: reconnect]
constexpr const char* kRemoteDisconnect = "remote_disconnect";  // [device]
constexpr const char* kGetLoglevel = "get_loglevel";
constexpr const char* kSetLoglevel = "set_loglevel";       // [level]
constexpr const char* kGetVersion = "get_version";
constexpr const char* kGetCompression = "get_compression";
constexpr const char* kSetCompression = "set_compression";  // [ratio]
constexpr const char* kReload = "reload";
constexpr const char* kStop = "stop";
constexpr const char* kSave = "save";
}  // namespace request

// Events, daemon to front-end. Devices sent by the daemon never hold a password.
namespace event {
constexpr const char* kHello = "hello";                    // [protocol, version]
constexpr const char* kError = "error";                    // [text]
constexpr const char* kMessage = "message";                // [text, flag: incoming]
constexpr const char* kVersion = "version";                // [version]
constexpr const char* kLoglevel = "loglevel";              // [level]
constexpr const char* kLocalEnumerated = "local_enumerated";
constexpr const char* kSharedEnumerated = "shared_enumerated";
constexpr const char* kRemoteEnumerated = "remote_enumerated";
constexpr const char* kServerFound = "server_found";       // [host]
constexpr const char* kServerDevice = "server_device";     // [device]
constexpr const char* kServerEnumerated = "server_enumerated";  // [host]
constexpr const char* kLocalInfo = "local_info";           // [devname, info]
constexpr const char* kLocalPlug = "local_plug";           // [devname, ports, name, flag: plugged]
constexpr const char* kLocalShare = "local_share";         // [device, flag: shared]
constexpr const char* kLocalClient = "local_client";       // [device, flag: acquired]
constexpr const char* kRemoteState = "remote_state";       // [device, state]
constexpr const char* kRemoteDeleted = "remote_deleted";   // [device]
// The server of a port connected by key forgot the key: the port waits,
// reconnecting, for a remote_connect that gives its password again.
constexpr const char* kRemotePassword = "remote_password";  // [device]
constexpr const char* kCompression = "compression";        // [ratio]
}  // namespace event

// Values of "state" in remote_state.
namespace state {
constexpr const char* kConnecting = "connecting";
constexpr const char* kConnected = "connected";
constexpr const char* kReconnecting = "reconnecting";
constexpr const char* kDisconnecting = "disconnecting";
constexpr const char* kDisconnected = "disconnected";
}  // namespace state

}  // namespace wire
