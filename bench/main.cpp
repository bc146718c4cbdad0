// The one main of orvn_bench. Runs every registered benchmark and then, for
// each "<name>_ours/<args>" beside a "<name>_<other>/<args>" with a
// throughput, prints ours/theirs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      Rate& r = rates_[run.benchmark_name()];
      r.sum += it->second.value;
      r.count += 1;
    }
  }

  void Finalize() override {
    benchmark::ConsoleReporter::Finalize();
    bool header = false;
    for (const auto& [name, rate] : rates_) {
      // name: <family>_ours/<args>
      size_t slash = name.find('/');
      std::string head = name.substr(0, slash);
      std::string args = slash == std::string::npos ? "" : name.substr(slash);
      const std::string tag = "_ours";
      if (head.size() <= tag.size() || head.compare(head.size() - tag.size(), tag.size(), tag) != 0)
        continue;
      std::string family = head.substr(0, head.size() - tag.size());
      for (const auto& [other, other_rate] : rates_) {
        if (other == name || other.rfind(family + "_", 0) != 0) continue;
        size_t oslash = other.find('/');
        std::string ohead = other.substr(0, oslash);
        std::string oargs = oslash == std::string::npos ? "" : other.substr(oslash);
        if (oargs != args || ohead.find('_', family.size() + 1) != std::string::npos) continue;
        if (!header) {
          printf("\nThroughput ratios (ours / theirs):\n");
          header = true;
        }
        double ours = rate.sum / rate.count, theirs = other_rate.sum / other_rate.count;
        printf("  %-28s %-10s %8.1f MiB/s vs %8.1f MiB/s  ratio %.2f\n",
               (family + args).c_str(), ohead.substr(family.size() + 1).c_str(),
               ours / (1 << 20), theirs / (1 << 20), theirs > 0 ? ours / theirs : 0.0);
      }
    }
    fflush(stdout);
  }

 private:
  struct Rate {
    double sum = 0;
    int count = 0;
  };
  std::map<std::string, Rate> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
