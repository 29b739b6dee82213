// Networks and recordings of the runs of harmex-batch and of harmex on fixture networks.
#ifndef HARMEX_TESTS_TOOLS_BATCH_FIXTURE_H
#define HARMEX_TESTS_TOOLS_BATCH_FIXTURE_H

#include <filesystem>
#include <fstream>
#include <string>

#include "periphery/resynthesis.h"
#include "programs/run_program.h"
#include "support/net_fixture.h"
#include "tools/export_fixture.h"

namespace hxtest {

/// Creates dir with the fixture networks of nChan channels and the shipped track weights (the
/// fixture's all-zero ones would voice nothing); false when a file cannot be written.
inline bool writeNetworksWithShippedTrack(const std::filesystem::path& dir, int nChan) {
  std::filesystem::create_directories(dir);
  if (!writeNetworkDirectory(dir.string(), nChan)) return false;
  std::filesystem::copy_file(std::string(HARMEX_SOURCE_DIR) + "/net/track.dat", dir / "track.dat",
                             std::filesystem::copy_options::overwrite_existing);
  return true;
}

/// Into rec (which must exist), three recordings of 0.3 s: first.wav (a 120-Hz complex),
/// second.txt (190 Hz, as text) and broken.wav (first.wav cut in half).
inline void writeBatchRecordings(const std::filesystem::path& rec) {
  const int n = 4800;
  writeWav((rec / "first.wav").string(), harmonicComplex(120.0, 3000.0, 800.0, 1.0, n, 16000),
           16000);
  writeTextSignal((rec / "second.txt").string(),
                  harmonicComplex(190.0, 3000.0, 800.0, 1.0, n, 16000));
  const std::string wav = readWholeFile(rec / "first.wav");
  std::ofstream(rec / "broken.wav", std::ios::binary) << wav.substr(0, wav.size() / 2);
}

}  // namespace hxtest

#endif
