// The program-wide start-up: every package's start-up work, in the order in
// which the packages use each other, run once before a program's main
// sequence. Programs (compact, logtool) call RunStartup first thing in
// main; tests that need the whole library initialised call it too.
#ifndef SORVIK_APP_STARTUP_STARTUP_H_
#define SORVIK_APP_STARTUP_STARTUP_H_

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "core/errors/error.h"
#include "core/startup/startup.h"
#include "services/filter/filter.h"

namespace sorvik::app {

// Inputs of start-up that tests replace; the defaults are the program's.
struct StartupOptions {
  // The scanners of the search filter's table.
  std::span<const std::string_view> filter_scanners = filter::kScannerNames;
  // The front end's own start-up work, run last; none when empty.
  std::function<Error()> front_end;
};

// The steps, in order:
//   1 columns, permissions, strftime
//   2 fastmatch, gork (default grok environment)
//   3 glueschema
//   4 tcodec
//   5 starlarkencoders
//   6 null
//   7 event (udm has no start-up work)
//   8 rowid
//   9 sorviklog (codec configuration, standard fields, result hooks,
//     indicator fields, scanners, then the struct validator and the event
//     extension with the result encoder)
//  10 preprocessors
//  11 logschema, filter, ddb, errreport
//  12 snapshotlogs, signals, systemlogs
//  13 sorvikdb, awsutils, genericapi
//  14 the front end
std::vector<startup::Step> StartupSteps(StartupOptions options = {});

// Runs StartupSteps(options) once per process; later calls return at once.
// A failing step's message goes to standard error and the process exits
// with status 2. Afterwards every registry is only read.
void RunStartup(StartupOptions options = {});

}  // namespace sorvik::app

#endif  // SORVIK_APP_STARTUP_STARTUP_H_
