// Start-up for tests of log types: the log-event model's pieces in the
// program's order, with the nullable types' Glue mappings, once per process.
// (The program's own sequence lives above this layer, in app/bootstrap.)
#ifndef SORVIK_SCHEMA_LOGTYPES_TESTINIT_H_
#define SORVIK_SCHEMA_LOGTYPES_TESTINIT_H_

#include <string>
#include <utility>

#include "core/startup/startup.h"
#include "logmodel/null/null.h"
#include "logmodel/rows/rows.h"
#include "logmodel/sorviklog/sorviklog.h"
#include "schema/glueschema/glueschema.h"
#include "time/tcodec/tcodec.h"

namespace sorvik::logtypes::testing {

// Registers the nullable types' Glue types, as the program's start-up does.
inline Error RegisterNullableGlueMappings() {
  for (const null::GlueTypeName& n : null::GlueTypeNames()) {
    glueschema::Type glue_type(std::string(n.glue_type));
    if (Error err = glueschema::RegisterMapping(n.type, std::move(glue_type))) return err;
  }
  return Error();
}

inline void InitEventModel() {
  static const startup::Step kSteps[] = {
      {"glueschema", glueschema::Init},
      {"tcodec", tcodec::Init},
      {"null", [] {
         if (Error err = null::Init()) return err;
         return RegisterNullableGlueMappings();
       }},
      {"sorviklog",
       [] {
         if (Error err = rows::InitJSON()) return err;
         if (Error err = sorviklog::Init()) return err;
         return rows::InitEventJSON();
       }},
  };
  startup::RunSteps(kSteps);
}

}  // namespace sorvik::logtypes::testing

#endif  // SORVIK_SCHEMA_LOGTYPES_TESTINIT_H_
