// A console reporter for benchmarks that run each case against one peer
// library: cases are named <Case>_Ours and <Case>_<Peer>. After the usual
// table it prints one line per case, "<Case>: ours/<Peer> CPU time ratio
// 0.85" (below 1.0 means ours is faster). With repetitions the median run
// stands for the case.
#ifndef SORVIK_BENCH_COMMON_PEER_RATIO_H_
#define SORVIK_BENCH_COMMON_PEER_RATIO_H_

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

class PeerRatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit PeerRatioReporter(std::string peer) : peer_(std::move(peer)) {}

  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  std::string peer_;
  // CPU time by case, then by library suffix ("Ours" or the peer).
  std::map<std::string, std::map<std::string, double>> times_;
};

// The whole main() of such a benchmark program.
int RunWithPeerRatios(int argc, char** argv, const std::string& peer);

}  // namespace bench

#endif  // SORVIK_BENCH_COMMON_PEER_RATIO_H_
