// The program-wide start-up: every package's start-up work, in the order in
// which the packages use each other, run once before a program's main
// sequence. Both programs (compact, logtool) call RunStartup first thing in
// main; tests that need the whole library initialised call it too.
//
// The start-up rule of this tree:
//
//  * One owner. Each package with start-up work exports `Error Init()` (or a
//    few named steps of that shape). It does its own package's work only:
//    it calls no other package's Init, prints nothing and never ends the
//    process; a second call changes nothing.
//
//  * One order. The order of steps is written once: a layer below this one
//    exports the ordered list of the steps it needs (rows::EventModelSteps
//    for the log-event model; logtypes::EventModelSteps adds the Glue
//    schema's and joins the nullable types to their Glue types), and this
//    package composes those lists with its own steps. Tests, benchmarks and
//    fuzz targets run the same exported lists, never a copy of them.
//    This package holds the one list of log-type groups (LogTypeGroups) and
//    reports a failure: RunStartup stops the process through
//    core/startup's Stop (the message on standard error, exit status 2).
//    The stopping "Must..." forms of the registries report through that same
//    Stop.
//
//  * Getters never crash before start-up. A value that a package builds from
//    its own fixed inputs (compiled patterns, constant tables, shared error
//    values, the default grok environment, the Glue mapping of instants) is
//    built on first use, thread-safely, and its Init merely builds it now.
//    A registry that other packages fill (fields, scanners, codecs, Glue
//    mappings of other packages' types, log types, the search filter's
//    table) is empty until its start-up step has run: lookups answer "not
//    found" (a null pointer, an empty table or group list) and never touch
//    missing state.
//
//  * After start-up every registry is only read.
#ifndef SORVIK_APP_BOOTSTRAP_BOOTSTRAP_H_
#define SORVIK_APP_BOOTSTRAP_BOOTSTRAP_H_

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/startup/startup.h"
#include "schema/logtypes/logtypes.h"
#include "services/filter/filter.h"

namespace sorvik::bootstrap {

// Inputs of start-up that tests replace; the defaults are the program's.
struct StartupOptions {
  // The scanners of the search filter's table.
  std::span<const std::string_view> filter_scanners = filter::kScannerNames;
  // The front end's own start-up work, run last; none when empty.
  std::function<Error()> front_end;
};

// The steps StartupSteps returns, in order, by their names:
//   permissions
//   gork              reads and expands the default grok environment
//   glueschema
//   tcodec
//   starlarkencoders
//   null              then the nullable types' Glue mappings
//   event
//   rowid
//   sorviklog         the rows' codec configuration, sorviklog's fields,
//                     scanners and validator, then the rows' event extension
//   preprocessors
//   logschema, filter, ddb, errreport
//   snapshotlogs, signals, systemlogs
//                     the six built-in log types in their three groups
//   awsutils, genericapi
//   front end         options.front_end, when a caller gives one
// Nineteen steps, and the front end's. Packages whose tables are constant
// data or built on first use have no step: columns and strftime (constant
// tables), fastmatch (its tag pattern is compiled on first use) and sorvikdb
// (constants only).
std::vector<startup::Step> StartupSteps(StartupOptions options = {});

// Runs StartupSteps(options) once per process; later calls return at once.
// A failing step stops the process (startup::Stop). Afterwards every
// registry is only read.
void RunStartup(StartupOptions options = {});

// The groups of the built-in log types, in start-up order ("cloudsecurity",
// "correlation", "system"): what the programs list and look log types up
// in. Empty before start-up.
std::vector<logtypes::GroupPtr> LogTypeGroups();

}  // namespace sorvik::bootstrap

#endif  // SORVIK_APP_BOOTSTRAP_BOOTSTRAP_H_
