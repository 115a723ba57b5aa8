// IP scanning cost: our trim + parse + canonical formatting against the C
// library's inet_pton (and inet_pton + inet_ntop) on the same texts.
//
// The peers get their input already trimmed and NUL-terminated, outside the
// timed loop, so the comparison charges our side for work the peers skip.
// Allocations inside the timed loops are counted to show that a warm loop
// appending into a reused buffer does not allocate.
#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/unicode/unicode.h"
#include "net/ipaddr/ipaddr.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

// Counting replacements of the global allocation functions; they pair
// malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Texts as they arrive in log fields: mostly addresses, some with blanks
// around them, a few that are not addresses at all.
const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> texts = {
      "192.168.1.10",
      " 10.0.0.1 ",
      "172.16.254.3",
      "8.8.8.8",
      "255.255.255.255\n",
      "2001:db8::1",
      "2001:0DB8:0000:0000:0000:ff00:0042:8329",
      "fe80::1ff:fe23:4567:890a",
      "\t::1",
      "::ffff:192.0.2.128",
      "2001:db8:85a3::8a2e:370:7334 ",
      "64:ff9b::198.51.100.7",
      "1.2.3.04",
      "not-an-ip",
      "2001:db8::g",
      "203.0.113.77",
  };
  return texts;
}

struct PeerText {
  int family;
  std::string text;  // trimmed, NUL-terminated by std::string
};

const std::vector<PeerText>& PeerCorpus() {
  static const std::vector<PeerText> texts = [] {
    std::vector<PeerText> out;
    for (const std::string& s : Corpus()) {
      std::string t(sorvik::unicode::TrimSpace(s));
      out.push_back({t.find(':') != std::string::npos ? AF_INET6 : AF_INET, t});
    }
    return out;
  }();
  return texts;
}

void BM_Ours_TrimParseFormat(benchmark::State& state) {
  const auto& texts = Corpus();
  std::string out;
  out.reserve(64);
  size_t found = 0;
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    for (const std::string& s : texts) {
      out.clear();
      found += sorvik::ipaddr::AppendCanonical(sorvik::unicode::TrimSpace(s), out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  const uint64_t allocs = allocations.load() - before;
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
  state.counters["allocs_per_value"] = static_cast<double>(allocs) /
                                       static_cast<double>(state.iterations() * texts.size());
}

void BM_Ours_TryParseAddrIntoReusedAddr(benchmark::State& state) {
  const auto& texts = Corpus();
  sorvik::ipaddr::Addr addr;
  std::string out;
  out.reserve(64);
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    for (const std::string& s : texts) {
      out.clear();
      if (sorvik::ipaddr::TryParseAddr(sorvik::unicode::TrimSpace(s), &addr)) addr.AppendTo(out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  const uint64_t allocs = allocations.load() - before;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
  state.counters["allocs_per_value"] = static_cast<double>(allocs) /
                                       static_cast<double>(state.iterations() * texts.size());
}

void BM_Peer_InetPton(benchmark::State& state) {
  const auto& texts = PeerCorpus();
  unsigned char buf[16];
  size_t found = 0;
  for (auto _ : state) {
    for (const PeerText& t : texts) {
      found += inet_pton(t.family, t.text.c_str(), buf) == 1;
      benchmark::DoNotOptimize(buf);
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

void BM_Peer_InetPtonNtop(benchmark::State& state) {
  const auto& texts = PeerCorpus();
  unsigned char buf[16];
  char out[INET6_ADDRSTRLEN];
  for (auto _ : state) {
    for (const PeerText& t : texts) {
      if (inet_pton(t.family, t.text.c_str(), buf) == 1) {
        inet_ntop(t.family, buf, out, sizeof out);
      }
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

BENCHMARK(BM_Ours_TrimParseFormat);
BENCHMARK(BM_Ours_TryParseAddrIntoReusedAddr);
BENCHMARK(BM_Peer_InetPton);
BENCHMARK(BM_Peer_InetPtonNtop);

// Keeps each benchmark's time per iteration to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  auto ratio = [&](const char* ours, const char* peer) {
    if (t.count(ours) && t.count(peer) && t[peer] > 0) {
      std::printf("ratio %s / %s = %.2f\n", ours, peer, t[ours] / t[peer]);
    }
  };
  ratio("BM_Ours_TrimParseFormat", "BM_Peer_InetPton");
  ratio("BM_Ours_TrimParseFormat", "BM_Peer_InetPtonNtop");
  ratio("BM_Ours_TryParseAddrIntoReusedAddr", "BM_Peer_InetPton");
  std::printf("goal: ours (trim + parse + format) within 2x of inet_pton\n");
  benchmark::Shutdown();
  return 0;
}
