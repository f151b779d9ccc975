// The real daemon's USB/IP listener on loopback, as the kernel's usbip tools
// would talk to it: the list holds only the share without password, and an
// import of anything else is refused with status 1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "daemon_process.h"
#include "process.h"
#include "stream_sockets.h"
#include "sysfs_tree.h"
#include "temp_dir.h"
#include "usbip/usbip_messages.h"
#include "wire/device_json.h"
#include "wire_client.h"

namespace lumaportd {
namespace {

constexpr char kOpen[] = "19-9.9";
constexpr char kLocked[] = "19-9.8";

class DaemonUsbipTest : public testing::Test {
 protected:
  void SetUp() override {
    // Names no real machine has: the daemon's export writes to the real /sys.
    tree_.plug(kOpen, "Open");
    tree_.plug(kLocked, "Locked");
    tree_.describeForUsbip(kOpen, 19, 5);
    tree_.describeForUsbip(kLocked, 19, 6);
    std::vector<std::string> arguments =
        test::DaemonProcess::standard(socket_, tree_.root(), state_);
    arguments.insert(arguments.end(), {"--usbip", "127.0.0.1:" + std::to_string(usbipPort_)});
    daemon_ = std::make_unique<test::DaemonProcess>(socket_, arguments, dir_.file("log"));
    ASSERT_TRUE(daemon_->running()) << daemon_->log();
    test::WireClient client(socket_);
    client.sendHello();
    brannic::Device open("", testing_process::freeTcpPort(), kOpen);
    brannic::Device locked("", testing_process::freeTcpPort(), kLocked);
    locked.setPassword("secret");
    for (const brannic::Device& device : {open, locked}) {
      client.exchange({{{"type", "share"}, {"device", wire::deviceToJson(device, true)}}});
    }
  }

  // Sends `request` to the USB/IP port and reads until the daemon closes
  // (or resets: it closes with bytes of a request it did not read).
  std::string ask(const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(usbipPort_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(test::writeAll(fd, request));
    const timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string reply;
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, got);
    EXPECT_TRUE(got == 0 || errno == ECONNRESET) << std::strerror(errno);
    ::close(fd);
    return reply;
  }

  test::TempDir dir_;
  test::SysfsTree tree_;
  std::string socket_ = dir_.file("lumaportd.sock");
  std::string state_ = dir_.file("state.json");
  unsigned short usbipPort_ = testing_process::freeTcpPort();
  std::unique_ptr<test::DaemonProcess> daemon_;
};

TEST_F(DaemonUsbipTest, ListsOnlyTheShareWithoutPassword) {
  const std::vector<UsbipDevice> listed = decodeDevlistReply(ask(encodeDevlistRequest()));
  ASSERT_EQ(listed.size(), 1u) << daemon_->log();
  EXPECT_EQ(listed[0].busid, kOpen);
  EXPECT_EQ(listed[0].path,
            std::filesystem::canonical(tree_.root() + "/bus/usb/devices/" + kOpen).string());
  EXPECT_EQ(listed[0].busnum, 19u);
  EXPECT_EQ(listed[0].devnum, 5u);
  EXPECT_EQ(listed[0].interfaces, (std::vector<UsbipInterface>{{0x08, 0x06, 0x50}}));
}

TEST_F(DaemonUsbipTest, RefusesImportsItCannotServe) {
  // One has a password, 2-1 is not shared, and the open one has no
  // usbip-host here to take it: each is refused the same way, and the log
  // says why.
  for (const char* busid : {kLocked, "2-1", kOpen}) {
    EXPECT_EQ(decodeImportReply(ask(encodeImportRequest(busid))), std::nullopt) << busid;
  }
  const std::string log = daemon_->log();
  for (const std::string& why :
       {std::string(kLocked) + " is not shared for USB/IP",
        std::string("2-1 is not shared for USB/IP"), std::string("cannot export ") + kOpen}) {
    EXPECT_NE(log.find("refused a USB/IP import by 127.0.0.1: " + why), std::string::npos) << log;
  }
}

TEST_F(DaemonUsbipTest, ClosesOnAnythingElse) {
  for (const std::string& request :
       {std::string("LMPT\x01", 5) + std::string(32, 'k'), encodeHeader({0x0106, 0x8005, 0}),
        encodeHeader({usbip::kVersion, 0x0005, 0})}) {
    EXPECT_EQ(ask(request), "");
  }
  EXPECT_EQ(decodeDevlistReply(ask(encodeDevlistRequest())).size(), 1u);
}

}  // namespace
}  // namespace lumaportd
