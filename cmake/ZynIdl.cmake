# IDL compilation with omniidl (only included when ZYN_WITH_ORB is on).
#
# zyn_idl_library(<target> IDL_DIR <dir> FILES <base...>)
#   One static library <target> from <dir>/<base>.idl for every listed base name:
#   omniidl -bcxx -Wba -nc per file (stubs, skeletons, type descriptions). Each file's
#   commands depend only on the file, the IDL files it includes and the back end, so
#   touching other code never regenerates or recompiles the stubs. The library carries
#   one umbrella header per IDL module, <zynidl/Framework.h> and so on, which includes
#   every listed file that declares into that module, in list order or in the order of
#   UMBRELLA_ORDER <base...> when given (the same files, reordered).
#   Also defines <target>_fake: an interface target with the Fake_<Interface> servants and
#   the own-operation tables of tools/omniidl_fake (<zynidl/fake/<base>Fake.hh>), for
#   the fake server and the tests only.

find_program(OMNIIDL omniidl REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(OMNIORB REQUIRED IMPORTED_TARGET omniORB4 omniDynamic4)

set(ZYN_IDL_FAKE_BACKEND ${CMAKE_CURRENT_LIST_DIR}/../tools/omniidl_fake/zynfake.py)

# The IDL files that <idl> includes, directly or through others (base names).
function(_zyn_idl_includes idl_dir base out)
  set(seen)
  set(todo ${base})
  while(todo)
    list(POP_FRONT todo cur)
    file(STRINGS ${idl_dir}/${cur}.idl lines REGEX "^#include \"[A-Za-z0-9_]+\\.idl\"")
    foreach(l ${lines})
      string(REGEX REPLACE "^#include \"([A-Za-z0-9_]+)\\.idl\".*" "\\1" inc "${l}")
      if(NOT inc IN_LIST seen)
        list(APPEND seen ${inc})
        list(APPEND todo ${inc})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(zyn_idl_library target)
  cmake_parse_arguments(I "" "IDL_DIR" "FILES;UMBRELLA_ORDER" ${ARGN})
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/gen)
  set(out ${gen}/zynidl)
  file(MAKE_DIRECTORY ${out}/fake)
  set(sources)
  set(fake_headers)
  set(modules)
  foreach(base ${I_FILES})
    set(idl ${I_IDL_DIR}/${base}.idl)
    # Re-run the configuration when an include line or a module changes.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${idl})
    _zyn_idl_includes(${I_IDL_DIR} ${base} incs)
    set(deps ${idl})
    foreach(inc ${incs})
      list(APPEND deps ${I_IDL_DIR}/${inc}.idl)
    endforeach()
    add_custom_command(
      OUTPUT ${out}/${base}.hh ${out}/${base}SK.cc ${out}/${base}DynSK.cc
      COMMAND ${OMNIIDL} -bcxx -Wba -nc -I${I_IDL_DIR} -C${out} ${idl}
      DEPENDS ${deps}
      COMMENT "omniidl ${base}.idl"
      VERBATIM)
    add_custom_command(
      OUTPUT ${out}/fake/${base}Fake.hh
      COMMAND ${OMNIIDL} -p ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/omniidl_fake -bzynfake
              -nc -I${I_IDL_DIR} -C${out}/fake ${idl}
      DEPENDS ${deps} ${ZYN_IDL_FAKE_BACKEND}
      COMMENT "omniidl fake servants ${base}.idl"
      VERBATIM)
    # Stubs and type descriptions of a file compile as one unit: the ORB's headers are
    # half the compile time of each unit.
    set(unit ${gen}/${base}Stubs.cc)
    file(CONFIGURE OUTPUT ${unit} CONTENT
      "// Generated: the stubs and type descriptions of ${base}.idl as one unit.\n#include \"zynidl/${base}SK.cc\"\n#include \"zynidl/${base}DynSK.cc\"\n")
    set_source_files_properties(${unit} PROPERTIES
      OBJECT_DEPENDS "${out}/${base}.hh;${out}/${base}SK.cc;${out}/${base}DynSK.cc")
    list(APPEND sources ${unit})
    list(APPEND fake_headers ${out}/fake/${base}Fake.hh)
  endforeach()
  set(order ${I_FILES})
  if(I_UMBRELLA_ORDER)
    set(order ${I_UMBRELLA_ORDER})
    set(a ${I_FILES})
    set(b ${order})
    list(SORT a)
    list(SORT b)
    if(NOT a STREQUAL b)
      message(FATAL_ERROR "zyn_idl_library: UMBRELLA_ORDER must list the same files as FILES")
    endif()
  endif()
  foreach(base ${order})
    file(STRINGS ${I_IDL_DIR}/${base}.idl mods REGEX "^module [A-Za-z_]+")
    foreach(m ${mods})
      string(REGEX REPLACE "^module ([A-Za-z_]+).*" "\\1" m "${m}")
      if(NOT m IN_LIST modules)
        list(APPEND modules ${m})
      endif()
      string(APPEND umbrella_${m} "#include <zynidl/${base}.hh>\n")
    endforeach()
  endforeach()
  foreach(m ${modules})
    set(text "// Generated from the IDL file list; every file that declares into ${m}.\n")
    string(APPEND text "#pragma once\n${umbrella_${m}}")
    file(CONFIGURE OUTPUT ${out}/${m}.h CONTENT "${text}" @ONLY)
  endforeach()

  add_library(${target} STATIC ${sources})
  # omniidl writes #include <Utility.hh>: the folder of the generated headers is searched too.
  target_include_directories(${target} SYSTEM PUBLIC ${gen} ${out})
  target_link_libraries(${target} PUBLIC PkgConfig::OMNIORB)
  # Generated code: no debug information and no optimisation; with the build type's flags
  # it takes about twice as long to compile. The marshalling it holds is small next to the
  # ORB's own (optimised) library and the network. None of the project's warnings.
  target_compile_options(${target} PRIVATE -O0 -g0)
  # Each stub file defines the same file-local tables: they compile one by one.
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)

  add_custom_target(${target}_fake_headers DEPENDS ${fake_headers})
  add_library(${target}_fake INTERFACE)
  target_link_libraries(${target}_fake INTERFACE ${target})
  add_dependencies(${target}_fake ${target}_fake_headers)
endfunction()
