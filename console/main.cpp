// lumaportc: the console front-end of the lumaport daemon.
#include <unistd.h>

#include <exception>
#include <iostream>

#include "entry.h"
#include "printable.h"

int main(int argc, char** argv) {
  if (getuid() != 0) {
    std::cerr << "Please start program as root!!" << std::endl;
    return 1;
  }
  try {
    return runConsole(argc, argv) != 0 ? 1 : 0;
  } catch (const std::exception& error) {
    // The text may come from the daemon or a device, hence printable(). The exit status is 1 even
    // when nothing is printed.
    if (*error.what() != '\0') std::cerr << printable(error.what()) << std::endl;
    return 1;
  }
}
