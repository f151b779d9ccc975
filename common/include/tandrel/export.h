// Symbol visibility for libtandrel: the library is built with hidden visibility
// and exports exactly what is marked TANDREL_EXPORT.
#pragma once

#define TANDREL_EXPORT __attribute__((visibility("default")))
