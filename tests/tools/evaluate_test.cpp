// hx-evaluate on a one-mixture corpus (the bundled example): it must work from relative paths
// (harmex runs in a folder of its own per mixture) and fail with one line when harmex does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

/// corpus/lists/SET.mix with the given rows, and corpus/mix/SET/<id>.* for each row's id, all
/// from the bundled example (ideal mask empty).
void writeExampleCorpus(const hxtest::tempDir& dir, const std::string& set,
                        const std::vector<std::string>& rows) {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "corpus/lists");
  fs::create_directories(dir / ("corpus/mix/" + set));
  std::ofstream list(dir / ("corpus/lists/" + set + ".mix"));
  idealMask none;
  none.nChan = 64;
  none.numFrame = static_cast<int>(readLags(kSource + "/examples/mixture.ref").size());
  none.unit.assign(static_cast<size_t>(none.numFrame) * none.nChan, 0);
  for (const std::string& row : rows) {
    list << row << "\n";
    const fs::path stem = dir / ("corpus/mix/" + set + "/" + row.substr(0, row.find(' ')));
    fs::copy_file(kSource + "/examples/mixture.txt", stem.string() + ".txt");
    fs::copy_file(kSource + "/examples/mixture.ref", stem.string() + ".ref");
    writeIdealMask(stem.string() + ".ibm64", none);
  }
}

/// The cells after the label of the first table row that starts with "| label | method |".
std::string rowCells(const std::string& tables, const std::string& label,
                     const std::string& method) {
  const std::string start = "| " + label + " | " + method + " |";
  const size_t at = tables.find(start);
  if (at == std::string::npos) return "missing: " + start;
  return tables.substr(at + start.size(), tables.find('\n', at) - at - start.size());
}

/// The n-th number of a row's cells (0: DR5, 1: DR10, 2: GPE, 3: VDE, ...).
double cellValue(const std::string& cells, int n) {
  std::istringstream in(cells);
  std::string cell;
  for (int i = 0; i <= n; ++i) std::getline(in >> std::ws, cell, '|');
  return std::stod(cell);
}

/// The synthetic voice's reference of the example, unvoiced from share `from` to share `to` of
/// its frames.
void writeUnvoicedReference(const std::filesystem::path& path, double from, double to) {
  std::vector<int> lags = readLags(kSource + "/examples/mixture.ref");
  std::fill(lags.begin() + static_cast<long>(from * lags.size()),
            lags.begin() + static_cast<long>(to * lags.size()), 0);
  std::ofstream reference(path);
  for (int lag : lags) reference << lag << "\n";
}

/// The synthetic voice's reference of the example, unvoiced over its second half.
void writeHalfUnvoicedReference(const std::filesystem::path& path) {
  writeUnvoicedReference(path, 0.5, 1.0);
}

/// The cells of the row "| label | ..." of the table under title (the label left out).
std::vector<std::string> tableRow(const std::string& tables, const std::string& title,
                                  const std::string& label) {
  const size_t table = tables.find(title);
  if (table == std::string::npos) return {};
  const size_t end = tables.find("\n\n", tables.find("|---", table));
  const size_t at = tables.find("| " + label + " |", table);
  if (at == std::string::npos || at > end) return {};
  const size_t first = at + label.size() + 4;
  std::istringstream in(tables.substr(first, tables.find('\n', at) - first));
  std::vector<std::string> cells;
  for (std::string cell; std::getline(in >> std::ws, cell, '|');)
    if (!cell.empty()) cells.push_back(cell);
  return cells;
}

/// What the line under title that names the groups more than a point below the simple rule
/// gives for method ("" when the line or the method is missing).
std::string namedBelow(const std::string& tables, const std::string& title,
                       const std::string& method) {
  const size_t line = tables.find("More than 1 point", tables.find(title));
  const size_t at = tables.find(method + ":", line);
  if (line == std::string::npos || at == std::string::npos || at > tables.find('\n', line))
    return "";
  return tables.substr(at, tables.find(';', at) - at);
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
  writeExampleCorpus(dir, "dev", {"ex ex-clean fda-rl m white 5"});
  // harmex run from the build tree finds the source tree's networks wherever it runs, so its
  // failure comes from a cut-short single-unit file that the directory named first holds.
  std::filesystem::create_directories(dir / "broken-networks");
  std::ofstream(dir / "broken-networks/net.SU.64.dat") << "cut";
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

  EXPECT_NE(evaluate((dir / "broken-networks").string(), "bad"), 0);
  const std::string stderrText = slurp("bad.stderr");
  EXPECT_EQ(stderrText.rfind("hx-evaluate: harmex completed 0 of 1 mixtures", 0), 0u) << stderrText;
  EXPECT_EQ(stderrText.find('\n'), stderrText.size() - 1) << stderrText;
}

