// One line of a rules file, split into its words: the first names the rule or
// setting, the others are key=value for a rule and a bare value for a
// setting. Blank and comment lines carry nothing.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lumaportd {

// Where a rule was read.
struct RuleLocation {
  std::string file;
  int line = 0;

  std::string text() const;  // "FILE:LINE"
};

// A line that cannot be used, and why.
struct RuleFault {
  RuleLocation where;
  std::string what;

  std::string text() const;  // "FILE:LINE: WHAT"
};

// What is wrong with a line, without its place.
struct RuleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct RuleLine {
  RuleLocation where;
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;  // quotes undone
  std::vector<std::string> bare;                            // words without '='
};

// The words of `text`; nullopt for a blank or comment line. Throws RuleError
// for an open quote or a key given twice.
std::optional<RuleLine> splitRuleLine(const std::string& text, const RuleLocation& where);

// The values of `line` by key. Throws RuleError for a bare word, or a key not
// in `keys`.
std::map<std::string, std::string> takeValues(const RuleLine& line,
                                              const std::set<std::string>& keys);

// The value of a setting: its one bare word, when that is all it has.
std::optional<std::string> takeSetting(const RuleLine& line);

// Whether `value`, given for `key`, says yes. Throws RuleError unless it is
// "yes" or "no".
bool parseYesNo(const std::string& key, const std::string& value);

}  // namespace lumaportd
