// Indicator scanning cost: a realistic mix of field values (IPv4, IPv6,
// domains, ARNs, e-mail addresses, hashes) run through the registered
// scanners their fields would be tagged with, into one value buffer that is
// reset per row, as encoding rows does. The IP scanner, and the address
// parser beneath it, are set side by side with the C library's inet_pton (and
// inet_pton + inet_ntop) on the same texts.
//
// The peers get their input trimmed and NUL-terminated outside the timed
// loop; our side trims, parses, formats the canonical text and stores it in
// the buffer inside it. Allocations in the timed loops are counted to show
// that warm scanning does not allocate.
#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/startup/startup.h"
#include "core/unicode/unicode.h"
#include "logmodel/sorviklog/sorviklog.h"
#include "net/ipaddr/ipaddr.h"

namespace {
std::atomic<uint64_t> allocations{0};
}  // namespace

// GCC pairs the replaced operator new with free() when it inlines callers.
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

using sorvik::sorviklog::LookupScanner;
using sorvik::sorviklog::ScannerPtr;
using sorvik::sorviklog::ValueBuffer;

void InitOnce() { sorvik::startup::StopOnError(sorvik::sorviklog::Init()); }

const std::vector<std::string>& IPTexts() {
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

// One row's tagged values: the scanner the field is tagged with and the
// field's text.
struct Tagged {
  ScannerPtr scanner;
  std::string value;
};

const std::vector<Tagged>& Row() {
  static const std::vector<Tagged> row = [] {
    InitOnce();
    const std::pair<const char*, const char*> values[] = {
        {"ip", "10.0.12.7"},
        {"ip", "203.0.113.77"},
        {"ip", "2001:db8:85a3::8a2e:370:7334"},
        {"ip", " 2001:0DB8:0000:0000:0000:ff00:0042:8329 "},
        {"net_addr", "172.16.254.3:443"},
        {"hostname", "ec2-203-0-113-77.compute-1.amazonaws.com"},
        {"domain", "api.Example.com."},
        {"domain", "login.microsoftonline.com"},
        {"aws_arn", "arn:aws:iam::123456789012:role/service-role/lambda-exec"},
        {"aws_arn", "arn:aws:sts::123456789012:assumed-role/AWSReservedSSO_Admin_1f2e/jdoe"},
        {"aws_arn", "arn:aws:ec2:us-east-1:123456789012:instance/i-0abcdef1234567890"},
        {"aws_account_id", "123456789012"},
        {"email", "Jane.Doe+alerts@Example.com"},
        {"email", "ops@example.org"},
        {"md5", "D41D8CD98F00B204E9800998ECF8427E"},
        {"sha1", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"username", "jdoe"},
    };
    std::vector<Tagged> out;
    for (const auto& [name, value] : values) out.push_back({LookupScanner(name).scanner, value});
    return out;
  }();
  return row;
}

void BM_Ours_ScanMixIntoReusedBuffer(benchmark::State& state) {
  const auto& row = Row();
  ValueBuffer buf;
  uint64_t before = 0;
  bool warm = false;
  for (auto _ : state) {
    buf.Reset();
    for (const Tagged& t : row) t.scanner->ScanValues(buf, t.value);
    benchmark::DoNotOptimize(&buf);
    if (!warm) {  // the first row grows the buffer; later rows must not allocate
      warm = true;
      before = allocations.load();
    }
  }
  const uint64_t allocs = allocations.load() - before;
  const double values = static_cast<double>(state.iterations() * row.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * row.size()));
  state.counters["allocs_per_value"] = static_cast<double>(allocs) / values;
}

void BM_Ours_IPScannerIntoReusedBuffer(benchmark::State& state) {
  InitOnce();
  const auto& texts = IPTexts();
  ScannerPtr ip = LookupScanner("ip").scanner;
  ValueBuffer buf;
  uint64_t before = 0;
  bool warm = false;
  for (auto _ : state) {
    buf.Reset();
    for (const std::string& s : texts) ip->ScanValues(buf, s);
    benchmark::DoNotOptimize(&buf);
    if (!warm) {
      warm = true;
      before = allocations.load();
    }
  }
  const uint64_t allocs = allocations.load() - before;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
  state.counters["allocs_per_value"] =
      static_cast<double>(allocs) / static_cast<double>(state.iterations() * texts.size());
}

