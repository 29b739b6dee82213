// What the programs print about themselves: the full help and the version (asked for with
// --help, -h or --version as the only argument), and the names of the files a run wrote.
#ifndef HARMEX_PROGRAMS_CONSOLE_H
#define HARMEX_PROGRAMS_CONSOLE_H

#include <string>
#include <vector>

#include "programs/settings.h"

/// The full help of a program: its argument forms, output files, where harmex looks for its
/// networks and the environment variables it reads.
std::string helpText(const programSettings& settings);

/// The "Networks:" section of the help: the network files of each channel count and the
/// places they are looked for, in order.
std::string networkSearchText();

/// "<name> <version>", the project's version.
std::string versionLine(const programSettings& settings);

/// The one-line usage of a wrong argument count on standard output, as it has always been,
/// and on standard error where to find the full help.
void printUsage(const programSettings& settings);

/// With --help, -h or --version as the only argument, prints the help or the version line to
/// standard output and returns true; the run then ends with status 0.
bool printedHelpOrVersion(const programSettings& settings, int argc, char** argv);

/// One line "<name>: wrote <file>" per file on standard error, once the files are complete.
void reportFilesWritten(const programSettings& settings, const std::vector<std::string>& files);

#endif
