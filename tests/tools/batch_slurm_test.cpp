// harmex-batch --slurm against a real single-node Slurm cluster that the test starts in a
// folder of its own (tests/tools/slurm_cluster.sh): the job array gives the results of the
// same batch run here, names the recording that failed, and a second submission runs only
// what did not finish.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "periphery/resynthesis.h"
#include "programs/run_program.h"
#include "support/net_fixture.h"
#include "support/temp_dir.h"
#include "tools/batch_fixture.h"
#include "tools/export_fixture.h"

namespace {

// The script is taken from the source tree through a compiled-in path, so an installed
// harmex-batch on PATH plays no part.
const std::string kBatch = std::string(HARMEX_SOURCE_DIR) + "/tools/harmex-batch";
const std::string kCluster = std::string(HARMEX_SOURCE_DIR) + "/tests/tools/slurm_cluster.sh";

/// A TCP port on the loopback that no one listens on now.
int freePort() {
  // The zeroed address leaves the port at 0, which asks the kernel to choose a free one;
  // getsockname then reads the choice back. Closing the socket gives the port up for the daemon
  // that is to listen on it. A failed bind or getsockname yields 0.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0;
  close(s);
  return ok ? ntohs(a.sin_port) : 0;
}

bool onPath(const std::string& program) {
  // The program name goes into the shell line unquoted, so pass plain command names.
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

/// The daemons of a cluster in dir, stopped when it goes.
class slurmCluster {
 public:
  // The folder is created first because the cluster script runs in it. A gtest ASSERT cannot be
  // used in a constructor, so the outcome is kept in started_ and the test checks it.
  explicit slurmCluster(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir);
    const int controller = freePort(), node = freePort();
    started_ = runProgram(
        dir, kCluster, {"start", dir_.string(), std::to_string(controller), std::to_string(node)});
  }
  // Runs on an early return from a failed ASSERT too, and also when the start itself failed; the
  // result of the stop is dropped.
  ~slurmCluster() { runProgram(dir_, kCluster, {"stop", dir_.string()}); }
  const programRun& started() const { return started_; }
  std::string conf() const { return (dir_ / "slurm.conf").string(); }
  /// The daemons' logs, to show why a job did not run.
  std::string logs() const {
    return readWholeFile(dir_ / "log" / "slurmctld.log") +
           readWholeFile(dir_ / "log" / "slurmd.log");
  }

 private:
  std::filesystem::path dir_;
  programRun started_;
};

}  // namespace

TEST(slurm, JobArrayGivesTheLocalResultsNamesTheFailureAndResumes) {
  // Without root the test is skipped, but with root a missing program is a failure, so an
  // incomplete installation does not pass unnoticed.
  if (geteuid() != 0) GTEST_SKIP() << "a Slurm node daemon needs root";
  for (const char* program : {"munged", "slurmctld", "slurmd", "sbatch", "sinfo"})
    ASSERT_TRUE(onPath(program)) << program << " missing: tools/install-deps.sh installs it";

  hxtest::tempDir dir;
  const std::filesystem::path root(dir.path());
  ASSERT_TRUE(hxtest::writeNetworksWithShippedTrack(root / "nets", 64));
  const hxtest::scopedEnv nets("HARMEX_NET_DIR", (root / "nets").c_str());
  const std::filesystem::path rec = root / "recordings";
  std::filesystem::create_directory(rec);
  hxtest::writeBatchRecordings(rec);

  // Declared after dir and therefore destroyed before it, so the daemons are stopped while their
  // folder's owner is still alive.
  const slurmCluster cluster(root / "cluster");
  ASSERT_EQ(cluster.started().status, 0) << cluster.started().err;
  // Slurm's commands read SLURM_CONF, so the batch submits to this cluster and not to one set up
  // on the machine.
  const hxtest::scopedEnv conf("SLURM_CONF", cluster.conf().c_str());
  // Cluster and local runs share these arguments and differ just in the output folder and the
  // extra options, which is what makes their results comparable.
  const auto batch = [&](const std::string& out, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--harmex", HARMEX_BIN, "--export", HARMEX_EXPORT_BIN,
                                     "-c",       "64",       "-o",       out};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("recordings");
    return runProgram(root, kBatch, args);
  };

  // Two tasks give the array indices 0 and 1, hence 0-1 in the printed script.
  const programRun dry = batch("cluster-out", {"--slurm", "--tasks", "2", "-n"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("#SBATCH --array=0-1\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("--slurm-task 2 64"), std::string::npos) << dry.out;

  // This uses the dry run's output folder, so "0 skipped" also shows that the dry run left nothing
  // that counts as finished. The broken recording makes the status 1 though the other two succeed.
  const programRun onCluster = batch("cluster-out", {"--slurm", "--wait", "--tasks", "2"});
  EXPECT_EQ(onCluster.status, 1) << onCluster.err << cluster.logs();
  EXPECT_NE(onCluster.err.find("not finished: " + (rec / "broken.wav").string()), std::string::npos)
      << onCluster.err;
  EXPECT_NE(onCluster.err.find("2 done, 0 skipped, 1 failed"), std::string::npos)
      << cluster.logs() << onCluster.err;

  // A folder of its own makes the local run compute everything afresh instead of skipping what the
  // cluster finished.
  const programRun here = batch("local-out", {});
  EXPECT_EQ(here.status, 1) << here.err;
  for (const char* name : {"first.64.pitch.dat", "first.64.mask.dat", "first.f0.csv",
                           "second.64.pitch.dat", "second.64.mask.dat", "second.f0.csv"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(std::filesystem::exists(root / "cluster-out" / name));
    EXPECT_EQ(readWholeFile(root / "cluster-out" / name), readWholeFile(root / "local-out" / name));
  }
  const std::string summary = readWholeFile(root / "cluster-out" / "summary.csv");
  // Seven commas enclose the six empty figures between the file name and the status.
  EXPECT_NE(summary.find((rec / "broken.wav").string() + ",,,,,,,failed,"), std::string::npos)
      << summary;
  // 4800 samples at 16000 Hz last 0.300 s.
  EXPECT_NE(summary.find((rec / "first.wav").string() + ",0.300,"), std::string::npos) << summary;

  // Taken before the second submission: an unchanged time afterwards shows that the result was
  // kept, not computed again to the same bytes.
  const auto firstWritten =
      std::filesystem::last_write_time(root / "cluster-out" / "first.64.pitch.dat");
  const programRun again = batch("cluster-out", {"--slurm", "--wait"});
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_NE(again.err.find("0 done, 2 skipped, 1 failed"), std::string::npos) << again.err;
  EXPECT_EQ(std::filesystem::last_write_time(root / "cluster-out" / "first.64.pitch.dat"),
            firstWritten);
}
