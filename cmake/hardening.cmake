# The hardening that Debian builds its packages with (dpkg-buildflags with
# hardening=+all): position-independent executables, stack protector,
# fortified libc calls, stack clash protection, control-flow protection and
# full RELRO with immediate binding. `hardening-check` reads them back from
# the programs (scripts/check_install.sh).
#
# Included for the release build types on Linux only: the sanitizer and fuzz
# builds carry their own instrumentation, Debug builds have no optimisation
# for _FORTIFY_SOURCE to work with, and macOS's linker knows no -z options.

add_compile_options(
  -fPIE
  -fstack-protector-strong
  -fstack-clash-protection
  # Redefined rather than added, for compilers that already define it.
  -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  add_compile_options(-fcf-protection)
  # The linker marks a program IBT/SHSTK-ready only when every object says
  # so, and Debian 12's C start-up files (Scrt1.o, crti.o, crtn.o) carry no
  # such note, so without -z ibt,shstk no program there is marked, however
  # it was compiled. Ours is, all of it; glibc and the kernel enable CET
  # only when every loaded library is marked too.
  add_link_options(-Wl,-z,ibt,-z,shstk)
endif()
add_link_options(
  -Wl,-z,relro,-z,now
  $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>)
