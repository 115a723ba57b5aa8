// The compact program's main sequence: read the options, set up logging,
// prompt and validate, open the AWS session, invoke the compaction function
// once and report how it ended and what the function answered; with -check,
// check identity, function and permission instead, running nothing.
#ifndef SORVIK_CLI_COMPACT_RUN_H_
#define SORVIK_CLI_COMPACT_RUN_H_

#include <string>

#include "cli/compact/options.h"
#include "cli/process/process.h"
#include "core/errors/errors.h"

namespace sorvik::compact {

inline constexpr char kFunctionName[] = "sorvik-datacatalog-compactor";

// The request for a validated window.
process::Payload BuildPayload(const Options& options, const Window& window);

// The payload's JSON text, written with the codec's default configuration.
ErrorOr<std::string> EncodePayload(const process::Payload& payload);

// Runs the program after start-up and returns its exit status: 0 after
// success or -h, 2 after an option error. Fatal conditions are logged at
// fatal level, which ends the process with status 1.
int Main(int argc, char** argv);

}  // namespace sorvik::compact

#endif  // SORVIK_CLI_COMPACT_RUN_H_
