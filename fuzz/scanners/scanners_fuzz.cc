// Feeds arbitrary text to every registered value scanner. Scanners must
// never crash, must write only to the fields they declare, and an IP
// address they write must read back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "logmodel/sorviklog/sorviklog.h"

namespace {

using sorvik::sorviklog::FieldID;
using sorvik::sorviklog::LookupScanner;
using sorvik::sorviklog::ScannerLookup;
using sorvik::sorviklog::ValueBuffer;

// The list is kept by hand: a scanner registered under a name that is not here is not run by the
// loop over entries. Its length also sets the size of Scanners::entries.
constexpr const char* kNames[] = {
    "ip",       "domain",     "md5",     "sha1",         "sha256",         "hostname",        "url",
    "trace_id", "net_addr",   "aws_arn", "aws_arn_only", "aws_account_id", "aws_instance_id", "aws_tag",
    "email",    "email_only", "mac",     "username",     "actor_id",       "serial_number",
};

struct Scanners {
  ScannerLookup entries[std::size(kNames)];
};

// Looks the scanners up once and keeps them for the life of the process. Init has to come first,
// because the registry has no scanners to find until it has run.
const Scanners& Registered() {
  static const Scanners* scanners = [] {
    if (sorvik::Error err = sorvik::sorviklog::Init()) {
      std::fprintf(stderr, "%s\n", err.message().c_str());
      std::abort();
    }
    auto* s = new Scanners();
    for (size_t i = 0; i < std::size(kNames); ++i) {
      s->entries[i] = LookupScanner(kNames[i]);
      // A name that is not registered stops the run here, before the loop over entries could call
      // through a null pointer.
      if (s->entries[i].scanner == nullptr) std::abort();
    }
    return s;
  }();
  return *scanners;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Scanners& scanners = Registered();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // One buffer serves all inputs and scanners. The Reset before each scan keeps one scanner's
  // values from being charged to the next, whose declared fields may differ.
  static ValueBuffer* buf = new ValueBuffer();
  for (const ScannerLookup& entry : scanners.entries) {
    buf->Reset();
    entry.scanner->ScanValues(*buf, input);
    for (FieldID field : buf->Fields()) {
      bool declared = false;
      // It is enough that one declared field matches: with fields {A, B}, a value under B passes
      // and one under C aborts.
      for (FieldID f : entry.fields) declared |= (f == field);
      if (!declared) std::abort();
      for (const std::string& v : buf->Get(field)) {
        if (v.empty()) std::abort();
      }
    }
  }
  // The canonical form of an address is a fixed point.
  buf->Reset();
  sorvik::sorviklog::ScanIPAddress(*buf, input);
  for (const std::string& ip : buf->Get(sorvik::sorviklog::kFieldIPAddress)) {
    // A second buffer, so that scanning again does not change buf while its values are being
    // walked.
    ValueBuffer again;
    sorvik::sorviklog::ScanIPAddress(again, ip);
    auto got = again.Get(sorvik::sorviklog::kFieldIPAddress);
    if (got.size() != 1 || got[0] != ip) std::abort();
  }
  return 0;
}
