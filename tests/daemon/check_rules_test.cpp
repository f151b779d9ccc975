// lumaportd --check-rules: the faults of a rules file and what the rules do
// with each device of the sysfs tree, printed without starting the daemon.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "daemon_process.h"
#include "process.h"

namespace lumaportd {
namespace {

// Runs the daemon's binary with --check-rules and compares its whole output and exit status with
// expected text. Each run goes through checkRules(), which puts the same fixture device tree in
// front of the test's own arguments, so the three devices 1-1.2, 1-1.3 and 2-1 turn up wherever
// share rules are judged. Rules files are fixtures, packaged files or files written into a
// temporary folder that lives as long as its test. The parameterised test also starts a real
// daemon on the same rules and tree, and holds its log against the preview.
testing_process::Result checkRules(std::vector<std::string> arguments) {
  testing_process::Command command;
  command.argv = {LUMAPORTD_BINARY, "--sysfs", test::basicSysfs()};
  command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
  return testing_process::run(command);
}

TEST(CheckRules, PrintsTheFaultsAndTheVerdictOfEveryDeviceButHubs) {
  // The path is part of the expected text, because faults and verdicts both name their rule as
  // file:line. Faults come first, then the devices in tree order.
  const std::string file = LUMAPORT_FIXTURE_RULES "/share.rules";
  const testing_process::Result result = checkRules({"--check-rules", file});
  EXPECT_EQ(result.out, file + ":5: \"encrypt\" wants yes or no\n" + file +
                            ":7: unknown rule \"bogus\"\n"
                            "1-1.2 046d:c52b \"Wireless Receiver\": ignored by " +
                            file +
                            ":3\n"
                            "1-1.3 0781:5581 \"Flash Drive\": share on port 7300 by " +
                            file +
                            ":4\n"
                            "2-1 1a86:7523 \"USB device 1a86:7523\": refused by " +
                            file +
                            ":6: cannot share 2-1 on TCP port 7300: it is used by the share of "
                            "1-1.3\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
}

// `text` with every {port} and {file} replaced.
std::string filled(std::string text, unsigned short port, const std::string& file) {
  for (const auto& [mark, value] :
       {std::pair<std::string, std::string>{"{port}", std::to_string(port)}, {"{file}", file}}) {
    // Each search starts again at the beginning of the text, so a value must not contain its own
    // mark or the loop would never end. A port number and a temporary path do not.
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

// One rules file and its outcome told twice: as --check-rules prints it and as the daemon logs it.
// The wordings differ, but both must give the same device the port and blame the same rule lines.
struct PortCase {
  const char* name;
  const char* rules;                // {port}: a free TCP port
  const char* preview;              // {file}: the rules file
  std::vector<const char*> logged;  // what the daemon logs of its shares
};

class CheckRulesPortTest : public testing::TestWithParam<PortCase> {};

// The preview shows the ports the daemon takes when it starts on the same
// rules and tree, and refuses what the daemon refuses.
TEST_P(CheckRulesPortTest, ShowsWhatTheDaemonDoes) {
  testing_process::TempDir dir;
  // Picked once per case and filled into the rules, the preview and the log lines alike, so that
  // all three speak of the same port.
  const unsigned short port = testing_process::freeTcpPort();
  const std::string file = dir.file("rules/share.rules");
  std::filesystem::create_directories(dir.file("rules"));
  testing_process::writeFile(file, filled(GetParam().rules, port, file));
  // Here --check-rules comes last and without a file, which makes it read the folder given by
  // --rules-dir.
  const testing_process::Result preview =
      checkRules({"--rules-dir", dir.file("rules"), "--check-rules"});
  EXPECT_EQ(preview.out, filled(GetParam().preview, port, file));
  // A device that gets no port is a verdict, not a fault in the file, so the status stays 0.
  EXPECT_EQ(preview.status, 0);

  const std::string socket = dir.file("lumaportd.sock");
  // The rules folder is not passed here by name. The arguments from standard() have to lead the
  // daemon to the folder under `dir`, otherwise no log line would name `file` and the comparison
  // below would fail.
  test::DaemonProcess daemon(
      socket, test::DaemonProcess::standard(socket, test::basicSysfs(), dir.file("state.json")),
      dir.file("lumaportd.log"));
  ASSERT_TRUE(daemon.running()) << daemon.log();
  // The rules are applied before the socket answers.
  std::istringstream lines(daemon.log());
  std::vector<std::string> shares;
  for (std::string line; std::getline(lines, line);) {
    // Only lines that name the rules file are kept, which drops the rest of the daemon's log. A
    // line in PortCase::logged must therefore contain {file}, or it could never be matched.
    if (line.find(file) != std::string::npos) shares.push_back(line);
  }
  std::vector<std::string> expected;
  for (const char* line : GetParam().logged) expected.push_back(filled(line, port, file));
  // Compares the number and order of the lines as well as their text, so an extra message about a
  // rule fails the test too.
  EXPECT_EQ(shares, expected) << daemon.log();
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CheckRulesPortTest,
    testing::Values(
        PortCase{"auto_before_fixed",
                 "ports {port}-{port}\nshare socket=1-1.2 port=auto\nshare socket=1-1.3 port=auto\n"
                 "share socket=2-1 port={port}\n",
                 "1-1.2 046d:c52b \"Wireless Receiver\": share on port {port} by {file}:2\n"
                 "1-1.3 0781:5581 \"Flash Drive\": no port of {port}-{port} is left for the share "
                 "by {file}:3\n"
                 "2-1 1a86:7523 \"USB device 1a86:7523\": refused by {file}:4: cannot share 2-1 on "
                 "TCP port {port}: it is used by the share of 1-1.2\n",
                 {"lumaportd: notice: shared local:1-1.2@{port} by rule {file}:2",
                  "lumaportd: warning: {file}:3: cannot share 1-1.3: no port of {port}-{port} is "
                  "free",
                  "lumaportd: warning: {file}:4: cannot share 2-1 on TCP port {port}: it is used "
                  "by the share of 1-1.2"}},
        PortCase{"one_fixed_port",
                 "share id=*:* port={port}\n",
                 "1-1.2 046d:c52b \"Wireless Receiver\": share on port {port} by {file}:1\n"
                 "1-1.3 0781:5581 \"Flash Drive\": refused by {file}:1: cannot share 1-1.3 on TCP "
                 "port {port}: it is used by the share of 1-1.2\n"
                 "2-1 1a86:7523 \"USB device 1a86:7523\": refused by {file}:1: cannot share 2-1 on "
                 "TCP port {port}: it is used by the share of 1-1.2\n",
                 {"lumaportd: notice: shared local:1-1.2@{port} by rule {file}:1",
                  "lumaportd: warning: {file}:1: cannot share 1-1.3 on TCP port {port}: it is used "
                  "by the share of 1-1.2",
                  "lumaportd: warning: {file}:1: cannot share 2-1 on TCP port {port}: it is used "
                  "by the share of 1-1.2"}}),
    [](const testing::TestParamInfo<PortCase>& info) { return info.param.name; });

TEST(CheckRules, ReadsTheRulesFolderWhenNoFileIsGiven) {
  testing_process::TempDir dir;
  std::filesystem::create_directories(dir.file("share.rules.d"));
  // 1-1.3 matches both this rule and the ignore rule in share.rules.d, and the expected verdict
  // comes from this one. The other two devices match only the ignore rule.
  testing_process::writeFile(dir.file("share.rules"), "share socket=1-1.3 port=7400\n");
  testing_process::writeFile(dir.file("share.rules.d/10-rest.rules"), "ignore id=*:*\n");
  const testing_process::Result result = checkRules({"--rules-dir", dir.path(), "--check-rules"});
  const std::string drop = dir.file("share.rules.d/10-rest.rules");
  EXPECT_EQ(result.out, "1-1.2 046d:c52b \"Wireless Receiver\": ignored by " + drop + ":1\n" +
                            "1-1.3 0781:5581 \"Flash Drive\": share on port 7400 by " +
                            dir.file("share.rules") + ":1\n" +
                            "2-1 1a86:7523 \"USB device 1a86:7523\": ignored by " + drop + ":1\n");
  EXPECT_EQ(result.status, 0);

  // A folder that does not exist counts as having no rules: each device gets "no rule" and the
  // status is 0. A missing file named on the command line is a fault instead, as a later test
  // shows.
  const testing_process::Result empty = checkRules({"--rules-dir", dir.file("none"),
                                                    "--check-rules"});
  EXPECT_EQ(empty.out, "1-1.2 046d:c52b \"Wireless Receiver\": no rule\n"
                       "1-1.3 0781:5581 \"Flash Drive\": no rule\n"
                       "2-1 1a86:7523 \"USB device 1a86:7523\": no rule\n");
  EXPECT_EQ(empty.status, 0);
}

TEST(CheckRules, ConnectRulesHaveOnlyTheirFaultsPrinted) {
  testing_process::TempDir dir;
  const std::string connect = dir.file("connect.rules");
  // Each line has one fault: the first names nothing to match, the second sets 3 seconds where 5
  // is the least, and the third has a server pattern without a key.
  testing_process::writeFile(connect, "connect\ninterval 3\nconnect server=lab-*\n");
  const testing_process::Result file = checkRules({"--check-rules", connect});
  EXPECT_EQ(file.out, connect + ":1: a rule needs at least one of: server, id, serial, nick\n" +
                          connect + ":2: interval wants whole seconds, at least 5\n" + connect +
                          ":3: a rule whose servers come from the search (no server, or a "
                          "pattern) needs key=, the server's fingerprint as lumaportd "
                          "--fingerprint prints it\n");
  EXPECT_EQ(file.status, 1);

  // The folder: the share rules' verdicts, then the connect rules' faults.
  testing_process::writeFile(dir.file("share.rules"), "ignore id=*:*\n");
  // The connect faults must come out exactly as in the run on the single file, so `file.out` is
  // reused as the end of the expected text. The share rules have no fault here; the status 1 comes
  // from the connect rules alone.
  const testing_process::Result folder = checkRules({"--rules-dir", dir.path(), "--check-rules"});
  const std::string ignored = ": ignored by " + dir.file("share.rules") + ":1\n";
  EXPECT_EQ(folder.out, "1-1.2 046d:c52b \"Wireless Receiver\"" + ignored +
                            "1-1.3 0781:5581 \"Flash Drive\"" + ignored +
                            "2-1 1a86:7523 \"USB device 1a86:7523\"" + ignored + file.out);
  EXPECT_EQ(folder.status, 1);

  // The same kind of rule, now with an interval above the minimum and a key for its pattern.
  // Connect rules give no verdict per device, so a file without faults prints nothing.
  testing_process::writeFile(connect,
                             "interval 60\nconnect server=lab-* nick=office "
                             "key=SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU\n");
  const testing_process::Result good = checkRules({"--check-rules", connect});
  EXPECT_EQ(good.out, "");
  EXPECT_EQ(good.status, 0);
}

// A rule that sends a password to a host it names needs the host's key,
// unless this daemon (the one of --state) pinned one for it before.
TEST(CheckRules, APinStandsForTheKeyOfARuleWithAPasswordFile) {
  testing_process::TempDir dir;
  const std::string password = dir.file("lab.password");
  testing_process::writeFile(password, "s3cret\n");
  ::chmod(password.c_str(), 0600);
  const std::string connect = dir.file("connect.rules");
  // The rule writes the host as Lab1:7243 while the pin below is stored under lab1, so the pin has
  // to be found regardless of case and without the port.
  testing_process::writeFile(connect, "connect server=Lab1:7243 password-file=" + password + "\n");
  const std::string known = dir.file("known_servers");
  testing_process::writeFile(known,
                             "{\"format\": 1, \"servers\": {\"lab1\": "
                             "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\"}}\n");
  ::chmod(known.c_str(), 0600);

  // No state.json is written here. Its path matters because known_servers is looked for in the
  // same folder.
  const testing_process::Result pinned =
      checkRules({"--state", dir.file("state.json"), "--check-rules", connect});
  EXPECT_EQ(pinned.out, "");
  EXPECT_EQ(pinned.status, 0) << pinned.err;

  // Same rule, but the folder of this state file does not exist, so there is no pin to stand in
  // for key=. The fault names the host as the rule spells it, without the port.
  const testing_process::Result unpinned =
      checkRules({"--state", dir.file("none/state.json"), "--check-rules", connect});
  EXPECT_EQ(unpinned.out, connect +
                              ":1: a rule with a password file needs key=, the server's "
                              "fingerprint as lumaportd --fingerprint prints it, or a key pinned "
                              "for Lab1 before\n");
  EXPECT_EQ(unpinned.status, 1);
}

TEST(CheckRules, AnUnreadableFileIsAFaultAndABadCommandLineIsStatusTwo) {
  testing_process::TempDir dir;
  const std::string missing = dir.file("share.rules");
  const testing_process::Result result = checkRules({"--check-rules", missing});
  // Only the first line is compared, as other output may follow the fault. The line number is 0
  // because no line of the file was read.
  EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
            missing + ":0: cannot be read: No such file or directory");
  EXPECT_EQ(result.status, 1);
  // The extra argument makes the command line itself wrong, which status 2 keeps apart from the 1
  // for faults in rules.
  EXPECT_EQ(checkRules({"--check-rules", missing, "stray"}).status, 2);
}

// The files the package installs hold rules that read: the conffiles have
// none, and the examples' only faults are the password files they name,
// which a machine has only once its administrator writes them.
TEST(CheckRules, TheInstalledFilesHoldOnlyRulesThatRead) {
  for (const char* kind : {"share", "connect"}) {
    const std::string conffile = LUMAPORT_PACKAGING "/etc/" + std::string(kind) + ".rules";
    const testing_process::Result empty = checkRules({"--check-rules", conffile});
    EXPECT_EQ(empty.status, 0) << empty.out << empty.err;
    // A verdict reached by a rule ends in "by file:line", so the absence of that text shows that
    // no rule in the share conffile applied to a device. For connect rules, which print no
    // verdicts, the status above is what counts.
    EXPECT_EQ(empty.out.find("by " + conffile), std::string::npos) << empty.out;

    const std::string example = LUMAPORT_PACKAGING "/examples/" + std::string(kind) + ".rules";
    const testing_process::Result result = checkRules({"--check-rules", example});
    std::istringstream lines(result.out);
    int faults = 0;
    for (std::string line; std::getline(lines, line);) {
      // Faults start with the file's path, verdicts with the device's place in the tree, so this
      // skips the verdicts.
      if (line.rfind(example + ":", 0) != 0) continue;
      ++faults;
      EXPECT_NE(line.find(": password file /etc/lumaport/"), std::string::npos) << line;
      EXPECT_NE(line.find(": cannot be read: No such file or directory"), std::string::npos)
          << line;
    }
    // The expected status follows from the faults counted, so the test passes whether or not the
    // machine has the password files.
    EXPECT_EQ(result.status, faults == 0 ? 0 : 1) << result.out;
  }
}

}  // namespace
}  // namespace lumaportd
