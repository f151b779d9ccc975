// A third front-end in miniature: built only from the installed headers and
// pkg-config flags, it prints the name of log level 7.
#include <iostream>

#include <tandrel/tandrel.h>

int main() {
  std::cout << brannic::getLoglevelStr(7) << "\n";
  return 0;
}
