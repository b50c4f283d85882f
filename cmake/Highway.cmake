# Google Highway's runtime (target detection and dispatch), built here as a static library
# from Debian's source package that scripts/setup.sh unpacks, so the plug-ins carry it inside
# and need no libhwy where they run. Only the core library: the engine's maths come from
# Highway's header-only contrib/math.
set(TORVAFUZZ_HIGHWAY_DIR "$ENV{HOME}/.cache/torvafuzz/highway-1.0.3" CACHE PATH "Highway source tree")
if(NOT EXISTS "${TORVAFUZZ_HIGHWAY_DIR}/hwy/highway.h")
    message(FATAL_ERROR "No Highway tree at ${TORVAFUZZ_HIGHWAY_DIR}: run scripts/setup.sh, "
                        "or pass -DTORVAFUZZ_HIGHWAY_DIR=<path to a Highway 1.0 tree>")
endif()

foreach(option HWY_ENABLE_CONTRIB HWY_ENABLE_EXAMPLES HWY_ENABLE_TESTS)
    set(${option} OFF CACHE BOOL "" FORCE)
endforeach()
set(HWY_FORCE_STATIC_LIBS ON CACHE BOOL "" FORCE)
# (Highway 1.0.3 declares its export set whether or not its install rules are on, so they stay
# on; nothing here installs it.)
set(HWY_ENABLE_INSTALL ON CACHE BOOL "" FORCE)
add_subdirectory("${TORVAFUZZ_HIGHWAY_DIR}" "${CMAKE_BINARY_DIR}/highway" EXCLUDE_FROM_ALL SYSTEM)
add_library(hwy::hwy ALIAS hwy)
