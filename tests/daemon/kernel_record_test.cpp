// The record of what the daemon holds in the kernel's USB/IP drivers: its
// file, the exports and imports that keep it, and a daemon start that gives
// back exactly what it names while other tools' devices and ports stay.
#include "kernel/kernel_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "daemon.h"
#include "fake_discovery.h"
#include "fake_uevent_source.h"
#include "fake_usb_sysfs.h"
#include "kernel/kernel_error.h"
#include "kernel/recorded_usb_export.h"
#include "kernel/recorded_usb_import.h"
#include "kernel/sysfs_usb_export.h"
#include "kernel/vhci_usb_import.h"
#include "state/atomic_file.h"
#include "temp_dir.h"
#include "vhci_fixture.h"
#include "write_journal.h"

namespace lumaportd {
namespace {

namespace fs = std::filesystem;
using Writes = std::vector<std::string>;

// Members are built in the order they are declared, and that order matters: path_ needs dir_, and
// record_ needs both path_ and logger_. Logged text gathers in log_, so a test can check what was
// said as well as that nothing was.
class KernelRecordTest : public testing::Test {
 protected:
  // The file as it is now; "(none)" when there is none.
  std::string file() const { return readWholeFile(path_).value_or("(none)"); }
  Writes start(test::FakeUsbSysfs& tree);

  test::TempDir dir_;
  std::string path_ = dir_.file("kernel_record");
  std::string log_;
  // The level is dropped, and each message gets a newline so that tests can match whole lines.
  Logger logger_{[this](int, const std::string& line) { log_ += line + "\n"; }};
  KernelRecord record_{path_, logger_};
};

// Entries go in unsorted and come out sorted by name, exports ahead of imports, whatever order
// they were added in.
TEST_F(KernelRecordTest, TheFileNamesWhatIsHeldAndGoesWhenNothingIs) {
  EXPECT_TRUE(record_.addExport("2-1"));
  EXPECT_TRUE(record_.addImport(47));
  EXPECT_TRUE(record_.addExport("1-1.2"));
  // Adding an entry that is already there answers false and leaves a single line for it in the
  // file.
  EXPECT_FALSE(record_.addExport("2-1"));
  EXPECT_EQ(file(), "export 1-1.2\nexport 2-1\nimport 47\n");

  // A second object on the same path shares no memory with record_, so what it holds after load()
  // came from the file alone.
  KernelRecord read(path_, logger_);
  read.load();
  EXPECT_EQ(read.exports(), (std::set<std::string>{"1-1.2", "2-1"}));
  EXPECT_EQ(read.imports(), std::set<int>{47});

  record_.removeExport("1-1.2");
  record_.removeImport(47);
  EXPECT_EQ(file(), "export 2-1\n");
  // Taking out the last entry removes the file itself. An empty file would read as "" here, not as
  // "(none)".
  record_.removeExport("2-1");
  EXPECT_EQ(file(), "(none)");
  EXPECT_EQ(log_, "");
}

TEST_F(KernelRecordTest, LoadingSkipsWhatIsNoEntry) {
  // Two good lines, then one of each kind that must be skipped: a path, an interface name with a
  // colon, a word for a number, two numbers, a negative one, one too large, an unknown verb, an
  // empty line and a verb alone. "import 4 5" is dropped whole, not read as port 4.
  std::ofstream(path_) << "export 1-1.2\nimport 3\nexport ../usb\nexport 1-1:1.0\nimport x\n"
                          "import 4 5\nimport -6\nimport 9999999\nunbind 2-1\n\nexport\n";
  record_.load();
  EXPECT_EQ(record_.exports(), std::set<std::string>{"1-1.2"});
  EXPECT_EQ(record_.imports(), std::set<int>{3});
}

// Stands in for the kernel: each call notes the record file as it was then.
struct SpyKernel : UsbExport, UsbImport {
  explicit SpyKernel(const std::string& path) : path(path) {}

  ExportedDevice bind(const std::string&) override {
    // Noted before the refusal below, so a call that throws leaves its snapshot too.
    seen.push_back(readWholeFile(path).value_or("(none)"));
    if (refuse) throw KernelError("refused");
    return {1, 5, 3};
  }
  void start(const std::string&, int) override {}
  bool running(const std::string&) override { return false; }
  // The reason is filled in whatever the answer; giveBack = false plays a kernel that does not let
  // go of the device.
  bool release(const std::string&, std::string& why) override {
    why = "stuck";
    return giveBack;
  }
  int freePort(std::uint32_t, std::uint32_t, int) override { return 3; }
  void attach(int, int, std::uint32_t, std::uint32_t, int) override {
    seen.push_back(readWholeFile(path).value_or("(none)"));
    if (refuse) throw KernelError("refused");
  }
  bool attached(int) override { return true; }
  void detach(int) override {}

