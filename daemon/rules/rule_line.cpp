/*
 * Splits the text of one rule line into words, then sorts the words after the first into key=value
 * pairs and bare words. takeValues and takeSetting then read that split line as a rule or as a
 * setting. What is wrong is thrown as a RuleError without its place, which the caller has to add.
 */
#include "rules/rule_line.h"

namespace lumaportd {

namespace {

// '\r' counts as blank so that lines ending in CRLF read the same.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The words of `text` with their quotes undone; a word that starts with '#'
// ends the line.
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (true) {
    while (at < text.size() && isBlank(text[at])) ++at;
    // '#' is tested only where a word starts, so nick=a#b keeps its '#'.
    if (at == text.size() || text[at] == '#') return words;
    std::string word;
    while (at < text.size() && !isBlank(text[at])) {
      // A quote may open in the middle of a word: nick="My key" is the one word nick=My key.
      if (text[at] != '"') {
        word += text[at++];
        continue;
      }
      for (++at;; ++at) {
        if (at == text.size()) throw RuleError("a quote is not closed");
        if (text[at] == '"') break;
        if (text[at] == '\\' && at + 1 < text.size() &&
            (text[at + 1] == '"' || text[at + 1] == '\\')) {
          ++at;
        }
        word += text[at];
      }
      ++at;
    }
    words.push_back(word);
  }
}

}  // namespace

std::string RuleLocation::text() const { return file + ":" + std::to_string(line); }

std::string RuleFault::text() const { return where.text() + ": " + what; }

std::optional<RuleLine> splitRuleLine(const std::string& text, const RuleLocation& where) {
  const std::vector<std::string> words = wordsOf(text);
  if (words.empty()) return std::nullopt;
  RuleLine line{where, words.front(), {}, {}};
  std::set<std::string> seen;
  for (std::size_t i = 1; i < words.size(); ++i) {
    // The first '=' divides the word, so a=b=c has the key a and the value b=c. A word that starts
    // with '=' has no key and counts as bare.
    const std::size_t equals = words[i].find('=');
    if (equals == std::string::npos || equals == 0) {
      line.bare.push_back(words[i]);
      continue;
    }
    std::string key = words[i].substr(0, equals);
    if (!seen.insert(key).second) throw RuleError("\"" + key + "\" is given twice");
    line.values.emplace_back(std::move(key), words[i].substr(equals + 1));
  }
  return line;
}

std::map<std::string, std::string> takeValues(const RuleLine& line,
                                              const std::set<std::string>& keys) {
  if (!line.bare.empty()) throw RuleError("\"" + line.bare.front() + "\" is not key=value");
  std::map<std::string, std::string> values;
  for (const auto& [key, value] : line.values) {
    if (keys.count(key) == 0) throw RuleError(line.name + " takes no key \"" + key + "\"");
    values[key] = value;
  }
  return values;
}

std::optional<std::string> takeSetting(const RuleLine& line) {
  if (line.bare.size() != 1 || !line.values.empty()) return std::nullopt;
  return line.bare.front();
}

bool parseYesNo(const std::string& key, const std::string& value) {
  if (value == "yes") return true;
  if (value == "no") return false;
  throw RuleError("\"" + key + "\" wants yes or no");
}

}  // namespace lumaportd
