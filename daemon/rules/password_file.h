// The password of a rule, read from a file that only its owner can read: a
// rules file names the file and never holds the password itself.
#pragma once

#include <sys/types.h>

#include <string>

#include "peer/secret.h"

namespace lumaportd {

// The first line of `path`. Throws RuleError "password file PATH: ..." unless
// it is a regular file owned by root or `owner`, closed to group and others,
// readable, and its first line is not empty.
SecretText readPasswordFile(const std::string& path, uid_t owner);

// A digest of `password` keyed for this process only: it tells a rotated
// password file from an unchanged one without keeping the password itself.
std::string passwordDigest(const SecretText& password);

}  // namespace lumaportd