// Clean speech is also scored apart for the natural voices, whose reference is the
// laryngograph's, and the synthetic ones, whose reference is praat's: each split row must hold
// exactly its own speakers (here one each, so it equals that speaker's clean row).
TEST(Evaluation, CleanSpeechSplitBySourceOfTheReference) {
  hxtest::tempDir dir;
  writeExampleCorpus(dir, "dev-clean",
                     {"natural fda-sb-ex fda-sb f clean -", "synthetic em7-ex em7 m clean -"});
  // The synthetic voice's reference unvoiced over its second half, so that the two rows differ.
  writeHalfUnvoicedReference(dir / "corpus/mix/dev-clean/synthetic.ref");
  const hxtest::scopedWorkingDirectory cwd(dir.path());
  ASSERT_EQ(evaluate(kSource + "/net", "out"), 0) << slurp("out.stderr");
  const std::string tables = slurp("out/evaluation.md");
  for (const char* method : {"harmex closest", "harmex learned", "harmex simple"}) {
    SCOPED_TRACE(method);
    const std::string natural = rowCells(tables, "clean, laryngograph reference", method);
    const std::string synthetic = rowCells(tables, "clean, praat reference", method);
    EXPECT_EQ(natural, rowCells(tables, "fda-sb", method));
    EXPECT_EQ(synthetic, rowCells(tables, "em7", method));
    EXPECT_NE(natural, synthetic);
    EXPECT_EQ(rowCells(tables, "clean", method).rfind("missing", 0), std::string::npos);
  }
}

// With noisy and clean sets, one row pools every signal: its rates lie strictly between those
// of the two kinds when they differ (the clean copy's reference is unvoiced over its second
// half), so a row that left either kind out would equal the other.
TEST(Evaluation, AllSignalsRowPoolsEveryKindOfSignal) {
  hxtest::tempDir dir;
  writeExampleCorpus(dir, "dev", {"ex ex-clean fda-rl m white 5"});
  writeExampleCorpus(dir, "dev-clean", {"ex ex-clean em7 m clean -"});
  writeHalfUnvoicedReference(dir / "corpus/mix/dev-clean/ex.ref");
  const hxtest::scopedWorkingDirectory cwd(dir.path());
  ASSERT_EQ(evaluate(kSource + "/net", "out"), 0) << slurp("out.stderr");
  const std::string tables = slurp("out/evaluation.md");
  for (const char* method : {"harmex closest", "harmex learned + signal"})
    for (int column : {1, 3}) {  // DR10, VDE
      SCOPED_TRACE(std::string(method) + ", column " + std::to_string(column));
      const double noisy = cellValue(rowCells(tables, "all SNRs", method), column);
      const double clean = cellValue(rowCells(tables, "clean", method), column);
      const double all = cellValue(rowCells(tables, "all signals", method), column);
      ASSERT_NE(noisy, clean);
      EXPECT_GT(all, std::min(noisy, clean));
      EXPECT_LT(all, std::max(noisy, clean));
    }
}

// --harmex-options go before harmex's own arguments and --praat-floor/--praat-ceiling reach
// the praat script; a floor not below the ceiling is refused with one line.
TEST(Evaluation, HarmexOptionsAndPraatRangeReachTheirPrograms) {
  if (std::system("command -v praat >/dev/null 2>&1") != 0) GTEST_SKIP() << "no praat";
  hxtest::tempDir dir;
  writeExampleCorpus(dir, "dev-high", {"ex ex-clean fda-rl m white 5"});
  // A harmex that records its command line, then runs the real one without the options.
  const std::string wrapper = dir.file("harmex-with-options");
  std::ofstream(wrapper) << "#!/bin/sh\necho \"$@\" >>'" << dir.file("harmex-args.txt")
                         << "'\nshift 2\nexec '" << HARMEX_BIN << "' \"$@\"\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  // A praat script that records the range it is given and finds no pitch.
  const std::string script = dir.file("range.praat");
  std::ofstream(script) << "form Range\n  sentence input\n  sentence output\n  positive floor\n"
                           "  positive ceiling\nendform\nwriteFileLine: \""
                        << dir.file("praat-range.txt")
                        << "\", floor, \" \", ceiling\nwriteFileLine: output$, 0\n";
  const hxtest::scopedWorkingDirectory cwd(dir.path());
  const std::string command = std::string("'") + HX_EVALUATE_BIN + "' corpus '" + wrapper +
                              "' out --nets '" + kSource + "/net' --channels 64 --threads 1" +
                              " --sets dev-high --praat '" + script + "' --harmex-options" +
                              " ' --fmin  50' ";
  ASSERT_EQ(std::system((command + "--praat-floor 50 --praat-ceiling 800 >/dev/null").c_str()), 0);
  EXPECT_EQ(slurp("harmex-args.txt").rfind("--fmin 50 64 ", 0), 0u) << slurp("harmex-args.txt");
  EXPECT_EQ(slurp("praat-range.txt"), "50 800\n");
  EXPECT_NE(slurp("out/evaluation.md").find("harmex completed 1 "), std::string::npos);

  EXPECT_NE(std::system((command + "--praat-floor 800 --praat-ceiling 50 2>err.txt").c_str()), 0);
  const std::string refusal = slurp("err.txt");
  EXPECT_EQ(refusal, "hx-evaluate: --praat-floor 800 is not below --praat-ceiling 50\n");
}

