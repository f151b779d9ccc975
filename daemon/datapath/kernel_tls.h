// The kernel's TLS record layer on a connected TCP socket: the kernel then
// encrypts and decrypts the USB/IP traffic itself, and the socket still goes
// to usbip-host or vhci-hcd as it is, with no copy through user space.
#pragma once

#include <sys/socket.h>

#include <array>
#include <functional>
#include <string>

namespace lumaportd {

// One direction's AES-128-GCM secrets from the handshake, laid out as TLS 1.3
// uses them: each record's nonce is salt || iv, XORed with its sequence number.
struct TlsKeys {
  std::array<unsigned char, 16> key{};
  std::array<unsigned char, 4> salt{};
  std::array<unsigned char, 8> iv{};
};

// setsockopt's shape, returning 0 or the errno, so tests can see what would
// reach the kernel and play its refusals.
using SetSocketOption =
    std::function<int(int fd, int level, int name, const void* value, socklen_t size)>;

// Switches `fd` to the kernel's TLS 1.3 record layer (cipher AES-128-GCM),
// sending with `tx` and receiving with `rx`, record sequence numbers from 0
// both ways. Call it where both peers agree the handshake ended and before
// anything else is read or written. Returns false, with the reason in `why`,
// when this kernel has no TLS or no AES-GCM for it: the socket still carries
// plain bytes, so a relay can encrypt instead. Throws std::system_error on any
// other failure; the socket must then not carry the session.
bool enableKernelTls(int fd, const TlsKeys& tx, const TlsKeys& rx, std::string& why);

// The same through `setOption` instead of the kernel's setsockopt.
bool enableKernelTls(int fd, const TlsKeys& tx, const TlsKeys& rx, std::string& why,
                     const SetSocketOption& setOption);

}  // namespace lumaportd
