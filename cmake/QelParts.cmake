# Helpers shared by the project's CMake files.

# Adds a subdirectory only when it has a CMakeLists.txt (areas are filled in step by step).
function(qel_add_optional_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# A layer of the debugger library: a static, position-independent library made of every .cpp of the
# current directory (except those listed in EXCLUDE), linked by both shared builds and by the tests.
# Usage: qel_library_part(name [EXCLUDE files...] [DEPENDS libs...])
function(qel_library_part name)
  cmake_parse_arguments(P "" "" "EXCLUDE;DEPENDS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(x ${P_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    if(P_DEPENDS)
      target_link_libraries(${name} INTERFACE ${P_DEPENDS})
    endif()
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  set_target_properties(${name} PROPERTIES LINK_INTERFACE_MULTIPLICITY 3)
  if(P_DEPENDS)
    target_link_libraries(${name} PUBLIC ${P_DEPENDS})
  endif()
endfunction()

# A GoogleTest executable registered with ctest.
# Usage: qel_test(name SOURCES ... LIBS ... [LABELS ...])
# LABELS become ctest labels of every test of the executable; "threads" marks tests that run threads,
# which scripts/test.sh --tsan runs under ThreadSanitizer (ctest -L threads).
function(qel_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include
                                             ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE QEL_BUILD_DIR="${CMAKE_BINARY_DIR}"
                                             QEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             QEL_ROOT_DIR="${QEL_ROOT_DIR}")
  set(labels "")
  if(T_LABELS)
    set(labels LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "QELTYX_HOST_EXE=${QEL_ROOT_DIR}/tyx" ${labels})
endfunction()
