// The files that hold the rules of one kind, and their lines read in order.
#pragma once

#include <string>
#include <vector>

#include "rules/rule_line.h"

namespace lumaportd {

// DIR/KIND.rules, then every DIR/KIND.rules.d/*.rules in byte order of name;
// those that do not exist are left out.
std::vector<std::string> ruleFiles(const std::string& dir, const std::string& kind);

// The rule lines of `files` in order. A file that cannot be read is one fault
// at line 0; a line that cannot be split is a fault and left out.
std::vector<RuleLine> readRuleLines(const std::vector<std::string>& files,
                                    std::vector<RuleFault>& faults);

// Puts `faults` in the order of `files` and their lines: those of lines that
// could not even be split come first from readRuleLines.
void sortFaults(const std::vector<std::string>& files, std::vector<RuleFault>& faults);

}  // namespace lumaportd