  std::string path;
  bool refuse = false;
  bool giveBack = true;
  Writes seen;
};

TEST_F(KernelRecordTest, AnEntryIsWrittenBeforeTheKernelIsToldAndGoesWhenItLetsGo) {
  SpyKernel kernel(path_);
  RecordedUsbExport exporter(kernel, record_);
  RecordedUsbImport importer(kernel, record_);

  exporter.bind("1-1.2");
  importer.attach(importer.freePort(1, 5, 3), 9, 1, 5, 3);
  // The port is 3 because the spy's freePort always says so; the second snapshot still holds the
  // export made before it.
  EXPECT_EQ(kernel.seen, (Writes{"export 1-1.2\n", "export 1-1.2\nimport 3\n"}));

  std::string why;
  kernel.giveBack = false;
  EXPECT_FALSE(exporter.release("1-1.2", why));
  EXPECT_EQ(file(), "export 1-1.2\nimport 3\n");  // still held: the next start tries again
  kernel.giveBack = true;
  EXPECT_TRUE(exporter.release("1-1.2", why));
  importer.detach(3);
  EXPECT_EQ(file(), "(none)");

  // A refused call must take back the entry it had just written, or the next start would try to
  // give back something never held.
  kernel.refuse = true;
  EXPECT_THROW(exporter.bind("2-1"), KernelError);
  EXPECT_THROW(importer.attach(3, 9, 1, 5, 3), KernelError);
  EXPECT_EQ(file(), "(none)");
}

TEST_F(KernelRecordTest, WithoutARecordTheKernelIsNotTold) {
  // A regular file used as a directory makes the write fail with "Not a directory" even for root,
  // whom permission bits would not stop.
  std::ofstream(dir_.file("plain")) << "";
  KernelRecord unwritable(dir_.file("plain/kernel_record"), logger_);
  SpyKernel kernel(path_);
  RecordedUsbExport exporter(kernel, unwritable);
  RecordedUsbImport importer(kernel, unwritable);
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { exporter.bind("1-1.2"); }, "cannot export 1-1.2: cannot record it in "},
      {[&] { importer.attach(3, 9, 1, 5, 3); }, "cannot attach on virtual port 3: cannot record it in "},
  };
  for (const auto& [call, start] : cases) {
    try {
      call();
      // Reached only when the call returned without throwing.
      ADD_FAILURE() << start;
    } catch (const KernelError& error) {
      EXPECT_EQ(error.what(), start + dir_.file("plain/kernel_record") + ": Not a directory");
    }
  }
  // The spy notes every bind and attach, so an empty list shows that the failure came before
  // either reached the kernel.
  EXPECT_EQ(kernel.seen, Writes{});
}

// usbip-host holds 1-1.2 (recorded) and 2-1 (another tool's); vhci-hcd has
// port 47 (recorded) and port 0 (another tool's) in use.
TEST_F(KernelRecordTest, AStartGivesBackExactlyWhatTheRecordNames) {
  test::FakeUsbSysfs tree;
  tree.plug("2-1", "480");
  tree.exported("1", "1-1.2");
  tree.exported("2", "2-1");
  tree.write("devices/platform/vhci_hcd.0/status", test::fixture("status"));
  // Port 47 is marked as in use in the second status file, so the start has to look beyond the
  // first one to find it.
  tree.write("devices/platform/vhci_hcd.0/status.1",
             test::used(test::fixture("status.1"), 47, 5, "4-3"));
  tree.write("devices/platform/vhci_hcd.0/detach", "");
  // Written by hand before the daemon exists, as an earlier run would have left it.
  std::ofstream(dir_.file("kernel_record")) << "export 1-1.2\nimport 47\n";

  // The order counts: the device is unbound first, and its bus ID leaves match_busid before the
  // probe, or usbip-host could claim it again instead of the machine's own driver.
  EXPECT_EQ(start(tree),
            (Writes{"bus/usb/drivers/usbip-host/unbind: 1-1.2",
                    "bus/usb/drivers/usbip-host/match_busid: del 1-1.2",
                    "bus/usb/drivers_probe: 1-1.2", "devices/platform/vhci_hcd.0/detach: 47"}));
  EXPECT_EQ(file(), "(none)");
  for (const char* line : {"gave 1-1.2, left exported by an earlier run, back to this machine\n",
                           "detached the device an earlier run left on virtual port 47\n"}) {
    EXPECT_NE(log_.find(line), std::string::npos) << log_;
  }
  // What belongs to the other tool must not even be mentioned in the log.
  for (const char* other : {"2-1", "port 0"}) {
    EXPECT_EQ(log_.find(other), std::string::npos) << log_;
  }
}

