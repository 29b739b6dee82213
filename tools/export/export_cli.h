// Command line of harmex-export: one program, four subcommands (contours, track, picture,
// resynth) that turn the pitch and mask files of a harmex run into tables in seconds and Hz, a
// picture and audio.
#ifndef HARMEX_TOOLS_EXPORT_EXPORT_CLI_H
#define HARMEX_TOOLS_EXPORT_EXPORT_CLI_H

/// Exit status of a command line that cannot be understood.
constexpr int kExportUsageStatus = 2;

/// Runs harmex-export with its arguments; returns the exit status (0 on success). Errors in
/// files are thrown as harmexError naming the file, which the program's main reports as one
/// line on standard error with status 255.
int runExport(int argc, char** argv);

#endif
