// The training programs' command lines: values checked as they are read, unknown or incomplete
// options refused naming the program, and a failure inside a worker thread reported by the
// program's main as one line with status 255 rather than ending the process from the thread.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "corpus_data.h"
#include "parallel.h"
#include "support/refusal.h"

namespace {

// The parser tests build an argument vector from a word list, bind an optionParser to a local
// struct and check either the values written through the bound pointers or the refusal that
// parsing raised. hxtest::refusalOf runs a callable and returns its refusal with the message, so
// those cases stay inside the test process. The tables hold expected messages as prefixes. Only
// the mixer test starts a program, since it checks the error output and exit status of a real
// main.
struct commandLine {
  std::vector<std::string> words;
  // The pointers lead into the strings of words, so the object must outlive the vector, and words
  // must be complete before the call: a later insertion could move the strings. No closing null
  // pointer is added; callers pass the count.
  std::vector<char*> argv() {
    std::vector<char*> v;
    for (std::string& w : words) v.push_back(w.data());
    return v;
  }
};

// The defaults differ from the values of the accepted case (12, -1.5e-3, no), so each check there
// proves that the option was written.
struct parsed {
  int threads = 4;
  double weight = 0.5;
  bool hidden = true;
  std::vector<std::string> sets;
};

optionParser parserFor(parsed* p) {
  optionParser options("hx-test", "Usage: hx-test A B [options]");
  // Fields are bound by address, so the parsed object must still exist when parse runs. The 1 is
  // the lowest integer accepted, which the refusal words as "from 1 up".
  options.integer("--threads", &p->threads, 1)
      .number("--weight", &p->weight)
      .yesNo("--hidden", &p->hidden)
      .list("--sets", &p->sets);
  return options;
}

TEST(TrainingArguments, ValuesAreCheckedAsTheyAreRead) {
  const struct {
    std::vector<std::string> options;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {{"--threads", "12", "--weight", "-1.5e-3", "--hidden", "no", "--sets", "a,,b"}, ""},
      {{"--threads", "0"}, "hx-test: --threads: '0' is not an integer from 1 up"},
      {{"--threads", "4x"}, "hx-test: --threads: '4x' is not an integer from 1 up"},
      {{"--threads", ""}, "hx-test: --threads: '' is not an integer from 1 up"},
      {{"--threads", "99999999999"}, "hx-test: --threads: '99999999999' is not an integer"},
      {{"--weight", "nan"}, "hx-test: --weight: 'nan' is not a finite number"},
      {{"--weight", "1,5"}, "hx-test: --weight: '1,5' is not a finite number"},
      {{"--hidden", "maybe"}, "hx-test: --hidden takes yes or no, not 'maybe'"},
      {{"--thread", "2"}, "hx-test: unknown option --thread"},
      {{"--weight", "1", "--threads"}, "hx-test: --threads has no value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    commandLine line{{"hx-test", "corpus", "out"}};
    line.words.insert(line.words.end(), c.options.begin(), c.options.end());
    std::vector<char*> argv = line.argv();
    parsed p;
    const optionParser options = parserFor(&p);
    std::vector<std::string> leading;
    const auto parse = [&] {
      return options.parse(static_cast<int>(argv.size()), argv.data(), 2, &leading);
    };
    if (c.refusal.empty()) {
      ASSERT_TRUE(parse());
      EXPECT_EQ(leading, (std::vector<std::string>{"corpus", "out"}));
      EXPECT_EQ(p.threads, 12);
      EXPECT_EQ(p.weight, -1.5e-3);
      EXPECT_FALSE(p.hidden);
      // Empty list items are dropped: "a,,b" gives two entries, not three.
      EXPECT_EQ(p.sets, (std::vector<std::string>{"a", "b"}));
    } else {
      const hxtest::refusal r = hxtest::refusalOf(parse);
      // rfind with position 0 yields 0 only if the message starts with the expected text. The end
      // stays free, as for 99999999999, which exceeds a 32-bit int.
      EXPECT_EQ(r.message.rfind(c.refusal, 0), 0u) << r.message;
    }
  }
}

TEST(TrainingArguments, LagRangeIsOneThatHarmexSearches) {
  const struct {
    const char* text;
    // Accepted rows include both ends of each range, 20 and 40 for LO, 280 and 320 for HI; the
    // refused ones lie one step outside: 19, 41, 279, 321.
    int lo, hi;           // when accepted
    const char* refusal;  // empty: accepted
  } cases[] = {
      {"40,280", 40, 280, ""},
      {"20,320", 20, 320, ""},
      {"33,300", 33, 300, ""},
      {"19,320", 0, 0, "hx-test: --lags LO: '19' is not an integer from 20 to 40"},
      {"41,280", 0, 0, "hx-test: --lags LO: '41' is not an integer from 20 to 40"},
      {"20,279", 0, 0, "hx-test: --lags HI: '279' is not an integer from 280 to 320"},
      {"20,321", 0, 0, "hx-test: --lags HI: '321' is not an integer from 280 to 320"},
      {"20", 0, 0, "hx-test: --lags: '20' is not two lags LO,HI"},
      {"20,300,320", 0, 0, "hx-test: --lags: '20,300,320' is not two lags LO,HI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.refusal[0] == '\0') {
      const pitchLagRange r = parseLagRange("hx-test: --lags", c.text);
      EXPECT_EQ(r.lo, c.lo);
      EXPECT_EQ(r.hi, c.hi);
    } else {
      const hxtest::refusal r =
          hxtest::refusalOf([&] { return parseLagRange("hx-test: --lags", c.text); });
      EXPECT_EQ(r.message.rfind(c.refusal, 0), 0u) << r.message;
    }
  }
}

TEST(TrainingArguments, TooFewLeadingArgumentsIsAUsageError) {
  commandLine line{{"hx-test", "corpus"}};
  std::vector<char*> argv = line.argv();
  parsed p;
  std::vector<std::string> leading;
  testing::internal::CaptureStdout();
  // One leading word where two are required makes parse return false and print the usage on
  // standard output, so the capture has to start before this call.
  EXPECT_FALSE(parserFor(&p).parse(static_cast<int>(argv.size()), argv.data(), 2, &leading));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Usage: hx-test A B [options]\n");
}

// A refusal in one worker reaches the caller, which the program's main reports.
TEST(TrainingParallelFor, AWorkerRefusalIsRethrownToTheCaller) {
  const hxtest::refusal r = hxtest::refusalOf([&] {
    // The exception has to be carried over to the calling thread: one that escapes a std::thread
    // function ends the process, and refusalOf would never see it.
    parallelFor(1000, 4, [&](int i) {
      if (i == 3) fail("item 3: refused");
    });
  });
  EXPECT_EQ(r.message, "item 3: refused");
}

TEST(TrainingArguments, MixerRefusesAnSnrThatIsNotANumberBeforeReadingTheCorpus) {
  // The order of redirections matters: standard error is joined to the pipe first, then standard
  // output is discarded. Reversed, both would be discarded. The corpus path does not exist, so a
  // message about the SNR shows that the list was checked first.
  const std::string snrs =
      std::string("'") + HX_MIX_BIN + "' /nonexistent train 2 0,five 2>&1 >/dev/null";
  std::FILE* p = popen(snrs.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
  EXPECT_STREQ(line, "hx-mix: SNRS: 'five' is not an integer from -100 to 100\n");
  // pclose returns a wait status, from which the macro takes the exit code.
  EXPECT_EQ(WEXITSTATUS(pclose(p)), 255);
}

}  // namespace