// A record that someone else than this daemon's user may have written, or
// that is not a file at all, names devices and ports of other tools at best.
struct BadRecord {
  // Also the suffix of the test's name, and what the test looks at to skip "foreign" without root.
  const char* name;
  // Puts the bad record at `path`; `dir` is for a file needed besides it, such as the target of
  // the symbolic link.
  std::function<void(const std::string& path, const test::TempDir& dir)> plant;
  std::string why;
};

class BadRecordTest : public KernelRecordTest, public testing::WithParamInterface<BadRecord> {};

// The entries are well formed, so only the file's kind, mode or owner can be why they are ignored.
// The mode is set by chmod because the umask could clear write bits at creation.
void writeRecord(const std::string& path, mode_t mode) {
  std::ofstream(path) << "export 1-1.2\nimport 47\n";
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST_P(BadRecordTest, IsLoggedAndIgnored) {
  if (::geteuid() != 0 && std::string(GetParam().name) == "foreign") {
    GTEST_SKIP() << "needs root to give the file to another user";
  }
  GetParam().plant(path_, dir_);
  const std::string line =
      "ignored " + path_ + ": " + GetParam().why + "; nothing it names is given back\n";
  // Checked twice: first on load() alone, where the log must hold this one line and no more, then
  // through a whole daemon start.
  record_.load();
  EXPECT_EQ(record_.exports(), std::set<std::string>{});
  EXPECT_EQ(record_.imports(), std::set<int>{});
  EXPECT_EQ(log_, line);

  // Cleared so that the line found at the end was logged by the daemon's start, not by the load
  // above.
  log_.clear();
  test::FakeUsbSysfs tree;
  tree.exported("1", "1-1.2");
  tree.write("devices/platform/vhci_hcd.0/status",
             test::used(test::fixture("status"), 47, 5, "4-3"));
  tree.write("devices/platform/vhci_hcd.0/status.1", test::fixture("status.1"));
  tree.write("devices/platform/vhci_hcd.0/detach", "");
  // The tree does have 1-1.2 exported, so heeding the record would show up here as writes.
  EXPECT_EQ(start(tree), Writes{});
  EXPECT_NE(log_.find(line), std::string::npos) << log_;
}

INSTANTIATE_TEST_SUITE_P(
    Records, BadRecordTest,
    testing::Values(
        BadRecord{"symlink",
                  [](const std::string& path, const test::TempDir& dir) {
                    // The target would be a good record by itself; the link alone makes it bad.
                    writeRecord(dir.file("elsewhere"), 0600);
                    fs::create_symlink(dir.file("elsewhere"), path);
                  },
                  "it is a symbolic link"},
        BadRecord{"fifo",
                  [](const std::string& path, const test::TempDir&) {
                    // Opening a fifo to read blocks until a writer comes, so a load that simply
                    // opened it would hang here.
                    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                  },
                  "it is not a regular file"},
        BadRecord{"group_writable",
                  [](const std::string& path, const test::TempDir&) { writeRecord(path, 0660); },
                  "users other than its owner can write to it"},
        BadRecord{"world_writable",
                  [](const std::string& path, const test::TempDir&) { writeRecord(path, 0606); },
                  "users other than its owner can write to it"},
        BadRecord{"foreign",
                  [](const std::string& path, const test::TempDir&) {
                    // Others may read this one but not write to it, which leaves the owner as the
                    // only fault.
                    writeRecord(path, 0644);
                    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                  },
                  "it belongs to user 65534, not to user 0"}),
    [](const testing::TestParamInfo<BadRecord>& info) { return info.param.name; });

// The writes a daemon start on `tree` makes; the record is beside its socket.
Writes KernelRecordTest::start(test::FakeUsbSysfs& tree) {
  Options options;
  options.socketPath = dir_.file("lumaportd.sock");
  options.sysfsRoot = tree.root().string();
  options.stateFile = dir_.file("state.json");
  options.rulesDir = dir_.file("rules");
  options.listenPort = 0;
  // Made before the daemon, so that it covers everything from start() to the end of run(). The
  // export and import are the real classes working on the fake tree; only uevents and discovery
  // are faked.
  test::WriteJournal journal(tree.root());
  Daemon daemon(
      options, logger_,
      [](boost::asio::io_context& io, Logger&) { return std::make_unique<test::FakeUeventSource>(io); },
      [](boost::asio::io_context& io, Logger&) { return std::make_unique<test::FakeDiscovery>(io); },
      Kernel{std::make_unique<SysfsUsbExport>(tree.root()),
             std::make_unique<VhciUsbImport>(tree.root()), {}});
  daemon.start();
  // Queued before the loop runs, so run() carries out the shutdown and returns instead of serving
  // on.
  boost::asio::post(daemon.io(), [&] { daemon.shutdown(); });
  daemon.run();
  return journal.take();
}

}  // namespace
}  // namespace lumaportd
