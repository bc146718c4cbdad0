// The one main of orvn_bench. The benchmarks come in families, named
// "<family>_<contender>/<args>"; each family runs in a process of its own,
// so that no family sees the state another left (an initialised library,
// its caches, the memory it touched). Within it, every benchmark runs in
// rounds (--rounds=N, default 5): each round runs every contender once, one
// right after the other, so that the machine's load drifts little between
// them. Then, for each "<family>_ours/<args>" beside a
// "<family>_<other>/<args>" with a throughput (bytes or items per second),
// prints ours/theirs: the lowest, the median and the highest of the
// per-round ratios.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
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
      Rate& r = rates_[WithoutIterations(run.benchmark_name())][round_];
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
          printf("\nThroughput ratios (ours / theirs) of the rounds: min / median / max\n");
          header = true;
        }
        const bool bytes = ours[0] > 1e6;  // items per second stay small
        const double unit = bytes ? 1 << 20 : 1;
        printf("  %-28s %-10s %10.1f vs %10.1f %s  ratio %.2f / %.2f / %.2f over %zu rounds\n",
               (family + args).c_str(), ohead.substr(family.size() + 1).c_str(),
               median(ours) / unit, median(theirs) / unit, bytes ? "MiB/s" : "/s   ",
               *std::min_element(ratios.begin(), ratios.end()), median(ratios),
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

  // Contenders timed over different numbers of calls still pair up.
  static std::string WithoutIterations(std::string name) {
    const std::string tag = "/iterations:";
    const size_t at = name.find(tag);
    if (at == std::string::npos) return name;
    const size_t end = name.find('/', at + 1);
    return name.erase(at, end == std::string::npos ? std::string::npos : end - at);
  }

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

bool Asked(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
  return false;
}

// Sets one of the library's flags the only way it offers: through its
// command line.
void SetFlag(const char* flag) {
  char name[] = "orvn_bench";
  std::string text = flag;
  char* args[] = {name, text.data(), nullptr};
  int n = 2;
  benchmark::Initialize(&n, args);
}

// The benchmarks the filter selects, by family, in the order they were
// registered.
std::vector<std::pair<std::string, std::vector<std::string>>> Families(const std::string& filter) {
  std::ostringstream names;
  benchmark::ConsoleReporter lister;
  lister.SetOutputStream(&names);
  lister.SetErrorStream(&names);
  SetFlag("--benchmark_list_tests=true");
  benchmark::RunSpecifiedBenchmarks(&lister, filter);
  SetFlag("--benchmark_list_tests=false");
  std::vector<std::pair<std::string, std::vector<std::string>>> families;
  std::istringstream in(names.str());
  for (std::string name; std::getline(in, name);) {
    const std::string head = name.substr(0, name.find('/'));
    const size_t cut = head.rfind('_');
    const std::string family = cut == std::string::npos ? head : head.substr(0, cut);
    auto it = std::find_if(families.begin(), families.end(),
                           [&](const auto& f) { return f.first == family; });
    if (it == families.end()) it = families.insert(families.end(), {family, {}});
    it->second.push_back(name);
  }
  return families;
}

// A filter that selects exactly these names.
std::string Exactly(const std::vector<std::string>& names) {
  std::string spec = "^(";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) spec += '|';
    for (char c : names[i]) {
      if (std::strchr("\\^$.|?*+()[]{}", c)) spec += '\\';
      spec += c;
    }
  }
  return spec + ")$";
}

// Every round of the family's benchmarks, then its ratios.
void RunFamily(const std::vector<std::string>& names, int rounds) {
  RatioReporter reporter;
  const std::string spec = Exactly(names);
  for (int r = 0; r < rounds; ++r) {
    reporter.StartRound(r);
    benchmark::RunSpecifiedBenchmarks(&reporter, spec);
  }
  reporter.PrintRatios();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = TakeRounds(argc, argv);
  const bool listing = Asked(argc, argv, "--benchmark_list_tests");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (listing) {
    benchmark::RunSpecifiedBenchmarks();
    return 0;
  }
  int failed = 0;
  for (const auto& [family, names] : Families(benchmark::GetBenchmarkFilter())) {
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
      perror("fork");
      return 1;
    }
    if (child == 0) {
      RunFamily(names, rounds);
      fflush(stdout);
      _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "orvn_bench: the %s benchmarks did not finish\n", family.c_str());
      failed = 1;
    }
  }
  benchmark::Shutdown();
  return failed;
}
