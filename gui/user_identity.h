// Whether the window runs as root, behind a seam: the program only warns when
// it does not, and tests (which run as root) replace the user id source to
// see those warnings.
#pragma once

#include <sys/types.h>

using UserIdSource = uid_t (*)();

// Replaces the source of the real user id; nullptr restores getuid.
void setUserIdSource(UserIdSource source);

bool runningAsRoot();

// The entry's warning before any window exists: a debug line when not root.
void warnIfNotRoot();
