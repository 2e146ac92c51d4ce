# The memory allocator linked into the service. Under a load of many clients glibc's malloc
# gives every thread that allocates an arena of its own and keeps what was freed there, so
# the service's resident memory climbs round after round and stays up when idle.
# bench/memory_bench.cpp prints the figures of the three side by side: jemalloc, with the
# settings of service/src/app/allocator_jemalloc.cpp, stayed flat from round to round, gave
# half of it back within the idle time and answered as many requests as the others; mimalloc
# stayed as flat but kept its peak when idle. The choice is linked into the program, not
# preloaded, so every way of starting it gets it.
#
# Sanitizer and fuzzing builds keep glibc's: the sanitizers bring an allocator of their own.
set(MIVAK_ALLOCATOR "jemalloc" CACHE STRING "The allocator linked into the service: jemalloc, mimalloc or glibc")
set_property(CACHE MIVAK_ALLOCATOR PROPERTY STRINGS jemalloc mimalloc glibc)

# Links allocator `which` ("" for the service's) into `target`: mimalloc from its shared
# library (Debian's libmimalloc2.0), which then answers malloc for the whole process;
# jemalloc from its static library, with its settings (service/src/app/allocator_jemalloc.cpp).
function(mivak_link_allocator target which)
  if(which STREQUAL "")
    set(which "${MIVAK_ALLOCATOR}")
  endif()
  if(MIVAK_SANITIZE OR MIVAK_FUZZ OR which STREQUAL "glibc")
    return()
  endif()
  if(which STREQUAL "jemalloc")
    find_library(MIVAK_JEMALLOC_STATIC NAMES libjemalloc_pic.a libjemalloc.a REQUIRED)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/service/src/app/allocator_jemalloc.cpp)
    target_link_libraries(${target} PRIVATE ${MIVAK_JEMALLOC_STATIC} Threads::Threads ${CMAKE_DL_LIBS} m)
  elseif(which STREQUAL "mimalloc")
    find_package(mimalloc REQUIRED)
    # Kept even if nothing names one of its symbols: it is there to answer malloc.
    target_link_libraries(${target} PRIVATE -Wl,--push-state,--no-as-needed mimalloc -Wl,--pop-state)
  else()
    message(FATAL_ERROR "MIVAK_ALLOCATOR: unknown allocator ${which}")
  endif()
endfunction()
