/*
 * Records what a client was let in under and later compares it with what the share asks now. The
 * comparison goes one way: a share that asks for less than before drops nobody.
 */
#include "sharing/loan_access.h"

namespace lumaportd {

// The share must exist, as the result of find() is used unchecked. The hash stays empty for a
// share without a password, which lostFor() later uses to pick its reason.
LoanAccess LoanAccess::grantedBy(const ShareManager& shares, const std::string& devname) {
  const brannic::Device device = *shares.find(devname);
  LoanAccess access;
  if (device.authorization()) access.passwordHash = shares.passwordHash(devname);
  access.encrypted = device.encryption();
  return access;
}

std::optional<std::string> LoanAccess::lostFor(const ShareManager& shares,
                                               const brannic::Device& device) const {
  const std::string devname = device.kernel_devname();
  if (usbip) {
    if (!openToUsbip(device)) return "the share is no longer open to USB/IP";
    return std::nullopt;
  }
  // A password whose hash is still being made counts as changed, without a comparison. A holder
  // let in without a password has an empty hash here and is told that one is now required.
  if (device.authorization() && (shares.hashing(devname) ||
                                 shares.passwordHash(devname) != passwordHash)) {
    if (passwordHash.empty()) return "the share now requires a password";
    return "the password of the share changed";
  }
  if (device.encryption() && !encrypted) return "the share now requires encryption";
  return std::nullopt;
}

}  // namespace lumaportd
