# The build's house rules, shared by the tree and the stand-alone fuzz build
# (tests/fuzz): the layer fence and the strict warnings.

option(ODRIM_WERROR "Treat the project's own warnings as errors" OFF)

# The strict set, for the project's own sources only: generated moc/rcc/uic
# files get none of it, Qt and GoogleTest come in as imported targets
# (system includes), so their headers stay quiet.
set(ODRIM_WARNINGS
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    "$<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast;-Wnon-virtual-dtor>")
if(ODRIM_WERROR)
  list(APPEND ODRIM_WARNINGS -Werror)
endif()
# g++'s sanitizers make its flow analysis see uninitialised values in
# libstdc++ (std::regex) that are not there; the plain build still checks.
if(ODRIM_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ODRIM_WARNINGS -Wno-maybe-uninitialized)
endif()

# Layers, lowest first. Each folder is one target whose include path holds
# only its own folder (a link in <build>/layers/<folder>/); the folders below
# it come through what it links, so a layer that includes from above it does
# not compile. The fence test (tests/layout) also checks quoted includes,
# which the compiler resolves beside the including file first.
function(odrim_layer target folder)
  set(view ${CMAKE_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${view})
  if(NOT EXISTS ${view}/${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${view}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${view})
  set_property(GLOBAL APPEND PROPERTY ODRIM_LAYER_TARGETS ${target})
  set_property(TARGET ${target} PROPERTY ODRIM_LAYER ${folder})
endfunction()

# Gives the strict warnings to every source file of every target defined
# under `dir` that is ours: not generated, not in the build tree.
function(odrim_strict_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(src ${sources})
      if(NOT src MATCHES "\\.(cpp|c)$")
        continue()
      endif()
      get_filename_component(path ${src} ABSOLUTE BASE_DIR ${source_dir})
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${path} NORMALIZE generated)
      if(generated)
        continue()
      endif()
      # A source shared by several targets of one folder gets the set once.
      get_property(done SOURCE ${path} TARGET_DIRECTORY ${target} PROPERTY ODRIM_STRICT)
      if(NOT done)
        set_property(SOURCE ${path} TARGET_DIRECTORY ${target}
                     APPEND PROPERTY COMPILE_OPTIONS ${ODRIM_WARNINGS})
        set_property(SOURCE ${path} TARGET_DIRECTORY ${target} PROPERTY ODRIM_STRICT ON)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    odrim_strict_warnings(${sub})
  endforeach()
endfunction()

# Writes what the fence test checks against: per layer, in the given order
# (lowest first), the layers it links directly or through another layer. A
# folder may be built as more than one target (platform: the OS part and its
# Qt adapters); the layer reaches what any of them reaches.
function(odrim_write_layers file)
  get_property(targets GLOBAL PROPERTY ODRIM_LAYER_TARGETS)
  set(text "")
  foreach(folder ${ARGN})
    set(todo "")
    foreach(t ${targets})
      get_target_property(f ${t} ODRIM_LAYER)
      if(f STREQUAL folder)
        list(APPEND todo ${t})
      endif()
    endforeach()
    if(NOT todo)
      message(FATAL_ERROR "layer ${folder}: no target called odrim_layer for it")
    endif()
    set(reached "")
    set(seen ${todo})
    while(todo)
      list(POP_FRONT todo t)
      get_target_property(links ${t} LINK_LIBRARIES)
      foreach(l ${links})
        if(TARGET ${l} AND NOT l IN_LIST seen)
          list(APPEND seen ${l})
          get_target_property(f ${l} ODRIM_LAYER)
          if(f AND NOT f STREQUAL folder AND NOT f IN_LIST reached)
            list(APPEND reached ${f})
          endif()
          if(f)
            list(APPEND todo ${l})
          endif()
        endif()
      endforeach()
    endwhile()
    list(JOIN reached " " reached)
    string(APPEND text "${folder}: ${reached}\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()
