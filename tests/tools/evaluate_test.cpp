// hx-evaluate on a one-mixture corpus (the bundled example): it must work from relative paths
// (harmex runs in a folder of its own per mixture) and fail with one line when harmex does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "corpus_data.h"
#include "support/temp_dir.h"

namespace {

const std::string kSource = HARMEX_SOURCE_DIR;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// corpus/lists/dev.mix and corpus/mix/dev/ex.* from the bundled example (ideal mask empty).
void writeOneMixtureCorpus(const hxtest::tempDir& dir) {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "corpus/lists");
  fs::create_directories(dir / "corpus/mix/dev");
  std::ofstream(dir / "corpus/lists/dev.mix") << "ex ex-clean fda-rl m white 5\n";
  fs::copy_file(kSource + "/examples/mixture.txt", dir / "corpus/mix/dev/ex.txt");
  fs::copy_file(kSource + "/examples/mixture.ref", dir / "corpus/mix/dev/ex.ref");
  idealMask none;
  none.nChan = 64;
  none.numFrame = static_cast<int>(readLags(kSource + "/examples/mixture.ref").size());
  none.unit.assign(static_cast<size_t>(none.numFrame) * none.nChan, 0);
  writeIdealMask((dir / "corpus/mix/dev/ex.ibm64").string(), none);
}

int evaluate(const std::string& nets, const std::string& out) {
  const std::string command = std::string("'") + HX_EVALUATE_BIN + "' corpus '" + HARMEX_BIN +
                              "' " + out + " --nets '" + nets +
                              "' --channels 64 --threads 1 --export '" + HARMEX_EXPORT_BIN + "' >" +
                              out + ".stdout 2>" + out + ".stderr";
  return std::system(command.c_str());
}

TEST(Evaluation, RelativeCorpusPathWorksAndHarmexFailuresFailTheRun) {
  hxtest::tempDir dir;
  writeOneMixtureCorpus(dir);
  std::filesystem::create_directories(dir / "no-networks");
  const hxtest::scopedWorkingDirectory cwd(dir.path());

  ASSERT_EQ(evaluate(kSource + "/net", "good"), 0) << slurp("good.stderr");
  const std::string tables = slurp("good/evaluation.md");
  EXPECT_NE(tables.find("harmex completed 1 "), std::string::npos);
  // The 5 dB mixture is in the table of where the exported tracks lose, per speaker and SNR.
  for (const char* text :
       {"Where the tracks lose against the closest contour", "| fda-rl, 5 dB | harmex simple | ",
        "| fda-rl, 5 dB | harmex learned | "})
    EXPECT_NE(tables.find(text), std::string::npos) << text;
  const std::string perMixture = slurp("good/per-mixture.csv");
  for (const char* method :
       {"harmex closest", "harmex simple", "harmex learned,", "harmex learned + signal"})
    EXPECT_NE(perMixture.find(method), std::string::npos) << method;

  EXPECT_NE(evaluate((dir / "no-networks").string(), "bad"), 0);
  const std::string stderrText = slurp("bad.stderr");
  EXPECT_EQ(stderrText.rfind("hx-evaluate: harmex completed 0 of 1 mixtures", 0), 0u) << stderrText;
  EXPECT_EQ(stderrText.find('\n'), stderrText.size() - 1) << stderrText;
}

}  // namespace
