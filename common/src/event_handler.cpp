// The handler's out-of-line destructor anchors its vtable and type info in
// the library, so that front-ends and the library agree on one copy.
#include "tandrel/event_handler.h"

namespace brannic {

TandrelEventHandler::~TandrelEventHandler() = default;

void TandrelEventHandler::onRemotePasswordRequired(Device&) {}

}  // namespace brannic