// The same scanner with a writer that keeps nothing: the cost of
// recognising and formatting alone, without collecting.
class DiscardWriter final : public sorvik::sorviklog::ValueWriter {
 protected:
  void DoWriteValues(sorvik::sorviklog::FieldID, std::span<const std::string_view> values) override {
    benchmark::DoNotOptimize(values.data());
  }
};

void BM_Ours_IPScannerDiscarding(benchmark::State& state) {
  InitOnce();
  const auto& texts = IPTexts();
  ScannerPtr ip = LookupScanner("ip").scanner;
  DiscardWriter w;
  for (auto _ : state) {
    for (const std::string& s : texts) ip->ScanValues(w, s);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

struct PeerText {
  int family;
  std::string text;  // trimmed, NUL-terminated by std::string
};

const std::vector<PeerText>& PeerCorpus() {
  static const std::vector<PeerText> texts = [] {
    std::vector<PeerText> out;
    for (const std::string& s : IPTexts()) {
      std::string t(sorvik::unicode::TrimSpace(s));
      out.push_back({t.find(':') != std::string::npos ? AF_INET6 : AF_INET, t});
    }
    return out;
  }();
  return texts;
}

void BM_Ours_TrimParseFormat(benchmark::State& state) {
  const auto& texts = IPTexts();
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
  state.counters["allocs_per_value"] =
      static_cast<double>(allocs) / static_cast<double>(state.iterations() * texts.size());
}

void BM_Ours_TryParseAddrIntoReusedAddr(benchmark::State& state) {
  const auto& texts = IPTexts();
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
  state.counters["allocs_per_value"] =
      static_cast<double>(allocs) / static_cast<double>(state.iterations() * texts.size());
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

BENCHMARK(BM_Ours_ScanMixIntoReusedBuffer);
BENCHMARK(BM_Ours_IPScannerIntoReusedBuffer);
BENCHMARK(BM_Ours_IPScannerDiscarding);
BENCHMARK(BM_Ours_TrimParseFormat);
BENCHMARK(BM_Ours_TryParseAddrIntoReusedAddr);
BENCHMARK(BM_Peer_InetPton);
BENCHMARK(BM_Peer_InetPtonNtop);

// Keeps each benchmark's CPU time per iteration to print the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration) {
        times[r.benchmark_name()] = r.GetAdjustedCPUTime();
        if (auto it = r.counters.find("items_per_second"); it != r.counters.end()) {
          rates[r.benchmark_name()] = it->second.value;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times, rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  if (reporter.rates.count("BM_Ours_ScanMixIntoReusedBuffer")) {
    std::printf("mixed values per second: %.0f\n", reporter.rates["BM_Ours_ScanMixIntoReusedBuffer"]);
  }
  auto ratio = [&](const char* ours, const char* peer, const char* note) {
    if (t.count(ours) && t.count(peer) && t[peer] > 0) {
      std::printf("ratio %s / %s = %.2f%s\n", ours, peer, t[ours] / t[peer], note);
    }
  };
  // The goal is for the scanner itself (trim, parse, format, hand over);
  // collecting into the buffer is shown beside it.
  ratio("BM_Ours_IPScannerDiscarding", "BM_Peer_InetPton", " (goal: at most 2)");
  ratio("BM_Ours_IPScannerIntoReusedBuffer", "BM_Peer_InetPton", " (scanner plus collecting)");
  // The address parser alone, against the C library.
  ratio("BM_Ours_TrimParseFormat", "BM_Peer_InetPton", " (goal: at most 2)");
  ratio("BM_Ours_TrimParseFormat", "BM_Peer_InetPtonNtop", "");
  ratio("BM_Ours_TryParseAddrIntoReusedAddr", "BM_Peer_InetPton", "");
  benchmark::Shutdown();
  return 0;
}
