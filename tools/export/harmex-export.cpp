// harmex-export COMMAND [OPTIONS] RESULT: tables, a picture and audio from the result files
// of a harmex run (see --help).
#include "export-cli.h"

int main(int argc, char** argv) { return runExport(argc, argv); }
