// harmex-export COMMAND [OPTIONS] RESULT: tables, a picture and audio from the result files
// of a harmex run (see --help).
#include "common/error.h"
#include "export_cli.h"

int main(int argc, char** argv) {
  return runReportingErrors("harmex-export", [&] { return runExport(argc, argv); });
}
