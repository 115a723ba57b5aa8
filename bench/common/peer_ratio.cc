#include "common/peer_ratio.h"

#include <cstdio>

namespace bench {

void PeerRatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
    const std::string& name = run.run_name.function_name;
    const size_t cut = name.rfind('_');
    if (cut == std::string::npos) continue;
    times_[name.substr(0, cut)][name.substr(cut + 1)] = run.GetAdjustedCPUTime();
  }
}

void PeerRatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  for (const auto& [bench, by_lib] : times_) {
    const auto ours = by_lib.find("Ours");
    const auto peer = by_lib.find(peer_);
    if (ours == by_lib.end() || peer == by_lib.end() || peer->second == 0) continue;
    std::printf("%s: ours/%s CPU time ratio %.2f\n", bench.c_str(), peer_.c_str(), ours->second / peer->second);
  }
}

int RunWithPeerRatios(int argc, char** argv, const std::string& peer) {
  benchmark::Initialize(&argc, argv);
  PeerRatioReporter reporter(peer);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
