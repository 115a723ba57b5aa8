// awsutils: shared values of the AWS helper code.
#ifndef SORVIK_SERVICES_AWSUTILS_AWSUTILS_H_
#define SORVIK_SERVICES_AWSUTILS_AWSUTILS_H_

#include <string_view>

#include <re2/re2.h>

#include "core/errors/errors.h"

namespace sorvik::awsutils {

// Start-up step: creates the error values below, each with the stack of its
// creation. Cannot fail; a second call changes nothing.
Error Init();

// "^\d{12}$": an AWS account id, exactly twelve ASCII digits. Compiled on
// first use: start-up runs before every command and none of them needs it.
const RE2& AccountIDPattern();
bool IsAccountID(std::string_view text);

// The errors of the attribute-value helpers, compared with Error::Is.
// Created on first use when start-up has not run.
struct Errors {
  Error non_string_key;      // "strings are the only type of keys supported"
  Error key_not_set;         // "key not set"
  Error odd_additional_kvs;  // "expected an even amount of additionalKVs parameters"
  Error unsupported_type;    // "unsupported type"
  Error query_mismatch;      // "inputs don't match query"
  Error value_not_slice;     // "provided value is not a slice"
  Error result_not_slice;    // "provided result type is not a slice"
};
const Errors& Err();

}  // namespace sorvik::awsutils

#endif  // SORVIK_SERVICES_AWSUTILS_AWSUTILS_H_
