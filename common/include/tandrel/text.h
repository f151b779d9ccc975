// Text helpers shared by the front-ends: log level names and white-space
// splitting. White space is what isspace() in the "C" locale says it is.
#pragma once

#include <string>
#include <vector>

#include "tandrel/export.h"

namespace brannic {

// The syslog level names: 0 "emergency" ... 7 "debug"; "" for other numbers.
TANDREL_EXPORT std::string getLoglevelStr(int level);
// The level a name stands for, or -1 when it names none.
TANDREL_EXPORT int getLoglevelValue(const std::string& name);

// The words of `text`, cut at white space at most `n` times from the left
// (n < 0: no limit). The last word holds the rest of the text, inner and
// trailing white space included. A blank text gives no words.
TANDREL_EXPORT std::vector<std::string> split(const std::string& text, long n);
// The same from the right: the first word holds everything left of the
// last `n` words, its leading and trailing white space removed.
TANDREL_EXPORT std::vector<std::string> rsplit(const std::string& text,
                                               long n);

}  // namespace brannic
