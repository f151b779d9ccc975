// The password of a command line, found as the commands themselves find it,
// and hidden in the memory that argv points to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"
#include "hide_in_arguments.h"

namespace {

// An empty expectation means the line holds no password, as when the device lacks auth. Blanks
// after the last word are dropped, while those inside stay: "pass  word" keeps both of its spaces.
TEST(PasswordOf, FindsWhatShareAndConnectTakeAsThePassword) {
  Console::initCommands();
  const std::pair<const char*, const char*> cases[] = {
      {"share 3240 1-1.2 office y n secret", "secret"},
      {"sh 127.0.0.1:3240 1-1.2 office y n two words  ", "two words"},
      {"share 3240 1-1.2 office y n", ""},
      {"share local:1-1.2@3240,auth", ""},
      {"connect remote:h:1/a/b,auth secret", "secret"},
      {"connect_o remote:h:1/a/b,auth pass  word", "pass  word"},
      {"connect remote:h:1/a/b", ""},
      {"conn remote:h:1/a/b,auth secret", ""},  // ambiguous: never runs
      {"add remote:h:1/a/b secret", ""},
      {"connect", ""},
  };
  for (const auto& [line, password] : cases) EXPECT_EQ(Console::passwordOf(line), password) << line;
}

// Each hidden character becomes one star, so word lengths stay the same. A secret may span several
// words, as "two words" becomes *** and *****, or occur in several, as s3 does; an empty one
// changes nothing.
TEST(HideInArguments, OverwritesTheSecretWhereverArgvHoldsIt) {
  struct Case {
    std::vector<std::string> words;
    std::string secret;
    std::vector<std::string> hidden;
  };
  const Case cases[] = {
      {{"-t", "100", "connect", "remote:h:1/a/b,auth", "secret"}, "secret",
       {"-t", "100", "connect", "remote:h:1/a/b,auth", "******"}},
      {{"share", "3240", "1-1.2", "x", "y", "n", "two", "words"}, "two words",
       {"share", "3240", "1-1.2", "x", "y", "n", "***", "*****"}},
      {{"-c", "connect remote:h:1/a/b,auth s3", "--command=share 1 1-1 x y n s3"}, "s3",
       {"-c", "connect remote:h:1/a/b,auth **", "--command=share 1 1-1 x y n **"}},
      {{"version"}, "", {"version"}},
  };
  for (const Case& c : cases) {
    // The words are overwritten in place, so they need a writable copy that doesn't grow once argv
    // points into it.
    std::vector<std::string> storage = c.words;
    // This literal must not be written to. No null pointer ends the array, so the count alone
    // bounds it.
    std::vector<char*> argv = {const_cast<char*>("lumaportc")};
    for (std::string& word : storage) argv.push_back(word.data());
    hideInArguments(static_cast<int>(argv.size()), argv.data(), c.secret);
    // Skips the program name and compares text, not pointers.
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), c.hidden) << c.secret;
  }
}

}  // namespace
