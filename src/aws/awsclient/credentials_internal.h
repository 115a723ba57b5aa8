// The pieces of the credential chain that read what other programs write:
// credential_process command lines and output, and the AWS CLI's SSO token
// cache.
#ifndef SORVIK_AWS_AWSCLIENT_CREDENTIALS_INTERNAL_H_
#define SORVIK_AWS_AWSCLIENT_CREDENTIALS_INTERNAL_H_

#include <string>
#include <string_view>
#include <vector>

#include "aws/awsclient/credentials.h"
#include "core/errors/errors.h"

namespace sorvik::awsclient {

// Splits a credential_process command line into words the way the AWS CLI
// does (POSIX shell quoting: blanks separate words, '...' is literal, "..."
// and a backslash escape; no expansion of variables, globs or operators).
ErrorOr<std::vector<std::string>> SplitCommandLine(std::string_view line);

// Parses the output of a credential_process command (version 1 document).
ErrorOr<Credentials> ParseProcessOutput(std::string_view output);

// The file name under ~/.aws/sso/cache for a start URL or session name.
std::string SsoCacheFileName(std::string_view key);

}  // namespace sorvik::awsclient

#endif  // SORVIK_AWS_AWSCLIENT_CREDENTIALS_INTERNAL_H_
