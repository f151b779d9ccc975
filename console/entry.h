// The console program's run: options, help and version texts, and the command
// sources (standard input, -c, -f, command words) in their fixed order.
#pragma once

#include <istream>
#include <string>

class Console;

std::string versionString();

// The whole run; returns 0 or throws (Exception or an option parser error).
int runConsole(int argc, char** argv);

// Runs every non-blank line of `stream` that does not start with "#", one
// by one, without waiting after each unless the line asks for it.
void runStreamCommands(Console& console, std::istream& stream);
