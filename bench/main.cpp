// The one main of orvn_bench. Runs every registered benchmark in rounds
// (--rounds=N, default 5): each round runs every contender once, one right
// after the other, so that the machine's load drifts little between them.
// Then, for each "<name>_ours/<args>" beside a "<name>_<other>/<args>" with
// a throughput (bytes or items per second), prints ours/theirs as the median
// of the per-round ratios, with the lowest and highest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

  // The machine's description once, not once per round.
  bool ReportContext(const Context& context) override {
    if (context_done_) return true;
    context_done_ = true;
    return benchmark::ConsoleReporter::ReportContext(context);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      Rate& r = rates_[run.benchmark_name()][round_];
      r.sum += it->second.value;
      r.count += 1;
    }
  }

  void StartRound(int round) { round_ = round; }

  void PrintRatios() const {
    bool header = false;
    for (const auto& [name, rounds] : rates_) {
      // name: <family>_ours/<args>
      size_t slash = name.find('/');
      std::string head = name.substr(0, slash);
      std::string args = slash == std::string::npos ? "" : name.substr(slash);
      const std::string tag = "_ours";
      if (head.size() <= tag.size() || head.compare(head.size() - tag.size(), tag.size(), tag) != 0)
        continue;
      std::string family = head.substr(0, head.size() - tag.size());
      for (const auto& [other, other_rounds] : rates_) {
        if (other == name || other.rfind(family + "_", 0) != 0) continue;
        size_t oslash = other.find('/');
        std::string ohead = other.substr(0, oslash);
        std::string oargs = oslash == std::string::npos ? "" : other.substr(oslash);
        if (oargs != args || ohead.find('_', family.size() + 1) != std::string::npos) continue;
        std::vector<double> ratios, ours, theirs;
        for (const auto& [round, rate] : rounds) {
          auto o = other_rounds.find(round);
          if (o == other_rounds.end() || o->second.mean() <= 0) continue;
          ours.push_back(rate.mean());
          theirs.push_back(o->second.mean());
          ratios.push_back(rate.mean() / o->second.mean());
        }
        if (ratios.empty()) continue;
        if (!header) {
          printf("\nThroughput ratios (ours / theirs), median of per-round ratios [lowest, highest]:\n");
          header = true;
        }
        const bool bytes = ours[0] > 1e6;  // items per second stay small
        const double unit = bytes ? 1 << 20 : 1;
        printf("  %-28s %-10s %10.1f vs %10.1f %s  ratio %.2f [%.2f, %.2f] over %zu rounds\n",
               (family + args).c_str(), ohead.substr(family.size() + 1).c_str(),
               median(ours) / unit, median(theirs) / unit, bytes ? "MiB/s" : "/s   ",
               median(ratios), *std::min_element(ratios.begin(), ratios.end()),
               *std::max_element(ratios.begin(), ratios.end()), ratios.size());
      }
    }
    fflush(stdout);
  }

 private:
  struct Rate {
    double sum = 0;
    int count = 0;
    double mean() const { return count ? sum / count : 0; }
  };

  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

  bool context_done_ = false;
  int round_ = 0;
  std::map<std::string, std::map<int, Rate>> rates_;
};

// Takes --rounds=N out of the arguments; 5 when absent.
int TakeRounds(int& argc, char** argv) {
  int rounds = 5;
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
      continue;
    }
    argv[out++] = argv[i];
  }
  argc = out;
  return rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = TakeRounds(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  for (int r = 0; r < rounds; ++r) {
    reporter.StartRound(r);
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
