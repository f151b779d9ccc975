// printable(): control characters and bytes outside UTF-8 as \xHH, every
// other byte as it is.
#include "printable.h"

#include <gtest/gtest.h>

namespace {

TEST(Printable, EscapesControlsAndBrokenUtf8Only) {
  const std::pair<std::string, std::string> cases[] = {
      {"remote:10.0.0.7:3240/usb1/port1,nick=office", "remote:10.0.0.7:3240/usb1/port1,nick=office"},
      {"back\\slash ~ and 'quotes'", "back\\slash ~ and 'quotes'"},
      {"M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x94\x8c", "M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x94\x8c"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\r\n\t\x7f", "\\x0d\\x0a\\x09\\x7f"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},        // C1 control in UTF-8
      {"\x9b" "2J", "\\x9b2J"},                 // C1 control as a lone byte
      {"\xc0\xaf \xed\xa0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"},  // overlong, surrogate
      {"\xe2\x82", "\\xe2\\x82"},               // cut short
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(printable(text), shown) << shown;
}

}  // namespace
