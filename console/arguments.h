// Text helpers for command arguments: "[host:]tcp_port" words, flag words and
// keyword prefixes. Pure functions, so the rules can be tested as tables.
#pragma once

#include <string>

// Cuts "host:port", "[host]:port" (IPv6) or "port" into host and port text;
// the host is empty when the text names only a port.
void splitHostPort(const std::string& text, std::string& host,
                   std::string& port);

// Decimal port 1-65535 with an optional sign; "-n" counts back from 65536,
// so "-1" is 65535. Leaves `port` untouched and returns false otherwise.
bool parsePort(const std::string& text, unsigned short& port);

// "1"/"+1" are true and "0"/"+0"/"-0" false; other text is true when, in
// upper case, it is Y, YES, TRUE or `word`.
bool parseFlag(const std::string& text, const char* word);

// Seconds as a plain decimal number (sign, digits, point, exponent; no
// blanks) to whole milliseconds, cut towards zero. False for other text, for
// less than one millisecond, and for a value that is not finite or does not
// fit an int.
bool parseWaitTime(const std::string& text, int& milliseconds);

// True when `text` is a non-empty prefix of `word` ("lo" of "local").
bool isPrefixOf(const std::string& text, const std::string& word);
