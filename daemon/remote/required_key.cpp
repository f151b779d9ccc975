/*
 * Words the refusal from its arguments alone: logging it, closing the channel and sending nothing
 * are left to the caller.
 */
#include "remote/required_key.h"

namespace lumaportd {

std::string keyRefusal(const std::string& host, const std::string& shown,
                       const RequiredKey& required) {
  return "the key of server " + host + " is " + shown + ", not " + required.fingerprint +
         " as rule " + required.rule +
         " names it: it is sent no password and none of its devices is attached";
}

}  // namespace lumaportd
