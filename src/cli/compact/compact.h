// The compact program as a library, so that its tests drive each step. The
// program's main (main.cc) runs Main; the steps, each in a header of its own:
//
//   run.h         the main sequence: options, logging, prompts, session,
//                 one invocation and its report; or the check
//   options.h     the options, the prompts for missing values and the
//                 compaction window
//   logging.h     the console: log lines and the status line
//   invocation.h  the wait for the one invocation: status line and Ctrl-C
//   report.h      what is shown of the function's answer and log tail
//   check.h       -check, the pre-flight that runs nothing
#ifndef SORVIK_CLI_COMPACT_COMPACT_H_
#define SORVIK_CLI_COMPACT_COMPACT_H_

#include "cli/compact/check.h"
#include "cli/compact/invocation.h"
#include "cli/compact/logging.h"
#include "cli/compact/options.h"
#include "cli/compact/report.h"
#include "cli/compact/run.h"

#endif  // SORVIK_CLI_COMPACT_COMPACT_H_
