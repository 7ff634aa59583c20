# fmt and spdlog serve header-only on every build, so each module that links
# them (the plugin above all) carries its own copy, as a statically linked
# plugin does in the game.

add_library(qp_logging INTERFACE)
add_library(qp_simpleini INTERFACE)

if(CMAKE_CROSSCOMPILING)
  # The distribution's headers, without the rest of the host's include folder.
  set(deps_include ${CMAKE_BINARY_DIR}/deps-include)
  file(MAKE_DIRECTORY ${deps_include})
  foreach(entry spdlog fmt SimpleIni.h)
    if(NOT EXISTS /usr/include/${entry})
      message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/setup")
    endif()
    file(CREATE_LINK /usr/include/${entry} ${deps_include}/${entry} SYMBOLIC)
  endforeach()
  target_include_directories(qp_logging SYSTEM INTERFACE ${deps_include})
  target_compile_definitions(qp_logging INTERFACE SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)
  target_include_directories(qp_simpleini SYSTEM INTERFACE ${deps_include})

  if(QP_BUILD_TESTS)
    # GoogleTest from the distribution's sources.
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    include(GoogleTest)
  endif()
else()
  find_package(fmt REQUIRED)
  find_package(spdlog REQUIRED)
  find_path(SIMPLEINI_INCLUDE_DIR SimpleIni.h REQUIRED)
  target_link_libraries(qp_logging INTERFACE spdlog::spdlog_header_only fmt::fmt-header-only)
  target_include_directories(qp_simpleini SYSTEM INTERFACE ${SIMPLEINI_INCLUDE_DIR})

  if(QP_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
  endif()
  if(QP_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
  endif()
endif()
