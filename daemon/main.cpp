// lumaportd: the daemon on the kernel's own USB/IP drivers.
#include "daemon_main.h"

int main(int argc, char* argv[]) {
  return lumaportd::runDaemon(argc, argv, lumaportd::usbipKernel);
}
