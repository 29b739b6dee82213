// harmex-export COMMAND [OPTIONS] RESULT: tables, a picture and audio from the result files
// of a harmex run (see --help).
#include "common/error.h"
#include "export_cli.h"
#include "io/temporary_files.h"

int main(int argc, char** argv) {
  removeTemporariesOnSignals();
  return runReportingErrors("harmex-export", [&] { return runExport(argc, argv); });
}
