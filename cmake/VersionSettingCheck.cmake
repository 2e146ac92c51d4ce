# cmake -DSRC=<source tree> -DWORK=<scratch folder> -P VersionSettingCheck.cmake
# Configures the source tree with another version and checks that the one setting reaches
# the program's build values, the web client's and the admin page's markup.
set(version "6.3.1")
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SRC}" -B "${WORK}" -DMIVAK_VERSION=${version} -DMIVAK_TEST_BUILD=OFF
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure with MIVAK_VERSION=${version} failed:\n${err}")
endif()
foreach(f generated/build_config.h generated/web/web_config.js generated/web/index.html)
  set(path "${WORK}/${f}")
  if(NOT EXISTS "${path}")
    file(GLOB_RECURSE found "${WORK}/*/index.html")
    message(FATAL_ERROR "${f} was not generated (${found})")
  endif()
  file(READ "${path}" text)
  string(FIND "${text}" "${version}" at)
  string(FIND "${text}" "6.2.7" old)
  if(at LESS 0 OR NOT old LESS 0)
    message(FATAL_ERROR "${f} does not carry the version ${version} alone")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
