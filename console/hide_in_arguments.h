// Hides a password given on the command line from other users, who can read
// every process's arguments in /proc/PID/cmdline.
#pragma once

#include <string>

// Overwrites with '*' every place where `secret` appears in the memory of
// argv[1..argc-1], read as the words joined by single blanks (as the console
// joins its command words), so that a password of several words is found
// across them too. Nothing happens for an empty `secret`.
void hideInArguments(int argc, char** argv, const std::string& secret);
