// Helpers shared by the package's tests.
#ifndef SORVIK_LOGMODEL_SORVIKLOG_TESTUTIL_H_
#define SORVIK_LOGMODEL_SORVIKLOG_TESTUTIL_H_

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "logmodel/sorviklog/sorviklog.h"

namespace sorvik::sorviklog::testing {

// Runs the package's start-up once per test binary.
inline void EnsureInit() {
  Error err = Init();
  ASSERT_FALSE(err) << err.message();
}

// Records every value written, in order, empty ones included.
class Recorder final : public ValueWriter {
 public:
  using Write = std::pair<int64_t, std::string>;
  std::vector<Write> writes;
  int calls = 0;

 protected:
  void DoWriteValues(FieldID field, std::span<const std::string_view> values) override {
    ++calls;
    for (std::string_view v : values) writes.emplace_back(field.value(), std::string(v));
  }
};

}  // namespace sorvik::sorviklog::testing

#endif  // SORVIK_LOGMODEL_SORVIKLOG_TESTUTIL_H_
