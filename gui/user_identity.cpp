/*
 * Asks a replaceable function, or getuid when none is set, whether the user id is 0.
 */
#include "user_identity.h"

#include <unistd.h>

#include <QtGlobal>

namespace {
UserIdSource userIdSource = nullptr;
}

void setUserIdSource(UserIdSource source) { userIdSource = source; }

bool runningAsRoot() {
  return (userIdSource ? userIdSource() : getuid()) == 0;
}

void warnIfNotRoot() {
  if (!runningAsRoot()) qDebug("root privileges needed");
}