// The tracks against the simple rule per noise type and per speaker pool the -5 and 0 dB
// mixtures of the group and nothing else: each mixture here has a reference of its own, so
// that every group that holds one mixture equals that mixture's SNR row, and a 5 dB mixture of
// the same speaker and noise pulled in would move it. Each difference is the track's DR10 less
// the simple rule's, and the groups more than a point below are named.
TEST(Evaluation, LowSnrRowsPoolTheMixturesOfTheirNoiseTypeAndSpeaker) {
  hxtest::tempDir dir;
  writeExampleCorpus(dir, "dev",
                     {"a ex-a fda-rl m white -5", "b ex-b em7 m pink 0", "c ex-c fda-rl m pink 5"});
  writeUnvoicedReference(dir / "corpus/mix/dev/b.ref", 0.5, 1.0);
  writeUnvoicedReference(dir / "corpus/mix/dev/c.ref", 0.0, 0.4);
  const hxtest::scopedWorkingDirectory cwd(dir.path());
  ASSERT_EQ(evaluate(kSource + "/net", "out"), 0) << slurp("out.stderr");
  const std::string tables = slurp("out/evaluation.md");
  const std::string byNoise = "DR10 % per noise type, mixtures at -5 and 0 dB";
  const std::string bySpeaker = "DR10 % per speaker, mixtures at -5 and 0 dB";
  const struct {
    std::string title, label, snr;
  } groups[] = {{byNoise, "white", "-5 dB"},
                {byNoise, "pink", "0 dB"},
                {bySpeaker, "fda-rl", "-5 dB"},
                {bySpeaker, "em7", "0 dB"}};
  const char* const methods[] = {"harmex simple", "harmex learned", "harmex learned + signal",
                                 "harmex decoded"};
  // The track file names no contour, so it has no mask to score.
  const std::string decoded = rowCells(tables, "-5 dB", "harmex decoded");
  EXPECT_EQ(decoded.substr(decoded.rfind('|', decoded.size() - 2)), "| - |") << decoded;
  for (const char* method : methods)
    for (const char* low : {"-5 dB", "0 dB"})
      ASSERT_NE(cellValue(rowCells(tables, "5 dB", method), 1),
                cellValue(rowCells(tables, low, method), 1))
          << method << ", " << low;
  for (const auto& g : groups) {
    SCOPED_TRACE(g.label);
    const std::vector<std::string> cells = tableRow(tables, g.title, g.label);
    ASSERT_EQ(cells.size(), std::size(methods));
    const double simple = std::stod(cells[0]);
    for (size_t m = 0; m < cells.size(); ++m) {
      SCOPED_TRACE(methods[m]);
      EXPECT_DOUBLE_EQ(std::stod(cells[m]), cellValue(rowCells(tables, g.snr, methods[m]), 1));
      if (m == 0) continue;
      const double difference = std::stod(cells[m].substr(cells[m].find('(') + 1));
      EXPECT_NEAR(difference, std::stod(cells[m]) - simple, 0.11);
      const std::string listed = namedBelow(tables, g.title, methods[m]);
      ASSERT_FALSE(listed.empty());
      if (difference < -1.05) {
        EXPECT_NE(listed.find(g.label), std::string::npos) << listed;
      } else if (difference > -0.95) {
        EXPECT_EQ(listed.find(g.label), std::string::npos) << listed;
      }
    }
  }
}

}  // namespace
