#include "logmodel/sorviklog/sorviklog.h"

namespace sorvik::sorviklog {

Error Init() {
  static const Error outcome = [] {
    // The package's JSON codec configuration is built first here, once the
    // JSON encoding joins the package.
    if (Error err = InitStandardFields()) return err;
    // Then the struct validator, the process-wide event extension and the
    // result encoder (which must follow Result's failing JSON form: a
    // registered encoder takes precedence over it).
    InstallResultJSONHooks();
    if (Error err = RegisterStandardIndicators()) return err;
    if (Error err = RegisterStandardScanners()) return err;
    return Error();
  }();
  return outcome;
}

}  // namespace sorvik::sorviklog
