/*
 * Lists the rules files of one kind and reads them into split lines, gathering faults instead of
 * stopping at the first. The list from ruleFiles fixes the order of the lines, and sortFaults
 * needs the same list to put the faults back into that order.
 */
#include "rules/rule_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace lumaportd {

namespace fs = std::filesystem;

std::vector<std::string> ruleFiles(const std::string& dir, const std::string& kind) {
  std::vector<std::string> files;
  const fs::path main = fs::path(dir) / (kind + ".rules");
  // With an error code instead of exceptions, a missing directory just gives the end iterator and
  // so no drop-ins.
  std::error_code error;
  if (fs::exists(main, error)) files.push_back(main.string());
  std::vector<std::string> dropIns;
  for (fs::directory_iterator entry(fs::path(dir) / (kind + ".rules.d"), error), end;
       !error && entry != end; entry.increment(error)) {
    if (entry->path().extension() == ".rules") dropIns.push_back(entry->path().string());
  }
  // A directory is walked in no set order. Only the drop-ins are sorted, so the main file stays
  // first.
  std::sort(dropIns.begin(), dropIns.end());
  files.insert(files.end(), dropIns.begin(), dropIns.end());
  return files;
}

std::vector<RuleLine> readRuleLines(const std::vector<std::string>& files,
                                    std::vector<RuleFault>& faults) {
  std::vector<RuleLine> lines;
  for (const std::string& file : files) {
    std::ifstream in(file);
    if (!in) {
      faults.push_back({{file, 0}, std::string("cannot be read: ") + std::strerror(errno)});
      continue;
    }
    std::string text;
    // Blank and comment lines are counted too, so the number is the one an editor shows.
    for (int number = 1; std::getline(in, text); ++number) {
      const RuleLocation where{file, number};
      try {
        if (std::optional<RuleLine> line = splitRuleLine(text, where)) {
          lines.push_back(std::move(*line));
        }
      } catch (const RuleError& error) {
        faults.push_back({where, error.what()});
      }
    }
  }
  return lines;
}

void sortFaults(const std::vector<std::string>& files, std::vector<RuleFault>& faults) {
  // With files a and b, a fault at a:9 becomes (0, 9) and one at b:3 becomes (1, 3), so it comes
  // later. A file not in the list goes last.
  auto position = [&files](const RuleFault& fault) {
    const auto file = std::find(files.begin(), files.end(), fault.where.file);
    return std::make_pair(file - files.begin(), fault.where.line);
  };
  std::stable_sort(faults.begin(), faults.end(),
                   [&position](const RuleFault& a, const RuleFault& b) {
                     return position(a) < position(b);
                   });
}

}  // namespace lumaportd
