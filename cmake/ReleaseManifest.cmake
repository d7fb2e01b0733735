# The release manifest: what this build makes for a release, written to
# release-manifest.json in the build directory at generate time. The release
# scripts (scripts/release, scripts/lib/sbom.py, the deb, tar.gz, zip and MSI
# steps and their checks) read it and nothing else of the build: the names of
# the artefacts this build's program goes into and the program's path inside
# each, the program and the compiler that linked it (with its flags), the archives linked into
# it, and for Windows the files a user gets and the icon.
#
# Set before including this file:
#   KAVRI_LINKED_ARCHIVES  generator expressions of the static libraries
#                          linked into kavri beyond the compiler's own
#   KAVRI_WINDOWS_FILES    (Windows) NAME:ID of each installed file, in the
#                          order the zip holds them; ID is its MSI File key
#   KAVRI_ICON_FILE        (Windows) the icon drawn for the program and MSI
# and, for Windows, the MSI's source written from packaging/windows/kavri.wxs.in.

set(_v ${PROJECT_VERSION})
set(_artefacts "[]")

# _kavri_artefact(NAME MEMBER): one more artefact that carries the program
# as MEMBER.
function(_kavri_artefact name member)
  set(_a "{}")
  string(JSON _a SET "${_a}" name "\"${name}\"")
  string(JSON _a SET "${_a}" program "\"${member}\"")
  string(JSON _n LENGTH "${_artefacts}")
  string(JSON _list SET "${_artefacts}" ${_n} "${_a}")
  set(_artefacts "${_list}" PARENT_SCOPE)
endfunction()

if(WIN32)
  _kavri_artefact(kavri-${_v}-windows-x86_64.zip kavri.exe)
  # The MSI installs into Program Files: its path there.
  _kavri_artefact(kavri-${_v}-windows-x86_64.msi kavri/kavri.exe)
elseif(KAVRI_STATIC)
  set(_top kavri-${_v}-linux-${CMAKE_SYSTEM_PROCESSOR})
  _kavri_artefact(${_top}.tar.gz ${_top}/bin/kavri)
  # The rpm of the same program (scripts/lib/release-repos.sh).
  _kavri_artefact(kavri-${_v}-1.${CMAKE_SYSTEM_PROCESSOR}.rpm usr/bin/kavri)
else()
  set(_deb_arch ${KAVRI_DEB_ARCH})
  _kavri_artefact(kavri_${_v}_${_deb_arch}.deb usr/bin/kavri)
endif()

# _kavri_strings(OUT ITEM...): the JSON array of the texts ITEM...
function(_kavri_strings out)
  set(_array "[]")
  foreach(_item IN LISTS ARGN)
    string(JSON _n LENGTH "${_array}")
    string(JSON _array SET "${_array}" ${_n} "\"${_item}\"")
  endforeach()
  set(${out} "${_array}" PARENT_SCOPE)
endfunction()

set(_m "{}")
string(JSON _m SET "${_m}" version "\"${_v}\"")
string(JSON _m SET "${_m}" program "\"$<TARGET_FILE:kavri>\"")
string(JSON _m SET "${_m}" compiler "\"${CMAKE_CXX_COMPILER}\"")
# The flags that tell the compiler where its libraries are (the aarch64
# toolchain's -B): with them it finds what it links.
separate_arguments(_compiler_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
_kavri_strings(_flags ${_compiler_flags})
string(JSON _m SET "${_m}" compiler_flags "${_flags}")
string(JSON _m SET "${_m}" artefacts "${_artefacts}")
if(_deb_arch)
  string(JSON _m SET "${_m}" deb_architecture "\"${_deb_arch}\"")
endif()
_kavri_strings(_linked ${KAVRI_LINKED_ARCHIVES})
string(JSON _m SET "${_m}" linked "${_linked}")
if(WIN32)
  set(_names "")
  foreach(_pair IN LISTS KAVRI_WINDOWS_FILES)
    string(REPLACE ":" ";" _pair "${_pair}")
    list(GET _pair 0 _name)
    list(APPEND _names ${_name})
  endforeach()
  _kavri_strings(_files ${_names})
  string(JSON _m SET "${_m}" windows_files "${_files}")
  string(JSON _m SET "${_m}" icon "\"${KAVRI_ICON_FILE}\"")
  string(JSON _m SET "${_m}" wxs "\"${PROJECT_BINARY_DIR}/generated/kavri.wxs\"")
endif()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/release-manifest.json CONTENT "${_m}\n")
