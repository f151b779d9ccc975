// Turns one decoded daemon message into the matching TandrelEventHandler
// call. A message is checked whole before the call, so a bad one calls nothing.
#pragma once

#include "tandrel/event_handler.h"
#include "wire/frame.h"

namespace brannic {

// Calls the handler operation for `message`; skips unknown types. Throws
// wire::DecodeError, before any call, when a member is missing, has the
// wrong type or holds an invalid device or remote state.
void dispatchEvent(const wire::Message& message, TandrelEventHandler& handler);

}  // namespace brannic
