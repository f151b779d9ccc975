/*
 * Loads vhci-hcd status texts from the fixture directory and rewrites a port's line in them.
 */
#include "vhci_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace lumaportd::test {

std::string fixture(const char* name) {
  std::ifstream in(std::filesystem::path(LUMAPORT_FIXTURE_VHCI) / name);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string used(const std::string& status, int port, int speed, const std::string& busid) {
  char number[8];
  std::snprintf(number, sizeof number, "%04d", port);
  // Matches only a free port's line, with port 1 written as 0001; a port already used or absent
  // leaves the text unchanged.
  const std::regex line(std::string(" ") + number + " 004 000 00000000 000000 0-0");
  return std::regex_replace(
      status, line,
      std::string(" ") + number + " 006 00" + std::to_string(speed) + " 00110005 000007 " + busid);
}

}  // namespace lumaportd::test
