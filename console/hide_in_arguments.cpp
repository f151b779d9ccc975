/*
 * Joins the arguments into one text while recording where each character lives in argv, so that a
 * match in the text can be overwritten in place.
 */
#include "hide_in_arguments.h"

#include <vector>

void hideInArguments(int argc, char** argv, const std::string& secret) {
  if (secret.empty()) return;
  std::string joined;
  std::vector<char*> source;  // the byte of argv behind each byte of `joined`
  for (int i = 1; i < argc; ++i) {
    if (i > 1) {
      joined += ' ';
      source.push_back(nullptr);
    }
    for (char* byte = argv[i]; *byte != '\0'; ++byte) {
      joined += *byte;
      source.push_back(byte);
    }
  }
  // The search resumes one byte on, so overlapping matches count: "aa" in "aaa" matches at 0 and
  // 1, and all three bytes become '*'.
  for (size_t at = joined.find(secret); at != std::string::npos;
       at = joined.find(secret, at + 1)) {
    for (size_t i = at; i < at + secret.size(); ++i)
      if (source[i] != nullptr) *source[i] = '*';
  }
}
