# dedu_fuzz_target(NAME SOURCES src... [LIBS lib...])
# With DEDU_FUZZ (clang): a libFuzzer program NAME, instrumented together with the code under test.
# Without it: NAME-replay, a plain program that runs every input kept in the target's corpus/
# folder (seeds and every crash ever found) once, registered as a ctest, so each CI run replays them.
function(dedu_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(DEDU_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    set(name ${name}-replay)
    add_executable(${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
    add_test(NAME ${name} COMMAND ${name} ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
    set_tests_properties(${name} PROPERTIES LABELS fuzz-replay)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
endfunction()
