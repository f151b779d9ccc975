// usbip_direct: the kernel's own USB/IP with the socket handed over directly,
// inside one machine. The baseline for the data path, and the proof that the
// sysfs export and import seams work on a real kernel.
//
//   usbip_direct attach [--socketpair | --netns SERVER,CLIENT,ADDRESS]
//                       [--sysfs ROOT] BUSID
//       exports BUSID, joins it over TCP on loopback (or a socketpair, or
//       TCP from the network namespace CLIENT to ADDRESS in SERVER) to a
//       vhci port, waits for its disk and prints "PORT DISK" (e.g. "0 sdb");
//       with --no-disk (a device that is no disk) it waits for the device
//       and prints "PORT BUSID", its bus id on vhci-hcd (e.g. "0 3-1")
//   usbip_direct detach [--sysfs ROOT] PORT
//   usbip_direct release [--sysfs ROOT] BUSID
//   usbip_direct modules
//       loads the modules lumaportd needs as it does, one line for each
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel_error.h"
#include "kernel/kernel_modules.h"
#include "kernel/sysfs_usb_export.h"
#include "kernel/vhci_status.h"
#include "kernel/vhci_usb_import.h"

namespace {

namespace fs = std::filesystem;
using lumaportd::KernelError;

constexpr auto kDiskWait = std::chrono::seconds(60);

[[noreturn]] void failSystem(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Where the TCP connection runs: both ends in this network namespace over
// 127.0.0.1, or the listening end in one named namespace (as `ip netns`
// names them) and the dialling end in another.
struct Route {
  std::string serverNetns, clientNetns;
  in_addr_t address = htonl(INADDR_LOOPBACK);
};

// Moves this process into the network namespace `name` ("" for none).
void enterNetns(const std::string& name) {
  if (name.empty()) return;
  const std::string path = "/run/netns/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) failSystem("enter " + path);
  ::close(fd);
}

// Two connected stream sockets: a TCP connection along `route`, or a
// socketpair.
std::pair<int, int> connectedPair(bool socketpair, const Route& route) {
  int ends[2];
  if (socketpair) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) failSystem("socketpair");
    return {ends[0], ends[1]};
  }
  enterNetns(route.serverNetns);
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = route.address;
  socklen_t size = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    failSystem("listen");
  }
  enterNetns(route.clientNetns);
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    failSystem("connect");
  }
  int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (server < 0) failSystem("accept");
  ::close(listener);
  const int on = 1;
  for (int fd : {server, client}) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return {server, client};
}

// The bus id vhci-hcd gave the device attached on `port`, once it has one.
std::string localBusid(const lumaportd::VhciUsbImport& importer, int port) {
  for (const lumaportd::VhciPort& entry : importer.ports()) {
    if (entry.port == port && entry.localBusid != "0-0") return entry.localBusid;
  }
  return "";
}

// The disk (sdX) on the USB device `busid`, once the kernel has made it.
std::string diskOf(const fs::path& sysfs, const std::string& busid) {
  std::error_code error;
  for (fs::directory_iterator it(sysfs / "block", error), end; !error && it != end;
       it.increment(error)) {
    const std::string path = fs::canonical(it->path(), error).string();
    if (!error && path.find("/" + busid + "/") != std::string::npos) {
      return it->path().filename().string();
    }
  }
  return "";
}

// The disk on vhci port `port` once it is there, or with `noDisk` the bus id
// of the device there once it has one.
std::string waitForDevice(const fs::path& sysfs, const lumaportd::VhciUsbImport& importer,
                          int port, bool noDisk) {
  const auto deadline = std::chrono::steady_clock::now() + kDiskWait;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string busid = localBusid(importer, port);
    if (noDisk && !busid.empty()) return busid;
    const std::string disk = busid.empty() ? "" : diskOf(sysfs, busid);
    if (!disk.empty() && fs::exists("/dev/" + disk)) return disk;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error(std::string(noDisk ? "no device" : "no disk") + " appeared on vhci port " +
                           std::to_string(port) + " within " + std::to_string(kDiskWait.count()) +
                           " s");
}

int attach(const fs::path& sysfs, const std::string& busid, bool socketpair, const Route& route,
           bool noDisk) {
  lumaportd::SysfsUsbExport exporter(sysfs);
  lumaportd::VhciUsbImport importer(sysfs);
  const lumaportd::ExportedDevice device = exporter.bind(busid);
  const auto [server, client] = connectedPair(socketpair, route);
  exporter.start(busid, server);
  const int port = importer.freePort(device.busnum, device.devnum, device.speed);
  importer.attach(port, client, device.busnum, device.devnum, device.speed);
  // The kernel holds its own references to both ends.
  ::close(server);
  ::close(client);
  std::cout << port << " " << waitForDevice(sysfs, importer, port, noDisk) << std::endl;
  return 0;
}

int loadModules() {
  bool all = true;
  for (const lumaportd::ModuleLoad& load : lumaportd::KernelModules().loadAll()) {
    std::cout << load.module << ": " << (load.loaded ? "loaded" : "failed: " + load.reason)
              << "\n";
    all = all && load.loaded;
  }
  return all ? 0 : 1;
}

int usage() {
  std::cerr << "usage: usbip_direct attach [--socketpair | --netns SERVER,CLIENT,ADDRESS]\n"
               "                           [--sysfs ROOT] [--no-disk] BUSID\n"
               "       usbip_direct detach [--sysfs ROOT] PORT\n"
               "       usbip_direct release [--sysfs ROOT] BUSID\n"
               "       usbip_direct modules\n";
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fs::path sysfs = "/sys";
  bool socketpair = false, noDisk = false;
  Route route;
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--socketpair") {
      socketpair = true;
    } else if (args[i] == "--no-disk") {
      noDisk = true;
    } else if (args[i] == "--netns" && i + 1 < args.size()) {
      std::istringstream fields(args[++i]);
      std::string address;
      std::getline(fields, route.serverNetns, ',');
      std::getline(fields, route.clientNetns, ',');
      std::getline(fields, address);
      if (::inet_pton(AF_INET, address.c_str(), &route.address) != 1) return usage();
    } else if (args[i] == "--sysfs" && i + 1 < args.size()) {
      sysfs = args[++i];
    } else {
      words.push_back(args[i]);
    }
  }
  if (words.size() == 1 && words[0] == "modules") return loadModules();
  if (words.size() != 2) return usage();
  try {
    if (words[0] == "attach") return attach(sysfs, words[1], socketpair, route, noDisk);
    if (words[0] == "detach") {
      lumaportd::VhciUsbImport(sysfs).detach(std::stoi(words[1]));
      return 0;
    }
    if (words[0] == "release") {
      std::string why;
      if (lumaportd::SysfsUsbExport(sysfs).release(words[1], why)) return 0;
      throw std::runtime_error(why);
    }
    return usage();
  } catch (const std::exception& error) {
    std::cerr << "usbip_direct: " << error.what() << "\n";
    return 1;
  }
}
