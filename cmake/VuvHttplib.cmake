# The HTTP library of the web page (cpp-httplib, header-only) as the target vuv_httplib.
# Its header comes from Debian's source package of the library, put into
# third-party/cpp-httplib by scripts/fetch-httplib.sh (scripts/install-deps.sh runs it);
# VUV_HTTPLIB_DIR names another directory that holds httplib.h. It is built in without
# TLS and compression on every platform, with the system's threads (and Winsock on
# Windows), so the program links no library for it.
set(VUV_HTTPLIB_DIR ${CMAKE_CURRENT_LIST_DIR}/../third-party/cpp-httplib
    CACHE PATH "the directory that holds cpp-httplib's httplib.h")
if(NOT EXISTS ${VUV_HTTPLIB_DIR}/httplib.h)
    message(FATAL_ERROR "httplib.h not found in ${VUV_HTTPLIB_DIR}: run "
                        "scripts/fetch-httplib.sh (scripts/install-deps.sh does), or set "
                        "VUV_HTTPLIB_DIR")
endif()
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
add_library(vuv_httplib INTERFACE)
target_include_directories(vuv_httplib SYSTEM INTERFACE ${VUV_HTTPLIB_DIR})
target_link_libraries(vuv_httplib INTERFACE Threads::Threads)
if(WIN32)
    target_link_libraries(vuv_httplib INTERFACE ws2_32)
endif()
