#include "datapath/kernel_tls.h"

#include <linux/tls.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace lumaportd {

namespace {

// What a kernel without the tls module, or without the cipher, answers.
// Anything else is a fault of the socket or of the caller.
bool meansNoKernelTls(int error) { return error == ENOENT || error == ENOPROTOOPT; }

// Hands one direction's keys to the kernel; the copy made for it is wiped.
int setKeys(int fd, int direction, const TlsKeys& keys, const SetSocketOption& setOption) {
  tls12_crypto_info_aes_gcm_128 info{};
  info.info.version = TLS_1_3_VERSION;
  info.info.cipher_type = TLS_CIPHER_AES_GCM_128;
  static_assert(sizeof info.key == sizeof keys.key && sizeof info.salt == sizeof keys.salt &&
                sizeof info.iv == sizeof keys.iv);
  std::memcpy(info.key, keys.key.data(), sizeof info.key);
  std::memcpy(info.salt, keys.salt.data(), sizeof info.salt);
  std::memcpy(info.iv, keys.iv.data(), sizeof info.iv);
  const int error = setOption(fd, SOL_TLS, direction, &info, sizeof info);
  sodium_memzero(&info, sizeof info);
  return error;
}

}  // namespace

bool enableKernelTls(int fd, const TlsKeys& tx, const TlsKeys& rx, std::string& why) {
  return enableKernelTls(fd, tx, rx, why,
                         [](int fd, int level, int name, const void* value, socklen_t size) {
                           return ::setsockopt(fd, level, name, value, size) == 0 ? 0 : errno;
                         });
}

bool enableKernelTls(int fd, const TlsKeys& tx, const TlsKeys& rx, std::string& why,
                     const SetSocketOption& setOption) {
  static const char kTls[] = "tls";
  int error = setOption(fd, IPPROTO_TCP, TCP_ULP, kTls, sizeof kTls);
  if (meansNoKernelTls(error)) {
    why = std::string("the kernel has no TLS (no tls module): ") + std::strerror(error);
    return false;
  }
  if (error != 0) {
    throw std::system_error(error, std::generic_category(),
                            "cannot switch the data socket to the kernel's TLS");
  }
  // Until a direction has its keys the kernel passes bytes through as they
  // are, so a refused send key still leaves a socket a relay can use.
  error = setKeys(fd, TLS_TX, tx, setOption);
  if (meansNoKernelTls(error)) {
    why = std::string("the kernel's TLS has no AES-128-GCM: ") + std::strerror(error);
    return false;
  }
  if (error != 0) {
    throw std::system_error(error, std::generic_category(),
                            "cannot give the kernel's TLS the send key");
  }
  error = setKeys(fd, TLS_RX, rx, setOption);
  if (error != 0) {
    throw std::system_error(error, std::generic_category(),
                            "cannot give the kernel's TLS the receive key");
  }
  return true;
}

}  // namespace lumaportd
