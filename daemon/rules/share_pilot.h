// Shares the devices that the share rules name: those present at start, each
// one plugged in later, and on reload those the new rules name, ending the
// shares that a rule made and no rule gives any longer. A share made by a
// rule is made and told as a front-end's share is, but never saved: the
// rules make it again. The user's word wins: a device the user shares or
// unshares by hand is left alone until it is unplugged.
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>

#include "control/event_sink.h"
#include "devices/device_source.h"
#include "devices/natural_order.h"
#include "logger.h"
#include "rules/share_rules.h"
#include "sharing/share_manager.h"

namespace lumaportd {

class SharePilot {
 public:
  struct Parts {
    DeviceSource& devices;
    ShareManager& shares;
    EventSink& sink;
    Logger& logger;
    std::string rulesDir;
    uid_t owner;  // besides root, who may own a password file: the daemon's user
  };

  explicit SharePilot(Parts parts);

  // Reads the rules and shares the devices present that they name.
  void start();
  // Reads the rules again and applies them to every device present.
  void reload();
  // Shares `device` when the first rule that matches it says so.
  void plugged(const LocalDevice& device);
  // `devname` is gone, its share with it: the rules have it again when it
  // comes back.
  void unplugged(const std::string& devname);
  // The user shared or unshared `devname` by hand.
  void userTook(const std::string& devname);
  // Whether the share of `devname` is one that a rule made.
  bool madeByRule(const std::string& devname) const { return made_.count(devname) != 0; }

 private:
  // What a share made by a rule keeps of it, to tell on reload whether the
  // rules still give that share.
  struct Made {
    RuleLocation where;
    std::string passwordFile;
    std::string passwordDigest;  // of the file's password when it was read
  };

  void load();
  // Whether `rule` gives the share `share`, made as `made` says.
  bool gives(const ShareRule* rule, const brannic::Device& share, const Made& made) const;
  // Gives the share of `devname`, made by `rule`, the password its file holds
  // now when that is another than `made` had: as for a password changed by
  // hand, its keys are forgotten and its holder is dropped.
  void rotate(const std::string& devname, const ShareRule& rule, Made& made);
  // Shares `device` as `rule` says, on the port takeRulePort chooses. A
  // refusal is logged with the rule.
  void share(const LocalDevice& device, const ShareRule& rule);
  // Whether a share of `devname`, active or waiting, exists.
  bool shared(const std::string& devname) const;

  Parts parts_;
  ShareRules rules_;
  std::map<std::string, Made, NaturalLess> made_;
  std::set<std::string, NaturalLess> userHeld_;
};

}  // namespace lumaportd
