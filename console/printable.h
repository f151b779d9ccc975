// Text from a daemon or a peer (error texts, device texts, descriptor
// strings, nicknames) made safe for a terminal before it is printed.
#pragma once

#include <string>

// `text` with every control character (C0, DEL and C1) and every byte that is
// not part of valid UTF-8 written as \xHH in lower-case hex, so that no such
// text can move the cursor, retitle the terminal or hide a line. Printable
// ASCII (backslash included) and other UTF-8 characters are kept as they are,
// so ordinary text comes out byte for byte.
std::string printable(const std::string& text);
