# The compiler warnings of kavri's own code, as an interface target that each
# target built from this tree links; code from elsewhere (GoogleTest) is left
# alone. KAVRI_STRICT_WARNINGS adds the checks that the dev preset turns on.
option(KAVRI_WERROR "Treat compiler warnings as errors" OFF)
option(KAVRI_STRICT_WARNINGS
       "Also warn about shadowed names, value-changing conversions and non-standard code" OFF)

add_library(kavri_warnings INTERFACE)
target_compile_options(kavri_warnings INTERFACE -Wall -Wextra)
if(KAVRI_STRICT_WARNINGS)
  target_compile_options(kavri_warnings INTERFACE
    -Wpedantic
    -Wshadow
    -Wconversion
    -Wsign-conversion
    -Wold-style-cast
    -Wnon-virtual-dtor
    -Woverloaded-virtual
    -Wnull-dereference
    -Wimplicit-fallthrough
    -Wcast-qual
    -Wformat=2
    -Wmissing-declarations)
endif()
if(KAVRI_WERROR)
  target_compile_options(kavri_warnings INTERFACE -Werror)
endif()
