// The device text that users copy from output and type back (grammar in
// doc/device_text.md). Only canonical texts parse, so printing is exact.
#pragma once

#include <string>

#include "tandrel/device.h"

namespace brannic {
namespace device_text {

// The text of a non-empty device, without password, name or client.
std::string format(const Device& device);
// The device a text stands for: a "local:" text when `local` is true, a
// "remote:" text otherwise. Empty unless format() gives back exactly `text`.
Device parse(const std::string& text, bool local);
// A field with every byte outside A-Z a-z 0-9 - . _ ~ * + written as %XX.
std::string escapeField(const std::string& field);

}  // namespace device_text
}  // namespace brannic
