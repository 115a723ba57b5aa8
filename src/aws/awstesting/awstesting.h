// Test support for the AWS packages and the programs built on them; not
// installed. Its headers, each of its own rank:
//
//   test_env.h         ScopedAwsEnv: a hermetic AWS environment (no AWS_*
//                      variables, a fresh HOME, no instance metadata)
//   standin.h          one of the Python stand-in servers of
//                      scripts/standins, run for a test on loopback
//   scripted_server.h  an in-process loopback HTTP/1.1 (or TLS) server that
//                      answers each request with the bytes the test scripts
#ifndef SORVIK_AWS_AWSTESTING_AWSTESTING_H_
#define SORVIK_AWS_AWSTESTING_AWSTESTING_H_

#include "aws/awstesting/scripted_server.h"
#include "aws/awstesting/standin.h"
#include "aws/awstesting/test_env.h"

#endif  // SORVIK_AWS_AWSTESTING_AWSTESTING_H_
