# What our targets compile and link with, put on each target (its
# COMPILE_OPTIONS, COMPILE_DEFINITIONS, INCLUDE_DIRECTORIES, LINK_OPTIONS)
# instead of on directories. Included by the top-level CMakeLists.txt, which
# calls torvanel_apply_build_options() once every target exists, so that a
# target added anywhere gets them without asking.

set(torvanel_compile_options -Wall -Wextra -Wpedantic)
set(torvanel_link_options)
# Compiled into everything linked together, GoogleTest built here too: they
# change the layout of the C library's structures.
set(torvanel_abi_definitions)

if(TORVANEL_WERROR)
  list(APPEND torvanel_compile_options -Werror)
endif()
if(TORVANEL_SANITIZE)
  list(APPEND torvanel_compile_options -fsanitize=address,undefined
       -fno-omit-frame-pointer -fno-sanitize-recover=all)
  list(APPEND torvanel_link_options -fsanitize=address,undefined)
endif()
if(TORVANEL_FUZZ)
  # Coverage for libFuzzer in every library; the fuzz targets link its main.
  list(APPEND torvanel_compile_options -fsanitize=fuzzer-no-link,address,undefined
       -fno-omit-frame-pointer -fno-sanitize-recover=all)
  list(APPEND torvanel_link_options -fsanitize=address,undefined)
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # 64-bit file offsets and inode numbers on 32-bit Linux (armhf) too:
  # without them readdir fails with EOVERFLOW on file systems with large ones.
  list(APPEND torvanel_abi_definitions _FILE_OFFSET_BITS=64)
  include(CheckCXXCompilerFlag)
  include(CheckLinkerFlag)
  # Frames larger than a guard page (PATH_MAX buffers) probe each page, so
  # a deep stack cannot jump over the guard into another mapping.
  check_cxx_compiler_flag(-fstack-clash-protection TORVANEL_HAS_STACK_CLASH_PROTECTION)
  if(TORVANEL_HAS_STACK_CLASH_PROTECTION)
    list(APPEND torvanel_compile_options -fstack-clash-protection)
  endif()
  if(TORVANEL_STATIC)
    # A static program keeps address space layout randomisation where the
    # C library has a static-pie start (Debian's armhf has none).
    check_linker_flag(CXX -static-pie TORVANEL_HAS_STATIC_PIE)
    if(TORVANEL_HAS_STATIC_PIE)
      list(APPEND torvanel_compile_options -fPIE)
      list(APPEND torvanel_link_options -static-pie)
    else()
      list(APPEND torvanel_link_options -static)
    endif()
  endif()
elseif(TORVANEL_STATIC AND NOT WIN32)
  list(APPEND torvanel_link_options -static)
endif()

# Ahead of the target's own options, so that those can still override them.
function(torvanel_add_build_options target)
  target_compile_options(${target} BEFORE PRIVATE ${torvanel_compile_options})
  target_compile_definitions(${target} PRIVATE ${torvanel_abi_definitions})
  # Every source names its includes from the repository root
  # ("device/outlet.h").
  target_include_directories(${target} BEFORE PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(${target} BEFORE PRIVATE ${torvanel_link_options})
endfunction()

# Every target built in `directory` and below: ours get the build options,
# code from elsewhere (GoogleTest from source) only the ABI definitions.
function(torvanel_apply_build_options directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${directory} NORMALIZE ours)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY" OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    if(ours)
      torvanel_add_build_options(${target})
    else()
      target_compile_definitions(${target} PRIVATE ${torvanel_abi_definitions})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    torvanel_apply_build_options(${subdirectory})
  endforeach()
endfunction()
